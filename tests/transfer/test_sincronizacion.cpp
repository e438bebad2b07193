// The block engine against the private server: the same rows through both engines leave the
// same destinations; a refused row in the middle of a block; a second run writes nothing; the
// dry run counts what the real run does; the journal hears every overwritten value, and an
// undo-like source writes only where the destination still holds the expected value.
#include <QtTest>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <sstream>

#include "cli/ejecutor.h"
#include "db/database.h"
#include "db/query.h"
#include "fixtures/fixtures.h"
#include "fixtures/schema.h"
#include "tests/support/server_temp_dir.h"
#include "transfer/diario_escrituras.h"
#include "transfer/parada.h"
#include "transfer/escritor_bloques.h"
#include "transfer/sincronizacion.h"
#include "transfer/tipos_envio.h"

namespace fs = std::filesystem;

namespace {

using Filas = std::vector<std::vector<db::Value>>;

// Outcomes by kind, and the keys of each.
struct Conteo : ObservadorEnvio {
    std::size_t total = 0, pasos = 0;
    std::map<ResultadoFila, std::vector<std::string>> claves;
    std::map<std::string, std::string> mensajes;
    void inicio(std::size_t n) override { total = n; }
    void paso() override { ++pasos; }
    void fila(const std::string& clave, ResultadoFila r, const std::string& mensaje) override
    {
        claves[r].push_back(clave);
        if (!mensaje.empty())
            mensajes[clave] = mensaje;
    }
    std::size_t n(ResultadoFila r) const
    {
        auto it = claves.find(r);
        return it == claves.end() ? 0 : it->second.size();
    }
};

struct Diario : DiarioEscrituras {
    std::vector<Sobrescritura> filas;
    int bloques = 0, confirmados = 0;
    bool fallar = false;
    std::function<void(const std::vector<Sobrescritura>&)> alAnotar;
    std::function<void()> alConfirmar;
    void antesDeConfirmar(const std::vector<Sobrescritura>& f) override
    {
        if (fallar)
            throw std::runtime_error("diario lleno");
        ++bloques;
        filas.insert(filas.end(), f.begin(), f.end());
        if (alAnotar)
            alAnotar(f);
    }
    void despuesDeConfirmar() override
    {
        ++confirmados;
        if (alConfirmar)
            alConfirmar();
    }
};

std::string texto(std::size_t n, char semilla)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(i % 97 == 0 ? '\xf1' : char(semilla + i % 23)); // Windows-1252 bytes among them
    return s;
}

// Extra destination connections for the writer, counted.
struct OtrasConexiones : ConexionesDestino {
    std::function<std::unique_ptr<db::Database>()> abrirUna;
    std::atomic<int> abiertas{0};
    std::shared_ptr<db::Database> abrir() override
    {
        ++abiertas;
        return abrirUna();
    }
};

// Stops the run at its n-th block (from 1).
struct ParadaEn : Parada {
    int en, vistos = 0;
    explicit ParadaEn(int n) : en(n) {}
    void comprobar() override
    {
        if (++vistos == en)
            throw std::runtime_error("parada pedida");
    }
};

const std::string ClaveLarga = "ART-LARGA-0123456789-XYZW"; // 25 bytes: longer than ARTI_COD
const std::string ClaveBlancos = "ART-BLANCOS   ";            // equal to "ART-BLANCOS" for `=`

} // namespace

class TestSincronizacion : public QObject {
    Q_OBJECT

    static constexpr int FilasPorTipo = 40;
    fixtures::TestServer server_;
    std::unique_ptr<ServerTempDir> tmp_;
    fs::path origen_;
    int servidores_ = 0;

    fixtures::ServerOptions opciones(bool origen) const
    {
        fixtures::ServerOptions o;
        o.companies = {{"001", "Compa\xf1\xed" "a Andina S.A."}};
        o.rowsPerKind = FilasPorTipo;
        o.originHalf = origen;
        return o;
    }

    std::unique_ptr<db::Database> compania(const fs::path& servidor)
    {
        auto d = std::make_unique<db::Database>();
        d->setPath(server_.entry(servidor / "datos" / "001" / "tavlora.fdb"));
        d->params().set("User_Name", "SYSDBA");
        d->params().set("password", server_.sysdbaPassword);
        d->connect();
        return d;
    }

    // A copy of the row `desde` of a table under another key.
    static void copiarFila(db::Database& d, const std::string& tabla, const std::string& desde, const std::string& clave)
    {
        const auto& t = fixtures::schema::companyTable(tabla);
        std::string columnas = t.columns[0].name, valores = "?";
        for (std::size_t i = 1; i < t.columns.size(); ++i) {
            columnas += ", " + t.columns[i].name;
            valores += ", " + t.columns[i].name;
        }
        db::Transaction tr(d);
        db::Query q(d, tr);
        q.setSql("insert into " + tabla + " (" + columnas + ") select " + valores + " from " + tabla + " where " +
                 t.columns[0].name + " = ?");
        q.setParam(0, db::Value::text(clave));
        q.setParam(1, db::Value::text(desde));
        q.execute();
        tr.commit();
    }

    static void fijar(db::Database& d, const std::string& sql, std::vector<db::Value> params)
    {
        db::Transaction tr(d);
        db::Query q(d, tr);
        q.setSql(sql);
        for (std::size_t i = 0; i < params.size(); ++i)
            q.setParam(i, params[i]);
        q.execute();
        tr.commit();
    }

    // The edge rows of the table of cases, on top of the fixture's own.
    void prepararOrigen(const fs::path& dir)
    {
        auto d = compania(dir);
        d->execute("alter table ARTICULO alter ARTI_COD type varchar(30)");
        copiarFila(*d, "ARTICULO", "ART-000001", ClaveLarga);
        copiarFila(*d, "ARTICULO", "ART-000002", ClaveBlancos);
        copiarFila(*d, "TERCEROS", "800000001", "CH-1");
        copiarFila(*d, "TERCEROS", "800000002", "CH-2   ");
        // BLOB values beyond any VARCHAR, one replacing a short one and one a long one.
        fijar(*d, "update FACTURAS set FACT_OBS = ? where FACT_ID = 1005", {db::Value::text(texto(40000, 'a'))});
        fijar(*d, "update FACTURAS set FACT_OBS = ? where FACT_ID = 1006", {db::Value::text(texto(5000, 'b'))});
        d->disconnect();
    }

    // A new destination whose FACTURAS notes, in ESCRITAS_TX, the transaction and the
    // connection of every row updated.
    fs::path destinoQueAnota()
    {
        const fs::path destino = nuevoDestino();
        auto d = compania(destino);
        d->execute("create table ESCRITAS_TX (CLAVE integer, TX bigint, CX bigint)");
        d->execute("create trigger T_ESCRITAS_TX for FACTURAS after update as begin "
                   "insert into ESCRITAS_TX values (new.FACT_ID, current_transaction, current_connection); end");
        return destino;
    }

    fs::path nuevoDestino()
    {
        const fs::path dir = tmp_->path() / ("destino" + std::to_string(++servidores_));
        fixtures::buildServer(dir, opciones(false));
        auto d = compania(dir);
        copiarFila(*d, "ARTICULO", "ART-000001", ClaveLarga.substr(0, 20)); // must stay as it is
        copiarFila(*d, "ARTICULO", "ART-000002", "ART-BLANCOS");
        // TERCEROS keyed by CHAR(20): the same position, a blank-padded key.
        d->execute("alter table TERCEROS drop constraint PK_TERCEROS");
        d->execute("alter table TERCEROS add TERC_NITC char(20)");
        d->execute("update TERCEROS set TERC_NITC = TERC_NIT");
        d->execute("alter table TERCEROS drop TERC_NIT");
        d->execute("alter table TERCEROS alter TERC_NITC to TERC_NIT");
        d->execute("alter table TERCEROS alter TERC_NIT position 1");
        copiarFila(*d, "TERCEROS", "800000001", "CH-1");
        copiarFila(*d, "TERCEROS", "800000002", "CH-2");
        fijar(*d, "update FACTURAS set FACT_OBS = ? where FACT_ID = 1006", {db::Value::text(texto(45000, 'c'))});
        d->disconnect();
        return dir;
    }

    Filas tabla(const fs::path& servidor, const std::string& nombre, const std::string& clave)
    {
        auto d = compania(servidor);
        db::Query q(*d, d->defaultTransaction());
        q.setSql("select * from " + nombre + " order by " + clave + ", 2");
        Filas r;
        for (q.open(); !q.eof(); q.next()) {
            r.emplace_back();
            for (std::size_t i = 0; i < q.fieldCount(); ++i)
                r.back().push_back(q.field(i));
        }
        return r;
    }

    static db::Value valorEn(db::Database& d, const std::string& sql)
    {
        db::Transaction tr(d);
        db::Query q(d, tr);
        q.setSql(sql);
        q.open();
        const db::Value v = q.field(0);
        q.close();
        tr.commit();
        return v;
    }

    db::Value valor(const fs::path& servidor, const std::string& sql)
    {
        auto d = compania(servidor);
        db::Query q(*d, d->defaultTransaction());
        q.setSql(sql);
        q.open();
        return q.eof() ? db::Value::text("<ninguna>") : q.field(0);
    }

    struct Corrida {
        int estado = -1;
        QString out;
        int cuenta(const QString& rotulo) const
        {
            const auto m =
                QRegularExpression(QRegularExpression::escape(rotulo) + QStringLiteral("[^:\\n]*:\\s+(\\d+)")).match(out);
            return m.hasMatch() ? m.captured(1).toInt() : -1;
        }
    };

    Corrida correr(const fs::path& destino, const std::string& tipo, std::vector<std::string> mas = {})
    {
        std::vector<std::string> a = {"--origen-servidor",  server_.entry(origen_),  "--origen-usuario",  "SYSDBA",
                                      "--origen-compania",  "001",                   "--destino-servidor", server_.entry(destino),
                                      "--destino-usuario",  "SYSDBA",                "--destino-compania", "001",
                                      "--tipo",             tipo};
        a.insert(a.end(), mas.begin(), mas.end());
        EntornoCli entorno;
        const std::string clave = server_.sysdbaPassword;
        // Runs that write keep a journal: in a directory of the test's own, never the user's.
        static QTemporaryDir estado;
        entorno.variable = [clave](const std::string& n) -> std::optional<std::string> {
            if (n == "ENVIO_ORIGEN_CLAVE" || n == "ENVIO_DESTINO_CLAVE")
                return clave;
            if (n == "XDG_STATE_HOME")
                return estado.path().toStdString();
            return std::nullopt;
        };
        entorno.preguntarClave = [](const std::string&) -> std::string { throw std::logic_error("password asked"); };
        std::ostringstream out, err;
        Corrida c;
        c.estado = ejecutarCli(a, out, err, entorno);
        c.out = QString::fromUtf8(out.str() + err.str());
        return c;
    }

    // The destination connection as the runner sets it.
    std::unique_ptr<db::Database> destinoEscritura(const fs::path& servidor, unsigned espera = 30)
    {
        auto d = compania(servidor);
        d->setTransactionSettings({db::Isolation::ReadCommitted, espera > 0, espera});
        return d;
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("ENVIO_TEST_SERVER"))
            QFAIL("needs the private test server (scripts/run-tests.sh starts it)");
        server_ = fixtures::TestServer::fromEnvironment();
        tmp_ = std::make_unique<ServerTempDir>();
        QVERIFY(tmp_->isValid());
        origen_ = tmp_->path() / "origen";
        fixtures::buildServer(origen_, opciones(true));
        prepararOrigen(origen_);
    }

    // Every kind through both engines into two copies of one destination: afterwards the two
    // destinations hold the same bytes in every row, except the key held twice in the
    // destination, which the per-row engine writes in its first row and the block engine
    // leaves alone (reported as failed).
    void ambosMotores_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<QString>("desde");
        for (int i = 0; i < int(tiposEnvio().size()); ++i) {
            const std::string nombre = tiposEnvio()[std::size_t(i)].caption;
            QTest::newRow(nombre.c_str()) << i << QStringLiteral("0");
            if (tiposEnvio()[std::size_t(i)].usaDesde)
                QTest::newRow((nombre + " desde 1010").c_str()) << i << QStringLiteral("1010");
        }
    }
    void ambosMotores()
    {
        QFETCH(int, tipo);
        QFETCH(QString, desde);
        const fs::path porBloques = nuevoDestino(), porFila = nuevoDestino();
        const TipoEnvio& t = tiposEnvio()[std::size_t(tipo)];
        const std::vector<std::string> args = {"--desde", desde.toStdString()};
        std::vector<std::string> argsFila = args;
        argsFila.push_back("--por-fila");
        const Corrida b = correr(porBloques, std::to_string(tipo), args);
        const Corrida f = correr(porFila, std::to_string(tipo), argsFila);
        QVERIFY2(!b.out.contains(QStringLiteral("se detuvo")), qPrintable(b.out));
        // The longer origin key is "no destination row" for both engines, never a stop.
        QVERIFY2(!f.out.contains(QStringLiteral("string right truncation")), qPrintable(f.out));
        QVERIFY2(!f.out.contains(QStringLiteral("se detuvo")), qPrintable(f.out));
        QCOMPARE(b.cuenta(QStringLiteral("Filas leídas")), f.cuenta(QStringLiteral("Filas leídas")));
        QCOMPARE(b.cuenta(QStringLiteral("No encontradas")), f.cuenta(QStringLiteral("No encontradas")));

        Filas fb = tabla(porBloques, t.tabla, t.columnaClave), ff = tabla(porFila, t.tabla, t.columnaClave);
        QCOMPARE(fb.size(), ff.size());
        const Filas antes = tabla(nuevoDestino(), t.tabla, t.columnaClave);
        int distintas = 0;
        for (std::size_t i = 0; i < fb.size(); ++i) {
            const std::string clave = fb[i][0].toString();
            if (clave == "DUP-1") {
                // The documented difference: the block engine writes neither row.
                QCOMPARE(fb[i], antes[i]);
                continue;
            }
            QVERIFY2(fb[i] == ff[i], clave.c_str());
            distintas += fb[i] != antes[i];
        }
        QVERIFY(distintas > 0);
        if (t.tabla == std::string("ARTICULO")) {
            QCOMPARE(b.cuenta(QStringLiteral("Fallidas")), 2);
            QVERIFY(b.out.contains(QStringLiteral("DUP-1: la clave está repetida en el destino")));
            const std::string sql = "select ARTI_OBS from ARTICULO where ARTI_COD = ";
            QCOMPARE(valor(porBloques, sql + "'" + ClaveLarga.substr(0, 20) + "'"),
                     valor(nuevoDestino(), sql + "'" + ClaveLarga.substr(0, 20) + "'"));
            QCOMPARE(valor(porBloques, sql + "'ART-BLANCOS'"), valor(origen_, sql + "'ART-000002'"));
        }
        if (t.tabla == std::string("TERCEROS")) {
            const std::string sql = "select TERC_OBS from TERCEROS where TERC_NIT = ";
            QCOMPARE(valor(porBloques, sql + "'CH-2'"), valor(origen_, sql + "'800000002'"));
            QCOMPARE(valor(porBloques, sql + "'CH-1'"), valor(origen_, sql + "'800000001'"));
        }
        if (t.tabla == std::string("FACTURAS") && desde == QLatin1String("0")) {
            const std::string sql = "select FACT_OBS from FACTURAS where FACT_ID = ";
            QCOMPARE(valor(porBloques, sql + "1005").bytes().size(), std::size_t(40000));
            QCOMPARE(valor(porBloques, sql + "1005"), valor(origen_, sql + "1005"));
            QCOMPARE(valor(porBloques, sql + "1006"), valor(origen_, sql + "1006"));
        }

        // A second block run finds everything in place.
        const Corrida otra = correr(porBloques, std::to_string(tipo), args);
        QCOMPARE(otra.cuenta(QStringLiteral("Actualizadas")), 0);
        QCOMPARE(otra.cuenta(QStringLiteral("Ya tenían")),
                 b.cuenta(QStringLiteral("Actualizadas")) + b.cuenta(QStringLiteral("Ya tenían")));
    }

    // A trigger refuses one row in the middle of a block: that row fails with the server's
    // message, every other row of its block and of the others is written.
    void rechazoEnMedioDeBloque()
    {
        const fs::path destino = nuevoDestino();
        {
            auto d = compania(destino);
            d->execute("create exception RECHAZO_BLOQUE 'Recibo cerrado por auditoria'");
            d->execute("create trigger T_RECHAZO_BLOQUE for RECIBOS_CAJA before update as begin "
                       "if (new.RECA_ID = 1012) then exception RECHAZO_BLOQUE; end");
        }
        auto origen = compania(origen_);
        auto d = destinoEscritura(destino);
        Conteo c;
        OpcionesEscritura o;
        o.maxFilas = 10; // 1012 in the middle of the second block
        {
            FuenteOrigen fuente(*origen, 4, "999");
            EscritorBloques(*d, columnaDeTipo(4), o).escribir(fuente, c);
        }
        QCOMPARE(c.claves[ResultadoFila::Fallida], std::vector<std::string>{"1012"});
        QVERIFY2(c.mensajes["1012"].find("Recibo cerrado por auditoria") != std::string::npos,
                 c.mensajes["1012"].c_str());
        QCOMPARE(c.pasos, c.total);
        const auto o1 = tabla(origen_, "RECIBOS_CAJA", "RECA_ID");
        const auto d1 = tabla(destino, "RECIBOS_CAJA", "RECA_ID");
        std::map<std::string, db::Value> enOrigen;
        for (const auto& f : o1)
            enOrigen[f[0].toString()] = f[12];
        int escritas = 0;
        for (const auto& f : d1) {
            const std::string clave = f[0].toString();
            if (clave == "1012" || f[0].exact().value <= 999 || !enOrigen.count(clave) || enOrigen[clave].isNull())
                continue;
            QVERIFY2(f[12] == enOrigen[clave], clave.c_str());
            ++escritas;
        }
        QCOMPARE(std::size_t(escritas), c.n(ResultadoFila::Actualizada));
        QVERIFY(escritas > 20);
    }

    // After a complete run a new one writes nothing: an update trigger counts the writes.
    void reejecucionNoEscribe_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::newRow("VARCHAR") << 4;
        QTest::newRow("BLOB") << 3;
        QTest::newRow("DATE") << 1;
    }
    void reejecucionNoEscribe()
    {
        QFETCH(int, tipo);
        const fs::path destino = nuevoDestino();
        const std::string tablaDestino = tiposEnvio()[std::size_t(tipo)].tabla;
        {
            auto d = compania(destino);
            d->execute("create sequence ESCRITURAS");
            d->execute("create trigger T_CUENTA for " + tablaDestino +
                       " after update as declare n bigint; begin n = gen_id(ESCRITURAS, 1); end");
        }
        const Corrida primera = correr(destino, std::to_string(tipo));
        const int actualizadas = primera.cuenta(QStringLiteral("Actualizadas"));
        QVERIFY(actualizadas > 0);
        QCOMPARE(valor(destino, "select gen_id(ESCRITURAS, 0) from rdb$database"), db::Value::exact(actualizadas));

        const Corrida segunda = correr(destino, std::to_string(tipo));
        QCOMPARE(segunda.cuenta(QStringLiteral("Actualizadas")), 0);
        QCOMPARE(segunda.cuenta(QStringLiteral("Ya tenían")),
                 actualizadas + primera.cuenta(QStringLiteral("Ya tenían")));
        QCOMPARE(valor(destino, "select gen_id(ESCRITURAS, 0) from rdb$database"), db::Value::exact(actualizadas));
    }

    // The dry run reads and matches as the real run does: its counts are the real run's,
    // a value too long for the column counted as "no cabe" by both, under the same words.
    void simulacionComoReal()
    {
        const fs::path destino = nuevoDestino();
        {
            auto o = compania(origen_);
            o->execute("alter table ARTICULO alter ARTI_OBS type varchar(700)");
            fijar(*o, "update ARTICULO set ARTI_OBS = ? where ARTI_COD = 'ART-000007'", {db::Value::text(texto(600, 'd'))});
        }
        auto d = compania(destino);
        fijar(*d, "update ARTICULO set ARTI_OBS = ? where ARTI_COD = 'ART-000004'",
              {db::Value::text(fixtures::observation("ARTICULO", "001", true, "ART-000004"))});
        d->disconnect();
        const auto antes = tabla(destino, "ARTICULO", "ARTI_COD");
        const QString informe = QString::fromStdString((tmp_->path() / "simulacion.csv").string());
        const Corrida s = correr(destino, "ARTICULOS", {"--dry-run", "--report", informe.toStdString()});
        QCOMPARE(tabla(destino, "ARTICULO", "ARTI_COD"), antes);
        QCOMPARE(s.cuenta(QStringLiteral("No caben")), 1);
        QVERIFY2(s.out.contains(QStringLiteral("ART-000007: el valor no cabe en la columna (600 > 500)")), qPrintable(s.out));
        QFile csv(informe);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(csv.readAll()).contains(
            QStringLiteral("ART-000007,no cabe,el valor no cabe en la columna (600 > 500),,\r\n")));

        const Corrida r = correr(destino, "ARTICULOS");
        QCOMPARE(r.cuenta(QStringLiteral("Filas leídas")), s.cuenta(QStringLiteral("Filas leídas")));
        QCOMPARE(r.cuenta(QStringLiteral("Actualizadas")), s.cuenta(QStringLiteral("Cambiarían")));
        QCOMPARE(r.cuenta(QStringLiteral("Ya tenían")), s.cuenta(QStringLiteral("Ya tienen")));
        QCOMPARE(r.cuenta(QStringLiteral("No encontradas")), s.cuenta(QStringLiteral("No encontradas")));
        QCOMPARE(r.cuenta(QStringLiteral("No caben")), s.cuenta(QStringLiteral("No caben")));
        QCOMPARE(r.cuenta(QStringLiteral("Fallidas")), std::max(0, s.cuenta(QStringLiteral("Fallidas"))));
        QVERIFY(r.cuenta(QStringLiteral("Ya tenían")) >= 1);
        QVERIFY(r.out.contains(QStringLiteral("ART-000007: el valor no cabe en la columna (600 > 500)")));
        QVERIFY(!r.out.contains(QStringLiteral("se detuvo")));

        // The per-row engine agrees on the value that does not fit.
        const fs::path otro = nuevoDestino();
        const Corrida f = correr(otro, "ARTICULOS", {"--por-fila", "--dry-run"});
        QCOMPARE(f.cuenta(QStringLiteral("No caben")), 1);
        const Corrida fr = correr(otro, "ARTICULOS", {"--por-fila"});
        QCOMPARE(fr.cuenta(QStringLiteral("No caben")), 1);
        QCOMPARE(fr.cuenta(QStringLiteral("Fallidas")), 0);
        QVERIFY2(fr.out.contains(QStringLiteral("ART-000007: el valor no cabe en la columna (600 > 500)")),
                 qPrintable(fr.out));
        QVERIFY2(!fr.out.contains(QStringLiteral("string right truncation")), qPrintable(fr.out));
        QVERIFY2(!fr.out.contains(QStringLiteral("se detuvo")), qPrintable(fr.out));
        {
            auto o = compania(origen_);
            fijar(*o, "update ARTICULO set ARTI_OBS = (select ARTI_OBS from ARTICULO where ARTI_COD = 'ART-000008') "
                      "where ARTI_COD = 'ART-000007'", {});
        }
    }

    // The journal hears every overwritten row with its old value (null, long BLOB, Windows-1252
    // bytes) before the commit; rows fed with an expected value are written only where the
    // destination still holds it; a journal that refuses stops the run with nothing written.
    void diarioYEsperado()
    {
        const fs::path destino = nuevoDestino();
        const auto antes = tabla(destino, "FACTURAS", "FACT_ID");
        std::map<std::string, db::Value> viejo;
        for (const auto& f : antes)
            viejo[f[0].toString()] = f[36];
        QVERIFY(viejo.at("1009").isNull()); // n % 10 == 0
        QCOMPARE(viejo.at("1006").bytes().size(), std::size_t(45000));

        auto d = destinoEscritura(destino);
        {
            Diario diario;
            diario.fallar = true;
            OpcionesEscritura o;
            o.diario = &diario;
            FuenteLista fuente({{"1001", db::Value::text("x"), {}}});
            Conteo c;
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, EscritorBloques(*d, columnaDeTipo(3), o).escribir(fuente, c));
            QCOMPARE(tabla(destino, "FACTURAS", "FACT_ID"), antes);
        }

        Diario diario;
        OpcionesEscritura o;
        o.diario = &diario;
        o.maxBytes = 200; // several blocks
        o.llamadasPorBloque = 1;
        const std::string nuevo = "Nueva observaci\xf3n \x80";
        std::vector<FilaAEscribir> filas = {
            {"1001", db::Value::text(nuevo), {}},
            {"1006", db::Value::text(nuevo), {}},                       // long old value
            {"1009", db::Value::text(nuevo), {}},                       // null old value
            {"1002", db::Value::text(texto(40000, 'e')), {}},           // long new value
            {"1003", db::Value(), {}},                                  // null new value
            {"1004", db::Value::text(nuevo), viejo.at("1004")},         // still as expected
            {"1005", db::Value::text(nuevo), db::Value::text("otra")},  // changed since
            {"1007", viejo.at("1007"), db::Value::text("otra")},        // already holds it
            {"4242", db::Value::text(nuevo), {}},                       // no such row
        };
        FuenteLista fuente(filas);
        Conteo c;
        EscritorBloques(*d, columnaDeTipo(3), o).escribir(fuente, c);
        QCOMPARE(c.claves[ResultadoFila::Actualizada],
                 (std::vector<std::string>{"1001", "1006", "1009", "1002", "1003", "1004"}));
        QCOMPARE(c.claves[ResultadoFila::CambiadaDespues], std::vector<std::string>{"1005"});
        QCOMPARE(c.claves[ResultadoFila::YaIgual], std::vector<std::string>{"1007"});
        QCOMPARE(c.claves[ResultadoFila::NoEncontrada], std::vector<std::string>{"4242"});
        QCOMPARE(diario.confirmados, diario.bloques);
        QVERIFY(diario.bloques >= 2);
        QCOMPARE(diario.filas.size(), std::size_t(6));
        for (const auto& s : diario.filas) {
            QVERIFY2(s.anterior == viejo.at(s.clave), s.clave.c_str());
            for (const auto& f : filas)
                if (f.clave == s.clave)
                    QVERIFY(s.nuevo == f.valor);
        }
        const auto despues = tabla(destino, "FACTURAS", "FACT_ID");
        for (const auto& f : despues) {
            const std::string clave = f[0].toString();
            const db::Value esperado = clave == "1002"   ? db::Value::text(texto(40000, 'e'))
                                       : clave == "1003" ? db::Value()
                                       : (clave == "1001" || clave == "1006" || clave == "1009" || clave == "1004")
                                           ? db::Value::text(nuevo)
                                           : viejo.at(clave);
            QVERIFY2(f[36] == esperado, clave.c_str());
        }

        // Undo of those writes: the old values back, expecting what was written.
        std::vector<FilaAEscribir> deshacer;
        for (const auto& s : diario.filas)
            deshacer.push_back({s.clave, s.anterior, s.nuevo});
        FuenteLista fuenteDeshacer(deshacer);
        Conteo cd;
        Diario diarioDeshacer;
        OpcionesEscritura od;
        od.diario = &diarioDeshacer;
        EscritorBloques(*d, columnaDeTipo(3), od).escribir(fuenteDeshacer, cd);
        QCOMPARE(cd.n(ResultadoFila::Actualizada), std::size_t(6));
        QCOMPARE(tabla(destino, "FACTURAS", "FACT_ID"), antes);
    }

    // Every block is one destination transaction, however many statements it takes: a trigger
    // records the transaction of each write, and the rows of a block share one. Groups: the
    // keys of each block in key order, '|' between blocks.
    void bloqueEsUnaTransaccion_data()
    {
        QTest::addColumn<QStringList>("claves");
        QTest::addColumn<int>("maxFilas");
        QTest::addColumn<bool>("conDiario");
        QTest::addColumn<QString>("grupos");
        QTest::addColumn<int>("largo");    // of every value but 1002's; 0: a short one
        QTest::addColumn<int>("llamadas"); // OpcionesEscritura::llamadasPorBloque
        QTest::addColumn<int>("conexiones"); // extra destination connections
        // 1002 carries a value too long for a pack: a statement of its own.
        QTest::newRow("sin diario, valor largo en medio") << QStringList{"1001", "1002", "1003"} << 100 << false
                                                           << "1001,1002,1003" << 0 << 8 << 0;
        QTest::newRow("sin diario, dos bloques") << QStringList{"1001", "1002", "1003", "1004"} << 2 << false
                                                 << "1001,1002|1003,1004" << 0 << 8 << 0;
        QTest::newRow("sin diario, todo empaquetado") << QStringList{"1001", "1003", "1004"} << 100 << false
                                                      << "1001,1003,1004" << 0 << 8 << 0;
        QTest::newRow("con diario, valor largo en medio") << QStringList{"1001", "1002", "1003"} << 100 << true
                                                           << "1001,1002,1003" << 0 << 8 << 0;
        // Values of 20,000 bytes: one a pack, two a call. With a journal the blocks take 1, 2,
        // 4, ... calls, up to `llamadas`, and one commit each; without one, each call commits
        // itself.
        const QStringList seis{"1001", "1003", "1004", "1005", "1007", "1008"};
        QStringList catorce;
        for (int k = 1011; k <= 1024; ++k)
            catorce.push_back(QString::number(k));
        QTest::newRow("con diario, una llamada y luego dos")
            << seis << 100 << true << "1001,1003|1004,1005,1007,1008" << 20000 << 8 << 0;
        QTest::newRow("con diario, bloques de una, dos y cuatro llamadas")
            << catorce << 100 << true
            << "1011,1012|1013,1014,1015,1016|1017,1018,1019,1020,1021,1022,1023,1024" << 20000 << 8 << 0;
        QTest::newRow("con diario, hasta dos llamadas por bloque")
            << catorce << 100 << true
            << "1011,1012|1013,1014,1015,1016|1017,1018,1019,1020|1021,1022,1023,1024" << 20000 << 2 << 0;
        QTest::newRow("con diario, una llamada por bloque")
            << seis << 100 << true << "1001,1003|1004,1005|1007,1008" << 20000 << 1 << 0;
        QTest::newRow("sin diario, una llamada por bloque")
            << seis << 100 << false << "1001,1003|1004,1005|1007,1008" << 20000 << 8 << 0;
        // The same blocks with several calls in flight, each block on a connection of its own.
        QTest::newRow("sin diario, valor largo en medio, varias conexiones")
            << QStringList{"1001", "1002", "1003"} << 100 << false << "1001,1002,1003" << 0 << 8 << 3;
        QTest::newRow("sin diario, una llamada por bloque, varias conexiones")
            << seis << 100 << false << "1001,1003|1004,1005|1007,1008" << 20000 << 8 << 3;
        QTest::newRow("con diario, bloques de una, dos y cuatro llamadas, varias conexiones")
            << catorce << 100 << true
            << "1011,1012|1013,1014,1015,1016|1017,1018,1019,1020,1021,1022,1023,1024" << 20000 << 8 << 3;
        QTest::newRow("con diario, valor largo en medio, varias conexiones")
            << QStringList{"1001", "1002", "1003"} << 100 << true << "1001,1002,1003" << 0 << 8 << 2;
    }
    void bloqueEsUnaTransaccion()
    {
        QFETCH(QStringList, claves);
        QFETCH(int, maxFilas);
        QFETCH(bool, conDiario);
        QFETCH(QString, grupos);
        QFETCH(int, largo);
        QFETCH(int, llamadas);
        QFETCH(int, conexiones);
        const fs::path destino = destinoQueAnota();
        std::vector<FilaAEscribir> filas;
        for (const QString& k : claves)
            filas.push_back({k.toStdString(),
                             db::Value::text(k == QLatin1String("1002") ? texto(40000, 'g')
                                             : largo                    ? texto(std::size_t(largo), 'h')
                                                                        : "nueva " + k.toStdString()),
                             {}});
        FuenteLista fuente(filas);
        Diario diario;
        OpcionesEscritura o;
        o.maxFilas = std::size_t(maxFilas);
        o.llamadasPorBloque = std::size_t(llamadas);
        if (conDiario)
            o.diario = &diario;
        OtrasConexiones otras;
        otras.abrirUna = [&] { return destinoEscritura(destino); };
        if (conexiones > 0) {
            o.otroDestino = &otras;
            o.conexionesExtra = std::size_t(conexiones);
        }
        Conteo c;
        {
            auto d = destinoEscritura(destino);
            EscritorBloques(*d, columnaDeTipo(3), o).escribir(fuente, c);
        }
        QCOMPARE(otras.abiertas.load(), conexiones);
        QCOMPARE(c.n(ResultadoFila::Actualizada), std::size_t(claves.size()));
        if (conDiario) { // every overwritten row heard, a block at a time
            QCOMPARE(diario.filas.size(), std::size_t(claves.size()));
            QCOMPARE(diario.bloques, int(grupos.count(QLatin1Char('|'))) + 1);
            QCOMPARE(diario.confirmados, diario.bloques);
        }
        std::map<long long, QStringList> porTransaccion;
        {
            auto d = compania(destino);
            db::Query q(*d, d->defaultTransaction());
            q.setSql("select CLAVE, TX from ESCRITAS_TX order by TX, CLAVE");
            for (q.open(); !q.eof(); q.next())
                porTransaccion[q.field(1).exact().value].push_back(QString::number(q.field(0).exact().value));
        }
        QStringList vistos;
        for (const auto& [tx, ks] : porTransaccion)
            vistos.push_back(ks.join(QLatin1Char(',')));
        vistos.sort(); // transaction numbers need not follow the blocks' order
        QCOMPARE(vistos.join(QLatin1Char('|')), grupos);
    }

    // Several blocks in flight on extra connections: the observer and the journal hear the
    // rows in the source's order, each block once and whole (one transaction); a key that
    // comes again in a later block ends with the later value; the blocks really went through
    // more than one connection.
    void variasConexiones_data()
    {
        QTest::addColumn<bool>("conDiario");
        QTest::addColumn<int>("conexiones");
        QTest::newRow("con diario") << true << 3;
        QTest::newRow("sin diario") << false << 3;
        QTest::newRow("con diario, una extra") << true << 1;
    }
    void variasConexiones()
    {
        QFETCH(bool, conDiario);
        QFETCH(int, conexiones);
        const fs::path destino = destinoQueAnota();
        // 1003 again at the end, and 1004 twice in one block: the later value wins.
        std::vector<FilaAEscribir> filas;
        std::vector<std::string> orden;
        for (int k = 1001; k <= 1024; ++k)
            filas.push_back({std::to_string(k), db::Value::text(texto(20000, char('a' + k % 20))), {}});
        filas.push_back({"1003", db::Value::text("la tercera, otra vez"), {}});
        filas.insert(filas.begin() + 4, {"1004", db::Value::text("la cuarta, antes"), {}});
        for (const auto& f : filas)
            orden.push_back(f.clave);
        FuenteLista fuente(filas);
        Diario diario;
        OpcionesEscritura o;
        o.llamadasPorBloque = 1; // two rows a block
        if (conDiario)
            o.diario = &diario;
        OtrasConexiones otras;
        otras.abrirUna = [&] { return destinoEscritura(destino); };
        o.otroDestino = &otras;
        o.conexionesExtra = std::size_t(conexiones);
        Conteo c;
        long long primera = 0; // the writer's first connection: it only compares
        {
            auto d = destinoEscritura(destino);
            primera = valorEn(*d, "select current_connection from rdb$database").exact().value;
            EscritorBloques(*d, columnaDeTipo(3), o).escribir(fuente, c);
        }
        QCOMPARE(otras.abiertas.load(), conexiones);
        QCOMPARE(c.claves[ResultadoFila::Actualizada], orden);
        QCOMPARE(c.pasos, filas.size());
        if (conDiario) {
            std::vector<std::string> oidas;
            for (const auto& f : diario.filas)
                oidas.push_back(f.clave);
            QCOMPARE(oidas, orden);
            QCOMPARE(diario.confirmados, diario.bloques);
        }
        std::map<std::string, db::Value> ultimo;
        for (const auto& f : filas)
            ultimo[f.clave] = f.valor;
        for (const auto& f : tabla(destino, "FACTURAS", "FACT_ID"))
            if (ultimo.count(f[0].toString()))
                QVERIFY2(f[36] == ultimo[f[0].toString()], f[0].toString().c_str());
        // Every write of a block in one transaction, no transaction holding more than a
        // block's rows, and every extra connection at work.
        std::map<long long, std::set<std::string>> porTransaccion;
        std::set<long long> conexionesVistas;
        {
            auto d = compania(destino);
            db::Query q(*d, d->defaultTransaction());
            q.setSql("select CLAVE, TX, CX from ESCRITAS_TX");
            for (q.open(); !q.eof(); q.next()) {
                porTransaccion[q.field(1).exact().value].insert(std::to_string(q.field(0).exact().value));
                conexionesVistas.insert(q.field(2).exact().value);
            }
        }
        QCOMPARE(conexionesVistas.size(), std::size_t(conexiones));
        QVERIFY(!conexionesVistas.count(primera));
        for (const auto& [tx, ks] : porTransaccion)
            QVERIFY2(ks.size() <= 3, std::to_string(tx).c_str()); // a block: two 20,000-byte values and a short one
        QVERIFY(porTransaccion.size() >= filas.size() / 3);
    }

    // The journal hears each block before the destination commits it and its confirmation
    // after, one block at a time, also while other blocks' calls are under way: seen from
    // another connection, a block's rows still hold their old values when it is written ahead
    // and their new ones when it is confirmed.
    void diarioAlrededorDelCommit_data()
    {
        QTest::addColumn<int>("conexiones");
        QTest::newRow("una conexión") << 0;
        QTest::newRow("una extra") << 1;
        QTest::newRow("tres extra") << 3;
    }
    void diarioAlrededorDelCommit()
    {
        QFETCH(int, conexiones);
        const fs::path destino = nuevoDestino();
        std::vector<FilaAEscribir> filas;
        for (int k = 1001; k <= 1016; ++k)
            filas.push_back({std::to_string(k), db::Value::text(texto(20000, char('c' + k % 11))), {}});
        filas.push_back({"1003", db::Value::text("la tercera, otra vez"), {}});
        FuenteLista fuente(filas);
        const auto visto = [&](const std::string& clave) {
            return valor(destino, "select FACT_OBS from FACTURAS where FACT_ID = " + clave);
        };
        std::deque<std::vector<Sobrescritura>> sinConfirmar;
        QStringList fallos;
        Diario diario;
        diario.alAnotar = [&](const std::vector<Sobrescritura>& f) {
            if (!sinConfirmar.empty())
                fallos << QStringLiteral("un bloque anotado antes de confirmarse el anterior");
            for (const auto& s : f)
                if (!(visto(s.clave) == s.anterior))
                    fallos << QString::fromStdString("escrita antes de anotarse: " + s.clave);
            sinConfirmar.push_back(f);
        };
        diario.alConfirmar = [&] {
            if (sinConfirmar.empty()) {
                fallos << QStringLiteral("confirmación sin bloque anotado");
                return;
            }
            for (const auto& s : sinConfirmar.front())
                if (!(visto(s.clave) == s.nuevo))
                    fallos << QString::fromStdString("confirmada sin escribirse: " + s.clave);
            sinConfirmar.pop_front();
        };
        OpcionesEscritura o;
        o.llamadasPorBloque = 1; // two rows a block
        o.diario = &diario;
        OtrasConexiones otras;
        otras.abrirUna = [&] { return destinoEscritura(destino); };
        if (conexiones > 0) {
            o.otroDestino = &otras;
            o.conexionesExtra = std::size_t(conexiones);
        }
        Conteo c;
        {
            auto d = destinoEscritura(destino);
            EscritorBloques(*d, columnaDeTipo(3), o).escribir(fuente, c);
        }
        QCOMPARE(fallos, QStringList());
        QVERIFY(sinConfirmar.empty());
        QCOMPARE(c.n(ResultadoFila::Actualizada), filas.size());
        QVERIFY(diario.bloques >= 8);
        QCOMPARE(diario.confirmados, diario.bloques);
        QVERIFY(visto("1003") == db::Value::text("la tercera, otra vez"));
    }

    // A stop between blocks with blocks in flight: the run ends with whole blocks, every row
    // told as written holds its new value, every other row its old one, and the journal
    // confirmed exactly the blocks it heard.
    void paradaConVariasConexiones_data()
    {
        QTest::addColumn<int>("conexiones");
        QTest::addColumn<int>("en");
        QTest::addColumn<bool>("conDiario");
        QTest::newRow("una conexión, bloque 3") << 0 << 3 << true;
        QTest::newRow("varias, bloque 3, diario") << 3 << 3 << true;
        QTest::newRow("varias, bloque 6, diario") << 3 << 6 << true;
        QTest::newRow("varias, bloque 5, sin diario") << 3 << 5 << false;
    }
    void paradaConVariasConexiones()
    {
        QFETCH(int, conexiones);
        QFETCH(int, en);
        QFETCH(bool, conDiario);
        const fs::path destino = nuevoDestino();
        const auto antes = tabla(destino, "FACTURAS", "FACT_ID");
        std::vector<FilaAEscribir> filas;
        for (int k = 1001; k <= 1020; ++k)
            filas.push_back({std::to_string(k), db::Value::text(texto(20000, char('k' + k % 7))), {}});
        FuenteLista fuente(filas);
        Diario diario;
        ParadaEn parada(en);
        OpcionesEscritura o;
        o.llamadasPorBloque = 1;
        o.parada = &parada;
        if (conDiario)
            o.diario = &diario;
        OtrasConexiones otras;
        otras.abrirUna = [&] { return destinoEscritura(destino); };
        if (conexiones > 0) {
            o.otroDestino = &otras;
            o.conexionesExtra = std::size_t(conexiones);
        }
        Conteo c;
        std::string claveEnCurso;
        {
            auto d = destinoEscritura(destino);
            EscritorBloques e(*d, columnaDeTipo(3), o);
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, e.escribir(fuente, c));
            claveEnCurso = e.claveEnCurso();
        }
        // Blocks of two rows: the stop comes before block `en`, whose first key is named.
        const std::size_t escritas = std::size_t(2 * (en - 1));
        QCOMPARE(c.n(ResultadoFila::Actualizada), escritas);
        QCOMPARE(c.pasos, escritas);
        QCOMPARE(claveEnCurso, filas[escritas].clave);
        if (conDiario) {
            QCOMPARE(diario.filas.size(), escritas);
            QCOMPARE(diario.confirmados, diario.bloques);
        }
        std::map<std::string, db::Value> viejo;
        for (const auto& f : antes)
            viejo[f[0].toString()] = f[36];
        const std::vector<std::string>& dichas = c.claves[ResultadoFila::Actualizada];
        for (const auto& f : filas) {
            const bool dicha = std::find(dichas.begin(), dichas.end(), f.clave) != dichas.end();
            const db::Value ahora = valor(destino, "select FACT_OBS from FACTURAS where FACT_ID = " + f.clave);
            QVERIFY2(ahora == (dicha ? f.valor : viejo.at(f.clave)), f.clave.c_str());
        }
    }

    void cleanupTestCase() { tmp_.reset(); }
};

QTEST_GUILESS_MAIN(TestSincronizacion)
#include "test_sincronizacion.moc"

// The journal and undo of envio-cli against the private server: a run then its undo leaves
// the destination byte for byte as it was; rows changed since are left and reported; a killed
// run is undone from what it journaled; a journal that cannot be written stops the run before
// anything is written.
#include <QProcess>
#include <QJsonArray>
#include <QRegularExpression>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "cli/ejecutor.h"
#include "core/cp1252.h"
#include "db/database.h"
#include "db/query.h"
#include "db/transaction.h"
#include "fixtures/fixtures.h"
#include "journal/diario.h"
#include "tests/support/cli_runner.h"
#include "tests/support/journal_samples.h"
#include "tests/support/server_temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Long enough that RECIBOS values fill a block in a few dozen rows (VARCHAR(1000) column).
std::string relleno(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s.push_back("a\xf1\xe9\x80 Z"[i % 6]);
    return s;
}

} // namespace

class TestDeshacer : public QObject {
    Q_OBJECT

    static constexpr const char* Usuario = "ENVIO_DIARIO";
    static constexpr const char* Clave = "Clave_Diario_33";

    fixtures::TestServer server_;
    std::unique_ptr<ServerTempDir> tmp_;
    fs::path origen_;
    int n_ = 0;

    fixtures::ServerOptions opciones(bool origen, int filas = 30) const
    {
        fixtures::ServerOptions o;
        o.companies = {{"001", "Compa\xf1\xed" "a Andina S.A."}};
        o.rowsPerKind = filas;
        o.lookupUsers = {Usuario};
        o.originHalf = origen;
        return o;
    }

    fs::path nuevoDestino(int filas = 30)
    {
        const fs::path dir = tmp_->path() / ("destino" + std::to_string(++n_));
        fixtures::buildServer(dir, opciones(false, filas));
        return dir;
    }
    std::string nuevoDiario() { return (tmp_->path() / ("diario" + std::to_string(++n_) + ".sqlite")).string(); }

    std::unique_ptr<db::Database> compania(const fs::path& servidor)
    {
        auto d = std::make_unique<db::Database>();
        d->setPath(server_.entry(servidor / "datos" / "001" / "tavlora.fdb"));
        d->params().set("User_Name", "SYSDBA");
        d->params().set("password", server_.sysdbaPassword);
        d->connect();
        return d;
    }

    void sql(const fs::path& servidor, const std::string& texto)
    {
        auto d = compania(servidor);
        d->execute(texto);
        d->disconnect();
    }

    using Tabla = std::map<std::string, std::vector<db::Value>>;
    // Every column of every row, by key (keys are unique in these tests' tables).
    Tabla tabla(const fs::path& servidor, const std::string& nombre, const std::string& clave)
    {
        auto d = compania(servidor);
        db::Query q(*d, d->defaultTransaction());
        q.setSql("select * from " + nombre);
        Tabla r;
        for (q.open(); !q.eof(); q.next()) {
            std::vector<db::Value> fila;
            for (std::size_t i = 0; i < q.fieldCount(); ++i)
                fila.push_back(q.field(i));
            std::string k;
            for (std::size_t i = 0; i < q.fieldCount(); ++i)
                if (q.fieldName(i) == clave)
                    k = q.asString(i);
            // ARTICULO keeps one key twice: both rows count.
            while (r.count(k))
                k += "#";
            r[k] = std::move(fila);
        }
        q.close();
        d->disconnect();
        return r;
    }

    using Corrida = CliRun;

    std::vector<std::string> envio(const fs::path& destino, const std::string& tipo, std::vector<std::string> mas = {},
                                   const fs::path* origen = nullptr) const
    {
        std::vector<std::string> a = {"--origen-servidor",  server_.entry(origen ? *origen : origen_),
                                      "--origen-usuario",   Usuario,
                                      "--origen-compania",  "001",
                                      "--destino-servidor", server_.entry(destino),
                                      "--destino-usuario",  Usuario,
                                      "--destino-compania", "001",
                                      "--tipo",             tipo};
        a.insert(a.end(), mas.begin(), mas.end());
        return a;
    }

    static Corrida correr(const std::vector<std::string>& args, std::map<std::string, std::string> mas = {})
    {
        std::map<std::string, std::string> vars = {{"ENVIO_ORIGEN_CLAVE", Clave}, {"ENVIO_DESTINO_CLAVE", Clave}};
        vars.insert(mas.begin(), mas.end());
        return runCli(args, vars);
    }

    // The real program, for what needs a process of its own: killed, or run with fewer rights.
    QProcess* proceso(const QStringList& prefijo, const std::vector<std::string>& args)
    {
        return startCliProcess(prefijo, toArguments(args),
                               cliEnvironment({{"ENVIO_ORIGEN_CLAVE", Clave}, {"ENVIO_DESTINO_CLAVE", Clave}}), this);
    }

    // A process started by proceso(), to its end.
    static Corrida fin(QProcess* p)
    {
        Corrida c;
        if (!p->waitForFinished(300000))
            p->kill();
        p->waitForFinished();
        c.estado = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
        c.out = QString::fromUtf8(p->readAllStandardOutput());
        c.err = QString::fromUtf8(p->readAllStandardError());
        return c;
    }

    // A destination row held by another transaction until the object goes.
    struct Retenida {
        std::unique_ptr<db::Database> d;
        std::unique_ptr<db::Transaction> t;
        void soltar()
        {
            if (t && t->active())
                t->rollback();
            t.reset();
            if (d)
                d->disconnect();
        }
        ~Retenida() { soltar(); }
    };
    std::unique_ptr<Retenida> retener(const fs::path& servidor, const std::string& update)
    {
        auto r = std::make_unique<Retenida>();
        r->d = compania(servidor);
        r->t = std::make_unique<db::Transaction>(*r->d);
        db::Query q(*r->d, *r->t);
        q.setSql(update);
        q.execute();
        return r;
    }

    // Root passes every permission check: the child drops that power, as an operator has none.
    static QStringList sinPrivilegios()
    {
        if (::geteuid() != 0)
            return {};
        return {"setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner", "--inh-caps=-all"};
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
        fixtures::createUser(server_, Usuario, Clave);
        // A BLOB observation beyond 32 KB, with Windows-1252 bytes, on the origin side.
        sql(origen_, "update terceros set terc_obs = '" + relleno(200) + "' where terc_nit = '800000003'");
        sql(origen_, "update terceros set terc_obs = terc_obs || terc_obs || terc_obs || terc_obs "
                     "where terc_nit = '800000003'");
        for (int i = 0; i < 6; ++i)
            sql(origen_, "update terceros set terc_obs = terc_obs || terc_obs where terc_nit = '800000003'");
    }

    // A run and its undo: the destination is what it was, byte for byte, every column of every
    // row; the undo of the undo brings the run's values back.
    void deshacerDejaComoAntes_data()
    {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("tablaNombre");
        QTest::addColumn<QString>("clave");
        QTest::addColumn<QString>("columna");
        QTest::addColumn<QString>("nula"); // a row whose old value is null
        QTest::addColumn<bool>("porFila");
        QTest::newRow("TERCEROS, text BLOB, block engine")
            << "TERCEROS" << "TERCEROS" << "TERC_NIT" << "TERC_OBS" << "'800000001'" << false;
        QTest::newRow("ARTICULOS, VARCHAR, block engine")
            << "ARTICULOS" << "ARTICULO" << "ARTI_COD" << "ARTI_OBS" << "'ART-000001'" << false;
        QTest::newRow("CLIENTES, DATE, block engine")
            << "CLIENTES" << "CLIENTES" << "TERC_NIT" << "CLIE_FECHA" << "'800000001'" << false;
        QTest::newRow("RECIBOS, VARCHAR, per-row engine")
            << "RECIBOS" << "RECIBOS_CAJA" << "RECA_ID" << "RECA_OBS" << "1000" << true;
        QTest::newRow("FACTURAS, text BLOB, per-row engine")
            << "FACTURAS" << "FACTURAS" << "FACT_ID" << "FACT_OBS" << "1000" << true;
    }
    void deshacerDejaComoAntes()
    {
        QFETCH(QString, tipo);
        QFETCH(QString, tablaNombre);
        QFETCH(QString, clave);
        QFETCH(QString, columna);
        QFETCH(QString, nula);
        QFETCH(bool, porFila);
        const fs::path destino = nuevoDestino();
        const std::string t = tablaNombre.toStdString(), k = clave.toStdString(), c = columna.toStdString();
        sql(destino, "update " + t + " set " + c + " = null where " + k + " = " + nula.toStdString());
        if (c.find("OBS") != std::string::npos && t != "ARTICULO")
            sql(destino, "update " + t + " set " + c + " = '" + relleno(900) + "' where " + k + " = " +
                             (t == "TERCEROS" ? "'800000002'" : "1001"));
        const Tabla antes = tabla(destino, t, k);
        const std::string diario = nuevoDiario();

        std::vector<std::string> mas = {"--diario", diario};
        if (porFila)
            mas.push_back("--por-fila");
        const Corrida envioC = correr(envio(destino, tipo.toStdString(), mas));
        QVERIFY2(envioC.estado == 0 || envioC.estado == 1, qPrintable(envioC.todo()));
        const std::int64_t id = envioC.ejecucion();
        QVERIFY2(id > 0, qPrintable(envioC.todo()));
        const Tabla despues = tabla(destino, t, k);
        QVERIFY(despues != antes);

        const Corrida deshacer = correr({"deshacer", std::to_string(id), "--diario", diario});
        QVERIFY2(deshacer.estado == 0, qPrintable(deshacer.todo()));
        QCOMPARE(deshacer.cuenta("Cambiadas después"), 0);
        QVERIFY(deshacer.cuenta("Restauradas") > 0);
        QVERIFY2(tabla(destino, t, k) == antes, qPrintable(deshacer.todo()));

        const std::int64_t idDeshacer = deshacer.ejecucion();
        QVERIFY2(idDeshacer > id, qPrintable(deshacer.todo()));
        const Corrida otra = correr({"deshacer", std::to_string(idDeshacer), "--diario", diario});
        QVERIFY2(otra.estado == 0, qPrintable(otra.todo()));
        QVERIFY(tabla(destino, t, k) == despues);

        // The list tells the story: the run undone by the first undo, that undone by the second.
        const Corrida lista = correr({"diario", "--diario", diario});
        QCOMPARE(lista.estado, 0);
        QVERIFY2(lista.out.contains(QRegularExpression(QStringLiteral("\\n +%1 .* por %2 ").arg(id).arg(idDeshacer))),
                 qPrintable(lista.out));
        QVERIFY2(lista.out.contains(QRegularExpression(QStringLiteral("\\n +%1 .*deshacer %2 ").arg(idDeshacer).arg(id))),
                 qPrintable(lista.out));
    }

    // Someone edits a row between the run and the undo: that row stays as they left it and is
    // reported, every other row goes back. The dry run says the same and writes nothing.
    void cambiadaDespues()
    {
        const fs::path destino = nuevoDestino();
        const Tabla antes = tabla(destino, "TERCEROS", "TERC_NIT");
        const std::string diario = nuevoDiario();
        const Corrida envioC = correr(envio(destino, "TERCEROS", {"--diario", diario}));
        const std::int64_t id = envioC.ejecucion();
        QVERIFY2(id > 0, qPrintable(envioC.todo()));
        sql(destino, "update terceros set terc_obs = 'corregida a mano' where terc_nit = 'O''B'");
        const Tabla tocada = tabla(destino, "TERCEROS", "TERC_NIT");

        const Corrida prueba = correr({"deshacer", std::to_string(id), "--diario", diario, "--dry-run"});
        QCOMPARE(prueba.estado, 1);
        QVERIFY2(prueba.out.contains("Simulación de la reversión (no se escribió nada)"), qPrintable(prueba.todo()));
        QCOMPARE(prueba.cuenta("Cambiadas después"), 1);
        const int restaurables = prueba.cuenta("Se restaurarían");
        QVERIFY(restaurables > 0);
        QVERIFY(tabla(destino, "TERCEROS", "TERC_NIT") == tocada);

        const QString informe = QString::fromStdString((tmp_->path() / "deshacer.csv").string());
        const Corrida c = correr({"deshacer", std::to_string(id), "--diario", diario, "--report", informe.toStdString()});
        QCOMPARE(c.estado, 1);
        QCOMPARE(c.cuenta("Restauradas"), restaurables);
        QCOMPARE(c.cuenta("Cambiadas después"), 1);
        QVERIFY2(c.out.contains("Filas cambiadas después de la ejecución (se dejaron como están):\n  O'B\n"),
                 qPrintable(c.todo()));
        QFile csv(informe);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(csv.readAll()),
                 QStringLiteral("clave,resultado,mensaje\r\nO'B,cambiada después de la ejecución,\r\n"));

        Tabla esperado = antes;
        esperado["O'B"] = tocada.at("O'B");
        QVERIFY(tabla(destino, "TERCEROS", "TERC_NIT") == esperado);
    }

    // The undo of a run that is already undone is refused, and so is an undo against another
    // destination than the run's, unless forced.
    void rechazos()
    {
        const fs::path destino = nuevoDestino();
        const fs::path otro = nuevoDestino();
        const std::string diario = nuevoDiario();
        const std::int64_t id = correr(envio(destino, "ARTICULOS", {"--diario", diario})).ejecucion();
        QVERIFY(id > 0);
        const Tabla otroAntes = tabla(otro, "ARTICULO", "ARTI_COD");

        const Corrida ajeno = correr({"deshacer", std::to_string(id), "--diario", diario, "--destino-servidor",
                                      server_.entry(otro)});
        QCOMPARE(ajeno.estado, int(SalidaErrorDeUso));
        QVERIFY2(ajeno.err.contains("--forzar"), qPrintable(ajeno.todo()));
        QVERIFY(tabla(otro, "ARTICULO", "ARTI_COD") == otroAntes);

        const Corrida noHay = correr({"deshacer", "999", "--diario", diario});
        QCOMPARE(noHay.estado, int(SalidaErrorDeUso));
        QVERIFY2(noHay.err.contains("no está en el diario"), qPrintable(noHay.todo()));

        QCOMPARE(correr({"deshacer", std::to_string(id), "--diario", diario}).estado, 0);
        const Corrida otraVez = correr({"deshacer", std::to_string(id), "--diario", diario});
        QCOMPARE(otraVez.estado, int(SalidaErrorDeUso));
        QVERIFY2(otraVez.err.contains("ya se deshizo"), qPrintable(otraVez.todo()));

        // Forced onto the other server: its rows that hold what the run wrote would go back;
        // none does, so nothing is written there.
        const Corrida forzada = correr({"deshacer", std::to_string(id), "--diario", diario, "--destino-servidor",
                                        server_.entry(otro), "--forzar"});
        QVERIFY2(forzada.out.contains("Deshacer la ejecución"), qPrintable(forzada.todo()));
        QCOMPARE(forzada.cuenta("Restauradas"), 0);
        QVERIFY(tabla(otro, "ARTICULO", "ARTI_COD") == otroAntes);
    }

    // A company code read from the journal becomes a path segment: one that would point
    // elsewhere is refused before any sign-in, and nothing is connected or written.
    void codigoDelDiarioHostil_data()
    {
        QTest::addColumn<QString>("codigo");
        QTest::newRow("parent directory") << "..";
        QTest::newRow("a separator") << "0/1";
        QTest::newRow("a control character") << "0\x1b";
        QTest::newRow("empty") << "";
        QTest::newRow("too long") << "0001";
    }
    void codigoDelDiarioHostil()
    {
        QFETCH(QString, codigo);
        const fs::path destino = nuevoDestino();
        const std::string diario = nuevoDiario();
        std::int64_t id = 0;
        {
            auto d = Diario::abrir(diario, true);
            DatosEjecucion datos = sampleRun();
            datos.destinoServidor = server_.entry(destino);
            datos.destinoUsuario = Usuario;
            datos.destinoCompania = codigo.toStdString();
            id = d->empezar(datos);
            d->terminar(id, EstadoEjecucion::Terminada, CuentasEjecucion(), 0);
        }
        const Tabla antes = tabla(destino, "TERCEROS", "TERC_NIT");
        // A wrong password would be refused by the server: the run never gets that far.
        const Corrida c = correr({"deshacer", std::to_string(id), "--diario", diario}, {{"ENVIO_DESTINO_CLAVE", "mala"}});
        QCOMPARE(c.estado, int(SalidaFilasConProblemas));
        QVERIFY2(c.err.contains(QStringLiteral("del diario no sirve")), qPrintable(c.todo()));
        QVERIFY2(!c.err.contains(QStringLiteral("no se pudo conectar")), qPrintable(c.todo()));
        QVERIFY2(!c.err.contains('\x1b'), qPrintable(c.todo()));
        QVERIFY(tabla(destino, "TERCEROS", "TERC_NIT") == antes);
    }

    // An undo that could not write a row (held by another transaction) leaves the run not
    // undone: asking again puts that row back too, and only then is the run undone.
    void deshacerConFilasFallidas()
    {
        const fs::path destino = nuevoDestino();
        const Tabla antes = tabla(destino, "TERCEROS", "TERC_NIT");
        const std::string diario = nuevoDiario();
        const std::int64_t id = correr(envio(destino, "TERCEROS", {"--diario", diario})).ejecucion();
        QVERIFY(id > 0);

        std::string clave;
        Diario::abrir(diario, false)->recorrerFilas(id, [&](const FilaDiario& f) {
            if (clave.empty() && f.clave.find('\'') == std::string::npos)
                clave = f.clave;
        });
        QVERIFY(!clave.empty());
        auto retenida = retener(destino, "update terceros set terc_obs = terc_obs where terc_nit = '" + clave + "'");
        const Corrida primera = correr({"deshacer", std::to_string(id), "--diario", diario, "--espera-bloqueo", "0"});
        retenida->soltar();
        QVERIFY2(primera.estado == 1, qPrintable(primera.todo()));
        QCOMPARE(primera.cuenta("Fallidas"), 1);
        QVERIFY2(primera.out.contains("no queda como deshecha"), qPrintable(primera.todo()));
        QVERIFY(!Diario::abrir(diario, false)->ejecucion(id)->deshechaPor);

        const Corrida segunda = correr({"deshacer", std::to_string(id), "--diario", diario});
        QVERIFY2(segunda.estado == 0, qPrintable(segunda.todo()));
        QCOMPARE(segunda.cuenta("Restauradas"), 1);
        QVERIFY(segunda.cuenta("Ya tenían el valor anterior") > 0);
        QCOMPARE(Diario::abrir(diario, false)->ejecucion(id)->deshechaPor, std::optional(segunda.ejecucion()));
        QVERIFY(tabla(destino, "TERCEROS", "TERC_NIT") == antes);
    }

    // An undo over the network writes its blocks through several attachments at once, as a run
    // does, and still puts every row back byte for byte: long values (a block of a few rows),
    // each row noted with the connection that wrote it.
    void deshacerPorVariasConexiones()
    {
        const fs::path destino = nuevoDestino();
        sql(destino, "create table ESCRITAS_CX (CLAVE integer, CX bigint)");
        sql(destino, "grant all on ESCRITAS_CX to public");
        sql(destino, "create trigger T_ESCRITAS_CX for FACTURAS after update as begin "
                     "insert into ESCRITAS_CX values (new.FACT_ID, current_connection); end");
        // Old values of 20,000 bytes, each its own: two a call, so the undo takes several blocks.
        sql(destino, "update FACTURAS set FACT_OBS = '" + relleno(20000) + "' || FACT_ID");
        const Tabla antes = tabla(destino, "FACTURAS", "FACT_ID");
        const std::string diario = nuevoDiario();
        const Corrida envioC = correr(envio(destino, "FACTURAS", {"--diario", diario}));
        const std::int64_t id = envioC.ejecucion();
        QVERIFY2(id > 0, qPrintable(envioC.todo()));
        const int escritas = envioC.cuenta("Actualizadas");
        QVERIFY2(escritas >= 20, qPrintable(envioC.todo()));
        sql(destino, "delete from ESCRITAS_CX");

        const Corrida deshacer = correr({"deshacer", std::to_string(id), "--diario", diario});
        QVERIFY2(deshacer.estado == 0, qPrintable(deshacer.todo()));
        QCOMPARE(deshacer.cuenta("Restauradas"), escritas);
        QVERIFY2(tabla(destino, "FACTURAS", "FACT_ID") == antes, qPrintable(deshacer.todo()));

        auto d = compania(destino);
        db::Query q(*d, d->defaultTransaction());
        q.setSql("select count(*), count(distinct CX) from ESCRITAS_CX");
        q.open();
        QCOMPARE(q.field(0).exact().value, static_cast<long long>(escritas));
        QVERIFY2(q.field(1).exact().value >= 2, qPrintable(QString::number(q.field(1).exact().value)));
        q.close();
        d->disconnect();
    }

    // --sin-diario: the run writes, keeps nothing, and says so.
    void sinDiario()
    {
        const fs::path destino = nuevoDestino();
        const fs::path estado = tmp_->path() / "estado-sin";
        const Corrida c = correr(envio(destino, "ARTICULOS", {"--sin-diario"}), {{"XDG_STATE_HOME", estado.string()}});
        QVERIFY2(c.cuenta("Actualizadas") > 0, qPrintable(c.todo()));
        QVERIFY2(c.out.contains("Sin diario (--sin-diario)"), qPrintable(c.todo()));
        QVERIFY(!fs::exists(estado / "envio" / "diario.sqlite"));

        // Without it the journal goes to the state directory, private.
        const Corrida d = correr(envio(nuevoDestino(), "ARTICULOS"), {{"XDG_STATE_HOME", estado.string()}});
        QVERIFY2(d.ejecucion() > 0, qPrintable(d.todo()));
        QCOMPARE(fs::status(estado / "envio").permissions() & fs::perms::all, fs::perms::owner_all);
        QCOMPARE(fs::status(estado / "envio" / "diario.sqlite").permissions() & fs::perms::all,
                 fs::perms::owner_read | fs::perms::owner_write);
    }

    // A journal that cannot be written: the run stops before the destination sees a write,
    // with exit status 1 and the reason.
    void diarioNoEscribible_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::newRow("a file where the state directory should be") << "archivo";
        QTest::newRow("a directory where the journal should be") << "directorio";
        QTest::newRow("a read-only directory") << "solo lectura";
        QTest::newRow("a full disk") << "lleno";
    }
    void diarioNoEscribible()
    {
        QFETCH(QString, caso);
        const fs::path destino = nuevoDestino();
        const Tabla antes = tabla(destino, "TERCEROS", "TERC_NIT");
        const fs::path base = tmp_->path() / ("no-escribible" + std::to_string(++n_));
        fs::create_directories(base);
        int estado = -1;
        QString texto;
        if (caso == "archivo" || caso == "directorio") {
            std::vector<std::string> mas;
            if (caso == "archivo")
                std::ofstream(base / "envio") << "no soy un directorio";
            else {
                fs::create_directory(base / "diario.sqlite");
                mas = {"--diario", (base / "diario.sqlite").string()};
            }
            const Corrida c = correr(envio(destino, "TERCEROS", mas), {{"XDG_STATE_HOME", base.string()}});
            estado = c.estado;
            texto = c.err + c.out;
        } else {
            const fs::path diario = base / "diario.sqlite";
            QStringList prefijo = sinPrivilegios();
            if (caso == "solo lectura") {
                fs::permissions(base, fs::perms::owner_read | fs::perms::owner_exec);
            } else {
                Diario::abrir(diario, true);
                // A size limit (below what the run's start needs) stands in for a full disk; its signal
                // ignored, as a full disk sends none.
                prefijo = QStringList{"bash", "-c", "trap '' XFSZ; ulimit -f " + QString::number(fs::file_size(diario) / 2048) +
                                                        "; exec \"$@\"", "lleno"};
            }
            QProcess* p = proceso(prefijo, envio(destino, "TERCEROS", {"--diario", diario.string()}));
            QVERIFY(p->waitForFinished(120000));
            estado = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
            texto = QString::fromUtf8(p->readAllStandardError() + p->readAllStandardOutput());
            fs::permissions(base, fs::perms::owner_all);
        }
        QVERIFY2(estado == 1, qPrintable(QString::number(estado) + ": " + texto));
        QVERIFY2(texto.contains("diario"), qPrintable(texto));
        QVERIFY2(texto.contains("No se escribió nada en el destino"), qPrintable(texto));
        QVERIFY(tabla(destino, "TERCEROS", "TERC_NIT") == antes);
    }

    // --json for a run, `diario` and `deshacer`: the run's id from the run's object, the
    // journal's view of it, then its undo, which puts every row back; an undo refused gives its
    // reason in the object.
    void json()
    {
        const fs::path destino = nuevoDestino();
        const Tabla antes = tabla(destino, "TERCEROS", "TERC_NIT");
        const std::string diario = nuevoDiario();
        const Corrida envioC = correr(envio(destino, "TERCEROS", {"--diario", diario, "--json"}));
        const QJsonObject e = envioC.json();
        QVERIFY2(!e.isEmpty(), qPrintable(envioC.todo()));
        const qint64 id = e.value("diario").toObject().value("ejecucion").toInteger();
        QVERIFY(id > 0);
        QCOMPARE(e.value("diario").toObject().value("archivo").toString(), QString::fromStdString(diario));
        const int escritas = e.value("cuentas").toObject().value("actualizadas").toInt();
        QVERIFY(escritas > 0);

        const Corrida lista = correr({"diario", "--diario", diario, "--json"});
        const QJsonObject l = lista.json();
        QVERIFY2(!l.isEmpty(), qPrintable(lista.todo()));
        QCOMPARE(lista.estado, 0);
        QCOMPARE(l.value("orden").toString(), QStringLiteral("diario"));
        const QJsonArray ejecuciones = l.value("ejecuciones").toArray();
        QCOMPARE(ejecuciones.size(), 1);
        const QJsonObject run = ejecuciones.at(0).toObject();
        QCOMPARE(run.value("id").toInteger(), id);
        QCOMPARE(run.value("estado").toString(), QStringLiteral("terminada"));
        QCOMPARE(run.value("cuentas").toObject().value("escritas").toInt(), escritas);
        QCOMPARE(run.value("destino").toObject().value("servidor").toString(), QString::fromStdString(server_.entry(destino)));
        QVERIFY(run.value("deshechaPor").isNull());
        // The journal keeps what each link was, as the run's own object said it.
        for (const char* lado : {"origen", "destino"})
            QCOMPARE(run.value(lado).toObject().value("enlace").toObject(),
                     e.value(lado).toObject().value("enlace").toObject());
        QCOMPARE(run.value("destino").toObject().value("enlace").toObject().value("cifrado"), QJsonValue(true));

        const Corrida una = correr({"diario", std::to_string(id), "--diario", diario, "--json"});
        const QJsonObject u = una.json();
        QVERIFY2(!u.isEmpty(), qPrintable(una.todo()));
        const QJsonArray filas = u.value("ejecucion").toObject().value("filas").toArray();
        QCOMPARE(filas.size(), qMin(escritas, 20));
        for (const QJsonValue& f : filas) {
            const QString clave = f.toObject().value("clave").toString();
            const db::Value& anterior = antes.at(toCp1252(clave)).at(6); // TERC_OBS
            QVERIFY2(anterior.isNull() ? f.toObject().value("anterior").isNull()
                                       : f.toObject().value("anterior").toString() == fromCp1252(anterior.bytes()),
                     qPrintable(clave));
            QVERIFY(f.toObject().value("confirmada").toBool());
        }

        const Corrida deshacer = correr({"deshacer", std::to_string(id), "--diario", diario, "--json"});
        const QJsonObject d = deshacer.json();
        QVERIFY2(!d.isEmpty(), qPrintable(deshacer.todo()));
        QCOMPARE(deshacer.estado, 0);
        QCOMPARE(d.value("orden").toString(), QStringLiteral("deshacer"));
        QCOMPARE(d.value("deshace").toInteger(), id);
        QCOMPARE(d.value("cuentas").toObject().value("restauradas").toInt(), escritas);
        QCOMPARE(d.value("cambiadas").toArray(), QJsonArray());
        QVERIFY(d.value("diario").toObject().value("ejecucion").toInteger() > id);
        QVERIFY(d.value("detenido").isNull());
        QCOMPARE(d.value("estadoSalida").toInt(-1), 0);
        QVERIFY(tabla(destino, "TERCEROS", "TERC_NIT") == antes);

        const Corrida otraVez = correr({"deshacer", std::to_string(id), "--diario", diario, "--json"});
        const QJsonObject o = otraVez.json();
        QVERIFY2(!o.isEmpty(), qPrintable(otraVez.todo()));
        QCOMPARE(otraVez.estado, int(SalidaErrorDeUso));
        QCOMPARE(o.value("estadoSalida").toInt(), int(SalidaErrorDeUso));
        QVERIFY2(o.value("error").toString().contains(QStringLiteral("ya se deshizo")), qPrintable(otraVez.out));
    }

    // The process is killed in the middle of a run: the journal holds every row whose block
    // the destination committed (a block written ahead but never committed may be there too)
    // with its true old value, and the undo puts the destination back as it was.
    void procesoMatado()
    {
        const fs::path origen = tmp_->path() / ("origen-largo" + std::to_string(++n_));
        fixtures::buildServer(origen, opciones(true, 200));
        sql(origen, "update recibos_caja set reca_obs = reca_obs || '" + relleno(800) + "' where reca_obs is not null");
        const fs::path destino = nuevoDestino(200);
        const Tabla antes = tabla(destino, "RECIBOS_CAJA", "RECA_ID");
        const std::string diario = nuevoDiario();

        // A row near the end is held by another transaction: the run waits there, its earlier
        // blocks committed.
        auto otro = compania(destino);
        db::Transaction bloqueo(*otro);
        db::Query q(*otro, bloqueo);
        q.setSql("update recibos_caja set reca_obs = 'retenida' where reca_id = 1170");
        q.execute();

        QProcess* p = proceso({}, envio(destino, "RECIBOS", {"--diario", diario, "--espera-bloqueo", "300"}, &origen));
        QVERIFY(p->waitForStarted());
        std::int64_t anotadas = 0;
        for (int i = 0; i < 1200 && anotadas == 0 && p->state() == QProcess::Running; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (auto d = Diario::abrir(diario, false); d && !d->ejecuciones().empty())
                anotadas = d->ejecuciones().front().filasAnotadas;
        }
        QVERIFY2(anotadas > 0, p->readAllStandardError().constData());
        std::this_thread::sleep_for(std::chrono::seconds(2));
        QCOMPARE(p->state(), QProcess::Running); // still waiting on the held row
        p->kill();
        QVERIFY(p->waitForFinished());
        bloqueo.rollback();
        otro->disconnect();

        const Tabla cortada = tabla(destino, "RECIBOS_CAJA", "RECA_ID");
        auto d = Diario::abrir(diario, false);
        const auto e = d->ejecuciones().front();
        QCOMPARE(e.estado, EstadoEjecucion::EnCurso);
        std::map<std::string, db::Value> anteriores;
        d->recorrerFilas(e.id, [&](const FilaDiario& f) { anteriores[f.clave] = f.anterior; });
        const std::size_t posicion = 12; // RECA_OBS
        int cambiadas = 0;
        for (const auto& [clave, fila] : cortada) {
            if (fila == antes.at(clave))
                continue;
            ++cambiadas;
            QVERIFY2(anteriores.count(clave), clave.c_str());
        }
        for (const auto& [clave, anterior] : anteriores)
            QVERIFY2(anterior == antes.at(clave).at(posicion), clave.c_str());
        QVERIFY(cambiadas > 0);
        QVERIFY(cortada.at("1170") == antes.at("1170"));
        d.reset();

        const Corrida c = correr({"deshacer", std::to_string(e.id), "--diario", diario});
        QVERIFY2(c.estado == 0, qPrintable(c.todo()));
        QVERIFY(tabla(destino, "RECIBOS_CAJA", "RECA_ID") == antes);
    }

    // A journal cut short or with a changed byte: every command says so, exits 1, writes
    // nothing to the destination and leaves the file as it was.
    void diarioDanado_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::newRow("cut in half") << "mitad";
        QTest::newRow("emptied") << "vacío";
        QTest::newRow("one byte of an old value changed") << "byte";
    }
    void diarioDanado()
    {
        QFETCH(QString, caso);
        const fs::path destino = nuevoDestino();
        const std::string diario = nuevoDiario();
        // A mark in one old value, to find it in the file.
        sql(destino, "update articulo set arti_obs = 'MARCA-VIEJA-7788' where arti_cod = 'ART-000003'");
        const Corrida envioC = fin(proceso({}, envio(destino, "ARTICULOS", {"--diario", diario})));
        const std::int64_t id = envioC.ejecucion();
        QVERIFY2(id > 0, qPrintable(envioC.todo()));
        for (const char* aux : {"-wal", "-shm"})
            QVERIFY(!fs::exists(diario + aux));
        const Tabla escrita = tabla(destino, "ARTICULO", "ARTI_COD");

        std::string bytes;
        {
            std::ifstream in(diario, std::ios::binary);
            bytes.assign((std::istreambuf_iterator<char>(in)), {});
        }
        QString dice;
        if (caso == "mitad") {
            bytes.resize(bytes.size() / 2);
            dice = "truncado";
        } else if (caso == "vacío") {
            bytes.clear();
            dice = "vacío";
        } else {
            const auto pos = bytes.find("MARCA-VIEJA-7788");
            QVERIFY(pos != std::string::npos);
            bytes[pos + 6] = char(bytes[pos + 6] ^ 0x20);
            dice = "suma de control (la primera, clave ART-000003)";
        }
        std::ofstream(diario, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));

        const auto igual = [&] {
            std::ifstream in(diario, std::ios::binary);
            return std::string((std::istreambuf_iterator<char>(in)), {}) == bytes;
        };
        const Corrida deshacer = fin(proceso({}, {"deshacer", std::to_string(id), "--diario", diario}));
        QVERIFY2(deshacer.estado == 1, qPrintable(deshacer.todo()));
        QVERIFY2(deshacer.err.contains(dice), qPrintable(deshacer.todo()));
        QVERIFY(tabla(destino, "ARTICULO", "ARTI_COD") == escrita);
        QVERIFY(igual());

        const Corrida ver = fin(proceso({}, {"diario", std::to_string(id), "--diario", diario}));
        QVERIFY2(ver.estado == 1, qPrintable(ver.todo()));
        QVERIFY2(ver.err.contains(dice), qPrintable(ver.todo()));
        if (caso == "byte")
            QVERIFY2(ver.out.contains("ART-000003: \"MARCA-") && ver.out.contains("DAÑADA"), qPrintable(ver.todo()));
        QVERIFY(igual());

        if (caso != "byte") {
            const Corrida lista = fin(proceso({}, {"diario", "--diario", diario}));
            QVERIFY2(lista.estado == 1 && lista.err.contains(dice), qPrintable(lista.todo()));
            const Corrida otra = fin(proceso({}, envio(nuevoDestino(), "ARTICULOS", {"--diario", diario})));
            QVERIFY2(otra.estado == 1, qPrintable(otra.todo()));
            QVERIFY2(otra.err.contains(dice) && otra.err.contains("No se escribió nada en el destino"),
                     qPrintable(otra.todo()));
            QVERIFY(igual());
        }
    }

};

QTEST_GUILESS_MAIN(TestDeshacer)
#include "test_deshacer.moc"

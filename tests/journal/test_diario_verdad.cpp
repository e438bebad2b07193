// The journal says what the destination really holds, for both engines against the private
// server: a row the destination refuses never looks written (the run, `diario ID`, the report),
// and a BLOB edited by someone else between the per-row engine's read and its write fails
// that row instead of being overwritten while the journal keeps an older value.
#include <QFile>
#include <QtTest>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "core/cp1252.h"
#include "db/database.h"
#include "db/editable_row.h"
#include "db/query.h"
#include "db/transaction.h"
#include "fixtures/fixtures.h"
#include "journal/diario.h"
#include "tests/support/cli_runner.h"
#include "tests/support/company_servers.h"
#include "tests/support/server_temp_dir.h"
#include "transfer/escritor_bloques.h"
#include "transfer/fuente_filas.h"
#include "transfer/tipos_envio.h"
#include "transfer/transferencia.h"

namespace fs = std::filesystem;

namespace {

// The run's journal, with something done to the destination right after row `clave` is
// written ahead and before the destination commits it.
class DiarioConGancho : public DiarioEscrituras {
public:
    DiarioConGancho(DiarioEscrituras& d, std::string clave, std::function<void()> gancho)
        : d_(d), clave_(std::move(clave)), gancho_(std::move(gancho))
    {
    }
    void antesDeConfirmar(const std::vector<Sobrescritura>& filas) override
    {
        d_.antesDeConfirmar(filas);
        for (const auto& f : filas)
            if (f.clave == clave_)
                gancho_();
    }
    void despuesDeConfirmar() override { d_.despuesDeConfirmar(); }
    void descartar() override { d_.descartar(); }

private:
    DiarioEscrituras& d_;
    std::string clave_;
    std::function<void()> gancho_;
};

// `n` bytes of text in Windows-1252, accented letters and line ends among them, different for
// each `marca`.
std::string bytesDePrueba(std::size_t n, char marca)
{
    const std::string ciclo = std::string("Observaci\xf3n n\xfamero ") + marca + " a\xf1o\r\n";
    std::string s;
    while (s.size() < n)
        s += ciclo + std::to_string(s.size()) + ' ';
    s.resize(n);
    return s;
}

struct Resultados : ObservadorEnvio {
    std::map<std::string, std::pair<ResultadoFila, std::string>> filas;
    void fila(const std::string& clave, ResultadoFila r, const std::string& mensaje) override
    {
        filas[clave] = {r, mensaje};
    }
};

} // namespace

class TestDiarioVerdad : public QObject {
    Q_OBJECT

    static constexpr const char* Usuario = "ENVIO_VERDAD";
    static constexpr const char* Clave = "Clave_Verdad_29";

    // Statements as SYSDBA; envio-cli signs in as Usuario on both sides.
    CompanyServers servers_{Usuario, Clave};
    std::unique_ptr<ServerTempDir> tmp_;
    fs::path origen_;
    int n_ = 0;

    fixtures::ServerOptions opciones(bool origen) const
    {
        fixtures::ServerOptions o;
        o.companies = {{"001", "Compa\xf1\xed" "a Andina S.A."}};
        o.rowsPerKind = 12;
        o.lookupUsers = {Usuario};
        o.originHalf = origen;
        return o;
    }
    fs::path nuevoDestino()
    {
        const fs::path dir = tmp_->path() / ("destino" + std::to_string(++n_));
        fixtures::buildServer(dir, opciones(false));
        return dir;
    }
    std::string nuevoDiario() { return (tmp_->path() / ("diario" + std::to_string(++n_) + ".sqlite")).string(); }

    void conectar(db::Database& d, const fs::path& servidor) { servers_.connect(d, servidor); }
    void sql(const fs::path& servidor, const std::string& texto) { servers_.exec(servidor, texto); }
    db::Value valor(const fs::path& servidor, const std::string& tabla, const std::string& columna,
                    const std::string& columnaClave, const std::string& clave)
    {
        auto c = servers_.company(servidor);
        db::Database& d = *c;
        db::Query q(d, d.defaultTransaction());
        q.setSql("select " + columna + " from " + tabla + " where " + columnaClave + " = ?");
        q.setParam(0, db::Value::text(clave));
        q.open();
        const db::Value v = q.eof() ? db::Value() : q.field(0);
        q.close();
        d.disconnect();
        return v;
    }

    std::vector<std::string> envio(const fs::path& destino, const std::string& tipo, std::vector<std::string> mas,
                                   const fs::path* origen = nullptr) const
    {
        return servers_.sendArgs(origen ? *origen : origen_, destino, tipo, mas);
    }
    CliRun correr(const std::vector<std::string>& args) const { return servers_.run(args); }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("ENVIO_TEST_SERVER"))
            QFAIL("needs the private test server (scripts/run-tests.sh starts it)");
        tmp_ = std::make_unique<ServerTempDir>();
        QVERIFY(tmp_->isValid());
        origen_ = tmp_->path() / "origen";
        fixtures::buildServer(origen_, opciones(true));
        fixtures::createUser(servers_.server(), Usuario, Clave);
    }

    // A trigger refuses one row in the middle of the run and accepts the next: the refused row
    // is a failed row, and neither the journal, nor `diario ID`, nor the report show it as
    // written; the rows around it are there, confirmed.
    void filaRechazadaNoQuedaEscrita_data()
    {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("tabla");
        QTest::addColumn<QString>("columnaClave");
        QTest::addColumn<QString>("rechazada");
        QTest::addColumn<QString>("siguiente");
        QTest::addColumn<bool>("porFila");
        for (bool porFila : {true, false}) {
            const char* motor = porFila ? "per-row engine" : "block engine";
            QTest::addRow("RECIBOS (VARCHAR), %s", motor)
                << "RECIBOS" << "RECIBOS_CAJA" << "RECA_ID" << "1003" << "1004" << porFila;
            QTest::addRow("FACTURAS (text BLOB), %s", motor)
                << "FACTURAS" << "FACTURAS" << "FACT_ID" << "1003" << "1004" << porFila;
            QTest::addRow("TERCEROS (text BLOB, text key), %s", motor)
                << "TERCEROS" << "TERCEROS" << "TERC_NIT" << "800000004" << "800000005" << porFila;
        }
    }
    void filaRechazadaNoQuedaEscrita()
    {
        QFETCH(QString, tipo);
        QFETCH(QString, tabla);
        QFETCH(QString, columnaClave);
        QFETCH(QString, rechazada);
        QFETCH(QString, siguiente);
        QFETCH(bool, porFila);
        const fs::path destino = nuevoDestino();
        const std::string t = tabla.toStdString(), k = columnaClave.toStdString();
        const bool texto = k == "TERC_NIT";
        const std::string literal = texto ? "'" + rechazada.toStdString() + "'" : rechazada.toStdString();
        sql(destino, "create exception rechazo 'fila rechazada por la prueba'");
        sql(destino, "grant usage on exception rechazo to public");
        sql(destino, "create trigger rechaza for " + t + " before update as begin if (new." + k + " = " + literal +
                         ") then exception rechazo; end");
        const std::string diario = nuevoDiario();
        const std::string informe = (tmp_->path() / ("informe" + std::to_string(++n_) + ".csv")).string();
        std::vector<std::string> mas = {"--diario", diario, "--report", informe};
        if (porFila)
            mas.push_back("--por-fila");
        const CliRun c = correr(envio(destino, tipo.toStdString(), mas));
        QVERIFY2(c.estado == 1, qPrintable(c.todo()));
        QVERIFY2(c.cuenta("Fallidas") == 1, qPrintable(c.todo()));
        QVERIFY2(c.out.contains("fila rechazada por la prueba"), qPrintable(c.todo()));
        const std::int64_t id = c.ejecucion();
        QVERIFY2(id > 0, qPrintable(c.todo()));

        std::map<std::string, FilaDiario> filas;
        int escritas = 0;
        auto d = Diario::abrir(diario, false);
        d->recorrerFilas(id, [&](const FilaDiario& f) {
            filas[f.clave] = f;
            ++escritas;
        });
        QVERIFY2(!filas.count(rechazada.toStdString()), "the refused row is in the journal");
        QVERIFY(filas.count(siguiente.toStdString()));
        QVERIFY(filas.at(siguiente.toStdString()).confirmada);
        const auto e = d->ejecucion(id);
        QVERIFY(e && e->cuentas);
        QCOMPARE(e->cuentas->escritas, std::int64_t(escritas));
        QCOMPARE(e->filasDudosas, std::int64_t(0));
        QCOMPARE(c.cuenta("Actualizadas"), escritas);
        d.reset();

        const CliRun ver = correr({"diario", std::to_string(id), "--diario", diario, "--report", informe + ".diario"});
        QVERIFY2(ver.estado == 0, qPrintable(ver.todo()));
        QFile filasDiario(QString::fromStdString(informe + ".diario"));
        QVERIFY(filasDiario.open(QIODevice::ReadOnly));
        const QString todas = QString::fromUtf8(filasDiario.readAll());
        QVERIFY2(!todas.contains("\n" + rechazada + ","), qPrintable(todas));
        QVERIFY2(todas.contains("\n" + siguiente + ","), qPrintable(todas));

        QFile csv(QString::fromStdString(informe));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QString lineas = QString::fromUtf8(csv.readAll());
        QVERIFY2(!lineas.contains("\n" + rechazada + ",actualizada"), qPrintable(lineas));
        QVERIFY2(lineas.contains("\n" + siguiente + ",actualizada"), qPrintable(lineas));
    }

    // The per-row engine of envio-cli: someone commits an edit of row k's value after the
    // engine read it and before its write (held at the journal's write-ahead step). The row
    // fails as changed by another user, keeps that user's value, and is not in the journal;
    // the other rows are written and journaled. The window's rule (non-BLOB columns only) is
    // what let a BLOB edit pass unseen.
    void valorCambiadoEntreLecturaYEscritura_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<QString>("clave");
        QTest::addColumn<int>("largo"); // bytes of the destination's value before the run (0: the fixture's)
        QTest::newRow("FACTURAS, text BLOB") << 3 << "1003" << 0;
        QTest::newRow("FACTURAS, text BLOB of 20,000 bytes") << 3 << "1003" << 20000;
        QTest::newRow("FACTURAS, text BLOB of 32,000 bytes") << 3 << "1003" << 32000;
        QTest::newRow("FACTURAS, text BLOB of 40,000 bytes") << 3 << "1003" << 40000;
        QTest::newRow("TERCEROS, text BLOB, text key") << 0 << "800000004" << 0;
        QTest::newRow("RECIBOS, VARCHAR") << 4 << "1003" << 0;
    }
    void valorCambiadoEntreLecturaYEscritura()
    {
        QFETCH(int, tipo);
        QFETCH(QString, clave);
        QFETCH(int, largo);
        const TipoEnvio& t = tiposEnvio()[std::size_t(tipo)];
        const fs::path destino = nuevoDestino();
        const std::string k = clave.toStdString();
        const std::string literal = t.usaDesde ? k : "'" + k + "'";
        const std::string otroValor = "editada por otra persona \xf1";
        if (largo)
            servers_.exec(destino, std::string("update ") + t.tabla + " set " + t.columnaValor + " = ? where " +
                                       t.columnaClave + " = " + literal,
                          {db::Value::text(bytesDePrueba(std::size_t(largo), 'd'))});

        db::Database dbCia, dbEnvio;
        conectar(dbCia, origen_);
        dbEnvio.setTransactionSettings({db::Isolation::ReadCommitted, true, 5});
        conectar(dbEnvio, destino);
        db::Query auditor(dbCia, dbCia.defaultTransaction());
        db::RowProvider proveedor(dbEnvio);
        db::EditableRow fila;
        fila.setProvider(&proveedor);

        const std::string ruta = nuevoDiario();
        auto diario = Diario::abrir(ruta, true);
        DatosEjecucion datos;
        datos.tipo = tipo;
        datos.motor = "por-fila";
        DiarioEjecucion ejecucion(*diario, diario->empezar(datos));
        DiarioConGancho gancho(ejecucion, k, [&] {
            sql(destino, std::string("update ") + t.tabla + " set " + t.columnaValor + " = '" + otroValor + "' where " +
                             t.columnaClave + " = " + literal);
        });

        Transferencia transferencia(auditor, fila);
        transferencia.setModoEjecutor(true);
        transferencia.setDiario(&gancho);
        Resultados r;
        transferencia.ejecutar(tipo, "0", r);

        QVERIFY(r.filas.count(k));
        QCOMPARE(r.filas.at(k).first, ResultadoFila::Fallida);
        QVERIFY2(fromCp1252(r.filas.at(k).second).contains(QStringLiteral("cambiada por otro usuario durante el envío")),
                 r.filas.at(k).second.c_str());
        QCOMPARE(valor(destino, t.tabla, t.columnaValor, t.columnaClave, k), db::Value::text(otroValor));

        std::map<std::string, FilaDiario> filas;
        diario->recorrerFilas(ejecucion.id(), [&](const FilaDiario& f) { filas[f.clave] = f; });
        QVERIFY2(!filas.count(k), "the row's older value is in the journal");
        int actualizadas = 0;
        for (const auto& [c, resultado] : r.filas)
            if (resultado.first == ResultadoFila::Actualizada) {
                ++actualizadas;
                QVERIFY2(filas.count(c) && filas.at(c).confirmada, c.c_str());
            }
        QVERIFY(actualizadas > 0);
        QCOMPARE(int(filas.size()), actualizadas);
    }

    // Long values through the per-row engine of envio-cli, around the lengths where a value
    // stops coming with the row and stops going with the write: the destination ends with the
    // origin's bytes, and the journal keeps the bytes the write replaced.
    void valorLargoExacto_data()
    {
        QTest::addColumn<int>("nuevo");
        QTest::addColumn<int>("anterior");
        for (const auto& [n, a] : std::vector<std::pair<int, int>>{
                 {16000, 16001}, {16001, 20000}, {20000, 31999}, {32000, 32001}, {32001, 32000}, {40000, 25000}})
            QTest::addRow("%d bytes over %d", n, a) << n << a;
    }
    void valorLargoExacto()
    {
        QFETCH(int, nuevo);
        QFETCH(int, anterior);
        const std::string k = "1003";
        const std::string v = bytesDePrueba(std::size_t(nuevo), 'o'), viejo = bytesDePrueba(std::size_t(anterior), 'd');
        const fs::path origen = tmp_->path() / ("origen-largo" + std::to_string(++n_));
        fixtures::buildServer(origen, opciones(true));
        servers_.exec(origen, "update facturas set fact_obs = ? where fact_id = " + k, {db::Value::text(v)});
        const fs::path destino = nuevoDestino();
        servers_.exec(destino, "update facturas set fact_obs = ? where fact_id = " + k, {db::Value::text(viejo)});

        db::Database dbCia, dbEnvio;
        conectar(dbCia, origen);
        conectar(dbEnvio, destino);
        db::Query auditor(dbCia, dbCia.defaultTransaction());
        db::RowProvider proveedor(dbEnvio);
        db::EditableRow fila;
        fila.setProvider(&proveedor);
        auto diario = Diario::abrir(nuevoDiario(), true);
        DatosEjecucion datos;
        datos.tipo = 3;
        datos.motor = "por-fila";
        DiarioEjecucion ejecucion(*diario, diario->empezar(datos));
        Transferencia transferencia(auditor, fila);
        transferencia.setModoEjecutor(true);
        transferencia.setDiario(&ejecucion);
        Resultados r;
        transferencia.ejecutar(3, "1002", r);

        QVERIFY(r.filas.count(k));
        QVERIFY2(r.filas.at(k).first == ResultadoFila::Actualizada, r.filas.at(k).second.c_str());
        const db::Value escrito = valor(destino, "FACTURAS", "FACT_OBS", "FACT_ID", k);
        QCOMPARE(escrito.bytes().size(), v.size());
        QVERIFY(escrito.bytes() == v);
        std::map<std::string, FilaDiario> filas;
        diario->recorrerFilas(ejecucion.id(), [&](const FilaDiario& f) { filas[f.clave] = f; });
        QVERIFY(filas.count(k));
        QVERIFY(filas.at(k).confirmada);
        QCOMPARE(filas.at(k).anterior.bytes().size(), viejo.size());
        QVERIFY(filas.at(k).anterior.bytes() == viejo);
        QVERIFY(filas.at(k).nuevo.bytes() == v);
    }

    // The link goes while row k is being written (after its write-ahead step): the row is "en
    // duda", not failed and not written, the journal keeps it unconfirmed, the run stops naming
    // the destination; the next run settles it.
    void filaSinRespuestaQuedaEnDuda()
    {
        const fs::path destino = nuevoDestino();
        const TipoEnvio& t = tiposEnvio()[4];
        const std::string k = "1004";
        db::Database dbCia, dbEnvio;
        conectar(dbCia, origen_);
        dbEnvio.setTransactionSettings({db::Isolation::ReadCommitted, true, 5});
        conectar(dbEnvio, destino);
        db::Query auditor(dbCia, dbCia.defaultTransaction());
        db::RowProvider proveedor(dbEnvio);
        db::EditableRow fila;
        fila.setProvider(&proveedor);
        const std::string ruta = nuevoDiario();
        auto diario = Diario::abrir(ruta, true);
        DatosEjecucion datos;
        datos.tipo = 4;
        datos.motor = "por-fila";
        DiarioEjecucion ejecucion(*diario, diario->empezar(datos));
        DiarioConGancho gancho(ejecucion, k, [&] { dbEnvio.cut(); });
        Transferencia transferencia(auditor, fila);
        transferencia.setModoEjecutor(true);
        transferencia.setDiario(&gancho);
        Resultados r;
        try {
            transferencia.ejecutar(4, "998", r);
            QFAIL("the run went on without its destination");
        } catch (const db::Error& e) {
            QVERIFY2(fromCp1252(e.what()).startsWith(QStringLiteral("en el destino, con la clave ")), e.what());
        }
        QVERIFY(r.filas.count(k));
        QCOMPARE(r.filas.at(k).first, ResultadoFila::EnDuda);
        QVERIFY2(fromCp1252(r.filas.at(k).second).contains(QStringLiteral("no se sabe si quedó escrita")),
                 r.filas.at(k).second.c_str());
        std::map<std::string, FilaDiario> filas;
        diario->recorrerFilas(ejecucion.id(), [&](const FilaDiario& f) { filas[f.clave] = f; });
        QVERIFY(filas.count(k));
        QVERIFY(!filas.at(k).confirmada);
        QCOMPARE(diario->ejecucion(ejecucion.id())->filasDudosas, std::int64_t(1));

        // The next run (the block engine) finds the row unwritten and writes it.
        const CliRun otra = correr(envio(destino, "RECIBOS", {"--sin-diario", "--desde", "998"}));
        QVERIFY2(otra.estado == 0, qPrintable(otra.todo()));
        QCOMPARE(valor(destino, t.tabla, t.columnaValor, t.columnaClave, k),
                 db::Value::text(fixtures::observation("RECIBOS_CAJA", "001", true, k)));
    }

    // The block engine: the link goes after a block's rows are written ahead and before its
    // commit is answered. That block's rows are "en duda" (never written nor failed), the
    // earlier blocks are written, and the journal keeps the block unconfirmed.
    void bloqueSinRespuestaQuedaEnDuda()
    {
        const fs::path destino = nuevoDestino();
        db::Database dbEnvio;
        dbEnvio.setTransactionSettings({db::Isolation::ReadCommitted, true, 5});
        conectar(dbEnvio, destino);
        const std::string ruta = nuevoDiario();
        auto diario = Diario::abrir(ruta, true);
        DatosEjecucion datos;
        datos.tipo = 4;
        DiarioEjecucion ejecucion(*diario, diario->empezar(datos));
        DiarioConGancho gancho(ejecucion, "1004", [&] { dbEnvio.cut(); });
        std::vector<FilaAEscribir> filas;
        for (int id = 1000; id <= 1008; ++id)
            filas.push_back({std::to_string(id), db::Value::text("nuevo " + std::to_string(id)), std::nullopt});
        FuenteLista fuente(filas);
        OpcionesEscritura opciones;
        opciones.diario = &gancho;
        opciones.maxFilas = 3;
        EscritorBloques escritor(dbEnvio, columnaDeTipo(4), opciones);
        Resultados r;
        QVERIFY_THROWS_EXCEPTION(db::Error, escritor.escribir(fuente, r));
        for (const char* id : {"1000", "1001", "1002"})
            QCOMPARE(r.filas.at(id).first, ResultadoFila::Actualizada);
        for (const char* id : {"1003", "1004", "1005"}) {
            QVERIFY(r.filas.count(id));
            QCOMPARE(r.filas.at(id).first, ResultadoFila::EnDuda);
        }
        QVERIFY(!r.filas.count("1006"));
        std::map<std::string, FilaDiario> anotadas;
        diario->recorrerFilas(ejecucion.id(), [&](const FilaDiario& f) { anotadas[f.clave] = f; });
        QVERIFY(anotadas.count("1001") && anotadas.at("1001").confirmada);
        QVERIFY(anotadas.count("1004") && !anotadas.at("1004").confirmada);
    }

    // A dry run counts what the real run then does, for both engines: rows that would change
    // are the rows written, rows that hold the value already are not written by either, and a
    // value longer than the destination column is "No caben" in both, never a failed row. A key
    // the destination lacks is "no encontrada" even when its value would not fit either: the
    // run finds no row to put it in before it weighs the value, in both engines and both runs.
    void simulacionCuentaLoQueHaraElEnvio_data()
    {
        QTest::addColumn<bool>("porFila");
        QTest::newRow("per-row engine") << true;
        QTest::newRow("block engine") << false;
    }
    void simulacionCuentaLoQueHaraElEnvio()
    {
        QFETCH(bool, porFila);
        const fs::path destino = nuevoDestino();
        // Four rows already hold the origin's value.
        for (const char* id : {"1001", "1002", "1005", "1007"})
            sql(destino, std::string("update recibos_caja set reca_obs = '") +
                             fixtures::observation("RECIBOS_CAJA", "001", true, id) + "' where reca_id = " + id);
        // An origin whose value for 1003 is longer than the destination's column.
        const fs::path origen = tmp_->path() / ("origen-largo" + std::to_string(++n_));
        fixtures::buildServer(origen, opciones(true));
        sql(origen, "alter table recibos_caja alter reca_obs type varchar(1500)");
        sql(origen, "update recibos_caja set reca_obs = rpad('largo ', 1200, 'x') where reca_id = 1003");
        // 998 is only at the origin.
        sql(origen, "update recibos_caja set reca_obs = rpad('largo ', 1300, 'x') where reca_id = 998");
        std::vector<std::string> mas = {"--desde", "997", "--sin-diario"};
        if (porFila)
            mas.push_back("--por-fila");
        auto simulacion = mas;
        simulacion.push_back("--dry-run");
        const CliRun s = correr(envio(destino, "RECIBOS", simulacion, &origen));
        const CliRun r = correr(envio(destino, "RECIBOS", mas, &origen));
        QVERIFY2(s.cuenta("No caben") == 1, qPrintable(s.todo()));
        QVERIFY2(r.cuenta("No caben") == 1, qPrintable(r.todo()));
        QVERIFY2(r.cuenta("Fallidas") == 0, qPrintable(r.todo()));
        QVERIFY2(r.out.contains(QStringLiteral("1003: el valor no cabe en la columna (1200 > 1000)")), qPrintable(r.todo()));
        for (const CliRun* c : {&s, &r}) {
            QVERIFY2(c->cuenta("No encontradas") == 1, qPrintable(c->todo()));
            QVERIFY2(c->out.contains(QStringLiteral("Claves que no existen en el destino:\n  998\n")), qPrintable(c->todo()));
            QVERIFY2(!c->out.contains(QStringLiteral("998: el valor no cabe")), qPrintable(c->todo()));
        }
        QVERIFY2(s.cuenta("Ya tienen") == 4, qPrintable(s.todo()));
        QVERIFY2(r.cuenta("Ya tenían") == 4, qPrintable(r.todo()));
        QVERIFY2(s.cuenta("Cambiarían") > 0, qPrintable(s.todo()));
        QVERIFY2(r.cuenta("Actualizadas") == s.cuenta("Cambiarían"), qPrintable(s.todo() + r.todo()));
        QCOMPARE(r.cuenta("Filas leídas"), s.cuenta("Filas leídas"));
        // And a second run finds nothing to write.
        const CliRun otra = correr(envio(destino, "RECIBOS", mas, &origen));
        QVERIFY2(otra.cuenta("Actualizadas") == 0, qPrintable(otra.todo()));
        QVERIFY2(otra.cuenta("No caben") == 1, qPrintable(otra.todo()));
    }
};

QTEST_GUILESS_MAIN(TestDiarioVerdad)
#include "test_diario_verdad.moc"

// The undo with --reintentos over a link that goes silent (the latency proxy frozen) and comes
// back: the watch cuts the link, the undo attaches again after its pause and goes on where it
// stopped; one undo in the journal, every row counted once, the destination as it was before
// the run, byte for byte.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <filesystem>
#include <map>
#include <memory>

#include "cli/ejecutor.h"
#include "db/database.h"
#include "db/query.h"
#include "fixtures/fixtures.h"
#include "fixtures/schema.h"
#include "journal/diario.h"
#include "tests/support/cli_runner.h"
#include "tests/support/company_servers.h"
#include "tests/support/latency_proxy.h"
#include "tests/support/server_temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr int Filas = 1200; // RECIBOS rows with 900-byte values: a few dozen blocks

} // namespace

class TestDeshacerReintentos : public QObject {
    Q_OBJECT

    fixtures::TestServer server_;
    CompanyServers servers_;
    int puertoServidor_ = 0;
    std::unique_ptr<ServerTempDir> tmp_;

    // A company of Filas more RECIBOS rows with long values, each side's own.
    fs::path servidor(const std::string& nombre, bool origen) const
    {
        const fs::path dir = tmp_->path() / nombre;
        fixtures::ServerOptions o;
        o.companies = {{"001", "Compa\xf1\xed" "a Andina S.A."}};
        o.rowsPerKind = 10;
        o.originHalf = origen;
        fixtures::buildServer(dir, o);
        const auto& t = fixtures::schema::companyTable("RECIBOS_CAJA");
        std::string columnas = t.columns[0].name, valores = ":i";
        for (std::size_t i = 1; i < t.columns.size(); ++i) {
            columnas += ", " + t.columns[i].name;
            valores += ", " + t.columns[i].name;
        }
        auto d = servers_.company(dir);
        d->execute("execute block as declare i integer = 500000; begin while (i < " + std::to_string(500000 + Filas) +
                   ") do begin insert into RECIBOS_CAJA (" + columnas + ") select " + valores +
                   " from RECIBOS_CAJA where RECA_ID = 100; i = i + 1; end end");
        d->execute(std::string("update RECIBOS_CAJA set RECA_OBS = rpad('") + (origen ? "Origen " : "Destino ") +
                   "' || RECA_ID || ' ', 900, 'abcdefghij') where RECA_ID >= 500000");
        d->disconnect();
        return dir;
    }

    std::map<std::int64_t, std::string> recibos(const fs::path& servidor) const
    {
        auto d = servers_.company(servidor);
        db::Query q(*d, d->defaultTransaction());
        q.setSql("select RECA_ID, RECA_OBS from RECIBOS_CAJA");
        std::map<std::int64_t, std::string> r;
        for (q.open(); !q.eof(); q.next())
            r[std::stoll(q.asString(0))] = q.field(1).isNull() ? "<null>" : q.asString(1);
        q.close();
        d->disconnect();
        return r;
    }

    static std::size_t distintas(const std::map<std::int64_t, std::string>& a, const std::map<std::int64_t, std::string>& b)
    {
        std::size_t n = 0;
        for (const auto& [k, v] : a)
            n += b.count(k) == 0 || b.at(k) != v;
        return n;
    }

    QProcessEnvironment entorno() const
    {
        const QString clave = QString::fromStdString(server_.sysdbaPassword);
        return cliEnvironment({{QStringLiteral("ENVIO_ORIGEN_CLAVE"), clave}, {QStringLiteral("ENVIO_DESTINO_CLAVE"), clave}});
    }

private slots:
    void initTestCase()
    {
        try {
            server_ = fixtures::TestServer::fromEnvironment();
        } catch (const std::exception& e) {
            QSKIP(e.what());
        }
        puertoServidor_ = std::stoi(server_.address.substr(server_.address.find('/') + 1));
        QVERIFY2(QFileInfo(LatencyProxy::program()).isExecutable(), qPrintable(LatencyProxy::program()));
        tmp_ = std::make_unique<ServerTempDir>();
        QVERIFY(tmp_->isValid());
    }

    void reintentoTrasCongelar()
    {
        const fs::path origen = servidor("origen", true), destino = servidor("destino", false);
        const auto antes = recibos(destino);
        const std::string diario = (tmp_->path() / "diario.sqlite").string();
        const CliRun envio = runCliProcess(
            toArguments({"--origen-servidor", server_.entry(origen), "--origen-usuario", "SYSDBA", "--origen-compania",
                         "001", "--destino-servidor", server_.entry(destino), "--destino-usuario", "SYSDBA",
                         "--destino-compania", "001", "--tipo", "RECIBOS", "--diario", diario, "--json"}),
            entorno());
        QVERIFY2(envio.estado == SalidaBien, qPrintable(envio.todo()));
        const qint64 id = envio.json().value("diario").toObject().value("ejecucion").toInteger();
        QVERIFY2(id > 0, qPrintable(envio.todo()));
        const auto enviado = recibos(destino);
        const std::size_t escritas = distintas(antes, enviado);
        QVERIFY(escritas >= std::size_t(Filas));

        // Slow enough that the undo is seen writing long before it ends. The ports after the
        // private server's own.
        const int puerto = qEnvironmentVariableIntValue("ENVIO_TEST_PORT");
        LatencyProxy pDestino((puerto > 0 ? puerto : 3050) + 1, puertoServidor_, 15);
        QProcess* p = startCliProcess(
            {},
            toArguments({"deshacer", std::to_string(id), "--diario", diario, "--destino-servidor",
                         pDestino.entry(server_, destino), "--espera-red", "3", "--espera-bloqueo", "1", "--reintentos", "1",
                         // The same server, reached under another name.
                         "--forzar", "--json"}),
            entorno(), this);
        QVERIFY(p->waitForStarted());
        QElapsedTimer t;
        t.start();
        while (p->state() != QProcess::NotRunning && distintas(enviado, recibos(destino)) == 0 && t.elapsed() < 60000)
            QThread::msleep(50);
        QVERIFY2(p->state() != QProcess::NotRunning, "the undo ended before the link could be frozen");
        pDestino.command("freeze");
        // Cut after about 4 s, then a pause of 5 s: thawed in between.
        QThread::msleep(6000);
        pDestino.command("thaw");
        QVERIFY(p->waitForFinished(120000));
        const QString err = QString::fromUtf8(p->readAllStandardError());
        const QJsonObject j = QJsonDocument::fromJson(p->readAllStandardOutput()).object();
        QVERIFY2(p->exitStatus() == QProcess::NormalExit && p->exitCode() == SalidaBien,
                 qPrintable(err + QJsonDocument(j).toJson()));
        QVERIFY2(err.contains(QStringLiteral("intento 2 de 2")), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("el servidor destino no respondió en 3 s")), qPrintable(err));

        // Back as it was, byte for byte.
        QVERIFY(recibos(destino) == antes);
        // Every row of the run once: put back, or found already back (a block whose commit
        // reply the frozen link swallowed).
        const QJsonObject c = j.value("cuentas").toObject();
        QCOMPARE(c.value("vistas").toInteger(), qint64(escritas));
        QCOMPARE(c.value("restauradas").toInteger() + c.value("yaIguales").toInteger(), qint64(escritas));
        QCOMPARE(c.value("fallidas").toInteger(), 0);
        QCOMPARE(c.value("cambiadas").toInteger(), 0);
        QVERIFY(j.value("detenido").isNull());

        // One undo in the journal, and the run marked undone by it.
        auto d = Diario::abrir(diario, false);
        QCOMPARE(d->ejecuciones().size(), std::size_t(2));
        const qint64 undo = j.value("diario").toObject().value("ejecucion").toInteger();
        const auto e = d->ejecucion(id);
        QVERIFY(e && e->deshechaPor);
        QCOMPARE(qint64(*e->deshechaPor), undo);
    }
};

QTEST_GUILESS_MAIN(TestDeshacerReintentos)
#include "test_deshacer_reintentos.moc"

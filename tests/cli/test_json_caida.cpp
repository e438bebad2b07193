// The server goes away while envio-cli --json waits in the middle of a block run: the process
// ends with status 1 and its one JSON object says where and why it stopped, and names the
// journal run, which holds what the committed blocks overwrote. The test runs a server of its
// own, to kill it.
#include <QJsonObject>
#include <QtTest>

#include <chrono>
#include <csignal>
#include <thread>

#include "cli/ejecutor.h"
#include "db/database.h"
#include "db/query.h"
#include "db/transaction.h"
#include "fixtures/fixtures.h"
#include "journal/diario.h"
#include "tests/support/cli_runner.h"
#include "tests/support/killable_server.h"
#include "tests/support/server_temp_dir.h"

class TestJsonCaida : public QObject {
    Q_OBJECT
    ServerTempDir tmp_;
    KillableServer servidor_{tmp_.path() / "server"};

    static fixtures::ServerOptions opciones(bool origen)
    {
        fixtures::ServerOptions o;
        o.companies = {{"001", "Compa\xf1\xed" "a Andina S.A."}};
        o.rowsPerKind = 200;
        o.originHalf = origen;
        return o;
    }
    QStringList argumentos(const std::string& diario) const
    {
        return toArguments({"--origen-servidor", servidor_.entry(tmp_.path() / "origen"), "--origen-usuario", "SYSDBA",
                            "--origen-compania", "001", "--destino-servidor", servidor_.entry(tmp_.path() / "destino"),
                            "--destino-usuario", "SYSDBA", "--destino-compania", "001", "--tipo", "RECIBOS",
                            "--diario", diario, "--espera-bloqueo", "300", "--json"});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp_.isValid());
        fixtures::buildServer(tmp_.path() / "origen", opciones(true));
        fixtures::buildServer(tmp_.path() / "destino", opciones(false));
        servidor_.start();
        // Long values: a block holds a few dozen rows, so the run commits several.
        db::Database d;
        d.setPath(servidor_.entry(tmp_.path() / "origen") + "/datos/001/tavlora.fdb");
        d.params().set("User_Name", "SYSDBA");
        d.params().set("password", servidor_.sysdbaPassword());
        d.execute("update recibos_caja set reca_obs = reca_obs || lpad('', 800, 'x') where reca_obs is not null");
        d.disconnect();
    }

    void servidorMatado()
    {
        const std::string diario = tmp_.file("diario.sqlite");
        // A row near the end is held by another transaction: the run waits there, its earlier
        // blocks committed, until the server dies under it.
        db::Database otro;
        otro.setPath(servidor_.entry(tmp_.path() / "destino") + "/datos/001/tavlora.fdb");
        otro.params().set("User_Name", "SYSDBA");
        otro.params().set("password", servidor_.sysdbaPassword());
        otro.connect();
        auto bloqueo = std::make_unique<db::Transaction>(otro);
        db::Query q(otro, *bloqueo);
        q.setSql("update recibos_caja set reca_obs = 'retenida' where reca_id = 1170");
        q.execute();

        QProcess& p = *startCliProcess({}, argumentos(diario),
                                       cliEnvironment({{QStringLiteral("ENVIO_ORIGEN_CLAVE"),
                                                        QString::fromStdString(servidor_.sysdbaPassword())},
                                                       {QStringLiteral("ENVIO_DESTINO_CLAVE"),
                                                        QString::fromStdString(servidor_.sysdbaPassword())}}),
                                       this);
        QVERIFY(p.waitForStarted());
        std::int64_t anotadas = 0;
        for (int i = 0; i < 1200 && anotadas == 0 && p.state() == QProcess::Running; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (auto d = Diario::abrir(diario, false); d && !d->ejecuciones().empty())
                anotadas = d->ejecuciones().front().filasAnotadas;
        }
        QVERIFY2(anotadas > 0, p.readAllStandardError().constData());
        std::this_thread::sleep_for(std::chrono::seconds(1));
        QCOMPARE(p.state(), QProcess::Running); // still waiting on the held row
        ::kill(servidor_.pid(), SIGKILL);
        QVERIFY(p.waitForFinished(60000));
        // The lock's connection died with the server: its end is not ours to report.
        try {
            bloqueo->rollback();
        } catch (const std::exception&) {
        }

        CliRun r;
        r.estado = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.outBytes = p.readAllStandardOutput();
        r.out = QString::fromUtf8(r.outBytes);
        r.err = QString::fromUtf8(p.readAllStandardError());
        const QJsonObject j = r.json();
        QVERIFY2(!j.isEmpty(), qPrintable(r.todo()));
        QCOMPARE(r.estado, int(SalidaFilasConProblemas));
        QCOMPARE(j.value("estadoSalida").toInt(), int(SalidaFilasConProblemas));
        QVERIFY(j.value("error").isNull());
        const QJsonObject detenido = j.value("detenido").toObject();
        QVERIFY2(!detenido.value("clave").toString().isEmpty(), qPrintable(r.out));
        QVERIFY2(!detenido.value("motivo").toString().isEmpty(), qPrintable(r.out));
        const QJsonObject cuentas = j.value("cuentas").toObject();
        QVERIFY(cuentas.value("actualizadas").toInt() > 0);
        QVERIFY(cuentas.value("leidas").toInt() < cuentas.value("total").toInt());

        // The journal run the object names ended stopped, with the rows of the committed blocks.
        const auto id = j.value("diario").toObject().value("ejecucion").toInteger();
        auto d = Diario::abrir(diario, false);
        QVERIFY(d);
        const auto e = d->ejecucion(id);
        QVERIFY(e);
        QCOMPARE(e->estado, EstadoEjecucion::Detenida);
        QVERIFY(e->filasAnotadas >= cuentas.value("actualizadas").toInt());
    }

    void cleanupTestCase() { servidor_.stop(); }
};

QTEST_GUILESS_MAIN(TestJsonCaida)
#include "test_json_caida.moc"

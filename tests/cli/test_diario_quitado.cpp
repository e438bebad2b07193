// The journal taken from under a running envio-cli (deleted, or another journal put in its
// place): the run never offers an undo through the file now at that path, says what happened,
// and does not end with status 0 when what it wrote can no longer be looked up or undone.
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "cli/ejecutor.h"
#include "db/database.h"
#include "db/query.h"
#include "db/transaction.h"
#include "fixtures/fixtures.h"
#include "journal/diario.h"
#include "tests/support/cli_runner.h"
#include "tests/support/company_servers.h"
#include "tests/support/recibos_enviados.h"
#include "tests/support/server_temp_dir.h"

namespace fs = std::filesystem;

class TestDiarioQuitado : public QObject {
    Q_OBJECT

    CompanyServers servers_;
    std::unique_ptr<ServerTempDir> tmp_;
    fs::path origen_;
    int n_ = 0;

    static fixtures::ServerOptions opciones(bool origen)
    {
        fixtures::ServerOptions o;
        o.companies = {{"001", "Compa\xf1\xed" "a Andina S.A."}};
        o.originHalf = origen;
        return o;
    }

    static std::vector<long long> escritas() { return recibosQueEscribe(opciones(true), opciones(false)); }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("ENVIO_TEST_SERVER"))
            QFAIL("needs the private test server (scripts/run-tests.sh starts it)");
        tmp_ = std::make_unique<ServerTempDir>();
        QVERIFY(tmp_->isValid());
        origen_ = tmp_->path() / "origen";
        fixtures::buildServer(origen_, opciones(true));
        QVERIFY(escritas().size() >= 3);
    }

    // The run waits on its last row, held by another transaction; meanwhile the journal goes.
    // The per-row engine has written that row ahead already: every row reaches the destination
    // and only the run's end finds the journal gone. The block engine has written the other rows
    // (the held one set aside) and waits on the held row, tried again as a block of one, which
    // it writes ahead after its apply: the run stops there and that block is rolled back.
    void diarioQuitadoDuranteLaEjecucion_data()
    {
        QTest::addColumn<bool>("porFila");
        QTest::addColumn<bool>("reemplazado");
        QTest::addColumn<bool>("json");
        QTest::newRow("per row, deleted") << true << false << false;
        QTest::newRow("per row, replaced, JSON") << true << true << true;
        QTest::newRow("blocks, deleted") << false << false << false;
        QTest::newRow("blocks, replaced") << false << true << false;
    }
    void diarioQuitadoDuranteLaEjecucion()
    {
        QFETCH(bool, porFila);
        QFETCH(bool, reemplazado);
        QFETCH(bool, json);
        const fs::path destino = tmp_->path() / ("destino" + std::to_string(++n_));
        fixtures::buildServer(destino, opciones(false));
        const fs::path diario = tmp_->path() / ("diario" + std::to_string(n_) + ".sqlite");
        const auto claves = escritas();
        const std::string ultima = std::to_string(claves.back());

        auto otro = servers_.company(destino);
        db::Transaction bloqueo(*otro);
        db::Query q(*otro, bloqueo);
        q.setSql("update recibos_caja set reca_obs = 'retenida' where reca_id = " + ultima);
        q.execute();

        std::vector<std::string> mas = {"--desde", "998", "--diario", diario.string(), "--espera-bloqueo", "120"};
        if (porFila)
            mas.push_back("--por-fila");
        if (json)
            mas.push_back("--json");
        QProcess* p = startCliProcess({}, toArguments(servers_.sendArgs(origen_, destino, "RECIBOS", mas)),
                                      cliEnvironment({{"ENVIO_ORIGEN_CLAVE", QString::fromStdString(servers_.server().sysdbaPassword)},
                                                      {"ENVIO_DESTINO_CLAVE", QString::fromStdString(servers_.server().sysdbaPassword)}}),
                                      this);
        QVERIFY(p->waitForStarted());
        // Per row: every row written ahead, the last one's commit waits on the held row. Blocks:
        // every other row written ahead (and committed), the held row's retry waits on it.
        const std::int64_t esperadas = std::int64_t(claves.size()) - (porFila ? 0 : 1);
        bool listo = false;
        for (int i = 0; i < 1200 && !listo && p->state() == QProcess::Running; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (auto d = Diario::abrir(diario, false); d && !d->ejecuciones().empty())
                listo = d->ejecuciones().front().filasAnotadas == esperadas;
        }
        QVERIFY2(listo, p->readAllStandardError().constData());
        const std::int64_t id = Diario::abrir(diario, false)->ejecuciones().front().id;
        fs::remove(diario);
        fs::remove(diario.string() + "-wal");
        fs::remove(diario.string() + "-shm");
        if (reemplazado) {
            // Another journal with runs of its own: the run's id there names someone else's run.
            const fs::path otroDiario = tmp_->path() / ("otro" + std::to_string(n_) + ".sqlite");
            auto d = Diario::abrir(otroDiario, true);
            for (std::int64_t k = 0; k < id; ++k)
                d->empezar(DatosEjecucion{});
            d.reset();
            fs::rename(otroDiario, diario);
        }
        bloqueo.rollback();
        otro->disconnect();

        QVERIFY(p->waitForFinished(120000));
        const int estado = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
        const QString out = QString::fromUtf8(p->readAllStandardOutput());
        const QString err = QString::fromUtf8(p->readAllStandardError());
        const QString todo = out + "\n---\n" + err;

        QCOMPARE(int(recibosConValorDelOrigen(servers_, destino, claves).size()), int(esperadas));
        QVERIFY2(estado == int(SalidaFilasConProblemas), qPrintable(todo));
        QVERIFY2(!out.contains(QStringLiteral("envio-cli deshacer")), qPrintable(todo));
        if (json) {
            const QJsonObject j = QJsonDocument::fromJson(out.toUtf8()).object();
            QVERIFY2(!j.isEmpty(), qPrintable(todo));
            QCOMPARE(j.value("estadoSalida").toInt(), int(SalidaFilasConProblemas));
            const QJsonObject d = j.value("diario").toObject();
            QVERIFY2(d.value("perdido").toBool(), qPrintable(todo));
            QCOMPARE(d.value("archivo").toString(), QString::fromStdString(diario.string()));
        } else {
            QVERIFY2(out.contains(QStringLiteral("ya no está en su sitio")), qPrintable(todo));
            QVERIFY2(out.contains(QString::fromStdString(diario.string())), qPrintable(todo));
            QVERIFY2(out.contains(QStringLiteral("no se puede")), qPrintable(todo));
            if (porFila)
                QVERIFY2(out.contains(QRegularExpression(QStringLiteral("Actualizadas:\\s+%1\n").arg(claves.size()))),
                         qPrintable(todo));
            else
                QVERIFY2(out.contains(QStringLiteral("se detuvo")), qPrintable(todo));
        }
        // The file now at the path holds no trace of the run.
        if (reemplazado) {
            auto d = Diario::abrir(diario, false);
            QVERIFY(d);
            for (const Ejecucion& e : d->ejecuciones())
                QCOMPARE(e.filasAnotadas, 0);
            const auto e = d->ejecucion(id);
            QVERIFY(e);
            QVERIFY2(e->fin.empty() && !e->cuentas, "the run ended another journal's run");
        }
    }
};

QTEST_GUILESS_MAIN(TestDiarioQuitado)
#include "test_diario_quitado.moc"

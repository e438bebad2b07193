// envio-cli against destination rows held by another connection, each engine: the run waits
// --espera-bloqueo once in all, and the summary, the JSON and the journal count the held rows
// the same way (failed, never written, never journaled), with the same messages in both engines.
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "cli/ejecutor.h"
#include "db/database.h"
#include "db/query.h"
#include "db/transaction.h"
#include "fixtures/fixtures.h"
#include "tests/support/cli_runner.h"
#include "tests/support/company_servers.h"
#include "tests/support/recibos_enviados.h"
#include "tests/support/server_temp_dir.h"

namespace fs = std::filesystem;

class TestBloqueosCli : public QObject {
    Q_OBJECT

    CompanyServers servers_;
    std::unique_ptr<ServerTempDir> tmp_;
    fs::path origen_;
    int n_ = 0;

    static fixtures::ServerOptions opciones(bool origen)
    {
        fixtures::ServerOptions o;
        o.companies = {{"001", "Compa\xf1\xed" "a Andina S.A."}};
        o.rowsPerKind = 20;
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
        QVERIFY(escritas().size() >= 8);
    }

    // Three rows held for the whole run, a budget of 2 s: one wait, three failed rows with the
    // messages that say which wait each had, every other row written; the journal keeps the
    // rows written and counts the held ones as failed, as the summary and the JSON do.
    void tresFilasRetenidas_data()
    {
        QTest::addColumn<bool>("porFila");
        QTest::newRow("per row") << true;
        QTest::newRow("blocks") << false;
    }
    void tresFilasRetenidas()
    {
        QFETCH(bool, porFila);
        const fs::path destino = tmp_->path() / ("destino" + std::to_string(++n_));
        fixtures::buildServer(destino, opciones(false));
        const fs::path diario = tmp_->path() / ("diario" + std::to_string(n_) + ".sqlite");
        const std::vector<long long> claves = escritas();
        const std::vector<long long> retenidas = {claves[1], claves[3], claves[5]};

        auto otro = servers_.company(destino);
        db::Transaction bloqueo(*otro);
        for (long long k : retenidas) {
            db::Query q(*otro, bloqueo);
            q.setSql("update recibos_caja set reca_obs = 'retenida' where reca_id = " + std::to_string(k));
            q.execute();
        }

        std::vector<std::string> mas = {"--desde", "998", "--diario", diario.string(), "--espera-bloqueo", "2", "--json"};
        if (porFila)
            mas.push_back("--por-fila");
        const CliRun r = servers_.run(servers_.sendArgs(origen_, destino, "RECIBOS", mas));
        bloqueo.rollback();
        otro->disconnect();

        QVERIFY2(r.estado == int(SalidaFilasConProblemas), qPrintable(r.todo()));
        const QJsonObject j = r.json();
        QVERIFY2(!j.isEmpty(), qPrintable(r.todo()));
        const QJsonObject cuentas = j.value("cuentas").toObject();
        QCOMPARE(cuentas.value("fallidas").toInt(), 3);
        QCOMPARE(cuentas.value("actualizadas").toInt(), int(claves.size()) - 3);
        QVERIFY(j.value("detenido").isNull());
        std::map<QString, QString> mensajes;
        for (const auto f : j.value("fallidas").toArray())
            mensajes[f.toObject().value("clave").toString()] = f.toObject().value("mensaje").toString();
        QCOMPARE(int(mensajes.size()), 3);
        int espero = 0, noEspero = 0;
        for (long long k : retenidas) {
            const QString m = mensajes[QString::number(k)];
            QVERIFY2(m.contains(QStringLiteral("bloqueada por otra transacción en el destino")), qPrintable(m));
            espero += m.contains(QStringLiteral("después de esperar 2 s"));
            noEspero += m.contains(QStringLiteral("no se esperó: los 2 s de espera del envío se gastaron en filas anteriores"));
        }
        QCOMPARE(espero, 1);
        QCOMPARE(noEspero, 2);

        // Written: every row but the held ones.
        std::set<long long> esperadas(claves.begin(), claves.end());
        for (long long k : retenidas)
            esperadas.erase(k);
        QCOMPARE(recibosConValorDelOrigen(servers_, destino, claves), esperadas);

        // The journal: the same counts, and only the rows written.
        const qint64 id = j.value("diario").toObject().value("ejecucion").toInteger(-1);
        QVERIFY2(id > 0, qPrintable(r.todo()));
        const CliRun d = servers_.run({"diario", std::to_string(id), "--diario", diario.string(), "--json"});
        QVERIFY2(d.estado == 0, qPrintable(d.todo()));
        const QJsonObject e = d.json().value("ejecucion").toObject();
        const QJsonObject c = e.value("cuentas").toObject();
        QCOMPARE(c.value("fallidas").toInt(-1), 3);
        QCOMPARE(c.value("escritas").toInt(-1), cuentas.value("actualizadas").toInt());
        QCOMPARE(e.value("filasAnotadas").toInt(-1), cuentas.value("actualizadas").toInt());
        for (const auto f : e.value("filas").toArray())
            QVERIFY2(!std::count(retenidas.begin(), retenidas.end(), f.toObject().value("clave").toString().toLongLong()),
                     qPrintable(f.toObject().value("clave").toString()));
    }
};

QTEST_GUILESS_MAIN(TestBloqueosCli)
#include "test_bloqueos_cli.moc"

// The plan's progress line with each run's rows: the line itself, the observer that tells
// them, and a real run that tells them as it goes (against the private server).
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <filesystem>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "cli/ejecutor.h"
#include "cli/plan.h"
#include "cli/plan_resultado.h"
#include "cli/progreso.h"
#include "fixtures/fixtures.h"
#include "tests/support/server_temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Every event as it came, to see that a decorator passes each on.
struct Eventos : ObservadorEnvio {
    std::vector<std::string> vistos;
    void inicio(std::size_t total) override { vistos.push_back("inicio " + std::to_string(total)); }
    void paso() override { vistos.push_back("paso"); }
    void fila(const std::string& clave, ResultadoFila, const std::string& mensaje) override
    {
        vistos.push_back("fila " + clave + " " + mensaje);
    }
};

} // namespace

class TestPlanProgreso : public QObject {
    Q_OBJECT

    static Plan planDePrueba()
    {
        Plan p;
        p.archivo = "noche.toml";
        p.pares = 3;
        for (const char* nombre : {"norte", "sur", "este"}) {
            TrabajoPlan t;
            t.nombrePar = nombre;
            t.opciones.tipo = 2; // ARTICULOS
            p.trabajos.push_back(t);
        }
        return p;
    }

private slots:
    // Rows only for runs under way whose total is known; never wider than the terminal.
    void lineaConFilas()
    {
        const Plan p = planDePrueba();
        const auto ahora = std::chrono::steady_clock::now();
        const std::vector<std::chrono::steady_clock::time_point> comienzos{ahora - std::chrono::seconds(75),
                                                                           ahora - std::chrono::seconds(3), ahora};
        const std::vector<EstadoTurno> estados{EstadoTurno::EnCurso, EstadoTurno::EnCurso, EstadoTurno::Terminado};
        const std::vector<FilasDeTurno> filas{{120, 2000}, {0, 0}, {50, 50}};
        const std::string linea = lineaPlan(p, estados, comienzos, filas, 0, ahora, 200);
        QCOMPARE(QString::fromStdString(linea),
                 QStringLiteral("Plan: 1/3 hechos; en curso: norte ARTICULOS 120/2000 1:15, sur ARTICULOS 0:03"));
        const std::string angosta = lineaPlan(p, estados, comienzos, filas, 1, ahora, 40);
        QVERIFY2(QString::fromStdString(angosta).size() <= 39, angosta.c_str());
        QVERIFY2(QString::fromStdString(angosta).startsWith(QStringLiteral("Plan: 1/3 hechos (1 falló)")), angosta.c_str());
    }

    // Every event reaches the next observer, and the rows done of the total are told after
    // each start and each row.
    void avisoPasaTodo()
    {
        Eventos siguiente;
        std::vector<std::pair<std::size_t, std::size_t>> avisos;
        AvisoDeAvance aviso(siguiente, [&](std::size_t h, std::size_t t) { avisos.emplace_back(h, t); });
        ObservadorEnvio& o = aviso;
        o.inicio(2);
        o.paso();
        o.fila("A1", ResultadoFila::Actualizada, "");
        o.paso();
        o.fila("A2", ResultadoFila::Fallida, "no cabe");
        QCOMPARE(siguiente.vistos, (std::vector<std::string>{"inicio 2", "paso", "fila A1 ", "paso", "fila A2 no cabe"}));
        QCOMPARE(avisos, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {1, 2}, {2, 2}}));
    }

    // A real run tells its rows as it goes: the last word is every row read, of the total.
    void corridaAvisa()
    {
        if (qEnvironmentVariableIsEmpty("ENVIO_TEST_SERVER"))
            QFAIL("needs the private test server (scripts/run-tests.sh starts it)");
        const fixtures::TestServer server = fixtures::TestServer::fromEnvironment();
        ServerTempDir tmp;
        fixtures::ServerOptions so;
        so.companies = {{"001", "Origen"}, {"002", "Destino"}};
        so.rowsPerKind = 7;
        const fs::path dir = tmp.path() / "servidor";
        fixtures::buildServer(dir, so);
        const std::string e = server.entry(dir);
        std::vector<std::pair<std::size_t, std::size_t>> avisos;
        EntornoCli entorno;
        entorno.variable = [&](const std::string& nombre) -> std::optional<std::string> {
            if (nombre == "ENVIO_ORIGEN_CLAVE" || nombre == "ENVIO_DESTINO_CLAVE")
                return server.sysdbaPassword;
            return std::nullopt;
        };
        entorno.avance = [&](std::size_t h, std::size_t t) { avisos.emplace_back(h, t); };
        std::ostringstream out, err;
        const int estado = ejecutarCli({"--origen-servidor", e, "--origen-usuario", "SYSDBA", "--origen-compania", "001",
                                        "--destino-servidor", e, "--destino-usuario", "SYSDBA", "--destino-compania", "002",
                                        "--tipo", "ARTICULOS", "--sin-diario", "--cifrado", "preferido", "--json"},
                                       out, err, entorno);
        QVERIFY2(estado == 0 || estado == 1, (out.str() + err.str()).c_str());
        const QJsonObject j = QJsonDocument::fromJson(QByteArray::fromStdString(out.str())).object();
        const auto leidas = std::size_t(j.value(QStringLiteral("cuentas")).toObject().value(QStringLiteral("leidas")).toInteger());
        QVERIFY2(leidas > 0, out.str().c_str());
        QVERIFY(!avisos.empty());
        QCOMPARE(avisos.back(), std::make_pair(leidas, leidas));
        for (std::size_t i = 1; i < avisos.size(); ++i)
            QVERIFY(avisos[i].first >= avisos[i - 1].first);
    }
};

QTEST_GUILESS_MAIN(TestPlanProgreso)
#include "test_plan_progreso.moc"

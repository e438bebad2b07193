// The server goes away in the middle of a journaled block run: the journal holds the rows of
// every committed block with their true old values (and, when the server died between the
// journal and the commit, that block too), and the undo from it puts the destination back as
// it was. The test runs a server of its own, to kill it.
#include <QtTest>

#include <csignal>
#include <map>
#include <unistd.h>

#include "db/database.h"
#include "db/query.h"
#include "fixtures/fixtures.h"
#include "journal/diario.h"
#include "journal/fuente_diario.h"
#include "tests/support/killable_server.h"
#include "tests/support/server_temp_dir.h"
#include "transfer/escritor_bloques.h"
#include "transfer/sincronizacion.h"

namespace {

// The journal, with the server killed right after block `bloque` is written ahead (0: never):
// that block is in the journal and never committed in the destination.
class DiarioQueMata : public DiarioEscrituras {
public:
    DiarioQueMata(DiarioEscrituras& d, int bloque, pid_t pid) : d_(d), bloque_(bloque), pid_(pid) {}
    void antesDeConfirmar(const std::vector<Sobrescritura>& filas) override
    {
        d_.antesDeConfirmar(filas);
        if (++vistos_ == bloque_)
            ::kill(pid_, SIGKILL);
    }
    void despuesDeConfirmar() override { d_.despuesDeConfirmar(); }
    void descartar() override { d_.descartar(); }

private:
    DiarioEscrituras& d_;
    int bloque_, vistos_ = 0;
    pid_t pid_;
};

} // namespace

class TestDiarioCaida : public QObject {
    Q_OBJECT
    ServerTempDir tmp_;
    KillableServer servidor_{tmp_.path() / "server"};
    int destinos_ = 0;

    void conectar(db::Database& d, const std::string& lado)
    {
        d.setPath(servidor_.entry(tmp_.path() / lado) + "/datos/001/tavlora.fdb");
        d.params().set("User_Name", "SYSDBA");
        d.params().set("password", servidor_.sysdbaPassword());
        d.setTransactionSettings({db::Isolation::ReadCommitted, true, 30});
    }
    std::map<std::string, db::Value> facturas(const std::string& lado)
    {
        db::Database d;
        conectar(d, lado);
        db::Query q(d, d.defaultTransaction());
        q.setSql("select fact_id, fact_obs from facturas");
        std::map<std::string, db::Value> r;
        for (q.open(); !q.eof(); q.next())
            r[q.asString(0)] = q.field(1);
        return r;
    }

private slots:
    void initTestCase()
    {
        fixtures::ServerOptions a;
        a.rowsPerKind = 150;
        fixtures::buildServer(tmp_.path() / "A", a);
        servidor_.start();
    }

    void servidorMatado_data()
    {
        QTest::addColumn<int>("filaOrigen"); // killed when this origin row is asked for
        QTest::addColumn<int>("bloqueDiario"); // or right after this block is journaled
        QTest::newRow("while a block is read") << 60 << 0;
        QTest::newRow("between the journal and the commit") << 0 << 2;
    }
    void servidorMatado()
    {
        QFETCH(int, filaOrigen);
        QFETCH(int, bloqueDiario);
        constexpr int PorBloque = 25;
        const std::string lado = "B" + std::to_string(++destinos_);
        {
            // Built while the server is up: it only serves files, and these are new.
            fixtures::ServerOptions b;
            b.rowsPerKind = 150;
            b.originHalf = false;
            fixtures::buildServer(tmp_.path() / lado, b);
        }
        const auto antes = facturas(lado);
        const auto ruta = tmp_.path() / (lado + ".sqlite");
        auto diario = Diario::abrir(ruta, true);
        const auto id = diario->empezar({});
        DiarioEjecucion propio(*diario, id);
        bool lanzada = false;
        {
            db::Database o, d;
            conectar(o, "A");
            conectar(d, lado);
            FuenteOrigen origen(o, 3, "0");
            KillingSource fuente(origen, filaOrigen, servidor_.pid());
            DiarioQueMata conMuerte(propio, bloqueDiario, servidor_.pid());
            OpcionesEscritura opciones;
            opciones.maxFilas = PorBloque;
            opciones.diario = &conMuerte;
            EscritorBloques escritor(d, columnaDeTipo(3), opciones);
            struct : ObservadorEnvio {} nadie;
            try {
                escritor.escribir(fuente, nadie);
            } catch (const std::exception&) {
                lanzada = true;
            }
        }
        QVERIFY(lanzada);
        servidor_.start();

        const auto cortada = facturas(lado);
        std::map<std::string, FilaDiario> anotadas;
        diario->recorrerFilas(id, [&](const FilaDiario& f) { anotadas[f.clave] = f; });
        int cambiadas = 0;
        for (const auto& [clave, valor] : cortada) {
            if (valor == antes.at(clave))
                continue;
            ++cambiadas;
            QVERIFY2(anotadas.count(clave) && anotadas.at(clave).confirmada, clave.c_str());
        }
        for (const auto& [clave, f] : anotadas)
            QVERIFY2(f.anterior == antes.at(clave), clave.c_str());
        // Killed while reading: exactly the two committed blocks. Killed after the journal:
        // the second block is journaled, never committed, and marked so.
        // (A key missing in the destination writes nothing, so a block may journal fewer rows.)
        const auto e = diario->ejecucion(id);
        QVERIFY(cambiadas > PorBloque / 2);
        QCOMPARE(e->filasAnotadas, std::int64_t(anotadas.size()));
        QCOMPARE(int(anotadas.size()) - int(e->filasDudosas), cambiadas);
        if (bloqueDiario)
            QVERIFY(e->filasDudosas > PorBloque / 2);
        else
            QCOMPARE(e->filasDudosas, 0);

        {
            db::Database d;
            conectar(d, lado);
            FuenteDiario fuente(*diario, id);
            EscritorBloques escritor(d, columnaDeTipo(3));
            struct : ObservadorEnvio {
                std::map<ResultadoFila, int> n;
                void fila(const std::string&, ResultadoFila r, const std::string&) override { ++n[r]; }
            } cuenta;
            escritor.escribir(fuente, cuenta);
            QCOMPARE(cuenta.n[ResultadoFila::Actualizada], cambiadas);
            // The block that never committed already holds its old values.
            QCOMPARE(cuenta.n[ResultadoFila::YaIgual], int(anotadas.size()) - cambiadas);
            QCOMPARE(cuenta.n[ResultadoFila::CambiadaDespues], 0);
        }
        QVERIFY(facturas(lado) == antes);
    }

    void cleanupTestCase()
    {
        servidor_.stop();
    }
};

QTEST_GUILESS_MAIN(TestDiarioCaida)
#include "test_diario_caida.moc"

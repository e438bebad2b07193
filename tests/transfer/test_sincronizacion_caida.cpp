// The server goes away in the middle of a block run: only whole blocks stay committed, no row
// is half written, and a new run once it is back writes only what is still different. The
// test runs a server of its own, to kill it.
#include <QtTest>

#include <map>
#include <set>

#include "db/database.h"
#include "db/query.h"
#include "fixtures/fixtures.h"
#include "tests/support/killable_server.h"
#include "tests/support/server_temp_dir.h"
#include "transfer/escritor_bloques.h"
#include "transfer/sincronizacion.h"

namespace {

struct Conteo : ObservadorEnvio {
    std::map<ResultadoFila, int> n;
    std::vector<std::string> orden;
    void fila(const std::string& clave, ResultadoFila r, const std::string&) override
    {
        ++n[r];
        orden.push_back(clave);
    }
};

} // namespace

class TestSincronizacionCaida : public QObject {
    Q_OBJECT
    ServerTempDir tmp;
    KillableServer server{tmp.path() / "server"};

    void conectar(db::Database& d, const char* side)
    {
        d.setPath(server.entry(tmp.path() / side) + "/datos/001/tavlora.fdb");
        d.params().set("User_Name", "SYSDBA");
        d.params().set("password", server.sysdbaPassword());
        d.setTransactionSettings({db::Isolation::ReadCommitted, true, 30});
    }
    std::map<std::string, db::Value> facturas(const char* side)
    {
        db::Database d;
        conectar(d, side);
        db::Query q(d, d.defaultTransaction());
        q.setSql("SELECT FACT_ID, FACT_OBS FROM FACTURAS");
        std::map<std::string, db::Value> out;
        for (q.open(); !q.eof(); q.next())
            out[q.asString(0)] = q.field(1);
        return out;
    }

private slots:
    void initTestCase()
    {
        fixtures::ServerOptions a, b;
        a.rowsPerKind = b.rowsPerKind = 150;
        b.originHalf = false;
        fixtures::buildServer(tmp.path() / "A", a);
        fixtures::buildServer(tmp.path() / "B", b);
        server.start();
    }

    void serverKilledMidRun()
    {
        const auto origin = facturas("A");
        const auto before = facturas("B");
        constexpr int PorBloque = 25, MatarEn = 60; // two blocks done, the third under way

        std::vector<std::string> keys; // origin rows in the order read
        {
            db::Database o;
            conectar(o, "A");
            db::Query q(o, o.defaultTransaction());
            q.setSql("select fact_id from facturas where fact_obs is not null and fact_id > 0");
            for (q.open(); !q.eof(); q.next())
                keys.push_back(q.asString(0));
        }
        QVERIFY(keys.size() > 100);

        Conteo c;
        std::string stoppedAt;
        bool thrown = false;
        {
            db::Database o, d;
            conectar(o, "A");
            conectar(d, "B");
            FuenteOrigen origen(o, 3, "0");
            KillingSource source(origen, MatarEn, server.pid());
            OpcionesEscritura opciones;
            opciones.maxFilas = PorBloque;
            EscritorBloques writer(d, columnaDeTipo(3), opciones);
            try {
                writer.escribir(source, c);
            } catch (const std::exception&) {
                thrown = true;
                stoppedAt = writer.claveEnCurso();
            }
        }
        QVERIFY(thrown);
        // The committed blocks were reported; the block under way when the server went got no
        // answer and is reported in doubt, never as written.
        QCOMPARE(int(c.orden.size()), 3 * PorBloque);
        QCOMPARE(c.n[ResultadoFila::EnDuda], PorBloque);
        QCOMPARE(stoppedAt, keys[2 * PorBloque]);

        server.start();
        const auto after = facturas("B");
        QCOMPARE(after.size(), before.size());
        std::set<std::string> done(keys.begin(), keys.begin() + 2 * PorBloque);
        for (const auto& [key, value] : after) {
            if (done.count(key))
                QVERIFY2(value == origin.at(key), key.c_str());
            else
                QVERIFY2(value == before.at(key), key.c_str());
        }

        // A new run completes the copy and writes only the rest.
        Conteo again;
        {
            db::Database o, d;
            conectar(o, "A");
            conectar(d, "B");
            OpcionesEscritura opciones;
            opciones.maxFilas = PorBloque;
            sincronizar(o, d, 3, "0", again, opciones);
        }
        int doneInDestination = 0;
        for (const auto& key : done)
            doneInDestination += int(before.count(key));
        QCOMPARE(again.n[ResultadoFila::YaIgual], doneInDestination);
        QCOMPARE(again.n[ResultadoFila::Actualizada] + again.n[ResultadoFila::NoEncontrada],
                 int(keys.size()) - doneInDestination);
        QVERIFY(again.n[ResultadoFila::Actualizada] > 50);
        const auto final_ = facturas("B");
        for (const auto& [key, value] : final_)
            QVERIFY2(value == (origin.count(key) && !origin.at(key).isNull() ? origin.at(key) : before.at(key)),
                     key.c_str());
    }

    void cleanupTestCase()
    {
        server.stop();
    }
};

QTEST_MAIN(TestSincronizacionCaida)
#include "test_sincronizacion_caida.moc"

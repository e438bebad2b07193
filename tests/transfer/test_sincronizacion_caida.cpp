// The server goes away in the middle of a block run: only whole blocks stay committed, no row
// is half written, and a new run once it is back writes only what is still different. The
// test runs a server of its own, to kill it.
#include <QProcess>
#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <map>
#include <set>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "db/database.h"
#include "db/query.h"
#include "fixtures/fixtures.h"
#include "tests/support/server_temp_dir.h"
#include "transfer/escritor_bloques.h"
#include "transfer/sincronizacion.h"

namespace {

int freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// The origin rows, with the server killed when row `fila` is asked for.
class FuenteQueMata : public FuenteFilas {
public:
    FuenteQueMata(FuenteFilas& f, int fila, pid_t pid) : f_(f), fila_(fila), pid_(pid) {}
    std::size_t total() override { return f_.total(); }
    bool siguiente(FilaAEscribir& fila) override
    {
        if (++vistas_ == fila_)
            ::kill(pid_, SIGKILL);
        return f_.siguiente(fila);
    }

private:
    FuenteFilas& f_;
    int fila_, vistas_ = 0;
    pid_t pid_;
};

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
    std::filesystem::path serverDir;
    int port = 0;
    std::string password;

    void startServer()
    {
        QProcess p;
        p.start(ENVIO_SOURCE_DIR "/scripts/test-server.sh",
                {"start", QString::fromStdString(serverDir.string()), QString::number(port)});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        std::ifstream in(serverDir / "sysdba.password");
        std::getline(in, password);
        QVERIFY(!password.empty());
    }
    pid_t serverPid() const
    {
        std::ifstream in(serverDir / "server.pid");
        pid_t pid = 0;
        in >> pid;
        return pid;
    }
    void conectar(db::Database& d, const char* side)
    {
        d.setPath("localhost/" + std::to_string(port) + ":" + (tmp.path() / side).string() + "/datos/001/tavlora.fdb");
        d.params().set("User_Name", "SYSDBA");
        d.params().set("password", password);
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
        serverDir = tmp.path() / "server";
        port = freePort();
        startServer();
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
            FuenteQueMata source(origen, MatarEn, serverPid());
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
        QCOMPARE(int(c.orden.size()), 2 * PorBloque); // only committed blocks were reported
        QCOMPARE(stoppedAt, keys[2 * PorBloque]);

        std::filesystem::remove(serverDir / "server.pid");
        startServer();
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
        QProcess::execute(ENVIO_SOURCE_DIR "/scripts/test-server.sh",
                          {"stop", QString::fromStdString(serverDir.string())});
    }
};

QTEST_MAIN(TestSincronizacionCaida)
#include "test_sincronizacion_caida.moc"

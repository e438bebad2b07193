// Both engines of envio-cli (per row and by blocks) against locked destination rows and failing
// links, on the private server: one lock-wait budget for the run (rows are first tried without
// waiting, and rows still locked are tried once more at the end, the first of them waiting what
// the budget allows), a conflict with a writer that committed while the row waited is not called
// a lock, and a failure that stops the run names its side and key.
#include <QRegularExpression>
#include <QtTest>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "core/cp1252.h"
#include "db/database.h"
#include "db/editable_row.h"
#include "db/error.h"
#include "db/failure.h"
#include "db/query.h"
#include "db/transaction.h"
#include "fixtures/fixtures.h"
#include "tests/support/company_servers.h"
#include "tests/support/server_temp_dir.h"
#include "transfer/sincronizacion.h"
#include "transfer/tipos_envio.h"
#include "transfer/transferencia.h"

namespace fs = std::filesystem;

namespace {

// Outcomes by key, with something done when a row's outcome (or step) arrives.
struct Resultados : ObservadorEnvio {
    std::map<std::string, std::pair<ResultadoFila, std::string>> filas;
    std::vector<std::string> orden;
    std::map<std::string, std::function<void()>> alLlegar; // at the outcome of a key
    std::function<void()> alPaso;
    void paso() override
    {
        if (alPaso)
            alPaso();
    }
    std::vector<std::pair<std::string, std::pair<ResultadoFila, std::string>>> todas; // every outcome told
    void fila(const std::string& clave, ResultadoFila r, const std::string& mensaje) override
    {
        filas[clave] = {r, mensaje};
        todas.push_back({clave, {r, mensaje}});
        orden.push_back(clave);
        if (auto it = alLlegar.find(clave); it != alLlegar.end())
            it->second();
    }
    QString mensaje(const std::string& clave) const { return fromCp1252(filas.at(clave).second); }
    int contar(const QString& texto) const
    {
        int n = 0;
        for (const auto& [clave, f] : filas)
            n += fromCp1252(f.second).contains(texto);
        return n;
    }
};

// The origin's rows, its link cut once the row of `clave` has been handed on: the next read
// that needs the server fails.
struct CortaTras : FuenteFilas {
    FuenteFilas& fuente;
    db::Database& origen;
    std::string clave;
    CortaTras(FuenteFilas& f, db::Database& o, std::string k) : fuente(f), origen(o), clave(std::move(k)) {}
    std::size_t total() override { return fuente.total(); }
    bool siguiente(FilaAEscribir& fila) override
    {
        if (!fuente.siguiente(fila))
            return false;
        if (fila.clave == clave)
            origen.cut();
        return true;
    }
};

// A destination row held by an update of another connection until released.
struct Retenida {
    db::Database d;
    std::unique_ptr<db::Transaction> t;
    void soltar(bool confirmar = false)
    {
        if (t && t->active())
            confirmar ? t->commit() : t->rollback();
    }
    ~Retenida() { soltar(); }
};

} // namespace

class TestEsperaBloqueo : public QObject {
    Q_OBJECT

    CompanyServers servers_;
    std::unique_ptr<ServerTempDir> tmp_;
    fs::path origen_;
    int n_ = 0;

    fixtures::ServerOptions opciones(bool origen) const
    {
        fixtures::ServerOptions o;
        o.companies = {{"001", "Compa\xf1\xed" "a Andina S.A."}};
        o.rowsPerKind = 20;
        o.originHalf = origen;
        return o;
    }
    fs::path nuevoDestino()
    {
        const fs::path dir = tmp_->path() / ("destino" + std::to_string(++n_));
        fixtures::buildServer(dir, opciones(false));
        return dir;
    }
    void conectar(db::Database& d, const fs::path& servidor) { servers_.connect(d, servidor); }
    std::unique_ptr<Retenida> retener(const fs::path& servidor, const std::string& id)
    {
        auto r = std::make_unique<Retenida>();
        conectar(r->d, servidor);
        r->t = std::make_unique<db::Transaction>(r->d);
        db::Query q(r->d, *r->t);
        q.setSql("update recibos_caja set reca_obs = 'en uso' where reca_id = " + id);
        q.execute();
        return r;
    }
    db::Value valor(const fs::path& servidor, const std::string& id)
    {
        db::Database d;
        conectar(d, servidor);
        db::Query q(d, d.defaultTransaction());
        q.setSql("select reca_obs from recibos_caja where reca_id = " + id);
        q.open();
        const db::Value v = q.field(0);
        q.close();
        return v;
    }

    // The rows of `donde` ("table where ..."), as text.
    std::string contar(const fs::path& servidor, const std::string& donde)
    {
        db::Database d;
        conectar(d, servidor);
        db::Query q(d, d.defaultTransaction());
        q.setSql("select count(*) from " + donde);
        q.open();
        const std::string n = q.field(0).toString();
        q.close();
        return n;
    }

    // One of the runner's engines (bloques: the block engine, else the per-row one), the
    // destination waiting `espera` seconds for locks (0: not at all).
    struct Envio {
        bool bloques = false;
        db::Database cia, envio;
        db::Query auditor{cia, cia.defaultTransaction()};
        std::unique_ptr<db::RowProvider> proveedor;
        db::EditableRow fila;
        OpcionesEscritura opciones;
        std::string cortarOrigenTras; // block engine: the origin's link is cut after this key
        double segundos = 0;
        void correr(int tipo, const std::string& desde, ObservadorEnvio& r)
        {
            const auto inicio = std::chrono::steady_clock::now();
            struct Tiempo {
                double& s;
                std::chrono::steady_clock::time_point desde;
                ~Tiempo() { s = std::chrono::duration<double>(std::chrono::steady_clock::now() - desde).count(); }
            } tiempo{segundos, inicio};
            if (bloques) {
                // Whole values, as the per-row engine reads them: a long one is a read of its own.
                FuenteOrigen origen(cia, tipo, desde, std::nullopt, false);
                CortaTras fuente(origen, cia, cortarOrigenTras);
                sincronizar(fuente, envio, tipo, r, opciones);
                return;
            }
            Transferencia t(auditor, fila);
            t.setModoEjecutor(true);
            t.ejecutar(tipo, desde, r);
        }
    };
    static void motores()
    {
        QTest::addColumn<bool>("bloques");
        QTest::newRow("per row") << false;
        QTest::newRow("blocks") << true;
    }
    std::unique_ptr<Envio> envio(const fs::path& destino, unsigned espera, bool bloques, const fs::path& origen = {})
    {
        auto e = std::make_unique<Envio>();
        e->bloques = bloques;
        conectar(e->cia, origen.empty() ? origen_ : origen);
        e->envio.setTransactionSettings({db::Isolation::ReadCommitted, espera > 0, espera});
        conectar(e->envio, destino);
        e->proveedor = std::make_unique<db::RowProvider>(e->envio);
        e->fila.setProvider(e->proveedor.get());
        return e;
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("ENVIO_TEST_SERVER"))
            QFAIL("needs the private test server (scripts/run-tests.sh starts it)");
        tmp_ = std::make_unique<ServerTempDir>();
        QVERIFY(tmp_->isValid());
        origen_ = tmp_->path() / "origen";
        fixtures::buildServer(origen_, opciones(true));
    }

    // Three rows locked for the whole run, a budget of 3 s: none is waited for on its first
    // try; at the end the first waits the budget out and the others are not waited for; each
    // fails with a message that says which wait it had. The run waits the budget once, not three
    // times: one message of a wait, two of none.
    void unaEsperaParaTodoElEnvio_data() { motores(); }
    void unaEsperaParaTodoElEnvio()
    {
        QFETCH(bool, bloques);
        const fs::path destino = nuevoDestino();
        std::vector<std::unique_ptr<Retenida>> retenidas;
        for (const char* id : {"1004", "1007", "1010"})
            retenidas.push_back(retener(destino, id));
        auto e = envio(destino, 3, bloques);
        Resultados r;
        e->correr(4, "998", r);
        qInfo("run: %.1f s", e->segundos);

        for (const char* id : {"1004", "1007", "1010"}) {
            QVERIFY(r.filas.count(id));
            QCOMPARE(r.filas.at(id).first, ResultadoFila::Fallida);
            QVERIFY2(r.mensaje(id).contains(QStringLiteral("bloqueada por otra transacción")), qPrintable(r.mensaje(id)));
        }
        QVERIFY2(r.mensaje("1004").contains(QStringLiteral("después de esperar 3 s")), qPrintable(r.mensaje("1004")));
        for (const char* id : {"1007", "1010"})
            QVERIFY2(r.mensaje(id).contains(QStringLiteral("no se esperó: los 3 s de espera del envío")),
                     qPrintable(r.mensaje(id)));
        QCOMPARE(r.contar(QStringLiteral("después de esperar")), 1);
        QCOMPARE(r.contar(QStringLiteral("no se esperó")), 2);
        // The locked rows come last, in the source's order, after every other row was written.
        QCOMPARE(r.orden.size(), r.filas.size()); // each row told once
        QCOMPARE(std::to_string(r.orden.size()), contar(origen_, "recibos_caja where reca_obs is not null and reca_id > 998"));
        QCOMPARE(std::vector<std::string>(r.orden.end() - 3, r.orden.end()),
                 (std::vector<std::string>{"1004", "1007", "1010"}));
        QCOMPARE(r.filas.at("1005").first, ResultadoFila::Actualizada);
        QCOMPARE(valor(destino, "1005"), db::Value::text(fixtures::observation("RECIBOS_CAJA", "001", true, "1005")));
        // The connection's own settings are back.
        QCOMPARE(e->envio.transactionSettings().lockTimeout, 3u);
        QVERIFY(e->envio.transactionSettings().waitOnLocks);
    }

    // A row set aside because it was locked is written at the end when its holder let it go
    // meanwhile.
    void laFilaApartadaSeEscribeAlFinal_data() { motores(); }
    void laFilaApartadaSeEscribeAlFinal()
    {
        QFETCH(bool, bloques);
        const fs::path destino = nuevoDestino();
        auto primera = retener(destino, "1004");
        auto segunda = retener(destino, "1006");
        auto e = envio(destino, 2, bloques);
        Resultados r;
        r.alLlegar["1012"] = [&] { segunda->soltar(); };
        e->correr(4, "998", r);
        QCOMPARE(r.filas.at("1006").first, ResultadoFila::Actualizada);
        QCOMPARE(valor(destino, "1006"), db::Value::text(fixtures::observation("RECIBOS_CAJA", "001", true, "1006")));
        QCOMPARE(r.filas.at("1004").first, ResultadoFila::Fallida);
        QVERIFY2(r.mensaje("1004").contains(QStringLiteral("después de esperar 2 s")), qPrintable(r.mensaje("1004")));
        QCOMPARE(std::vector<std::string>(r.orden.end() - 2, r.orden.end()), (std::vector<std::string>{"1004", "1006"}));
    }

    // The origin gives key 1004 twice. Its first row is locked and set aside; the lock goes
    // before the second is written, which writes its value. The first is not tried again at the
    // end: its older value would land over the later one.
    void claveRepetidaGanaLaUltima_data() { motores(); }
    void claveRepetidaGanaLaUltima()
    {
        QFETCH(bool, bloques);
        const fs::path origen = tmp_->path() / ("origen-repetida" + std::to_string(++n_));
        fixtures::buildServer(origen, opciones(true));
        servers_.exec(origen, "alter table recibos_caja drop constraint pk_recibos_caja");
        servers_.exec(origen, "insert into recibos_caja select * from recibos_caja where reca_id = 1004");
        servers_.exec(origen, "update recibos_caja set reca_obs = 'primera' where reca_id = 1004 rows 1");
        // The order the engines read the origin in (no index left: the rows as stored).
        std::vector<std::pair<std::string, db::Value>> leidas;
        {
            db::Database d;
            conectar(d, origen);
            db::Query q(d, d.defaultTransaction());
            q.setSql("select reca_id, reca_obs from recibos_caja where reca_obs is not null and reca_id > 998");
            for (q.open(); !q.eof(); q.next())
                leidas.push_back({q.asString(0), q.field(1)});
            q.close();
        }
        std::vector<std::size_t> posiciones; // 0-based places of 1004
        for (std::size_t i = 0; i < leidas.size(); ++i)
            if (leidas[i].first == "1004")
                posiciones.push_back(i);
        QCOMPARE(posiciones.size(), std::size_t(2));
        QVERIFY(posiciones[1] > posiciones[0] + 2);
        QVERIFY(leidas[posiciones[0]].second != leidas[posiciones[1]].second);
        const db::Value ultimo = leidas[posiciones[1]].second;

        const fs::path destino = nuevoDestino();
        auto retenida = retener(destino, "1004");
        auto e = envio(destino, 2, bloques, origen);
        Resultados r;
        if (bloques) {
            // A row a block: the row after the first 1004 is told once that 1004 was tried.
            e->opciones.maxFilas = 1;
            r.alLlegar[leidas[posiciones[0] + 1].first] = [&] { retenida->soltar(); };
        } else {
            // A step comes before each row's work: the lock goes just before the second 1004.
            std::size_t pasos = 0;
            r.alPaso = [&, pasos]() mutable {
                if (pasos++ == posiciones[1])
                    retenida->soltar();
            };
        }
        e->correr(4, "998", r);

        QCOMPARE(valor(destino, "1004"), ultimo);
        QCOMPARE(r.todas.size(), leidas.size()); // each row read told once
        std::vector<std::pair<ResultadoFila, std::string>> de1004;
        for (const auto& t : r.todas)
            if (t.first == "1004")
                de1004.push_back(t.second);
        QCOMPARE(de1004.size(), std::size_t(2));
        int escritas = 0, relevadas = 0;
        for (const auto& [resultado, mensaje] : de1004) {
            escritas += resultado == ResultadoFila::Actualizada;
            relevadas += resultado == ResultadoFila::Fallida &&
                         fromCp1252(mensaje).contains(QStringLiteral("una fila posterior del origen con la misma clave"));
        }
        QCOMPARE(escritas, 1);
        QCOMPARE(relevadas, 1);
        QCOMPARE(r.filas.at("1005").first, ResultadoFila::Actualizada);
    }

    // The row's holder commits while the engine waits for it: Firebird reports it with the same
    // status as a wait that ran out, but it is another writer's change, not a lock.
    void conflictoNoEsBloqueo_data() { motores(); }
    void conflictoNoEsBloqueo()
    {
        QFETCH(bool, bloques);
        const fs::path destino = nuevoDestino();
        auto retenida = retener(destino, "1004");
        auto e = envio(destino, 20, bloques);
        Resultados r;
        std::thread suelta;
        int pasos = 0;
        r.alPaso = [&] {
            // The first row told: 1004, held, waits for the end (it is retried after the others).
            if (++pasos == 1)
                suelta = std::thread([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                    retenida->soltar(true);
                });
        };
        e->correr(4, "1003", r);
        suelta.join();
        QCOMPARE(r.filas.at("1004").first, ResultadoFila::Fallida);
        const QString m = r.mensaje("1004");
        QVERIFY2(m.contains(QStringLiteral("otra transacción cambió la fila")), qPrintable(m));
        QVERIFY2(!m.contains(QStringLiteral("bloqueada")), qPrintable(m));
        QCOMPARE(r.contar(QStringLiteral("bloqueada")), 0);
        // The other writer's value stays.
        QCOMPARE(valor(destino, "1004"), db::Value::text("en uso"));
    }

    // A link that dies in the middle of the run: the stop names the side and where it was.
    void caidaNombraLadoYClave_data()
    {
        QTest::addColumn<bool>("bloques");
        QTest::addColumn<bool>("origen");
        QTest::newRow("per row, origin link") << false << true;
        QTest::newRow("per row, destination link") << false << false;
        QTest::newRow("blocks, origin link") << true << true;
        QTest::newRow("blocks, destination link") << true << false;
    }
    void caidaNombraLadoYClave()
    {
        QFETCH(bool, bloques);
        QFETCH(bool, origen);
        const fs::path destino = nuevoDestino();
        // The origin is read ahead, many rows a fetch: only values too long to come with the
        // others (a BLOB read each, when its row is reached) still go to the origin row by row.
        if (origen)
            servers_.exec(origen_, "update facturas set fact_obs = ? where fact_id > 1005",
                          {db::Value::text(std::string(40000, 'x'))});
        auto e = envio(destino, 5, bloques);
        Resultados r;
        if (bloques) {
            // Blocks of two rows: 1004 and 1005 are written before the destination is cut. The
            // origin is read ahead of the writes: its link goes once 1005 has been read.
            e->opciones.maxFilas = 2;
            if (origen)
                e->cortarOrigenTras = "1005";
            else
                r.alLlegar["1005"] = [&] { e->envio.cut(); };
        } else {
            r.alLlegar["1005"] = [&] { (origen ? e->cia : e->envio).cut(); };
        }
        try {
            e->correr(3, "1003", r);
            QFAIL("the run went on after its link was cut");
        } catch (const db::Error& error) {
            const QString m = fromCp1252(error.what());
            QVERIFY2(db::isConnectionLost(error.code()), qPrintable(m));
            if (origen) {
                // The cut shows at the first long value read after it: the message names the
                // row before it, the last one written (the rows read are written first), and
                // nothing after it was written.
                const QRegularExpressionMatch k = QRegularExpression(
                    QStringLiteral("^en el origen, al leer la fila que sigue a la clave (\\d+): ")).match(m);
                QVERIFY2(k.hasMatch(), qPrintable(m));
                QVERIFY(!r.orden.empty());
                QCOMPARE(QString::fromStdString(r.orden.back()), k.captured(1));
                QVERIFY(k.captured(1).toInt() >= 1005);
                const std::string siguiente = std::to_string(k.captured(1).toInt() + 1);
                QVERIFY(!r.filas.count(siguiente));
                QVERIFY(valor(destino, siguiente) != db::Value::text(std::string(40000, 'x')));
            } else {
                const QString donde = bloques ? QStringLiteral("en el destino, con el bloque que empieza en la clave 1006: ")
                                              : QStringLiteral("en el destino, con la clave 1006: ");
                QVERIFY2(m.startsWith(donde), qPrintable(m));
                QVERIFY(!r.filas.count("1006"));
            }
        }
        QCOMPARE(r.filas.at("1005").first, ResultadoFila::Actualizada);
    }
};

QTEST_GUILESS_MAIN(TestEsperaBloqueo)
#include "test_espera_bloqueo.moc"

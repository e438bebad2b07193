// The stop point of both engines, on local databases: asked before every row (per-row engine)
// or block (block engine), and a stop there leaves exactly the rows of the earlier rows or
// blocks written, each of them reported and journaled, nothing of the rest.
#include <QtTest>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

#include "db/database.h"
#include "db/editable_row.h"
#include "db/query.h"
#include "fixtures/fixtures.h"
#include "transfer/diario_escrituras.h"
#include "transfer/escritor_bloques.h"
#include "transfer/parada.h"
#include "transfer/sincronizacion.h"
#include "transfer/transferencia.h"

namespace fs = std::filesystem;

namespace {

// Counts the questions; throws at the one numbered `detenerEn` (never with 0).
struct ParadaContada : Parada {
    // Number of times the engine asked whether to stop. The test compares it with the number of
    // units processed.
    int llamadas = 0;
    int detenerEn = 0;
    void comprobar() override
    {
        // llamadas is incremented before the comparison, so it reaches 1 on the first call. A
        // detenerEn of 0 therefore never matches.
        if (++llamadas == detenerEn)
            throw std::runtime_error("detenido desde fuera");
    }
};

// pasos counts paso() calls, which the test treats as rows processed. resultados counts each
// reported outcome.
struct Contador : ObservadorEnvio {
    std::size_t pasos = 0;
    std::map<ResultadoFila, std::size_t> resultados;
    void inicio(std::size_t) override {}
    void paso() override { ++pasos; }
    void fila(const std::string&, ResultadoFila r, const std::string&) override { ++resultados[r]; }
};

// The rows of each unit the engine confirmed (a row, or a block).
struct Confirmadas : DiarioEscrituras {
    std::size_t pendientes = 0, filas = 0, unidades = 0;
    // Only the size of the pending unit is noted here. It is added to filas on confirmation, so a
    // unit announced but never confirmed leaves pendientes non-zero.
    void antesDeConfirmar(const std::vector<Sobrescritura>& f) override { pendientes = f.size(); }
    void despuesDeConfirmar() override
    {
        filas += pendientes;
        ++unidades;
        pendientes = 0;
    }
};

// Block size handed to the block engine. It is also used to turn a row count into a block count.
constexpr std::size_t FilasPorBloque = 4;

} // namespace

class TestParada : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    // Built once in initTestCase and only read afterwards. Each data row gets its own destination,
    // named with the n_ counter.
    fs::path origen_;
    int n_ = 0;

    // Both servers hold the same single company and 30 rows per kind. They differ only in
    // originHalf.
    static fixtures::ServerOptions opciones(bool origen)
    {
        fixtures::ServerOptions o;
        o.companies = {{"001", "Compa\xf1\xed" "a Andina S.A."}};
        o.rowsPerKind = 30;
        o.originHalf = origen;
        return o;
    }

    static void abrir(db::Database& d, const fs::path& servidor)
    {
        // The database file sits under datos/<company code>/ inside the server directory.
        d.setPath((servidor / "datos" / "001" / "tavlora.fdb").string());
        d.params().set("User_Name", "SYSDBA");
        d.connect();
    }

    // Snapshot of every key and its observation. A null is stored as "<null>" so that it differs
    // from an empty string in later comparisons.
    static std::map<std::string, std::string> valores(const fs::path& servidor)
    {
        db::Database d;
        abrir(d, servidor);
        db::Query q(d, d.defaultTransaction());
        q.setSql("select TERC_NIT, TERC_OBS from TERCEROS");
        std::map<std::string, std::string> r;
        for (q.open(); !q.eof(); q.next())
            r[q.asString(0)] = q.field(1).isNull() ? "<null>" : q.asString(1);
        q.close();
        d.disconnect();
        return r;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp_.isValid());
        origen_ = fs::path(tmp_.path().toStdString()) / "origen";
        fixtures::buildServer(origen_, opciones(true));
    }

    void paradaEnCadaUnidad_data()
    {
        QTest::addColumn<bool>("porFila");
        QTest::addColumn<int>("detenerEn");
        QTest::newRow("block engine, never stopped") << false << 0;
        QTest::newRow("block engine, before the first block") << false << 1;
        QTest::newRow("block engine, before the third block") << false << 3;
        QTest::newRow("per-row engine, never stopped") << true << 0;
        QTest::newRow("per-row engine, before the first row") << true << 1;
        QTest::newRow("per-row engine, before the sixth row") << true << 6;
    }
    void paradaEnCadaUnidad()
    {
        QFETCH(bool, porFila);
        QFETCH(int, detenerEn);
        // A fresh destination per data row, so no earlier row's writes leak into the before
        // snapshot.
        const fs::path destino = fs::path(tmp_.path().toStdString()) / ("destino" + std::to_string(++n_));
        fixtures::buildServer(destino, opciones(false));
        const auto antes = valores(destino);
        const auto deOrigen = valores(origen_);

        ParadaContada parada;
        parada.detenerEn = detenerEn;
        Contador observador;
        Confirmadas diario;
        bool detenido = false;
        {
            db::Database origen, dest;
            abrir(origen, origen_);
            dest.setTransactionSettings({db::Isolation::ReadCommitted, true, 0});
            abrir(dest, destino);
            try {
                // The per-row engine runs through Transferencia in executor mode. The block engine
                // runs through sincronizar with the same journal and stop point.
                if (porFila) {
                    db::Query auditor(origen, origen.defaultTransaction());
                    db::RowProvider proveedor(dest);
                    db::EditableRow fila;
                    fila.setProvider(&proveedor);
                    Transferencia t(auditor, fila);
                    t.setModoEjecutor(true);
                    t.setDiario(&diario);
                    t.setParada(&parada);
                    t.ejecutar(0, "0", observador);
                } else {
                    OpcionesEscritura o;
                    o.diario = &diario;
                    o.parada = &parada;
                    o.maxFilas = FilasPorBloque;
                    sincronizar(origen, dest, 0, "0", observador, o);
                }
            } catch (const std::runtime_error& e) {
                QCOMPARE(QString::fromLatin1(e.what()), QStringLiteral("detenido desde fuera"));
                detenido = true;
            }
            // Both connections are closed before valores reopens the destination to read what was
            // actually committed.
            dest.disconnect();
            origen.disconnect();
        }
        QCOMPARE(detenido, detenerEn > 0);

        // Asked before every unit, and not once more after the stop.
        const std::size_t unidades = porFila ? observador.pasos
                                             : (observador.pasos + FilasPorBloque - 1) / FilasPorBloque;
        if (detenerEn == 0) {
            // More than two blocks' worth of rows, so that a stop before the third block still
            // leaves rows to process.
            QVERIFY(observador.pasos > 2 * FilasPorBloque);
            QCOMPARE(std::size_t(parada.llamadas), unidades);
        } else {
            // A stop at the n-th question means exactly n questions, none after the stop.
            QCOMPARE(parada.llamadas, detenerEn);
            // Only the whole rows or blocks before the stop.
            QCOMPARE(observador.pasos, std::size_t(detenerEn - 1) * (porFila ? 1 : FilasPorBloque));
        }

        // What the destination holds changed exactly where the engine says it wrote, and the
        // journal heard each of those rows, confirmed.
        const auto despues = valores(destino);
        std::size_t cambiadas = 0;
        for (const auto& [clave, valor] : despues) {
            // at() throws for a key missing from the before snapshot, so the destination may not
            // gain rows.
            if (valor == antes.at(clave))
                continue;
            ++cambiadas;
            QCOMPARE(valor, deOrigen.at(clave));
        }
        // operator[] yields 0 when no row was reported as updated.
        QCOMPARE(cambiadas, observador.resultados[ResultadoFila::Actualizada]);
        QCOMPARE(diario.filas, cambiadas);
        // Nothing may be left announced but unconfirmed: the interrupted unit never reached
        // antesDeConfirmar, or reached it and was confirmed.
        QCOMPARE(diario.pendientes, std::size_t(0));
        // A stop at the first question leaves nothing written, so only later stops must show
        // changes.
        if (detenerEn > 1)
            QVERIFY2(cambiadas > 0, "the rows before the stop differ and are written");
    }
};

QTEST_GUILESS_MAIN(TestParada)
#include "test_parada.moc"

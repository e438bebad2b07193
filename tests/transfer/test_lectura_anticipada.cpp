// The read-ahead row source: the same rows in the same order as the source gives them, read
// on a thread of its own and never more than its bound ahead of the reader; a failure of the
// source reaches the reader as the same exception, after the rows before it; a reader that
// stops early ends the thread without reading further.
#include <QtTest>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "db/error.h"
#include "transfer/lectura_anticipada.h"

namespace {

// Rows "K0".."K(n-1)" with values of `largo` bytes; throws at row `fallaEn` (or in total()
// with fallaEn == -2). Records how far ahead of the reader it was asked to read.
struct Fuente : FuenteFilas {
    int n = 0;
    std::size_t largo = 10;
    int fallaEn = -1;
    bool errorDeBase = false;
    int leidas = 0;
    std::atomic<int>* consumidas = nullptr;
    int maxAdelanto = 0;
    std::atomic<bool> dentro{false};
    bool solapadas = false;
    std::thread::id hilo;
    std::size_t total() override
    {
        hilo = std::this_thread::get_id();
        if (fallaEn == -2)
            throw std::runtime_error("sin conteo");
        return std::size_t(n);
    }
    bool siguiente(FilaAEscribir& f) override
    {
        if (dentro.exchange(true))
            solapadas = true;
        if (std::this_thread::get_id() != hilo)
            solapadas = true;
        if (consumidas)
            maxAdelanto = std::max(maxAdelanto, leidas - consumidas->load());
        if (leidas == fallaEn) {
            dentro = false;
            if (errorDeBase)
                throw db::Error("Unable to complete network request", 335544721);
            throw std::runtime_error("origen caído en la fila " + std::to_string(leidas));
        }
        const bool hay = leidas < n;
        if (hay) {
            f.clave = "K" + std::to_string(leidas);
            f.valor = leidas % 7 == 3 ? db::Value() : db::Value::text(std::string(largo, char('a' + leidas % 26)));
            ++leidas;
        }
        dentro = false;
        return hay;
    }
};

} // namespace

class TestLecturaAnticipada : public QObject {
    Q_OBJECT

private slots:
    void mismasFilas_data()
    {
        QTest::addColumn<int>("filas");
        QTest::addColumn<int>("largo");
        QTest::addColumn<int>("maxBytes");
        QTest::addColumn<int>("maxFilas");
        QTest::newRow("ninguna") << 0 << 10 << 1000 << 5;
        QTest::newRow("una") << 1 << 10 << 1000 << 5;
        QTest::newRow("cola de un byte") << 200 << 10 << 1 << 1000000;
        QTest::newRow("cola de tres filas") << 200 << 10 << 1000000 << 3;
        QTest::newRow("filas mayores que la cola") << 20 << 5000 << 100 << 1000;
    }
    void mismasFilas()
    {
        QFETCH(int, filas);
        QFETCH(int, largo);
        QFETCH(int, maxBytes);
        QFETCH(int, maxFilas);
        Fuente directa, base;
        directa.n = base.n = filas;
        directa.largo = base.largo = std::size_t(largo);
        std::atomic<int> consumidas{0};
        base.consumidas = &consumidas;
        FuenteAnticipada a(base, std::size_t(maxBytes), std::size_t(maxFilas));
        QCOMPARE(a.total(), std::size_t(filas));
        QVERIFY(base.hilo != std::this_thread::get_id());
        directa.total();
        FilaAEscribir x, y;
        int n = 0;
        while (a.siguiente(x)) {
            ++consumidas;
            QVERIFY(directa.siguiente(y));
            QCOMPARE(x.clave, y.clave);
            QVERIFY(x.valor == y.valor);
            QVERIFY(!x.esperado);
            ++n;
        }
        QVERIFY(!directa.siguiente(y));
        QVERIFY(!a.siguiente(x)); // and stays at the end
        QCOMPARE(n, filas);
        QVERIFY(!base.solapadas);
        // Never further ahead than the queue's bound (rows, or bytes: one row at least) plus
        // the row being read.
        const int cota = std::min(maxFilas, std::max(1, maxBytes / largo)) + 1;
        QVERIFY2(base.maxAdelanto <= cota, qPrintable(QString::number(base.maxAdelanto)));
    }

    // The rows before the failure arrive, then the same exception, again on the next call.
    void fallaDelOrigen_data()
    {
        QTest::addColumn<int>("fallaEn");
        QTest::addColumn<bool>("errorDeBase");
        QTest::newRow("primera fila") << 0 << false;
        QTest::newRow("en medio") << 37 << false;
        QTest::newRow("conexion perdida en medio") << 37 << true;
    }
    void fallaDelOrigen()
    {
        QFETCH(int, fallaEn);
        QFETCH(bool, errorDeBase);
        Fuente base;
        base.n = 100;
        base.fallaEn = fallaEn;
        base.errorDeBase = errorDeBase;
        FuenteAnticipada a(base, 1000000, 4);
        QCOMPARE(a.total(), std::size_t(100));
        FilaAEscribir x;
        for (int i = 0; i < fallaEn; ++i) {
            QVERIFY(a.siguiente(x));
            QCOMPARE(x.clave, "K" + std::to_string(i));
        }
        for (int vez = 0; vez < 2; ++vez) {
            if (errorDeBase) {
                try {
                    a.siguiente(x);
                    QFAIL("no error");
                } catch (const db::Error& e) {
                    QCOMPARE(e.code(), std::intptr_t(335544721));
                }
            } else {
                QVERIFY_THROWS_EXCEPTION(std::runtime_error, a.siguiente(x));
            }
        }
    }

    void fallaDelConteo()
    {
        Fuente base;
        base.n = 10;
        base.fallaEn = -2;
        FuenteAnticipada a(base);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, a.total());
        FilaAEscribir x;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, a.siguiente(x));
    }

    // A reader that stops after a few rows: the thread ends at the bound, nothing more read.
    void lectorQueSeDetiene()
    {
        Fuente base;
        base.n = 1000000;
        {
            FuenteAnticipada a(base, 1000000, 8);
            a.total();
            FilaAEscribir x;
            QVERIFY(a.siguiente(x));
            QVERIFY(a.siguiente(x));
        }
        QVERIFY2(base.leidas <= 2 + 8 + 1, qPrintable(QString::number(base.leidas)));
    }

    // Destroyed before anything was asked: no thread was started, the source untouched.
    void sinUso()
    {
        Fuente base;
        base.n = 5;
        { FuenteAnticipada a(base); }
        QCOMPARE(base.leidas, 0);
        QCOMPARE(base.hilo, std::thread::id());
    }
};

QTEST_GUILESS_MAIN(TestLecturaAnticipada)
#include "test_lectura_anticipada.moc"

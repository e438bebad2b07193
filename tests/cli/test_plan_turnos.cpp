#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "cli/plan_turnos.h"

// The plan's scheduler without servers: how many runs at once, one writer per destination,
// each destination's runs in the plan's order, and what is left when it must stop.
class TestPlanTurnos : public QObject {
    Q_OBJECT

    // What the runs saw, under one lock.
    struct Registro {
        std::mutex m;
        std::condition_variable cv;
        int enCurso = 0, maximo = 0, hechos = 0;
        std::map<std::string, int> porDestino;
        std::map<std::string, int> quedan; // runs of each destination not yet ended
        bool dosEnUnDestino = false;
        std::vector<std::size_t> orden; // starts, in order

        void empezar(std::size_t i, const std::string& d)
        {
            std::lock_guard<std::mutex> l(m);
            maximo = std::max(maximo, ++enCurso);
            dosEnUnDestino = dosEnUnDestino || ++porDestino[d] > 1;
            orden.push_back(i);
            cv.notify_all();
        }
        void terminar(const std::string& d)
        {
            std::lock_guard<std::mutex> l(m);
            --enCurso;
            ++hechos;
            --porDestino[d];
            --quedan[d];
            cv.notify_all();
        }
        // Holds a run until `n` runs are under way at once, or fewer than `n` destinations have
        // runs left: a scheduler that runs fewer at once than it may is caught by the timeout.
        bool esperarA(int n)
        {
            std::unique_lock<std::mutex> l(m);
            return cv.wait_for(l, std::chrono::seconds(20), [&] {
                int destinos = 0;
                for (const auto& [d, q] : quedan)
                    destinos += q > 0;
                return enCurso >= n || destinos < n;
            });
        }
    };

private slots:
    void aLaVezYPorDestino_data()
    {
        QTest::addColumn<QStringList>("destinos");
        QTest::addColumn<int>("aLaVez");
        QTest::addColumn<int>("esperados"); // the most that can run at once

        QTest::newRow("seis destinos, dos a la vez") << QStringList{"a", "b", "c", "d", "e", "f"} << 2 << 2;
        QTest::newRow("seis destinos, tres a la vez") << QStringList{"a", "b", "c", "d", "e", "f"} << 3 << 3;
        QTest::newRow("uno a la vez") << QStringList{"a", "b", "c"} << 1 << 1;
        QTest::newRow("dos destinos, cuatro a la vez") << QStringList{"a", "a", "b", "a", "b", "b"} << 4 << 2;
        QTest::newRow("un destino") << QStringList{"a", "a", "a"} << 3 << 1;
        QTest::newRow("más hilos que envíos") << QStringList{"a", "b"} << 16 << 2;
    }
    void aLaVezYPorDestino()
    {
        QFETCH(QStringList, destinos);
        QFETCH(int, aLaVez);
        QFETCH(int, esperados);
        Registro r;
        std::vector<Turnos::Trabajo> trabajos;
        std::map<std::string, std::vector<std::size_t>> ordenPorDestino;
        const int total = int(destinos.size());
        for (int i = 0; i < total; ++i) {
            const std::string d = destinos[i].toStdString();
            ordenPorDestino[d].push_back(std::size_t(i));
            ++r.quedan[d];
            trabajos.push_back({d, [&, i, d] {
                                    r.empezar(std::size_t(i), d);
                                    // Every run waits until the most possible are under way, or
                                    // the rest cannot start any more.
                                    const bool junto = r.esperarA(esperados);
                                    r.terminar(d);
                                    return junto;
                                }});
        }
        Turnos t(std::move(trabajos), unsigned(aLaVez), false, [] { return false; });
        t.ejecutar({}, std::chrono::milliseconds(50));
        QVERIFY(!t.fallo()); // no run timed out waiting for the others
        QCOMPARE(r.hechos, total);
        QCOMPARE(r.maximo, esperados);
        QVERIFY(!r.dosEnUnDestino);
        for (EstadoTurno e : t.estados())
            QCOMPARE(int(e), int(EstadoTurno::Terminado));
        // Each destination's runs started in the plan's order.
        for (const auto& [d, indices] : ordenPorDestino) {
            std::vector<std::size_t> vistos;
            for (std::size_t i : r.orden)
                if (destinos[int(i)].toStdString() == d)
                    vistos.push_back(i);
            QCOMPARE(vistos, indices);
        }
    }

    // --detener-al-fallar and a signal: nothing new starts, runs under way end, the rest is left.
    void detenerse_data()
    {
        QTest::addColumn<bool>("porFallo");
        QTest::newRow("tras un fallo") << true;
        QTest::newRow("por una señal") << false;
    }
    void detenerse()
    {
        QFETCH(bool, porFallo);
        std::atomic<bool> senal{false};
        std::vector<Turnos::Trabajo> trabajos;
        std::vector<int> hechos(5, 0);
        for (int i = 0; i < 5; ++i)
            trabajos.push_back({"d" + std::to_string(i), [&, i] {
                                    hechos[std::size_t(i)] = 1;
                                    if (i == 1) {
                                        if (!porFallo)
                                            senal = true;
                                        return false;
                                    }
                                    return true;
                                }});
        Turnos t(std::move(trabajos), 1, porFallo, [&] { return senal.load(); });
        t.ejecutar({});
        const auto e = t.estados();
        QCOMPARE(int(e[0]), int(EstadoTurno::Terminado));
        QCOMPARE(int(e[1]), int(EstadoTurno::Terminado));
        for (std::size_t i = 2; i < 5; ++i) {
            QCOMPARE(int(e[i]), int(EstadoTurno::NoEmpezado));
            QCOMPARE(hechos[i], 0);
        }
        QVERIFY(t.fallo());
    }

    // Without --detener-al-fallar a failure stops nothing; a run that throws is a failure.
    void unFalloNoDetiene()
    {
        std::vector<Turnos::Trabajo> trabajos;
        std::atomic<int> hechos{0};
        for (int i = 0; i < 4; ++i)
            trabajos.push_back({"x", [&, i]() -> bool {
                                    ++hechos;
                                    if (i == 0)
                                        throw std::runtime_error("roto");
                                    return i != 2;
                                }});
        Turnos t(std::move(trabajos), 2, false, [] { return false; });
        t.ejecutar({});
        QCOMPARE(hechos.load(), 4);
        QVERIFY(t.fallo());
        for (EstadoTurno e : t.estados())
            QCOMPARE(int(e), int(EstadoTurno::Terminado));
    }
};

QTEST_GUILESS_MAIN(TestPlanTurnos)
#include "test_plan_turnos.moc"

#include <QtTest>

#include <set>
#include <string>
#include <vector>

#include "cli/registro_intentos.h"
#include "transfer/lectura_anticipada.h"

// The record of rows reported across attempts after a lost link: the engine reports on its
// thread while the origin's read-ahead thread asks which keys were reported.
class TestRegistroIntentos : public QObject {
    Q_OBJECT

    struct Contador : ObservadorEnvio {
        std::size_t pasos = 0;
        std::vector<std::string> filas;
        void paso() override { ++pasos; }
        void fila(const std::string& clave, ResultadoFila, const std::string&) override { filas.push_back(clave); }
    };

    static std::vector<FilaAEscribir> filas(std::size_t n)
    {
        std::vector<FilaAEscribir> r(n);
        for (std::size_t i = 0; i < n; ++i)
            r[i].clave = std::to_string(i);
        return r;
    }

private slots:
    // As the block engine reads: SinVistas behind a read-ahead thread, while rows of the same
    // keys are reported on this thread. The keys read are never counted twice, and once all are
    // reported a new attempt reads none. A few rounds: the two threads meet at random.
    void lecturaAnticipadaMientrasSeInforma_data()
    {
        QTest::addColumn<int>("vuelta");
        for (int i = 1; i <= 6; ++i)
            QTest::addRow("vuelta %d", i) << i;
    }
    void lecturaAnticipadaMientrasSeInforma()
    {
        constexpr std::size_t n = 200000;
        Contador contador;
        Registro registro(contador, true, [] { return false; });
        FuenteLista lista(filas(n));
        SinVistas pendientes(lista, registro);
        FuenteAnticipada anticipada(pendientes, std::size_t(1) << 30, n);
        anticipada.empezar();
        for (std::size_t i = 0; i < n; ++i) {
            registro.paso();
            registro.fila(std::to_string(i), ResultadoFila::Actualizada, {});
        }
        registro.terminar();
        std::set<std::string> leidas;
        FilaAEscribir f;
        while (anticipada.siguiente(f))
            QVERIFY2(leidas.insert(f.clave).second, f.clave.c_str());
        QVERIFY(leidas.size() <= n);
        QCOMPARE(contador.filas.size(), n);
        QCOMPARE(contador.pasos, n);

        FuenteLista otra(filas(n));
        SinVistas nada(otra, registro);
        QVERIFY(!nada.siguiente(f));
    }

    // A row failed once the link is cut is held back: another attempt reads it again, and
    // only the last attempt's outcome is reported.
    void retenidasTrasElCorte()
    {
        Contador contador;
        bool cortado = false;
        Registro registro(contador, true, [&] { return cortado; });
        registro.paso();
        registro.fila("1", ResultadoFila::Actualizada, {});
        cortado = true;
        registro.paso();
        registro.fila("2", ResultadoFila::Fallida, "conexión perdida");
        QVERIFY(registro.visto("1"));
        QVERIFY(!registro.visto("2"));
        registro.otroIntento();
        cortado = false;
        registro.paso();
        registro.fila("2", ResultadoFila::Actualizada, {});
        registro.terminar();
        QCOMPARE(contador.filas, (std::vector<std::string>{"1", "2"}));
        QCOMPARE(contador.pasos, std::size_t(2));
    }
};

QTEST_GUILESS_MAIN(TestRegistroIntentos)
#include "test_registro_intentos.moc"

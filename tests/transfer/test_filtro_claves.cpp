// The chosen keys of a run: matched as the destination's `WHERE key = ?` matches them, the
// ones never seen told apart.
#include <QtTest>

#include "transfer/filtro_claves.h"

// Checks FiltroClaves in two slots: admite matches one chosen key against one origin key and reads
// back the keys left unseen; fuente wraps a list source and checks which rows pass and in what
// order.
class TestFiltroClaves : public QObject {
    Q_OBJECT

private slots:
    void admite_data()
    {
        // Without numericas, keys compare as text with trailing spaces dropped on either side; a
        // leading blank, letter case or a tab still count. With numericas, both sides compare as
        // numbers, so zeros, spaces and a plus sign drop out. A text that is not a number, or the
        // 20-digit id, is refused even when it equals the origin's text.
        QTest::addColumn<QByteArray>("elegida");
        QTest::addColumn<bool>("numericas");
        QTest::addColumn<QByteArray>("origen");
        QTest::addColumn<bool>("admitida");
        QTest::newRow("igual") << QByteArray("ART-1") << false << QByteArray("ART-1") << true;
        QTest::newRow("blancos finales en el archivo") << QByteArray("ART-1  ") << false << QByteArray("ART-1") << true;
        QTest::newRow("blancos finales en el origen") << QByteArray("ART-1") << false << QByteArray("ART-1 ") << true;
        QTest::newRow("blanco inicial cuenta") << QByteArray(" ART-1") << false << QByteArray("ART-1") << false;
        QTest::newRow("mayusculas cuentan") << QByteArray("art-1") << false << QByteArray("ART-1") << false;
        QTest::newRow("Windows-1252") << QByteArray("PE\xd1" "A") << false << QByteArray("PE\xd1" "A") << true;
        QTest::newRow("tabulador no es blanco") << QByteArray("A\t") << false << QByteArray("A") << false;
        QTest::newRow("id con ceros") << QByteArray("0100") << true << QByteArray("100") << true;
        QTest::newRow("id con blancos y signo") << QByteArray(" +100 ") << true << QByteArray("100") << true;
        QTest::newRow("id negativo") << QByteArray("-7") << true << QByteArray("-7") << true;
        QTest::newRow("id distinto") << QByteArray("101") << true << QByteArray("100") << false;
        QTest::newRow("id con letras") << QByteArray("1O0") << true << QByteArray("100") << false;
        QTest::newRow("id texto igual no numerico") << QByteArray("x") << true << QByteArray("x") << false;
        QTest::newRow("id enorme") << QByteArray("99999999999999999999") << true << QByteArray("99999999999999999999")
                                   << false;
    }
    void admite()
    {
        QFETCH(QByteArray, elegida);
        QFETCH(bool, numericas);
        QFETCH(QByteArray, origen);
        QFETCH(bool, admitida);
        // "OTRA" is a second chosen key that the origin never matches, so noVistas keeps it last
        // in every row: one unseen key when the chosen one was admitted, two when it was not.
        FiltroClaves f({elegida.toStdString(), "OTRA"}, numericas);
        QCOMPARE(f.admite(origen.toStdString()), admitida);
        const auto noVistas = f.noVistas();
        QCOMPARE(noVistas.size(), std::size_t(admitida ? 1 : 2));
        QCOMPARE(noVistas.back(), std::string("OTRA"));
    }

    // The filtered source: only the chosen rows, in the source's order; the count for the bar
    // is at most the number of keys.
    void fuente()
    {
        std::vector<FilaAEscribir> filas;
        for (const char* k : {"A", "B ", "C", "D"})
            filas.push_back({k, db::Value::text("v"), std::nullopt});
        FuenteLista lista(filas);
        FiltroClaves f({"D", "B", "Z"}, false);
        FuenteFiltrada filtrada(lista, f);
        // The count for the bar is 3: the list holds 4 rows, but only 3 keys were chosen, so no
        // more than 3 rows can pass.
        QCOMPARE(filtrada.total(), std::size_t(3));
        std::vector<std::string> vistas;
        FilaAEscribir fila;
        while (filtrada.siguiente(fila))
            vistas.push_back(fila.clave);
        // "B " passes for the chosen "B" because trailing blanks drop out, and it is handed on as
        // the source had it. B comes before D, the source's order, not the filter's.
        QCOMPARE(vistas, (std::vector<std::string>{"B ", "D"}));
        QCOMPARE(f.noVistas(), std::vector<std::string>{"Z"});
    }
};

QTEST_GUILESS_MAIN(TestFiltroClaves)
#include "test_filtro_claves.moc"

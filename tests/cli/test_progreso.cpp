// The progress bar never wider than the terminal, at every width, and following a resize.
#include <QtTest>

#include <sstream>

#include "cli/progreso.h"
#include "cli/resumen.h"

namespace {

// Counts UTF-16 units as columns, which holds for the characters in these lines.
int columnas(const QString& linea) { return int(linea.size()); }

// The counts text, which is appended only when the width has room for it.
const std::string kCuentas = "[120 escritas, 3 iguales, 1 con problemas]";

} // namespace

class TestProgreso : public QObject {
    Q_OBJECT
private slots:
    // 5000 of 10000 rows in 5.0 s gives 1000 filas/s, and the remaining 5000 rows take 0:05. As
    // the width shrinks, the line drops the counts first, then narrows the bar, then drops the
    // rate and the bar, and at last it is cut short.
    void ajustada_data()
    {
        QTest::addColumn<int>("ancho");
        QTest::addColumn<QString>("linea");
        QTest::newRow("wide: a bar of 30 and everything")
            << 200
            << "[###############...............] 5000/10000 filas  1000 filas/s  quedan 0:05  "
               "[120 escritas, 3 iguales, 1 con problemas]";
        QTest::newRow("80: the counts go first")
            << 80 << "[###############...............] 5000/10000 filas  1000 filas/s  quedan 0:05";
        QTest::newRow("60: a narrower bar") << 60 << "[######.......] 5000/10000 filas  1000 filas/s  quedan 0:05";
        QTest::newRow("50: no rate") << 50 << "[########.........] 5000/10000 filas  quedan 0:05";
        QTest::newRow("30: the rows alone") << 30 << "[#####.....] 5000/10000 filas";
        QTest::newRow("20: no bar") << 20 << "5000/10000 filas  q";
        QTest::newRow("1 column") << 1 << "5";
    }
    void ajustada()
    {
        QFETCH(int, ancho);
        QFETCH(QString, linea);
        const QString obtenida = QString::fromStdString(lineaAjustada(5000, 10000, 5.0, kCuentas, ancho));
        QCOMPARE(obtenida, linea);
        // The line must stay strictly narrower than the width, with a floor of 2, so width 1 still
        // allows the single column "5".
        QVERIFY(columnas(obtenida) < std::max(ancho, 2));
    }

    // Every width from 1 to 200, with and without the counts and the rate: never wider.
    void nuncaMasAncha()
    {
        // 7 of 123456789 rows gives the widest row numbers; 0.0 s and 3.0 s cover the case without
        // a rate and the case with one.
        for (int ancho = 1; ancho <= 200; ++ancho)
            for (const std::string& cuentas : {std::string(), kCuentas, std::string("[9 cambiarían, 0 escritas, 0 iguales, 0 con problemas]")})
                for (double segundos : {0.0, 3.0})
                    QVERIFY2(columnas(QString::fromStdString(lineaAjustada(7, 123456789, segundos, cuentas, ancho))) <
                                 std::max(ancho, 2),
                             qPrintable(QString::number(ancho)));
    }

    // Each drawing asks the width again: after a resize the next line fits the new width.
    void sigueAlCambioDeTamano()
    {
        Resumen r;
        std::ostringstream terminal;
        int ancho = 120;
        // The lambda reads ancho by reference, so changing ancho below acts as a terminal resize.
        ProgresoTerminal barra(terminal, r, [&] { return ancho; });
        barra.inicio(10);
        barra.paso();
        ancho = 40;
        QTest::qWait(120); // past the tenth of a second between drawings
        barra.paso();
        barra.terminar();
        // Each drawing starts with a carriage return, so splitting on it gives the drawings one by
        // one.
        const QStringList dibujos = QString::fromStdString(terminal.str()).split(QLatin1Char('\r'), Qt::SkipEmptyParts);
        QVERIFY(dibujos.size() >= 3);
        // The first drawing, at width 120 with no steps done, shows the full 30-column bar empty.
        QVERIFY2(dibujos.first().contains(QStringLiteral("[..............................]")), qPrintable(dibujos.first()));
        for (int i = 1; i < dibujos.size(); ++i) {
            QString linea = dibujos[i];
            // The erase-to-end-of-line escape and the newline take up no columns, so they are
            // removed before measuring.
            linea.remove(QStringLiteral("\x1b[K")).remove(QLatin1Char('\n'));
            QVERIFY2(columnas(linea) < 40, qPrintable(linea));
        }
    }
};

QTEST_GUILESS_MAIN(TestProgreso)
#include "test_progreso.moc"

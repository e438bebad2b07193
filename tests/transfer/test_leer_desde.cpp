// The bounds of the document kinds, as the window's "ID Desde" and the runner's --desde and
// --hasta read them.
#include <QtTest>

#include "core/cp1252.h"
#include "core/user_error.h"
#include "transfer/transferencia.h"

// Checks how leerDesde and leerHasta read a bound: decimal digits that fit a 32-bit int,
// optionally after leading blanks and a single sign. Every other text is rejected with a UserError
// whose exact message is compared.
class TestLeerDesde : public QObject {
    Q_OBJECT

private slots:
    // Accepted texts include leading spaces or a tab, one sign before the digits, and leading
    // zeros. Both ends of the int range are accepted, inclusive.
    void aceptados_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<int>("valor");
        QTest::newRow("cero") << "0" << 0;
        QTest::newRow("simple") << "100" << 100;
        QTest::newRow("blancos delante") << "   100" << 100;
        QTest::newRow("tabulador delante") << "\t100" << 100;
        QTest::newRow("signo mas") << "+100" << 100;
        QTest::newRow("blanco y signo mas") << " +100" << 100;
        QTest::newRow("negativo") << "-5" << -5;
        QTest::newRow("blanco y negativo") << "  -5" << -5;
        QTest::newRow("ceros delante") << "007" << 7;
        QTest::newRow("maximo") << "2147483647" << 2147483647;
        // Written as -2147483647 - 1 because the literal 2147483648 does not fit in an int.
        // Negating it would produce a wider type, not an int.
        QTest::newRow("minimo") << "-2147483648" << int(-2147483647 - 1);
    }
    void aceptados()
    {
        QFETCH(QString, texto);
        QFETCH(int, valor);
        // The parser is given the toCp1252 bytes of the text, not the QString.
        QCOMPARE(leerDesde(toCp1252(texto)), valor);
    }

    void rechazados_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QString>("mensaje");
        // Both messages embed the raw rejected text through %1, so the comparison checks the
        // quoting as well as the wording.
        const QString noEntero = QStringLiteral("El valor de \"ID Desde\" debe ser un número entero: \"%1\".");
        const QString fueraDeRango = QStringLiteral(
            "El valor de \"ID Desde\" está fuera del rango de los números enteros (-2147483648 a 2147483647): \"%1\".");
        // Each of these counts as not an integer. The list covers an empty or blank-only text, a
        // lone sign, a trailing or inner blank, a blank after the sign, doubled signs, a decimal
        // point, an exponent, hex, letters, and the letter O in place of a zero. The empty text
        // gets the row tag "vacio".
        for (const char* t : {"", "   ", "+", "-", "1O", "100abc", "100 ", "1 00", "+ 100", "- 5", "+-5", "-+5", "++5",
                              "--5", "1.5", "1e3", "0x10", "abc", "\xc2\xbd"})
            QTest::newRow(t[0] ? t : "vacio") << QString::fromUtf8(t) << noEntero.arg(QString::fromUtf8(t));
        // One past each end of the range, and a 20-digit value after a blank and a sign. These
        // must be reported as out of range rather than wrapped into an int.
        for (const char* t : {"2147483648", "-2147483649", " +99999999999999999999"})
            QTest::newRow(t) << QString::fromUtf8(t) << fueraDeRango.arg(QString::fromUtf8(t));
        // Out of range and then not a number is first of all not a number.
        QTest::newRow("largo con letra") << "99999999999x" << noEntero.arg("99999999999x");
    }
    void rechazados()
    {
        QFETCH(QString, texto);
        QFETCH(QString, mensaje);
        try {
            const int valor = leerDesde(toCp1252(texto));
            // Reaching this line means the parser accepted the text, so the test fails and reports
            // the value it produced.
            QFAIL(qPrintable(QStringLiteral("accepted as %1").arg(valor)));
        } catch (const UserError& e) {
            // what() holds CP1252 bytes, so it is converted back before being compared with the
            // expected QString.
            QCOMPARE(fromCp1252(e.what()), mensaje);
        }
    }

    // The upper bound reads by the same rules and names itself in its messages.
    void hasta_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<int>("valor");     // when accepted
        QTest::addColumn<QString>("mensaje"); // empty when accepted
        QTest::newRow("simple") << " +200" << 200 << QString();
        QTest::newRow("negativo") << "-3" << -3 << QString();
        QTest::newRow("letras") << "2OO" << 0
                                << QStringLiteral("El valor de \"ID Hasta\" debe ser un número entero: \"2OO\".");
        QTest::newRow("fuera de rango")
            << "2147483648" << 0
            << QStringLiteral("El valor de \"ID Hasta\" está fuera del rango de los números enteros "
                              "(-2147483648 a 2147483647): \"2147483648\".");
    }
    void hasta()
    {
        QFETCH(QString, texto);
        QFETCH(int, valor);
        QFETCH(QString, mensaje);
        // One body serves both outcomes. An accepted text must come with an empty message. For a
        // rejected text the throw skips both checks, so its valor column is never read.
        try {
            QCOMPARE(leerHasta(toCp1252(texto)), valor);
            QVERIFY2(mensaje.isEmpty(), "accepted");
        } catch (const UserError& e) {
            QCOMPARE(fromCp1252(e.what()), mensaje);
        }
    }
};

QTEST_MAIN(TestLeerDesde)
#include "test_leer_desde.moc"

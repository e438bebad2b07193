/*
 * Checks two text helpers against tables of rows: paraTerminal, which turns bytes into text that a
 * terminal shows literally, and comoMotivo, which lowers a reason's first letter unless capitals
 * form a word. Each _data slot builds rows that the slot of the same name fetches, calls the
 * helper through std::string and compares the result exactly, so the tables fix the escape format.
 */
#include <QtTest>

#include "cli/texto_terminal.h"

// Text from the databases and the command line on its way to a terminal.
class TestTextoTerminal : public QObject {
    Q_OBJECT

private slots:
    void paraTerminal_data()
    {
        QTest::addColumn<QByteArray>("texto");
        // saltos decides only whether a line feed may pass: with true a\n-b stays as it is, with
        // false a\nb becomes a\x0ab.
        QTest::addColumn<bool>("saltos");
        QTest::addColumn<QByteArray>("visto");
        QTest::newRow("plain") << QByteArray("ART-000001") << false << QByteArray("ART-000001");
        QTest::newRow("accents and signs") << QByteArray("PEÑA ¿año? € “x”") << false
                                           << QByteArray("PEÑA ¿año? € “x”");
        // Escaped bytes appear as \xNN with two lower-case hex digits, so the sequence reaches the
        // terminal as plain text.
        QTest::newRow("clear screen") << QByteArray("\x1b[2J") << false << QByteArray("\\x1b[2J");
        QTest::newRow("window title") << QByteArray("\x1b]0;hola\x07" "fin") << false
                                      << QByteArray("\\x1b]0;hola\\x07fin");
        QTest::newRow("title ended by ST") << QByteArray("\x1b]2;t\x1b\\") << false << QByteArray("\\x1b]2;t\\x1b\\");
        // Even with saltos true the carriage return is escaped; only the line feed passes.
        QTest::newRow("carriage return") << QByteArray("a\rb") << true << QByteArray("a\\x0db");
        QTest::newRow("backspace, tab, DEL") << QByteArray("a\bb\tc\x7f") << false << QByteArray("a\\x08b\\x09c\\x7f");
        // The explicit length 3 keeps the zero byte inside the array; without it the text would
        // end after "a".
        QTest::newRow("zero byte") << QByteArray("a\0b", 3) << false << QByteArray("a\\x00b");
        QTest::newRow("line end in a key") << QByteArray("a\nb") << false << QByteArray("a\\x0ab");
        QTest::newRow("line end in a message") << QByteArray("a\n-b") << true << QByteArray("a\n-b");
        // A C1 control encoded as two UTF-8 bytes is escaped by its code point, as a single \x
        // byte.
        QTest::newRow("C1 CSI") << QByteArray("\xc2\x9b" "2J") << false << QByteArray("\\x9b2J");
        QTest::newRow("C1 from an undefined Windows-1252 byte") << QByteArray("\xc2\x8d") << false
                                                                << QByteArray("\\x8d");
        QTest::newRow("right-to-left override") << QByteArray("a\xe2\x80\xae" "b") << false
                                                << QByteArray("a\\u202eb");
        QTest::newRow("isolate") << QByteArray("\xe2\x81\xa6x\xe2\x81\xa9") << false << QByteArray("\\u2066x\\u2069");
        // A byte that is not valid UTF-8 becomes the replacement character rather than an escape.
        QTest::newRow("raw 8-bit CSI is no UTF-8") << QByteArray("\x9b" "2J") << false
                                                   << QByteArray("\xef\xbf\xbd" "2J");
        QTest::newRow("empty") << QByteArray() << true << QByteArray();
    }
    void paraTerminal()
    {
        QFETCH(QByteArray, texto);
        QFETCH(bool, saltos);
        QFETCH(QByteArray, visto);
        // The leading :: reaches the free function rather than this slot of the same name.
        QCOMPARE(QByteArray::fromStdString(::paraTerminal(texto.toStdString(), saltos)), visto);
    }

    // Reasons after "envio-cli: " begin in lower case; capitals that are a word stay.
    void comoMotivo_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QString>("motivo");
        QTest::newRow("sentence") << "No se sabe dónde" << "no se sabe dónde";
        QTest::newRow("already lower") << "no hay diario" << "no hay diario";
        QTest::newRow("abbreviation") << "I/O error" << "I/O error";
        QTest::newRow("capitals") << "SQLITE_FULL" << "SQLITE_FULL";
        QTest::newRow("one letter") << "A" << "A";
        QTest::newRow("empty") << "" << "";
    }
    void comoMotivo()
    {
        QFETCH(QString, texto);
        QFETCH(QString, motivo);
        QCOMPARE(QString::fromStdString(::comoMotivo(texto.toStdString())), motivo);
    }
};

QTEST_GUILESS_MAIN(TestTextoTerminal)
#include "test_texto_terminal.moc"

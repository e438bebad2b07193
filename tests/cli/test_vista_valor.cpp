// Keys and values on the terminal: one escaping for both, so that different data never look
// alike and no data can pass for an escape or close its quotes.
#include <QtTest>

#include "cli/resumen.h"
#include "core/cp1252.h"
#include "db/value.h"

class TestVistaValor : public QObject {
    Q_OBJECT

private slots:
    void valores_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // Windows-1252, as stored
        QTest::addColumn<QString>("visto");
        QTest::newRow("plain") << QByteArray("hola") << "\"hola\"";
        QTest::newRow("CR LF") << QByteArray("x\r\ny") << "\"x\\x0d\\x0ay\"";
        QTest::newRow("two blanks") << QByteArray("x  y") << "\"x  y\"";
        QTest::newRow("tab") << QByteArray("a\tb") << "\"a\\x09b\"";
        QTest::newRow("ESC") << QByteArray("\x1b[2J") << "\"\\x1b[2J\"";
        QTest::newRow("NUL") << QByteArray("a\0b", 3) << "\"a\\x00b\"";
        QTest::newRow("quotes") << QByteArray("dijo \"no\"") << "\"dijo \\\"no\\\"\"";
        QTest::newRow("a backslash that looks like an escape") << QByteArray("x\\x0dy") << "\"x\\\\x0dy\"";
        QTest::newRow("Windows-1252") << QByteArray("a\xf1o \x80") << QString::fromUtf8("\"año €\"");
    }
    void valores()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, visto);
        QCOMPARE(QString::fromStdString(vistaValor(db::Value::text(bytes.toStdString()))), visto);
    }

    // Every pair of different values is shown differently; and a key escapes as a value does.
    void distintosSeVenDistintos()
    {
        const QList<QByteArray> valores{"x\r\ny", "x  y", "x\\x0d\\x0ay", "x\ty", "x\\ty", "x\"y", "x\\\"y"};
        QSet<QString> vistos;
        for (const QByteArray& v : valores) {
            const std::string s = v.toStdString();
            vistos << QString::fromStdString(vistaValor(db::Value::text(s)));
            // Keys are not quoted, but escaped alike.
            QCOMPARE(QString::fromStdString(claveEnTerminal(s)),
                     QString::fromStdString(vistaValor(db::Value::text(s))).mid(1).chopped(1).replace("\\\"", "\""));
        }
        QCOMPARE(vistos.size(), valores.size());
    }

    void largoCortadoFueraDeLasComillas()
    {
        const std::string largo(50, 'a');
        const QString visto = QString::fromStdString(vistaValor(db::Value::text(largo), 10));
        QCOMPARE(visto, QStringLiteral("\"aaaaaaaaaa\"…"));
    }
};

QTEST_GUILESS_MAIN(TestVistaValor)
#include "test_vista_valor.moc"

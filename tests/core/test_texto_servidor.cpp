// Texts that come from the server or its client library, read as what they are.
#include <QtTest>

#include <string>

#include "core/cp1252.h"

class TestTextoServidor : public QObject {
    Q_OBJECT

private slots:
    void decodes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ascii") << QByteArray("lock conflict on no wait transaction") << "lock conflict on no wait transaction";
        // A trigger's exception text: metadata, always UTF-8.
        QTest::newRow("utf8 accents") << QByteArray("regla de auditor\xC3\xAD" "a: compa\xC3\xB1\xC3\xAD" "a")
                                      << QString::fromUtf8("regla de auditoría: compañía");
        QTest::newRow("utf8 four bytes") << QByteArray("emoji \xF0\x9F\x98\x80 fin") << QString::fromUtf8("emoji 😀 fin");
        // Data quoted through a connection without a character set: the stored Windows-1252 bytes.
        QTest::newRow("cp1252 accents") << QByteArray("valor \"auditor\xED" "a \x80 5\"") << QString::fromUtf8("valor \"auditoría € 5\"");
        // One byte that cannot be UTF-8 makes the whole text Windows-1252.
        QTest::newRow("mixed") << QByteArray("clave \xC3\xB1 y \xF1") << QString::fromUtf8("clave Ã± y ñ");
        QTest::newRow("cut utf8 at the end") << QByteArray("corta \xC3") << QString::fromUtf8("corta Ã");
        QTest::newRow("overlong utf8") << QByteArray("\xC0\xAF") << QString::fromUtf8("À¯");
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void decodes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QCOMPARE(fromServerText(std::string_view(bytes.constData(), std::size_t(bytes.size()))), expected);
    }
};

QTEST_GUILESS_MAIN(TestTextoServidor)
#include "test_texto_servidor.moc"

// Text in a column's character set: shown as what it is, and typed text put into that set
// only when the set can hold every character of it.
#include <QtTest>

#include "core/juego_caracteres.h"

class TestJuegoCaracteres : public QObject {
    Q_OBJECT

private slots:
    void texto_data()
    {
        QTest::addColumn<QString>("juego");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("texto");
        // 0xF1, 0x80 and 0x9C are ñ, € and œ in Windows-1252.
        QTest::newRow("WIN1252") << "WIN1252" << QByteArray("a\xf1o \x80 \x9c") << QString::fromUtf8("año € œ");
        // C3 B1, the UTF-8 for ñ, is shown as two Windows-1252 characters, not decoded.
        QTest::newRow("NONE reads as Windows-1252") << "NONE" << QByteArray("\xc3\xb1") << QString::fromUtf8("Ã±");
        QTest::newRow("UTF8, four bytes") << "UTF8" << QByteArray("emoji \xf0\x9f\x98\x80 \xc3\xb1")
                                          << QString::fromUtf8("emoji 😀 ñ");
        QTest::newRow("UNICODE_FSS") << "UNICODE_FSS" << QByteArray("\xc3\xa1") << QString::fromUtf8("á");
        // Unlike WIN1252, ISO8859_1 maps 0x80 to the control U+0080, not €.
        QTest::newRow("ISO8859_1") << "ISO8859_1" << QByteArray("\xbf\xe9\x80") << QString::fromUtf8("¿é\u0080");
        QTest::newRow("WIN1251") << "WIN1251" << QByteArray("\xcf\xf0\xe8") << QString::fromUtf8("При");
        // Bytes appear as uppercase hex inside x'…', the zero byte included, which is why the row
        // gives the size 3.
        QTest::newRow("OCTETS in hex") << "OCTETS" << QByteArray("\x00\xff" "A", 3) << QStringLiteral("x'00FF41'");
        QTest::newRow("empty") << "UTF8" << QByteArray() << QString();
    }
    void texto()
    {
        QFETCH(QString, juego);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, texto);
        const JuegoCaracteres j = JuegoCaracteres::deNombre(juego.toStdString());
        QCOMPARE(QString::fromStdString(j.nombre()), juego);
        QCOMPARE(j.texto(std::string_view(bytes.constData(), std::size_t(bytes.size()))), texto);
        // Among these rows only OCTETS is expected not to be readable.
        QCOMPARE(j.legible(), juego != "OCTETS");
    }

    // Typed text (UTF-8) into the set's bytes; empty expected: the set cannot hold it.
    void bytes_data()
    {
        QTest::addColumn<QString>("juego");
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("cabe");
        // Ñ, ú and € fit Windows-1252 as D1, FA and 80.
        QTest::newRow("WIN1252") << "WIN1252" << QString::fromUtf8("Ñandú €") << QByteArray("\xd1" "and\xfa \x80") << true;
        QTest::newRow("WIN1252, emoji") << "WIN1252" << QString::fromUtf8("😀emoji") << QByteArray() << false;
        // U+202E has no Windows-1252 byte, so the whole text is refused.
        QTest::newRow("WIN1252, reordering mark") << "WIN1252" << QString::fromUtf8("\u202eRLO") << QByteArray() << false;
        // A typed '?' is kept as the byte '?' and still counts as fitting; ¿ becomes BF.
        QTest::newRow("WIN1252, a question mark is itself") << "WIN1252" << QStringLiteral("¿?") << QByteArray("\xbf?")
                                                            << true;
        QTest::newRow("NONE as Windows-1252") << "NONE" << QString::fromUtf8("año") << QByteArray("a\xf1o") << true;
        QTest::newRow("NONE, Chinese") << "NONE" << QString::fromUtf8("中") << QByteArray() << false;
        QTest::newRow("UTF8") << "UTF8" << QString::fromUtf8("😀emoji") << QByteArray("\xf0\x9f\x98\x80" "emoji") << true;
        // ISO8859_1 has no euro sign, unlike WIN1252.
        QTest::newRow("ISO8859_1, euro") << "ISO8859_1" << QString::fromUtf8("€") << QByteArray() << false;
        QTest::newRow("WIN1251") << "WIN1251" << QString::fromUtf8("При") << QByteArray("\xcf\xf0\xe8") << true;
        QTest::newRow("WIN1251, accent") << "WIN1251" << QString::fromUtf8("á") << QByteArray() << false;
        // OCTETS refuses every typed text, even plain ASCII.
        QTest::newRow("OCTETS takes no typed text") << "OCTETS" << QStringLiteral("A") << QByteArray() << false;
    }
    void bytes()
    {
        QFETCH(QString, juego);
        QFETCH(QString, texto);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, cabe);
        const auto r = JuegoCaracteres::deNombre(juego.toStdString()).bytes(texto);
        // Bytes are compared only when the text fits; refused rows carry an empty array that is
        // never read.
        QCOMPARE(r.has_value(), cabe);
        if (r)
            QCOMPARE(QByteArray::fromStdString(*r), bytes);
    }

    void porNumero()
    {
        // Numeric set ids: 4 is UTF8, 53 is WIN1252, 0 is NONE; a default-built set is WIN1252.
        QCOMPARE(JuegoCaracteres::deId(4).nombre(), std::string("UTF8"));
        QCOMPARE(JuegoCaracteres::deId(53).nombre(), std::string("WIN1252"));
        QCOMPARE(JuegoCaracteres::deId(0).nombre(), std::string("NONE"));
        QCOMPARE(JuegoCaracteres().nombre(), std::string("WIN1252"));
        // A number this system does not know: named, shown in hex.
        const JuegoCaracteres raro = JuegoCaracteres::deId(250);
        QCOMPARE(raro.nombre(), std::string("juego 250"));
        QVERIFY(!raro.legible());
        QCOMPARE(raro.texto("A"), QStringLiteral("x'41'"));
        // An empty name falls back to WIN1252, as the default constructor does.
        QCOMPARE(JuegoCaracteres::deNombre("").nombre(), std::string("WIN1252"));
    }
};

QTEST_GUILESS_MAIN(TestJuegoCaracteres)
#include "test_juego_caracteres.moc"

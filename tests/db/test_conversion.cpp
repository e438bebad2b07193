// Text converted to an exact-number column, as a parameter or a field takes it: rounded to
// the column's scale, and refused when the rounded value is beyond the column's type.
#include <QtTest>

#include <ibase.h>

#include "db/detail/statement.h"
#include "db/error.h"

// convertTo is called directly on a hand-made Column, with no connection or statement.
class TestConversion : public QObject {
    Q_OBJECT

private slots:
    // tipo is an SQL type code from ibase.h, and escala is a negative count of decimals. Halves
    // round away from zero: …806.5 rounds up to the largest BIGINT, while …807.5 rounds past it
    // and is refused. 92233720368547758.07 at scale -2 is the largest int64 times 1/100. SMALLINT
    // 32767.5 rounds to 32768, which fits 64 bits but not the column type, so the type's own range
    // is checked.
    void textoAEntero_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<int>("escala");
        QTest::addColumn<QString>("texto");
        QTest::addColumn<bool>("cabe");
        QTest::addColumn<qint64>("valor");
        const qint64 max = std::numeric_limits<qint64>::max(), min = std::numeric_limits<qint64>::min();
        QTest::newRow("BIGINT largest") << SQL_INT64 << 0 << "9223372036854775807" << true << max;
        QTest::newRow("BIGINT largest, rounded down") << SQL_INT64 << 0 << "9223372036854775807.4" << true << max;
        QTest::newRow("BIGINT rounded up past the largest") << SQL_INT64 << 0 << "9223372036854775807.5" << false << 0LL;
        QTest::newRow("BIGINT rounded up to the largest") << SQL_INT64 << 0 << "9223372036854775806.5" << true << max;
        QTest::newRow("BIGINT one past the largest") << SQL_INT64 << 0 << "9223372036854775808" << false << 0LL;
        QTest::newRow("BIGINT smallest") << SQL_INT64 << 0 << "-9223372036854775808" << true << min;
        QTest::newRow("BIGINT smallest, rounded up") << SQL_INT64 << 0 << "-9223372036854775808.4" << true << min;
        QTest::newRow("BIGINT rounded past the smallest") << SQL_INT64 << 0 << "-9223372036854775808.5" << false << 0LL;
        QTest::newRow("NUMERIC(18,2) largest") << SQL_INT64 << -2 << "92233720368547758.07" << true << max;
        QTest::newRow("NUMERIC(18,2) rounded past it") << SQL_INT64 << -2 << "92233720368547758.075" << false << 0LL;
        QTest::newRow("SMALLINT rounded past the largest") << SQL_SHORT << 0 << "32767.5" << false << 0LL;
        QTest::newRow("SMALLINT rounded past the smallest") << SQL_SHORT << 0 << "-32768.5" << false << 0LL;
        QTest::newRow("INTEGER with blanks") << SQL_LONG << 0 << " -12 " << true << -12LL;
        QTest::newRow("INTEGER rounded half away from zero") << SQL_LONG << 0 << "-2.5" << true << -3LL;
    }
    // The accepted value is compared as an exact value with the row's scale, so valor is the
    // scaled integer and not the written number.
    void textoAEntero()
    {
        QFETCH(int, tipo);
        QFETCH(int, escala);
        QFETCH(QString, texto);
        QFETCH(bool, cabe);
        QFETCH(qint64, valor);
        db::detail::Column c;
        c.type = unsigned(tipo);
        c.scale = escala;
        const db::Value v = db::Value::text(texto.toStdString());
        if (!cabe) {
            // The return keeps a refused row from reaching the comparison below.
            QVERIFY_THROWS_EXCEPTION(db::Error, db::detail::convertTo(v, c));
            return;
        }
        QCOMPARE(db::detail::convertTo(v, c), db::Value::exact(valor, escala));
    }
};

QTEST_GUILESS_MAIN(TestConversion)
#include "test_conversion.moc"

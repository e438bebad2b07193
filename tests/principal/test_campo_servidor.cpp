/*
 * Tests ServerField, a read-only field holding a server entry whose onChange handler runs from
 * setText only when the new text differs from the old. Equality is exact, so case and trailing
 * blanks count, and the text is already stored when the handler runs or throws.
 */
#include <QLineEdit>
#include <QtTest>

#include <stdexcept>

#include "principal/campo_servidor.h"

class TestServerField : public QObject {
    Q_OBJECT

private slots:
    // Any difference counts: case, a trailing blank, or going to or from empty.
    void handlerRunsOnlyWhenTextDiffers_data()
    {
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("assigned");
        QTest::addColumn<int>("runs");
        QTest::newRow("empty to entry") << QString() << "localhost:/srv/a" << 1;
        QTest::newRow("same entry") << "localhost:/srv/a" << "localhost:/srv/a" << 0;
        QTest::newRow("empty to empty") << QString() << QString() << 0;
        QTest::newRow("entry to other") << "localhost:/srv/a" << "localhost:/srv/b" << 1;
        QTest::newRow("only case differs") << "/srv/a" << "/SRV/A" << 1;
        QTest::newRow("trailing blank") << "/srv/a" << "/srv/a " << 1;
        QTest::newRow("entry to empty") << "/srv/a" << QString() << 1;
    }
    void handlerRunsOnlyWhenTextDiffers()
    {
        QFETCH(QString, initial);
        QFETCH(QString, assigned);
        QFETCH(int, runs);
        ServerField field;
        field.setText(initial); // no handler yet
        int count = 0;
        QString seen;
        // The handler captures the field and a counter, so it records both how often it runs and
        // the text it sees.
        field.onChange = [&] {
            ++count;
            seen = field.text(); // the new text is in place when the handler runs
        };
        field.setText(assigned);
        QCOMPARE(count, runs);
        QCOMPARE(field.text(), assigned);
        if (runs)
            QCOMPARE(seen, assigned);
    }

    void exceptionReachesTheCaller()
    {
        ServerField field;
        field.onChange = [] { throw std::runtime_error("catalogo"); };
        // An exception thrown by the handler leaves setText and reaches the caller.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, field.setText("/srv/a"));
        // The text stays set; setting it again is no change and raises nothing.
        QCOMPARE(field.text(), QStringLiteral("/srv/a"));
        field.setText("/srv/a");
    }

    void operatorCannotEdit()
    {
        ServerField field;
        int count = 0;
        field.onChange = [&] { ++count; };
        field.setText("/srv/a");
        field.show();
        // Typed characters and Backspace leave the text alone; the count stays at 1, from the
        // earlier setText.
        QTest::keyClicks(field.editor(), "xyz");
        QTest::keyClick(field.editor(), Qt::Key_Backspace);
        QCOMPARE(field.text(), QStringLiteral("/srv/a"));
        QVERIFY(field.editor()->isReadOnly());
        QCOMPARE(count, 1);
    }
};

QTEST_MAIN(TestServerField)
#include "test_campo_servidor.moc"

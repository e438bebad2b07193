// The one place that reads what a refused write means: the transaction a conflict names, and
// the decision between a row still locked and another writer's committed change.
#include <QtTest>

#include <ibase.h>

#include "db/database.h"
#include "db/error.h"
#include "db/failure.h"

// Checks two readers of a refused write, each through a QtTest `_data` table whose rows the paired
// slot fetches by column name. `db::concurrentTransaction` pulls the transaction number out of a
// server message. `db::classifyWriteFailure` sorts an error into one of four `WriteFailure`
// classes, given the error code, the wait settings and the elapsed time.
class TestFailure : public QObject {
    Q_OBJECT

private slots:
    void transaccionConcurrente_data()
    {
        QTest::addColumn<QString>("mensaje");
        QTest::addColumn<qint64>("numero"); // -1: none
        QTest::newRow("the server's three lines")
            << "deadlock\n-update conflicts with concurrent update\n-concurrent transaction number is 1234" << qint64(1234);
        QTest::newRow("followed by more text") << "x\n-concurrent transaction number is 77\n-At block line: 3" << qint64(77);
        QTest::newRow("no number") << "deadlock\n-update conflicts with concurrent update" << qint64(-1);
        // The phrase alone yields nothing; digits must follow it for a number to be returned.
        QTest::newRow("the phrase without digits") << "concurrent transaction number is abc" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
        QTest::newRow("a trigger's exception") << "exception 1\n-RECHAZO\n-fila rechazada" << qint64(-1);
    }
    void transaccionConcurrente()
    {
        QFETCH(QString, mensaje);
        QFETCH(qint64, numero);
        const auto n = db::concurrentTransaction(mensaje.toStdString());
        // An empty result is mapped to -1 so it compares against the table's sentinel.
        QCOMPARE(n ? qint64(*n) : qint64(-1), numero);
    }

    // Without a connection to ask, the decision rests on the codes, the settings and the time
    // the statement took (a connection that cannot be asked counts as "not active").
    void clasificacion_data()
    {
        QTest::addColumn<qint64>("codigo");
        QTest::addColumn<bool>("espera");
        QTest::addColumn<int>("plazo");  // seconds
        QTest::addColumn<int>("tardo");  // milliseconds
        QTest::addColumn<int>("clase");
        // Enum values are carried as ints so QTest can fetch them from a plain column.
        const int refused = int(db::WriteFailure::Refused), locked = int(db::WriteFailure::StillLocked),
                  conflict = int(db::WriteFailure::Conflict), lost = int(db::WriteFailure::LinkLost);
        QTest::newRow("a trigger's exception") << qint64(isc_except) << true << 30 << 5 << refused;
        QTest::newRow("a lost link") << qint64(isc_net_read_err) << true << 30 << 5 << lost;
        QTest::newRow("a no-wait conflict") << qint64(isc_lock_conflict) << false << 0 << 3 << locked;
        // 30010 ms against a 30 s wait means the wait ran out, so the row is treated as still
        // locked.
        QTest::newRow("waited the whole 30 s") << qint64(isc_update_conflict) << true << 30 << 30010 << locked;
        // 29100 ms is still treated as the wait running out, since a timer may fire about a second
        // early.
        QTest::newRow("the timer fired a second early") << qint64(isc_deadlock) << true << 30 << 29100 << locked;
        // 2000 ms of a possible 30 s means the wait ended early, which is read as the other writer
        // committing.
        QTest::newRow("ended after 2 s of 30: the other committed") << qint64(isc_deadlock) << true << 30 << 2000 << conflict;
        QTest::newRow("a 1 s wait that ran out") << qint64(isc_deadlock) << true << 1 << 900 << locked;
        QTest::newRow("ended at once with a 1 s wait") << qint64(isc_deadlock) << true << 1 << 20 << conflict;
    }
    void clasificacion()
    {
        QFETCH(qint64, codigo);
        QFETCH(bool, espera);
        QFETCH(int, plazo);
        QFETCH(int, tardo);
        QFETCH(int, clase);
        // A default-constructed Database with no path gives a connection that cannot be asked.
        db::Database sinConexion;
        // The message stays fixed across rows, so only the code, settings and time vary the
        // outcome.
        const db::Error e("deadlock\n-update conflicts with concurrent update\n-concurrent transaction number is 9",
                          std::intptr_t(codigo));
        const auto r = db::classifyWriteFailure(e, sinConexion,
                                                {db::Isolation::ReadCommitted, espera, unsigned(plazo), false},
                                                std::chrono::milliseconds(tardo));
        QCOMPARE(int(r), clase);
    }
};

QTEST_GUILESS_MAIN(TestFailure)
#include "test_failure.moc"

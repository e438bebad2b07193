// Why a server cannot be reached: the end a connection string names, the port written after
// ':' by mistake, and the reason a plain connection finds, against real sockets.
#include <QtTest>

#include <chrono>

#include "db/database.h"
#include "db/error.h"
#include "db/network_failure.h"
#include "tests/support/fake_listener.h"

// Checks the server-entry helpers of db, both on literal strings and against a local listener
// whose port is only known at run time, so expected texts get that port filled in for each row.
class TestNetworkFailure : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs a connection string with the host and port serverAddress should find; a
    // string without a port expects the service name "gds_db".
    void address_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("host"); // empty: no server named
        QTest::addColumn<QString>("port");
        QTest::newRow("host") << "srv:/datos/a.fdb" << "srv" << "gds_db";
        QTest::newRow("host and port") << "srv/3051:/datos/a.fdb" << "srv" << "3051";
        QTest::newRow("host and service") << "srv/fb_alt:/datos/a.fdb" << "srv" << "fb_alt";
        // Brackets around an IPv6 host are dropped from the expected host.
        QTest::newRow("IPv6") << "[::1]:/a.fdb" << "::1" << "gds_db";
        QTest::newRow("IPv6 and port") << "[::1]/3051:/a.fdb" << "::1" << "3051";
        QTest::newRow("URL") << "inet://srv:3051//datos/a.fdb" << "srv" << "3051";
        QTest::newRow("URL without port") << "inet://srv/datos/a.fdb" << "srv" << "gds_db";
        QTest::newRow("URL IPv6") << "inet6://[::1]:3051//a.fdb" << "::1" << "3051";
        // Paths with no host part give no address, even with a ':' inside the path or a drive
        // letter before it.
        QTest::newRow("local path") << "/datos/a.fdb" << "" << "";
        QTest::newRow("local path with a colon") << "/datos/a:b.fdb" << "" << "";
        QTest::newRow("relative local path") << "datos/a.fdb" << "" << "";
        QTest::newRow("drive letter") << "C:\\tavlora\\a.fdb" << "" << "";
        // Incomplete entries also give none: an empty host, a '/' with no port after it, or a '['
        // never closed.
        QTest::newRow("empty host") << ":/a.fdb" << "" << "";
        QTest::newRow("empty port") << "srv/:/a.fdb" << "" << "";
        QTest::newRow("unclosed bracket") << "[::1/3050:/a.fdb" << "" << "";
    }
    void address()
    {
        QFETCH(QString, path);
        QFETCH(QString, host);
        QFETCH(QString, port);
        const auto a = db::serverAddress(path.toStdString());
        // A result must exist exactly when a host is expected; host and port are compared only
        // then.
        QCOMPARE(a.has_value(), !host.isEmpty());
        if (a) {
            QCOMPARE(QString::fromStdString(a->host), host);
            QCOMPARE(QString::fromStdString(a->port), port);
        }
    }

    // Only a host followed by ':', digits and another ':' is malformed; "localhost:abc:/x" has
    // words, "C:3050:\\x" starts with a drive letter, and the URL and local path have no such host
    // part.
    void portAfterColon_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("malformed");
        QTest::newRow("port after colon") << "localhost:3050:/srv/datos/general.fdb" << true;
        QTest::newRow("port after colon, relative") << "srv:3050:datos/general.fdb" << true;
        QTest::newRow("port after slash") << "localhost/3050:/srv/datos/general.fdb" << false;
        QTest::newRow("plain host") << "localhost:/srv/datos/general.fdb" << false;
        QTest::newRow("colon later in the path") << "localhost:/srv/a:1:b.fdb" << false;
        QTest::newRow("words after colon") << "localhost:abc:/x" << false;
        QTest::newRow("drive letter") << "C:3050:\\x" << false;
        QTest::newRow("URL") << "inet://srv:3050/x" << false;
        QTest::newRow("local path") << "/srv/3050:/x" << false;
    }
    void portAfterColon()
    {
        QFETCH(QString, path);
        QFETCH(bool, malformed);
        QCOMPARE(db::portAfterColon(path.toStdString()), malformed);
    }

    // A plain connection to a port nobody listens on, to one that never answers, and to one
    // that answers (nothing to add then).
    void probe_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("start");
        // The port is appended to each start in probe, since the listener gets it only when built;
        // an empty start means probeConnection has nothing to add.
        QTest::newRow("refused") << int(FakeListener::Mode::Refuses) << "-Connection refused on port ";
        QTest::newRow("no answer") << int(FakeListener::Mode::NeverAnswers) << "-No answer on port ";
        QTest::newRow("answers") << int(FakeListener::Mode::Listens) << "";
    }
    void probe()
    {
        QFETCH(int, mode);
        QFETCH(QString, start);
        FakeListener fake{FakeListener::Mode(mode)};
        const int port = fake.port();
        const std::string line =
            db::probeConnection({"127.0.0.1", std::to_string(port)}, std::chrono::milliseconds(500));
        // With port 40000 the refused row expects "-Connection refused on port 40000"; the
        // answering row expects an empty string.
        QCOMPARE(QString::fromStdString(line), start.isEmpty() ? QString() : start + QString::number(port));
    }

    // The client's own attempt: a refused port gets its reason added, and a port after ':'
    // is refused before any attempt, naming the entry.
    void attach_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("end");
        // With '/' before the port the entry is well formed, so the client really tries, is
        // refused, and the reason line follows the client's own lines.
        QTest::newRow("refused") << "127.0.0.1/%1:/nada/general.fdb"
                                 << "-Failed to establish a connection.\n-Connection refused on port %1";
        QTest::newRow("port after colon") << "127.0.0.1:%1:/nada/general.fdb"
                                          << "Malformed server entry \"127.0.0.1:%1:/nada/general.fdb\": the port "
                                             "goes after \"/\" (host/port:/dir)";
    }
    void attach()
    {
        QFETCH(QString, form);
        QFETCH(QString, end);
        // One refusing listener serves both rows; in the malformed row its port only fills the
        // text, since no attempt is made.
        FakeListener fake(FakeListener::Mode::Refuses);
        db::Database d;
        d.setPath(form.arg(fake.port()).toStdString());
        d.params().set("User_Name", "SYSDBA");
        d.params().set("password", "x");
        try {
            d.connect();
            // Reaching this line means connect returned, which fails the row.
            QFAIL("connected");
        } catch (const db::Error& e) {
            const QString text = QString::fromStdString(e.what());
            // Only the end is checked because the client's own lines come first; the full text is
            // printed when the check fails.
            QVERIFY2(text.endsWith(end.arg(fake.port())), qPrintable(text));
        }
        // A failed connect must leave the object unconnected.
        QVERIFY(!d.connected());
    }
};

QTEST_GUILESS_MAIN(TestNetworkFailure)
#include "test_network_failure.moc"

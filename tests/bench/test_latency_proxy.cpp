// The benchmarks' latency proxy, run as the processes the slow-link benchmark starts: bytes
// through it come back whole and in order, no round trip is shorter than the delay asks, a
// new connection pays the emulated handshake, the counters count client turns, a rate limit
// holds a stream to the line's pace, and a frozen proxy forwards nothing until thawed.
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

const QString Proxy = QStringLiteral(ENVIO_LATENCY_PROXY);

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A port nothing listens on right now: the kernel's pick for a socket bound to port 0.
int freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    int port = 0;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0)
        ::close(s);
    return port;
}

bool answers(int port)
{
    for (int i = 0; i < 100; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in a = loopback(port);
        const bool ok = s >= 0 && ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
        if (s >= 0)
            ::close(s);
        if (ok)
            return true;
        QThread::msleep(50);
    }
    return false;
}

// A background process of the proxy's, ended when dropped.
struct Running {
    std::unique_ptr<QProcess> p = std::make_unique<QProcess>();
    explicit Running(const QStringList& args) { p->start(Proxy, args); }
    ~Running()
    {
        p->terminate();
        if (!p->waitForFinished(3000))
            p->kill();
        p->waitForFinished(3000);
    }
};

struct Output {
    int exitCode = -1;
    QString out, err;
};

Output run(const QStringList& args)
{
    QProcess p;
    p.start(Proxy, args);
    Output o;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        o.err = "timed out";
        return o;
    }
    o.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    o.out = QString::fromUtf8(p.readAllStandardOutput());
    o.err = QString::fromUtf8(p.readAllStandardError());
    return o;
}

double figure(const QString& text, const QString& name)
{
    const auto m = QRegularExpression(name + " ([0-9.]+) ms").match(text);
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

qint64 counter(const QString& line, const QString& name)
{
    const auto m = QRegularExpression("\\b" + name + "=([0-9]+)").match(line);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// A client connection of the test's own, to see what the proxy lets through and when.
struct Client {
    int fd = -1;
    explicit Client(int port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in a = loopback(port);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Client()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool send(const QByteArray& bytes) const { return ::send(fd, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size(); }
    // What arrives within ms milliseconds, until `want` bytes are there.
    QByteArray receive(qsizetype want, int ms) const
    {
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (got.size() < want && t.elapsed() < ms) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, int(ms - t.elapsed())) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got.append(buffer, n);
        }
        return got;
    }
};

} // namespace

class TestLatencyProxy : public QObject {
    Q_OBJECT

private slots:
    void delaysAndCounts_data()
    {
        QTest::addColumn<QString>("delayMs");
        QTest::addColumn<bool>("handshake");
        QTest::newRow("no delay") << "0" << true;
        QTest::newRow("15 ms each way") << "15" << true;
        QTest::newRow("2.5 ms each way") << "2.5" << true;
        QTest::newRow("15 ms, no handshake") << "15" << false;
    }

    void delaysAndCounts()
    {
        QFETCH(QString, delayMs);
        QFETCH(bool, handshake);
        const double d = delayMs.toDouble();
        const int echo = freePort(), listen = freePort(), control = freePort();
        QVERIFY(echo && listen && control);
        Running echoServer({"echo", QString::number(echo)});
        QStringList args{"forward", QString::number(listen), "127.0.0.1:" + QString::number(echo), delayMs,
                         "--control", QString::number(control)};
        if (!handshake)
            args << "--no-handshake";
        Running proxy(args);
        QVERIFY(answers(echo));
        QVERIFY(answers(control));
        // answers() opened and closed connections on the control port only.
        QCOMPARE(counter(run({"stats", QString::number(control)}).out, "connections"), 0);

        const Output ping = run({"ping", QString::number(listen), "6", "64", "0"});
        QVERIFY2(ping.exitCode == 0, qPrintable(ping.err));
        // A round trip is two delays at least; a new connection's first answer also waits out
        // the handshake's round trip.
        QVERIFY2(figure(ping.out, "min") >= 2 * d, qPrintable(ping.out));
        QVERIFY2(figure(ping.out, "connect and first answer") >= (handshake ? 4 : 2) * d, qPrintable(ping.out));

        const QString line = run({"stats", QString::number(control)}).out;
        QCOMPARE(counter(line, "connections"), 1);
        QCOMPARE(counter(line, "round_trips"), 6);
        QCOMPARE(counter(line, "bytes_up"), 6 * 64);
        QCOMPARE(counter(line, "bytes_down"), 6 * 64);
        QVERIFY(counter(line, "chunks_up") >= 6);

        // Bytes in uneven pieces both ways at once: ping fails on a lost, doubled or swapped byte.
        const Output stream = run({"ping", QString::number(listen), "1", "1", "3000000"});
        QVERIFY2(stream.exitCode == 0, qPrintable(stream.err));
        QVERIFY2(stream.out.contains("3000000 bytes streamed back whole and in order"), qPrintable(stream.out));
        QCOMPARE(counter(run({"stats", QString::number(control)}).out, "bytes_down"), 6 * 64 + 1 + 3000000);
    }

    // The stream takes at least the time the line needs to carry it (it crosses the limit once
    // each way, at the same time), and nowhere near eight times that (bits taken for bytes).
    void rateLimit_data()
    {
        QTest::addColumn<int>("kbits");
        QTest::addColumn<int>("bytes");
        QTest::newRow("2 Mbit/s") << 2000 << 250000;
        QTest::newRow("10 Mbit/s") << 10000 << 1250000;
    }

    void rateLimit()
    {
        QFETCH(int, kbits);
        QFETCH(int, bytes);
        const int echo = freePort(), listen = freePort();
        QVERIFY(echo && listen);
        Running echoServer({"echo", QString::number(echo)});
        Running proxy({"forward", QString::number(listen), "127.0.0.1:" + QString::number(echo), "1", "--rate",
                       QString::number(kbits)});
        QVERIFY(answers(echo));
        QVERIFY(answers(listen));
        const Output o = run({"ping", QString::number(listen), "1", "1", QString::number(bytes)});
        QVERIFY2(o.exitCode == 0, qPrintable(o.err));
        QVERIFY2(o.out.contains(QString::number(bytes) + " bytes streamed back whole and in order"), qPrintable(o.out));
        const auto m = QRegularExpression("in order in ([0-9.]+) ms").match(o.out);
        QVERIFY2(m.hasMatch(), qPrintable(o.out));
        const double lineMs = bytes * 8.0 / kbits;
        QVERIFY2(m.captured(1).toDouble() >= lineMs, qPrintable(o.out));
        QVERIFY2(m.captured(1).toDouble() < 4 * lineMs, qPrintable(o.out));
    }

    // Frozen, the proxy holds what it is sent in both directions and keeps the connection;
    // thawed, it delivers what waited, in order. The state shows in the counters.
    void freezeAndThaw()
    {
        const int echo = freePort(), listen = freePort(), control = freePort();
        QVERIFY(echo && listen && control);
        Running echoServer({"echo", QString::number(echo)});
        Running proxy({"forward", QString::number(listen), "127.0.0.1:" + QString::number(echo), "1", "--control",
                       QString::number(control), "--no-handshake"});
        QVERIFY(answers(echo));
        QVERIFY(answers(control));
        Client c(listen);
        QVERIFY(c.fd >= 0);
        QVERIFY(c.send("before"));
        QCOMPARE(c.receive(6, 5000), QByteArray("before"));

        const Output frozen = run({"freeze", QString::number(control)});
        QCOMPARE(frozen.exitCode, 0);
        QCOMPARE(counter(frozen.out, "frozen"), 1);
        QVERIFY(c.send("during"));
        QCOMPARE(c.receive(6, 700), QByteArray());
        // A connection made while frozen is accepted and as silent.
        Client late(listen);
        QVERIFY(late.fd >= 0);
        QVERIFY(late.send("late"));
        QCOMPARE(late.receive(4, 300), QByteArray());
        QCOMPARE(counter(run({"stats", QString::number(control)}).out, "frozen"), 1);

        const Output thawed = run({"thaw", QString::number(control)});
        QCOMPARE(thawed.exitCode, 0);
        QCOMPARE(counter(thawed.out, "frozen"), 0);
        QCOMPARE(c.receive(6, 5000), QByteArray("during"));
        QCOMPARE(late.receive(4, 5000), QByteArray("late"));
        QVERIFY(c.send("after"));
        QCOMPARE(c.receive(5, 5000), QByteArray("after"));
    }

    // A control command the proxy does not know is answered as an error and changes nothing.
    void unknownControlCommand()
    {
        const int echo = freePort(), listen = freePort(), control = freePort();
        Running proxy({"forward", QString::number(listen), "127.0.0.1:" + QString::number(echo), "1", "--control",
                       QString::number(control)});
        QVERIFY(answers(control));
        Client c(control);
        QVERIFY(c.fd >= 0);
        QVERIFY(c.send("melt\n"));
        QVERIFY(c.receive(1000, 5000).startsWith("error: "));
        QCOMPARE(counter(run({"stats", QString::number(control)}).out, "frozen"), 0);
    }

    // Nothing listens behind the proxy: the client's connection is closed, the proxy stays up.
    void targetDown()
    {
        const int nothing = freePort(), listen = freePort(), control = freePort();
        Running proxy({"forward", QString::number(listen), "127.0.0.1:" + QString::number(nothing), "1", "--control",
                       QString::number(control)});
        QVERIFY(answers(control));
        const Output ping = run({"ping", QString::number(listen), "1", "8", "0"});
        QVERIFY(ping.exitCode != 0);
        QVERIFY2(ping.err.startsWith("envio-latency-proxy: "), qPrintable(ping.err));
        QCOMPARE(counter(run({"stats", QString::number(control)}).out, "connections"), 0);
    }

    void badArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("nothing") << QStringList{};
        QTest::newRow("negative delay") << QStringList{"forward", "1", "127.0.0.1:2", "-3"};
        QTest::newRow("port not a number") << QStringList{"forward", "x1", "127.0.0.1:2", "3"};
        QTest::newRow("port out of range") << QStringList{"forward", "1", "127.0.0.1:70000", "3"};
        QTest::newRow("unknown option") << QStringList{"forward", "1", "127.0.0.1:2", "3", "--fast"};
        QTest::newRow("rate not a number") << QStringList{"forward", "1", "127.0.0.1:2", "3", "--rate", "fast"};
        QTest::newRow("rate zero") << QStringList{"forward", "1", "127.0.0.1:2", "3", "--rate", "0"};
        QTest::newRow("rate missing") << QStringList{"forward", "1", "127.0.0.1:2", "3", "--rate"};
        QTest::newRow("freeze without port") << QStringList{"freeze"};
        QTest::newRow("unknown command") << QStringList{"relay", "1"};
    }

    void badArguments()
    {
        QFETCH(QStringList, args);
        const Output o = run(args);
        QVERIFY(o.exitCode == 1 || o.exitCode == 2);
        QVERIFY(!o.err.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLatencyProxy)
#include "test_latency_proxy.moc"

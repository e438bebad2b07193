// The benchmarks' latency proxy, run as the processes the slow-link benchmark starts: bytes
// through it come back whole and in order, no round trip is shorter than the delay asks, a
// new connection pays the emulated handshake, and the counters count client turns.
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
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

/*
 * Runs the latency proxy as a child process that forwards port to the server with a delay. Tests
 * talk to it by starting the same program again with an order and the control port.
 */
#include "tests/support/latency_proxy.h"

#include <QCoreApplication>
#include <QThread>

QString LatencyProxy::program()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../bench/envio-latency-proxy");
}

LatencyProxy::LatencyProxy(int port, int serverPort, int delayMs) : port_(port), control_(port + 1)
{
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(program(), {QStringLiteral("forward"), QString::number(port_),
                               QStringLiteral("127.0.0.1:%1").arg(serverPort), QString::number(delayMs),
                               QStringLiteral("--control"), QString::number(control_)});
    process_.waitForStarted();
    // stats is polled up to 100 times at 50 ms intervals, about five seconds, until the answer
    // contains frozen=. If it never does, construction still finishes.
    for (int i = 0; i < 100 && !command("stats").contains(QStringLiteral("frozen=")); ++i)
        QThread::msleep(50);
}

LatencyProxy::~LatencyProxy()
{
    // terminate asks the proxy to quit; if it has not exited within three seconds it is killed.
    process_.terminate();
    if (!process_.waitForFinished(3000))
        process_.kill();
    process_.waitForFinished(3000);
}

QString LatencyProxy::command(const char* order) const
{
    QProcess c;
    c.start(program(), {QString::fromLatin1(order), QString::number(control_)});
    c.waitForFinished(5000);
    return QString::fromUtf8(c.readAllStandardOutput());
}

std::string LatencyProxy::entry(const fixtures::TestServer& server, const std::filesystem::path& dir) const
{
    return "127.0.0.1/" + std::to_string(port_) + ":" + server.entry(dir).substr(server.address.size() + 1);
}

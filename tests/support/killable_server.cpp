/*
 * Starts and stops a separate Firebird server through scripts/test-server.sh. Its pid and SYSDBA
 * password are read from files the script writes in the server directory. The file also offers a
 * row source that kills that server with SIGKILL at a chosen row.
 */
#include "tests/support/killable_server.h"

#include <QProcess>
#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

KillableServer::KillableServer(std::filesystem::path dir, std::string config)
    : dir_(std::move(dir)), port_(freePort()), config_(std::move(config))
{
}

void KillableServer::start()
{
    std::filesystem::remove(dir_ / "server.pid");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The extra configuration reaches the script through the environment.
    env.insert(QStringLiteral("ENVIO_TEST_SERVER_CONF"), QString::fromStdString(config_));
    p.setProcessEnvironment(env);
    p.start(ENVIO_SOURCE_DIR "/scripts/test-server.sh",
            {"start", QString::fromStdString(dir_.string()), QString::number(port_)});
    QVERIFY(p.waitForFinished(60000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    // The password is the first line of this file, and an empty read fails the test.
    std::ifstream in(dir_ / "sysdba.password");
    std::getline(in, password_);
    QVERIFY(!password_.empty());
}

void KillableServer::stop()
{
    QProcess::execute(ENVIO_SOURCE_DIR "/scripts/test-server.sh", {"stop", QString::fromStdString(dir_.string())});
}

pid_t KillableServer::pid() const
{
    std::ifstream in(dir_ / "server.pid");
    // The pid stays 0 when the file is missing or unreadable.
    pid_t pid = 0;
    in >> pid;
    return pid;
}

std::string KillableServer::entry(const std::filesystem::path& path) const
{
    return "localhost/" + std::to_string(port_) + ":" + path.string();
}

bool KillingSource::siguiente(FilaAEscribir& row)
{
    // The count rises before the comparison, so row 1 kills on the first call and row 0 never
    // matches. The kill comes before the row is fetched, so that fetch already meets a dead
    // server.
    if (++seen_ == row_)
        ::kill(pid_, SIGKILL);
    return source_.siguiente(row);
}

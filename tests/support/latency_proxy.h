#pragma once
#include <QProcess>
#include <QString>

#include <filesystem>
#include <string>

#include "fixtures/fixtures.h"

// The project's latency proxy (bench/envio-latency-proxy) in front of the private test server,
// ready once its control port (port + 1) answers: a link a test can slow, freeze and thaw.
class LatencyProxy {
public:
    LatencyProxy(int port, int serverPort, int delayMs);
    ~LatencyProxy();
    LatencyProxy(const LatencyProxy&) = delete;
    LatencyProxy& operator=(const LatencyProxy&) = delete;

    // A control order ("freeze", "thaw", "stats"): what the proxy answers.
    QString command(const char* order) const;
    int port() const { return port_; }
    // The server entry of the fixture server in `dir`, reached through this proxy.
    std::string entry(const fixtures::TestServer& server, const std::filesystem::path& dir) const;

    // The built proxy beside the test programs.
    static QString program();

private:
    QProcess process_;
    int port_, control_;
};

#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "transfer/fuente_filas.h"

// A free TCP port on the loopback address, as the system hands it out.
int freePort();

// A Firebird server of the test's own, on a free port, for tests that kill it in the middle
// of a run and start it again. Stopped when the test is done (stop()).
class KillableServer {
public:
    // `dir`: the server's directory (scripts/test-server.sh makes it); `config`: lines added to
    // its firebird.conf ("WireCrypt = Disabled").
    explicit KillableServer(std::filesystem::path dir, std::string config = {});

    // Starts it, or starts it again after a kill: a killed server may linger as a zombie with
    // nobody to reap it, so its pid file goes first. Fails the current test when it does not
    // come up.
    void start();
    void stop();
    pid_t pid() const;
    int port() const { return port_; }
    const std::string& sysdbaPassword() const { return password_; }
    // "localhost/PORT:path", the entry for a file or directory it serves.
    std::string entry(const std::filesystem::path& path) const;

private:
    std::filesystem::path dir_;
    int port_ = 0;
    std::string password_;
    std::string config_;
};

// The origin rows, with the server killed (SIGKILL) when row `row` is asked for; 0: never.
class KillingSource : public FuenteFilas {
public:
    KillingSource(FuenteFilas& source, int row, pid_t pid) : source_(source), row_(row), pid_(pid) {}
    std::size_t total() override { return source_.total(); }
    bool siguiente(FilaAEscribir& row) override;

private:
    FuenteFilas& source_;
    int row_, seen_ = 0;
    pid_t pid_;
};

#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/value.h"
#include "fixtures/fixtures.h"
#include "tests/support/cli_runner.h"

// Fixture servers built under directories of the private test server: the one way a test opens
// one of their companies, runs a statement in it, and names two of them on envio-cli's command
// line. Statements run as SYSDBA; envio-cli signs in as the given user (SYSDBA by default, with
// the server's own password). The server is read from the environment when first needed, so
// that a missing one fails the test that needs it rather than the test program's start.
class CompanyServers {
public:
    explicit CompanyServers(std::string user = "SYSDBA", std::string password = {});

    const fixtures::TestServer& server() const;
    // The server entry of a fixture server directory, as envio-cli takes it.
    std::string entry(const std::filesystem::path& serverDir) const { return server().entry(serverDir); }

    // Company `code` of the fixture server in `serverDir`, connected.
    std::unique_ptr<db::Database> company(const std::filesystem::path& serverDir,
                                          const std::string& code = "001") const;
    // The same company connected through a Database of the caller's (its settings kept).
    void connect(db::Database& d, const std::filesystem::path& serverDir, const std::string& code = "001") const;
    // One statement in its own transaction, committed.
    void exec(const std::filesystem::path& serverDir, const std::string& sql,
              const std::vector<db::Value>& params = {}, const std::string& code = "001") const;

    // envio-cli's arguments for a run of `kind` from company 001 of `origin` to company 001 of
    // `destination`, then `more`.
    std::vector<std::string> sendArgs(const std::filesystem::path& origin, const std::filesystem::path& destination,
                                      const std::string& kind, const std::vector<std::string>& more = {}) const;
    // envio-cli in this process with both passwords in its environment, plus `variables`.
    CliRun run(const std::vector<std::string>& args, const std::map<std::string, std::string>& variables = {}) const;

private:
    mutable std::optional<fixtures::TestServer> server_;
    std::string user_, password_;
};

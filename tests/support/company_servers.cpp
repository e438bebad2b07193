/*
 * Builds connections, statements and envio-cli invocations against fixture servers, all through
 * one lazily read TestServer. company and exec connect as SYSDBA with the server's password. run
 * instead hands envio-cli the configured password, or the server's when none was given, through
 * its environment.
 */
#include "tests/support/company_servers.h"

#include "db/query.h"
#include "db/transaction.h"

namespace fs = std::filesystem;

CompanyServers::CompanyServers(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password))
{
}

const fixtures::TestServer& CompanyServers::server() const
{
    // The server is read on first use and cached in the mutable optional, which lets a const
    // object fill it; later calls reuse the cached value.
    if (!server_)
        server_ = fixtures::TestServer::fromEnvironment();
    return *server_;
}

std::unique_ptr<db::Database> CompanyServers::company(const fs::path& serverDir, const std::string& code) const
{
    auto d = std::make_unique<db::Database>();
    connect(*d, serverDir, code);
    return d;
}

void CompanyServers::connect(db::Database& d, const fs::path& serverDir, const std::string& code) const
{
    // Each company lives at datos/<code>/tavlora.fdb under the server directory, and that path is
    // turned into a server entry.
    d.setPath(server().entry(serverDir / "datos" / code / "tavlora.fdb"));
    d.params().set("User_Name", "SYSDBA");
    d.params().set("password", server().sysdbaPassword);
    d.connect();
}

void CompanyServers::exec(const fs::path& serverDir, const std::string& sql, const std::vector<db::Value>& params,
                          const std::string& code) const
{
    auto d = company(serverDir, code);
    db::Transaction tr(*d);
    tr.start();
    db::Query q(*d, tr);
    q.setSql(sql);
    // Parameters are bound by position, in the order given.
    for (std::size_t i = 0; i < params.size(); ++i)
        q.setParam(i, params[i]);
    q.execute();
    tr.commit();
}

std::vector<std::string> CompanyServers::sendArgs(const fs::path& origin, const fs::path& destination,
                                                  const std::string& kind, const std::vector<std::string>& more) const
{
    // Both sides use company 001 and the same user.
    std::vector<std::string> a{"--origen-servidor",  entry(origin),      "--origen-usuario",  user_,
                               "--origen-compania",  "001",              "--destino-servidor", entry(destination),
                               "--destino-usuario",  user_,              "--destino-compania", "001",
                               "--tipo",             kind};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

CliRun CompanyServers::run(const std::vector<std::string>& args, const std::map<std::string, std::string>& variables) const
{
    const std::string& password = password_.empty() ? server().sysdbaPassword : password_;
    std::map<std::string, std::string> v = variables;
    // emplace leaves unchanged any entry the caller already put in variables, so a test can pass a
    // different password on purpose.
    v.emplace("ENVIO_ORIGEN_CLAVE", password);
    v.emplace("ENVIO_DESTINO_CLAVE", password);
    return runCli(args, v);
}

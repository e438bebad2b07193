/*
 * Creates a temporary directory and, when creation succeeded, hands it to the Firebird server with
 * mode 0775.
 */
#include "tests/support/server_temp_dir.h"

#include "fixtures/fixtures.h"

ServerTempDir::ServerTempDir()
{
    if (dir_.isValid())
        fixtures::handToServer(path(), std::filesystem::perms(0775));
}

std::filesystem::path ServerTempDir::path() const { return dir_.path().toStdString(); }

std::string ServerTempDir::file(const std::string& name) const { return (path() / name).string(); }

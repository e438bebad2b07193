#pragma once
#include <QTemporaryDir>

#include <filesystem>
#include <string>

// A temporary directory that a Firebird server running as user firebird can reach and write
// in (QTemporaryDir makes it 0700 for its owner only). Removed with its contents at the end.
class ServerTempDir {
public:
    ServerTempDir();
    bool isValid() const { return dir_.isValid(); }
    std::filesystem::path path() const;
    // path() / name, as a std::string for database paths.
    std::string file(const std::string& name) const;

private:
    QTemporaryDir dir_;
};

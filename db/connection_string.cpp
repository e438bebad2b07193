/*
 * Turns a Windows-1252 database path into the client's form: a drive-letter path loses its drive
 * and has every '\' turned into '/', and all paths pass through fileNameFromCp1252.
 */
#include "db/connection_string.h"

#include <algorithm>

#include "core/file_name.h"

namespace db {

namespace {

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

} // namespace

bool hasDriveLetter(const std::string& path)
{
    return path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':';
}

std::string clientPath(const std::string& path)
{
    if (!hasDriveLetter(path))
        return fileNameFromCp1252(path);
    // Example: "C:\data\x.fdb" drops "C:" to "\data\x.fdb", which the replace turns into
    // "/data/x.fdb".
    std::string local = path.substr(2);
    std::replace(local.begin(), local.end(), '\\', '/');
    // "C:" alone names the current folder of the drive.
    if (local.empty())
        local = ".";
    return fileNameFromCp1252(local);
}

} // namespace db

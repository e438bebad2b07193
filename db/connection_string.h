#pragma once
#include <string>

namespace db {

// A path that starts with a Windows drive letter ("C:\tavlora\x.fdb", "C:/x", "C:"). The client
// reads whatever stands before the first ':' as a host name, so on this platform such a path
// would become a name lookup of host "C"; a one-letter host is taken for a drive, as the
// client does on Windows.
bool hasDriveLetter(const std::string& path);

// What the client is given for a database path held as Windows-1252 bytes: UTF-8, the file
// system's encoding, and a drive-letter path as the local path it names here (the drive's
// root is the file system's root, '\' the separator: "C:\tavlora\x.fdb" -> "/tavlora/x.fdb").
// "host:/path", "host/port:/path" and plain local paths keep their form.
std::string clientPath(const std::string& path);

} // namespace db

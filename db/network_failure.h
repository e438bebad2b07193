#pragma once
#include <chrono>
#include <optional>
#include <string>

namespace db {

// The TCP end of a connection string that names a server: "host:/path", "host/port:/path",
// "[v6]/port:/path", "inet://host:port/path". Nothing for a local path.
struct ServerAddress {
    std::string host;
    std::string port; // a number or a service name; "gds_db" when the string gives none
};
std::optional<ServerAddress> serverAddress(const std::string& clientPath);

// "host:3050:/dir": a port written after ':' instead of '/'. The client would take the
// number for the first part of the file's path and knock on the default port.
bool portAfterColon(const std::string& path);

// When the client says only that it could not establish a connection, one plain TCP
// connection to the same end tells why. The answer is a line in the client's style, added to
// its text: "-Connection refused on port 3158", "-Host unreachable (port 3050)", "-No answer on
// port 3050"; empty when the end answers now or the reason is another.
std::string probeConnection(const ServerAddress& address, std::chrono::milliseconds timeout);

} // namespace db

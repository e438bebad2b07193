/*
 * Finds the server end of a Firebird connection string, spots a port written after a colon, and
 * probes that end with a plain TCP connect to explain a failed attach. serverAddress and
 * portAfterColon only parse text. probeConnection resolves the host, tries each address with a
 * non-blocking connect bounded by the timeout, and maps the last errno to one line of text.
 */
#include "db/network_failure.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "db/connection_string.h"

namespace db {

namespace {

bool allDigits(const std::string& s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Owns a descriptor and closes it on destruction, so every return from tryConnect releases the
// socket.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// errno of one non-blocking connect, ETIMEDOUT when nothing came back in time; 0 on success.
int tryConnect(const addrinfo& a, std::chrono::milliseconds timeout)
{
    // Non-blocking, so the wait is bounded by poll instead of the system's own connect timeout.
    Socket s(::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol));
    if (s.fd() < 0)
        return errno;
    if (::connect(s.fd(), a.ai_addr, a.ai_addrlen) == 0)
        return 0;
    if (errno != EINPROGRESS)
        return errno;
    pollfd p{s.fd(), POLLOUT, 0};
    int n;
    // poll is restarted when a signal interrupts it; 0 ready descriptors means the timeout ran
    // out.
    do
        n = ::poll(&p, 1, int(timeout.count()));
    while (n < 0 && errno == EINTR);
    if (n == 0)
        return ETIMEDOUT;
    int error = 0;
    socklen_t length = sizeof error;
    // Writable means the connect finished; SO_ERROR then gives 0 for success or the reason it
    // failed.
    if (n < 0 || ::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

} // namespace

std::optional<ServerAddress> serverAddress(const std::string& path)
{
    for (const char* scheme : {"inet://", "inet4://", "inet6://"}) {
        const std::string prefix(scheme);
        if (path.rfind(prefix, 0) != 0)
            continue;
        const std::string rest = path.substr(prefix.size());
        std::string authority = rest.substr(0, rest.find('/'));
        ServerAddress a{authority, "gds_db"};
        if (!authority.empty() && authority[0] == '[') {
            const auto close = authority.find(']');
            if (close == std::string::npos)
                return std::nullopt;
            a.host = authority.substr(1, close - 1);
            if (close + 1 < authority.size() && authority[close + 1] == ':')
                a.port = authority.substr(close + 2);
        } else if (const auto colon = authority.find(':'); colon != std::string::npos) {
            a.host = authority.substr(0, colon);
            a.port = authority.substr(colon + 1);
        }
        if (a.host.empty() || a.port.empty())
            return std::nullopt;
        return a;
    }
    // A path that hasDriveLetter accepts is taken as local.
    if (hasDriveLetter(path))
        return std::nullopt;
    std::string head;
    // Example: [::1]/3051:/base gives host ::1 and port 3051; [::1]:/base keeps gds_db, since no
    // slash follows the bracket.
    if (!path.empty() && path[0] == '[') {
        const auto close = path.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        const auto colon = path.find(':', close);
        if (colon == std::string::npos)
            return std::nullopt;
        ServerAddress a{path.substr(1, close - 1), "gds_db"};
        // colon lies past close, so close + 1 is within the string.
        if (path[close + 1] == '/')
            a.port = path.substr(close + 2, colon - close - 2);
        if (a.host.empty() || a.port.empty())
            return std::nullopt;
        return a;
    }
    const auto colon = path.find(':');
    if (colon == std::string::npos || colon == 0)
        return std::nullopt;
    head = path.substr(0, colon);
    // A local path with a colon further on ("/datos/a:b") names no server.
    if (head.find('/') == 0)
        return std::nullopt;
    // Example: server/3051:/base gives host server and port 3051; server:/base gives host server
    // and gds_db.
    const auto slash = head.find('/');
    ServerAddress a{head.substr(0, slash), slash == std::string::npos ? "gds_db" : head.substr(slash + 1)};
    if (a.host.empty() || a.port.empty())
        return std::nullopt;
    return a;
}

bool portAfterColon(const std::string& path)
{
    // Bracketed and inet strings carry their port in their own way, so they never count.
    if (hasDriveLetter(path) || path.rfind("inet", 0) == 0 || (!path.empty() && path[0] == '['))
        return false;
    const auto first = path.find(':');
    if (first == std::string::npos || first == 0 || path.substr(0, first).find('/') != std::string::npos)
        return false;
    const auto second = path.find(':', first + 1);
    // Example: host:3050:/dir has 3050 between the two colons and gives true; host:/dir has no
    // second colon and gives false.
    return second != std::string::npos && allDigits(path.substr(first + 1, second - first - 1));
}

std::string probeConnection(const ServerAddress& address, std::chrono::milliseconds timeout)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The service name the client uses by default may be missing from /etc/services.
    const std::string port = address.port == "gds_db" ? "3050" : address.port;
    // An unresolvable host gives no line, which leaves the client's own text alone.
    if (::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
        return {};
    // The last address's reason is the one kept, as the client tries them in turn.
    int error = 0;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        error = tryConnect(*a, timeout);
        if (error == 0)
            break;
    }
    ::freeaddrinfo(found);
    // A reached end (error 0) and any other errno both give an empty string.
    switch (error) {
    case ECONNREFUSED:
        return "-Connection refused on port " + port;
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
        return "-Host unreachable (port " + port + ")";
    case ETIMEDOUT:
        return "-No answer on port " + port;
    default:
        return {};
    }
}

} // namespace db

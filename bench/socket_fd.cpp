/*
 * Wraps the POSIX socket calls the proxy and ping need. listenOn and connectTo create IPv4 stream
 * sockets owned by SocketFd, and boundPort reads back the port the kernel chose. The two setters
 * change a descriptor in place, and parseAddress splits an address given as text. Failures throw
 * std::runtime_error with strerror(errno), or std::invalid_argument for bad text.
 */
#include "bench/socket_fd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace bench {

namespace {

[[noreturn]] void fail(const std::string& what)
{
    // Reads errno, so it must run right after the failing system call, before anything else can
    // change errno.
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

sockaddr_in address(const std::string& host, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(port));
    // Only "localhost" is mapped. Any other host must be a dotted IPv4 literal, since inet_pton
    // accepts nothing else for AF_INET.
    const std::string h = host == "localhost" ? "127.0.0.1" : host;
    if (inet_pton(AF_INET, h.c_str(), &a.sin_addr) != 1)
        throw std::invalid_argument("not an IPv4 address: " + host);
    return a;
}

} // namespace

void SocketFd::reset(int fd)
{
    // Closes the old descriptor before taking fd; a negative fd_ owns nothing.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

SocketFd listenOn(const std::string& host, int port)
{
    SocketFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s)
        fail("socket");
    // SO_REUSEADDR lets a restarted listener bind a port still in TIME_WAIT; its result is not
    // checked.
    const int on = 1;
    ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in a = address(host, port);
    if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        fail("bind " + host + ":" + std::to_string(port));
    if (::listen(s.get(), 64) != 0)
        fail("listen");
    return s;
}

int boundPort(const SocketFd& s)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
        fail("getsockname");
    return ntohs(a.sin_port);
}

SocketFd connectTo(const std::string& host, int port)
{
    SocketFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s)
        fail("socket");
    const sockaddr_in a = address(host, port);
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        fail("connect " + host + ":" + std::to_string(port));
    setNoDelay(s.get());
    return s;
}

void setNoDelay(int fd)
{
    const int on = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        fail("TCP_NODELAY");
}

void setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    // F_GETFL comes first so that O_NONBLOCK is added to the existing flags instead of replacing
    // them.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        fail("O_NONBLOCK");
}

std::pair<std::string, int> parseAddress(const std::string& text)
{
    const auto colon = text.rfind(':');
    const std::string host = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
    const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
    std::size_t used = 0;
    int p = -1;
    try {
        p = std::stoi(port, &used);
    } catch (const std::exception&) {
    }
    if (used != port.size() || p < 0 || p > 65535)
        throw std::invalid_argument("not a port: " + text);
    return {host, p};
}

} // namespace bench

#pragma once
#include <string>
#include <utility>

// Small pieces of POSIX sockets shared by the latency proxy and its ping check; loopback only.
namespace bench {

// A file descriptor closed when dropped.
class SocketFd {
public:
    SocketFd() = default;
    explicit SocketFd(int fd) : fd_(fd) {}
    ~SocketFd() { reset(); }
    SocketFd(SocketFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    SocketFd& operator=(SocketFd&& o) noexcept
    {
        if (this != &o)
            reset(std::exchange(o.fd_, -1));
        return *this;
    }
    SocketFd(const SocketFd&) = delete;
    SocketFd& operator=(const SocketFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// A listening socket on host:port (port 0: any free port); throws std::runtime_error.
SocketFd listenOn(const std::string& host, int port);
// The port a listening socket got.
int boundPort(const SocketFd& s);
// A blocking connection to host:port, TCP_NODELAY set; throws std::runtime_error.
SocketFd connectTo(const std::string& host, int port);
// Small writes leave at once: the proxy and the ping time single packets, not Nagle's wait.
void setNoDelay(int fd);
void setNonBlocking(int fd);
// "host:port" or "port" (host 127.0.0.1); throws std::invalid_argument.
std::pair<std::string, int> parseAddress(const std::string& text);

} // namespace bench

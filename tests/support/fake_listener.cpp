#include "tests/support/fake_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

FakeListener::FakeListener(Mode mode)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        throw std::runtime_error("no port for the fake listener");
    port_ = ntohs(a.sin_port);
    if (mode == Mode::Refuses)
        return;
    if (mode == Mode::Listens) {
        if (::listen(fd_, SOMAXCONN) != 0)
            throw std::runtime_error("the fake listener cannot listen");
        return;
    }
    // A queue of one, taken by a connection of our own that is never accepted: the kernel
    // drops the next connection's first packet, as a silent firewall does.
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::listen(fd_, 0) != 0 || filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("the fake listener cannot fill its queue");
}

FakeListener::~FakeListener()
{
    if (filler_ >= 0)
        ::close(filler_);
    if (fd_ >= 0)
        ::close(fd_);
}

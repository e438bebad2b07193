/*
 * Holds the echo server and the ping client that runs behind a proxy. runEcho accepts connections
 * and gives each a detached thread that sends back whatever it reads. ping connects, times count
 * round trips of size bytes and checks that each comes back equal. It then streams streamBytes
 * from a second thread while the calling thread reads them back, and compares them byte by byte.
 * sendAll and receiveAll loop until the whole buffer has moved and retry on EINTR.
 */
#include "bench/ping_pong.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "bench/socket_fd.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// send may take fewer bytes than asked, so this loops. MSG_NOSIGNAL turns a closed peer into an
// EPIPE exception instead of a SIGPIPE.
void sendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("send: ") + std::strerror(errno));
        }
        data += n;
        size -= std::size_t(n);
    }
}

// A zero return (the peer closed) or any error but EINTR throws, so a short echo never passes as
// complete.
void receiveAll(int fd, char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("the echo ended early");
        data += n;
        size -= std::size_t(n);
    }
}

// The byte at offset k of the stream: varies within and across pieces, so a lost, doubled or
// swapped piece shows.
char streamByte(std::size_t k) { return char((k * 131 + k / 7) & 0xff); }

void echoConnection(SocketFd c)
{
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(c.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        // A failed send ends only this connection. The thread returns and SocketFd closes the
        // socket.
        try {
            sendAll(c.get(), buffer, std::size_t(n));
        } catch (const std::exception&) {
            return;
        }
    }
}

} // namespace

void runEcho(const std::string& host, int port)
{
    SocketFd listener = listenOn(host, port);
    for (;;) {
        SocketFd c(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!c) {
            // These errors leave the listener usable, so the loop keeps accepting.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            throw std::runtime_error(std::string("accept: ") + std::strerror(errno));
        }
        setNoDelay(c.get());
        std::thread(echoConnection, std::move(c)).detach();
    }
}

PingResult ping(const std::string& host, int port, int count, std::size_t size, std::size_t streamBytes)
{
    PingResult r;
    const auto beforeConnect = Clock::now();
    SocketFd s = connectTo(host, port);
    std::vector<char> out(size), in(size);
    for (int i = 0; i < count; ++i) {
        // The payload differs per message, so a stale answer from an earlier round trip fails the
        // comparison. Message 1, byte 2, for example, is 9.
        for (std::size_t k = 0; k < size; ++k)
            out[k] = char(i * 7 + int(k));
        const auto t0 = Clock::now();
        sendAll(s.get(), out.data(), size);
        receiveAll(s.get(), in.data(), size);
        const auto t1 = Clock::now();
        r.roundTripsMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        // Unlike the round trips, this time includes the connect.
        if (i == 0)
            r.firstFromConnectMs = std::chrono::duration<double, std::milli>(t1 - beforeConnect).count();
        if (in != out)
            throw std::runtime_error("message " + std::to_string(i) + " came back changed");
    }

    // The stream: written by a second thread in pieces of 1 to 9000 bytes while this one reads.
    std::vector<char> stream(streamBytes);
    for (std::size_t k = 0; k < streamBytes; ++k)
        stream[k] = streamByte(k);
    const auto t0 = Clock::now();
    std::exception_ptr writeError;
    std::thread writer([&] {
        try {
            std::size_t at = 0, piece = 1;
            while (at < streamBytes) {
                const std::size_t n = std::min(piece, streamBytes - at);
                sendAll(s.get(), stream.data() + at, n);
                at += n;
                // Piece sizes run 1, 8, 57, 400, 2801, 1606 and so on.
                piece = piece * 7 % 9001 + 1;
            }
        } catch (...) {
            writeError = std::current_exception();
        }
    });
    // The reading is done here while the writer sends. If one thread wrote everything first, both
    // directions could fill their buffers and block for good.
    std::vector<char> back(streamBytes);
    std::exception_ptr readError;
    try {
        receiveAll(s.get(), back.data(), streamBytes);
    } catch (...) {
        readError = std::current_exception();
        ::shutdown(s.get(), SHUT_RDWR); // lets a blocked writer out
    }
    // The join must come before any rethrow, because the writer captures these locals by
    // reference. A write error is reported ahead of a read error.
    writer.join();
    if (writeError)
        std::rethrow_exception(writeError);
    if (readError)
        std::rethrow_exception(readError);
    r.streamBytes = streamBytes;
    // The time runs until the last byte is back and the writer has been joined.
    r.streamMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    for (std::size_t k = 0; k < streamBytes; ++k)
        if (back[k] != stream[k])
            throw std::runtime_error("the stream came back changed at byte " + std::to_string(k));
    return r;
}

} // namespace bench

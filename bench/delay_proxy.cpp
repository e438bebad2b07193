#include "bench/delay_proxy.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "bench/socket_fd.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t stopRequested = 0;
void onStop(int) { stopRequested = 1; }

constexpr std::size_t ReadSize = 64 * 1024;
// A leg stops reading while this much waits to be written, so a fast sender cannot fill memory.
constexpr std::size_t QueueLimit = 8 * 1024 * 1024;
// On a rate-limited leg a read is cut into packets of this size, each due when the line has
// carried it, so the far side sees bytes arrive at the line's pace and not in 64 KB bursts.
constexpr std::size_t PacketSize = 1460;
// A control client that says nothing for this long is answered as if it had asked for stats.
constexpr auto ControlQuiet = std::chrono::milliseconds(1000);

struct Chunk {
    Clock::time_point due;
    std::vector<char> bytes; // empty: the sender closed its side, forwarded as a shutdown
    std::size_t sent = 0;
};

// One direction of a connection.
struct Leg {
    std::deque<Chunk> queue;
    std::size_t queued = 0;
    Clock::time_point lineFree{}; // rate-limited: when the line has sent what it was given
    bool readClosed = false;  // end of stream read from the source
    bool writeClosed = false; // and forwarded

    // The time the next chunk is due, when one waits.
    std::optional<Clock::time_point> nextDue() const
    {
        if (queue.empty())
            return std::nullopt;
        return queue.front().due;
    }
    bool wantsRead(std::size_t limit) const { return !readClosed && queued < limit; }
    bool wantsWrite(Clock::time_point now) const { return !queue.empty() && queue.front().due <= now; }
};

struct ControlClient {
    SocketFd socket;
    std::string request;
    Clock::time_point accepted;
};

struct Link {
    SocketFd client, server;
    Leg up, down; // up: client to server
    Clock::time_point accepted;
    bool clientSpokeLast = false;
    bool broken = false;
    bool done() const { return broken || (up.writeClosed && down.writeClosed); }
};

class Proxy {
public:
    explicit Proxy(const ProxyOptions& o) : options_(o), buffer_(ReadSize)
    {
        if (o.rateBitsPerSecond)
            // About a tenth of a second of the line: a queue the size of a modest router's.
            queueLimit_ = std::min<std::size_t>(QueueLimit, ReadSize + o.rateBitsPerSecond / 80);
        listener_ = listenOn(o.listenHost, o.listenPort);
        setNonBlocking(listener_.get());
        if (o.controlPort) {
            control_ = listenOn(o.listenHost, o.controlPort);
            setNonBlocking(control_.get());
        }
    }

    void run()
    {
        while (!stopRequested) {
            Clock::time_point now = Clock::now();
            for (auto& l : links_)
                flush(*l, now);
            std::erase_if(links_, [](const std::unique_ptr<Link>& l) { return l->done(); });

            std::vector<pollfd> fds;
            fds.push_back({listener_.get(), POLLIN, 0});
            fds.push_back({control_ ? control_.get() : -1, POLLIN, 0});
            std::optional<Clock::time_point> wake;
            const auto wakeAt = [&](Clock::time_point t) { wake = wake ? std::min(*wake, t) : t; };
            for (auto& l : links_) {
                addFd(fds, l->client.get(), events(l->up, l->down, now));
                addFd(fds, l->server.get(), events(l->down, l->up, now));
                if (!counters_.frozen)
                    for (const Leg* leg : {&l->up, &l->down})
                        if (auto due = leg->nextDue(); due && *due > now)
                            wakeAt(*due);
            }
            for (const ControlClient& c : controlClients_) {
                fds.push_back({c.socket.get(), POLLIN, 0});
                wakeAt(std::max(now, c.accepted + ControlQuiet));
            }
            timespec timeout{};
            if (wake) {
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*wake - now).count();
                timeout.tv_sec = ns / 1000000000;
                timeout.tv_nsec = ns % 1000000000;
            }
            if (::ppoll(fds.data(), fds.size(), wake ? &timeout : nullptr, nullptr) < 0)
                continue; // a signal: the loop test sees a stop request
            const std::size_t firstControl = 2 + 2 * links_.size();

            now = Clock::now();
            for (std::size_t i = 0; i < links_.size(); ++i) {
                Link& l = *links_[i];
                if (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))
                    readFrom(l, true, now);
                if (fds[3 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))
                    readFrom(l, false, now);
            }
            if (fds[0].revents & POLLIN)
                acceptClients(now);
            // After the data: a caller asking right after its client ended sees that client's
            // last reads counted.
            now = Clock::now();
            for (std::size_t i = 0; i < controlClients_.size(); ++i)
                if (fds[firstControl + i].revents & (POLLIN | POLLHUP | POLLERR) ||
                    now >= controlClients_[i].accepted + ControlQuiet)
                    readControl(controlClients_[i], now);
            std::erase_if(controlClients_, [](const ControlClient& c) { return !c.socket; });
            if (fds[1].revents & POLLIN)
                acceptControl(now);
        }
        std::fprintf(stderr, "envio-latency-proxy: stopped; %s\n", counters_.line().c_str());
    }

private:
    // A socket with nothing to do is left out (fd -1): a closed half would report POLLHUP
    // on every turn while data for the other half waits for its time.
    static void addFd(std::vector<pollfd>& fds, int fd, short e) { fds.push_back({e ? fd : -1, e, 0}); }

    // Poll events of the socket that feeds `from` and drains `to`.
    short events(const Leg& from, const Leg& to, Clock::time_point now) const
    {
        short e = 0;
        if (from.wantsRead(queueLimit_))
            e |= POLLIN;
        if (!counters_.frozen && to.wantsWrite(now))
            e |= POLLOUT;
        return e;
    }

    void readFrom(Link& l, bool fromClient, Clock::time_point now)
    {
        Leg& leg = fromClient ? l.up : l.down;
        if (!leg.wantsRead(queueLimit_))
            return;
        const int fd = fromClient ? l.client.get() : l.server.get();
        const ssize_t n = ::read(fd, buffer_.data(), buffer_.size());
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR)
                l.broken = true;
            return;
        }
        // When the piece has left: at once, or once a limited line has carried it.
        const auto sent = [&](std::size_t bytes) {
            if (!options_.rateBitsPerSecond)
                return now;
            const auto start = std::max(now, leg.lineFree);
            leg.lineFree = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                       double(bytes) * 8 / double(options_.rateBitsPerSecond)));
            return leg.lineFree;
        };
        const auto queue = [&](const char* bytes, std::size_t size) {
            Clock::time_point due = sent(size) + options_.delay;
            if (fromClient && options_.handshake)
                due = std::max(due, l.accepted + 3 * options_.delay);
            if (!leg.queue.empty())
                due = std::max(due, leg.queue.back().due); // order kept whatever the clock does
            leg.queue.push_back(Chunk{due, std::vector<char>(bytes, bytes + size), 0});
            leg.queued += size;
        };
        if (n == 0) {
            leg.readClosed = true;
            queue(nullptr, 0);
        } else {
            const std::size_t piece = options_.rateBitsPerSecond ? PacketSize : std::size_t(n);
            for (std::size_t at = 0; at < std::size_t(n); at += piece)
                queue(buffer_.data() + at, std::min(piece, std::size_t(n) - at));
            if (fromClient) {
                ++counters_.chunksUp;
                counters_.bytesUp += std::uint64_t(n);
                if (!l.clientSpokeLast)
                    ++counters_.roundTrips;
                l.clientSpokeLast = true;
            } else {
                ++counters_.chunksDown;
                counters_.bytesDown += std::uint64_t(n);
                l.clientSpokeLast = false;
            }
        }
    }

    static void flushLeg(Leg& leg, int to, bool& broken, Clock::time_point now)
    {
        while (!broken && leg.wantsWrite(now)) {
            Chunk& c = leg.queue.front();
            if (c.bytes.empty()) {
                ::shutdown(to, SHUT_WR);
                leg.writeClosed = true;
                leg.queue.pop_front();
                continue;
            }
            const ssize_t n = ::send(to, c.bytes.data() + c.sent, c.bytes.size() - c.sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno != EAGAIN && errno != EINTR)
                    broken = true;
                return;
            }
            c.sent += std::size_t(n);
            if (c.sent == c.bytes.size()) {
                leg.queued -= c.bytes.size();
                leg.queue.pop_front();
            }
        }
    }

    void flush(Link& l, Clock::time_point now) const
    {
        if (counters_.frozen)
            return;
        flushLeg(l.up, l.server.get(), l.broken, now);
        flushLeg(l.down, l.client.get(), l.broken, now);
    }

    void acceptClients(Clock::time_point now)
    {
        for (;;) {
            SocketFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!client)
                return;
            auto l = std::make_unique<Link>();
            try {
                // Loopback: a blocking connect returns at once.
                l->server = connectTo(options_.targetHost, options_.targetPort);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "envio-latency-proxy: %s\n", e.what());
                continue; // the client sees its connection closed
            }
            setNonBlocking(l->server.get());
            setNoDelay(client.get());
            l->client = std::move(client);
            l->accepted = now;
            ++counters_.connections;
            links_.push_back(std::move(l));
        }
    }

    void acceptControl(Clock::time_point now)
    {
        for (;;) {
            SocketFd c(::accept4(control_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!c)
                return;
            controlClients_.push_back(ControlClient{std::move(c), {}, now});
        }
    }

    // Reads what the client sent; once a line, the end of its stream or its quiet time is
    // there, acts on it, answers and closes the socket.
    void readControl(ControlClient& c, Clock::time_point now)
    {
        char bytes[256];
        bool ended = now >= c.accepted + ControlQuiet;
        for (;;) {
            const ssize_t n = ::read(c.socket.get(), bytes, sizeof bytes);
            if (n > 0 && c.request.size() < 1024) {
                c.request.append(bytes, std::size_t(n));
                continue;
            }
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR) || n > 0)
                ended = true;
            break;
        }
        const std::size_t eol = c.request.find('\n');
        if (!ended && eol == std::string::npos)
            return;
        std::string command = c.request.substr(0, eol);
        std::erase_if(command, [](char ch) { return ch == '\r' || ch == ' ' || ch == '\t'; });
        std::string text;
        if (command == "freeze" || command == "thaw") {
            counters_.frozen = command == "freeze";
            std::fprintf(stderr, "envio-latency-proxy: %s\n", counters_.frozen ? "frozen" : "thawed");
        }
        if (command.empty() || command == "stats" || command == "freeze" || command == "thaw")
            text = counters_.line() + "\n";
        else
            text = "error: unknown command (stats, freeze, thaw)\n";
        // A new socket's send buffer takes a short line whole.
        (void)!::send(c.socket.get(), text.data(), text.size(), MSG_NOSIGNAL);
        c.socket.reset();
    }

    ProxyOptions options_;
    std::vector<char> buffer_;
    std::size_t queueLimit_ = QueueLimit;
    SocketFd listener_, control_;
    std::vector<std::unique_ptr<Link>> links_;
    std::vector<ControlClient> controlClients_;
    ProxyCounters counters_;
};

} // namespace

std::string ProxyCounters::line() const
{
    return "connections=" + std::to_string(connections) + " round_trips=" + std::to_string(roundTrips) +
           " chunks_up=" + std::to_string(chunksUp) + " chunks_down=" + std::to_string(chunksDown) +
           " bytes_up=" + std::to_string(bytesUp) + " bytes_down=" + std::to_string(bytesDown) +
           " frozen=" + (frozen ? "1" : "0");
}

void runDelayProxy(const ProxyOptions& options)
{
    struct sigaction sa{};
    sa.sa_handler = onStop; // no SA_RESTART: ppoll returns and the loop ends
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // The kernel may wake a sleeper up to 50 us late by default; chunks are due to the microsecond.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    Proxy proxy(options);
    const double ms = std::chrono::duration<double, std::milli>(options.delay).count();
    std::fprintf(stderr, "envio-latency-proxy: %s:%d -> %s:%d, %.1f ms each way (round trip %.1f ms)", options.listenHost.c_str(),
                 options.listenPort, options.targetHost.c_str(), options.targetPort, ms, 2 * ms);
    if (options.rateBitsPerSecond)
        std::fprintf(stderr, ", %.0f kbit/s each way", double(options.rateBitsPerSecond) / 1000);
    if (options.controlPort)
        std::fprintf(stderr, ", control on port %d", options.controlPort);
    std::fprintf(stderr, "\n");
    proxy.run();
}

} // namespace bench

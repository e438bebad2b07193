// envio-latency-proxy: a link between two offices, simulated on loopback for the benchmarks.
//
//   envio-latency-proxy forward LISTEN TARGET DELAY_MS [--rate KBIT_S] [--control PORT] [--no-handshake]
//       forwards LISTEN ([host:]port) to TARGET (host:port), each chunk DELAY_MS late in each
//       direction; --rate: at most KBIT_S kilobits a second each way; --control PORT takes
//       the commands below
//   envio-latency-proxy stats PORT      prints the counters of the proxy whose control port it is
//   envio-latency-proxy freeze PORT     that proxy stops forwarding (connections stay open)
//   envio-latency-proxy thaw PORT       and forwards again, what waited first
//   envio-latency-proxy echo PORT       an echo server (behind a proxy, for ping)
//   envio-latency-proxy ping PORT [COUNT] [SIZE] [STREAM_BYTES]
//       times COUNT round trips of SIZE bytes, then streams STREAM_BYTES through and checks them
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <sys/socket.h>

#include "bench/delay_proxy.h"
#include "bench/ping_pong.h"
#include "bench/socket_fd.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: envio-latency-proxy forward LISTEN TARGET DELAY_MS [--rate KBIT_S] [--control PORT] [--no-handshake]\n"
                         "       envio-latency-proxy stats|freeze|thaw CONTROL_PORT\n"
                         "       envio-latency-proxy echo PORT\n"
                         "       envio-latency-proxy ping PORT [COUNT] [SIZE] [STREAM_BYTES]\n");
    return 2;
}

double number(const std::string& text)
{
    std::size_t used = 0;
    const double v = std::stod(text, &used);
    if (used != text.size() || v < 0)
        throw std::invalid_argument("not a number: " + text);
    return v;
}

int forward(const std::vector<std::string>& a)
{
    bench::ProxyOptions o;
    std::tie(o.listenHost, o.listenPort) = bench::parseAddress(a[1]);
    std::tie(o.targetHost, o.targetPort) = bench::parseAddress(a[2]);
    o.delay = std::chrono::microseconds(static_cast<long long>(number(a[3]) * 1000));
    for (std::size_t i = 4; i < a.size(); ++i) {
        if (a[i] == "--control" && i + 1 < a.size())
            o.controlPort = bench::parseAddress(a[++i]).second;
        else if (a[i] == "--rate" && i + 1 < a.size()) {
            const double kbits = number(a[++i]);
            if (kbits < 1)
                throw std::invalid_argument("a rate of at least 1 kbit/s");
            o.rateBitsPerSecond = static_cast<std::uint64_t>(kbits * 1000);
        }
        else if (a[i] == "--no-handshake")
            o.handshake = false;
        else
            return usage();
    }
    bench::runDelayProxy(o);
    return 0;
}

// Sends COMMAND to a proxy's control port and prints its answer.
int control(const std::string& command, const std::string& address)
{
    const auto [host, port] = bench::parseAddress(address);
    bench::SocketFd s = bench::connectTo(host, port);
    const std::string line = command + "\n";
    if (::send(s.get(), line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size()))
        throw std::runtime_error("cannot send to " + address);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::recv(s.get(), buffer, sizeof buffer, 0)) > 0;)
        text.append(buffer, std::size_t(n));
    if (text.empty())
        throw std::runtime_error("no answer from " + address);
    std::fputs(text.c_str(), stdout);
    return text.starts_with("error:") ? 1 : 0;
}

int ping(const std::vector<std::string>& a)
{
    const auto [host, port] = bench::parseAddress(a[1]);
    const int count = a.size() > 2 ? int(number(a[2])) : 20;
    const std::size_t size = a.size() > 3 ? std::size_t(number(a[3])) : 64;
    const std::size_t stream = a.size() > 4 ? std::size_t(number(a[4])) : 1 << 20;
    if (count < 1 || size < 1)
        return usage();
    const bench::PingResult r = bench::ping(host, port, count, size, stream);
    std::vector<double> ms = r.roundTripsMs;
    std::sort(ms.begin(), ms.end());
    std::printf("ping %s:%d: %d round trips of %zu bytes: min %.2f ms, median %.2f ms, max %.2f ms, "
                "connect and first answer %.2f ms; %zu bytes streamed back whole and in order in %.1f ms\n",
                host.c_str(), port, count, size, ms.front(), ms[ms.size() / 2], ms.back(), r.firstFromConnectMs,
                r.streamBytes, r.streamMs);
    return 0;
}

int run(const std::vector<std::string>& a)
{
    if (a.empty())
        return usage();
    if (a[0] == "forward" && a.size() >= 4)
        return forward(a);
    if ((a[0] == "stats" || a[0] == "freeze" || a[0] == "thaw") && a.size() == 2)
        return control(a[0], a[1]);
    if (a[0] == "echo" && a.size() == 2) {
        const auto [host, port] = bench::parseAddress(a[1]);
        bench::runEcho(host, port);
        return 0;
    }
    if (a[0] == "ping" && a.size() >= 2 && a.size() <= 5)
        return ping(a);
    return usage();
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "envio-latency-proxy: %s\n", e.what());
    }
    return 1;
}

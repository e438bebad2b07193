#pragma once
#include <chrono>
#include <cstdint>
#include <string>

// A TCP forwarder that makes loopback look like a link between two offices: every chunk read
// on one leg is written to the other leg D after it was read, in order, in each direction
// (round trip 2D). This kernel has no netem, so the delay lives in user space. A rate limit
// makes each direction a line of that many bits a second, and the control port can freeze
// every connection (nothing forwarded, nothing closed: a link gone silent) and thaw it again.
namespace bench {

// Totals since the proxy started.
struct ProxyCounters {
    std::uint64_t connections = 0; // accepted client connections
    // Client turns: the client sending again after the server answered (or for the first
    // time). With a request-reply protocol such as Firebird's, one turn is one round trip.
    std::uint64_t roundTrips = 0;
    std::uint64_t chunksUp = 0, chunksDown = 0; // reads from the client / from the server
    std::uint64_t bytesUp = 0, bytesDown = 0;
    bool frozen = false;

    // "connections=N round_trips=N chunks_up=N chunks_down=N bytes_up=N bytes_down=N frozen=0|1"
    std::string line() const;
};

struct ProxyOptions {
    std::string listenHost = "127.0.0.1";
    int listenPort = 0;
    std::string targetHost = "127.0.0.1";
    int targetPort = 0;
    std::chrono::microseconds delay{0}; // each way
    // Bits a second in each direction; 0: as fast as loopback.
    std::uint64_t rateBitsPerSecond = 0;
    // Reads one line from each connection ("stats", "freeze" or "thaw"; an empty line or
    // none at all means "stats"), acts on it, answers with ProxyCounters::line() and closes
    // it; an unknown command gets "error: ..." instead. 0: no control port.
    int controlPort = 0;
    // A new connection's first bytes wait one more round trip, as a TCP handshake would
    // across the link (the proxy accepts on loopback at once).
    bool handshake = true;
};

// Serves until SIGINT or SIGTERM, then prints the totals on stderr. Throws
// std::runtime_error when it cannot listen.
void runDelayProxy(const ProxyOptions& options);

} // namespace bench

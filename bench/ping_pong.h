#pragma once
#include <cstddef>
#include <string>
#include <vector>

// The check of what the latency proxy adds: an echo server behind it and a client that times
// round trips through it and sends a stream whose bytes must come back whole and in order.
namespace bench {

// Echoes every connection on host:port until the process ends; throws when it cannot listen.
void runEcho(const std::string& host, int port);

struct PingResult {
    std::vector<double> roundTripsMs; // one per message, in order
    double firstFromConnectMs = 0;    // the first message's answer, timed from before the connect
    std::size_t streamBytes = 0;
    double streamMs = 0; // first byte sent to last byte back
};

// count messages of size bytes, each sent when the previous one came back, then a stream of
// streamBytes in uneven pieces. Throws std::runtime_error when a byte comes back wrong.
PingResult ping(const std::string& host, int port, int count, std::size_t size, std::size_t streamBytes);

} // namespace bench

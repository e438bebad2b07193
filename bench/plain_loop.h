#pragma once
#include <cstddef>
#include <string>

// The per-row work of a send, written straight on the Firebird object-oriented API with
// nothing of the product's database layer: the yardstick the engine is measured against.
namespace bench {

struct PlainLoopResult {
    std::size_t read = 0;    // origin rows streamed
    std::size_t updated = 0; // destination rows found, updated and committed
    double seconds = 0;      // from the first attach to the last commit
};

struct PlainLoopTask {
    std::string origin;      // database paths as the client takes them (local or host/port:path)
    std::string destination;
    std::string user;
    std::string password;    // empty: none sent (embedded)
    std::string table;       // document table with an integer key
    std::string keyColumn;
    std::string copiedColumn;
    long long lowerBound = 0;
};

// Attaches both databases, streams "select key, copied ... where copied is not null and key > ?"
// from one snapshot of the origin, and per row: starts a read-committed transaction on the
// destination, selects the row by key, updates the one column and commits. Statements are
// prepared once. Throws std::runtime_error with the client's text on failure.
PlainLoopResult runPlainLoop(const PlainLoopTask& task);

} // namespace bench

#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace db {

class Database;
class Error;
struct TransactionSettings;

// What a failed call's first error code (db::Error::code()) says to the engines. The one
// place that reads Firebird's codes for them; the engines never include the client's headers.

// The connection is gone (network, shutdown, a cut from the watchdog): the run stops, it is
// no row's fault.
bool isConnectionLost(std::intptr_t code);
// Another transaction holds the row: a lock wait that ran out, a no-wait conflict, a deadlock,
// an update conflict. Firebird gives one status for all of these.
bool isLockConflict(std::intptr_t code);
// The same codes as GDSCODE values, comma-separated, for a PSQL `WHEN GDSCODE` list.
extern const char* const lockConflictGdsCodes;

// What a refused write of one row means to the run.
enum class WriteFailure {
    Refused,     // the row's own refusal: a trigger, a constraint, a value
    StillLocked, // another transaction still holds the row: the wait ran out, or none was allowed
    Conflict,    // another transaction changed the row and committed while this one waited for it
    LinkLost,    // the connection is gone: whether a commit went through is unknown
};

// Decides it for a write that failed with `e` after running for `took`, in a transaction with
// `settings`. Firebird's status is the same for a wait that ran out, a no-wait conflict and a
// wait that ended because the other writer committed; what tells them apart is whether the
// transaction the message names is still active (asked on `db`, as far as its user may see
// other attachments), else whether the statement waited the whole lock timeout.
WriteFailure classifyWriteFailure(const Error& e, Database& db, const TransactionSettings& settings,
                                  std::chrono::milliseconds took);
// The number in "concurrent transaction number is N", when the message has it.
std::optional<std::int64_t> concurrentTransaction(const std::string& message);
// Whether transaction `id` is active in `db`'s server, as its user can see it (MON$); false
// when it cannot be asked.
bool transactionActive(Database& db, std::int64_t id);

} // namespace db

#pragma once
#include <cstdint>

namespace db {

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

} // namespace db

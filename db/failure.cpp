/*
 * Turns a failed write's error code and message into a WriteFailure. Connection loss and errors
 * that are not lock conflicts are settled by the code alone. A lock conflict is told apart by
 * asking the server whether the transaction the message names is still active, else by how long
 * the statement ran against the lock timeout. transactionActive opens its own short read-committed
 * transaction, so it needs only a connected Database.
 */
#include "db/failure.h"

#include <ibase.h>

#include "db/database.h"
#include "db/error.h"
#include "db/query.h"
#include "db/transaction.h"

namespace db {

// Kept in step with isLockConflict by the static_assert below, which fails the build when the four
// codes differ.
const char* const lockConflictGdsCodes = "335544336, 335544345, 335544451, 335544510";

bool isConnectionLost(std::intptr_t c)
{
    return c == isc_network_error || c == isc_net_read_err || c == isc_net_write_err || c == isc_conn_lost ||
           c == isc_lost_db_connection || c == isc_att_shutdown || c == isc_shutdown || c == isc_bad_db_handle;
}

bool isLockConflict(std::intptr_t c)
{
    return c == isc_deadlock || c == isc_lock_conflict || c == isc_update_conflict || c == isc_lock_timeout;
}

static_assert(isc_deadlock == 335544336 && isc_lock_conflict == 335544345 && isc_update_conflict == 335544451 &&
                  isc_lock_timeout == 335544510,
              "lockConflictGdsCodes lists the codes isLockConflict takes");

std::optional<std::int64_t> concurrentTransaction(const std::string& message)
{
    static const std::string marca = "concurrent transaction number is ";
    const auto pos = message.find(marca);
    if (pos == std::string::npos)
        return std::nullopt;
    std::int64_t n = 0;
    std::size_t i = pos + marca.size(), digitos = 0;
    // At most 18 digits are read, which keeps n below the int64 limit; the scan stops at the first
    // character that is not a digit.
    for (; i < message.size() && message[i] >= '0' && message[i] <= '9' && digitos < 18; ++i, ++digitos)
        n = n * 10 + (message[i] - '0');
    if (!digitos)
        return std::nullopt;
    return n;
}

bool transactionActive(Database& db, std::int64_t id)
{
    if (!db.connected())
        return false;
    // Any failure here, the query included, is caught below and reads as not active.
    try {
        Transaction tr(db);
        tr.start({Isolation::ReadCommitted, false, 0, false});
        Query q(db, tr);
        q.setSql("select 1 from mon$transactions where mon$transaction_id = ? and mon$state = 1");
        q.setParam(0, Value::exact(id));
        q.open();
        const bool activa = !q.eof();
        q.close();
        tr.commit();
        return activa;
    } catch (const Error&) {
        return false;
    }
}

WriteFailure classifyWriteFailure(const Error& e, Database& db, const TransactionSettings& settings,
                                  std::chrono::milliseconds took)
{
    if (isConnectionLost(e.code()))
        return WriteFailure::LinkLost;
    if (!isLockConflict(e.code()))
        return WriteFailure::Refused;
    if (!settings.waitOnLocks)
        return WriteFailure::StillLocked;
    if (const auto n = concurrentTransaction(e.what()); n && transactionActive(db, *n))
        return WriteFailure::StillLocked;
    // Firebird's lock timer ticks in whole seconds and may fire up to one early.
    const std::chrono::milliseconds plazo = std::chrono::seconds(settings.lockTimeout);
    // Worked numbers: lockTimeout 10 gives a plazo of 10000 ms and a casiTodo of 9000 ms, so a
    // write that took 9500 ms counts as having waited it out; lockTimeout 1 gives a casiTodo of
    // 500 ms.
    const auto casiTodo = settings.lockTimeout >= 2 ? plazo - std::chrono::seconds(1) : plazo / 2;
    // A lockTimeout of 0 skips this test and leaves Conflict.
    if (settings.lockTimeout && took >= casiTodo)
        return WriteFailure::StillLocked;
    return WriteFailure::Conflict;
}

} // namespace db

#include "db/failure.h"

#include <ibase.h>

namespace db {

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

} // namespace db

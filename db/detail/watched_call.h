#pragma once
#include <utility>

#include "db/database.h"
#include "db/detail/client.h"

namespace db::detail {

// A client call that may wait on the server: while it runs, a watchdog on another thread
// sees since when (Database::callRunningSince).
template <class F>
decltype(auto) call(Database& db, F&& body)
{
    struct Mark {
        Database& d;
        explicit Mark(Database& d) : d(d) { d.callStarted(); }
        ~Mark() { d.callEnded(); }
    } mark(db);
    return call(std::forward<F>(body));
}

} // namespace db::detail

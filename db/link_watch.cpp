/*
 * Runs one background thread that checks each watched Database's running call at every step. A
 * call that has run longer than bound plus its extra is cut once, and one still running grace
 * after the cut goes to lastResort once. watched_, cut_ and stopping_ are guarded by lock_, which
 * the thread holds except while it sleeps.
 */
#include "db/link_watch.h"

#include <algorithm>

#include "db/database.h"

namespace db {

using Clock = std::chrono::steady_clock;

LinkWatch::LinkWatch(std::chrono::milliseconds bound, std::chrono::milliseconds grace, LastResort lastResort)
    : bound_(bound), grace_(grace), lastResort_(std::move(lastResort)), thread_([this] { run(); })
{
}

LinkWatch::~LinkWatch()
{
    {
        std::lock_guard l(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void LinkWatch::watch(Database& d, std::string name, std::chrono::milliseconds extra)
{
    std::lock_guard l(lock_);
    watched_.push_back(Watched{&d, std::move(name), extra, std::nullopt, {}, false});
}

void LinkWatch::forget(Database& d)
{
    std::lock_guard l(lock_);
    std::erase_if(watched_, [&](const Watched& w) { return w.d == &d; });
}

std::optional<std::string> LinkWatch::cut() const
{
    std::lock_guard l(lock_);
    return cut_;
}

void LinkWatch::run()
{
    // A tenth of the bound between looks, within 50 ms and half a second: a cut comes that
    // late at most, and an idle watch costs nothing measurable.
    const auto step = std::clamp<std::chrono::milliseconds>(bound_ / 10, std::chrono::milliseconds(50),
                                                            std::chrono::milliseconds(500));
    std::unique_lock l(lock_);
    while (!wake_.wait_for(l, step, [this] { return stopping_; })) {
        const auto now = Clock::now();
        for (Watched& w : watched_) {
            const auto since = w.d->callRunningSince();
            if (!since)
                continue;
            // The same start time means the call already cut is still running, so only the grace
            // is left to count.
            if (w.cutCall && *w.cutCall == *since) {
                if (!w.gaveUp && now - w.cutAt > grace_) {
                    w.gaveUp = true;
                    // lastResort_ and Database::cut run with lock_ held, so calling watch, forget
                    // or cut on this LinkWatch from them would deadlock.
                    if (lastResort_)
                        lastResort_(w.name);
                }
                continue;
            }
            if (now - *since > bound_ + w.extra) {
                w.cutCall = since;
                w.cutAt = now;
                if (!cut_)
                    cut_ = w.name;
                w.d->cut();
            }
        }
    }
}

} // namespace db

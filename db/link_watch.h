#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace db {

class Database;

// A thread that cuts a connection whose client call has waited for its server longer than
// the bound (Database::cut), so that the call fails instead of waiting for the operating
// system's TCP timers. A call that still has not returned `grace` after its cut (or that
// cannot be cut: an attach in progress) is handed to `lastResort`, on the watch's thread.
class LinkWatch {
public:
    using LastResort = std::function<void(const std::string& name)>;
    LinkWatch(std::chrono::milliseconds bound, std::chrono::milliseconds grace, LastResort lastResort);
    ~LinkWatch();
    LinkWatch(const LinkWatch&) = delete;
    LinkWatch& operator=(const LinkWatch&) = delete;

    // `extra`: waits the server may legitimately add to a call (a lock timeout).
    void watch(Database& d, std::string name, std::chrono::milliseconds extra = {});
    void forget(Database& d);
    // The name of the first connection cut, if any.
    std::optional<std::string> cut() const;

private:
    struct Watched {
        Database* d;
        std::string name;
        std::chrono::milliseconds extra;
        std::optional<std::chrono::steady_clock::time_point> cutCall; // the call that was cut
        std::chrono::steady_clock::time_point cutAt{};
        bool gaveUp = false;
    };
    void run();

    const std::chrono::milliseconds bound_, grace_;
    const LastResort lastResort_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<Watched> watched_;
    std::optional<std::string> cut_;
    std::thread thread_;
};

} // namespace db

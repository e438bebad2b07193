#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/params.h"

namespace Firebird {
class IXpbBuilder;
class ThrowStatusWrapper;
} // namespace Firebird

namespace db {

class Transaction;

namespace detail {
struct Attachment;
class Dependent;
} // namespace detail

enum class Isolation {
    ServerDefault, // no transaction parameters: the server's default, a snapshot that waits
    ReadCommitted, // read committed, record versions, wait on locks
};

struct TransactionSettings {
    Isolation isolation = Isolation::ServerDefault;
    bool waitOnLocks = true;
    // Seconds a wait on a locked row may last before the statement fails; 0 waits for ever.
    unsigned lockTimeout = 0;
    // Every statement that succeeds is committed with its own execution (no round trip of its
    // own); the transaction goes on.
    bool autocommit = false;
};

// How a connection travels to a server. The defaults leave the client's own configuration
// alone; a local path (embedded access) ignores all of it.
struct LinkSettings {
    // Seconds the client may take to reach the server; 0: the client's default.
    unsigned connectTimeout = 0;
    enum class Encryption { ClientDefault, Required, Enabled };
    Encryption encryption = Encryption::ClientDefault; // Enabled: encrypted when the server agrees
    std::optional<bool> compression;                    // nullopt: the client's default
};

// What the attachment says about its link.
struct LinkState {
    bool remote = false; // through a server over the network (not the engine in this process)
    bool encrypted = false;
    bool compressed = false;
};

// One connection to a database file: a path (server entry + file, or a local path for
// embedded access) and named parameters. "User_Name" and "password" go to the server;
// no character set is given, so texts travel as the bytes stored.
// A path the client reaches through a server over the network ("host:/dir/x.fdb",
// "host/port:/dir/x.fdb"), as opposed to a file the engine opens in this process.
bool isRemotePath(const std::string& path);

class Database {
public:
    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void setPath(std::string path);
    const std::string& path() const { return path_; }
    Params& params() { return params_; }
    const Params& params() const { return params_; }

    // Settings of the transactions started on this connection (its default one included).
    void setTransactionSettings(TransactionSettings settings) { settings_ = settings; }
    TransactionSettings transactionSettings() const { return settings_; }

    // Taken by the next connect().
    void setLinkSettings(LinkSettings settings) { link_ = settings; }
    LinkSettings linkSettings() const { return link_; }
    // Asks the connected attachment (one round trip when remote).
    LinkState linkState();

    // From any thread: aborts the connection (the client closes its socket), so that a call
    // waiting on a silent server fails at once; the connection is then lost. No-op when idle.
    void cut();
    // For a watchdog, from any thread: when the client call running on this connection
    // started; nullopt when none runs.
    std::optional<std::chrono::steady_clock::time_point> callRunningSince() const;

    void connect();    // no-op when connected
    void disconnect(); // rolls back open transactions, releases statements; no-op when idle
    bool connected() const;

    // Creates a new database file at path() and stays connected to it (fixtures, demo).
    void create(int pageSize = 8192, const std::string& defaultCharset = "WIN1252");
    // Runs one statement without results in a transaction of its own, committed.
    void execute(const std::string& sql);

    Transaction& defaultTransaction();

    // Internal to the layer.
    detail::Attachment* attachment() const { return attachment_.get(); }
    void callStarted();
    void callEnded();
    void addDependent(detail::Dependent* d);
    void removeDependent(detail::Dependent* d);

private:
    // The parameter block: user and password from params(), then what `extra` adds.
    std::string dpb(const std::function<void(Firebird::IXpbBuilder*, Firebird::ThrowStatusWrapper*)>& extra = {}) const;

    void addLinkSettings(Firebird::IXpbBuilder* b, Firebird::ThrowStatusWrapper* st) const;
    // Publishes (or withdraws) the handle cut() may abort.
    void setLive(detail::Attachment* att);

    std::string path_;
    Params params_;
    TransactionSettings settings_;
    LinkSettings link_;
    std::atomic<std::chrono::steady_clock::rep> callStart_{0}; // 0: no call running
    mutable std::mutex liveLock_;
    detail::Attachment* live_ = nullptr;
    std::unique_ptr<detail::Attachment> attachment_;
    std::unique_ptr<Transaction> default_;
    std::vector<detail::Dependent*> dependents_;
};

} // namespace db

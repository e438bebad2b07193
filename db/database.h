#pragma once
#include <functional>
#include <memory>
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

// One connection to a database file: a path (server entry + file, or a local path for
// embedded access) and named parameters. "User_Name" and "password" go to the server;
// no character set is given, so texts travel as the bytes stored.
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
    void addDependent(detail::Dependent* d);
    void removeDependent(detail::Dependent* d);

private:
    // The parameter block: user and password from params(), then what `extra` adds.
    std::string dpb(const std::function<void(Firebird::IXpbBuilder*, Firebird::ThrowStatusWrapper*)>& extra = {}) const;

    std::string path_;
    Params params_;
    TransactionSettings settings_;
    std::unique_ptr<detail::Attachment> attachment_;
    std::unique_ptr<Transaction> default_;
    std::vector<detail::Dependent*> dependents_;
};

} // namespace db

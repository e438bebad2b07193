#pragma once
#include <memory>

#include "db/database.h"
#include "db/detail/dependent.h"

namespace db {

namespace detail {
struct TransactionHandle;
}

// A transaction on one connection, with the connection's settings. Disconnecting the
// database rolls it back; so does destroying it while active.
class Transaction : public detail::Dependent {
public:
    explicit Transaction(Database& db);
    ~Transaction() override;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void start();   // connects the database first when needed
    // Starts with these settings instead of the connection's.
    void start(const TransactionSettings& settings);
    void commit();  // ends the transaction
    // Commits what was done and goes on in the same transaction: one round trip, where a
    // commit and a new start are two.
    void commitRetaining();
    void rollback();
    bool active() const;
    void startIfIdle()
    {
        if (!active())
            start();
    }

    Database& database() const { return db_; }
    detail::TransactionHandle* handle() const { return handle_.get(); }

    void databaseClosing() override;

private:
    Database& db_;
    std::unique_ptr<detail::TransactionHandle> handle_;
};

} // namespace db

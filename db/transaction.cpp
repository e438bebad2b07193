/*
 * Wraps a Firebird transaction handle tied to one Database, registered as its dependent so that a
 * disconnect rolls it back. start builds a transaction parameter block from the settings and opens
 * the handle on the connection's attachment; commit and rollback end it and drop the handle, while
 * commitRetaining keeps it. Being active is just holding a handle.
 */
#include "db/transaction.h"

#include "db/detail/client.h"
#include "db/detail/watched_call.h"

namespace db {

using namespace detail;

namespace {

// Empty only for the server's defaults; any other mix gets a full block, where ServerDefault means
// concurrency, write access is always asked and a lock timeout is written only when waiting.
std::string buildParameterBlock(TransactionSettings settings)
{
    if (settings.isolation == Isolation::ServerDefault && settings.waitOnLocks && !settings.autocommit)
        return {};
    return call([&](Firebird::ThrowStatusWrapper* st) {
        Ref<Firebird::IXpbBuilder> b(util()->getXpbBuilder(st, Firebird::IXpbBuilder::TPB, nullptr, 0));
        if (settings.isolation == Isolation::ReadCommitted) {
            b->insertTag(st, isc_tpb_read_committed);
            b->insertTag(st, isc_tpb_rec_version);
        } else {
            b->insertTag(st, isc_tpb_concurrency);
        }
        b->insertTag(st, settings.waitOnLocks ? isc_tpb_wait : isc_tpb_nowait);
        if (settings.waitOnLocks && settings.lockTimeout)
            b->insertInt(st, isc_tpb_lock_timeout, int(settings.lockTimeout));
        if (settings.autocommit)
            b->insertTag(st, isc_tpb_autocommit);
        b->insertTag(st, isc_tpb_write);
        const unsigned char* buffer = b->getBuffer(st);
        return std::string(reinterpret_cast<const char*>(buffer), b->getBufferLength(st));
    });
}

// Built once per kind: a transaction is started for every row sent.
std::string parameterBlock(TransactionSettings settings)
{
    // Blocks with a lock timeout or autocommit are built each call; the four other kinds are built
    // once, indexed by [read committed][wait], so ReadCommitted without waiting reads
    // blocks[1][0].
    if ((settings.waitOnLocks && settings.lockTimeout) || settings.autocommit)
        return buildParameterBlock(settings);
    static const std::string blocks[2][2] = {
        {buildParameterBlock({Isolation::ServerDefault, false}), buildParameterBlock({Isolation::ServerDefault, true})},
        {buildParameterBlock({Isolation::ReadCommitted, false}), buildParameterBlock({Isolation::ReadCommitted, true})},
    };
    return blocks[settings.isolation == Isolation::ReadCommitted][settings.waitOnLocks];
}

} // namespace

Transaction::Transaction(Database& db) : db_(db) { db_.addDependent(this); }

Transaction::~Transaction()
{
    databaseClosing();
    db_.removeDependent(this);
}

bool Transaction::active() const { return handle_ != nullptr; }

void Transaction::start() { start(db_.transactionSettings()); }

void Transaction::start(const TransactionSettings& settings)
{
    if (active())
        throw Error("Transaction is active");
    db_.connect();
    const std::string tpb = parameterBlock(settings);
    // An empty parameter block leaves the server's defaults: a snapshot that waits on locks.
    auto h = std::make_unique<TransactionHandle>();
    call(db_, [&](Firebird::ThrowStatusWrapper* st) {
        h->handle.reset(db_.attachment()->handle->startTransaction(
            st, unsigned(tpb.size()), reinterpret_cast<const unsigned char*>(tpb.data())));
    });
    // Set only after the server returns a handle, so a failed start leaves the transaction
    // inactive.
    handle_ = std::move(h);
}

void Transaction::commit()
{
    if (!active())
        return;
    call(db_, [&](Firebird::ThrowStatusWrapper* st) {
        handle_->handle->commit(st);
        handle_->handle.release();
    });
    // Reached only when commit did not throw; otherwise the handle is kept and the transaction
    // stays active.
    handle_.reset();
}

void Transaction::commitRetaining()
{
    if (!active())
        return;
    call(db_, [&](Firebird::ThrowStatusWrapper* st) { handle_->handle->commitRetaining(st); });
}

void Transaction::rollback()
{
    if (!active())
        return;
    // Moved out first, so the transaction is inactive afterwards even if the server's rollback
    // throws.
    std::unique_ptr<TransactionHandle> h = std::move(handle_);
    call(db_, [&](Firebird::ThrowStatusWrapper* st) {
        h->handle->rollback(st);
        h->handle.release();
    });
}

void Transaction::databaseClosing()
{
    if (!active())
        return;
    try {
        rollback();
    } catch (const Error&) {
        // Nothing more to do for a connection that is going away.
    }
    handle_.reset();
}

} // namespace db

#include "db/transaction.h"

#include "db/detail/client.h"

namespace db {

using namespace detail;

Transaction::Transaction(Database& db) : db_(db) { db_.addDependent(this); }

Transaction::~Transaction()
{
    databaseClosing();
    db_.removeDependent(this);
}

bool Transaction::active() const { return handle_ != nullptr; }

void Transaction::start()
{
    if (active())
        throw Error("Transaction is active");
    db_.connect();
    const TransactionSettings settings = db_.transactionSettings();
    std::string tpb;
    if (settings.isolation == Isolation::ReadCommitted) {
        tpb = call([&](Firebird::ThrowStatusWrapper* st) {
            Ref<Firebird::IXpbBuilder> b(util()->getXpbBuilder(st, Firebird::IXpbBuilder::TPB, nullptr, 0));
            b->insertTag(st, isc_tpb_read_committed);
            b->insertTag(st, isc_tpb_rec_version);
            b->insertTag(st, settings.waitOnLocks ? isc_tpb_wait : isc_tpb_nowait);
            b->insertTag(st, isc_tpb_write);
            const unsigned char* buffer = b->getBuffer(st);
            return std::string(reinterpret_cast<const char*>(buffer), b->getBufferLength(st));
        });
    } else if (!settings.waitOnLocks) {
        tpb = call([&](Firebird::ThrowStatusWrapper* st) {
            Ref<Firebird::IXpbBuilder> b(util()->getXpbBuilder(st, Firebird::IXpbBuilder::TPB, nullptr, 0));
            b->insertTag(st, isc_tpb_concurrency);
            b->insertTag(st, isc_tpb_nowait);
            b->insertTag(st, isc_tpb_write);
            const unsigned char* buffer = b->getBuffer(st);
            return std::string(reinterpret_cast<const char*>(buffer), b->getBufferLength(st));
        });
    }
    // An empty parameter block leaves the server's defaults: a snapshot that waits on locks.
    auto h = std::make_unique<TransactionHandle>();
    call([&](Firebird::ThrowStatusWrapper* st) {
        h->handle.reset(db_.attachment()->handle->startTransaction(
            st, unsigned(tpb.size()), reinterpret_cast<const unsigned char*>(tpb.data())));
    });
    handle_ = std::move(h);
}

void Transaction::commit()
{
    if (!active())
        return;
    call([&](Firebird::ThrowStatusWrapper* st) {
        handle_->handle->commit(st);
        handle_->handle.release();
    });
    handle_.reset();
}

void Transaction::rollback()
{
    if (!active())
        return;
    std::unique_ptr<TransactionHandle> h = std::move(handle_);
    call([&](Firebird::ThrowStatusWrapper* st) {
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

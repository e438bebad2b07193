/*
 * Copies one column row by row straight through the Firebird client interfaces and times it. run
 * attaches origin and destination with one DPB and prepares the origin cursor and the destination
 * select and update once. For each origin row it copies the key into both destination messages,
 * opens a fresh destination transaction, and updates only when the select finds the row. Hold owns
 * each interface until a call that frees it on success, Slot records where a column's value and
 * null flag lie in a message buffer, and runPlainLoop owns the status object and turns client
 * errors into std::runtime_error.
 */
#include "bench/plain_loop.h"

#include <firebird/Interface.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace Firebird;

namespace bench {

namespace {

IMaster* master() { return fb_get_master_interface(); }

// Releases (or disposes of) a client interface when dropped.
template <class T>
class Hold {
public:
    explicit Hold(T* p = nullptr) : p_(p) {}
    ~Hold() { reset(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    T* release() { return std::exchange(p_, nullptr); } // after a call that frees it (commit, close)
    // Frees the held interface before taking p. Reference-counted interfaces, those with
    // release(), are released and the rest are disposed, chosen at compile time by the requires
    // expression.
    void reset(T* p = nullptr)
    {
        if (p_) {
            if constexpr (requires(T* x) { x->release(); })
                p_->release();
            else
                p_->dispose();
        }
        p_ = p;
    }

private:
    T* p_;
};

// One column of a message: where its value and null flag lie.
struct Slot {
    // The SQL type with its low bit cleared. Firebird sets that bit on nullable columns, so a
    // nullable and a non-nullable column of one type compare equal.
    unsigned type = 0;
    unsigned length = 0;
    unsigned offset = 0;
    unsigned nullOffset = 0;
};

Slot slot(ThrowStatusWrapper* st, IMessageMetadata* meta, unsigned i)
{
    return {meta->getType(st, i) & ~1u, meta->getLength(st, i), meta->getOffset(st, i), meta->getNullOffset(st, i)};
}

void setPresent(std::vector<unsigned char>& buffer, const Slot& s)
{
    // A null indicator of 0 marks the value as present; the indicator is a 16-bit short at
    // nullOffset.
    const short flag = 0;
    std::memcpy(buffer.data() + s.nullOffset, &flag, sizeof flag);
}

// Copies one value between messages of the same column type (the tables share a layout).
void copyValue(const std::vector<unsigned char>& from, const Slot& a, std::vector<unsigned char>& to, const Slot& b)
{
    // A shorter origin slot may feed a longer destination slot. Only a.length bytes are copied, so
    // the tail of the destination slot keeps what it held before.
    if (a.type != b.type || a.length > b.length)
        throw std::runtime_error("plain loop: origin and destination columns differ in type");
    std::memcpy(to.data() + b.offset, from.data() + a.offset, a.length);
    setPresent(to, b);
}

std::string readBlob(ThrowStatusWrapper* st, IAttachment* att, ITransaction* tr, ISC_QUAD id)
{
    // Gathers the whole blob in memory. A segment longer than the buffer comes back in pieces,
    // each with a result other than RESULT_NO_DATA, so every piece is appended and the loop ends
    // only at the blob's end.
    Hold<IBlob> blob(att->openBlob(st, tr, &id, 0, nullptr));
    std::string out;
    char buffer[32768];
    for (;;) {
        unsigned got = 0;
        if (blob->getSegment(st, sizeof buffer, buffer, &got) == IStatus::RESULT_NO_DATA)
            break;
        out.append(buffer, got);
    }
    // On success close frees the IBlob, so the Hold lets go with release() rather than releasing
    // it a second time.
    blob->close(st);
    blob.release();
    return out;
}

ISC_QUAD writeBlob(ThrowStatusWrapper* st, IAttachment* att, ITransaction* tr, const std::string& bytes)
{
    // createBlob fills id. That id belongs to the destination transaction tr and is what the
    // update message carries.
    ISC_QUAD id{};
    Hold<IBlob> blob(att->createBlob(st, tr, &id, 0, nullptr));
    // Writes segments of 32768 bytes: 70000 bytes go as 32768, 32768 and 4464. An empty string
    // gives an empty blob.
    for (std::size_t at = 0; at < bytes.size(); at += 32768)
        blob->putSegment(st, unsigned(std::min<std::size_t>(32768, bytes.size() - at)), bytes.data() + at);
    blob->close(st);
    blob.release();
    return id;
}

std::string block(ThrowStatusWrapper* st, IXpbBuilder* b)
{
    // Copies the builder's parameter block into a plain byte string for attachDatabase and
    // startTransaction.
    return std::string(reinterpret_cast<const char*>(b->getBuffer(st)), b->getBufferLength(st));
}

PlainLoopResult run(ThrowStatusWrapper* st, const PlainLoopTask& task)
{
    // st is a ThrowStatusWrapper, so any client error below throws FbException instead of
    // returning a code; no call here tests a status.
    IUtil* util = master()->getUtilInterface();
    Hold<IProvider> provider(master()->getDispatcher());

    Hold<IXpbBuilder> dpbBuilder(util->getXpbBuilder(st, IXpbBuilder::DPB, nullptr, 0));
    dpbBuilder->insertString(st, isc_dpb_user_name, task.user.c_str());
    if (!task.password.empty())
        dpbBuilder->insertString(st, isc_dpb_password, task.password.c_str());
    const std::string dpb = block(st, dpbBuilder.get());

    // Read committed, record versions, wait on locks: what the send action's destination uses.
    Hold<IXpbBuilder> tpbBuilder(util->getXpbBuilder(st, IXpbBuilder::TPB, nullptr, 0));
    tpbBuilder->insertTag(st, isc_tpb_read_committed);
    tpbBuilder->insertTag(st, isc_tpb_rec_version);
    tpbBuilder->insertTag(st, isc_tpb_wait);
    tpbBuilder->insertTag(st, isc_tpb_write);
    const std::string tpb = block(st, tpbBuilder.get());
    // Each call starts a new destination transaction with the same TPB. It is used once for
    // preparing and once per origin row.
    auto startRow = [&](IAttachment* att) {
        return att->startTransaction(st, unsigned(tpb.size()), reinterpret_cast<const unsigned char*>(tpb.data()));
    };

    PlainLoopResult result;
    // The clock starts before either attach, so attach time counts in result.seconds.
    const auto t0 = std::chrono::steady_clock::now();

    Hold<IAttachment> origin(provider->attachDatabase(st, task.origin.c_str(), unsigned(dpb.size()),
                                                      reinterpret_cast<const unsigned char*>(dpb.data())));
    Hold<IAttachment> destination(provider->attachDatabase(st, task.destination.c_str(), unsigned(dpb.size()),
                                                           reinterpret_cast<const unsigned char*>(dpb.data())));

    // The origin: one snapshot (no parameters: the server's default).
    Hold<ITransaction> originTr(origin->startTransaction(st, 0, nullptr));
    // The select list fixes the output slots read later: key at 0 and copied value at 1. The one
    // parameter is the lower bound on the key.
    const std::string originSql = "select " + task.keyColumn + ", " + task.copiedColumn + " from " + task.table +
                                  " where " + task.copiedColumn + " is not null and " + task.keyColumn + " > ?";
    // The 3 is the SQL dialect.
    Hold<IStatement> originStmt(origin->prepare(st, originTr.get(), 0, originSql.c_str(), 3,
                                                IStatement::PREPARE_PREFETCH_METADATA));
    Hold<IMessageMetadata> originIn(originStmt->getInputMetadata(st));
    Hold<IMessageMetadata> originOut(originStmt->getOutputMetadata(st));

    // The destination statements, prepared once.
    Hold<ITransaction> prepareTr(startRow(destination.get()));
    const std::string selectSql = "SELECT * FROM " + task.table + " WHERE " + task.keyColumn + " = ?";
    // The parameter order puts the copied value first and the key second, which is why updateIn
    // slots 0 and 1 are read that way below.
    const std::string updateSql =
        "UPDATE " + task.table + " SET " + task.copiedColumn + " = ? WHERE " + task.keyColumn + " = ?";
    Hold<IStatement> selectStmt(destination->prepare(st, prepareTr.get(), 0, selectSql.c_str(), 3,
                                                     IStatement::PREPARE_PREFETCH_METADATA));
    Hold<IStatement> updateStmt(destination->prepare(st, prepareTr.get(), 0, updateSql.c_str(), 3,
                                                     IStatement::PREPARE_PREFETCH_METADATA));
    prepareTr->commit(st);
    // On success commit frees the transaction interface, so release() keeps the Hold from
    // releasing it again. The same pattern follows every close, free and detach below. The
    // statements stay prepared and are run later in the per-row transactions.
    prepareTr.release();
    Hold<IMessageMetadata> selectIn(selectStmt->getInputMetadata(st));
    Hold<IMessageMetadata> selectOut(selectStmt->getOutputMetadata(st));
    Hold<IMessageMetadata> updateIn(updateStmt->getInputMetadata(st));

    // Each buffer is sized to its message and reused for every row; between rows only the slots
    // written below change.
    std::vector<unsigned char> originInBuf(originIn->getMessageLength(st));
    std::vector<unsigned char> originRow(originOut->getMessageLength(st));
    std::vector<unsigned char> selectInBuf(selectIn->getMessageLength(st));
    std::vector<unsigned char> destinationRow(selectOut->getMessageLength(st));
    std::vector<unsigned char> updateInBuf(updateIn->getMessageLength(st));

    const Slot bound = slot(st, originIn.get(), 0);
    // The bound parameter takes the key column's type. Only 16, 32 and 64-bit integers are
    // accepted, so the low bytes of lower fit the slot.
    if (bound.type != SQL_LONG && bound.type != SQL_INT64 && bound.type != SQL_SHORT)
        throw std::runtime_error("plain loop: " + task.table + " has no integer key");
    const long long lower = task.lowerBound;
    std::memcpy(originInBuf.data() + bound.offset, &lower, bound.length); // little-endian: the low bytes
    setPresent(originInBuf, bound);

    const Slot originKey = slot(st, originOut.get(), 0), originValue = slot(st, originOut.get(), 1);
    const Slot selectKey = slot(st, selectIn.get(), 0);
    const Slot updateValue = slot(st, updateIn.get(), 0), updateKey = slot(st, updateIn.get(), 1);
    // A blob column holds only an id that is local to the origin database. The blob branch
    // therefore copies the content, not the id.
    const bool blob = originValue.type == SQL_BLOB;

    Hold<IResultSet> rows(
        originStmt->openCursor(st, originTr.get(), originIn.get(), originInBuf.data(), originOut.get(), 0));
    while (rows->fetchNext(st, originRow.data()) == IStatus::RESULT_OK) {
        // Every fetched row counts as read whether or not the destination has it; updated counts
        // only rows the select returned.
        ++result.read;
        copyValue(originRow, originKey, selectInBuf, selectKey);
        copyValue(originRow, originKey, updateInBuf, updateKey);

        // One destination transaction per origin row, committed even when nothing was found, so
        // each update is committed before the next row starts.
        Hold<ITransaction> tr(startRow(destination.get()));
        Hold<IResultSet> found(
            selectStmt->openCursor(st, tr.get(), selectIn.get(), selectInBuf.data(), selectOut.get(), 0));
        // Only whether a row comes back matters here; destinationRow is filled and not read.
        const bool exists = found->fetchNext(st, destinationRow.data()) == IStatus::RESULT_OK;
        found->close(st);
        found.release();
        if (exists) {
            if (blob) {
                ISC_QUAD id;
                // The origin blob is read under the origin snapshot and written again under tr,
                // and the new id takes the value's place in the update message.
                std::memcpy(&id, originRow.data() + originValue.offset, sizeof id);
                const ISC_QUAD written =
                    writeBlob(st, destination.get(), tr.get(), readBlob(st, origin.get(), originTr.get(), id));
                std::memcpy(updateInBuf.data() + updateValue.offset, &written, sizeof written);
                setPresent(updateInBuf, updateValue);
            } else {
                copyValue(originRow, originValue, updateInBuf, updateValue);
            }
            // The update has no output message, hence the two nullptr arguments.
            updateStmt->execute(st, tr.get(), updateIn.get(), updateInBuf.data(), nullptr, nullptr);
            ++result.updated;
        }
        tr->commit(st);
        tr.release();
    }
    rows->close(st);
    rows.release();
    originTr->commit(st);
    originTr.release();
    // The clock stops after the origin commit; freeing statements and detaching are not timed.
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    selectStmt->free(st);
    selectStmt.release();
    updateStmt->free(st);
    updateStmt.release();
    originStmt->free(st);
    originStmt.release();
    destination->detach(st);
    destination.release();
    origin->detach(st);
    origin.release();
    return result;
}

} // namespace

PlainLoopResult runPlainLoop(const PlainLoopTask& task)
{
    // The status comes from the master interface and is disposed on both paths. Only FbException
    // is converted, with the client's status formatted into at most 1024 bytes; other exceptions
    // from run pass through unchanged.
    ThrowStatusWrapper status(master()->getStatus());
    try {
        PlainLoopResult r = run(&status, task);
        status.dispose();
        return r;
    } catch (const FbException& e) {
        char text[1024];
        master()->getUtilInterface()->formatStatus(text, sizeof text, e.getStatus());
        status.dispose();
        throw std::runtime_error(std::string("plain loop: ") + text);
    }
}

} // namespace bench

#pragma once
#include <algorithm>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/error.h"
#include "db/value.h"
#include "db/detail/statement.h"

namespace db {

class EditableRow;
class Transaction;
namespace detail {
class Statement;
struct Column;
}

enum class DataAction { Fail, Abort, Retry };
enum class ResolverResponse { Skip, Abort, Merge, Apply, Ignore };
enum class UpdateKind { Modify, Insert, Delete };

// Applies the changed row of an EditableRow to its connection as one UPDATE, in a
// transaction of its own: committed when exactly one row changed, rolled back otherwise.
class RowProvider : public QObject {
    Q_OBJECT
public:
    explicit RowProvider(Database& db, QObject* parent = nullptr);
    ~RowProvider() override;

    Database& database() const { return db_; }

    // Offered every failure of an apply; the default response (no handler) is Skip.
    std::function<void(RowProvider* sender, EditableRow* rows, const Error& e, UpdateKind kind,
                       ResolverResponse& response)>
        onUpdateError;

    // Statements prepared for this connection, kept until it disconnects.
    detail::Statement& statement(Transaction& tr, const std::string& sql);

private:
    Database& db_;
    struct Cache;
    std::unique_ptr<Cache> cache_;
};

struct FieldInfo {
    std::string name;     // column name
    std::string relation; // table of the column
    bool required = false; // NOT NULL
    bool blob = false;
};

// The destination rows of one command text (a SELECT with bound parameters), of which the
// first can be edited and applied through the provider. Blob contents are read on demand.
class EditableRow : public QObject {
    Q_OBJECT
public:
    explicit EditableRow(QObject* parent = nullptr);
    ~EditableRow() override;

    void setProvider(RowProvider* provider) { provider_ = provider; }
    RowProvider* provider() const { return provider_; }

    void setCommandText(std::string sql);
    void setParam(std::size_t index, Value v);

    void open();  // reads the first row the command returns
    void close(); // drops an unapplied change and ends the read transaction
    bool active() const { return active_; }
    bool isEmpty() const { return !hasRow_; }
    bool modified() const { return !changed_.empty(); }

    std::size_t fieldCount() const { return fields_.size(); }
    const FieldInfo& fieldInfo(std::size_t i) const;
    Value field(std::size_t i); // current value, blob contents read on first use
    bool fieldIsNull(std::size_t i) const { return current_.at(i).isNull(); }
    // Fields of the dataset's current index. A command-text dataset keeps none.
    bool isIndexField(std::size_t) const { return false; }

    void edit();                             // errors go to onEditError
    void setField(std::size_t i, const Value& v); // converted to the field's own type
    // Whether field i already holds v, once v is converted to the field's type.
    bool holds(std::size_t i, const Value& v);
    void post();                             // NOT NULL check; errors go to onPostError
    void deleteRow();                        // errors go to onDeleteError
    // Sends the posted change; returns the number of failed rows (0 or 1). A failure goes
    // to the provider's onUpdateError and never raises, unless maxErrors allows it (-1).
    int applyUpdates(int maxErrors);
    // Message of the last failed apply, empty when it succeeded; its first error code (0 for
    // the row's own failures: not found, several rows).
    const std::string& lastApplyError() const { return lastApplyError_; }
    std::intptr_t lastApplyErrorCode() const { return lastApplyErrorCode_; }
    // With it, a changed BLOB field whose value was read (field()) is also part of the row the
    // apply looks for, compared byte for byte: an edit committed by someone else between the
    // read and the apply fails it as "changed by another user". Without it (the default) BLOB
    // columns are never compared.
    void setGuardReadBlobs(bool on) { guardReadBlobs_ = on; }
    // With it, a command whose last column is VersionColumn (the row's RDB$RECORD_VERSION, as
    // "T.RDB$RECORD_VERSION AS ENVIO_VERSION") has the apply look for the row still at that
    // version: a change of any column committed by someone else since the read, BLOBs
    // included, fails it as "changed by another user", and no value read travels back to the
    // server to be compared. That column is not one of the fields. Until the row is read
    // again, a second apply looks for it by its columns only.
    void setGuardRecordVersion(bool on) { guardVersion_ = on; }
    static constexpr const char* VersionColumn = "ENVIO_VERSION";

    // A run of rows read and applied one after another (the per-row engine), at one server
    // call each: open() brings the first row in one call (BLOB fields as ids, except the one
    // named by setInlineBlob, whose value comes along when it fits InlineBlobBytes), and an
    // apply commits with its own execution (autocommit), a BLOB value that fits travelling
    // with the statement. The rows share one transaction with the connection's settings: a
    // read commits nothing, so it simply goes on; it is started anew after a failed apply,
    // when the connection's settings change, and every RowsPerTransaction rows. endRowRun()
    // commits it and ends the run.
    void beginRowRun();
    void endRowRun() noexcept;
    // `bytes`: the longest value read (and sent) as text with the row; up to LongInlineBytes,
    // which leaves a row's other columns room in a message.
    void setInlineBlob(std::optional<std::size_t> field, std::size_t bytes = InlineBlobBytes)
    {
        inlineBlob_ = field;
        inlineBytes_ = std::min(std::max(bytes, InlineBlobBytes), LongInlineBytes);
    }
    static constexpr std::size_t InlineBlobBytes = 16000;
    static constexpr std::size_t LongInlineBytes = 32000;
    static constexpr unsigned RowsPerTransaction = 1000;

    std::function<void(EditableRow* rows, const Error& e, DataAction& action)> onEditError;
    std::function<void(EditableRow* rows, const Error& e, DataAction& action)> onPostError;
    std::function<void(EditableRow* rows, const Error& e, DataAction& action)> onDeleteError;

private:
    enum class State { Browse, Edit };
    void requireProvider() const;
    void raiseThrough(const std::function<void(EditableRow*, const Error&, DataAction&)>& event,
                      const Error& e);
    Transaction& transaction();
    void startIfIdle(Transaction& tr, bool newRow);
    std::size_t sentAsText(const Value& v) const;
    bool readFirstRow(Transaction& tr, detail::Statement& command, std::vector<Value>& row);
    std::string applyStatementText() const;
    bool guardsBlob(std::size_t i) const;

    RowProvider* provider_ = nullptr;
    std::string sql_;
    std::vector<Value> params_;
    std::unique_ptr<Transaction> tr_;
    bool active_ = false;
    bool hasRow_ = false;
    State state_ = State::Browse;
    bool deletePending_ = false;
    std::vector<FieldInfo> fields_;
    std::vector<detail::Column> columns_;
    std::vector<Value> original_; // as read; blobs hold their id bytes until loaded
    std::vector<Value> current_;
    std::vector<bool> blobLoaded_;
    std::map<std::size_t, Value> changed_;
    std::string lastApplyError_;
    std::intptr_t lastApplyErrorCode_ = 0;
    bool guardReadBlobs_ = false;
    std::vector<bool> originalRead_; // BLOB fields whose value as read is in original_
    std::string relation_;
    std::string applyShape_, applySql_; // the last apply statement and the change it fits
    bool rowRun_ = false;
    std::optional<std::size_t> inlineBlob_;
    std::optional<std::string> inlineValue_; // the inline BLOB's value as read, when it fit
    std::size_t inlineBytes_ = InlineBlobBytes;
    bool guardVersion_ = false;
    Value version_; // the row's record version as read (null: none to guard by)
    TransactionSettings runSettings_;        // what the run's transaction was started with
    unsigned rowsInTransaction_ = 0;
};

} // namespace db

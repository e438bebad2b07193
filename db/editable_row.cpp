#include "db/editable_row.h"

#include <map>

#include <firebird/Interface.h>

#include "core/guard.h"
#include "db/detail/statement.h"
#include "db/identifier.h"
#include "db/transaction.h"

namespace db {

using detail::Statement;

// Prepared statements of one connection, dropped when it disconnects.
struct RowProvider::Cache : detail::Dependent {
    explicit Cache(Database& d) : db(d) { db.addDependent(this); }
    ~Cache() override
    {
        statements.clear();
        db.removeDependent(this);
    }
    void databaseClosing() override { statements.clear(); }
    Database& db;
    std::map<std::string, std::unique_ptr<Statement>> statements;
};

RowProvider::RowProvider(Database& db, QObject* parent)
    : QObject(parent), db_(db), cache_(std::make_unique<Cache>(db))
{
}

RowProvider::~RowProvider() = default;

Statement& RowProvider::statement(Transaction& tr, const std::string& sql)
{
    auto it = cache_->statements.find(sql);
    if (it == cache_->statements.end())
        it = cache_->statements.emplace(sql, std::make_unique<Statement>(db_, tr, sql)).first;
    return *it->second;
}

EditableRow::EditableRow(QObject* parent) : QObject(parent) {}

EditableRow::~EditableRow()
{
    try {
        close();
    } catch (const Error&) {
    }
}

void EditableRow::requireProvider() const
{
    if (!provider_)
        throw Error("Missing data provider or data packet");
}

Transaction& EditableRow::transaction()
{
    requireProvider();
    if (!tr_ || &tr_->database() != &provider_->database())
        tr_ = std::make_unique<Transaction>(provider_->database());
    return *tr_;
}

void EditableRow::setCommandText(std::string sql)
{
    if (sql != sql_)
        applyShape_.clear(); // another statement, other fields
    sql_ = std::move(sql);
}

void EditableRow::setParam(std::size_t index, Value v)
{
    if (params_.size() <= index)
        params_.resize(index + 1);
    params_[index] = std::move(v);
}

void EditableRow::beginRowRun()
{
    // What the transaction did so far was reading: it ends here, and the run's starts with
    // the first row.
    if (tr_ && tr_->active() && !rowRun_)
        tr_->commit();
    rowRun_ = true;
}

void EditableRow::endRowRun() noexcept
{
    const bool was = rowRun_;
    rowRun_ = false;
    inlineValue_.reset();
    if (!was || !tr_ || !tr_->active())
        return;
    // Every apply committed itself: only reads are left to end.
    try {
        tr_->commit();
    } catch (const Error&) {
        try {
            tr_->rollback();
        } catch (const Error&) {
        }
    }
}

void EditableRow::startIfIdle(Transaction& tr, bool newRow)
{
    if (!rowRun_) {
        tr.startIfIdle();
        return;
    }
    TransactionSettings s = provider_->database().transactionSettings();
    s.autocommit = true;
    const bool same = s.isolation == runSettings_.isolation && s.waitOnLocks == runSettings_.waitOnLocks &&
                      s.lockTimeout == runSettings_.lockTimeout;
    // A transaction kept for ever would keep the server from collecting old record versions.
    if (tr.active() && newRow && (!same || rowsInTransaction_ >= RowsPerTransaction))
        tr.commit();
    if (!tr.active()) {
        tr.start(s);
        runSettings_ = s;
        rowsInTransaction_ = 0;
    }
    if (newRow)
        ++rowsInTransaction_;
}

// The first row of the command in one call: its own text as a derived table, cut to one row,
// joined to the one row of RDB$DATABASE so that the answer always holds a row and says itself
// whether the command found one. "No row" is never taken from an error: after a singleton that
// found nothing, a call cut mid-flight comes back from the client with that same "no row" status.
bool EditableRow::readFirstRow(Transaction& tr, Statement& command, std::vector<Value>& row)
{
    inlineValue_.reset();
    std::optional<std::size_t> inl;
    if (inlineBlob_ && *inlineBlob_ < command.outputCount() && command.output(*inlineBlob_).isBlob())
        inl = inlineBlob_;
    std::string sql = "SELECT FIRST 1 ENVIO_FILA.*";
    if (inl) {
        const std::string c = "ENVIO_FILA." + quotedIdentifier(command.output(*inl).name);
        const std::string n = std::to_string(inlineBytes_);
        // As bytes: NONE takes any character set's bytes unchanged.
        sql += ", IIF(OCTET_LENGTH(" + c + ") <= " + n + ", CAST(" + c + " AS VARCHAR(" + n +
               ") CHARACTER SET NONE), NULL) AS ENVIO_VALOR";
    }
    sql += ", 1 AS ENVIO_HAY FROM (" + sql_ + ") ENVIO_FILA";
    sql = "SELECT ENVIO_UNA.* FROM RDB$DATABASE LEFT JOIN (" + sql + ") ENVIO_UNA ON 1 = 1";
    Statement& st = provider_->statement(tr, sql);
    st.executeRow(tr, params_, row, false);
    if (row.empty())
        throw Error("The row read came back without its columns");
    const bool found = !row.back().isNull();
    row.pop_back();
    if (inl) {
        if (found && !row.back().isNull())
            inlineValue_ = row.back().bytes();
        row.pop_back();
    }
    return found;
}

void EditableRow::open()
{
    close();
    if (sql_.empty())
        throw Error("Empty SQL Statement");
    Transaction& tr = transaction();
    startIfIdle(tr, true);
    // Prepared as given even when it is not what runs: its errors and fields are the command's.
    Statement& st = provider_->statement(tr, sql_);
    std::vector<Value> row;
    if (rowRun_) {
        hasRow_ = readFirstRow(tr, st, row);
    } else {
        st.openCursor(tr, params_);
        hasRow_ = st.fetch(tr, row, false);
        st.closeCursor();
    }

    fields_.clear();
    columns_.clear();
    version_ = Value();
    std::size_t outputs = st.outputCount();
    // The server names a pseudo-column by itself, not by its alias.
    if (guardVersion_ && outputs &&
        (st.output(outputs - 1).name == VersionColumn || st.output(outputs - 1).name == "RDB$RECORD_VERSION")) {
        --outputs;
        if (hasRow_ && row.size() > outputs) {
            version_ = row[outputs];
            row.resize(outputs);
        }
    }
    for (std::size_t i = 0; i < outputs; ++i) {
        const detail::Column& c = st.output(i);
        fields_.push_back(FieldInfo{c.name, c.relation, !c.nullable, c.isBlob()});
        columns_.push_back(c);
    }
    relation_ = fields_.empty() ? std::string() : fields_.front().relation;
    original_ = hasRow_ ? row : std::vector<Value>(fields_.size());
    current_ = original_;
    blobLoaded_.assign(fields_.size(), false);
    originalRead_.assign(fields_.size(), false);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        blobLoaded_[i] = !fields_[i].blob || original_[i].isNull();
        originalRead_[i] = blobLoaded_[i];
    }
    if (hasRow_ && inlineValue_ && inlineBlob_ && *inlineBlob_ < fields_.size() && !blobLoaded_[*inlineBlob_]) {
        const std::size_t i = *inlineBlob_;
        original_[i] = current_[i] = Value::text(*inlineValue_);
        blobLoaded_[i] = originalRead_[i] = true;
    }
    active_ = true;
    state_ = State::Browse;
}

void EditableRow::close()
{
    changed_.clear();
    deletePending_ = false;
    state_ = State::Browse;
    active_ = false;
    hasRow_ = false;
    // Nothing was written in a transaction still open here: it only read the row. A run of
    // rows keeps it for the next one.
    if (tr_ && tr_->active() && !rowRun_) {
        try {
            tr_->commit();
        } catch (const Error&) {
            tr_->rollback();
        }
    }
}

const FieldInfo& EditableRow::fieldInfo(std::size_t i) const
{
    if (i >= fields_.size())
        throw Error("Field index out of range");
    return fields_[i];
}

Value EditableRow::field(std::size_t i)
{
    if (i >= fields_.size())
        throw Error("Field index out of range");
    if (!blobLoaded_[i]) {
        Transaction& tr = transaction();
        startIfIdle(tr, false);
        current_[i] = Value::text(detail::readBlob(provider_->database(), tr, detail::blobId(original_[i])));
        blobLoaded_[i] = true;
        original_[i] = current_[i];
        originalRead_[i] = true;
    }
    return current_[i];
}

void EditableRow::raiseThrough(const std::function<void(EditableRow*, const Error&, DataAction&)>& event,
                               const Error& e)
{
    DataAction action = DataAction::Fail;
    if (event)
        event(this, e, action);
    if (action == DataAction::Abort)
        throw SilentAbort();
    throw e;
}

void EditableRow::edit()
{
    if (!active_)
        raiseThrough(onEditError, Error("Cannot perform this operation on a closed dataset"));
    if (!hasRow_)
        raiseThrough(onEditError, Error("Cannot perform this operation on an empty dataset"));
    state_ = State::Edit;
}

void EditableRow::setField(std::size_t i, const Value& v)
{
    if (state_ != State::Edit)
        throw Error("Dataset not in edit or insert mode");
    if (i >= fields_.size())
        throw Error("Field index out of range");
    Value converted = detail::convertTo(v, columns_[i]);
    current_[i] = converted;
    blobLoaded_[i] = true;
    changed_[i] = std::move(converted);
}

bool EditableRow::holds(std::size_t i, const Value& v)
{
    if (i >= fields_.size())
        throw Error("Field index out of range");
    return field(i) == detail::convertTo(v, columns_[i]);
}

void EditableRow::post()
{
    if (state_ != State::Edit)
        return;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].required && current_[i].isNull())
            raiseThrough(onPostError, Error("Field '" + fields_[i].name + "' must have a value"));
    }
    state_ = State::Browse;
}

void EditableRow::deleteRow()
{
    if (!active_)
        raiseThrough(onDeleteError, Error("Cannot perform this operation on a closed dataset"));
    if (!hasRow_)
        raiseThrough(onDeleteError, Error("Cannot perform this operation on an empty dataset"));
    deletePending_ = true;
    changed_.clear();
    state_ = State::Browse;
}

// In a run of rows, the declared length of the text that carries a BLOB value with the
// statement (the server makes the BLOB): a few sizes, so that few statements are prepared;
// 0 when it goes as a BLOB of its own (round trips to create and fill it).
std::size_t EditableRow::sentAsText(const Value& v) const
{
    if (!rowRun_ || v.isNull() || v.type() != Value::Type::Text)
        return 0;
    for (const std::size_t n : {std::size_t(256), std::size_t(2048), InlineBlobBytes, inlineBytes_})
        if (v.bytes().size() <= n)
            return n;
    return 0;
}

static std::string asText(std::size_t n) { return "CAST(? AS VARCHAR(" + std::to_string(n) + ") CHARACTER SET NONE)"; }

std::string EditableRow::applyStatementText() const
{
    std::string sql;
    if (deletePending_) {
        sql = "DELETE FROM " + quotedIdentifier(relation_);
    } else {
        sql = "UPDATE " + quotedIdentifier(relation_) + " SET ";
        bool firstSet = true;
        for (const auto& entry : changed_) {
            const std::size_t n = fields_[entry.first].blob ? sentAsText(entry.second) : 0;
            sql += (firstSet ? "" : ", ") + quotedIdentifier(fields_[entry.first].name) + " = " + (n ? asText(n) : "?");
            firstSet = false;
        }
    }
    bool firstWhere = true;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].blob && !guardsBlob(i))
            continue;
        sql += firstWhere ? " WHERE " : " AND ";
        firstWhere = false;
        const std::string name = quotedIdentifier(fields_[i].name);
        if (original_[i].isNull())
            sql += name + " IS NULL";
        else if (fields_[i].blob)
            // Bytes and length: a text comparison would let case, accents or trailing blanks pass.
        {
            const std::size_t n = sentAsText(original_[i]);
            sql += "OCTET_LENGTH(" + name + ") = ? AND CAST(" + name + " AS BLOB SUB_TYPE BINARY) = CAST(" +
                   (n ? asText(n) : std::string("?")) + " AS BLOB SUB_TYPE BINARY)";
        }
        else
            sql += name + " = ?";
    }
    if (!version_.isNull()) {
        sql += firstWhere ? " WHERE " : " AND ";
        sql += "RDB$RECORD_VERSION = ?";
    }
    // A searched statement with RETURNING is a singleton: no row gives a null, several an
    // error that undoes it, all in the one round trip of the statement itself.
    return sql + " RETURNING 1";
}

bool EditableRow::guardsBlob(std::size_t i) const
{
    return guardReadBlobs_ && fields_[i].blob && originalRead_[i] && !deletePending_ && changed_.count(i);
}

int EditableRow::applyUpdates(int /*maxErrors*/)
{
    lastApplyError_.clear();
    lastApplyErrorCode_ = 0;
    if (!active_ || (changed_.empty() && !deletePending_))
        return 0;
    if (state_ == State::Edit)
        post();
    requireProvider();

    // The row is found by every non-BLOB column still holding the value read; BLOBs
    // cannot be compared. The text depends only on the shape of the change (what is set,
    // which originals are null), so it is built again only when that shape changes.
    std::string shape(deletePending_ ? "D" : "U");
    std::vector<Value> params;
    for (const auto& [i, v] : changed_) {
        shape += std::to_string(i) + ':' + std::to_string(fields_[i].blob ? sentAsText(v) : 0) + ',';
        params.push_back(v);
    }
    shape += '|';
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].blob && !guardsBlob(i)) {
            shape += '-';
            continue;
        }
        shape += original_[i].isNull() ? 'n' : 'v';
        if (original_[i].isNull())
            continue;
        if (fields_[i].blob) {
            shape += std::to_string(sentAsText(original_[i]));
            params.push_back(Value::exact(std::int64_t(original_[i].bytes().size())));
        }
        params.push_back(original_[i]);
    }
    if (!version_.isNull()) {
        shape += 'V';
        params.push_back(version_);
    }
    if (shape != applyShape_) {
        applySql_ = applyStatementText();
        applyShape_ = shape;
    }
    const std::string& sql = applySql_;

    const UpdateKind kind = deletePending_ ? UpdateKind::Delete : UpdateKind::Modify;
    Transaction& tr = transaction();
    try {
        startIfIdle(tr, false);
        Statement& st = provider_->statement(tr, sql);
        bool found = false;
        try {
            found = st.executeSingleton(tr, params);
        } catch (const Error& e) {
            if (e.code() == isc_sing_select_err)
                throw Error("Update affected more than 1 record.");
            throw;
        }
        if (!found)
            throw Error("Record not found or changed by another user");
        // In a run of rows the statement committed itself (autocommit).
        if (!rowRun_)
            tr.commit();
    } catch (const Error& e) {
        lastApplyError_ = e.what();
        lastApplyErrorCode_ = e.code();
        ResolverResponse response = ResolverResponse::Skip;
        // The handler runs while the row's transaction is still open; it is rolled back after.
        if (provider_->onUpdateError)
            provider_->onUpdateError(provider_, this, e, kind, response);
        try {
            tr.rollback();
        } catch (const Error&) {
        }
        return 1;
    }
    original_ = current_;
    originalRead_ = blobLoaded_;
    version_ = Value(); // the write made a new one
    changed_.clear();
    deletePending_ = false;
    return 0;
}

} // namespace db

/*
 * Runs one SQL text in a given transaction, preparing it lazily and reusing the prepared statement
 * while the text stays the same. open fetches the first row at once, then rows stream one at a
 * time through a single slot, until fetchAll buffers the rest and allows rewinding. The destructor
 * releases the statement through databaseClosing before unregistering from the Database.
 */
#include "db/query.h"

#include "db/detail/statement.h"

namespace db {

Query::Query(Database& db, Transaction& tr) : db_(db), tr_(tr) { db_.addDependent(this); }

Query::~Query()
{
    databaseClosing();
    db_.removeDependent(this);
}

void Query::setSql(std::string sql)
{
    close();
    // The same text keeps the prepared statement; only a different text is prepared again.
    if (sql != sql_)
        stmt_.reset();
    sql_ = std::move(sql);
}

void Query::setParam(std::size_t index, Value v)
{
    // Indexes skipped over are filled with default Values.
    if (params_.size() <= index)
        params_.resize(index + 1);
    params_[index] = std::move(v);
}

void Query::ensurePrepared()
{
    if (sql_.empty())
        throw Error("Empty SQL Statement");
    // The transaction is started here if it is idle, so callers need not start it first.
    tr_.startIfIdle();
    if (!stmt_)
        stmt_ = std::make_unique<detail::Statement>(db_, tr_, sql_);
}

void Query::open()
{
    close();
    ensurePrepared();
    stmt_->openCursor(tr_, params_);
    active_ = true;
    cursorDone_ = false;
    buffered_ = false;
    rows_.assign(1, {});
    current_ = 0;
    fetched_ = 0;
    eof_ = false;
    // Fetching at once makes eof() true right after open for an empty result.
    fetchOne();
}

void Query::execute()
{
    close();
    ensurePrepared();
    stmt_->execute(tr_, params_);
}

std::vector<Value> Query::executeRow()
{
    close();
    ensurePrepared();
    std::vector<Value> row;
    stmt_->executeRow(tr_, params_, row);
    return row;
}

void Query::prepare()
{
    ensurePrepared();
}

bool Query::fieldIsBlob(std::size_t i)
{
    ensurePrepared();
    if (i >= stmt_->outputCount())
        throw Error("Field index out of range");
    return stmt_->output(i).isBlob();
}

void Query::fetchOne()
{
    if (!cursorDone_ && stmt_->fetch(tr_, rows_[0], true)) {
        ++fetched_;
        return;
    }
    cursorDone_ = true;
    eof_ = true;
}

void Query::next()
{
    if (!active_ || eof_)
        return;
    if (buffered_) {
        if (++current_ >= rows_.size())
            eof_ = true;
        return;
    }
    fetchOne();
}

void Query::fetchAll()
{
    if (!active_ || buffered_)
        return;
    // The current row stays current; the rest of the cursor follows it in the buffer.
    std::vector<std::vector<Value>> all;
    // Once past the end, no current row is carried into the buffer.
    if (!eof_)
        all.push_back(std::move(rows_[0]));
    std::vector<Value> row;
    while (!cursorDone_ && stmt_->fetch(tr_, row, true)) {
        all.push_back(row);
        ++fetched_;
    }
    cursorDone_ = true;
    stmt_->closeCursor();
    rows_ = std::move(all);
    current_ = 0;
    buffered_ = true;
    eof_ = rows_.empty();
}

void Query::first()
{
    if (!active_)
        return;
    if (buffered_) {
        current_ = 0;
        eof_ = rows_.empty();
        return;
    }
    // Streaming keeps only the current row: with one row fetched it is already the first, and
    // beyond that the earlier rows are gone.
    if (fetched_ > 1)
        throw Error("Cannot rewind a query that streams its rows");
}

// While streaming, this counts only the rows fetched so far, not the whole result.
std::size_t Query::recordCount() const { return buffered_ ? rows_.size() : fetched_; }

std::size_t Query::fieldCount() const { return stmt_ ? stmt_->outputCount() : 0; }

std::string Query::fieldName(std::size_t i) const
{
    if (!stmt_ || i >= stmt_->outputCount())
        throw Error("Field index out of range");
    return stmt_->output(i).name;
}

const Value& Query::field(std::size_t i) const
{
    if (!active_ || eof_)
        throw Error("No current record");
    const auto& row = rows_[buffered_ ? current_ : 0];
    if (i >= row.size())
        throw Error("Field index out of range");
    return row[i];
}

void Query::close()
{
    if (stmt_ && stmt_->cursorOpen())
        stmt_->closeCursor();
    active_ = false;
    eof_ = true;
    buffered_ = false;
    rows_.clear();
}

void Query::databaseClosing()
{
    close();
    stmt_.reset();
}

} // namespace db

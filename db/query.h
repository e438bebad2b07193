#pragma once
#include <memory>
#include <string>
#include <vector>

#include "db/detail/dependent.h"
#include "db/transaction.h"
#include "db/value.h"

namespace db {

namespace detail {
class Statement;
}

// A read-only query on one connection and transaction. The statement is prepared once and
// may be opened many times with new parameters. Rows stream from the server: only the
// current one is held, unless fetchAll() brings the rest in (then first() rewinds).
class Query : public detail::Dependent {
public:
    Query(Database& db, Transaction& tr);
    ~Query() override;

    void setSql(std::string sql); // closes; a different text is prepared anew
    const std::string& sql() const { return sql_; }
    void setParam(std::size_t index, Value v); // 0-based, in the order of the '?' marks
    void clearParams() { params_.clear(); }

    // Connects the database and starts the transaction when needed, prepares when needed,
    // and positions on the first row. "Empty SQL Statement" when there is no text.
    void open();
    // Runs a statement that returns no rows (inserts, DDL) with the bound parameters.
    void execute();
    // Runs a statement that returns one row (EXECUTE BLOCK without SUSPEND, UPDATE ...
    // RETURNING) with the bound parameters, in one round trip; blobs come read in full.
    std::vector<Value> executeRow();
    // Prepares the text (starting the transaction when needed) without running it.
    void prepare();
    // Whether result column i is a BLOB (the statement is prepared first).
    bool fieldIsBlob(std::size_t i);
    void close();
    bool active() const { return active_; }

    bool eof() const { return eof_; }
    void next();
    void fetchAll();
    void first(); // only after fetchAll(), or while still on the first row
    // Rows fetched so far; the full count after fetchAll().
    std::size_t recordCount() const;

    std::size_t fieldCount() const;
    std::string fieldName(std::size_t i) const;
    const Value& field(std::size_t i) const;
    std::string asString(std::size_t i) const { return field(i).toString(); }

    Database& database() const { return db_; }
    Transaction& transaction() const { return tr_; }
    const std::vector<Value>& params() const { return params_; }

    void databaseClosing() override;

private:
    void ensurePrepared();
    void fetchOne();

    Database& db_;
    Transaction& tr_;
    std::string sql_;
    std::vector<Value> params_;
    std::unique_ptr<detail::Statement> stmt_;
    bool active_ = false;
    bool eof_ = true;
    bool cursorDone_ = true;
    std::vector<std::vector<Value>> rows_; // rows held: the current one, or all after fetchAll
    std::size_t current_ = 0;
    std::size_t fetched_ = 0;
    bool buffered_ = false;
};

} // namespace db

#pragma once
#include <memory>
#include <string>
#include <vector>

#include "db/detail/client.h"
#include "db/value.h"

namespace db {
class Database;
class Transaction;
} // namespace db

namespace db::detail {

struct Column {
    std::string name;     // column name in its table (or the alias for expressions)
    std::string relation; // table name, empty for expressions
    unsigned type = 0;    // SQL_* without the null flag
    int subType = 0;
    unsigned length = 0;
    int scale = 0;
    unsigned charset = 0;
    bool nullable = true;
    bool isBlob() const { return type == SQL_BLOB; }
    bool isText() const { return type == SQL_TEXT || type == SQL_VARYING; }
};

// One message laid out by client metadata: the buffer and its column descriptions.
class Message {
public:
    Message() = default;
    explicit Message(Firebird::IMessageMetadata* meta);
    Firebird::IMessageMetadata* metadata() const { return meta_.get(); }
    unsigned char* data() { return buffer_.data(); }
    std::size_t count() const { return columns_.size(); }
    const Column& column(std::size_t i) const { return columns_[i]; }

    bool isNull(std::size_t i) const;
    void setNull(std::size_t i);
    void setPresent(std::size_t i);
    unsigned char* at(std::size_t i) { return buffer_.data() + offsets_[i]; }
    const unsigned char* at(std::size_t i) const { return buffer_.data() + offsets_[i]; }

private:
    Ref<Firebird::IMessageMetadata> meta_;
    std::vector<Column> columns_;
    std::vector<unsigned> offsets_, nullOffsets_;
    std::vector<unsigned char> buffer_;
};

// Converts v to the type of column c: the value a field of that type would hold.
// Throws db::Error for a value the type cannot take.
Value convertTo(const Value& v, const Column& c);

// A prepared statement with its messages. Prepared once, executed many times.
class Statement {
public:
    Statement(Database& db, Transaction& tr, const std::string& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    const std::string& sql() const { return sql_; }
    std::size_t inputCount() const { return input_.count(); }
    std::size_t outputCount() const { return output_.count(); }
    const Column& output(std::size_t i) const { return output_.column(i); }
    const Column& input(std::size_t i) const { return input_.column(i); }
    bool returnsRows() const;

    // Runs a statement without a cursor or results.
    void execute(Transaction& tr, const std::vector<Value>& params);
    // Runs a statement that returns one row at most (EXECUTE PROCEDURE, UPDATE ... RETURNING);
    // false when its first column came back null, as for a searched update that found nothing.
    bool executeSingleton(Transaction& tr, const std::vector<Value>& params);
    // Runs a statement that returns one row (EXECUTE BLOCK without SUSPEND, a singleton
    // SELECT) and decodes it, blobs read in full unless !loadBlobs (then left as their ids):
    // one round trip for the statement and its results.
    void executeRow(Transaction& tr, const std::vector<Value>& params, std::vector<Value>& row, bool loadBlobs = true);
    void openCursor(Transaction& tr, const std::vector<Value>& params);
    // Next row of the open cursor; false at its end. Blob columns are read in full when
    // loadBlobs, otherwise left as their 8-byte ids (see blobId()).
    bool fetch(Transaction& tr, std::vector<Value>& row, bool loadBlobs);
    void closeCursor();
    bool cursorOpen() const { return bool(cursor_); }

    // Drops the client handles; the statement cannot be used afterwards.
    void drop();

private:
    void bind(Transaction& tr, const std::vector<Value>& params);
    void decode(Transaction& tr, std::vector<Value>& row, bool loadBlobs);

    Database& db_;
    std::string sql_;
    Ref<Firebird::IStatement> stmt_;
    Ref<Firebird::IResultSet> cursor_;
    unsigned type_ = 0;
    Message input_, output_;
    // Input layout actually sent: differs from the described one where a text is given for a
    // parameter of another type (the server converts it) or is longer than described.
    Message sent_;
    Message* current_ = &input_; // the layout of the last bind
    std::vector<std::pair<unsigned, unsigned>> sentShape_;
};

// Reads a whole blob as bytes; writes bytes into a new blob and returns its id.
std::string readBlob(Database& db, Transaction& tr, const ISC_QUAD& id);
ISC_QUAD writeBlob(Database& db, Transaction& tr, const std::string& bytes);

// Blob id held in a Value fetched with loadBlobs == false.
ISC_QUAD blobId(const Value& v);

} // namespace db::detail

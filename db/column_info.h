#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace db {

class Database;
class Transaction;

// A table column as the system tables describe it, in the terms the engines need: what kind
// of value it holds, and for text how long it may be.
struct ColumnInfo {
    enum class Kind { Text, Blob, Date, Time, Timestamp, Exact, Other };
    Kind kind = Kind::Other;        // Text: CHAR or VARCHAR; Exact: SMALLINT, INTEGER, BIGINT, NUMERIC
    int scale = 0;                  // Exact: digits after the point, as a negative number
    std::size_t characters = 0;     // Text: length in characters
    std::size_t octets = 0;         // Text: length in bytes
    int charset = 0;                // character set id
    int bytesPerCharacter = 1;
    bool utf8 = false;              // UNICODE_FSS or UTF8: characters are UTF-8 sequences

    bool text() const { return kind == Kind::Text; }
    bool blob() const { return kind == Kind::Blob; }
    // The length of s in this column's characters: UTF-8 sequences, single bytes, or (other
    // multi-byte sets) bytes, and then the server has the last word.
    std::size_t charactersOf(const std::string& s) const;
    // Whether s fits a Text column as an assignment on the server decides: at most its length
    // in characters, blanks past the end dropped. Other multi-byte sets: left to the server.
    bool fits(const std::string& s) const;
};

// The column `column` of `table` (exact upper-case names, as stored); nullopt when there is
// none. One round trip.
std::optional<ColumnInfo> readColumnInfo(Database& db, Transaction& tr, const std::string& table,
                                         const std::string& column);

// The kind of a stored field type (RDB$FIELD_TYPE).
ColumnInfo::Kind columnKind(int fieldType);

// The same, read in a short transaction of its own (the connection's settings), committed
// before it returns: nothing is held open afterwards.
std::optional<ColumnInfo> readColumnInfo(Database& db, const std::string& table, const std::string& column);

} // namespace db

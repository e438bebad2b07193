/*
 * Reads a table column's type, scale, lengths and character set from the Firebird system tables
 * into a ColumnInfo, then measures text against it. readColumnInfo runs one parameterised query,
 * in the caller's transaction or in one it starts and commits. columnKind maps the stored type
 * code to a Kind.
 */
#include "db/column_info.h"

#include <algorithm>

#include <ibase.h>

#include "db/query.h"
#include "db/transaction.h"

namespace db {

namespace {
// Character set ids of the system tables.
constexpr int CharsetUnicodeFss = 3;
constexpr int CharsetUtf8 = 4;
} // namespace

// Type codes not listed here, floating point among them, fall to Other.
ColumnInfo::Kind columnKind(int t)
{
    switch (t) {
    case blr_text:
    case blr_varying: return ColumnInfo::Kind::Text;
    case blr_blob: return ColumnInfo::Kind::Blob;
    case blr_sql_date: return ColumnInfo::Kind::Date;
    case blr_sql_time: return ColumnInfo::Kind::Time;
    case blr_timestamp: return ColumnInfo::Kind::Timestamp;
    case blr_short:
    case blr_long:
    case blr_int64: return ColumnInfo::Kind::Exact;
    default: return ColumnInfo::Kind::Other;
    }
}

std::size_t ColumnInfo::charactersOf(const std::string& s) const
{
    if (!utf8)
        return s.size();
    // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx), so each sequence counts
    // once: "né" is three bytes but two characters.
    return std::size_t(std::count_if(s.begin(), s.end(), [](char b) { return (static_cast<unsigned char>(b) & 0xC0) != 0x80; }));
}

bool ColumnInfo::fits(const std::string& s) const
{
    if (!utf8 && bytesPerCharacter > 1)
        return true; // the server decides; its refusal is a failed row
    if (charactersOf(s) <= characters)
        return true;
    std::size_t n = 0, pos = 0; // byte where the character past the column's length begins
    // Example: for a 3-character column and "abc  ", n reaches 3 at byte 3, so pos is 3 and only
    // blanks follow, and the text fits. With "abcd", 'd' is there, so it does not.
    for (; pos < s.size(); ++pos)
        if (!utf8 || (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80)
            if (n++ == characters)
                break;
    return s.find_first_not_of(' ', pos) == std::string::npos;
}

std::optional<ColumnInfo> readColumnInfo(Database& db, Transaction& tr, const std::string& table,
                                         const std::string& column)
{
    Query q(db, tr);
    // The coalesce calls turn a missing length, scale or set id into 0 and a missing character set
    // into one byte per character, so every field read below is a number.
    q.setSql("select f.rdb$field_type, coalesce(f.rdb$character_length, 0), coalesce(f.rdb$field_scale, 0), "
             "coalesce(f.rdb$field_length, 0), coalesce(f.rdb$character_set_id, 0), "
             "coalesce(cs.rdb$bytes_per_character, 1) "
             "from rdb$relation_fields r join rdb$fields f on f.rdb$field_name = r.rdb$field_source "
             "left join rdb$character_sets cs on cs.rdb$character_set_id = f.rdb$character_set_id "
             "where r.rdb$relation_name = ? and r.rdb$field_name = ?");
    q.setParam(0, Value::text(table));
    q.setParam(1, Value::text(column));
    q.open();
    if (q.eof())
        return std::nullopt;
    ColumnInfo c;
    c.kind = columnKind(int(q.field(0).exact().value));
    c.characters = std::size_t(q.field(1).exact().value);
    c.scale = int(q.field(2).exact().value);
    c.octets = std::size_t(q.field(3).exact().value);
    c.charset = int(q.field(4).exact().value);
    c.bytesPerCharacter = int(q.field(5).exact().value);
    // Only these two sets count characters by sequence; every other set is measured in bytes.
    c.utf8 = c.charset == CharsetUnicodeFss || c.charset == CharsetUtf8;
    q.close();
    return c;
}

std::optional<ColumnInfo> readColumnInfo(Database& db, const std::string& table, const std::string& column)
{
    Transaction tr(db);
    tr.start();
    std::optional<ColumnInfo> c = readColumnInfo(db, tr, table, column);
    tr.commit();
    return c;
}

} // namespace db

/*
 * Computes the text a column holds after a write, dropping trailing blanks past its length.
 */
#include "db/stored_value.h"

#include <string>

namespace db {

Value storedValue(const ColumnInfo& column, const Value& written)
{
    if (!column.text() || written.type() != Value::Type::Text || (!column.utf8 && column.bytesPerCharacter > 1))
        return written;
    const std::string& s = written.bytes();
    if (column.charactersOf(s) <= column.characters)
        return written;
    // Counts character starts, skipping UTF-8 continuation bytes, and stops cut on character
    // characters+1; a three-character column given "abc  " gets cut 3, blanks only after it, so
    // "abc".
    std::size_t n = 0, cut = 0; // byte where the character past the column's length begins
    for (; cut < s.size(); ++cut)
        if (!column.utf8 || (static_cast<unsigned char>(s[cut]) & 0xC0) != 0x80)
            if (n++ == column.characters)
                break;
    if (s.find_first_not_of(' ', cut) != std::string::npos)
        return written;
    return Value::text(s.substr(0, cut));
}

} // namespace db

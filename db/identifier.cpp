/*
 * Wraps the name in double quotes and doubles each quote inside it, so a"b becomes "a""b".
 */
#include "db/identifier.h"

namespace db {

std::string quotedIdentifier(std::string_view name)
{
    std::string out = "\"";
    for (char c : name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

} // namespace db

#pragma once
#include <string>
#include <string_view>

namespace db {

// A name as a dialect 3 delimited identifier: in double quotes, each double quote inside it
// doubled. Safe to put into SQL whatever the name holds, and matched exactly (letter case,
// blanks, any character).
std::string quotedIdentifier(std::string_view name);

} // namespace db

#pragma once
#include "db/column_info.h"
#include "db/value.h"

namespace db {

// A value as a column keeps it once written: text longer than a text column, past its end
// blanks only, loses those blanks (the server drops them on assignment). Anything else,
// including a value that does not fit and so is never written, comes back as given.
Value storedValue(const ColumnInfo& column, const Value& written);

} // namespace db

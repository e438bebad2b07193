#pragma once
#include <string>
#include <vector>

namespace db {

class Database;
class Transaction;

// The columns of a table's primary key, in the order of the key's segments; empty when the
// table has none. Names as the system tables hold them, without the blanks that pad them.
std::vector<std::string> primaryKeyColumns(Database& db, Transaction& tr, const std::string& table);

} // namespace db

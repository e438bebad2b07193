/*
 * Reads a table's primary key columns from the system tables, in segment order, inside the
 * caller's transaction.
 */
#include "db/primary_key.h"

#include "db/query.h"

namespace db {

std::vector<std::string> primaryKeyColumns(Database& db, Transaction& tr, const std::string& table)
{
    Query q(db, tr);
    q.setSql("SELECT S.RDB$FIELD_NAME FROM RDB$RELATION_CONSTRAINTS C "
             "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = C.RDB$INDEX_NAME "
             "WHERE C.RDB$RELATION_NAME = ? AND C.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' "
             "ORDER BY S.RDB$FIELD_POSITION");
    q.setParam(0, Value::text(table));
    std::vector<std::string> columns;
    for (q.open(); !q.eof(); q.next()) {
        std::string name = q.asString(0);
        // Strips the padding blanks; a name of blanks only becomes empty, since npos + 1 is 0.
        name.erase(name.find_last_not_of(' ') + 1);
        columns.push_back(std::move(name));
    }
    q.close();
    return columns;
}

} // namespace db

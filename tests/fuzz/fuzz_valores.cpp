// The conversions a value goes through on its way into a parameter or a field, on any text:
// they either refuse it with db::Error or give a value of the column's type that reads back
// to itself, keeps the sign it was written with and fits the column.
#include <ibase.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <string>

#include "db/detail/statement.h"
#include "db/error.h"

namespace {

constexpr unsigned Tipos[] = {SQL_TEXT,      SQL_VARYING,   SQL_BLOB,      SQL_SHORT,     SQL_LONG,   SQL_INT64,
                              SQL_DOUBLE,    SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TIMESTAMP, SQL_BOOLEAN};

void comprobar(bool condicion)
{
    if (!condicion)
        __builtin_trap();
}

std::string sinBlancos(const std::string& s)
{
    const auto a = s.find_first_not_of(" \t\n\v\f\r");
    return a == std::string::npos ? std::string() : s.substr(a);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo)
{
    if (largo < 2)
        return 0;
    db::detail::Column c;
    c.type = Tipos[datos[0] % std::size(Tipos)];
    c.scale = -int(datos[1] % 19);
    c.length = datos[1];
    const std::string texto(reinterpret_cast<const char*>(datos + 2), largo - 2);
    db::Value v;
    try {
        v = db::detail::convertTo(db::Value::text(texto), c);
    } catch (const db::Error&) {
        return 0;
    }
    switch (c.type) {
    case SQL_TEXT:
    case SQL_VARYING:
        // At most the column's length; only blanks past it dropped.
        comprobar(v.bytes().size() <= c.length && texto.compare(0, v.bytes().size(), v.bytes()) == 0);
        comprobar(texto.find_first_not_of(' ', v.bytes().size()) == std::string::npos);
        break;
    case SQL_BLOB: comprobar(v.bytes() == texto); break;
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        const std::int64_t n = v.exact().value;
        comprobar(v.exact().scale == c.scale);
        if (c.type == SQL_SHORT)
            comprobar(n >= std::numeric_limits<std::int16_t>::min() && n <= std::numeric_limits<std::int16_t>::max());
        if (c.type == SQL_LONG)
            comprobar(n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max());
        const std::string s = sinBlancos(texto);
        comprobar(n == 0 || (n < 0) == (!s.empty() && s[0] == '-'));
        comprobar(db::detail::convertTo(db::Value::text(v.toString()), c) == v);
        break;
    }
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP:
    case SQL_BOOLEAN: comprobar(db::detail::convertTo(db::Value::text(v.toString()), c) == v); break;
    default: break;
    }
    return 0;
}

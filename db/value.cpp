/*
 * Renders a Value as text and names its kind for messages. Exact numbers print from their digit
 * string with the point placed by the scale, dates and times with fixed-width fields, and reals
 * with 17 significant digits.
 */
#include "db/value.h"

#include <cstdio>
#include <cstdlib>

namespace db {

namespace {

std::string exactToString(Exact e)
{
    const bool negative = e.value < 0;
    // Through unsigned so that the most negative value prints too.
    unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(e.value) : static_cast<unsigned long long>(e.value);
    std::string digits = std::to_string(magnitude);
    if (e.scale < 0) {
        // Left-padded so a digit precedes the point: value -5 at scale -2 gives "5", then "005",
        // then "0.05", printed "-0.05".
        const size_t places = size_t(-e.scale);
        if (digits.size() <= places)
            digits.insert(0, places - digits.size() + 1, '0');
        digits.insert(digits.size() - places, 1, '.');
    } else if (e.scale > 0) {
        // A positive scale multiplies by ten per step: 12 at scale 2 prints "1200".
        digits.append(size_t(e.scale), '0');
    }
    return negative ? "-" + digits : digits;
}

std::string twoDigits(unsigned v)
{
    char buf[8];
    // Only the last two decimal digits are printed.
    std::snprintf(buf, sizeof buf, "%02u", v % 100);
    return buf;
}

std::string dateToString(Date d)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", d.year, d.month, d.day);
    return buf;
}

std::string timeToString(Time t)
{
    std::string s = twoDigits(t.hours) + ":" + twoDigits(t.minutes) + ":" + twoDigits(t.seconds);
    // Fractions, in ten-thousandths of a second, appear only when nonzero, always as four digits:
    // 5 prints ".0005".
    if (t.fractions) {
        char buf[8];
        std::snprintf(buf, sizeof buf, ".%04u", t.fractions);
        s += buf;
    }
    return s;
}

} // namespace

std::string Value::toString() const
{
    switch (type()) {
    case Type::Null: return {};
    case Type::Text: return bytes();
    case Type::Exact: return exactToString(exact());
    case Type::Real: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", real());
        return buf;
    }
    case Type::Date: return dateToString(date());
    case Type::Time: return timeToString(time());
    case Type::Timestamp: return dateToString(timestamp().date) + " " + timeToString(timestamp().time);
    case Type::Boolean: return boolean() ? "True" : "False";
    }
    return {};
}

const char* Value::typeName() const
{
    switch (type()) {
    case Type::Null: return "Null";
    case Type::Text: return "String";
    // An Exact with a nonzero scale is named Currency.
    case Type::Exact: return exact().scale == 0 ? "Integer" : "Currency";
    case Type::Real: return "Double";
    case Type::Date: return "Date";
    case Type::Time: return "Time";
    case Type::Timestamp: return "Date";
    case Type::Boolean: return "Boolean";
    }
    return "Unknown";
}

} // namespace db

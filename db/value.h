#pragma once
#include <cstdint>
#include <string>
#include <variant>

namespace db {

struct Date {
    int year = 0;
    unsigned month = 0, day = 0;
    bool operator==(const Date&) const = default;
};
struct Time {
    unsigned hours = 0, minutes = 0, seconds = 0, fractions = 0; // fractions: 1/10000 s
    bool operator==(const Time&) const = default;
};
struct Timestamp {
    Date date;
    Time time;
    bool operator==(const Timestamp&) const = default;
};
// An exact number: value * 10^scale (scale <= 0), as NUMERIC/DECIMAL/INTEGER hold it.
struct Exact {
    std::int64_t value = 0;
    int scale = 0;
    bool operator==(const Exact&) const = default;
};

// A column or parameter value. Text (also BLOB contents) is the bytes as stored.
class Value {
public:
    enum class Type { Null, Text, Exact, Real, Date, Time, Timestamp, Boolean };

    Value() = default;
    static Value text(std::string bytes) { return Value(std::move(bytes)); }
    static Value exact(std::int64_t v, int scale = 0) { return Value(Exact{v, scale}); }
    static Value real(double v) { return Value(v); }
    static Value date(Date d) { return Value(d); }
    static Value time(Time t) { return Value(t); }
    static Value timestamp(Timestamp t) { return Value(t); }
    static Value boolean(bool b) { return Value(b); }

    Type type() const { return Type(data_.index()); }
    bool isNull() const { return type() == Type::Null; }

    const std::string& bytes() const { return std::get<std::string>(data_); }
    Exact exact() const { return std::get<db::Exact>(data_); }
    double real() const { return std::get<double>(data_); }
    db::Date date() const { return std::get<db::Date>(data_); }
    db::Time time() const { return std::get<db::Time>(data_); }
    db::Timestamp timestamp() const { return std::get<db::Timestamp>(data_); }
    bool boolean() const { return std::get<bool>(data_); }

    // The value as text: numbers in plain decimal, dates as YYYY-MM-DD, null as "".
    std::string toString() const;
    // Name of the kind of value, for conversion errors ("String", "Integer", ...).
    const char* typeName() const;

    bool operator==(const Value&) const = default;

private:
    template <class T>
    explicit Value(T v) : data_(std::move(v)) {}
    std::variant<std::monostate, std::string, db::Exact, double, db::Date, db::Time,
                 db::Timestamp, bool>
        data_;
};

} // namespace db

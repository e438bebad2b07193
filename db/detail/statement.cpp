/*
 * Carries values between Value and the client's message buffers for prepared SQL. Message reads a
 * statement's metadata once into column descriptions, field and null-flag offsets and a zeroed
 * buffer of the message length. Statement prepares the text, and each run first calls bind, which
 * converts the parameters with convertTo and writes them into the input message, or into a rebuilt
 * one when texts must travel as VARCHAR; current_ records which message that run sends. Rows come
 * back in the single output buffer, decode turns it into Values, and readBlob and writeBlob stream
 * blob contents.
 */
#include "db/detail/statement.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "db/database.h"
#include "db/detail/watched_call.h"
#include "db/transaction.h"

namespace db::detail {

namespace {

// Both dereference the handles without checks, so callers must be connected and hold a started
// transaction.
Firebird::IAttachment* att(Database& db) { return db.attachment()->handle.get(); }
Firebird::ITransaction* tra(Transaction& tr) { return tr.handle()->handle.get(); }

// Names a column's type for conversion errors; exact numbers with a nonzero scale are called
// Currency, and timestamps are called Date like plain dates.
const char* typeNameOf(const Column& c)
{
    switch (c.type) {
    case SQL_TEXT:
    case SQL_VARYING: return "String";
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: return c.scale == 0 ? "Integer" : "Currency";
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return "Double";
    case SQL_TYPE_DATE: return "Date";
    case SQL_TYPE_TIME: return "Time";
    case SQL_TIMESTAMP: return "Date";
    case SQL_BLOB: return "Blob";
    case SQL_BOOLEAN: return "Boolean";
    default: return "Unknown";
    }
}

[[noreturn]] void cannotConvert(const Value& v, const Column& c)
{
    throw Error(std::string("Could not convert variant of type (") + v.typeName() + ") into type (" +
                typeNameOf(c) + ")");
}

// Worded as a formatted client status, one line per part with '-' before the second.
[[noreturn]] void overflow()
{
    throw Error("arithmetic exception, numeric overflow, or string truncation\n"
                "-numeric value is out of range");
}

// The cast keeps bytes above 127 from reaching std::isspace as negative values; what counts as
// whitespace follows the current C locale.
std::string trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// Plain decimal text ("-12", "3.50") to an exact number at the given scale.
bool parseExact(const std::string& text, int scale, std::int64_t& out)
{
    const std::string s = trim(text);
    size_t i = 0;
    bool negative = false;
    // Accepts one optional sign, digits, then an optional '.' or ',' with more digits; anything
    // else, or no digit at all, returns false instead of throwing.
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        negative = s[i++] == '-';
    std::string whole, frac;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
        whole += s[i++];
    if (i < s.size() && (s[i] == '.' || s[i] == ','))
        for (++i; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]));)
            frac += s[i++];
    if (i != s.size() || (whole.empty() && frac.empty()))
        return false;
    // places is the count of fractional digits the column keeps (scale -2 gives 2; scale 0 or
    // above gives none). The fraction is cut to that length or padded with zeros, and the first
    // dropped digit decides rounding: "3.456" at scale -2 gives digits "345", rounded up to 346.
    const size_t places = size_t(-std::min(scale, 0));
    std::string digits = whole + frac.substr(0, std::min(frac.size(), places));
    digits.append(places - std::min(frac.size(), places), '0');
    const bool roundUp = frac.size() > places && frac[places] >= '5';
    // The magnitude may reach 2^63 only for a negative number; checked again after rounding.
    const __int128 limit = __int128(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    __int128 v = 0;
    // Overflow is checked after every digit, so a long digit string never wraps the 128-bit
    // accumulator.
    for (char d : digits) {
        v = v * 10 + (d - '0');
        if (v > limit)
            overflow();
    }
    if (roundUp && ++v > limit)
        overflow();
    // The sign is applied last, so -9223372036854775808 parses exactly: only a negative number may
    // reach 2^63 in magnitude.
    out = std::int64_t(negative ? -v : v);
    return true;
}

// Moves an exact value from its own scale to the column's. Each step to a finer scale multiplies
// by 10 with a 64-bit range check; each step to a coarser one divides by 10 and rounds half away
// from zero. Example: 12345 at scale -3 to scale -2 leaves remainder 5, so 1234 becomes 1235;
// -12345 becomes -1235.
std::int64_t rescale(Exact e, int scale)
{
    __int128 v = e.value;
    for (int s = e.scale; s > scale; --s) {
        v *= 10;
        if (v > std::numeric_limits<std::int64_t>::max() || v < std::numeric_limits<std::int64_t>::min())
            overflow();
    }
    for (int s = e.scale; s < scale; ++s) {
        const __int128 r = v % 10;
        v /= 10;
        if (r >= 5)
            ++v;
        else if (r <= -5)
            --v;
    }
    return std::int64_t(v);
}

// Reads "year-month-day"; %n records how much text the date used so the rest can be examined.
// Month and day are only range-checked against 1..12 and 1..31. A trailing "h:m:s" is accepted
// only when t is given, so text with a time fails for a date column.
bool parseDate(const std::string& text, Date& d, Time* t)
{
    int y = 0;
    unsigned m = 0, day = 0, hh = 0, mm = 0, ss = 0;
    const std::string s = trim(text);
    int used = 0;
    if (std::sscanf(s.c_str(), "%d-%u-%u%n", &y, &m, &day, &used) != 3)
        return false;
    if (m < 1 || m > 12 || day < 1 || day > 31)
        return false;
    d = Date{y, m, day};
    std::string rest = trim(s.substr(size_t(used)));
    if (rest.empty())
        return true;
    if (!t || std::sscanf(rest.c_str(), "%u:%u:%u", &hh, &mm, &ss) != 3 || hh > 23 || mm > 59 || ss > 59)
        return false;
    *t = Time{hh, mm, ss, 0};
    return true;
}

} // namespace

// Reads each column's description once. The lowest bit of the type code is cleared so the switches
// below compare against the even SQL_* codes. The field name is preferred and the alias used only
// when it is empty; the buffer starts zeroed, so every null flag reads as present until set.
Message::Message(Firebird::IMessageMetadata* meta) : meta_(meta)
{
    call([&](Firebird::ThrowStatusWrapper* st) {
        const unsigned n = meta->getCount(st);
        columns_.resize(n);
        offsets_.resize(n);
        nullOffsets_.resize(n);
        for (unsigned i = 0; i < n; ++i) {
            Column& c = columns_[i];
            c.type = meta->getType(st, i) & ~1u;
            c.subType = meta->getSubType(st, i);
            c.length = meta->getLength(st, i);
            c.scale = meta->getScale(st, i);
            c.charset = meta->getCharSet(st, i);
            c.nullable = meta->isNullable(st, i);
            const char* field = meta->getField(st, i);
            const char* alias = meta->getAlias(st, i);
            c.name = field && *field ? field : (alias ? alias : "");
            const char* relation = meta->getRelation(st, i);
            c.relation = relation ? relation : "";
            offsets_[i] = meta->getOffset(st, i);
            nullOffsets_[i] = meta->getNullOffset(st, i);
        }
        buffer_.assign(meta->getMessageLength(st), 0);
    });
}

// Null flags are 16-bit values at their own offsets, copied with memcpy so no alignment is
// assumed; any nonzero value reads as null, and setNull writes -1.
bool Message::isNull(std::size_t i) const
{
    short flag;
    std::memcpy(&flag, buffer_.data() + nullOffsets_[i], sizeof flag);
    return flag != 0;
}

void Message::setNull(std::size_t i)
{
    const short flag = -1;
    std::memcpy(buffer_.data() + nullOffsets_[i], &flag, sizeof flag);
}

void Message::setPresent(std::size_t i)
{
    const short flag = 0;
    std::memcpy(buffer_.data() + nullOffsets_[i], &flag, sizeof flag);
}

// Coerces a value into what column c stores, giving the Value kind that bind writes for that type.
// A null passes through unchanged; a kind the column cannot take throws through cannotConvert.
Value convertTo(const Value& v, const Column& c)
{
    using T = Value::Type;
    if (v.isNull())
        return v;
    switch (c.type) {
    case SQL_TEXT:
    case SQL_VARYING: {
        // Non-text values go through toString. Longer text fails unless the excess is only blanks,
        // which are cut: "ab  " into a length of 2 becomes "ab", while "abc" throws ValueTooLong
        // with both lengths.
        std::string bytes = v.type() == T::Text ? v.bytes() : v.toString();
        if (bytes.size() > c.length) {
            // Trailing blanks may be dropped, as the server does for CHAR and VARCHAR.
            if (bytes.find_first_not_of(' ', c.length) != std::string::npos)
                throw ValueTooLong("arithmetic exception, numeric overflow, or string truncation\n"
                                   "-string right truncation\n-expected length " +
                                       std::to_string(c.length) + ", actual " + std::to_string(bytes.size()),
                                   c.length, bytes.size());
            bytes.resize(c.length);
        }
        return Value::text(std::move(bytes));
    }
    // A blob takes text of any length; bind writes it out with writeBlob.
    case SQL_BLOB: return Value::text(v.type() == T::Text ? v.bytes() : v.toString());
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        std::int64_t out = 0;
        switch (v.type()) {
        case T::Exact: out = rescale(v.exact(), c.scale); break;
        case T::Real: {
            // A double is scaled by 10^-scale and rounded half away from zero: 0.125 at scale -2
            // gives round(12.5) = 13.
            const double scaled = std::round(v.real() * std::pow(10.0, -c.scale));
            // 9.2e18 lies just below 2^63, so the cast below stays in range; the negated
            // comparison also sends NaN to overflow.
            if (!(std::fabs(scaled) < 9.2e18))
                overflow();
            out = std::int64_t(scaled);
            break;
        }
        case T::Text:
            if (!parseExact(v.bytes(), c.scale, out))
                cannotConvert(v, c);
            break;
        case T::Boolean: out = rescale(Exact{v.boolean() ? 1 : 0, 0}, c.scale); break;
        default: cannotConvert(v, c);
        }
        // Every path has already kept the value within 64 bits; this narrows it to the column's
        // width, so 40000 into SQL_SHORT overflows.
        if ((c.type == SQL_SHORT && (out < INT16_MIN || out > INT16_MAX)) ||
            (c.type == SQL_LONG && (out < INT32_MIN || out > INT32_MAX)))
            overflow();
        return Value::exact(out, c.scale);
    }
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        switch (v.type()) {
        case T::Real: return v;
        // An exact value becomes value times 10^scale: 12345 at scale -2 gives 123.45.
        case T::Exact: return Value::real(double(v.exact().value) * std::pow(10.0, v.exact().scale));
        case T::Text: {
            const std::string s = trim(v.bytes());
            char* end = nullptr;
            const double d = std::strtod(s.c_str(), &end);
            // strtod must consume the whole trimmed text; its decimal point is the current
            // locale's.
            if (s.empty() || *end)
                cannotConvert(v, c);
            return Value::real(d);
        }
        default: cannotConvert(v, c);
        }
    case SQL_TYPE_DATE:
        switch (v.type()) {
        case T::Date: return v;
        case T::Timestamp: return Value::date(v.timestamp().date);
        case T::Text: {
            Date d;
            if (!parseDate(v.bytes(), d, nullptr))
                cannotConvert(v, c);
            return Value::date(d);
        }
        default: cannotConvert(v, c);
        }
    case SQL_TYPE_TIME:
        switch (v.type()) {
        case T::Time: return v;
        case T::Timestamp: return Value::time(v.timestamp().time);
        case T::Text: {
            unsigned h = 0, m = 0, s = 0;
            // Only "h:m:s" is accepted; fractions of a second are set to zero.
            if (std::sscanf(trim(v.bytes()).c_str(), "%u:%u:%u", &h, &m, &s) != 3 || h > 23 || m > 59 || s > 59)
                cannotConvert(v, c);
            return Value::time(Time{h, m, s, 0});
        }
        default: cannotConvert(v, c);
        }
    case SQL_TIMESTAMP:
        switch (v.type()) {
        case T::Timestamp: return v;
        case T::Date: return Value::timestamp(Timestamp{v.date(), Time{}});
        case T::Text: {
            Date d;
            Time t;
            if (!parseDate(v.bytes(), d, &t))
                cannotConvert(v, c);
            return Value::timestamp(Timestamp{d, t});
        }
        default: cannotConvert(v, c);
        }
    case SQL_BOOLEAN:
        switch (v.type()) {
        case T::Boolean: return v;
        // Any nonzero exact value is true; text must read "true" or "false" after trimming, in any
        // letter case.
        case T::Exact: return Value::boolean(v.exact().value != 0);
        case T::Text: {
            std::string s = trim(v.bytes());
            std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
            if (s == "true")
                return Value::boolean(true);
            if (s == "false")
                return Value::boolean(false);
            cannotConvert(v, c);
        }
        default: cannotConvert(v, c);
        }
    // A parameter described as SQL_NULL carries no value, so null is returned and bind sets only
    // its flag.
    case SQL_NULL: return Value();
    default: cannotConvert(v, c);
    }
}

// Prepares in SQL dialect 3 with metadata prefetched, then keeps the statement type, which
// returnsRows reads, and both message layouts.
Statement::Statement(Database& db, Transaction& tr, const std::string& sql) : db_(db), sql_(sql)
{
    call(db_, [&](Firebird::ThrowStatusWrapper* st) {
        stmt_.reset(att(db)->prepare(st, tra(tr), unsigned(sql.size()), sql.c_str(), 3,
                                     Firebird::IStatement::PREPARE_PREFETCH_METADATA));
        type_ = stmt_->getType(st);
        input_ = Message(stmt_->getInputMetadata(st));
        output_ = Message(stmt_->getOutputMetadata(st));
    });
}

Statement::~Statement() { drop(); }

// Any cursor is closed first. A successful free releases the interface itself, so the reference is
// only released; after a failed free, reset drops it instead.
void Statement::drop()
{
    if (cursor_)
        closeCursor();
    if (stmt_) {
        try {
            call(db_, [&](Firebird::ThrowStatusWrapper* st) {
                stmt_->free(st);
                stmt_.release();
            });
        } catch (const Error&) {
            stmt_.reset();
        }
    }
}

bool Statement::returnsRows() const
{
    return type_ == isc_info_sql_stmt_select || type_ == isc_info_sql_stmt_select_for_upd;
}

// Parameters beyond the described count are ignored; fewer than described throw before anything is
// written.
void Statement::bind(Transaction& tr, const std::vector<Value>& params)
{
    const std::size_t n = input_.count();
    if (params.size() < n)
        throw Error("Statement parameters missing: " + std::to_string(n) + " expected, " +
                    std::to_string(params.size()) + " given");

    // A text given for a parameter of another type, or longer than described, travels as
    // VARCHAR and the server converts it, as it would convert a quoted literal.
    std::vector<std::pair<unsigned, unsigned>> shape(n, {0u, 0u});
    bool overridden = false;
    for (std::size_t i = 0; i < n; ++i) {
        const Column& d = input_.column(i);
        if (params[i].type() != Value::Type::Text || d.isBlob())
            continue;
        const std::size_t len = params[i].bytes().size();
        if (!d.isText() || len > d.length) {
            // The VARCHAR length is the next multiple of 64 above the text, capped at 32765: 10
            // bytes give 64, 64 bytes give 128, and 40000 bytes stay at 32765 and throw.
            const unsigned rounded = unsigned(std::min<std::size_t>((len / 64 + 1) * 64, 32765));
            if (len > rounded)
                throw Error("Parameter too long");
            shape[i] = {SQL_VARYING, rounded};
            overridden = true;
        }
    }
    Message* msg = &input_;
    current_ = msg;
    if (overridden) {
        // The rebuilt message is reused while the overridden parameters and their lengths match
        // the previous bind; a change in either rebuilds it.
        if (shape != sentShape_ || !sent_.metadata()) {
            call([&](Firebird::ThrowStatusWrapper* st) {
                Ref<Firebird::IMetadataBuilder> b(input_.metadata()->getBuilder(st));
                for (std::size_t i = 0; i < n; ++i) {
                    if (!shape[i].first)
                        continue;
                    // Each overridden parameter becomes VARCHAR of its rounded length with scale,
                    // subtype and character set 0; the others keep the server's description.
                    b->setType(st, unsigned(i), SQL_VARYING);
                    b->setSubType(st, unsigned(i), 0);
                    b->setScale(st, unsigned(i), 0);
                    b->setCharSet(st, unsigned(i), 0);
                    b->setLength(st, unsigned(i), shape[i].second);
                }
                sent_ = Message(b->getMetadata(st));
            });
            sentShape_ = shape;
        }
        msg = &sent_;
        current_ = msg;
    }

    // Each value is converted against the message actually sent, so an overridden parameter is
    // converted as text.
    for (std::size_t i = 0; i < n; ++i) {
        const Column& c = msg->column(i);
        const Value v = convertTo(params[i], c);
        unsigned char* p = msg->at(i);
        if (v.isNull()) {
            msg->setNull(i);
            continue;
        }
        switch (c.type) {
        case SQL_TEXT: {
            const std::string& b = v.bytes();
            // CHAR is filled to its full length first: with zero bytes when the character set id
            // is 1, with blanks otherwise.
            std::memset(p, c.charset == 1 ? 0 : ' ', c.length);
            std::memcpy(p, b.data(), b.size());
            break;
        }
        case SQL_VARYING: {
            const std::string& b = v.bytes();
            // VARCHAR is a two-byte length followed by the bytes; convertTo has already kept the
            // length within the column.
            const std::uint16_t len = std::uint16_t(b.size());
            std::memcpy(p, &len, sizeof len);
            std::memcpy(p + sizeof len, b.data(), b.size());
            break;
        }
        case SQL_SHORT: {
            const std::int16_t x = std::int16_t(v.exact().value);
            std::memcpy(p, &x, sizeof x);
            break;
        }
        case SQL_LONG: {
            const std::int32_t x = std::int32_t(v.exact().value);
            std::memcpy(p, &x, sizeof x);
            break;
        }
        case SQL_INT64: {
            const std::int64_t x = v.exact().value;
            std::memcpy(p, &x, sizeof x);
            break;
        }
        case SQL_FLOAT: {
            const float x = float(v.real());
            std::memcpy(p, &x, sizeof x);
            break;
        }
        case SQL_DOUBLE:
        case SQL_D_FLOAT: {
            const double x = v.real();
            std::memcpy(p, &x, sizeof x);
            break;
        }
        case SQL_TYPE_DATE: {
            const Date d = v.date();
            const ISC_DATE x = util()->encodeDate(unsigned(d.year), d.month, d.day);
            std::memcpy(p, &x, sizeof x);
            break;
        }
        case SQL_TYPE_TIME: {
            const Time t = v.time();
            const ISC_TIME x = util()->encodeTime(t.hours, t.minutes, t.seconds, t.fractions);
            std::memcpy(p, &x, sizeof x);
            break;
        }
        case SQL_TIMESTAMP: {
            const Timestamp ts = v.timestamp();
            ISC_TIMESTAMP x;
            x.timestamp_date = util()->encodeDate(unsigned(ts.date.year), ts.date.month, ts.date.day);
            x.timestamp_time =
                util()->encodeTime(ts.time.hours, ts.time.minutes, ts.time.seconds, ts.time.fractions);
            std::memcpy(p, &x, sizeof x);
            break;
        }
        case SQL_BLOB: {
            // A blob parameter is written as a new blob in the same transaction, and only its id
            // goes into the message.
            const ISC_QUAD id = writeBlob(db_, tr, v.bytes());
            std::memcpy(p, &id, sizeof id);
            break;
        }
        case SQL_BOOLEAN: {
            const FB_BOOLEAN x = v.boolean() ? FB_TRUE : FB_FALSE;
            std::memcpy(p, &x, sizeof x);
            break;
        }
        default: break;
        }
        // The flag is cleared after every written value because the reused buffer may still hold
        // -1 from an earlier null.
        msg->setPresent(i);
    }
}

void Statement::execute(Transaction& tr, const std::vector<Value>& params)
{
    bind(tr, params);
    call(db_, [&](Firebird::ThrowStatusWrapper* st) {
        stmt_->execute(st, tra(tr), current_->metadata(), current_->data(), nullptr, nullptr);
    });
}

bool Statement::executeSingleton(Transaction& tr, const std::vector<Value>& params)
{
    bind(tr, params);
    // The answer buffer is reused: a call that came back without writing it must not read as
    // the previous call's row.
    if (output_.count() > 0)
        output_.setNull(0);
    call(db_, [&](Firebird::ThrowStatusWrapper* st) {
        stmt_->execute(st, tra(tr), current_->metadata(), current_->data(), output_.metadata(), output_.data());
    });
    // True only when output columns exist and the call cleared the first one's flag.
    return output_.count() > 0 && !output_.isNull(0);
}

// A previous cursor is closed first, so a Statement holds at most one open cursor; its rows land
// in output_, which each fetch reuses.
void Statement::openCursor(Transaction& tr, const std::vector<Value>& params)
{
    if (cursor_)
        closeCursor();
    bind(tr, params);
    call(db_, [&](Firebird::ThrowStatusWrapper* st) {
        cursor_.reset(stmt_->openCursor(st, tra(tr), current_->metadata(), current_->data(),
                                        output_.metadata(), 0));
    });
}

// Returns false without a cursor or once fetchNext reports anything but a row; the cursor stays
// open until closeCursor or drop.
bool Statement::fetch(Transaction& tr, std::vector<Value>& row, bool loadBlobs)
{
    if (!cursor_)
        return false;
    const int result = call(db_, [&](Firebird::ThrowStatusWrapper* st) {
        return cursor_->fetchNext(st, output_.data());
    });
    if (result != Firebird::IStatus::RESULT_OK)
        return false;
    decode(tr, row, loadBlobs);
    return true;
}

// The single row execute writes into output_ is decoded straight from that buffer.
void Statement::executeRow(Transaction& tr, const std::vector<Value>& params, std::vector<Value>& row, bool loadBlobs)
{
    bind(tr, params);
    call(db_, [&](Firebird::ThrowStatusWrapper* st) {
        stmt_->execute(st, tra(tr), current_->metadata(), current_->data(), output_.metadata(), output_.data());
    });
    decode(tr, row, loadBlobs);
}

// Rebuilds row from output_ column by column; exact numbers keep the column's scale and CHAR
// values keep their full padded length.
void Statement::decode(Transaction& tr, std::vector<Value>& row, bool loadBlobs)
{
    const std::size_t n = output_.count();
    row.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Column& c = output_.column(i);
        if (output_.isNull(i)) {
            row[i] = Value();
            continue;
        }
        const unsigned char* p = output_.at(i);
        switch (c.type) {
        case SQL_TEXT: row[i] = Value::text(std::string(reinterpret_cast<const char*>(p), c.length)); break;
        case SQL_VARYING: {
            std::uint16_t len;
            std::memcpy(&len, p, sizeof len);
            row[i] = Value::text(std::string(reinterpret_cast<const char*>(p + sizeof len), len));
            break;
        }
        case SQL_SHORT: {
            std::int16_t x;
            std::memcpy(&x, p, sizeof x);
            row[i] = Value::exact(x, c.scale);
            break;
        }
        case SQL_LONG: {
            std::int32_t x;
            std::memcpy(&x, p, sizeof x);
            row[i] = Value::exact(x, c.scale);
            break;
        }
        case SQL_INT64: {
            std::int64_t x;
            std::memcpy(&x, p, sizeof x);
            row[i] = Value::exact(x, c.scale);
            break;
        }
        case SQL_FLOAT: {
            float x;
            std::memcpy(&x, p, sizeof x);
            row[i] = Value::real(x);
            break;
        }
        case SQL_DOUBLE:
        case SQL_D_FLOAT: {
            double x;
            std::memcpy(&x, p, sizeof x);
            row[i] = Value::real(x);
            break;
        }
        case SQL_TYPE_DATE: {
            ISC_DATE x;
            std::memcpy(&x, p, sizeof x);
            unsigned y, m, d;
            util()->decodeDate(x, &y, &m, &d);
            row[i] = Value::date(Date{int(y), m, d});
            break;
        }
        case SQL_TYPE_TIME: {
            ISC_TIME x;
            std::memcpy(&x, p, sizeof x);
            unsigned h, m, s, f;
            util()->decodeTime(x, &h, &m, &s, &f);
            row[i] = Value::time(Time{h, m, s, f});
            break;
        }
        case SQL_TIMESTAMP: {
            ISC_TIMESTAMP x;
            std::memcpy(&x, p, sizeof x);
            unsigned y, mo, d, h, mi, s, f;
            util()->decodeDate(x.timestamp_date, &y, &mo, &d);
            util()->decodeTime(x.timestamp_time, &h, &mi, &s, &f);
            row[i] = Value::timestamp(Timestamp{Date{int(y), mo, d}, Time{h, mi, s, f}});
            break;
        }
        case SQL_BLOB: {
            ISC_QUAD id;
            std::memcpy(&id, p, sizeof id);
            // With loadBlobs false the blob is not read: the text holds the raw bytes of its id,
            // which blobId turns back into an ISC_QUAD.
            row[i] = loadBlobs ? Value::text(readBlob(db_, tr, id))
                               : Value::text(std::string(reinterpret_cast<const char*>(&id), sizeof id));
            break;
        }
        // Any nonzero byte reads as true.
        case SQL_BOOLEAN: row[i] = Value::boolean(*p != 0); break;
        // Types this switch does not handle are returned as null.
        default: row[i] = Value(); break;
        }
    }
}

void Statement::closeCursor()
{
    if (!cursor_)
        return;
    try {
        // A successful close releases the interface itself, hence release rather than reset.
        call(db_, [&](Firebird::ThrowStatusWrapper* st) {
            cursor_->close(st);
            cursor_.release();
        });
    } catch (const Error&) {
        // The transaction that held it has ended, and the server closed it then.
        cursor_.reset();
    }
}

// Reads through a 32 KiB buffer until getSegment reports RESULT_NO_DATA, appending whatever each
// other result delivered. On success close releases the blob; if anything throws first, the Ref
// releases it.
std::string readBlob(Database& db, Transaction& tr, const ISC_QUAD& id)
{
    std::string out;
    call(db, [&](Firebird::ThrowStatusWrapper* st) {
        Ref<Firebird::IBlob> blob(att(db)->openBlob(st, tra(tr), const_cast<ISC_QUAD*>(&id), 0, nullptr));
        char buffer[32768];
        for (;;) {
            unsigned got = 0;
            const int r = blob->getSegment(st, sizeof buffer, buffer, &got);
            if (r == Firebird::IStatus::RESULT_NO_DATA)
                break;
            out.append(buffer, got);
        }
        blob->close(st);
        blob.release();
    });
    return out;
}

// Writes the bytes in 32 KiB segments, so empty input gives an empty blob; createBlob fills id,
// which is returned once the blob is closed.
ISC_QUAD writeBlob(Database& db, Transaction& tr, const std::string& bytes)
{
    ISC_QUAD id{};
    call(db, [&](Firebird::ThrowStatusWrapper* st) {
        Ref<Firebird::IBlob> blob(att(db)->createBlob(st, tra(tr), &id, 0, nullptr));
        constexpr std::size_t chunk = 32768;
        for (std::size_t at = 0; at < bytes.size(); at += chunk)
            blob->putSegment(st, unsigned(std::min(chunk, bytes.size() - at)), bytes.data() + at);
        blob->close(st);
        blob.release();
    });
    return id;
}

// Only a text of exactly sizeof(ISC_QUAD) bytes is read back as an id; anything else yields a
// zero-filled id.
ISC_QUAD blobId(const Value& v)
{
    ISC_QUAD id{};
    if (v.type() == Value::Type::Text && v.bytes().size() == sizeof id)
        std::memcpy(&id, v.bytes().data(), sizeof id);
    return id;
}

} // namespace db::detail

/*
 * Turns a db::Value into the journal's kind number plus bytes and back, and computes a row's
 * checksum. guardarValor writes numbers, dates and times as text patterns that leerValor parses
 * with matching sscanf formats. A text that does not fill its whole pattern, or an unknown kind,
 * throws UserError as a damaged file. sumaFila hashes a row's run, key and both stored values, so
 * a row can be checked against it later.
 */
#include "journal/valores.h"

#include <cinttypes>
#include <cstdio>

#include <QCryptographicHash>

#include "core/user_error.h"

namespace {

using T = db::Value::Type;

[[noreturn]] void danado(int tipo)
{
    throw UserError(QStringLiteral("El diario guarda un valor ilegible (tipo %1): el archivo está dañado.").arg(tipo));
}

// Fields are unpadded; the %u in leerValor reads back any width, so a month of 3 is stored as "3".
std::string fechaTexto(db::Date d)
{
    char b[32];
    std::snprintf(b, sizeof b, "%d-%u-%u", d.year, d.month, d.day);
    return b;
}

std::string horaTexto(db::Time t)
{
    char b[48];
    std::snprintf(b, sizeof b, "%u:%u:%u.%u", t.hours, t.minutes, t.seconds, t.fractions);
    return b;
}

} // namespace

ValorGuardado guardarValor(const db::Value& v)
{
    ValorGuardado g{int(v.type()), {}};
    char b[64];
    switch (v.type()) {
    case T::Null: break;
    case T::Text: g.bytes = v.bytes(); break;
    case T::Exact:
        // Value and scale separated by a space: value 12345 with scale 2 is stored as "12345 2".
        std::snprintf(b, sizeof b, "%" PRId64 " %d", v.exact().value, v.exact().scale);
        g.bytes = b;
        break;
    case T::Real:
        // %a is exact: the value reads back bit for bit.
        std::snprintf(b, sizeof b, "%a", v.real());
        g.bytes = b;
        break;
    case T::Date: g.bytes = fechaTexto(v.date()); break;
    case T::Time: g.bytes = horaTexto(v.time()); break;
    case T::Timestamp: g.bytes = fechaTexto(v.timestamp().date) + " " + horaTexto(v.timestamp().time); break;
    case T::Boolean: g.bytes = v.boolean() ? "1" : "0"; break;
    }
    return g;
}

db::Value leerValor(int tipo, const std::string& bytes)
{
    const char* s = bytes.c_str();
    // %n records how many characters sscanf consumed; comparing that count with the size rejects
    // trailing bytes. For example, "12 3x" parses 12 and 3 but consumes 4 of 5 characters, so it
    // is damaged.
    int n = 0;
    switch (T(tipo)) {
    case T::Null:
        // A null is accepted only as kind 0; its bytes are not looked at.
        if (tipo == 0)
            return {};
        break;
    case T::Text: return db::Value::text(bytes);
    case T::Exact: {
        std::int64_t valor = 0;
        int escala = 0;
        if (std::sscanf(s, "%" SCNd64 " %d%n", &valor, &escala, &n) == 2 && std::size_t(n) == bytes.size())
            return db::Value::exact(valor, escala);
        break;
    }
    case T::Real: {
        double d = 0;
        if (std::sscanf(s, "%la%n", &d, &n) == 1 && std::size_t(n) == bytes.size())
            return db::Value::real(d);
        break;
    }
    case T::Date: {
        db::Date d;
        if (std::sscanf(s, "%d-%u-%u%n", &d.year, &d.month, &d.day, &n) == 3 && std::size_t(n) == bytes.size())
            return db::Value::date(d);
        break;
    }
    case T::Time: {
        db::Time t;
        if (std::sscanf(s, "%u:%u:%u.%u%n", &t.hours, &t.minutes, &t.seconds, &t.fractions, &n) == 4 &&
            std::size_t(n) == bytes.size())
            return db::Value::time(t);
        break;
    }
    case T::Timestamp: {
        db::Timestamp t;
        if (std::sscanf(s, "%d-%u-%u %u:%u:%u.%u%n", &t.date.year, &t.date.month, &t.date.day, &t.time.hours,
                        &t.time.minutes, &t.time.seconds, &t.time.fractions, &n) == 7 &&
            std::size_t(n) == bytes.size())
            return db::Value::timestamp(t);
        break;
    }
    case T::Boolean:
        // Only the two texts guardarValor writes are accepted, so "true" or "01" count as damage.
        if (bytes == "1" || bytes == "0")
            return db::Value::boolean(bytes == "1");
        break;
    }
    // Reached by every text that fails to parse, and by a kind number that matches none of the
    // cases.
    danado(tipo);
}

std::string sumaFila(std::int64_t ejecucion, const std::string& clave, const ValorGuardado& anterior,
                     const ValorGuardado& nuevo)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    // Every field with its length in front, so that no two rows hash the same bytes.
    const auto numero = [&](std::int64_t n) {
        char b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = char((std::uint64_t(n) >> (8 * i)) & 0xff);
        h.addData(QByteArrayView(b, 8));
    };
    // The length prefix keeps fields apart: key "ab" with value "c" and key "a" with value "bc"
    // hash differently.
    const auto bytes = [&](const std::string& s) {
        numero(std::int64_t(s.size()));
        h.addData(QByteArrayView(s.data(), qsizetype(s.size())));
    };
    numero(ejecucion);
    bytes(clave);
    numero(anterior.tipo);
    bytes(anterior.bytes);
    numero(nuevo.tipo);
    bytes(nuevo.bytes);
    // The first 16 of SHA-256's 32 raw bytes, not hex.
    return h.result().left(16).toStdString();
}

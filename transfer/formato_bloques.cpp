/*
 * Writes and parses the packed byte format shared with the server's statements. Each key, value
 * and old value is a length field of Digitos zero-padded digits followed by its bytes, and
 * one-character marks say which parts follow. Lector is the shared cursor: desempaquetar,
 * LectorViejos and leerRespuestas read through it, and it throws std::invalid_argument with the
 * byte offset on a truncated piece or a stray mark. empaquetar, empaquetarViejo and
 * empaquetarConsulta append through largo. valorDeTexto turns an old value's server text back into
 * a typed value.
 */
#include "transfer/formato_bloques.h"

#include <cstdio>
#include <stdexcept>

#include "db/column_info.h"

namespace formato_bloques {

namespace {

// With Digitos at 5, 42 is written as "00042"; any length from 100000 up would need a sixth digit
// and throws std::length_error.
void largo(std::size_t n, std::string& s)
{
    if (n >= potencia10(Digitos))
        throw std::length_error("longitud fuera del formato de bloques");
    char b[Digitos + 1];
    std::snprintf(b, sizeof b, "%0*zu", int(Digitos), n);
    s.append(b, Digitos);
}

struct Lector {
    std::string_view p;
    std::size_t pos = 0;
    // The offset reported is pos as it stands, so in trozo it is the start of the length field
    // whose bytes fell short.
    [[noreturn]] void mal() const
    {
        throw std::invalid_argument("bloque mal formado en el byte " + std::to_string(pos));
    }
    char marca()
    {
        if (pos >= p.size())
            mal();
        return p[pos++];
    }
    std::string trozo()
    {
        // Both the length field and the bytes it announces are checked against the view before
        // reading, so a pack cut short throws instead of reading past its end.
        if (pos + Digitos > p.size())
            mal();
        std::size_t n = 0;
        for (std::size_t i = 0; i < Digitos; ++i) {
            const char c = p[pos + i];
            if (c < '0' || c > '9')
                mal();
            n = n * 10 + std::size_t(c - '0');
        }
        pos += Digitos;
        if (pos + n > p.size())
            mal();
        std::string s(p.substr(pos, n));
        pos += n;
        return s;
    }
};

} // namespace

std::size_t tamano(const FilaEmpaquetada& f)
{
    // Example: key "AB", value "xyz", no expected value: 5 + 2 + 1 + 5 + 3 + 1 = 17 bytes, exactly
    // what empaquetar appends.
    return Digitos + f.clave.size() + 1 + (f.marcaValor == Valor ? Digitos + f.valor.size() : 0) + 1 +
           (f.marcaEsperado == Valor ? Digitos + f.esperado.size() : 0);
}

// Each length is at most the row's whole size, and the static_assert keeps potencia10(Digitos)
// above Pack, so largo never throws for a row that passes this test.
bool cabeEnPack(const FilaEmpaquetada& f) { return tamano(f) <= Pack; }

void empaquetar(const FilaEmpaquetada& f, std::string& s)
{
    largo(f.clave.size(), s);
    s += f.clave;
    s += f.marcaValor;
    if (f.marcaValor == Valor) {
        largo(f.valor.size(), s);
        s += f.valor;
    }
    s += f.marcaEsperado;
    if (f.marcaEsperado == Valor) {
        largo(f.esperado.size(), s);
        s += f.esperado;
    }
}

std::vector<FilaEmpaquetada> desempaquetar(std::string_view pack)
{
    std::vector<FilaEmpaquetada> filas;
    Lector l{pack};
    // Rows are read until the view is used up; a last row that ends midway throws rather than
    // being dropped.
    while (l.pos < pack.size()) {
        FilaEmpaquetada f;
        f.clave = l.trozo();
        f.marcaValor = l.marca();
        if (f.marcaValor == Valor)
            f.valor = l.trozo();
        else if (f.marcaValor != Nulo && f.marcaValor != NoCabe)
            l.mal();
        f.marcaEsperado = l.marca();
        if (f.marcaEsperado == Valor)
            f.esperado = l.trozo();
        else if (f.marcaEsperado != Nulo && f.marcaEsperado != SinEsperado)
            l.mal();
        filas.push_back(std::move(f));
    }
    return filas;
}

void empaquetarViejo(const std::optional<std::string>& viejo, std::string& s)
{
    if (!viejo) {
        s += Nulo;
        return;
    }
    s += Valor;
    largo(viejo->size(), s);
    s += *viejo;
}

std::optional<std::string> LectorViejos::siguiente()
{
    // The cursor resumes at pos_, and pos_ moves only after a whole value is read, so a throw
    // leaves it where it was; calling past the end throws from marca.
    Lector l{o_, pos_};
    const char m = l.marca();
    std::optional<std::string> r;
    if (m == Valor)
        r = l.trozo();
    else if (m != Nulo)
        l.mal();
    pos_ = l.pos;
    return r;
}

db::Value valorDeTexto(const std::string& s, const db::ColumnInfo& c)
{
    int y = 0;
    unsigned mo = 0, d = 0, h = 0, mi = 0, se = 0, fr = 0;
    using K = db::ColumnInfo::Kind;
    switch (c.kind) {
    case K::Date:
        if (std::sscanf(s.c_str(), "%d-%u-%u", &y, &mo, &d) == 3)
            return db::Value::date({y, mo, d});
        break;
    case K::Timestamp:
        // The fraction is optional: six fields scanned are enough, fr then staying 0. Text that
        // scans too few fields falls through and comes back as text.
        if (std::sscanf(s.c_str(), "%d-%u-%u %u:%u:%u.%u", &y, &mo, &d, &h, &mi, &se, &fr) >= 6)
            return db::Value::timestamp({{y, mo, d}, {h, mi, se, fr}});
        break;
    case K::Time:
        if (std::sscanf(s.c_str(), "%u:%u:%u.%u", &h, &mi, &se, &fr) >= 3)
            return db::Value::time({h, mi, se, fr});
        break;
    // The dot is dropped and the digits are read as the unscaled integer with the column's scale:
    // "12.50" at scale 2 gives 1250. Empty or overflowing digits make stoll throw, and the value
    // falls back to text.
    case K::Exact: {
        std::string digitos;
        for (char ch : s)
            if (ch != '.')
                digitos += ch;
        try {
            return db::Value::exact(std::stoll(digitos), c.scale);
        } catch (const std::exception&) {
        }
        break;
    }
    default: break;
    }
    return db::Value::text(s);
}

// One lookup entry's bytes: the key's length field, the key, and the fixed-width octet length that
// empaquetarConsulta appends.
std::size_t tamanoConsulta(const std::string& clave) { return Digitos + clave.size() + resumen_valores::DigitosLargo; }

void empaquetarConsulta(const std::string& clave, std::uint64_t octetos, std::string& s)
{
    namespace r = resumen_valores;
    // An octet length too wide for DigitosLargo digits throws std::length_error before anything is
    // appended.
    if (octetos >= std::uint64_t(r::potencia10(r::DigitosLargo)))
        throw std::length_error("longitud fuera del formato de bloques");
    largo(clave.size(), s);
    s += clave;
    char b[r::DigitosLargo + 1];
    std::snprintf(b, sizeof b, "%0*llu", int(r::DigitosLargo), static_cast<unsigned long long>(octetos));
    s.append(b, r::DigitosLargo);
}

void leerRespuestas(std::string_view s, std::vector<Respuesta>& r)
{
    Lector l{s};
    while (l.pos < s.size()) {
        Respuesta x;
        x.marca = l.marca();
        if (x.marca == ConResumen) {
            // Only ConResumen carries more bytes: a full digest of resumen_valores::Tamano bytes
            // that resumen_valores::leer must accept. The other accepted marks, Nulo included,
            // stand alone.
            if (l.pos + resumen_valores::Tamano > s.size())
                l.mal();
            const auto d = resumen_valores::leer(s.substr(l.pos, resumen_valores::Tamano));
            if (!d)
                l.mal();
            x.resumen = *d;
            l.pos += resumen_valores::Tamano;
        } else if (x.marca != SinComparar && x.marca != NingunaFila && x.marca != VariasFilas && x.marca != OtroLargo &&
                   x.marca != Nulo) {
            l.mal();
        }
        r.push_back(x);
    }
}

} // namespace formato_bloques

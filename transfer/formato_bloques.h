#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/value.h"
#include "transfer/resumen_valores.h"

namespace db {
struct ColumnInfo;
}

// The byte format between the block writer and its statements on the destination server: the
// rows a call carries, packed into VARCHAR parameters, and the old values it returns. Written
// here once, read back by the PSQL that psql_bloques.h builds from the same constants.
//
// A packed row: the key (length + bytes), the value's mark ('N' null, 'X' too long for the
// column, 'V' + length + bytes) and the expected value's mark ('-' none, 'N', 'V' + length +
// bytes); lengths in Digitos decimal digits. An old value: 'N' or 'V' + length + bytes.
namespace formato_bloques {

constexpr std::size_t VarcharMaximo = 32765; // the widest VARCHAR of one-byte characters
constexpr std::size_t MensajeMaximo = 65535; // bytes of one statement's input or output message
constexpr std::size_t Digitos = 5;           // a length field
constexpr std::size_t Pack = 32000;          // one packed parameter
constexpr std::size_t PacksPorLlamada = 2;   // packed parameters of one statement
constexpr std::size_t Resultados = 2000;     // rows a call may handle: one result letter each
constexpr std::size_t Viejos = 30000;        // room for the old values a call returns
constexpr std::size_t ViejoMaximo = 29000;   // a longer old value comes back by the one-row path
// Bytes a call carries, at most.
constexpr std::size_t BytesPorLlamada = Pack * PacksPorLlamada;

constexpr std::size_t potencia10(std::size_t n) { return n == 0 ? 1 : 10 * potencia10(n - 1); }
static_assert(Pack <= VarcharMaximo, "a pack is one VARCHAR parameter");
static_assert(potencia10(Digitos) > Pack, "a length field holds any length that fits a pack");
static_assert(PacksPorLlamada * (Pack + 2) + 4 <= MensajeMaximo, "the packs and the mode fit one input message");
static_assert(Resultados + 2 + Viejos + 2 <= MensajeMaximo, "the results fit one output message");
static_assert(1 + Digitos + ViejoMaximo <= Viejos, "one returned old value fits the room for them");
static_assert(ViejoMaximo + 1 + Digitos <= VarcharMaximo, "a packed old value fits a VARCHAR variable");
static_assert(Resultados * (1 + resumen_valores::Tamano) <= 4 * Pack, "a call's digests come back in a few fetched rows");

constexpr char Nulo = 'N';
constexpr char Valor = 'V';
constexpr char NoCabe = 'X';       // value only
constexpr char SinEsperado = '-';  // expected value only

struct FilaEmpaquetada {
    std::string clave;
    char marcaValor = Nulo;        // Nulo, Valor, NoCabe
    std::string valor;             // with Valor
    char marcaEsperado = SinEsperado; // SinEsperado, Nulo, Valor
    std::string esperado;          // with Valor
    bool operator==(const FilaEmpaquetada&) const = default;
};

// Bytes the row takes packed; empaquetar appends exactly that many.
std::size_t tamano(const FilaEmpaquetada& f);
// Whether the row can be packed at all: every length within a pack.
bool cabeEnPack(const FilaEmpaquetada& f);
void empaquetar(const FilaEmpaquetada& f, std::string& destino);
// The rows of a pack, front to back, as the statement reads them; std::invalid_argument on
// bytes that are not a pack.
std::vector<FilaEmpaquetada> desempaquetar(std::string_view pack);

// Old values returned by a call, one per row written: read front to back.
void empaquetarViejo(const std::optional<std::string>& viejo, std::string& destino);
class LectorViejos {
public:
    explicit LectorViejos(std::string o) : o_(std::move(o)) {}
    // The next old value (nullopt: NULL); std::invalid_argument past the end or on bad bytes.
    std::optional<std::string> siguiente();
    bool alFinal() const { return pos_ >= o_.size(); }

private:
    std::string o_; // owned: the call's result is often a temporary
    std::size_t pos_ = 0;
};

// An old value comes back as the server's text of it: back to the column's type.
db::Value valorDeTexto(const std::string& s, const db::ColumnInfo& c);

// Digest lookups (psql_bloques::sentenciaResumenes): a row asked is its key (length + bytes)
// and the origin value's octet length (resumen_valores::DigitosLargo digits), in packs as the
// writes; a row answered is one mark, ConResumen followed by the destination's digest.
constexpr char SinComparar = '-'; // not compared: the write will say why
constexpr char NingunaFila = 'S'; // no row holds the key (or the key fits no row)
constexpr char VariasFilas = 'D'; // several rows hold it
constexpr char OtroLargo = 'L';   // the destination's value has another length
constexpr char ConResumen = 'H';  // same length: the destination's digest follows
// Nulo: the destination's value is null.
std::size_t tamanoConsulta(const std::string& clave);
void empaquetarConsulta(const std::string& clave, std::uint64_t octetos, std::string& destino);
struct Respuesta {
    char marca = SinComparar;
    resumen_valores::Resumen resumen; // with ConResumen
};
// The answers of one fetched row appended to `r`; std::invalid_argument on bad bytes.
void leerRespuestas(std::string_view s, std::vector<Respuesta>& r);

} // namespace formato_bloques

#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace db {
struct ColumnInfo;
}

// The digest that lets a re-run leave equal values where they are: each side computes it on
// its server, over the value's bytes, and only values whose length or digest differ cross
// the link in full.
//
// Firebird 3's HASH collides on ordinary same-length edits ('Saldo 10 pesos' and
// 'Saldo 2  pesos' give one number), so it is never trusted on a whole value. On 8 bytes, HASH
// and HASH(REVERSE) together tell any two pieces apart; the value is cut into aligned 8-byte
// pieces and both hashes of each piece are folded into two polynomial hashes modulo two
// primes, computed alike on both sides by the PSQL built here.
namespace resumen_valores {

constexpr std::int64_t Primo1 = 80000000021;
constexpr std::int64_t Primo2 = 80500000019;
constexpr std::int64_t Base1 = 50000017;
constexpr std::int64_t Base2 = 60000011;
constexpr std::int64_t HashMaximo = 73014444015; // HASH of 8 bytes 0xFF: the largest on a piece
constexpr std::size_t Pieza = 8;
constexpr std::size_t Trozo = 32000;      // bytes of a BLOB read at a time
constexpr std::size_t DigitosLargo = 10;  // an octet length
constexpr std::size_t DigitosResumen = 11; // each of the two folds
// Values longer than this travel by digest; shorter ones cost less than their digest.
constexpr std::size_t ResumenDesde = 64;
// Bytes of a digest on the wire: length and both folds.
constexpr std::size_t Tamano = DigitosLargo + 2 * DigitosResumen;

constexpr std::int64_t potencia10(std::size_t n) { return n == 0 ? 1 : 10 * potencia10(n - 1); }
static_assert(Trozo % Pieza == 0, "the pieces do not depend on where a BLOB is cut");
static_assert(HashMaximo < Primo1 && HashMaximo < Primo2, "a piece's hash is below both primes");
static_assert((Primo1 - 1) * Base1 + Primo1 < INT64_MAX && (Primo2 - 1) * Base2 + Primo2 < INT64_MAX,
              "a fold step never leaves BIGINT");
static_assert(potencia10(DigitosResumen) > Primo2 && potencia10(DigitosResumen) > Primo1, "a fold fits its digits");

struct Resumen {
    std::uint64_t largo = 0; // octet length
    std::int64_t d1 = 0, d2 = 0;
    bool operator==(const Resumen&) const = default;
};

// The variables the fragment below uses (R_ prefixed), to declare once in a block.
std::string declaraciones();
// PSQL statements that set R_L (octet length), R_D1 and R_D2 from the non-null value in the
// variable `x`, of the column type `c` (text: its bytes; BLOB: its contents).
std::string calcular(const std::string& x, const db::ColumnInfo& c);
// A PSQL expression: R_L, R_D1, R_D2 as the wire carries them (Tamano digits).
std::string texto();

// The wire text back (nullopt: not a digest).
std::optional<Resumen> leer(std::string_view s);

} // namespace resumen_valores

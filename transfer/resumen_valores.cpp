/*
 * Writes the PSQL that computes a value's digest on the server and reads the digest's wire text
 * back. declaraciones() declares the R_ variables once per block, calcular() sets R_L, R_D1 and
 * R_D2 from a value, and texto() turns them into the fixed-width digits that leer() parses on the
 * client.
 */
#include "transfer/resumen_valores.h"

#include "db/column_info.h"

namespace resumen_valores {

namespace {
std::string n(std::int64_t x) { return std::to_string(x); }
std::string relleno(const std::string& e, std::size_t digitos)
{
    // Pads a number with zeros to a fixed width, so the three fields of texto() sit at known
    // offsets.
    return "LPAD(CAST(" + e + " AS VARCHAR(" + n(std::int64_t(digitos)) + ")), " + n(std::int64_t(digitos)) + ", '0')";
}
} // namespace

std::string declaraciones()
{
    return "DECLARE R_L BIGINT;\n"
           "DECLARE R_D1 BIGINT;\n"
           "DECLARE R_D2 BIGINT;\n"
           "DECLARE R_H BIGINT;\n"
           "DECLARE R_R BIGINT;\n"
           "DECLARE R_I INTEGER;\n"
           "DECLARE R_J BIGINT;\n"
           "DECLARE R_N INTEGER;\n"
           "DECLARE R_P VARCHAR(" + n(Pieza) + ") CHARACTER SET OCTETS;\n"
           "DECLARE R_T VARCHAR(32765) CHARACTER SET OCTETS;\n"
           "DECLARE R_B BLOB SUB_TYPE BINARY;\n";
}

// Each piece of up to Pieza bytes updates each fold as D = ((D·Base + HASH) mod Primo · Base +
// HASH(REVERSE)) mod Primo, taking the bytes in order. A BLOB is read Trozo bytes at a time, and
// because Trozo is a multiple of Pieza its pieces fall where a text value's would.
std::string calcular(const std::string& x, const db::ColumnInfo& c)
{
    // Both folds take each piece's HASH and then its HASH(REVERSE): on 8 bytes the pair is exact.
    const std::string piezas =
        "      R_I = 1;\n"
        "      R_N = OCTET_LENGTH(R_T);\n"
        "      WHILE (R_I <= R_N) DO\n"
        "      BEGIN\n"
        "        R_P = SUBSTRING(R_T FROM R_I FOR " + n(Pieza) + ");\n"
        "        R_H = HASH(R_P);\n"
        "        R_R = HASH(REVERSE(R_P));\n"
        "        R_D1 = MOD(MOD(R_D1 * " + n(Base1) + " + R_H, " + n(Primo1) + ") * " + n(Base1) + " + R_R, " + n(Primo1) + ");\n"
        "        R_D2 = MOD(MOD(R_D2 * " + n(Base2) + " + R_H, " + n(Primo2) + ") * " + n(Base2) + " + R_R, " + n(Primo2) + ");\n"
        "        R_I = R_I + " + n(Pieza) + ";\n"
        "      END\n";
    std::string s = "      R_D1 = 0;\n"
                    "      R_D2 = 0;\n";
    if (c.blob()) {
        s += "      R_B = CAST(" + x + " AS BLOB SUB_TYPE BINARY);\n"
             "      R_L = OCTET_LENGTH(R_B);\n"
             "      R_J = 1;\n"
             "      WHILE (R_J <= R_L) DO\n"
             "      BEGIN\n"
             "      R_T = SUBSTRING(R_B FROM R_J FOR " + n(Trozo) + ");\n" +
             piezas +
             "      R_J = R_J + " + n(Trozo) + ";\n"
             "      END\n";
    } else {
        s += "      R_T = CAST(" + x + " AS VARCHAR(32765) CHARACTER SET OCTETS);\n"
             "      R_L = OCTET_LENGTH(R_T);\n" +
             piezas;
    }
    return s;
}

std::string texto()
{
    return relleno("R_L", DigitosLargo) + " || " + relleno("R_D1", DigitosResumen) + " || " +
           relleno("R_D2", DigitosResumen);
}

std::optional<Resumen> leer(std::string_view s)
{
    // Only exactly Tamano characters, all of them digits, make a digest: the first DigitosLargo
    // are the length, then DigitosResumen for each fold; a sign, a blank or a short text gives
    // nullopt.
    if (s.size() != Tamano)
        return std::nullopt;
    std::int64_t v[3] = {0, 0, 0};
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t d = i == 0 ? DigitosLargo : DigitosResumen;
        for (std::size_t k = 0; k < d; ++k, ++pos) {
            if (s[pos] < '0' || s[pos] > '9')
                return std::nullopt;
            v[i] = v[i] * 10 + (s[pos] - '0');
        }
    }
    return Resumen{std::uint64_t(v[0]), v[1], v[2]};
}

} // namespace resumen_valores

/*
 * Builds the Firebird PSQL EXECUTE BLOCK texts the block writer runs at the destination for one
 * column. A packed statement walks many length-prefixed rows, and a one-row statement handles a
 * single row; both share declaraciones() for K, V and E and cuerpo() for the match, compare and
 * conditional write. A read-only statement answers digest requests with the same key matching, and
 * distintos() gives the byte comparison the writes use. Nothing here runs SQL: the strings are
 * returned for the caller to prepare.
 */
#include "transfer/psql_bloques.h"

#include <algorithm>

#include "db/column_info.h"
#include "db/failure.h"
#include "transfer/escritor_bloques.h"
#include "transfer/formato_bloques.h"
#include "transfer/resumen_valores.h"

namespace psql_bloques {

namespace f = formato_bloques;

namespace {

std::string n(std::size_t x) { return std::to_string(x); }
std::string letra(char c) { return std::string("'") + c + "'"; }
// Width of every length prefix in the packs, as trozo() reads it and the O entries are written.
const std::string Ancho = n(f::Digitos);

// Text is compared as bytes: the server's own comparison pads with blanks and honours the
// column's collation (case, accents), and binary comparison pads with zero bytes, so the
// lengths are compared first.
} // namespace

std::string distintos(const db::ColumnInfo& c, const std::string& a, const std::string& b)
{
    // Text is compared as VARCHAR of its declared octets in OCTETS, at least 1 so the cast never
    // declares a zero length; other non-BLOB types keep the server's IS DISTINCT FROM, which
    // counts two NULLs as equal and a NULL and a value as different.
    std::string binario;
    if (c.text())
        binario = "VARCHAR(" + n(std::max<std::size_t>(c.octets, 1)) + ") CHARACTER SET OCTETS";
    else if (c.blob())
        binario = "BLOB SUB_TYPE BINARY";
    else
        return "(" + a + " IS DISTINCT FROM " + b + ")";
    // The length check comes first: 'ab' and 'ab ' have octet lengths 2 and 3, so they differ here
    // even though a blank-padded comparison would call them equal.
    return "(OCTET_LENGTH(" + a + ") IS DISTINCT FROM OCTET_LENGTH(" + b + ") OR CAST(" + a + " AS " + binario +
           ") IS DISTINCT FROM CAST(" + b + " AS " + binario + "))";
}

namespace {

// The body shared by both statements: matches K (already assigned), compares, and writes V.
// The write is conditioned on the value just read, so that VIEJO is exactly what it overwrote.
std::string cuerpo(const ColumnaDestino& c, const db::ColumnInfo& info, bool empaquetada)
{
    const std::string& t = c.tabla;
    const std::string& k = c.columnaClave;
    const std::string& v = c.columnaValor;
    // The checks run in this order, and the first that holds sets RES: no row; several rows (none
    // written); a value flagged as not fitting; a row already holding V; and, when an expected
    // value was sent, a row no longer holding E. Only a row passing them all reaches the old-value
    // and write steps, and an empty RES keeps the WHILE going.
    std::string s =
        "      INTENTOS = 0;\n"
        "      WHILE (RES = '') DO\n"
        "      BEGIN\n"
        "        C = 0;\n"
        "        VIEJO = NULL;\n"
        "        FOR SELECT " + v + " FROM " + t + " WHERE " + k + " = :K INTO :VIEJO DO C = C + 1;\n"
        "        IF (C = 0) THEN RES = " + letra(SinFila) + ";\n"
        "        ELSE IF (C > 1) THEN RES = " + letra(Repetida) + ";\n"
        "        ELSE IF (FV = " + letra(f::NoCabe) + ") THEN RES = " + letra(Larga) + ";\n"
        "        ELSE IF (NOT " + distintos(info, "VIEJO", "V") + ") THEN RES = " + letra(Igual) + ";\n"
        "        ELSE IF (FE <> " + letra(f::SinEsperado) + " AND " + distintos(info, "VIEJO", "E") +
        ") THEN RES = " + letra(Cambiada) + ";\n"
        "        ELSE\n"
        "        BEGIN\n";
    // With ModoDiario the old value goes into OT as the Nulo mark, or as the Valor letter, its
    // length padded to Ancho digits and its bytes; an old value longer than ViejoMaximo sets RES
    // to ViejoLargo, so that row is neither written nor counted as a dry-run write.
    if (empaquetada)
        s += "          OT = NULL;\n"
             "          IF (BIN_AND(M, " + n(ModoDiario) + ") = " + n(ModoDiario) + ") THEN\n"
             "          BEGIN\n"
             "            IF (VIEJO IS NULL) THEN OT = " + letra(f::Nulo) + ";\n"
             "            ELSE IF (OCTET_LENGTH(VIEJO) > " + n(f::ViejoMaximo) + ") THEN RES = " + letra(ViejoLargo) + ";\n"
             "            ELSE\n"
             "            BEGIN\n"
             "              OT = CAST(VIEJO AS VARCHAR(" + n(f::ViejoMaximo) + ") CHARACTER SET NONE);\n"
             "              OT = " + letra(f::Valor) + " || LPAD(CAST(OCTET_LENGTH(OT) AS VARCHAR(" + Ancho + ")), " + Ancho +
             ", '0') || OT;\n"
             "            END\n"
             "          END\n";
    // A dry run stops here, its old value taken like a write's.
    s += "          IF (RES = '' AND BIN_AND(M, " + n(ModoSimulacion) + ") = " + n(ModoSimulacion) + ") THEN RES = " +
         letra(Escrita) + ";\n"
         "          IF (RES = '') THEN\n"
         "          BEGIN\n"
         "            UPDATE " + t + " SET " + v + " = :V WHERE " + k + " = :K AND NOT " +
         distintos(info, v, ":VIEJO") + ";\n"
         "            IF (ROW_COUNT = 1) THEN RES = " + letra(Escrita) + ";\n"
         "            ELSE\n"
         "            BEGIN\n"
         "              INTENTOS = INTENTOS + 1;\n"
         "              IF (INTENTOS >= 3) THEN RES = " + letra(Carrera) + ";\n"
         "            END\n"
         "          END\n"
         "        END\n"
         "      END\n";
    // The UPDATE repeats the comparison with VIEJO in its WHERE, so it writes only if the row
    // still holds what was read. ROW_COUNT 0 means the row changed in between, so the loop reads
    // it again; on the third such miss RES becomes Carrera with nothing written.
    return s;
}

// The variables are typed like the columns, so assigning the key text to K converts it as a `WHERE
// key = ?` parameter would; the callers wrap that assignment in a handler that turns a failed
// conversion into SinFila.
std::string declaraciones(const ColumnaDestino& c)
{
    const std::string tipoValor = "TYPE OF COLUMN " + c.tabla + "." + c.columnaValor;
    return "DECLARE C INTEGER;\n"
           "DECLARE INTENTOS INTEGER;\n"
           "DECLARE K TYPE OF COLUMN " + c.tabla + "." + c.columnaClave + ";\n"
           "DECLARE V " + tipoValor + ";\n"
           "DECLARE E " + tipoValor + ";\n";
}

// Reads one length-prefixed piece of P at POS into the variable `destino`.
std::string trozo(const std::string& destino)
{
    // L comes from the Ancho digits at POS, and the piece is the L bytes after them; POS then
    // points just past it, at the next flag or prefix.
    return "      L = CAST(SUBSTRING(P FROM POS FOR " + Ancho + ") AS INTEGER);\n"
           "      " + destino + " = SUBSTRING(P FROM POS + " + Ancho + " FOR L);\n"
           "      POS = POS + " + Ancho + " + L;\n";
}

} // namespace

std::string sentenciaEmpaquetada(const ColumnaDestino& c, const db::ColumnInfo& info)
{
    const std::string pack = "VARCHAR(" + n(f::Pack) + ") CHARACTER SET NONE";
    std::string parametros, eleccion;
    for (std::size_t i = 1; i <= f::PacksPorLlamada; ++i) {
        parametros += "P" + n(i) + " " + pack + " = ?, ";
        // The chain copies the PARTE-th parameter into P, and the last one needs no test; with two
        // packs it reads `IF (PARTE = 1) THEN P = P1; ELSE P = P2;`.
        eleccion += std::string(i == 1 ? "  " : "  ELSE ") + (i < f::PacksPorLlamada ? "IF (PARTE = " + n(i) + ") THEN " : "") +
                    "P = P" + n(i) + ";\n";
    }
    // Each row in a pack is the key, then the flag FV with a value only when FV is Valor, then the
    // flag FE with a value only when FE is Valor; any other flag leaves VT or ET NULL, and a NULL
    // pack is skipped. The write sits in a block whose handler maps lock-conflict GDS codes to
    // Bloqueada and any other error to Rechazada. R gets one letter per row and O the OT of each
    // written row, and the final SUSPEND is unconditional, so a call always returns at least one
    // result row.
    return "EXECUTE BLOCK (" + parametros + "M INTEGER = ?)\n"
           "RETURNS (R VARCHAR(" + n(f::Resultados) + ") CHARACTER SET NONE, O VARCHAR(" + n(f::Viejos) +
           ") CHARACTER SET NONE)\n"
           "AS\n"
           "DECLARE P " + pack + ";\n"
           "DECLARE PARTE INTEGER = 1;\n"
           "DECLARE POS INTEGER;\n"
           "DECLARE L INTEGER;\n"
           "DECLARE FV CHAR(1) CHARACTER SET NONE;\n"
           "DECLARE FE CHAR(1) CHARACTER SET NONE;\n"
           "DECLARE KT " + pack + ";\n"
           "DECLARE VT " + pack + ";\n"
           "DECLARE ET " + pack + ";\n"
           "DECLARE OT VARCHAR(" + n(f::ViejoMaximo + 1 + f::Digitos) + ") CHARACTER SET NONE;\n"
           "DECLARE RES VARCHAR(1) CHARACTER SET NONE;\n"
           "DECLARE VIEJO TYPE OF COLUMN " + c.tabla + "." + c.columnaValor + ";\n" +
           declaraciones(c) +
           "BEGIN\n"
           "  R = '';\n"
           "  O = '';\n"
           "  WHILE (PARTE <= " + n(f::PacksPorLlamada) + ") DO\n"
           "  BEGIN\n" +
           eleccion +
           "  PARTE = PARTE + 1;\n"
           "  POS = 1;\n"
           "  WHILE (P IS NOT NULL AND POS <= OCTET_LENGTH(P)) DO\n"
           "  BEGIN\n" +
           trozo("KT") +
           "    FV = SUBSTRING(P FROM POS FOR 1);\n"
           "    POS = POS + 1;\n"
           "    VT = NULL;\n"
           "    IF (FV = " + letra(f::Valor) + ") THEN\n"
           "    BEGIN\n" +
           trozo("VT") +
           "    END\n"
           "    FE = SUBSTRING(P FROM POS FOR 1);\n"
           "    POS = POS + 1;\n"
           "    ET = NULL;\n"
           "    IF (FE = " + letra(f::Valor) + ") THEN\n"
           "    BEGIN\n" +
           trozo("ET") +
           "    END\n"
           "    RES = '';\n"
           "    OT = NULL;\n"
           // A key the column cannot hold matches no row, as the quoted key would not.
           "    BEGIN\n"
           "      K = KT;\n"
           "      WHEN ANY DO RES = " + letra(SinFila) + ";\n"
           "    END\n"
           "    IF (RES = '') THEN\n"
           "    BEGIN\n"
           "      V = VT;\n"
           "      E = ET;\n" +
           cuerpo(c, info, true) +
           "      WHEN ANY DO\n"
           "      BEGIN\n"
           "        IF (GDSCODE IN (" + std::string(db::lockConflictGdsCodes) + ")) THEN RES = " + letra(Bloqueada) +
           "; ELSE RES = " + letra(Rechazada) + ";\n"
           "      END\n"
           "    END\n"
           // A full O goes out as a result row of its own; R and O go on in the next.
           "    IF (RES = " + letra(Escrita) + " AND OT IS NOT NULL AND OCTET_LENGTH(O) + OCTET_LENGTH(OT) > " + n(f::Viejos) +
           ") THEN\n"
           "    BEGIN\n"
           "      SUSPEND;\n"
           "      R = '';\n"
           "      O = '';\n"
           "    END\n"           "    R = R || RES;\n"
           "    IF (RES = " + letra(Escrita) + " AND OT IS NOT NULL) THEN O = O || OT;\n"
           "  END\n"
           "  END\n"
           "  SUSPEND;\n"
           "END";
}

// Takes no mode parameter and has no UPDATE. Each request is the key followed by the origin's
// octet length LO in DigitosLargo digits. The answer is NingunaFila, VariasFilas, Nulo, OtroLargo,
// or ConResumen followed by the digest text, and any error in the lookup or the digest gives
// SinComparar. R is sent before a mark would push it past Pack, and the last SUSPEND runs only
// when R holds something, so a call with no requests returns no result row.
std::string sentenciaResumenes(const ColumnaDestino& c, const db::ColumnInfo& info)
{
    namespace r = resumen_valores;
    const std::string pack = "VARCHAR(" + n(f::Pack) + ") CHARACTER SET NONE";
    std::string parametros, eleccion;
    for (std::size_t i = 1; i <= f::PacksPorLlamada; ++i) {
        // Commas go only between the packs, because no M parameter follows them here.
        parametros += std::string(i > 1 ? ", " : "") + "P" + n(i) + " " + pack + " = ?";
        eleccion += std::string(i == 1 ? "  " : "  ELSE ") + (i < f::PacksPorLlamada ? "IF (PARTE = " + n(i) + ") THEN " : "") +
                    "P = P" + n(i) + ";\n";
    }
    const std::string largo = n(r::DigitosLargo);
    return "EXECUTE BLOCK (" + parametros + ")\n"
           "RETURNS (R " + pack + ")\n"
           "AS\n"
           "DECLARE P " + pack + ";\n"
           "DECLARE PARTE INTEGER = 1;\n"
           "DECLARE POS INTEGER;\n"
           "DECLARE L INTEGER;\n"
           "DECLARE LO BIGINT;\n"
           "DECLARE C INTEGER;\n"
           "DECLARE KT " + pack + ";\n"
           "DECLARE RES VARCHAR(" + n(1 + r::Tamano) + ") CHARACTER SET NONE;\n"
           "DECLARE K TYPE OF COLUMN " + c.tabla + "." + c.columnaClave + ";\n"
           "DECLARE VIEJO TYPE OF COLUMN " + c.tabla + "." + c.columnaValor + ";\n" +
           r::declaraciones() +
           "BEGIN\n"
           "  R = '';\n"
           "  WHILE (PARTE <= " + n(f::PacksPorLlamada) + ") DO\n"
           "  BEGIN\n" +
           eleccion +
           "  PARTE = PARTE + 1;\n"
           "  POS = 1;\n"
           "  WHILE (P IS NOT NULL AND POS <= OCTET_LENGTH(P)) DO\n"
           "  BEGIN\n" +
           trozo("KT") +
           "    LO = CAST(SUBSTRING(P FROM POS FOR " + largo + ") AS BIGINT);\n"
           "    POS = POS + " + largo + ";\n"
           "    RES = '';\n"
           // A key the column cannot hold matches no row, as in the writes.
           "    BEGIN\n"
           "      K = KT;\n"
           "      WHEN ANY DO RES = " + letra(f::NingunaFila) + ";\n"
           "    END\n"
           // Whatever else fails here leaves the row to the write, which says why.
           "    IF (RES = '') THEN\n"
           "    BEGIN\n"
           "      C = 0;\n"
           "      FOR SELECT " + c.columnaValor + " FROM " + c.tabla + " WHERE " + c.columnaClave +
           " = :K INTO :VIEJO DO C = C + 1;\n"
           "      IF (C = 0) THEN RES = " + letra(f::NingunaFila) + ";\n"
           "      ELSE IF (C > 1) THEN RES = " + letra(f::VariasFilas) + ";\n"
           "      ELSE IF (VIEJO IS NULL) THEN RES = " + letra(f::Nulo) + ";\n"
           "      ELSE IF (OCTET_LENGTH(VIEJO) <> LO) THEN RES = " + letra(f::OtroLargo) + ";\n"
           "      ELSE\n"
           "      BEGIN\n" +
           r::calcular("VIEJO", info) +
           "        RES = " + letra(f::ConResumen) + " || " + r::texto() + ";\n"
           "      END\n"
           "      WHEN ANY DO RES = " + letra(f::SinComparar) + ";\n"
           "    END\n"
           "    IF (OCTET_LENGTH(R) + OCTET_LENGTH(RES) > " + n(f::Pack) + ") THEN\n"
           "    BEGIN\n"
           "      SUSPEND;\n"
           "      R = '';\n"
           "    END\n"
           "    R = R || RES;\n"
           "  END\n"
           "  END\n"
           "  IF (OCTET_LENGTH(R) > 0) THEN SUSPEND;\n"
           "END";
}

// Text values come from VT and ET, BLOB ones from VB and EB, and any other flag makes the value
// NULL. With no handler around cuerpo, a server error ends the statement. VIEJO is an output
// column, so cuerpo fills it directly; it is cleared unless the row was written, or would be in a
// dry run, with ModoDiario.
std::string sentenciaFila(const ColumnaDestino& c, const db::ColumnInfo& info)
{
    const std::string texto = "VARCHAR(" + n(f::VarcharMaximo) + ") CHARACTER SET NONE";
    return "EXECUTE BLOCK (KT " + texto + " = ?, FV CHAR(1) CHARACTER SET NONE = ?,\n"
           "  VT " + texto + " = ?, VB BLOB SUB_TYPE TEXT CHARACTER SET NONE = ?,\n"
           "  FE CHAR(1) CHARACTER SET NONE = ?, ET " + texto + " = ?,\n"
           "  EB BLOB SUB_TYPE TEXT CHARACTER SET NONE = ?, M INTEGER = ?)\n"
           "RETURNS (RES VARCHAR(1) CHARACTER SET NONE, VIEJO TYPE OF COLUMN " + c.tabla + "." + c.columnaValor +
           ")\n"
           "AS\n" +
           declaraciones(c) +
           "BEGIN\n"
           "  RES = '';\n"
           "  BEGIN\n"
           "    K = KT;\n"
           "    WHEN ANY DO RES = " + letra(SinFila) + ";\n"
           "  END\n"
           "  IF (RES = '') THEN\n"
           "  BEGIN\n"
           "    IF (FV = " + letra(f::Valor) + ") THEN V = VT; ELSE IF (FV = " + letra(ValorBlob) + ") THEN V = VB; ELSE V = NULL;\n"
           "    IF (FE = " + letra(f::Valor) + ") THEN E = ET; ELSE IF (FE = " + letra(ValorBlob) + ") THEN E = EB; ELSE E = NULL;\n" +
           cuerpo(c, info, false) +
           "  END\n"
           "  IF (RES <> " + letra(Escrita) + " OR BIN_AND(M, " + n(ModoDiario) + ") = 0) THEN VIEJO = NULL;\n"
           "  SUSPEND;\n"
           "END";
}

} // namespace psql_bloques

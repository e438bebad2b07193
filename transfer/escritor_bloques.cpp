#include "transfer/escritor_bloques.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/cp1252.h"
#include "db/database.h"
#include "db/error.h"
#include "db/failure.h"
#include "db/query.h"
#include "db/transaction.h"
#include "transfer/diario_escrituras.h"
#include "transfer/parada.h"
#include "transfer/tipos_envio.h"

ColumnaDestino columnaDeTipo(int tipo)
{
    const TipoEnvio& t = tiposEnvio().at(std::size_t(tipo));
    return {t.tabla, t.columnaClave, t.columnaValor};
}

namespace {

// Packed rows: per row the key ("LLLLL" + bytes), the value ('N' null, 'X' too long for the
// column, or 'V' + "LLLLL" + bytes) and the expected value ('-' none, 'N', 'V' + ...).
constexpr std::size_t Pack = 32000;
constexpr std::size_t Viejos = 30000;     // room for the old values a call returns
constexpr std::size_t ViejoMaximo = 29000; // a longer old value comes back by the slow path
constexpr std::size_t Resultados = 2000;   // rows a call may hold
// Slow-path values held by one block, so that memory stays bounded by the block.
constexpr std::size_t BytesLentos = 8u << 20;

constexpr int ModoSimulacion = 1;
constexpr int ModoDiario = 2;

bool identificadorSimple(const std::string& s)
{
    if (s.empty() || s.size() > 31 || !((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')))
        return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$'))
            return false;
    return true;
}

std::string largo5(std::size_t n)
{
    char b[16];
    std::snprintf(b, sizeof b, "%05zu", n);
    return b;
}

// The destination column as the system tables describe it.
struct Columna {
    int tipo = 0;            // RDB$FIELD_TYPE
    int escala = 0;
    std::size_t largo = 0;   // characters, for CHAR and VARCHAR
    std::size_t octetos = 0; // bytes, for CHAR and VARCHAR
    int juego = 0;           // character set id
    int bytesPorCaracter = 1;
    bool texto() const { return tipo == 14 || tipo == 37; }
    bool blob() const { return tipo == 261; }
    // UNICODE_FSS and UTF8: characters are counted as the server counts them.
    bool utf8() const { return juego == 3 || juego == 4; }
};

// Whether a and b (NULL or not) differ. Text is compared as bytes: the server's own comparison
// pads with blanks and honours the column's collation (case, accents), and binary comparison
// pads with zero bytes, so the lengths are compared first.
std::string distintos(const Columna& c, const std::string& a, const std::string& b)
{
    std::string binario;
    if (c.texto())
        binario = "VARCHAR(" + std::to_string(std::max<std::size_t>(c.octetos, 1)) + ") CHARACTER SET OCTETS";
    else if (c.blob())
        binario = "BLOB SUB_TYPE BINARY";
    else
        return "(" + a + " IS DISTINCT FROM " + b + ")";
    return "(OCTET_LENGTH(" + a + ") IS DISTINCT FROM OCTET_LENGTH(" + b + ") OR CAST(" + a + " AS " + binario +
           ") IS DISTINCT FROM CAST(" + b + " AS " + binario + "))";
}

// The body shared by both statements: matches the key K (already assigned), compares, and
// writes V unless the row holds it already or, with FE, no longer holds E. RES tells what
// happened: S no row, D several rows, T value too long, I already equal, C changed since,
// W written (dry run: would be). The write is conditioned on the value just read, so that
// VIEJO is exactly what it overwrote.
std::string cuerpo(const ColumnaDestino& c, const Columna& info, bool rapido)
{
    const std::string& t = c.tabla;
    const std::string& k = c.columnaClave;
    const std::string& v = c.columnaValor;
    std::string s =
        "      INTENTOS = 0;\n"
        "      WHILE (RES = '') DO\n"
        "      BEGIN\n"
        "        C = 0;\n"
        "        VIEJO = NULL;\n"
        "        FOR SELECT " + v + " FROM " + t + " WHERE " + k + " = :K INTO :VIEJO DO C = C + 1;\n"
        "        IF (C = 0) THEN RES = 'S';\n"
        "        ELSE IF (C > 1) THEN RES = 'D';\n"
        "        ELSE IF (FV = 'X') THEN RES = 'T';\n"
        "        ELSE IF (NOT " + distintos(info, "VIEJO", "V") + ") THEN RES = 'I';\n"
        "        ELSE IF (FE <> '-' AND " + distintos(info, "VIEJO", "E") + ") THEN RES = 'C';\n"
        "        ELSE\n"
        "        BEGIN\n";
    if (rapido)
        s += "          OT = NULL;\n"
             "          IF (BIN_AND(M, 2) = 2) THEN\n"
             "          BEGIN\n"
             "            IF (VIEJO IS NULL) THEN OT = 'N';\n"
             "            ELSE IF (OCTET_LENGTH(VIEJO) > " + std::to_string(ViejoMaximo) + ") THEN RES = 'B';\n"
             "            ELSE\n"
             "            BEGIN\n"
             "              OT = CAST(VIEJO AS VARCHAR(" + std::to_string(ViejoMaximo) + ") CHARACTER SET NONE);\n"
             "              OT = 'V' || LPAD(CAST(OCTET_LENGTH(OT) AS VARCHAR(5)), 5, '0') || OT;\n"
             "            END\n"
             "            IF (RES = '' AND OCTET_LENGTH(O) + OCTET_LENGTH(OT) > " + std::to_string(Viejos) +
             ") THEN RES = '*';\n"
             "          END\n";
    // A dry run stops here, its old value taken like a write's.
    s += "          IF (RES = '' AND BIN_AND(M, 1) = 1) THEN RES = 'W';\n"
         "          IF (RES = '') THEN\n"
         "          BEGIN\n"
         "            UPDATE " + t + " SET " + v + " = :V WHERE " + k + " = :K AND NOT " +
         distintos(info, v, ":VIEJO") + ";\n"
         "            IF (ROW_COUNT = 1) THEN RES = 'W';\n"
         "            ELSE\n"
         "            BEGIN\n"
         "              INTENTOS = INTENTOS + 1;\n"
         "              IF (INTENTOS >= 3) THEN RES = 'R';\n"
         "            END\n"
         "          END\n"
         "        END\n"
         "      END\n";
    return s;
}

std::string declaraciones(const ColumnaDestino& c)
{
    const std::string tipoValor = "TYPE OF COLUMN " + c.tabla + "." + c.columnaValor;
    return "DECLARE C INTEGER;\n"
           "DECLARE INTENTOS INTEGER;\n"
           "DECLARE K TYPE OF COLUMN " + c.tabla + "." + c.columnaClave + ";\n"
           "DECLARE V " + tipoValor + ";\n"
           "DECLARE E " + tipoValor + ";\n";
}

// Many rows packed in P; a refused row is caught by its own handler (its changes undone) and
// the loop goes on. Returns one result letter per row handled (F refused, L locked, B old
// value too long to return here) and, with the journal on, the old value of each W row.
// A call stops early when the old values fill O: the caller sends the rest again.
std::string textoRapido(const ColumnaDestino& c, const Columna& info)
{
    return "EXECUTE BLOCK (P1 VARCHAR(" + std::to_string(Pack) + ") CHARACTER SET NONE = ?,\n"
           "  P2 VARCHAR(" + std::to_string(Pack) + ") CHARACTER SET NONE = ?, M INTEGER = ?)\n"
           "RETURNS (R VARCHAR(" + std::to_string(Resultados) + ") CHARACTER SET NONE, O VARCHAR(" +
           std::to_string(Viejos) + ") CHARACTER SET NONE)\n"
           "AS\n"
           "DECLARE P VARCHAR(" + std::to_string(Pack) + ") CHARACTER SET NONE;\n"
           "DECLARE PARTE INTEGER = 1;\n"
           "DECLARE POS INTEGER;\n"
           "DECLARE L INTEGER;\n"
           "DECLARE FV CHAR(1) CHARACTER SET NONE;\n"
           "DECLARE FE CHAR(1) CHARACTER SET NONE;\n"
           "DECLARE KT VARCHAR(" + std::to_string(Pack) + ") CHARACTER SET NONE;\n"
           "DECLARE VT VARCHAR(" + std::to_string(Pack) + ") CHARACTER SET NONE;\n"
           "DECLARE ET VARCHAR(" + std::to_string(Pack) + ") CHARACTER SET NONE;\n"
           "DECLARE OT VARCHAR(" + std::to_string(ViejoMaximo + 6) + ") CHARACTER SET NONE;\n"
           "DECLARE RES VARCHAR(1) CHARACTER SET NONE;\n"
           "DECLARE VIEJO TYPE OF COLUMN " + c.tabla + "." + c.columnaValor + ";\n" +
           declaraciones(c) +
           "BEGIN\n"
           "  R = '';\n"
           "  O = '';\n"
           "  PARTES: WHILE (PARTE <= 2) DO\n"
           "  BEGIN\n"
           "  IF (PARTE = 1) THEN P = P1; ELSE P = P2;\n"
           "  PARTE = PARTE + 1;\n"
           "  POS = 1;\n"
           "  WHILE (P IS NOT NULL AND POS <= OCTET_LENGTH(P)) DO\n"
           "  BEGIN\n"
           "    L = CAST(SUBSTRING(P FROM POS FOR 5) AS INTEGER);\n"
           "    KT = SUBSTRING(P FROM POS + 5 FOR L);\n"
           "    POS = POS + 5 + L;\n"
           "    FV = SUBSTRING(P FROM POS FOR 1);\n"
           "    POS = POS + 1;\n"
           "    VT = NULL;\n"
           "    IF (FV = 'V') THEN\n"
           "    BEGIN\n"
           "      L = CAST(SUBSTRING(P FROM POS FOR 5) AS INTEGER);\n"
           "      VT = SUBSTRING(P FROM POS + 5 FOR L);\n"
           "      POS = POS + 5 + L;\n"
           "    END\n"
           "    FE = SUBSTRING(P FROM POS FOR 1);\n"
           "    POS = POS + 1;\n"
           "    ET = NULL;\n"
           "    IF (FE = 'V') THEN\n"
           "    BEGIN\n"
           "      L = CAST(SUBSTRING(P FROM POS FOR 5) AS INTEGER);\n"
           "      ET = SUBSTRING(P FROM POS + 5 FOR L);\n"
           "      POS = POS + 5 + L;\n"
           "    END\n"
           "    RES = '';\n"
           "    OT = NULL;\n"
           // A key the column cannot hold matches no row, as the quoted key would not.
           "    BEGIN\n"
           "      K = KT;\n"
           "      WHEN ANY DO RES = 'S';\n"
           "    END\n"
           "    IF (RES = '') THEN\n"
           "    BEGIN\n"
           "      V = VT;\n"
           "      E = ET;\n" +
           cuerpo(c, info, true) +
           "      WHEN ANY DO\n"
           "      BEGIN\n"
           "        IF (GDSCODE IN (" + std::string(db::lockConflictGdsCodes) + ")) THEN RES = 'L'; ELSE RES = 'F';\n"
           "      END\n"
           "    END\n"
           "    IF (RES = '*') THEN LEAVE PARTES;\n"
           "    R = R || RES;\n"
           "    IF (RES = 'W' AND OT IS NOT NULL) THEN O = O || OT;\n"
           "  END\n"
           "  END\n"
           "  SUSPEND;\n"
           "END";
}

// One row, its values as text or as BLOBs of any length; no handler around the write, so a
// refusal comes back with the server's full message. VIEJO returns the old value (journal on).
std::string textoLento(const ColumnaDestino& c, const Columna& info)
{
    return "EXECUTE BLOCK (KT VARCHAR(32765) CHARACTER SET NONE = ?, FV CHAR(1) CHARACTER SET NONE = ?,\n"
           "  VT VARCHAR(32765) CHARACTER SET NONE = ?, VB BLOB SUB_TYPE TEXT CHARACTER SET NONE = ?,\n"
           "  FE CHAR(1) CHARACTER SET NONE = ?, ET VARCHAR(32765) CHARACTER SET NONE = ?,\n"
           "  EB BLOB SUB_TYPE TEXT CHARACTER SET NONE = ?, M INTEGER = ?)\n"
           "RETURNS (RES VARCHAR(1) CHARACTER SET NONE, VIEJO TYPE OF COLUMN " + c.tabla + "." + c.columnaValor +
           ")\n"
           "AS\n" +
           declaraciones(c) +
           "BEGIN\n"
           "  RES = '';\n"
           "  BEGIN\n"
           "    K = KT;\n"
           "    WHEN ANY DO RES = 'S';\n"
           "  END\n"
           "  IF (RES = '') THEN\n"
           "  BEGIN\n"
           "    IF (FV = 'V') THEN V = VT; ELSE IF (FV = 'B') THEN V = VB; ELSE V = NULL;\n"
           "    IF (FE = 'V') THEN E = ET; ELSE IF (FE = 'B') THEN E = EB; ELSE E = NULL;\n" +
           cuerpo(c, info, false) +
           "  END\n"
           "  IF (RES <> 'W' OR BIN_AND(M, 2) = 0) THEN VIEJO = NULL;\n"
           "  SUSPEND;\n"
           "END";
}

// Old values come back as text: back to the column's type for the journal.
db::Value valorDesdeTexto(const std::string& s, const Columna& c)
{
    int y = 0;
    unsigned mo = 0, d = 0, h = 0, mi = 0, se = 0, fr = 0;
    switch (c.tipo) {
    case 12: // DATE
        if (std::sscanf(s.c_str(), "%d-%u-%u", &y, &mo, &d) == 3)
            return db::Value::date({y, mo, d});
        break;
    case 35: // TIMESTAMP
        if (std::sscanf(s.c_str(), "%d-%u-%u %u:%u:%u.%u", &y, &mo, &d, &h, &mi, &se, &fr) >= 6)
            return db::Value::timestamp({{y, mo, d}, {h, mi, se, fr}});
        break;
    case 13: // TIME
        if (std::sscanf(s.c_str(), "%u:%u:%u.%u", &h, &mi, &se, &fr) >= 3)
            return db::Value::time({h, mi, se, fr});
        break;
    case 7:
    case 8:
    case 16: { // SMALLINT, INTEGER, BIGINT (NUMERIC, DECIMAL)
        std::string digitos;
        for (char ch : s)
            if (ch != '.')
                digitos += ch;
        try {
            return db::Value::exact(std::stoll(digitos), c.escala);
        } catch (const std::exception&) {
        }
        break;
    }
    default: break;
    }
    return db::Value::text(s);
}

// The length of a value in the column's characters: UTF-8 sequences, single bytes, or (other
// multi-byte sets) bytes, and then the server has the last word.
std::size_t caracteres(const std::string& s, const Columna& c)
{
    if (!c.utf8())
        return s.size();
    return std::size_t(std::count_if(s.begin(), s.end(), [](char b) { return (static_cast<unsigned char>(b) & 0xC0) != 0x80; }));
}

// Whether a text fits a CHAR or VARCHAR column as an assignment on the server decides: at most
// its length in characters, blanks past the end dropped.
bool cabe(const std::string& s, const Columna& c)
{
    if (!c.utf8() && c.bytesPorCaracter > 1)
        return true; // the server decides; its refusal is a failed row
    if (caracteres(s, c) <= c.largo)
        return true;
    std::size_t n = 0, pos = 0; // byte where the character past the column's length begins
    for (; pos < s.size(); ++pos)
        if (!c.utf8() || (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80)
            if (n++ == c.largo)
                break;
    return s.find_first_not_of(' ', pos) == std::string::npos;
}

struct Pendiente {
    FilaAEscribir fila;
    char marcaValor = 'N'; // 'N', 'V', 'X'
    std::string valorTexto;
    char marcaEsperado = '-';
    std::string esperadoTexto;
    bool lenta = false;    // does not fit a pack: goes by the slow path
    bool hecha = false;
    ResultadoFila resultado = ResultadoFila::Fallida;
    std::string mensaje;
    std::optional<db::Value> anterior;
    std::size_t empaquetada() const
    {
        return 5 + fila.clave.size() + 1 + (marcaValor == 'V' ? 5 + valorTexto.size() : 0) + 1 +
               (marcaEsperado == 'V' ? 5 + esperadoTexto.size() : 0);
    }
};

std::string empaquetar(const Pendiente& p)
{
    std::string s = largo5(p.fila.clave.size()) + p.fila.clave + p.marcaValor;
    if (p.marcaValor == 'V')
        s += largo5(p.valorTexto.size()) + p.valorTexto;
    s += p.marcaEsperado;
    if (p.marcaEsperado == 'V')
        s += largo5(p.esperadoTexto.size()) + p.esperadoTexto;
    return s;
}

std::string textoDe(const db::Value& v) { return v.type() == db::Value::Type::Text ? v.bytes() : v.toString(); }

} // namespace

struct EscritorBloques::Impl {
    db::Database& destino;
    ColumnaDestino columna;
    OpcionesEscritura opciones;
    Columna info;
    std::string claveEnCurso;
    std::unique_ptr<db::Transaction> tr;
    std::unique_ptr<db::Query> rapida, lenta;

    Impl(db::Database& d, ColumnaDestino c, OpcionesEscritura o) : destino(d), columna(std::move(c)), opciones(o) {}

    int modo() const
    {
        return (opciones.simulacion ? ModoSimulacion : 0) | (opciones.diario ? ModoDiario : 0);
    }

    void leerColumna()
    {
        db::Query q(destino, *tr);
        q.setSql("select f.rdb$field_type, coalesce(f.rdb$character_length, 0), coalesce(f.rdb$field_scale, 0), "
                 "coalesce(f.rdb$field_length, 0), coalesce(f.rdb$character_set_id, 0), "
                 "coalesce(cs.rdb$bytes_per_character, 1) "
                 "from rdb$relation_fields r join rdb$fields f on f.rdb$field_name = r.rdb$field_source "
                 "left join rdb$character_sets cs on cs.rdb$character_set_id = f.rdb$character_set_id "
                 "where r.rdb$relation_name = ? and r.rdb$field_name = ?");
        q.setParam(0, db::Value::text(columna.tabla));
        q.setParam(1, db::Value::text(columna.columnaValor));
        q.open();
        if (q.eof())
            throw std::runtime_error(toCp1252(QStringLiteral("no existe la columna ")) + columna.tabla + "." + columna.columnaValor +
                                     toCp1252(QStringLiteral(" en la base de datos destino")));
        info.tipo = int(q.field(0).exact().value);
        info.largo = std::size_t(q.field(1).exact().value);
        info.escala = int(q.field(2).exact().value);
        info.octetos = std::size_t(q.field(3).exact().value);
        info.juego = int(q.field(4).exact().value);
        info.bytesPorCaracter = int(q.field(5).exact().value);
        q.close();
    }

    Pendiente preparar(FilaAEscribir fila) const
    {
        Pendiente p;
        p.fila = std::move(fila);
        if (!p.fila.valor.isNull()) {
            p.valorTexto = textoDe(p.fila.valor);
            p.marcaValor = 'V';
            if (info.texto() && !cabe(p.valorTexto, info)) {
                p.marcaValor = 'X';
                p.mensaje = mensajeNoCabe(caracteres(p.valorTexto, info), info.largo);
            }
        }
        if (p.fila.esperado) {
            p.marcaEsperado = p.fila.esperado->isNull() ? 'N' : 'V';
            if (p.marcaEsperado == 'V')
                p.esperadoTexto = textoDe(*p.fila.esperado);
        }
        p.lenta = p.empaquetada() > opciones.maxBytes || p.empaquetada() > Pack;
        return p;
    }

    void resultado(Pendiente& p, char r)
    {
        p.hecha = true;
        p.mensaje.clear();
        switch (r) {
        case 'S': p.resultado = ResultadoFila::NoEncontrada; break;
        case 'I': p.resultado = ResultadoFila::YaIgual; break;
        case 'C': p.resultado = ResultadoFila::CambiadaDespues; break;
        case 'W': p.resultado = opciones.simulacion ? ResultadoFila::Cambiaria : ResultadoFila::Actualizada; break;
        case 'D':
            p.resultado = ResultadoFila::Fallida;
            p.mensaje = toCp1252(QStringLiteral("la clave está repetida en el destino: no se escribió ninguna de sus filas"));
            break;
        case 'T':
            p.resultado = opciones.simulacion ? ResultadoFila::NoCabe : ResultadoFila::Fallida;
            p.mensaje = mensajeNoCabe(caracteres(p.valorTexto, info), info.largo);
            break;
        case 'L':
            p.resultado = ResultadoFila::Fallida;
            p.mensaje = mensajeBloqueo();
            break;
        case 'R':
            p.resultado = ResultadoFila::Fallida;
            p.mensaje = toCp1252(QStringLiteral("la fila cambió en el destino mientras se escribía; vuelva a ejecutar el envío"));
            break;
        default: // F, B: again on its own, for the server's message or the whole old value
            p.hecha = false;
            p.lenta = true;
            break;
        }
    }

    std::string mensajeBloqueo() const { return ::mensajeBloqueo(destino.transactionSettings()); }

    void llamarRapida(std::vector<Pendiente*>& filas, std::vector<Sobrescritura>& escritas)
    {
        std::size_t desde = 0;
        while (desde < filas.size()) {
            // Two packed parameters: the most one statement's input message takes.
            std::string pack[2];
            std::size_t hasta = desde;
            for (auto& p : pack)
                while (hasta < filas.size() && hasta - desde < Resultados &&
                       p.size() + filas[hasta]->empaquetada() <= Pack)
                    p += empaquetar(*filas[hasta++]);
            rapida->setParam(0, db::Value::text(pack[0]));
            rapida->setParam(1, pack[1].empty() ? db::Value() : db::Value::text(pack[1]));
            rapida->setParam(2, db::Value::exact(modo()));
            const std::vector<db::Value> fila = rapida->executeRow();
            const std::string r = fila.at(0).isNull() ? std::string() : fila[0].bytes();
            const std::string o = fila.at(1).isNull() ? std::string() : fila[1].bytes();
            if (r.empty())
                throw std::runtime_error(toCp1252(QStringLiteral("el destino no escribió ninguna fila del bloque")));
            std::size_t pos = 0;
            for (std::size_t i = 0; i < r.size(); ++i) {
                Pendiente& p = *filas[desde + i];
                resultado(p, r[i]);
                if (r[i] == 'W' && opciones.diario) {
                    db::Value anterior;
                    if (pos < o.size() && o[pos] == 'V') {
                        const std::size_t n = std::stoul(o.substr(pos + 1, 5));
                        anterior = valorDesdeTexto(o.substr(pos + 6, n), info);
                        pos += 6 + n;
                    } else {
                        ++pos;
                    }
                    escritas.push_back({p.fila.clave, std::move(anterior), p.fila.valor});
                }
            }
            desde += r.size();
        }
    }

    void llamarLenta(Pendiente& p, std::vector<Sobrescritura>& escritas)
    {
        const bool valorLargo = p.valorTexto.size() > 32765;
        const bool esperadoLargo = p.esperadoTexto.size() > 32765;
        if (p.fila.clave.size() > 32765) { // longer than any key column
            resultado(p, 'S');
            return;
        }
        const char fv = p.marcaValor == 'V' && valorLargo ? 'B' : p.marcaValor;
        const char fe = p.marcaEsperado == 'V' && esperadoLargo ? 'B' : p.marcaEsperado;
        lenta->setParam(0, db::Value::text(p.fila.clave));
        lenta->setParam(1, db::Value::text(std::string(1, fv)));
        lenta->setParam(2, fv == 'V' ? db::Value::text(p.valorTexto) : db::Value());
        lenta->setParam(3, fv == 'B' ? db::Value::text(p.valorTexto) : db::Value());
        lenta->setParam(4, db::Value::text(std::string(1, fe)));
        lenta->setParam(5, fe == 'V' ? db::Value::text(p.esperadoTexto) : db::Value());
        lenta->setParam(6, fe == 'B' ? db::Value::text(p.esperadoTexto) : db::Value());
        lenta->setParam(7, db::Value::exact(modo()));
        try {
            const std::vector<db::Value> fila = lenta->executeRow();
            const std::string r = fila.at(0).isNull() ? std::string() : fila[0].bytes();
            resultado(p, r.empty() ? 'R' : r[0]);
            if (!p.hecha) { // refused again without an error: should not happen, say so
                p.hecha = true;
                p.resultado = ResultadoFila::Fallida;
                p.mensaje = toCp1252(QStringLiteral("el destino rechazó la fila"));
            }
            if ((p.resultado == ResultadoFila::Actualizada || p.resultado == ResultadoFila::Cambiaria) &&
                opciones.diario)
                escritas.push_back({p.fila.clave, fila.at(1), p.fila.valor});
        } catch (const db::Error& e) {
            if (db::isConnectionLost(e.code()))
                throw;
            p.hecha = true;
            p.resultado = ResultadoFila::Fallida;
            p.mensaje = db::isLockConflict(e.code()) ? mensajeBloqueo() + "\n" + e.what() : e.what();
        }
    }

    void bloque(std::vector<Pendiente>& filas, ObservadorEnvio& observador)
    {
        claveEnCurso = filas.front().fila.clave;
        if (opciones.parada)
            opciones.parada->comprobar();
        std::vector<Sobrescritura> escritas;
        std::vector<Pendiente*> rapidas;
        for (auto& p : filas)
            if (!p.lenta)
                rapidas.push_back(&p);
        if (!rapidas.empty())
            llamarRapida(rapidas, escritas);
        for (auto& p : filas)
            if (!p.hecha)
                llamarLenta(p, escritas);
        if (opciones.simulacion && opciones.diario && !escritas.empty()) {
            // A dry run's journal hears what would be overwritten: nothing to commit.
            opciones.diario->antesDeConfirmar(escritas);
            opciones.diario->despuesDeConfirmar();
        }
        if (!opciones.simulacion) {
            if (opciones.diario && !escritas.empty()) {
                try {
                    opciones.diario->antesDeConfirmar(escritas);
                } catch (...) {
                    tr->rollback();
                    throw;
                }
            }
            // Without a journal every statement committed itself as it ran.
            if (opciones.diario && !escritas.empty()) {
                tr->commitRetaining();
                opciones.diario->despuesDeConfirmar();
            }
        }
        for (auto& p : filas) {
            observador.paso();
            observador.fila(p.fila.clave, p.resultado, p.mensaje);
        }
        filas.clear();
    }

    void escribir(FuenteFilas& fuente, ObservadorEnvio& observador)
    {
        for (const auto* nombre : {&columna.tabla, &columna.columnaClave, &columna.columnaValor})
            if (!identificadorSimple(*nombre))
                throw std::invalid_argument("nombre de tabla o columna no válido: " + *nombre);
        // One transaction for the whole run. Without a journal each block statement commits
        // itself as it runs (autocommit: no round trip for commits or starts); with one, the
        // journal must hear a block's old values first, so the block is committed after it,
        // retaining the transaction.
        tr = std::make_unique<db::Transaction>(destino);
        db::TransactionSettings ajustes = destino.transactionSettings();
        ajustes.isolation = db::Isolation::ReadCommitted;
        ajustes.autocommit = !opciones.diario && !opciones.simulacion;
        tr->start(ajustes);
        leerColumna();
        rapida = std::make_unique<db::Query>(destino, *tr);
        rapida->setSql(textoRapido(columna, info));
        lenta = std::make_unique<db::Query>(destino, *tr);
        lenta->setSql(textoLento(columna, info));
        rapida->prepare();

        observador.inicio(fuente.total());
        std::vector<Pendiente> filas;
        std::size_t bytes = 0, bytesLentos = 0;
        FilaAEscribir fila;
        while (fuente.siguiente(fila)) {
            Pendiente p = preparar(std::move(fila));
            const std::size_t n = p.lenta ? 0 : p.empaquetada();
            if (!filas.empty() && (bytes + n > opciones.maxBytes || filas.size() >= opciones.maxFilas ||
                                   bytesLentos >= BytesLentos)) {
                bloque(filas, observador);
                bytes = bytesLentos = 0;
            }
            bytes += n;
            if (p.lenta)
                bytesLentos += p.valorTexto.size() + p.esperadoTexto.size();
            filas.push_back(std::move(p));
        }
        if (!filas.empty())
            bloque(filas, observador);
        claveEnCurso.clear();
        if (tr->active())
            tr->commit();
    }
};

EscritorBloques::EscritorBloques(db::Database& destino, ColumnaDestino columna, OpcionesEscritura opciones)
    : d_(std::make_unique<Impl>(destino, std::move(columna), opciones))
{
}

EscritorBloques::~EscritorBloques() = default;

void EscritorBloques::escribir(FuenteFilas& fuente, ObservadorEnvio& observador)
{
    try {
        d_->escribir(fuente, observador);
    } catch (...) {
        // The current block never half stays: roll it back if the connection still can.
        if (d_->tr && d_->tr->active()) {
            try {
                d_->tr->rollback();
            } catch (const std::exception&) {
            }
        }
        throw;
    }
}

const std::string& EscritorBloques::claveEnCurso() const { return d_->claveEnCurso; }

/*
 * Reads one kind's rows from the origin database as a FuenteFilas and runs them through the block
 * writer. For a text or BLOB value column, an EXECUTE BLOCK packs many rows into each fetched row,
 * either the whole stream or only the keys chosen with soloClaves before opening. Long values then
 * travel as that row's BLOB or, when digests are asked for, as a digest plus the row's address,
 * and traer() later fetches their values by address. Other columns are read by a plain query, and
 * the uso_ mutex keeps siguiente() and traer() from using the connection together, with traer()
 * going first.
 */
#include "transfer/sincronizacion.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "core/cp1252.h"
#include "db/column_info.h"
#include "db/database.h"
#include "db/error.h"
#include "db/query.h"
#include "transfer/formato_bloques.h"
#include "transfer/lado_origen.h"
#include "transfer/lectura_anticipada.h"
#include "transfer/resumen_valores.h"
#include "transfer/tipos_envio.h"
#include "transfer/transferencia.h"

namespace {

namespace f = formato_bloques;

// BLOB values up to this many bytes travel cast to VARCHAR, inside the fetched rows, when the
// rows are not packed (values that are neither text nor BLOB: never BLOBs in practice). The
// client fetches as many rows a round trip as fit its buffers at their declared width.
constexpr int BlobComoTexto = 1000;

// The packed origin rows. The first fetched row begins with the count ('C' + ContarDigitos
// digits); then, per origin row, the key (length + bytes) and the value: 'N' null, 'V' +
// length + bytes, 'H' + its digest (resumen_valores::Tamano digits) + the row's 8-byte
// address, or 'B': the value is this fetched row's BLOB, and the row is the last of it.
constexpr std::size_t ContarDigitos = 10;
constexpr std::size_t ClaveMaxima = 500;   // bytes of a key; the kinds' keys are far shorter
constexpr std::size_t Ubicacion = 8;       // RDB$DB_KEY of a table
// The room a packed value has: the pack less a key's length prefix and its largest bytes, its mark
// and the value's own length prefix, so a 'V' entry with any accepted key fits one pack.
constexpr std::size_t EnLinea = f::Pack - f::Digitos - ClaveMaxima - 1 - f::Digitos;
static_assert(ContarDigitos + f::Digitos + ClaveMaxima + 1 <= f::Pack, "the count and a key fit a pack");
static_assert(EnLinea > 30000, "values up to about 30,000 bytes travel packed");
static_assert(f::Digitos + ClaveMaxima + 1 + resumen_valores::Tamano + Ubicacion <= EnLinea, "a digest row fits a pack");
// Addresses asked in one call.
constexpr std::size_t UbicacionesPorLlamada = f::Pack / Ubicacion;

// The kind's query with `?` replaced by the block's parameters D and H, in order, and the
// row's address before its columns (every kind reads one table).
std::string conParametros(const std::string& sql)
{
    // Example: `select k, v from t where id >= ? and id < ?` becomes `select rdb$db_key, k, v from
    // t where id >= :D and id < :H`. Every `?` after the first becomes :H, and a query not
    // starting with lowercase `select ` is refused.
    const std::string inicio = "select ";
    if (sql.compare(0, inicio.size(), inicio) != 0)
        throw std::logic_error("consulta de origen inesperada: " + sql);
    std::string r = inicio + "rdb$db_key, ";
    int n = 0;
    for (char c : sql.substr(inicio.size())) {
        if (c == '?')
            r += n++ == 0 ? ":D" : ":H";
        else
            r += c;
    }
    return r;
}

// K holds the key text, X the value in the column's own type, DK the row's address, L the value's
// octet length, and E the entry being built before it joins P.
std::string declaraciones(const char* tabla, const char* columna, bool resumir)
{
    const std::string n = std::to_string(f::Pack);
    return "DECLARE K VARCHAR(" + std::to_string(ClaveMaxima) + ") CHARACTER SET NONE;\n"
           "DECLARE X TYPE OF COLUMN " + std::string(tabla) + "." + columna + ";\n"
           "DECLARE DK CHAR(" + std::to_string(Ubicacion) + ") CHARACTER SET OCTETS;\n"
           "DECLARE L BIGINT;\n"
           "DECLARE E VARCHAR(" + n + ") CHARACTER SET NONE;\n" +
           (resumir ? resumen_valores::declaraciones() : std::string());
}

// Packs the row in DK, K, X into P (B: a BLOB of its own), suspending full fetched rows.
std::string entrada(const db::ColumnInfo& info, bool resumir)
{
    const std::string n = std::to_string(f::Pack), d = std::to_string(f::Digitos);
    // With digests, values longer than ResumenDesde bytes go as 'H'; without them, values longer
    // than EnLinea go as 'B'; the rest go inline as 'V'.
    const std::string limite = std::to_string(resumir ? resumen_valores::ResumenDesde : EnLinea);
    std::string s =
        "    E = LPAD(CAST(OCTET_LENGTH(K) AS VARCHAR(" + d + ")), " + d + ", '0') || K;\n"
        "    L = OCTET_LENGTH(X);\n"
        "    IF (L IS NULL) THEN E = E || 'N';\n"
        "    ELSE IF (L <= " + limite + ") THEN E = E || 'V' || LPAD(CAST(L AS VARCHAR(" + d + ")), " + d +
        ", '0') || CAST(X AS VARCHAR(" + std::to_string(EnLinea) + ") CHARACTER SET NONE);\n";
    if (resumir)
        s += "    ELSE\n"
             "    BEGIN\n" +
             resumen_valores::calcular("X", info) +
             "      E = E || 'H' || " + resumen_valores::texto() + " || CAST(DK AS CHAR(" + std::to_string(Ubicacion) +
             ") CHARACTER SET NONE);\n"
             "    END\n";
    else
        s += "    ELSE E = E || 'B';\n";
    // An entry that would overflow P sends the current P first and starts a new one, so an entry
    // is never split across fetched rows.
    s += "    IF (OCTET_LENGTH(P) + OCTET_LENGTH(E) > " + n + ") THEN\n"
         "    BEGIN\n"
         "      SUSPEND;\n"
         "      P = '';\n"
         "    END\n"
         "    P = P || E;\n";
    // A 'B' entry is the last one in its P: the value goes out in B of the same fetched row, which
    // entrada() checks by requiring the mark to end the pack; P and B then start over.
    if (!resumir)
        s += "    IF (L > " + limite + ") THEN\n"
             "    BEGIN\n"
             "      B = X;\n"
             "      SUSPEND;\n"
             "      P = '';\n"
             "      B = NULL;\n"
             "    END\n";
    return s;
}

const std::string Salida = "RETURNS (P VARCHAR(" + std::to_string(f::Pack) +
                           ") CHARACTER SET NONE, B BLOB SUB_TYPE TEXT CHARACTER SET NONE)\n";

// The count runs in the same block as the rows it counts, and P begins with 'C' and the count, so
// the first fetched row carries both; the final SUSPEND sends at least that row even when no row
// matches.
std::string consultaEmpaquetada(const std::string& sql, bool conDesde, bool conHasta, const char* tabla,
                                const char* columna, const db::ColumnInfo& info, bool resumir)
{
    const std::string interna = conParametros(sql);
    std::string parametros;
    if (conDesde)
        parametros += "D BIGINT = ?";
    if (conHasta)
        parametros += ", H BIGINT = ?";
    return "EXECUTE BLOCK " + (parametros.empty() ? std::string() : "(" + parametros + ") ") + Salida +
           "AS\n"
           "DECLARE N BIGINT;\n" +
           declaraciones(tabla, columna, resumir) +
           "BEGIN\n"
           "  SELECT COUNT(*) FROM (" + interna + ") O (DK, K, V) INTO :N;\n"
           "  P = 'C' || LPAD(CAST(N AS VARCHAR(" + std::to_string(ContarDigitos) + ")), " + std::to_string(ContarDigitos) + ", '0');\n"
           "  B = NULL;\n"
           "  FOR SELECT O.DK, CAST(O.K AS VARCHAR(" + std::to_string(ClaveMaxima) + ") CHARACTER SET NONE), O.V\n"
           "    FROM (" + interna + ") O (DK, K, V) INTO :DK, :K, :X DO\n"
           "  BEGIN\n" +
           entrada(info, resumir) +
           "  END\n"
           "  IF (OCTET_LENGTH(P) > 0) THEN SUSPEND;\n"
           "END";
}

// The kind's rows whose key equals one of the keys packed in Q (length + bytes each), key
// after key, packed as the stream packs them.
std::string consultaPorClaves(const std::string& sql, bool conDesde, bool conHasta, const char* tabla,
                              const char* columnaClave, const char* columna, const db::ColumnInfo& info, bool resumir)
{
    // Parameters go Q, D, H, the order in which siguienteEmpaquetada() sets them, and there is no
    // count row because soloClaves() supplies the total. Each key from Q is assigned to KC, typed
    // like the key column, so it is compared as the destination compares it; a key the column
    // cannot hold becomes NULL and matches nothing. A call whose keys match no row returns no
    // fetched row.
    const std::string d = std::to_string(f::Digitos);
    std::string parametros = "Q VARCHAR(" + std::to_string(f::Pack) + ") CHARACTER SET NONE = ?";
    if (conDesde)
        parametros += ", D BIGINT = ?";
    if (conHasta)
        parametros += ", H BIGINT = ?";
    return "EXECUTE BLOCK (" + parametros + ")\n" + Salida +
           "AS\n"
           "DECLARE POS INTEGER = 1;\n"
           "DECLARE KL INTEGER;\n"
           "DECLARE KQ VARCHAR(" + std::to_string(ClaveMaxima) + ") CHARACTER SET NONE;\n"
           "DECLARE KC TYPE OF COLUMN " + std::string(tabla) + "." + columnaClave + ";\n" +
           declaraciones(tabla, columna, resumir) +
           "BEGIN\n"
           "  P = '';\n"
           "  B = NULL;\n"
           "  WHILE (POS <= OCTET_LENGTH(Q)) DO\n"
           "  BEGIN\n"
           "    KL = CAST(SUBSTRING(Q FROM POS FOR " + d + ") AS INTEGER);\n"
           "    KQ = SUBSTRING(Q FROM POS + " + d + " FOR KL);\n"
           "    POS = POS + " + d + " + KL;\n"
           // A key the column cannot hold matches no row.
           "    KC = NULL;\n"
           "    BEGIN\n"
           "      KC = KQ;\n"
           "      WHEN ANY DO KC = NULL;\n"
           "    END\n"
           "    FOR SELECT O.DK, CAST(O.K AS VARCHAR(" + std::to_string(ClaveMaxima) + ") CHARACTER SET NONE), O.V\n"
           "      FROM (" + conParametros(sql) + ") O (DK, K, V) WHERE O.K = :KC INTO :DK, :K, :X DO\n"
           "    BEGIN\n" +
           entrada(info, resumir) +
           "    END\n"
           "  END\n"
           "  IF (OCTET_LENGTH(P) > 0) THEN SUSPEND;\n"
           "END";
}

// A chosen key as the destination's `WHERE key = ?` takes it: blanks at the end dropped; for
// integer ids the number in plain decimal (nullopt: no number, no row).
std::optional<std::string> claveNormal(std::string clave, bool numerica)
{
    // Examples: 'abc  ' gives 'abc'. For a numeric key, ' -007 ' gives '-7' and '-0' gives '0',
    // while '', '+', '12a' or more than 18 digits give nullopt; the 18-digit limit keeps the
    // number within long long.
    clave.erase(clave.find_last_not_of(' ') + 1);
    if (!numerica)
        return clave;
    std::size_t i = clave.find_first_not_of(' ');
    if (i == std::string::npos)
        return std::nullopt;
    bool negativa = false;
    if (clave[i] == '+' || clave[i] == '-')
        negativa = clave[i++] == '-';
    if (i >= clave.size() || clave.size() - i > 18)
        return std::nullopt;
    long long n = 0;
    for (; i < clave.size(); ++i) {
        if (clave[i] < '0' || clave[i] > '9')
            return std::nullopt;
        n = n * 10 + (clave[i] - '0');
    }
    return std::to_string(negativa ? -n : n);
}

// The rows at the addresses packed in Q (Ubicacion bytes each), in that order, packed as the
// stream packs them with their values.
std::string consultaPorUbicacion(const char* tabla, const char* columnaClave, const char* columna,
                                 const db::ColumnInfo& info)
{
    // Always packs without digests, so each address comes back with its whole value, inline or as
    // a BLOB; an address matching no row adds nothing, which traer() reports as a malformed pack.
    const std::string u = std::to_string(Ubicacion);
    return "EXECUTE BLOCK (Q VARCHAR(" + std::to_string(f::Pack) + ") CHARACTER SET NONE = ?)\n" + Salida +
           "AS\n"
           "DECLARE POS INTEGER = 1;\n" +
           declaraciones(tabla, columna, false) +
           "BEGIN\n"
           "  P = '';\n"
           "  B = NULL;\n"
           "  WHILE (POS <= OCTET_LENGTH(Q)) DO\n"
           "  BEGIN\n"
           "    DK = CAST(SUBSTRING(Q FROM POS FOR " + u + ") AS CHAR(" + u + ") CHARACTER SET OCTETS);\n"
           "    POS = POS + " + u + ";\n"
           "    FOR SELECT CAST(" + columnaClave + " AS VARCHAR(" + std::to_string(ClaveMaxima) + ") CHARACTER SET NONE), " +
           columna + " FROM " + tabla + " WHERE RDB$DB_KEY = :DK INTO :K, :X DO\n"
           "    BEGIN\n" +
           entrada(info, false) +
           "    END\n"
           "  END\n"
           "  IF (OCTET_LENGTH(P) > 0) THEN SUSPEND;\n"
           "END";
}

[[noreturn]] void malEmpaquetada()
{
    throw std::runtime_error(toCp1252(QStringLiteral("el origen devolvió filas empaquetadas mal formadas")));
}

// Reads exactly `digitos` decimal digits at pos and moves pos past them; running off the end or
// meeting any other character is a malformed pack.
std::size_t leerLargo(const std::string& p, std::size_t& pos, std::size_t digitos)
{
    if (pos + digitos > p.size())
        malEmpaquetada();
    std::size_t n = 0;
    for (std::size_t i = 0; i < digitos; ++i) {
        const char c = p[pos + i];
        if (c < '0' || c > '9')
            malEmpaquetada();
        n = n * 10 + std::size_t(c - '0');
    }
    pos += digitos;
    return n;
}

} // namespace

// tiposEnvio().at() throws for a kind out of range. desde is read only for kinds that use it, and
// hasta only along with it; hasta's presence also picks the query's shape.
FuenteOrigen::FuenteOrigen(db::Database& origen, int tipo, const std::string& desde,
                           const std::optional<std::string>& hasta, bool resumir)
    : origen_(origen), consulta_(std::make_unique<db::Query>(origen, origen.defaultTransaction())), resumir_(resumir)
{
    const TipoEnvio& t = tiposEnvio().at(std::size_t(tipo));
    tabla_ = t.tabla;
    columna_ = t.columnaValor;
    columnaClave_ = t.columnaClave;
    usaDesde_ = t.usaDesde;
    if (usaDesde_)
        desde_ = std::to_string(leerDesde(desde));
    if (usaDesde_ && hasta)
        hasta_ = leerHasta(*hasta);
    sql_ = consultaOrigen(t, hasta_.has_value());
}

void FuenteOrigen::limites(db::Query& q) const
{
    // Parameter 0 is the lower bound and parameter 1 the upper one, matching the order of the `?`
    // marks in the kind's query.
    if (usaDesde_)
        q.setParam(0, db::Value::exact(std::stoll(desde_)));
    if (hasta_)
        q.setParam(1, db::Value::exact(*hasta_));
}

FuenteOrigen::~FuenteOrigen() = default;

// Must be called before the source opens. Keys are normalized as the destination would match them,
// and any key with no number, over ClaveMaxima bytes or already seen is dropped. The rest fill
// call strings of at most Pack bytes, each key written as its length in Digitos zero-padded digits
// followed by its bytes, and total_ counts the distinct keys. Example for a numeric kind: '7', ' 7
// ' and 'x' leave one call holding only '7'.
void FuenteOrigen::soloClaves(const std::vector<std::string>& claves)
{
    std::lock_guard<std::mutex> l(uso_);
    if (abierta_)
        throw std::logic_error("claves elegidas después de abrir el origen");
    std::set<std::string> vistas;
    std::vector<std::string> llamadas(1);
    for (const std::string& c : claves) {
        const std::optional<std::string> k = claveNormal(c, usaDesde_);
        if (!k || k->size() > ClaveMaxima || !vistas.insert(*k).second)
            continue;
        if (llamadas.back().size() + f::Digitos + k->size() > f::Pack)
            llamadas.emplace_back();
        char largo[f::Digitos + 1];
        std::snprintf(largo, sizeof largo, "%0*zu", int(f::Digitos), k->size());
        llamadas.back() += largo;
        llamadas.back() += *k;
    }
    // With no key left, the one empty call is removed, so reading gives no rows.
    if (llamadas.back().empty())
        llamadas.pop_back();
    claves_ = std::move(llamadas);
    total_ = vistas.size();
}

// Packs only when the value column's info is found and the column is text or BLOB. With chosen
// keys nothing opens yet, and the first siguiente() opens the first call. The whole stream opens
// here: its first fetched row must begin with 'C' and the count, and pos_ is left after them so
// the first entry is read from that same pack. Otherwise the count and the rows come from two
// queries on the default transaction.
void FuenteOrigen::abrir()
{
    db::Query& q = *consulta_;
    const std::optional<db::ColumnInfo> c = db::readColumnInfo(origen_, origen_.defaultTransaction(), tabla_, columna_);
    empaquetada_ = c && (c->text() || c->blob());
    if (empaquetada_ && claves_) {
        info_ = *c;
        q.setSql(consultaPorClaves(sql_, usaDesde_, hasta_.has_value(), tabla_, columnaClave_, columna_, info_, resumir_));
        pack_.clear();
        pos_ = 0;
    } else if (empaquetada_) {
        info_ = *c;
        q.setSql(consultaEmpaquetada(sql_, usaDesde_, hasta_.has_value(), tabla_, columna_, info_, resumir_));
        limites(q);
        q.open();
        if (q.eof())
            malEmpaquetada();
        pack_ = q.field(0).isNull() ? std::string() : q.field(0).bytes();
        pos_ = 0;
        if (pack_.empty() || pack_[0] != 'C')
            malEmpaquetada();
        ++pos_;
        total_ = leerLargo(pack_, pos_, ContarDigitos);
    } else {
        // The count and the rows come from the same snapshot: the origin's default transaction.
        q.setSql("select count(*) from (" + sql_ + ")");
        limites(q);
        q.open();
        total_ = std::size_t(q.field(0).exact().value);
        q.close();
        q.setSql(sql_);
        limites(q);
        // sql_ is set first so this asks about the plain query's value column. A BLOB column is
        // split into two fields: a short value cast to text in field 1 and a longer one kept as
        // BLOB in field 2.
        if (q.fieldIsBlob(1)) {
            const std::string n = std::to_string(BlobComoTexto);
            q.setSql("select o.k, iif(octet_length(o.v) <= " + n + ", cast(o.v as varchar(" + n +
                     ")), null), iif(octet_length(o.v) > " + n + ", o.v, null) from (" + sql_ + ") o (k, v)");
            limites(q);
        }
        q.open();
        enPrimera_ = true;
    }
    abierta_ = true;
}

std::size_t FuenteOrigen::total()
{
    std::lock_guard<std::mutex> l(uso_);
    if (!abierta_)
        abrir();
    return *total_;
}

// Fetches the next row whenever the pack is used up, skipping empty ones, and returns false at the
// end. A 'B' mark is accepted only as the pack's last byte, with a non-null BLOB beside it. An 'H'
// leaves the value NULL and keeps the digest, charset, address and this source in resumen for
// traer(). Any other shape is a malformed pack.
bool FuenteOrigen::entrada(db::Query& q, std::string& pack, std::size_t& pos, FilaAEscribir& fila)
{
    while (pos >= pack.size()) {
        q.next();
        if (q.eof())
            return false;
        pack = q.field(0).isNull() ? std::string() : q.field(0).bytes();
        pos = 0;
    }
    const std::size_t n = leerLargo(pack, pos, f::Digitos);
    // The key's bytes and the mark after them must both lie inside the pack.
    if (pos + n + 1 > pack.size())
        malEmpaquetada();
    fila.clave.assign(pack, pos, n);
    pos += n;
    const char marca = pack[pos++];
    fila.resumen.reset();
    if (marca == 'N') {
        fila.valor = db::Value();
    } else if (marca == 'V') {
        const std::size_t l = leerLargo(pack, pos, f::Digitos);
        if (pos + l > pack.size())
            malEmpaquetada();
        fila.valor = db::Value::text(pack.substr(pos, l));
        pos += l;
    } else if (marca == 'B' && pos == pack.size() && !q.field(1).isNull()) {
        fila.valor = q.field(1);
    } else if (marca == 'H' && pos + resumen_valores::Tamano + Ubicacion <= pack.size()) {
        const auto r = resumen_valores::leer(std::string_view(pack).substr(pos, resumen_valores::Tamano));
        if (!r)
            malEmpaquetada();
        pos += resumen_valores::Tamano;
        fila.valor = db::Value();
        fila.resumen = ResumenDeFila{*r, info_.charset, pack.substr(pos, Ubicacion), this};
        pos += Ubicacion;
    } else {
        malEmpaquetada();
    }
    fila.esperado.reset();
    return true;
}

bool FuenteOrigen::siguienteEmpaquetada(FilaAEscribir& fila)
{
    db::Query& q = *consulta_;
    if (!claves_)
        return entrada(q, pack_, pos_, fila);
    // A new call is opened when none is open, the last call returned no fetched rows, or its
    // entries are used up. The function returns false once every call has run, and at once when
    // there are none.
    while (!q.active() || q.eof() || !entrada(q, pack_, pos_, fila)) {
        if (siguienteLlamada_ >= claves_->size())
            return false;
        q.close();
        q.setParam(0, db::Value::text((*claves_)[siguienteLlamada_++]));
        if (usaDesde_)
            q.setParam(1, db::Value::exact(std::stoll(desde_)));
        if (hasta_)
            q.setParam(2, db::Value::exact(*hasta_));
        q.open();
        pack_ = q.eof() || q.field(0).isNull() ? std::string() : q.field(0).bytes();
        pos_ = 0;
    }
    return true;
}

bool FuenteOrigen::siguiente(FilaAEscribir& fila)
{
    std::unique_lock<std::mutex> l(uso_);
    // Waits while a traer() is pending, so a fetch by address is not held off by the next row.
    usoLibre_.wait(l, [this] { return traeres_ == 0; });
    if (!abierta_)
        abrir();
    else if (!empaquetada_ && !enPrimera_)
        consulta_->next();
    // The plain query's first row is current right after open(), so next() is skipped once;
    // enPrimera_ marks that case.
    enPrimera_ = false;
    if (empaquetada_)
        return siguienteEmpaquetada(fila);
    db::Query& q = *consulta_;
    if (q.eof())
        return false;
    fila.clave = q.asString(0);
    // With the split BLOB query a short value sits in field 1 and a long one in field 2; a NULL
    // value is null in both, so it comes out NULL either way.
    fila.valor = q.fieldCount() > 2 && q.field(1).isNull() ? q.field(2) : q.field(1);
    fila.esperado.reset();
    fila.resumen.reset();
    return true;
}

void FuenteOrigen::traer(const std::vector<FilaAEscribir*>& filas)
{
    // Counted before taking uso_, so a waiting siguiente() sees the pending fetch and yields;
    // Avisar unlocks and wakes it on every way out, a throw included.
    ++traeres_;
    std::unique_lock<std::mutex> l(uso_);
    --traeres_;
    struct Avisar {
        std::unique_lock<std::mutex>& l;
        std::condition_variable& c;
        ~Avisar()
        {
            l.unlock();
            c.notify_all();
        }
    } avisar{l, usoLibre_};
    // A second query on the same default transaction, built on first use with the column info that
    // abrir() found.
    if (!porUbicacion_) {
        porUbicacion_ = std::make_unique<db::Query>(origen_, origen_.defaultTransaction());
        porUbicacion_->setSql(consultaPorUbicacion(tabla_, columnaClave_, columna_, info_));
    }
    db::Query& q = *porUbicacion_;
    // Addresses go in batches of UbicacionesPorLlamada; with twice that number plus one rows,
    // there are three calls, whose Q holds a full batch, a full batch and one address.
    for (std::size_t desde = 0; desde < filas.size(); desde += UbicacionesPorLlamada) {
        const std::size_t hasta = std::min(filas.size(), desde + UbicacionesPorLlamada);
        std::string ubicaciones;
        for (std::size_t i = desde; i < hasta; ++i) {
            if (!filas[i]->resumen || filas[i]->resumen->origen != this || filas[i]->resumen->ubicacion.size() != Ubicacion)
                throw std::logic_error("fila sin ubicación en este origen");
            ubicaciones += filas[i]->resumen->ubicacion;
        }
        q.setParam(0, db::Value::text(ubicaciones));
        q.open();
        std::string pack = q.eof() || q.field(0).isNull() ? std::string() : q.field(0).bytes();
        std::size_t pos = 0;
        // The same snapshot holds every row it gave: each comes back, in order, with its key.
        FilaAEscribir leida;
        for (std::size_t i = desde; i < hasta; ++i) {
            // Each answer must be the next row in order, with the same key and a whole value
            // rather than a digest.
            if (q.eof() || !entrada(q, pack, pos, leida) || leida.clave != filas[i]->clave || leida.resumen)
                malEmpaquetada();
            filas[i]->valor = std::move(leida.valor);
            filas[i]->resumen.reset();
        }
        // Nothing may follow the last expected entry, neither in the pack nor as another fetched
        // row.
        if (pos < pack.size() || (q.next(), !q.eof()))
            malEmpaquetada();
        q.close();
    }
}

void sincronizar(db::Database& origen, db::Database& destino, int tipo, const std::string& desde,
                 ObservadorEnvio& observador, const OpcionesEscritura& opciones, std::string* claveEnCurso)
{
    FuenteOrigen fuente(origen, tipo, desde);
    sincronizar(fuente, destino, tipo, observador, opciones, claveEnCurso);
}

// The source is wrapped twice: LecturaDelOrigen marks failures as the origin's, and
// FuenteAnticipada reads ahead on its own thread and hands those failures to the writer unchanged.
// Declared last, anticipada is destroyed first, so its thread stops before the objects it reads
// are destroyed.
void sincronizar(FuenteFilas& fuente, db::Database& destino, int tipo, ObservadorEnvio& observador,
                 const OpcionesEscritura& opciones, std::string* claveEnCurso)
{
    EscritorBloques escritor(destino, columnaDeTipo(tipo), opciones);
    LecturaDelOrigen origen(fuente);
    // The origin's next rows are read while the destination writes the current block.
    FuenteAnticipada anticipada(origen);
    anticipada.empezar(); // the origin opens its query while the destination prepares
    try {
        escritor.escribir(anticipada, observador);
    } catch (const db::Error& e) {
        // A stop names its side and where the run was: the last key the origin gave, or the
        // block the destination was writing.
        const std::string clave = origen.fallo() ? origen.ultimaClave() : escritor.claveEnCurso();
        if (claveEnCurso)
            *claveEnCurso = clave;
        // An origin failure already names its side, and a value that is too long is rethrown
        // unchanged; any other destination error becomes a db::Error with the same code, prefixed
        // with where it happened.
        if (origen.fallo() || dynamic_cast<const db::ValueTooLong*>(&e))
            throw;
        throw db::Error((clave.empty() ? std::string("en el destino: ")
                                       : "en el destino, con el bloque que empieza en la clave " + clave + ": ") +
                            e.what(),
                        e.code());
    } catch (...) {
        // Any other exception goes on unchanged, with the writer's current key reported.
        if (claveEnCurso)
            *claveEnCurso = escritor.claveEnCurso();
        throw;
    }
}

#include "transfer/sincronizacion.h"

#include <stdexcept>

#include "core/cp1252.h"
#include "db/column_info.h"
#include "db/database.h"
#include "db/query.h"
#include "transfer/formato_bloques.h"
#include "transfer/lectura_anticipada.h"
#include "transfer/tipos_envio.h"
#include "transfer/transferencia.h"

namespace {

namespace f = formato_bloques;

// BLOB values up to this many bytes travel cast to VARCHAR, inside the fetched rows, when the
// rows are not packed (values that are neither text nor BLOB: never BLOBs in practice). The
// client fetches as many rows a round trip as fit its buffers at their declared width.
constexpr int BlobComoTexto = 1000;

// The packed origin rows. The first fetched row begins with the count ('C' + Digitos digits
// are not enough: ContarDigitos); then, per origin row, the key (length + bytes) and the
// value: 'N' null, 'V' + length + bytes, or 'B': the value is this fetched row's BLOB, and the
// row is the last of it.
constexpr std::size_t ContarDigitos = 10;
constexpr std::size_t ClaveMaxima = 500;   // bytes of a key; the kinds' keys are far shorter
constexpr std::size_t EnLinea = f::Pack - f::Digitos - ClaveMaxima - 1 - f::Digitos;
static_assert(ContarDigitos + f::Digitos + ClaveMaxima + 1 <= f::Pack, "the count and a key fit a pack");
static_assert(EnLinea > 30000, "values up to about 30,000 bytes travel packed");

// The kind's query with `?` replaced by the block's parameters D and H, in order.
std::string conParametros(const std::string& sql)
{
    std::string r;
    int n = 0;
    for (char c : sql) {
        if (c == '?')
            r += n++ == 0 ? ":D" : ":H";
        else
            r += c;
    }
    return r;
}

std::string consultaEmpaquetada(const std::string& sql, bool conDesde, bool conHasta)
{
    const std::string n = std::to_string(f::Pack), d = std::to_string(f::Digitos);
    const std::string interna = conParametros(sql);
    std::string parametros;
    if (conDesde)
        parametros += "D BIGINT = ?";
    if (conHasta)
        parametros += ", H BIGINT = ?";
    return "EXECUTE BLOCK " + (parametros.empty() ? std::string() : "(" + parametros + ") ") +
           "RETURNS (P VARCHAR(" + n + ") CHARACTER SET NONE, B BLOB SUB_TYPE TEXT CHARACTER SET NONE)\n"
           "AS\n"
           "DECLARE K VARCHAR(" + std::to_string(ClaveMaxima) + ") CHARACTER SET NONE;\n"
           "DECLARE V VARCHAR(" + std::to_string(EnLinea) + ") CHARACTER SET NONE;\n"
           "DECLARE VB BLOB SUB_TYPE TEXT CHARACTER SET NONE;\n"
           "DECLARE L INTEGER;\n"
           "DECLARE E VARCHAR(" + n + ") CHARACTER SET NONE;\n"
           "DECLARE N BIGINT;\n"
           "BEGIN\n"
           "  SELECT COUNT(*) FROM (" + interna + ") INTO :N;\n"
           "  P = 'C' || LPAD(CAST(N AS VARCHAR(" + std::to_string(ContarDigitos) + ")), " + std::to_string(ContarDigitos) + ", '0');\n"
           "  B = NULL;\n"
           "  FOR SELECT CAST(O.K AS VARCHAR(" + std::to_string(ClaveMaxima) + ") CHARACTER SET NONE), OCTET_LENGTH(O.V),\n"
           "      IIF(OCTET_LENGTH(O.V) <= " + std::to_string(EnLinea) + ", CAST(O.V AS VARCHAR(" + std::to_string(EnLinea) +
           ") CHARACTER SET NONE), NULL),\n"
           "      IIF(OCTET_LENGTH(O.V) > " + std::to_string(EnLinea) + ", O.V, NULL)\n"
           "    FROM (" + interna + ") O (K, V) INTO :K, :L, :V, :VB DO\n"
           "  BEGIN\n"
           "    E = LPAD(CAST(OCTET_LENGTH(K) AS VARCHAR(" + d + ")), " + d + ", '0') || K;\n"
           "    IF (L IS NULL) THEN E = E || 'N';\n"
           "    ELSE IF (VB IS NULL) THEN E = E || 'V' || LPAD(CAST(L AS VARCHAR(" + d + ")), " + d + ", '0') || V;\n"
           "    ELSE E = E || 'B';\n"
           "    IF (OCTET_LENGTH(P) + OCTET_LENGTH(E) > " + n + ") THEN\n"
           "    BEGIN\n"
           "      SUSPEND;\n"
           "      P = '';\n"
           "    END\n"
           "    P = P || E;\n"
           "    IF (VB IS NOT NULL) THEN\n"
           "    BEGIN\n"
           "      B = VB;\n"
           "      SUSPEND;\n"
           "      P = '';\n"
           "      B = NULL;\n"
           "    END\n"
           "  END\n"
           "  IF (OCTET_LENGTH(P) > 0) THEN SUSPEND;\n"
           "END";
}

[[noreturn]] void malEmpaquetada()
{
    throw std::runtime_error(toCp1252(QStringLiteral("el origen devolvió filas empaquetadas mal formadas")));
}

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

FuenteOrigen::FuenteOrigen(db::Database& origen, int tipo, const std::string& desde,
                           const std::optional<std::string>& hasta)
    : origen_(origen), consulta_(std::make_unique<db::Query>(origen, origen.defaultTransaction()))
{
    const TipoEnvio& t = tiposEnvio().at(std::size_t(tipo));
    tabla_ = t.tabla;
    columna_ = t.columnaValor;
    usaDesde_ = t.usaDesde;
    if (usaDesde_)
        desde_ = std::to_string(leerDesde(desde));
    if (usaDesde_ && hasta)
        hasta_ = leerHasta(*hasta);
    sql_ = consultaOrigen(t, hasta_.has_value());
}

void FuenteOrigen::limites(db::Query& q) const
{
    if (usaDesde_)
        q.setParam(0, db::Value::exact(std::stoll(desde_)));
    if (hasta_)
        q.setParam(1, db::Value::exact(*hasta_));
}

FuenteOrigen::~FuenteOrigen() = default;

void FuenteOrigen::abrir()
{
    db::Query& q = *consulta_;
    const std::optional<db::ColumnInfo> c = db::readColumnInfo(origen_, origen_.defaultTransaction(), tabla_, columna_);
    empaquetada_ = c && (c->text() || c->blob());
    if (empaquetada_) {
        q.setSql(consultaEmpaquetada(sql_, usaDesde_, hasta_.has_value()));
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
    if (!abierta_)
        abrir();
    return *total_;
}

bool FuenteOrigen::siguienteEmpaquetada(FilaAEscribir& fila)
{
    db::Query& q = *consulta_;
    while (pos_ >= pack_.size()) {
        q.next();
        if (q.eof())
            return false;
        pack_ = q.field(0).isNull() ? std::string() : q.field(0).bytes();
        pos_ = 0;
    }
    const std::size_t n = leerLargo(pack_, pos_, f::Digitos);
    if (pos_ + n + 1 > pack_.size())
        malEmpaquetada();
    fila.clave.assign(pack_, pos_, n);
    pos_ += n;
    const char marca = pack_[pos_++];
    if (marca == 'N') {
        fila.valor = db::Value();
    } else if (marca == 'V') {
        const std::size_t l = leerLargo(pack_, pos_, f::Digitos);
        if (pos_ + l > pack_.size())
            malEmpaquetada();
        fila.valor = db::Value::text(pack_.substr(pos_, l));
        pos_ += l;
    } else if (marca == 'B' && pos_ == pack_.size() && !q.field(1).isNull()) {
        fila.valor = q.field(1);
    } else {
        malEmpaquetada();
    }
    fila.esperado.reset();
    return true;
}

bool FuenteOrigen::siguiente(FilaAEscribir& fila)
{
    if (!abierta_)
        abrir();
    else if (!empaquetada_ && !enPrimera_)
        consulta_->next();
    enPrimera_ = false;
    if (empaquetada_)
        return siguienteEmpaquetada(fila);
    db::Query& q = *consulta_;
    if (q.eof())
        return false;
    fila.clave = q.asString(0);
    fila.valor = q.fieldCount() > 2 && q.field(1).isNull() ? q.field(2) : q.field(1);
    fila.esperado.reset();
    return true;
}

void sincronizar(db::Database& origen, db::Database& destino, int tipo, const std::string& desde,
                 ObservadorEnvio& observador, const OpcionesEscritura& opciones, std::string* claveEnCurso)
{
    FuenteOrigen fuente(origen, tipo, desde);
    sincronizar(fuente, destino, tipo, observador, opciones, claveEnCurso);
}

void sincronizar(FuenteFilas& fuente, db::Database& destino, int tipo, ObservadorEnvio& observador,
                 const OpcionesEscritura& opciones, std::string* claveEnCurso)
{
    EscritorBloques escritor(destino, columnaDeTipo(tipo), opciones);
    // The origin's next rows are read while the destination writes the current block.
    FuenteAnticipada anticipada(fuente);
    anticipada.empezar(); // the origin opens its query while the destination prepares
    try {
        escritor.escribir(anticipada, observador);
    } catch (...) {
        if (claveEnCurso)
            *claveEnCurso = escritor.claveEnCurso();
        throw;
    }
}

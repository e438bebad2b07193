#include "transfer/sincronizacion.h"

#include "db/database.h"
#include "db/query.h"
#include "transfer/tipos_envio.h"
#include "transfer/transferencia.h"

namespace {
// BLOB values up to this many bytes travel cast to VARCHAR, inside the fetched rows. The
// client fetches as many rows a round trip as fit its buffers at their declared width, so a
// wider cast means fewer rows a round trip for every row: most observations are short.
constexpr int BlobComoTexto = 1000;
} // namespace

FuenteOrigen::FuenteOrigen(db::Database& origen, int tipo, const std::string& desde,
                           const std::optional<std::string>& hasta)
    : consulta_(std::make_unique<db::Query>(origen, origen.defaultTransaction()))
{
    const TipoEnvio& t = tiposEnvio().at(std::size_t(tipo));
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

std::size_t FuenteOrigen::total()
{
    // The count and the rows come from the same snapshot: the origin's default transaction.
    db::Query& q = *consulta_;
    q.setSql("select count(*) from (" + sql_ + ")");
    limites(q);
    q.open();
    const std::size_t n = std::size_t(q.field(0).exact().value);
    q.close();
    return n;
}

bool FuenteOrigen::siguiente(FilaAEscribir& fila)
{
    db::Query& q = *consulta_;
    if (!abierta_) {
        q.setSql(sql_);
        limites(q);
        if (q.fieldIsBlob(1)) {
            const std::string n = std::to_string(BlobComoTexto);
            q.setSql("select o.k, iif(octet_length(o.v) <= " + n + ", cast(o.v as varchar(" + n +
                     ")), null), iif(octet_length(o.v) > " + n + ", o.v, null) from (" + sql_ + ") o (k, v)");
        }
        q.open();
        abierta_ = true;
    } else {
        q.next();
    }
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
    try {
        escritor.escribir(fuente, observador);
    } catch (...) {
        if (claveEnCurso)
            *claveEnCurso = escritor.claveEnCurso();
        throw;
    }
}

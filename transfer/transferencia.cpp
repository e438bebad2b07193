#include "transfer/transferencia.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>

#include "core/cp1252.h"
#include "core/user_error.h"
#include "db/database.h"
#include "db/editable_row.h"
#include "db/error.h"
#include "db/failure.h"
#include "db/query.h"
#include "transfer/diario_escrituras.h"
#include "transfer/parada.h"
#include "transfer/tipos_envio.h"

namespace {

// Read as an ordinary integer conversion reads it: blanks before, an optional sign, then
// digits up to the end. rotulo names the bound in the messages.
int leerLimite(const std::string& texto, const QString& rotulo)
{
    std::string_view resto(texto);
    resto.remove_prefix(std::min(resto.size(), resto.find_first_not_of(" \t")));
    bool mas = false;
    if (!resto.empty() && resto.front() == '+') {
        resto.remove_prefix(1);
        mas = true;
    }
    // from_chars takes a '-' itself, so "+-5" must be stopped here.
    const bool conSigno = !resto.empty() && resto.front() == '-';
    int valor = 0;
    const char* fin = resto.data() + resto.size();
    auto [p, ec] = std::from_chars(resto.data(), fin, valor);
    const bool entero = !resto.empty() && !(mas && conSigno) && p == fin;
    if (entero && ec == std::errc::result_out_of_range)
        throw UserError(QStringLiteral("El valor de \"%1\" está fuera del rango de los números "
                                       "enteros (%2 a %3): \"%4\".")
                            .arg(rotulo)
                            .arg(std::numeric_limits<int>::min())
                            .arg(std::numeric_limits<int>::max())
                            .arg(fromCp1252(texto)));
    if (!entero || ec != std::errc())
        throw UserError(QStringLiteral("El valor de \"%1\" debe ser un número entero: \"%2\".")
                            .arg(rotulo, fromCp1252(texto)));
    return valor;
}

} // namespace

int leerDesde(const std::string& texto) { return leerLimite(texto, QStringLiteral("ID Desde")); }

int leerHasta(const std::string& texto) { return leerLimite(texto, QStringLiteral("ID Hasta")); }

std::string mensajeNoCabe(std::size_t valor, std::size_t columna)
{
    return "el valor no cabe en la columna (" + std::to_string(valor) + " > " + std::to_string(columna) + ")";
}

std::string mensajeBloqueo(const db::TransactionSettings& destino)
{
    if (!destino.waitOnLocks)
        return toCp1252(QStringLiteral("la fila está bloqueada por otra transacción en el destino"));
    if (!destino.lockTimeout)
        return toCp1252(QStringLiteral("la fila está bloqueada por otra transacción en el destino"));
    return toCp1252(QStringLiteral("la fila siguió bloqueada por otra transacción en el destino después de "
                                   "esperar %1 s")
                        .arg(destino.lockTimeout));
}

bool esMensajeDeBloqueo(const std::string& mensaje)
{
    for (const char* inicio : {"lock time-out on wait transaction", "lock conflict on no wait transaction", "deadlock",
                               "update conflicts with concurrent update"})
        if (mensaje.rfind(inicio, 0) == 0)
            return true;
    return false;
}

void Transferencia::ejecutar(int tipo, const std::string& desde, ObservadorEnvio& observador, bool simulacion)
{
    origen_.close();
    origen_.clearParams();
    const bool elegido = tipo >= 0 && std::size_t(tipo) < tiposEnvio().size();
    // With no kind chosen the statement stays empty, and opening it says so.
    origen_.setSql(elegido ? tiposEnvio()[std::size_t(tipo)].origen : "");
    if (!elegido)
        origen_.open();
    const TipoEnvio& t = tiposEnvio()[std::size_t(tipo)];
    const bool conHasta = t.usaDesde && hasta_;
    const std::string sql = consultaOrigen(t, conHasta);
    origen_.setSql(sql);
    if (t.usaDesde)
        origen_.setParam(0, db::Value::exact(leerDesde(desde)));
    if (conHasta)
        origen_.setParam(1, db::Value::exact(*hasta_));

    // The exact row count for the bar, from the same snapshot that then streams the rows.
    db::Query cuenta(origen_.database(), origen_.transaction());
    cuenta.setSql("select count(*) from (" + sql + ")");
    for (std::size_t i = 0; i < origen_.params().size(); ++i)
        cuenta.setParam(i, origen_.params()[i]);
    cuenta.open();
    std::size_t total = std::size_t(cuenta.field(0).exact().value);
    cuenta.close();
    if (filtro_)
        total = std::min(total, maximoFiltro_);

    origen_.open();
    observador.inicio(total);
    destino_.setCommandText(t.destino);
    // The value the journal keeps is the value overwritten: a BLOB edited by someone else
    // between this engine's read and its write fails the row instead of being overwritten unseen.
    destino_.setGuardReadBlobs(modoEjecutor_);
    for (; !origen_.eof(); origen_.next()) {
        if (parada_)
            parada_->comprobar();
        const std::string clave = origen_.asString(0);
        if (filtro_ && !filtro_(clave))
            continue;
        observador.paso();
        destino_.close();
        destino_.setParam(0, db::Value::text(clave));
        destino_.open();
        if (destino_.isEmpty()) {
            observador.fila(clave, ResultadoFila::NoEncontrada, {});
            continue;
        }
        if (simulacion) {
            try {
                const bool igual = destino_.holds(t.posicion, origen_.field(1));
                if (!igual && diario_) {
                    diario_->antesDeConfirmar({{clave, destino_.field(t.posicion), origen_.field(1)}});
                    diario_->despuesDeConfirmar();
                }
                observador.fila(clave, igual ? ResultadoFila::YaIgual : ResultadoFila::Cambiaria, {});
            } catch (const db::ValueTooLong& e) {
                if (!modoEjecutor_)
                    throw;
                observador.fila(clave, ResultadoFila::NoCabe, mensajeNoCabe(e.actual(), e.expected()));
            }
            continue;
        }
        destino_.edit();
        const db::Value anterior = diario_ ? destino_.field(t.posicion) : db::Value();
        try {
            destino_.setField(t.posicion, origen_.field(1));
        } catch (const db::ValueTooLong& e) {
            if (!modoEjecutor_)
                throw;
            destino_.close();
            observador.fila(clave, ResultadoFila::Fallida, mensajeNoCabe(e.actual(), e.expected()));
            continue;
        }
        destino_.post();
        if (diario_)
            diario_->antesDeConfirmar({{clave, anterior, destino_.field(t.posicion)}});
        const int fallos = destino_.applyUpdates(0);
        if (diario_ && !fallos)
            diario_->despuesDeConfirmar();
        // A refused row was rolled back: it must not look written. A lost link leaves it as
        // written ahead and never confirmed: whether the commit happened is unknown.
        else if (diario_ && !db::isConnectionLost(destino_.lastApplyErrorCode()))
            diario_->descartar();
        std::string mensaje = destino_.lastApplyError();
        if (fallos && modoEjecutor_ && esMensajeDeBloqueo(mensaje))
            mensaje = mensajeBloqueo(destino_.provider()->database().transactionSettings()) + "\n" + mensaje;
        else if (fallos && modoEjecutor_ && mensaje == "Record not found or changed by another user")
            mensaje = toCp1252(QStringLiteral("cambiada por otro usuario durante el envío: no se escribió")) + "\n" +
                      mensaje;
        observador.fila(clave, fallos ? ResultadoFila::Fallida : ResultadoFila::Actualizada, mensaje);
        destino_.close();
    }
    destino_.close();
    origen_.close();
}

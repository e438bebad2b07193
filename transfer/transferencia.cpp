#include "transfer/transferencia.h"

#include <charconv>

#include "core/user_error.h"
#include "db/editable_row.h"
#include "db/query.h"
#include "transfer/tipos_envio.h"

int leerDesde(const std::string& texto)
{
    int valor = 0;
    const char* fin = texto.data() + texto.size();
    auto [p, ec] = std::from_chars(texto.data(), fin, valor);
    if (texto.empty() || ec != std::errc() || p != fin)
        throw UserError(QStringLiteral("El valor de \"ID Desde\" debe ser un número entero: \"%1\".")
                            .arg(fromCp1252(texto)));
    return valor;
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
    if (t.usaDesde)
        origen_.setParam(0, db::Value::exact(leerDesde(desde)));

    // The exact row count for the bar, from the same snapshot that then streams the rows.
    db::Query cuenta(origen_.database(), origen_.transaction());
    cuenta.setSql(std::string("select count(*) from (") + t.origen + ")");
    if (t.usaDesde)
        cuenta.setParam(0, origen_.params()[0]);
    cuenta.open();
    const std::size_t total = std::size_t(cuenta.field(0).exact().value);
    cuenta.close();

    origen_.open();
    observador.inicio(total);
    destino_.setCommandText(t.destino);
    for (; !origen_.eof(); origen_.next()) {
        observador.paso();
        destino_.close();
        const std::string clave = origen_.asString(0);
        destino_.setParam(0, db::Value::text(clave));
        destino_.open();
        if (destino_.isEmpty()) {
            observador.fila(clave, ResultadoFila::NoEncontrada, {});
            continue;
        }
        if (simulacion) {
            observador.fila(clave, destino_.holds(t.posicion, origen_.field(1)) ? ResultadoFila::YaIgual
                                                                                 : ResultadoFila::Cambiaria, {});
            continue;
        }
        destino_.edit();
        destino_.setField(t.posicion, origen_.field(1));
        destino_.post();
        const int fallos = destino_.applyUpdates(0);
        observador.fila(clave, fallos ? ResultadoFila::Fallida : ResultadoFila::Actualizada,
                        destino_.lastApplyError());
        destino_.close();
    }
    destino_.close();
    origen_.close();
}

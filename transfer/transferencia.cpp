#include "transfer/transferencia.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <vector>
#include <charconv>
#include <limits>
#include <string_view>

#include "core/cp1252.h"
#include "core/user_error.h"
#include "db/column_info.h"
#include "db/database.h"
#include "db/editable_row.h"
#include "db/error.h"
#include "db/failure.h"
#include "db/transaction.h"
#include "db/query.h"
#include "transfer/diario_escrituras.h"
#include "transfer/espera_bloqueo.h"
#include "transfer/parada.h"
#include "transfer/sincronizacion.h"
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

void Transferencia::ejecutar(int tipo, const std::string& desde, ObservadorEnvio& observador, bool simulacion)
{
    if (claveEnCurso_)
        claveEnCurso_->clear();
    origen_.close();
    origen_.clearParams();
    const bool elegido = tipo >= 0 && std::size_t(tipo) < tiposEnvio().size();
    // With no kind chosen the statement stays empty, and opening it says so.
    origen_.setSql(elegido ? tiposEnvio()[std::size_t(tipo)].origen : "");
    if (!elegido)
        origen_.open();
    const TipoEnvio& t = tiposEnvio()[std::size_t(tipo)];

    // The rows come from one snapshot of the origin, many in each fetch (BLOB values as text
    // where they fit), counted first in that snapshot: reading ahead of the row being written
    // shows nothing that reading row by row would not.
    // Every value comes whole: this engine writes every row it reads.
    FuenteOrigen fuente(origen_.database(), tipo, desde,
                        hasta_ ? std::optional<std::string>(std::to_string(*hasta_)) : std::nullopt, false);
    std::size_t total = fuente.total();
    if (filtro_)
        total = std::min(total, maximoFiltro_);
    observador.inicio(total);
    // The value the journal keeps is the value overwritten: the runner writes only a row still
    // at the version it read, so a row edited by someone else between this engine's read and
    // its write (its BLOB too) fails instead of being overwritten unseen. The version costs
    // nothing to send, so a long value has the write's message to itself.
    if (modoEjecutor_) {
        const std::string& d = t.destino;
        const std::size_t donde = d.find(" WHERE ");
        destino_.setCommandText(std::string("SELECT ENVIO_T.*, ENVIO_T.RDB$RECORD_VERSION AS ") +
                                db::EditableRow::VersionColumn + " FROM " + t.tabla + " ENVIO_T" + d.substr(donde));
    } else {
        destino_.setCommandText(t.destino);
    }
    destino_.setGuardRecordVersion(modoEjecutor_);
    destino_.setGuardReadBlobs(false);
    // Each row is one call to read it and one to write and commit it. The runner compares and
    // journals the value it overwrites: a BLOB one comes with the row, up to what leaves the
    // row's other columns room in one message.
    if (modoEjecutor_)
        destino_.setInlineBlob(t.posicion, db::EditableRow::LongInlineBytes);
    else
        destino_.setInlineBlob(std::nullopt);
    struct Filas {
        db::EditableRow& filas;
        explicit Filas(db::EditableRow& f) : filas(f) { filas.beginRowRun(); }
        ~Filas() { filas.endRowRun(); }
    } filas(destino_);
    db::Database& destinoDb = destino_.provider()->database();
    // The set the journal and the report read the values in, and the column's length: the
    // runner judges "does not fit" in the column's characters, as the block engine does (a
    // UTF-8 column's buffer holds more bytes than it takes characters).
    std::optional<db::ColumnInfo> columna;
    if (diario_ || modoEjecutor_)
        columna = db::readColumnInfo(destinoDb, t.tabla, t.columnaValor);
    if (diario_ && columna)
        diario_->columna(*columna);
    const auto noCabe = [&](const db::Value& v) -> std::optional<std::string> {
        if (!modoEjecutor_ || !columna || !columna->text() || v.type() != db::Value::Type::Text ||
            columna->fits(v.bytes()))
            return std::nullopt;
        return mensajeNoCabe(columna->charactersOf(v.bytes()), columna->characters);
    };
    // The connection's own settings come back when the run ends.
    struct Vuelta {
        db::Database& db;
        const db::TransactionSettings ajustes;
        ~Vuelta() { db.setTransactionSettings(ajustes); }
    } vuelta{destinoDb, destinoDb.transactionSettings()};
    EsperaBloqueo espera(vuelta.ajustes, modoEjecutor_ && !simulacion);
    struct Apartada {
        std::string clave;
        db::Value valor;
        std::size_t orden; // its place among the rows read
    };
    std::vector<Apartada> apartadas;
    // Where each key was last read, while rows are set aside: a row whose key comes again
    // later is not tried again at the end, where it would write its older value over the
    // later row's.
    std::unordered_map<std::string, std::size_t> ultimaLectura;
    std::size_t leidas = 0;

    // One origin row: false when it was set aside, still locked, to be tried again at the end.
    // Which side the call in flight talks to, for the message of a failure that stops the run.
    enum class Llamada { Siguiente, Destino } llamada = Llamada::Siguiente;
    std::string ultimaClave;
    FilaAEscribir fila;
    const auto escribir = [&](const std::string& clave, const Apartada* apartada) {
        const bool ultimoIntento = apartada;
        const auto valorOrigen = [&] { return apartada ? apartada->valor : fila.valor; };
        llamada = Llamada::Destino;
        if (espera.activa())
            destinoDb.setTransactionSettings(espera.ajustes(ultimoIntento));
        destino_.close();
        destino_.setParam(0, db::Value::text(clave));
        destino_.open();
        if (destino_.isEmpty()) {
            observador.fila(clave, ResultadoFila::NoEncontrada, {});
            return true;
        }
        if (const auto mensaje = noCabe(valorOrigen())) {
            destino_.close();
            observador.fila(clave, ResultadoFila::NoCabe, *mensaje);
            return true;
        }
        if (simulacion) {
            try {
                const db::Value valor = valorOrigen();
                const bool igual = destino_.holds(t.posicion, valor);
                if (!igual && diario_) {
                    diario_->antesDeConfirmar({{clave, destino_.field(t.posicion), valor}});
                    diario_->despuesDeConfirmar();
                }
                observador.fila(clave, igual ? ResultadoFila::YaIgual : ResultadoFila::Cambiaria, {});
            } catch (const db::ValueTooLong& e) {
                if (!modoEjecutor_)
                    throw;
                observador.fila(clave, ResultadoFila::NoCabe, mensajeNoCabe(e.actual(), e.expected()));
            }
            return true;
        }
        destino_.edit();
        const db::Value anterior = diario_ ? destino_.field(t.posicion) : db::Value();
        try {
            // The runner counts what its dry run counts: a row that holds the value already
            // is not written (the window writes it all the same).
            if (modoEjecutor_ && destino_.holds(t.posicion, valorOrigen())) {
                destino_.close();
                observador.fila(clave, ResultadoFila::YaIgual, {});
                return true;
            }
            destino_.setField(t.posicion, valorOrigen());
        } catch (const db::ValueTooLong& e) {
            if (!modoEjecutor_)
                throw;
            destino_.close();
            observador.fila(clave, ResultadoFila::NoCabe, mensajeNoCabe(e.actual(), e.expected()));
            return true;
        }
        destino_.post();
        if (diario_)
            diario_->antesDeConfirmar({{clave, anterior, destino_.field(t.posicion)}});
        const db::TransactionSettings ajustes = destinoDb.transactionSettings();
        const auto inicio = std::chrono::steady_clock::now();
        const int fallos = destino_.applyUpdates(0);
        if (!fallos) {
            if (diario_)
                diario_->despuesDeConfirmar();
            observador.fila(clave, ResultadoFila::Actualizada, {});
            destino_.close();
            return true;
        }
        std::string mensaje = destino_.lastApplyError();
        // The window reports the server's words as they are, and asks nothing more.
        const db::WriteFailure clase =
            modoEjecutor_ ? db::classifyWriteFailure(db::Error(mensaje, destino_.lastApplyErrorCode()), destinoDb, ajustes,
                                                     std::chrono::duration_cast<std::chrono::milliseconds>(
                                                         std::chrono::steady_clock::now() - inicio))
                          : db::isConnectionLost(destino_.lastApplyErrorCode()) ? db::WriteFailure::LinkLost
                                                                                  : db::WriteFailure::Refused;
        // A refused row was rolled back: it must not look written. A lost link leaves it as
        // written ahead and never confirmed: whether the commit happened is unknown.
        if (diario_ && clase != db::WriteFailure::LinkLost)
            diario_->descartar();
        if (clase == db::WriteFailure::StillLocked || clase == db::WriteFailure::Conflict)
            espera.gastar(ajustes, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio));
        if (modoEjecutor_) {
            if (espera.apartar(clase, ultimoIntento)) {
                destino_.close();
                apartadas.push_back({clave, valorOrigen(), leidas});
                return false;
            }
            if (const std::string bloqueo = espera.mensaje(clase, ajustes); !bloqueo.empty())
                mensaje = bloqueo + "\n" + mensaje;
            else if (mensaje == "Record not found or changed by another user")
                mensaje = toCp1252(QStringLiteral("cambiada por otro usuario durante el envío: no se escribió")) +
                          "\n" + mensaje;
        }
        if (modoEjecutor_ && clase == db::WriteFailure::LinkLost) {
            // The commit may have gone through before the link went: the journal keeps the row
            // written ahead and unconfirmed, and the next run writes it or finds it equal.
            observador.fila(clave, ResultadoFila::EnDuda,
                            toCp1252(QStringLiteral("el destino no respondió al escribir la fila: no se sabe si quedó "
                                                    "escrita (el próximo envío lo resuelve)")) +
                                "\n" + mensaje);
            destino_.close();
            return true;
        }
        observador.fila(clave, ResultadoFila::Fallida, mensaje);
        destino_.close();
        return true;
    };

    try {
        for (; llamada = Llamada::Siguiente, fuente.siguiente(fila);) {
            if (parada_)
                parada_->comprobar();
            if (filtro_ && !filtro_(fila.clave))
                continue;
            ultimaClave = fila.clave;
            if (claveEnCurso_)
                *claveEnCurso_ = ultimaClave;
            observador.paso();
            ++leidas;
            if (espera.activa())
                ultimaLectura[claveComparada(fila.clave)] = leidas;
            escribir(fila.clave, nullptr);
        }
        // Rows still locked once the run's wait was spent: once more, with what is left of it.
        for (const Apartada& a : apartadas) {
            if (parada_)
                parada_->comprobar();
            ultimaClave = a.clave;
            if (claveEnCurso_)
                *claveEnCurso_ = ultimaClave;
            if (ultimaLectura[claveComparada(a.clave)] != a.orden) {
                observador.fila(a.clave, ResultadoFila::Fallida, mensajeRelevada());
                continue;
            }
            escribir(a.clave, &a);
        }
    } catch (const db::ValueTooLong&) {
        throw;
    } catch (const db::Error& e) {
        // The runner's stop says which server failed and where the run was; the window shows
        // the server's words as they are.
        if (!modoEjecutor_)
            throw;
        std::string donde;
        if (llamada == Llamada::Destino)
            donde = "en el destino, con la clave " + ultimaClave + ": ";
        else if (ultimaClave.empty())
            donde = "en el origen, al leer la primera fila: ";
        else
            donde = "en el origen, al leer la fila que sigue a la clave " + ultimaClave + ": ";
        throw db::Error(donde + e.what(), e.code());
    }
    destino_.close();
    origen_.close();
}

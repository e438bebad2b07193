/*
 * Counts what an undo did to each row and renders that tally three ways: a prose summary for the
 * terminal, a CSV report of the rows left as they were, and an object for --json. The engine feeds
 * ResumenDeshacer through inicio, paso and fila while it walks the run's overwritten rows; the
 * caller adds chosen keys the run never overwrote, and any stop, through detener. The writers only
 * read the tally, so they show partial counts if called before the undo ends. Database keys go
 * through the run's key set; typed keys are already UTF-8 and are used as they are.
 */
#include "cli/resumen_deshacer.h"

#include <QJsonArray>

#include <cstdio>

#include "cli/resumen.h"
#include "cli/salida_json.h"
#include "cli/texto_terminal.h"

namespace {
// Result text of a changed-since row in the CSV; it holds no comma, so it is written unquoted.
const char* const Cambiada = "cambiada después de la ejecución";

// Right-aligns the count in eight columns after labels padded to one width, so the numbers line
// up; a wider count just pushes past, and 32 bytes hold any size_t.
void linea(std::ostream& out, const char* rotulo, std::size_t n)
{
    char texto[32];
    std::snprintf(texto, sizeof texto, "%8zu", n);
    out << "  " << rotulo << texto << '\n';
}

// Keys as the run's set shows them, then any typed ones (UTF-8).
void lista(std::ostream& out, const char* titulo, const std::vector<std::string>& claves, const JuegoCaracteres& juego,
           std::size_t max, const std::vector<std::string>& tecleadas = {})
{
    // Both lists share one numbering and one cap: with max 50, 48 run keys and 5 typed ones, all
    // 48 and the first 2 typed are printed, then "... y 3 más". Two empty lists print not even the
    // title.
    const std::size_t total = claves.size() + tecleadas.size();
    if (total == 0)
        return;
    out << '\n' << titulo << '\n';
    for (std::size_t i = 0; i < total; ++i) {
        if (i == max) {
            out << "  ... y " << total - max << " más (véase --report)\n";
            break;
        }
        // Indices past claves.size() fall into tecleadas, which are already UTF-8 and go through
        // textoVisible instead of the set's conversion.
        out << "  " << (i < claves.size() ? claveEnTerminal(claves[i], juego) : textoVisible(tecleadas[i - claves.size()]))
            << '\n';
    }
}
} // namespace

// A dry run's Cambiaria counts as restored. Failed, in-doubt and not-fitting rows all land in
// fallidas with their message, so nothing after this can tell them apart.
void ResumenDeshacer::fila(const std::string& clave, ResultadoFila resultado, const std::string& mensaje)
{
    switch (resultado) {
    case ResultadoFila::Actualizada:
    case ResultadoFila::Cambiaria: ++restauradas_; break;
    case ResultadoFila::YaIgual: ++yaIguales_; break;
    case ResultadoFila::CambiadaDespues: cambiadas_.push_back(clave); break;
    case ResultadoFila::NoEncontrada: noEncontradas_.push_back(clave); break;
    case ResultadoFila::Fallida:
    case ResultadoFila::EnDuda:
    case ResultadoFila::NoCabe: fallidas_.push_back({clave, mensaje}); break;
    }
}

// Anything left undone gives 1: a key changed since, a failure, a chosen key the run never
// overwrote (stored or typed), or a stop. Keys missing in the destination count only with
// faltantesFallan: 3 missing and nothing else gives 0, or 1 with it.
int ResumenDeshacer::estadoSalida(bool faltantesFallan) const
{
    return cambiadas_.empty() && (noEncontradas_.empty() || !faltantesFallan) && fallidas_.empty() &&
                   faltanEnEjecucion_.empty() && faltanTecleadas_.empty() && !detencion_
               ? 0
               : 1;
}

void escribirResumenDeshacer(std::ostream& out, const ResumenDeshacer& r, bool simulacion, std::size_t maxClaves)
{
    out << (simulacion ? "Simulación de la reversión (no se escribió nada):\n" : "Resumen de la reversión:\n");
    linea(out, "Filas sobrescritas por la ejecución:  ", r.total());
    linea(out, simulacion ? "Se restaurarían:                      " : "Restauradas:                          ",
          r.restauradas());
    linea(out, "Ya tenían el valor anterior:          ", r.yaIguales());
    linea(out, "Cambiadas después de la ejecución:    ", r.cambiadas().size());
    linea(out, "No encontradas en el destino:         ", r.noEncontradas().size());
    linea(out, "Fallidas:                             ", r.fallidas().size());

    lista(out,
          simulacion ? "Filas cambiadas después de la ejecución (se dejarían como están):"
                     : "Filas cambiadas después de la ejecución (se dejaron como están):",
          r.cambiadas(), r.juegoClaves(), maxClaves);
    if (!r.fallidas().empty()) {
        out << "\nFilas fallidas:\n";
        for (const auto& f : r.fallidas())
            out << "  " << claveEnTerminal(f.clave, r.juegoClaves()) << ": " << mensajeEnTerminal(f.mensaje) << '\n';
    }
    lista(out, "Claves que ya no existen en el destino:", r.noEncontradas(), r.juegoClaves(), maxClaves);
    lista(out, "Claves elegidas que la ejecución no sobrescribió:", r.faltanEnEjecucion(), r.juegoClaves(), maxClaves,
          r.faltanTecleadas());
    // Seen rows are paso calls, e.g. "después de 120 de 500 filas"; the key is left out when no
    // row was being written.
    if (r.detencion()) {
        out << "\nLa reversión se detuvo después de " << r.vistas() << " de " << r.total() << " filas";
        if (!r.claveDetencion().empty())
            out << ", en la clave " << claveEnTerminal(r.claveDetencion(), r.juegoClaves());
        out << ": " << mensajeEnTerminal(*r.detencion()) << "\n";
        // A dry run saved nothing, so the hint about restored rows staying is for a real undo
        // only.
        if (!simulacion)
            out << "Las filas ya restauradas quedan guardadas; se puede volver a pedir la reversión.\n";
    } else if (!simulacion && !r.fallidas().empty()) {
        out << "\nLa ejecución no queda como deshecha mientras tenga filas fallidas: vuelva a pedir la reversión "
               "cuando se puedan escribir.\n";
    }
}

void escribirInformeDeshacerCsv(std::ostream& out, const ResumenDeshacer& r)
{
    // Lines end in CRLF; rows without a message end in an empty third field. Restored and
    // already-equal rows are only counted, never listed here.
    out << "clave,resultado,mensaje\r\n";
    const JuegoCaracteres& j = r.juegoClaves();
    for (const auto& clave : r.cambiadas())
        out << campoCsv(aUtf8(clave, j)) << ',' << Cambiada << ",\r\n";
    for (const auto& f : r.fallidas())
        out << campoCsv(aUtf8(f.clave, j)) << ",fallida," << campoCsv(mensajeUtf8(f.mensaje)) << "\r\n";
    for (const auto& clave : r.noEncontradas())
        out << campoCsv(aUtf8(clave, j)) << ",no encontrada,\r\n";
    for (const auto& clave : r.faltanEnEjecucion())
        out << campoCsv(aUtf8(clave, j)) << ",no está en la ejecución,\r\n";
    for (const auto& tecleada : r.faltanTecleadas())
        out << campoCsv(tecleada) << ",no está en la ejecución,\r\n";
    // An empty key field marks a stop with no row being written; the reason goes through aUtf8's
    // default set.
    if (r.detencion())
        out << campoCsv(aUtf8(r.claveDetencion(), j)) << ",detenido," << campoCsv(aUtf8(*r.detencion())) << "\r\n";
}

QJsonObject resumenDeshacerJson(const ResumenDeshacer& r)
{
    const auto claves = [&r](const std::vector<std::string>& lista) {
        QJsonArray a;
        for (const auto& c : lista)
            a.append(textoBase(c, r.juegoClaves()));
        return a;
    };
    // One array holds both kinds of chosen key the run never overwrote: run keys through the set
    // first, then typed ones as UTF-8.
    QJsonArray faltan = claves(r.faltanEnEjecucion());
    for (const auto& tecleada : r.faltanTecleadas())
        faltan.append(textoOperador(tecleada));
    QJsonArray fallidas;
    for (const auto& f : r.fallidas())
        fallidas.append(QJsonObject{{QStringLiteral("clave"), textoBase(f.clave, r.juegoClaves())},
                                    {QStringLiteral("mensaje"), mensajeBase(f.mensaje)}});
    const QJsonObject cuentas{{QStringLiteral("total"), qint64(r.total())},
                              {QStringLiteral("vistas"), qint64(r.vistas())},
                              {QStringLiteral("restauradas"), qint64(r.restauradas())},
                              {QStringLiteral("yaIguales"), qint64(r.yaIguales())},
                              {QStringLiteral("cambiadas"), qint64(r.cambiadas().size())},
                              {QStringLiteral("noEncontradas"), qint64(r.noEncontradas().size())},
                              {QStringLiteral("fallidas"), qint64(r.fallidas().size())}};
    // "detenido" is null when nothing stopped the undo; inside it "clave" is null, not an empty
    // string, when no row was being written.
    return {{QStringLiteral("cuentas"), cuentas},
            {QStringLiteral("cambiadas"), claves(r.cambiadas())},
            {QStringLiteral("noEncontradas"), claves(r.noEncontradas())},
            {QStringLiteral("fallidas"), fallidas},
            {QStringLiteral("faltanEnEjecucion"), faltan},
            {QStringLiteral("detenido"), r.detencion() ? QJsonValue(QJsonObject{
                                                           {QStringLiteral("clave"), r.claveDetencion().empty()
                                                                                         ? QJsonValue()
                                                                                         : textoBase(r.claveDetencion(), r.juegoClaves())},
                                                           {QStringLiteral("motivo"), mensajeBase(*r.detencion())}})
                                                       : QJsonValue()}};
}

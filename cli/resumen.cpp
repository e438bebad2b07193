/*
 * Turns a Resumen's outcomes into terminal text, a CSV report and a JSON object, and gives the
 * exit status. `Resumen::fila` sorts each reported row: some outcomes only raise a counter, and
 * the others keep the key (and often the message) in one list per outcome. The three writers then
 * walk those lists in the same order. Keys and values are decoded from their column's character
 * set through `JuegoCaracteres`, server messages go through `fromServerText`, and terminal output
 * is escaped again before it is shown.
 */
#include "cli/resumen.h"

#include <QByteArray>
#include <QJsonArray>

#include <cstdio>
#include <string_view>

#include "cli/salida_json.h"
#include "cli/texto_terminal.h"
#include "core/cp1252.h"

std::string aUtf8(const std::string& bytes, const JuegoCaracteres& juego) { return juego.texto(bytes).toStdString(); }
std::string mensajeUtf8(const std::string& mensaje) { return fromServerText(mensaje).toUtf8().toStdString(); }

std::string vistaValor(const db::Value& v, std::size_t max, const JuegoCaracteres& juego)
{
    // The unquoted "(nulo)" keeps a null apart from the text "(nulo)", which comes out quoted.
    if (v.isNull())
        return "(nulo)";
    const std::string t = v.type() == db::Value::Type::Text ? aUtf8(v.bytes(), juego) : v.toString();
    std::string r;
    std::size_t caracteres = 0;
    bool cortado = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        // Counts code points and stops at the first byte of character `max` + 1, so no character
        // is split. With `max` 3, "abcd" gives "\"abc\"…".
        if ((c & 0xC0) != 0x80 && ++caracteres > max) {
            cortado = true;
            break;
        }
        r.push_back(char(c));
    }
    // Escaped as keys are (controls, reordering marks, backslashes), and quotes too, so that
    // "x\r\ny" and "x  y" never look alike.
    return "\"" + textoVisible(r, true) + "\"" + (cortado ? "…" : "");
}

std::string valorCsv(const db::Value& v, const JuegoCaracteres& juego)
{
    // The same decoding as `vistaValor`, but uncut and unescaped; quoting is left to `campoCsv`.
    return v.type() == db::Value::Type::Text ? aUtf8(v.bytes(), juego) : v.toString();
}

std::string avisoJuegos(const JuegosTexto& juegos)
{
    std::string r;
    // One line for each set that cannot be shown, and an empty string when both can.
    if (!juegos.valores.legible())
        r = "Los valores están en el juego de caracteres " + juegos.valores.nombre() +
            ", que aquí no se puede mostrar como texto: se muestran sus bytes en hexadecimal (x'...').\n";
    if (!juegos.claves.legible())
        r += "Las claves están en el juego de caracteres " + juegos.claves.nombre() +
             ", que aquí no se puede mostrar como texto: se muestran sus bytes en hexadecimal (x'...').\n";
    return r;
}

void Resumen::fila(const std::string& clave, ResultadoFila resultado, const std::string& mensaje)
{
    // Updated, equal and would-change rows are only counted; every other outcome keeps its key,
    // and some keep the message too.
    switch (resultado) {
    case ResultadoFila::Actualizada: ++actualizadas_; break;
    case ResultadoFila::NoEncontrada: noEncontradas_.push_back(clave); break;
    case ResultadoFila::Fallida: fallidas_.push_back({clave, mensaje}); break;
    case ResultadoFila::YaIgual: ++yaIguales_; break;
    case ResultadoFila::Cambiaria: ++cambiarian_; break;
    case ResultadoFila::NoCabe: noCaben_.push_back({clave, mensaje}); break;
    case ResultadoFila::CambiadaDespues: cambiadasDespues_.push_back(clave); break;
    case ResultadoFila::EnDuda: enDuda_.push_back({clave, mensaje}); break;
    }
}

void Resumen::falloQueDetiene(const std::string& clave, const std::string& mensaje)
{
    fallidas_.push_back({clave, mensaje});
    // A stopping failure is listed among the failed rows and also marks the send as stopped.
    detenido_ = true;
}

int Resumen::estadoSalida(bool faltantesFallan) const
{
    // Missing keys fail only with `faltantesFallan`, and a dry run with any row that would change
    // also gives 1.
    return fallidas_.empty() && enDuda_.empty() && (noEncontradas_.empty() || !faltantesFallan) && noCaben_.empty() &&
                   cambiadasDespues_.empty() && faltanEnOrigen_.empty() && noRepresentables_.empty() &&
                   cambiarian_ == 0 && !detenido()
               ? 0
               : 1;
}

namespace {

void linea(std::ostream& out, const char* rotulo, std::size_t n)
{
    char texto[128];
    // The count is right-aligned in eight columns after the label.
    std::snprintf(texto, sizeof texto, "%8zu", n);
    out << "  " << rotulo << texto << '\n';
}

// A server message runs over several lines: the follow-on ones go under the first.
std::string sangrado(const std::string& utf8, const std::string& margen)
{
    std::string r;
    for (char c : utf8) {
        r.push_back(c);
        // Puts the margin after every newline: "a\nb" with six spaces gives "a\n      b".
        if (c == '\n')
            r += margen;
    }
    return r;
}

std::string mensaje(const std::string& cp1252) { return mensajeEnTerminal(cp1252); }

} // namespace

std::string claveEnTerminal(const std::string& bytes, const JuegoCaracteres& juego)
{
    return textoVisible(aUtf8(bytes, juego));
}
std::string mensajeEnTerminal(const std::string& cp1252) { return paraTerminal(mensajeUtf8(cp1252), true); }

void escribirResumen(std::ostream& out, const Resumen& r, bool simulacion, std::size_t maxFaltantes)
{
    const auto clave = [&r](const std::string& bytes) { return claveEnTerminal(bytes, r.juegoClaves()); };
    out << (simulacion ? "Resumen de la simulación (no se escribió nada):\n" : "Resumen del envío:\n");
    linea(out, "Filas leídas en el origen:     ", r.leidas());
    if (simulacion) {
        linea(out, "Cambiarían:                    ", r.cambiarian());
        linea(out, "Ya tienen el valor:            ", r.yaIguales());
    } else {
        linea(out, "Actualizadas:                  ", r.actualizadas());
        linea(out, "Ya tenían el valor:            ", r.yaIguales());
    }
    // The same words and count in a dry run and a real one: such a value is never written.
    linea(out, "No caben en el destino:        ", r.noCaben().size());
    linea(out, "No encontradas en el destino:  ", r.noEncontradas().size());
    if (!r.cambiadasDespues().empty())
        linea(out, "Cambiadas después de la ejecución:", r.cambiadasDespues().size());
    // A real run always shows the failed count; a dry run shows it only when there are failures.
    if (!simulacion || !r.fallidas().empty())
        linea(out, "Fallidas:                      ", r.fallidas().size());
    if (!r.enDuda().empty())
        linea(out, "En duda:                       ", r.enDuda().size());

    if (!r.fallidas().empty()) {
        out << "\nFilas fallidas:\n";
        for (const auto& f : r.fallidas())
            out << "  " << clave(f.clave) << ": " << sangrado(mensaje(f.mensaje), "      ") << '\n';
    }
    if (!r.enDuda().empty()) {
        out << "\nFilas en duda (el destino no respondió al confirmarlas; el próximo envío las resuelve):\n";
        for (const auto& f : r.enDuda())
            out << "  " << clave(f.clave) << ": " << sangrado(mensaje(f.mensaje), "      ") << '\n';
    }
    if (!r.noCaben().empty()) {
        out << "\nValores que no caben en el destino (no se escriben):\n";
        for (const auto& f : r.noCaben())
            out << "  " << clave(f.clave) << ": " << mensaje(f.mensaje) << '\n';
    }
    if (!r.cambiadasDespues().empty()) {
        out << "\nFilas cambiadas después de la ejecución (se dejaron como están):\n";
        for (const auto& cambiada : r.cambiadasDespues())
            out << "  " << clave(cambiada) << '\n';
    }
    if (!r.noEncontradas().empty()) {
        out << "\nClaves que no existen en el destino:\n";
        std::size_t n = 0;
        for (const auto& faltante : r.noEncontradas()) {
            // Shows `maxFaltantes` keys and then one line for the rest: with 120 missing and a
            // limit of 100, that is 100 keys and "... y 20 más". A limit of 0 leaves only that
            // line.
            if (n++ == maxFaltantes) {
                out << "  ... y " << r.noEncontradas().size() - maxFaltantes << " más (véase --report)\n";
                break;
            }
            out << "  " << clave(faltante) << '\n';
        }
    }
    if (!r.faltanEnOrigen().empty()) {
        out << "\nClaves elegidas que no están en el origen:\n";
        std::size_t n = 0;
        for (const auto& faltante : r.faltanEnOrigen()) {
            if (n++ == maxFaltantes) {
                out << "  ... y " << r.faltanEnOrigen().size() - maxFaltantes << " más (véase --report)\n";
                break;
            }
            out << "  " << clave(faltante) << '\n';
        }
    }
    if (!r.noRepresentables().empty()) {
        out << "\nClaves elegidas que la columna clave no puede tener (juego " << r.juegoClaves().nombre()
            << "; no se buscaron):\n";
        // Typed keys are already text and were never column bytes, so they are escaped without
        // decoding.
        for (const auto& tecleada : r.noRepresentables())
            out << "  " << textoVisible(tecleada) << '\n';
    }
    if (r.detenido()) {
        out << "\nEl envío se detuvo después de " << r.leidas() << " de " << r.total() << " filas";
        if (r.detencion()) {
            out << ": ";
            if (!r.claveDetencion().empty())
                out << "en la clave " << clave(r.claveDetencion()) << ": ";
            out << sangrado(mensaje(*r.detencion()), "  ");
        }
        // A period ends the line only when no reason was written after the row count.
        out << (r.detencion() ? "\n" : ".\n");
        if (!simulacion)
            out << "Las filas ya actualizadas quedan guardadas.\n";
    }
}

std::string campoCsv(const std::string& valor)
{
    // A spreadsheet takes a cell that begins with one of these as a formula: an apostrophe
    // in front keeps it plain text.
    // A leading apostrophe is doubled for the same reason, so that taking one off always
    // gives the value back (--claves reads a report).
    const bool formula = !valor.empty() && std::string_view("=+-@\t\r'").find(valor.front()) != std::string_view::npos;
    const std::string texto = formula ? "'" + valor : valor;
    // Quoted for a comma, a quote, a CR or LF, or a space at either end. "=1+1" becomes '=1+1
    // unquoted, and a,b becomes "a,b". A value starting with CR is prefixed and then quoted
    // because of the CR.
    const bool comillas = texto.find_first_of(",\"\r\n") != std::string::npos ||
                          (!texto.empty() && (texto.front() == ' ' || texto.back() == ' '));
    if (!comillas)
        return texto;
    std::string r = "\"";
    for (char c : texto) {
        // Inner quotes are doubled: x"y is written as "x""y".
        if (c == '"')
            r.push_back('"');
        r.push_back(c);
    }
    return r + "\"";
}

// Five columns, and every line ends in CRLF.
const char* const CabeceraInformeCsv = "clave,resultado,mensaje,valor_actual,valor_nuevo\r\n";

namespace {

std::string valorCampo(const db::Value& v, const JuegoCaracteres& juego)
{
    // A null leaves the field empty, while empty text is written as "", so the two stay apart.
    if (v.isNull())
        return {};
    const std::string c = campoCsv(valorCsv(v, juego));
    return c.empty() ? "\"\"" : c;
}

} // namespace

std::string lineaEscritaCsv(const std::string& clave, const char* resultado, const db::Value& actual,
                            const db::Value& nuevo, const JuegosTexto& juegos)
{
    // The message column stays empty on a written row.
    return campoCsv(aUtf8(clave, juegos.claves)) + "," + resultado + ",," + valorCampo(actual, juegos.valores) + "," +
           valorCampo(nuevo, juegos.valores) + "\r\n";
}

void escribirInformeCsv(std::ostream& out, const Resumen& r, bool cabecera)
{
    if (cabecera)
        out << CabeceraInformeCsv;
    // Every line has the five header columns; rows with no values leave the last two empty.
    for (const auto& f : r.fallidas())
        out << campoCsv(aUtf8(f.clave, r.juegoClaves())) << ",fallida," << campoCsv(mensajeUtf8(f.mensaje)) << ",,\r\n";
    for (const auto& f : r.enDuda())
        out << campoCsv(aUtf8(f.clave, r.juegoClaves())) << ",en duda," << campoCsv(mensajeUtf8(f.mensaje)) << ",,\r\n";
    for (const auto& clave : r.noEncontradas())
        out << campoCsv(aUtf8(clave, r.juegoClaves())) << ",no encontrada,,,\r\n";
    for (const auto& f : r.noCaben())
        out << campoCsv(aUtf8(f.clave, r.juegoClaves())) << ",no cabe," << campoCsv(mensajeUtf8(f.mensaje)) << ",,\r\n";
    for (const auto& clave : r.cambiadasDespues())
        out << campoCsv(aUtf8(clave, r.juegoClaves())) << ",cambiada después de la ejecución,,,\r\n";
    for (const auto& clave : r.faltanEnOrigen())
        out << campoCsv(aUtf8(clave, r.juegoClaves())) << ",no está en el origen,,,\r\n";
    for (const auto& tecleada : r.noRepresentables())
        out << campoCsv(tecleada) << ",no representable en " << r.juegoClaves().nombre() << ",,,\r\n";
    // The stop gets a row of its own, with an empty key when it happened at no particular row.
    if (r.detencion())
        out << campoCsv(aUtf8(r.claveDetencion(), r.juegoClaves())) << ",detenido," << campoCsv(mensajeUtf8(*r.detencion())) << ",,\r\n";
}

namespace {

QJsonArray clavesJson(const std::vector<std::string>& claves, const JuegoCaracteres& juego)
{
    QJsonArray a;
    for (const auto& c : claves)
        a.append(textoBase(c, juego));
    return a;
}

QJsonArray fallosJson(const std::vector<Resumen::Fallo>& fallos, const JuegoCaracteres& juego)
{
    QJsonArray a;
    for (const auto& f : fallos)
        a.append(QJsonObject{{QStringLiteral("clave"), textoBase(f.clave, juego)},
                             {QStringLiteral("mensaje"), mensajeBase(f.mensaje)}});
    return a;
}

} // namespace

QJsonObject resumenJson(const Resumen& r)
{
    // Only counts are here; the lists themselves come as arrays below.
    const QJsonObject cuentas{{QStringLiteral("total"), qint64(r.total())},
                              {QStringLiteral("leidas"), qint64(r.leidas())},
                              {QStringLiteral("actualizadas"), qint64(r.actualizadas())},
                              {QStringLiteral("cambiarian"), qint64(r.cambiarian())},
                              {QStringLiteral("yaIguales"), qint64(r.yaIguales())},
                              {QStringLiteral("noEncontradas"), qint64(r.noEncontradas().size())},
                              {QStringLiteral("fallidas"), qint64(r.fallidas().size())},
                              {QStringLiteral("noCaben"), qint64(r.noCaben().size())},
                              {QStringLiteral("enDuda"), qint64(r.enDuda().size())},
                              {QStringLiteral("cambiadasDespues"), qint64(r.cambiadasDespues().size())}};
    // A default `QJsonValue` is null, so "detenido" is null when the send did not stop.
    QJsonValue detenido;
    if (r.detencion())
        detenido = QJsonObject{{QStringLiteral("clave"), r.claveDetencion().empty() ? QJsonValue() : textoBase(r.claveDetencion(), r.juegoClaves())},
                               {QStringLiteral("motivo"), mensajeBase(*r.detencion())}};
    else if (r.detenido() && !r.fallidas().empty())
        // The per-row engine stops at the row whose edit or post failed.
        detenido = QJsonObject{{QStringLiteral("clave"), textoBase(r.fallidas().back().clave, r.juegoClaves())},
                               {QStringLiteral("motivo"), mensajeBase(r.fallidas().back().mensaje)}};
    QJsonArray noRepresentables;
    for (const auto& tecleada : r.noRepresentables())
        noRepresentables.append(textoOperador(tecleada));
    return {{QStringLiteral("cuentas"), cuentas},
            {QStringLiteral("fallidas"), fallosJson(r.fallidas(), r.juegoClaves())},
            {QStringLiteral("noEncontradas"), clavesJson(r.noEncontradas(), r.juegoClaves())},
            {QStringLiteral("noCaben"), fallosJson(r.noCaben(), r.juegoClaves())},
            {QStringLiteral("enDuda"), fallosJson(r.enDuda(), r.juegoClaves())},
            {QStringLiteral("cambiadasDespues"), clavesJson(r.cambiadasDespues(), r.juegoClaves())},
            {QStringLiteral("faltanEnOrigen"), clavesJson(r.faltanEnOrigen(), r.juegoClaves())},
            {QStringLiteral("noRepresentables"), noRepresentables},
            {QStringLiteral("detenido"), detenido}};
}

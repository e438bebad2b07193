/*
 * Turns the bytes of a key file into a list of UTF-8 keys. clavesDeTexto strips a BOM and refuses
 * text that does not decode. It then reads either the clave column of a CSV report, with the
 * quoting and formula guard undone, or plain lines. leerArchivoClaves adds a size-capped read of a
 * regular file, and clavesEnJuego splits the keys into those the column's character set can encode
 * and those it cannot, keeping the order within each list.
 */
#include "cli/archivo_claves.h"

#include <QString>
#include <QStringDecoder>

#include <cstddef>
#include <string_view>

#include "cli/opciones.h"
#include "core/regular_file.h"

namespace {

bool enBlanco(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

constexpr std::size_t TamanoMaximo = 16u << 20;

// One record of the report: its fields, the quoting undone. `pos` moves past its line end.
std::vector<std::string> registroCsv(std::string_view t, std::size_t& pos)
{
    std::vector<std::string> campos(1);
    // comillas means inside a quoted section, and citado means this field already opened one, so a
    // later quote is data. Thus a,"b ""c""",d gives a, b "c" and d, while "ab"c"d gives abc"d. A
    // line end inside quotes stays in the field, and a lone CR outside quotes is kept as data.
    bool comillas = false, citado = false;
    while (pos < t.size()) {
        const char c = t[pos++];
        if (comillas) {
            if (c == '"' && pos < t.size() && t[pos] == '"') {
                campos.back().push_back('"');
                ++pos;
            } else if (c == '"') {
                comillas = false;
            } else {
                campos.back().push_back(c);
            }
        } else if (c == '"' && !citado && campos.back().empty()) {
            comillas = citado = true;
        } else if (c == ',') {
            campos.emplace_back();
            citado = false;
        } else if (c == '\n') {
            break;
        } else if (c == '\r' && pos < t.size() && t[pos] == '\n') {
            ++pos;
            break;
        } else {
            campos.back().push_back(c);
        }
    }
    return campos;
}

// The report puts a '\'' before a cell that a spreadsheet would run as a formula or read as
// quoted: taken off again.
std::string sinGuarda(const std::string& campo)
{
    // "'=1" becomes "=1", while "'abc" is kept whole, because only the listed characters after the
    // quote mark a guard.
    if (campo.size() >= 2 && campo[0] == '\'' && std::string_view("=+-@\t\r'").find(campo[1]) != std::string_view::npos)
        return campo.substr(1);
    return campo;
}

} // namespace

std::vector<std::string> clavesDeTexto(const std::string& bytes, const std::string& ruta)
{
    std::string_view t(bytes);
    if (t.substr(0, 3) == "\xEF\xBB\xBF")
        t.remove_prefix(3);
    // The text is decoded only to learn whether it is valid UTF-8; the decoded string is discarded
    // and the keys stay as the original bytes.
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)QString(utf8(QByteArrayView(t.data(), qsizetype(t.size()))));
    if (utf8.hasError())
        throw ErrorDeUso("el archivo de claves " + ruta + " no está en UTF-8.");

    std::vector<std::string> claves;
    if (t.substr(0, 6) == "clave,") {
        std::size_t pos = 0;
        const auto cabecera = registroCsv(t, pos);
        std::size_t columna = 0;
        // The prefix test makes the first header field "clave", so this loop stops at column 0.
        while (cabecera[columna] != "clave")
            ++columna;
        while (pos < t.size()) {
            const auto campos = registroCsv(t, pos);
            // A record too short to reach the column, or a blank field, adds no key. The blank
            // test runs before the guard is removed.
            if (columna < campos.size() && !enBlanco(campos[columna]))
                claves.push_back(sinGuarda(campos[columna]));
        }
    } else {
        std::size_t inicio = 0;
        while (inicio < t.size()) {
            std::size_t fin = t.find('\n', inicio);
            if (fin == std::string_view::npos)
                fin = t.size();
            // Non-blank lines are kept whole, including spaces at either end, and a last line
            // without a newline still counts.
            std::string linea(t.substr(inicio, fin - inicio));
            if (!linea.empty() && linea.back() == '\r')
                linea.pop_back();
            // A line of blanks only would be an invisible key: skipped as an empty line is.
            if (!enBlanco(linea))
                claves.push_back(linea);
            inicio = fin + 1;
        }
    }
    if (claves.empty())
        throw ErrorDeUso("el archivo de claves " + ruta + " no tiene ninguna clave.");
    return claves;
}

std::vector<std::string> leerArchivoClaves(const std::string& ruta)
{
    const auto bytes = readRegularFile(ruta, TamanoMaximo);
    if (!bytes)
        throw ErrorDeUso("no se puede leer el archivo de claves " + ruta +
                         " (debe ser un archivo común de hasta 16 MiB).");
    return clavesDeTexto(*bytes, ruta);
}

ClavesEnJuego clavesEnJuego(const std::vector<std::string>& utf8, const JuegoCaracteres& juego)
{
    ClavesEnJuego r;
    for (const std::string& clave : utf8) {
        if (auto bytes = juego.bytes(QString::fromUtf8(clave.data(), qsizetype(clave.size()))))
            r.bytes.push_back(std::move(*bytes));
        else
            r.noRepresentables.push_back(clave);
    }
    return r;
}

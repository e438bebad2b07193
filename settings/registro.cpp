/*
 * Reads a text export of the registry, in the format regedit writes, into a map from key path to
 * named values, and answers text lookups from it. cargar parses the file once per reader, on the
 * first abrirClave. abrirClave points abierta_ at one key's values, and leerTexto then reads from
 * that key. Key paths and value names are case folded on storing and on lookup, so letter case
 * never matters. Only the two text kinds keep content; dword and binary values are stored with a
 * default Valor.
 */
#include "settings/registro.h"

#include "core/cp1252.h"
#include "core/regular_file.h"

#include <QStringList>

#include <cstdlib>
#include <optional>

namespace {

// The first line must be exactly this, apart from surrounding spaces, or the whole file counts as
// unreadable.
const QString kCabecera = QStringLiteral("Windows Registry Editor Version 5.00");
// Every key asked for is looked up under this root, so sections under other roots are never found.
const QString kRaiz = QStringLiteral("HKEY_LOCAL_MACHINE\\");

// Both keys and value names go through this, so "Directorio" and "DIRECTORIO" name the same value.
QString clave(const QString& s) { return s.toCaseFolded(); }

// A registry export of this size is far beyond any real one: the cap only keeps a wrong
// path (a device, a huge file) from filling the memory.
constexpr std::size_t kTamanoMaximo = 16u << 20;

// Ours is UTF-8 (a BOM is allowed); a UTF-16 file straight from regedit is read as well.
QString decodificar(const std::string& bytes)
{
    // FF FE marks UTF-16LE text. When the byte count after the mark is odd, the division by two
    // drops the last byte.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF
        && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data() + 2),
                                  qsizetype((bytes.size() - 2) / 2));
    }
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return QString::fromUtf8(bytes.data() + 3, qsizetype(bytes.size() - 3));
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// Everything from the first NUL on is dropped, so a text ending in its terminator, such as
// "abc\0", gives "abc".
QString hastaCero(const QString& s)
{
    const qsizetype cero = s.indexOf(QChar(u'\0'));
    return cero < 0 ? s : s.left(cero);
}

// A quoted text starting at s[pos] == '"', with the escapes \\ and \". On success pos is
// just past the closing quote.
std::optional<QString> entreComillas(const QString& s, qsizetype& pos)
{
    QString out;
    for (qsizetype i = pos + 1; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'"') {
            pos = i + 1;
            return out;
        }
        if (c == u'\\' && i + 1 < s.size() && (s[i + 1] == u'\\' || s[i + 1] == u'"')) {
            out.append(s[++i]);
            continue;
        }
        out.append(c);
    }
    // Without a closing quote the result is empty and pos is left as it was.
    return std::nullopt;
}

// Accepts from 1 to maxDigitos hex digits with no sign or prefix: the callers pass 8 for a dword
// and 2 for one byte.
bool esHex(const QString& s, qsizetype maxDigitos)
{
    if (s.isEmpty() || s.size() > maxDigitos)
        return false;
    for (QChar c : s) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

// "hex:..", "hex(N):..": the kind and, for the two text kinds, the UTF-16LE text.
std::optional<RegistroLectura::Valor> valorHex(const QString& dato)
{
    const qsizetype dosPuntos = dato.indexOf(u':');
    if (dosPuntos < 0)
        return std::nullopt;
    const QString tipo = dato.left(dosPuntos).trimmed().toLower();
    int clase = 3; // REG_BINARY
    if (tipo != u"hex") {
        if (!tipo.startsWith(u"hex(") || !tipo.endsWith(u')'))
            return std::nullopt;
        // For "hex(2)", mid(4, 6 - 5) takes "2".
        const QString numero = tipo.mid(4, tipo.size() - 5);
        if (!esHex(numero, 8))
            return std::nullopt;
        clase = numero.toInt(nullptr, 16);
    }
    QByteArray bytes;
    const QString lista = dato.mid(dosPuntos + 1).trimmed();
    // An empty list ("hex:") is an empty value, not an error. A single part that is not one or two
    // hex digits rejects the whole value.
    if (!lista.isEmpty()) {
        for (const QString& parte : lista.split(u',')) {
            const QString t = parte.trimmed();
            if (!esHex(t, 2))
                return std::nullopt;
            bytes.append(char(t.toInt(nullptr, 16)));
        }
    }
    RegistroLectura::Valor v;
    if (clase == 1 || clase == 2) {
        v.tipo = clase == 1 ? RegistroLectura::Tipo::Texto : RegistroLectura::Tipo::TextoExpandible;
        QString texto;
        // Bytes are read in little-endian pairs, so 41,00 gives 'A'. An odd last byte is ignored.
        for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
            const char16_t c = char16_t(static_cast<unsigned char>(bytes[i])
                                        | (static_cast<unsigned char>(bytes[i + 1]) << 8));
            texto.append(QChar(c));
        }
        v.texto = hastaCero(texto);
    }
    return v;
}

} // namespace

std::string RegistroLectura::rutaPorDefecto()
{
    // The variable is read on every call, and an empty ENVIO_REGISTRY counts as unset.
    const char* env = std::getenv("ENVIO_REGISTRY");
    return env && *env ? std::string(env) : std::string("/etc/envio/registry.reg");
}

RegistroLectura::RegistroLectura(std::string archivo) : archivo_(std::move(archivo)) {}

bool RegistroLectura::cargar()
{
    // The file is read at most once per reader. Later calls give the first result, even if the
    // file has changed since.
    if (cargado_)
        return legible_;
    cargado_ = true;
    const auto bytes = readRegularFile(archivo_, kTamanoMaximo);
    // cargado_ is already set, so a file that gave no bytes stays unreadable for this reader.
    if (!bytes)
        return false;
    // Splitting on '\n' alone leaves any '\r', which the trimmed() calls remove.
    const QStringList lineas = decodificar(*bytes).split(u'\n');
    if (lineas.isEmpty() || lineas.front().trimmed() != kCabecera)
        return false;
    legible_ = true;

    // This is the key whose values are being read. It is null after a malformed or "[-" section
    // line, so values under that line are skipped until the next key.
    std::map<QString, Valor>* actual = nullptr;
    for (qsizetype n = 1; n < lineas.size(); ++n) {
        const QString linea = lineas[n].trimmed();
        if (linea.isEmpty() || linea.startsWith(u';'))
            continue;
        if (linea.startsWith(u'[')) {
            // "[-KEY]" deletes a key in an import: here it is simply not a key.
            const bool valida = linea.endsWith(u']') && linea.size() > 2 && linea[1] != u'-';
            // Sections with the same key, case aside, merge into one map, and a later value
            // overwrites an earlier one of the same name.
            actual = valida ? &secciones_[clave(linea.mid(1, linea.size() - 2).trimmed())]
                            : nullptr;
            continue;
        }
        QString nombre;
        qsizetype pos = 0;
        if (linea.startsWith(u'@')) {
            // The default value is stored under the empty name.
            pos = 1; // the key's default value
        } else if (linea.startsWith(u'"')) {
            const auto n1 = entreComillas(linea, pos);
            if (!n1)
                continue;
            nombre = *n1;
        } else {
            continue;
        }
        QString dato = linea.mid(pos).trimmed();
        if (!dato.startsWith(u'='))
            continue;
        dato = dato.mid(1).trimmed();

        std::optional<Valor> valor;
        if (dato.startsWith(u'"')) {
            qsizetype p = 0;
            const auto texto = entreComillas(dato, p);
            // Anything after the closing quote makes the line no value at all.
            if (texto && dato.mid(p).trimmed().isEmpty())
                valor = Valor{Tipo::Texto, hastaCero(*texto)};
        } else if (dato.startsWith(u"hex", Qt::CaseInsensitive)) {
            // Long byte lists go on over several lines, each but the last ending in '\'.
            while (dato.endsWith(u'\\') && n + 1 < lineas.size()) {
                const QString siguiente = lineas[n + 1].trimmed();
                // The joining stops at a line that starts a key or a value, so a stray trailing
                // '\' cannot swallow the next entry.
                if (siguiente.startsWith(u'[') || siguiente.startsWith(u'"')
                    || siguiente.startsWith(u'@'))
                    break;
                dato.chop(1);
                dato += siguiente;
                // n moves past the joined line so that it is not read again as an entry.
                ++n;
            }
            valor = valorHex(dato);
        } else if (dato.startsWith(u"dword:", Qt::CaseInsensitive)) {
            // A well-formed dword is stored with a default Valor: the name exists, but no number
            // is kept.
            if (esHex(dato.mid(6).trimmed(), 8))
                valor = Valor{};
        } else if (dato == u"-") {
            if (actual)
                actual->erase(clave(nombre));
            continue;
        }
        // A malformed value is dropped without notice, and a valid one replaces any earlier value
        // of that name.
        if (valor && actual)
            (*actual)[clave(nombre)] = *valor;
    }
    return true;
}

bool RegistroLectura::abrirClave(const QString& ruta)
{
    // Cleared first, so after a failed open leerTexto gives "" rather than a value of the previous
    // key.
    abierta_ = nullptr;
    if (!cargar())
        return false;
    QString relativa = ruta;
    // For "\Software\X\", the trimmed path "Software\X" is looked up as the case-folded
    // "HKEY_LOCAL_MACHINE\Software\X".
    while (relativa.startsWith(u'\\'))
        relativa.remove(0, 1);
    while (relativa.endsWith(u'\\'))
        relativa.chop(1);
    const QString completa = clave(kRaiz + relativa);
    const auto it = secciones_.find(completa);
    if (it != secciones_.end()) {
        abierta_ = &it->second;
        return true;
    }
    // A key exists when only its subkeys are listed, as in the registry itself.
    static const std::map<QString, Valor> vacia;
    const QString prefijo = completa + u'\\';
    for (const auto& [nombre, valores] : secciones_) {
        if (nombre.startsWith(prefijo)) {
            abierta_ = &vacia;
            return true;
        }
    }
    return false;
}

QString RegistroLectura::leerTexto(const QString& nombre) const
{
    if (!abierta_)
        return {};
    const auto it = abierta_->find(clave(nombre));
    if (it == abierta_->end())
        return {};
    // A value that exists but is not text throws, while a missing value or an unopened key gives
    // "".
    if (it->second.tipo == Tipo::Otro)
        throw ErrorRegistro("Invalid data type for '" + toCp1252(nombre) + "'");
    return it->second.texto;
}

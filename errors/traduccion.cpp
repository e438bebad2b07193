#include "errors/traduccion.h"

#include "core/cp1252.h"

namespace {

// The text between the first and the second double quote of m; "" when there is no such pair.
std::string primerNombreEntreComillas(const std::string& m)
{
    const auto primera = m.find('"');
    const std::size_t inicio = primera == std::string::npos ? 0 : primera + 1;
    const auto fin = m.find('"', inicio);
    if (primera == std::string::npos || fin == std::string::npos || fin <= inicio)
        return {};
    return m.substr(inicio, fin - inicio);
}

bool contiene(const std::string& m, const char* frase) { return m.find(frase) != std::string::npos; }

// The reasons, as the client words them, for a path whose file or one of whose folders is not
// there ("Not a directory": a file stands where the path names a folder).
bool faltaArchivoOCarpeta(const std::string& resto)
{
    for (const char* causa : {"\n-No such file or directory", "\n-Not a directory"}) {
        const auto p = resto.find(causa);
        if (p != std::string::npos) {
            const auto finLinea = p + std::char_traits<char>::length(causa);
            if (finLinea == resto.size() || resto[finLinea] == '\n')
                return true;
        }
    }
    return false;
}

} // namespace

QString traducirMensaje(const std::string& m)
{
    if (contiene(m, "Your user name and password are not defined"))
        return QStringLiteral("El nombre de Usuario o la clave son incorrectas.");

    const QString archivo = QStringLiteral("No se encontró el archivo o la ruta ");
    if (contiene(m, "I/O error for file"))
        return archivo + fromCp1252(primerNombreEntreComillas(m));
    // Firebird 3 words it 'I/O error during "open" operation for file "PATH"', the operating
    // system's reason on a later line. Only a file or folder that is not there is "not found";
    // any other I/O failure (an empty or damaged file, a directory, a file another engine
    // holds, no permission) keeps the client's own text.
    static const std::string kAbrir = "I/O error during \"open\" operation for file \"";
    if (const auto pos = m.find(kAbrir); pos != std::string::npos) {
        const std::size_t inicio = pos + kAbrir.size();
        const auto fin = m.find('"', inicio);
        if (fin != std::string::npos && faltaArchivoOCarpeta(m.substr(fin)))
            return archivo + fromCp1252(m.substr(inicio, fin - inicio));
    }

    if (contiene(m, "Unable to complete network request"))
        return QStringLiteral("No se encontró el equipo servidor con nombre ")
               + fromCp1252(primerNombreEntreComillas(m));

    return QStringLiteral("Se presento el siguiente error: ") + fromCp1252(m);
}

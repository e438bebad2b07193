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

} // namespace

QString traducirMensaje(const std::string& m)
{
    if (contiene(m, "Your user name and password are not defined"))
        return QStringLiteral("El nombre de Usuario o la clave son incorrectas.");

    const QString archivo = QStringLiteral("No se encontró el archivo o la ruta ");
    if (contiene(m, "I/O error for file"))
        return archivo + fromCp1252(primerNombreEntreComillas(m));
    // Firebird 3 words it 'I/O error during "open" operation for file "PATH"': the first
    // quotes hold the operation, so the name is taken from the quotes after "for file".
    static const std::string kOperacion = "operation for file \"";
    if (const auto pos = m.find(kOperacion); pos != std::string::npos) {
        const std::size_t inicio = pos + kOperacion.size();
        const auto fin = m.find('"', inicio);
        return archivo
               + (fin == std::string::npos ? QString() : fromCp1252(m.substr(inicio, fin - inicio)));
    }

    if (contiene(m, "Unable to complete network request"))
        return QStringLiteral("No se encontró el equipo servidor con nombre ")
               + fromCp1252(primerNombreEntreComillas(m));

    return QStringLiteral("Se presento el siguiente error: ") + fromCp1252(m);
}

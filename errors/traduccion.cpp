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

// The number after `frase` up to the end of its line or a ')'.
std::string puertoTras(const std::string& m, const std::string& frase)
{
    const auto p = m.find(frase);
    if (p == std::string::npos)
        return {};
    const auto inicio = p + frase.size();
    const auto fin = m.find_first_of(")\n", inicio);
    return m.substr(inicio, fin == std::string::npos ? std::string::npos : fin - inicio);
}

// A host the client could not reach, told apart by the reason the database layer found:
// a server that is not listening, a host without a route, one that does not answer, a name
// nobody knows. Anything else keeps the general words.
QString sinConexion(const std::string& m)
{
    const QString equipo = fromServerText(primerNombreEntreComillas(m));
    if (const auto puerto = puertoTras(m, "\n-Connection refused on port "); !puerto.empty())
        return QStringLiteral("El equipo servidor %1 rechazó la conexión en el puerto %2: no hay un servidor "
                              "Firebird escuchando en ese puerto (¿está en marcha? ¿es ese el puerto?).")
            .arg(equipo, fromServerText(puerto));
    if (const auto puerto = puertoTras(m, "\n-Host unreachable (port "); !puerto.empty())
        return QStringLiteral("No se llega al equipo servidor %1: la red no tiene camino hasta él "
                              "(compruebe la dirección y la red).")
            .arg(equipo);
    if (const auto puerto = puertoTras(m, "\n-No answer on port "); !puerto.empty())
        return QStringLiteral("El equipo servidor %1 no responde en el puerto %2: puede estar apagado, o un "
                              "cortafuegos descarta la conexión.")
            .arg(equipo, fromServerText(puerto));
    if (contiene(m, "\n-Failed to locate host machine."))
        return QStringLiteral("No se encontró el equipo servidor con nombre %1: ese nombre no se conoce "
                              "(ni en el DNS ni en /etc/hosts).")
            .arg(equipo);
    return QStringLiteral("No se encontró el equipo servidor con nombre ") + equipo;
}

// "host:3050:/dir" refused by the database layer before any attempt.
QString entradaMalFormada(const std::string& m)
{
    static const std::string kInicio = "Malformed server entry \"";
    const auto inicio = m.find(kInicio) + kInicio.size();
    const auto fin = m.rfind("\": the port goes after");
    std::string entrada = fin != std::string::npos && fin >= inicio ? m.substr(inicio, fin - inicio) : std::string();
    std::string corregida = entrada;
    if (const auto dosPuntos = corregida.find(':'); dosPuntos != std::string::npos)
        corregida[dosPuntos] = '/';
    return QStringLiteral("La entrada de servidor %1 no es válida: el puerto se escribe tras «/», como en "
                          "equipo/puerto:/dir (%2).")
        .arg(fromServerText(entrada), fromServerText(corregida));
}

} // namespace

QString traducirMensaje(const std::string& m)
{
    if (contiene(m, "Your user name and password are not defined"))
        return QStringLiteral("El nombre de Usuario o la clave son incorrectas.");

    const QString archivo = QStringLiteral("No se encontró el archivo o la ruta ");
    if (contiene(m, "I/O error for file"))
        return archivo + fromServerText(primerNombreEntreComillas(m));
    // Firebird 3 words it 'I/O error during "open" operation for file "PATH"', the operating
    // system's reason on a later line. Only a file or folder that is not there is "not found";
    // any other I/O failure (an empty or damaged file, a directory, a file another engine
    // holds, no permission) keeps the client's own text.
    static const std::string kAbrir = "I/O error during \"open\" operation for file \"";
    if (const auto pos = m.find(kAbrir); pos != std::string::npos) {
        const std::size_t inicio = pos + kAbrir.size();
        const auto fin = m.find('"', inicio);
        if (fin != std::string::npos && faltaArchivoOCarpeta(m.substr(fin)))
            return archivo + fromServerText(m.substr(inicio, fin - inicio));
    }

    if (contiene(m, "Unable to complete network request"))
        return sinConexion(m);
    if (contiene(m, "Malformed server entry \""))
        return entradaMalFormada(m);

    return QStringLiteral("Se presento el siguiente error: ") + fromServerText(m);
}

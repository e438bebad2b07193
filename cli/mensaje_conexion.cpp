/*
 * Turns a failed connection's error text into a precise Spanish message, using what the command
 * line knows about that side. Three cases are tried in order: a refused login with no password, a
 * company database missing on the server, and a local database held open by a Firebird server. Any
 * other text goes through the general translation. The helpers pull the quoted file name out of
 * the error and build the hint on where a password can come from.
 */
#include "cli/mensaje_conexion.h"

#include "cli/resumen.h"
#include "errors/traduccion.h"
#include "transfer/conexion_companias.h"

namespace {

bool contiene(const std::string& texto, const std::string& frase) { return texto.find(frase) != std::string::npos; }

// The file a Firebird 3 I/O error names, "" when there is none.
std::string archivoDelError(const std::string& error)
{
    // Takes the text between this marker and the next double quote: for an error holding operation
    // for file "/d/x.fdb" it gives /d/x.fdb. A marker without a closing quote gives "".
    static const std::string kArchivo = "operation for file \"";
    const auto inicio = error.find(kArchivo);
    if (inicio == std::string::npos)
        return {};
    const auto fin = error.find('"', inicio + kArchivo.size());
    return fin == std::string::npos ? std::string() : error.substr(inicio + kArchivo.size(), fin - inicio - kArchivo.size());
}

std::string claveDe(const std::string& lado)
{
    const std::string opcion = "--" + lado + "-clave-archivo";
    // The variable is the side's name uppercased in ASCII: "origen" gives ENVIO_ORIGEN_CLAVE.
    std::string variable = "ENVIO_" + lado + "_CLAVE";
    for (char& c : variable)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return opcion + " ARCHIVO, la variable " + variable + ", o escríbala cuando se pida en una terminal";
}

} // namespace

std::string mensajeSinConexion(const std::string& error, const LadoConexion& lado)
{
    // Applies only when no password came from any source; with one, the same text falls through to
    // the general translation.
    if (lado.sinClave && contiene(error, "Your user name and password are not defined"))
        return "no se dio ninguna clave para el usuario " + lado.usuario + " en el servidor " + lado.nombre + " (" +
               lado.servidor + "), y el servidor pide una: dela con " + claveDe(lado.nombre) + ".";

    // The file name is converted to UTF-8 before it goes into any of the messages below.
    const std::string archivo = aUtf8(archivoDelError(error));
    if (!lado.compania.empty() && !archivo.empty() &&
        (contiene(error, "\n-No such file or directory") || contiene(error, "\n-Not a directory"))) {
        // Only a file that is the tail of that company's path counts, so a missing file that
        // belongs to something else is not reported as a missing company.
        const std::string ruta = rutaCompania(lado.servidor, lado.compania);
        // Through a server the client names the file as the server sees it, without the host.
        if (ruta.size() >= archivo.size() && ruta.compare(ruta.size() - archivo.size(), archivo.size(), archivo) == 0)
            return "la compañía " + lado.compania + " no existe en el servidor " + lado.nombre + " " + lado.servidor +
                   " (no está " + archivo + ").";
    }
    if (contiene(error, "Database already opened with engine instance, incompatible with current"))
        return "la base de datos " + archivo + " la tiene abierta un servidor Firebird: llegue a ella a través de "
               "ese servidor, con una entrada equipo:/dir (por ejemplo localhost:" + lado.servidor +
               ") en lugar del directorio local.";
    return traducirMensaje(error).toUtf8().toStdString();
}

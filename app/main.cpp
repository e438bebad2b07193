#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <cstring>

#include "core/client_environment.h"
#include "core/no_core_dumps.h"
#include "envio_version.h"
#include "principal/arranque.h"

namespace {

// Without a display Qt aborts with its own message; say plainly what is missing instead.
bool hayPantalla()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

const char* const kAyuda =
    "Uso: envio [ARTICULOS ORIGEN DESTINO]\n"
    "\n"
    "Abre la ventana de inicio de sesión y después la de envío: copia una columna de un tipo\n"
    "de registro de una compañía de un servidor a otra compañía de otro servidor. Con\n"
    "ARTICULOS y dos códigos de compañía copia los artículos en cuanto se inicia la sesión.\n"
    "\n"
    "El directorio de instalación se lee del archivo de registro ENVIO_REGISTRY, o si no\n"
    "de /etc/envio/registry.reg. Para probar: envio-demo DIR, y después\n"
    "ENVIO_REGISTRY=DIR/registry.reg envio. Sin ventana: envio-cli.\n"
    "\n"
    "  -h, --help   muestra esta ayuda\n"
    "  --version    muestra la versión\n";

// Text on standard output that could not be written is an error, not a silent success.
int escrito()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return 0;
    std::fputs("envio: no se pudo escribir en la salida estándar.\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    // Before anything else: no core file may hold a password typed later, and the client
    // library must not find credentials the operator did not type.
    makeProcessNonDumpable();
    dropClientCredentialVariables();
    // Answered before the display or the registry is looked at, so that it works without them.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("envio " ENVIO_VERSION "\n", stdout);
        return escrito();
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kAyuda, stdout);
        return escrito();
    }
    if (!hayPantalla()) {
        std::fputs("envio: no hay pantalla gráfica (defina DISPLAY, WAYLAND_DISPLAY o "
                   "QT_QPA_PLATFORM).\n",
                   stderr);
        return 1;
    }
    QApplication app(argc, argv);
    // The message boxes' caption. Given as the application's name, which the display name
    // follows: a display name set on its own would be appended to every window's title bar.
    QApplication::setApplicationName(QStringLiteral("Envío de información"));

    QStringList arguments = QApplication::arguments();
    arguments.removeFirst(); // the program's own name

    return abrirVentanas(arguments);
}

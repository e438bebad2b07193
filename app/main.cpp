#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <cstring>

#include "core/client_environment.h"
#include "core/no_core_dumps.h"
#include "ctrlacceso/facceso.h"
#include "envio_version.h"
#include "principal/fin_por_senal.h"
#include "principal/fprincipal.h"

namespace {

// Without a display Qt aborts with its own message; say plainly what is missing instead.
bool hayPantalla()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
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
        return 0;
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

    fprincipal = new Tfprincipal(arguments);
    // After the creation step's first connection, where the client library takes the signals.
    FinPorSenal finPorSenal;
    // The start-up access window: never shown, it lives to the end.
    auto* arranque = new Tfacceso(fprincipal);
    facceso = arranque;
    fprincipal->show();
    const int code = app.exec();
    // It uses the main window's connections, so it goes first.
    delete arranque;
    delete fprincipal;
    return FinPorSenal::senal() != 0 ? 128 + FinPorSenal::senal() : code;
}

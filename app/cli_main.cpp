// envio-cli: the transfer without a window, for scripts and scheduled runs.
#include <QCoreApplication>

#include <iostream>
#include <string>
#include <vector>

#include "cli/ejecutor.h"
#include "cli/senales.h"
#include "core/client_environment.h"
#include "core/no_core_dumps.h"
#include "envio_version.h"

int main(int argc, char* argv[])
{
    // Before anything else: no core file may hold a password typed later, and the client
    // library must not find credentials the operator did not type.
    makeProcessNonDumpable();
    dropClientCredentialVariables();
    // Before any thread exists (Qt's, the client library's): they all inherit the blocked
    // signals, which only our own thread then takes.
    senales::instalar();
    // No display needed: a core application only.
    QCoreApplication app(argc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    EntornoCli entorno = EntornoCli::delProceso();
    entorno.version = ENVIO_VERSION;
    return ejecutarCli(args, std::cout, std::cerr, entorno);
}

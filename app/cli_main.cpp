// envio-cli: the transfer without a window, for scripts and scheduled runs.
#include <QCoreApplication>

#include <iostream>
#include <string>
#include <vector>

#include "cli/ejecutor.h"

int main(int argc, char* argv[])
{
    // No display needed: a core application only.
    QCoreApplication app(argc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return ejecutarCli(args, std::cout, std::cerr, EntornoCli::delProceso());
}

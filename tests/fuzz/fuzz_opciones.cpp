// The runner's command line on any arguments (the input split at zero bytes): it is accepted
// or refused with a usage error, nothing else, and a kind it accepts is one of the table.
#include <algorithm>
#include <string>
#include <vector>

#include "cli/opciones.h"
#include "transfer/tipos_envio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo)
{
    std::vector<std::string> args;
    const std::string texto(reinterpret_cast<const char*>(datos), largo);
    for (std::size_t inicio = 0; inicio <= texto.size();) {
        const std::size_t fin = std::min(texto.find('\0', inicio), texto.size());
        args.push_back(texto.substr(inicio, fin - inicio));
        inicio = fin + 1;
    }
    try {
        const OpcionesCli o = analizarArgumentos(args);
        // A kind is either not given (-1) or one of the table.
        if (o.tipo < -1 || o.tipo >= int(tiposEnvio().size()))
            __builtin_trap();
    } catch (const ErrorDeUso&) {
    }
    return 0;
}

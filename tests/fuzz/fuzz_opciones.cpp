// The runner's command line on any arguments (the input split at zero bytes): it is accepted
// or refused with a usage error, nothing else, and what it accepts is complete.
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
        if (o.ayuda)
            return 0;
        if (o.tipo < 0 || std::size_t(o.tipo) >= tiposEnvio().size())
            __builtin_trap();
        for (const auto* lado : {&o.origen, &o.destino})
            if (lado->servidor.empty() || lado->usuario.empty() || lado->compania.empty())
                __builtin_trap();
    } catch (const ErrorDeUso&) {
    }
    return 0;
}

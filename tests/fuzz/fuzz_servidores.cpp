// The server list reader on any bytes: entries are never longer than the limit and hold no
// zero byte and no line end.
#include "settings/servidores.h"
#include "tests/fuzz/archivo_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo)
{
    static const ArchivoFuzz archivo("SERVIDORES.cfg");
    archivo.escribir(datos, largo);
    const auto lista = leerservidores(archivo.dir());
    const auto directa = separarServidores(std::string(reinterpret_cast<const char*>(datos), largo));
    if (lista != directa)
        __builtin_trap();
    for (const std::string& entrada : lista)
        if (entrada.size() > kLargoMaximoServidor || entrada.find_first_of(std::string("\0\r\n", 3)) != std::string::npos)
            __builtin_trap();
    return 0;
}

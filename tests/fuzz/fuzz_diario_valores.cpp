// The journal's value reader on any kind and bytes: a value it accepts is of that kind and
// is kept again as the same bytes; anything else is the documented "damaged" error.
#include <cstdint>
#include <string>

#include "core/user_error.h"
#include "journal/valores.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo)
{
    if (largo < 1)
        return 0;
    const int tipo = int(std::int8_t(datos[0]));
    const std::string bytes(reinterpret_cast<const char*>(datos + 1), largo - 1);
    db::Value v;
    try {
        v = leerValor(tipo, bytes);
    } catch (const UserError&) {
        return 0;
    }
    // Compared as kept bytes: a NaN is never equal to itself.
    const ValorGuardado g = guardarValor(v);
    if (g.tipo != tipo || guardarValor(leerValor(g.tipo, g.bytes)).bytes != g.bytes)
        __builtin_trap();
    if (v.type() == db::Value::Type::Text && g.bytes != bytes)
        __builtin_trap();
    return 0;
}

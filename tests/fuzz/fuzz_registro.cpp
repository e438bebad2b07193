// The registry file reader on any bytes: it never crashes, and a value is either text or the
// documented error.
#include <QString>

#include "settings/registro.h"
#include "tests/fuzz/archivo_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo)
{
    static const ArchivoFuzz archivo("registry.reg");
    archivo.escribir(datos, largo);
    RegistroLectura registro(archivo.ruta());
    for (const QString& clave : {QStringLiteral("\\Software\\Orvane\\Tavlora2012"), QStringLiteral("\\Software")}) {
        if (!registro.abrirClave(clave))
            continue;
        for (const QString& nombre : {QStringLiteral("Directorio"), QString()}) {
            try {
                const QString texto = registro.leerTexto(nombre);
                // A value ends at its first zero character.
                if (texto.contains(QChar(u'\0')))
                    __builtin_trap();
            } catch (const ErrorRegistro&) {
            }
        }
    }
    return 0;
}

#include "settings/diraplicacion.h"

#include "core/cp1252.h"
#include "core/message_box.h"
#include "settings/registro.h"

std::string diraplicacion()
{
    RegistroLectura registro;
    if (!registro.abrirClave(QStringLiteral("\\Software\\Orvane\\Tavlora2012"))) {
        messageBox().showMessage(QStringLiteral(
            "No se encontró la Clave HKEY_LOCAL_MACHINE\\Software\\Orvane\\Tavlora2012\\Directorio"));
        return {};
    }
    // Paths in this system are bytes in the product's code page.
    return toCp1252(registro.leerTexto(QStringLiteral("Directorio")));
}

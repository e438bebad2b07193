/*
 * Reads the installation directory from the registry file through RegistroLectura and, when that
 * fails, explains why to the operator. diraplicacion opens the key and reports a missing one in a
 * message box. It then converts the stored text to Windows-1252 bytes. comoIndicarDirectorio reads
 * the same file with a reader of its own and works out why no directory came out. It returns that
 * explanation, with the path and the way to set one, without showing it.
 */
#include "settings/diraplicacion.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/cp1252.h"
#include "core/message_box.h"
#include "settings/registro.h"

std::string diraplicacion()
{
    RegistroLectura registro;
    if (!registro.abrirClave(QStringLiteral("\\Software\\Orvane\\Tavlora2012"))) {
        messageBox().showMessage(QStringLiteral(
            "No se encontró la Clave HKEY_LOCAL_MACHINE\\Software\\Orvane\\Tavlora2012\\Directorio"));
        // The failure is an empty string, not an exception, so callers must treat "" as no
        // directory.
        return {};
    }
    // Paths in this system are bytes in the product's code page.
    return toCp1252(registro.leerTexto(QStringLiteral("Directorio")));
}

QString comoIndicarDirectorio()
{
    // The path is fetched once, so the reader and the checks below look at the same file even if
    // ENVIO_REGISTRY changes meanwhile.
    const std::string archivo = RegistroLectura::rutaPorDefecto();
    RegistroLectura registro(archivo);
    QString motivo;
    // A value of a non-text kind makes leerTexto throw ErrorRegistro, which is caught below. A
    // missing value or key falls through to the checks.
    try {
        if (registro.abrirClave(QStringLiteral("\\Software\\Orvane\\Tavlora2012")) &&
            !registro.leerTexto(QStringLiteral("Directorio")).isEmpty())
            return {};
        std::error_code ec;
        // The causes are tried from the most basic: a missing file, then an unreadable one. Only a
        // readable file with no usable value gets the hint about the example's commented lines. ec
        // keeps exists from throwing, and an error there counts as missing.
        if (!std::filesystem::exists(archivo, ec))
            motivo = QStringLiteral("no existe");
        else if (!std::ifstream(archivo))
            motivo = QStringLiteral("no se puede leer");
        else
            motivo = QStringLiteral("no tiene el valor \"Directorio\" de la clave "
                                    "HKEY_LOCAL_MACHINE\\Software\\Orvane\\Tavlora2012 (¿siguen comentadas "
                                    "con ';' las líneas del ejemplo?)");
    } catch (const ErrorRegistro&) {
        motivo = QStringLiteral("su valor \"Directorio\" no es un texto");
    }
    const QString ruta = QString::fromLocal8Bit(archivo.c_str());
    const QString origen = qEnvironmentVariableIsEmpty("ENVIO_REGISTRY")
                               ? QStringLiteral("el archivo de registro")
                               : QStringLiteral("el archivo de registro que indica ENVIO_REGISTRY,");
    // %2 is used twice, so the path appears both in the reason and in the editing hint.
    return QStringLiteral("No se sabe dónde está la instalación del sistema contable: %1 %2 %3.\n\n"
                          "Para indicarla, edite %2: quite el ';' de las dos últimas "
                          "líneas y escriba en \"Directorio\" el directorio que contiene SERVIDORES.cfg y "
                          "sop/tavlora.fdb. O defina la variable ENVIO_REGISTRY con la ruta de otro archivo "
                          "de registro.\n\n"
                          "Para probar el programa: envio-demo DIR crea una instalación de demostración; "
                          "después, ENVIO_REGISTRY=DIR/registry.reg envio.")
        .arg(origen, ruta, motivo);
}

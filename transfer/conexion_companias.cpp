/*
 * Checks that a company code can stand as one directory segment, builds the company database path
 * from it, and reconnects the origin and destination databases with each side's credentials. The
 * QString overload does the checking; the byte overload converts from Windows-1252 and delegates,
 * and validarCodigoCompania turns a non-empty reason into a UserError. conectarCompanias validates
 * both sides before disconnecting either one.
 */
#include "transfer/conexion_companias.h"

#include "core/cp1252.h"
#include "core/user_error.h"
#include "core/cifrado.h"
#include "db/database.h"

QString motivoCodigoCompaniaInvalido(const QString& codigo, const QString& lado)
{
    // The code itself is never repeated: it may be very long or hold control characters.
    if (codigo.isEmpty())
        return QStringLiteral("El código de la compañía %1 está vacío.").arg(lado);
    // A lone "." or ".." anywhere is refused, while "a.b" passes.
    bool malo = codigo == QLatin1String(".") || codigo.contains(QLatin1String(".."));
    // C0 controls, DEL and the C1 range 0x80–0x9f all count as control characters.
    for (QChar c : codigo)
        malo = malo || c == u'/' || c == u'\\' || c == u':' || c.unicode() < 0x20 ||
               (c.unicode() >= 0x7f && c.unicode() <= 0x9f);
    if (malo)
        return QStringLiteral("El código de la compañía %1 no es válido: no puede contener \"/\", \"\\\", \":\", "
                              "\"..\" ni caracteres de control.")
            .arg(lado);
    // Length is checked last, so an overlong code holding "/" reports the character. The size is
    // counted in UTF-16 units: "0001" has 4 and fails against a limit of 3.
    if (std::size_t(codigo.size()) > LargoMaximoCodigoCompania)
        return QStringLiteral("El código de la compañía %1 tiene más de %2 caracteres.")
            .arg(lado)
            .arg(LargoMaximoCodigoCompania);
    return {};
}

QString motivoCodigoCompaniaInvalido(const std::string& codigo, const QString& lado)
{
    // The five bytes Windows-1252 leaves undefined come back as C1 controls.
    return motivoCodigoCompaniaInvalido(fromCp1252(codigo), lado);
}

void validarCodigoCompania(const std::string& codigo, const QString& lado)
{
    if (const QString motivo = motivoCodigoCompaniaInvalido(codigo, lado); !motivo.isEmpty())
        throw UserError(motivo);
}

std::string rutaCompania(const std::string& servidor, const std::string& codigo)
{
    return servidor + "/datos/" + codigo + "/tavlora.fdb";
}

namespace {

void comprobar(const LadoEnvio& lado, const QString& nombre, const QString& faltaCompania)
{
    if (!lado.compania)
        throw UserError(faltaCompania);
    validarCodigoCompania(*lado.compania, nombre);
}

void conectar(db::Database& d, const LadoEnvio& lado)
{
    // Disconnecting first lets an already connected database take the new path and credentials.
    d.disconnect();
    d.setPath(rutaCompania(lado.servidor, *lado.compania));
    d.params().set("User_Name", lado.usuario);
    // Unscrambled only here, straight into the parameter.
    d.params().set("password", Descifrar(lado.claveCifrada));
    d.connect();
}

} // namespace

void conectarCompanias(db::Database& DbCia, db::Database& DBEnvio, const LadoEnvio& origen,
                       const LadoEnvio& destino)
{
    comprobar(origen, QStringLiteral("origen"), QStringLiteral("No se ha elegido la compañía origen."));
    comprobar(destino, QStringLiteral("destino"), QStringLiteral("No se ha elegido la compañía destino."));
    conectar(DbCia, origen);
    // If the destination fails to connect, the origin stays connected.
    conectar(DBEnvio, destino);
}

#include "transfer/conexion_companias.h"

#include "core/user_error.h"
#include "core/cifrado.h"
#include "db/database.h"

std::string rutaCompania(const std::string& servidor, const std::string& codigo)
{
    return servidor + "/datos/" + codigo + "/tavlora.fdb";
}

namespace {
void conectar(db::Database& d, const LadoEnvio& lado, const QString& faltaCompania)
{
    d.disconnect();
    if (!lado.compania)
        throw UserError(faltaCompania);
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
    conectar(DbCia, origen, QStringLiteral("No se ha elegido la compañía origen."));
    conectar(DBEnvio, destino, QStringLiteral("No se ha elegido la compañía destino."));
}

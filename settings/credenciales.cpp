#include "settings/credenciales.h"

#include <cstdlib>

void usarCredencialesInstalacion(db::Database& db)
{
    const char* user = std::getenv("ENVIO_SOP_USUARIO");
    const char* password = std::getenv("ENVIO_SOP_CLAVE");
    db.params().set("User_Name", user && *user ? user : "SYSDBA");
    // An empty value removes the parameter, and the server refuses the connection.
    db.params().set("password", password ? password : "");
}

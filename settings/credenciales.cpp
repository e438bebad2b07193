#include "settings/credenciales.h"

#include <cstdlib>

void usarCredencialesInstalacion(db::Database& db)
{
    const char* user = std::getenv("ISC_USER");
    const char* password = std::getenv("ISC_PASSWORD");
    db.params().set("User_Name", user && *user ? user : "SYSDBA");
    // An empty value removes the parameter.
    db.params().set("password", password ? password : "");
}

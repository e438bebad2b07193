#pragma once
#include "db/database.h"

// The installation database credentials, from settings of our own: ENVIO_SOP_USUARIO (stock
// value "SYSDBA") and ENVIO_SOP_CLAVE (no built-in value; left out when unset). Not Firebird's
// ISC_USER/ISC_PASSWORD, which the programs remove at start. Never shown or logged.
void usarCredencialesInstalacion(db::Database& db);

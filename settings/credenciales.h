#pragma once
#include "db/database.h"

// The installation database credentials: Firebird's own ISC_USER (stock value "SYSDBA") and
// ISC_PASSWORD (no built-in value; left out when unset). Never shown or logged.
void usarCredencialesInstalacion(db::Database& db);

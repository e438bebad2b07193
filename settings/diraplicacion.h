#pragma once
#include <string>

// The product's installation directory (registry value "Directorio" under
// HKEY_LOCAL_MACHINE\Software\Orvane\Tavlora2012), as Windows-1252 bytes, exactly as stored.
// A key that does not open is reported in a message box and gives "". Read anew on every call.
std::string diraplicacion();

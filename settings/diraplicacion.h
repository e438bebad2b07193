#pragma once
#include <QString>

#include <string>

// The product's installation directory (registry value "Directorio" under
// HKEY_LOCAL_MACHINE\Software\Orvane\Tavlora2012), as Windows-1252 bytes, exactly as stored.
// A key that does not open is reported in a message box and gives "". Read anew on every call.
std::string diraplicacion();

// For the operator who starts the window on a machine where it was never set: which registry
// file was read, why it gave no directory, and how to set one. Empty when the file gives a
// directory. Shows nothing itself.
QString comoIndicarDirectorio();

#pragma once
#include <QString>

#include <string>

// The Spanish text shown for an uncaught failure whose message (Windows-1252 bytes) is m.
// A refused login, a file that is not there and a server that cannot be reached (refused,
// unreachable, silent, unknown name, an entry with the port after ':') get messages of their
// own; anything else is shown whole behind a fixed prefix.
QString traducirMensaje(const std::string& m);

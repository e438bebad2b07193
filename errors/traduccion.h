#pragma once
#include <QString>

#include <string>

// The Spanish text shown for an uncaught failure whose message (Windows-1252 bytes) is m.
// Three client failures get a message of their own; anything else is shown whole behind
// a fixed prefix.
QString traducirMensaje(const std::string& m);

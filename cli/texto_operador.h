#pragma once
#include <QString>

#include <string>

// What the operator typed: UTF-8 at the terminal; bytes that are not UTF-8 are taken as
// already being Windows-1252.
QString textoDelOperador(const std::string& texto);

// The same as the databases hold it (Windows-1252).
std::string delOperador(const std::string& texto);

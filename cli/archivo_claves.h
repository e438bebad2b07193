#pragma once
#include <string>
#include <vector>

#include "core/juego_caracteres.h"

// The keys of --claves: a text file in UTF-8, one key a line, or a report of envio-cli (CSV
// whose first line begins with "clave,"), whose `clave` column is taken with the quoting and
// the formula guard of the report undone. Blank lines and empty keys are skipped; a line end
// may be CR LF. Keys come back as typed (UTF-8): clavesEnJuego puts them in the key column's set.
// A missing or unreadable file, one that is not a regular file or is over 16 MiB, text that
// is not UTF-8, or a file without keys: ErrorDeUso.
std::vector<std::string> leerArchivoClaves(const std::string& ruta);

// The same from the file's bytes; `ruta` only names it in the messages.
std::vector<std::string> clavesDeTexto(const std::string& bytes, const std::string& ruta);

// Keys typed (UTF-8) as the key column holds them, in its set; a key the set cannot hold is
// set apart as typed, never altered into another key.
struct ClavesEnJuego {
    std::vector<std::string> bytes;
    std::vector<std::string> noRepresentables;
};
ClavesEnJuego clavesEnJuego(const std::vector<std::string>& utf8, const JuegoCaracteres& juego);

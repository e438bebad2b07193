#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

// Where a password may come from. Never the command line.
struct FuentesClave {
    // An environment variable, nullopt when unset.
    std::function<std::optional<std::string>(const std::string& nombre)> variable;
    bool entradaEsTerminal = false;
    // Asks at the terminal without echo; the question is UTF-8.
    std::function<std::string(const std::string& pregunta)> preguntar;
};

// The password of one side, as the operator wrote it: the first line of `archivo` when given,
// else the variable, else asked at the terminal when stdin is one, else empty (no password
// line: local access needs none). An unreadable file throws ErrorDeUso; `aviso` hears of a
// file that other users may read.
std::string obtenerClave(const std::optional<std::string>& archivo, const std::string& variable,
                         const std::string& pregunta, const FuentesClave& fuentes,
                         const std::function<void(const std::string&)>& aviso);

// The first line of a regular file of at most TamanoMaximoArchivoClave bytes, without its line
// end. Throws ErrorDeUso (also for a device, a FIFO, a directory or a larger file).
constexpr std::size_t TamanoMaximoArchivoClave = 64 * 1024;
std::string leerPrimeraLinea(const std::string& ruta);

// Reads one line from stdin with the terminal's echo turned off, the question on stderr.
// The echo comes back also when a signal (SIGHUP, SIGINT, SIGQUIT, SIGTERM) ends the
// program while it waits.
std::string preguntarSinEco(const std::string& pregunta);

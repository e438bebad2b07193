#pragma once
#include <string>

// One side of a connection as envio-cli was given it (UTF-8), to say precisely what failed.
struct LadoConexion {
    std::string nombre;   // "origen" or "destino"
    std::string servidor; // the server entry
    std::string usuario;
    std::string compania;
    bool sinClave = false; // no password came from any source (or it was empty)
};

// Why a connection of envio-cli failed, in Spanish (UTF-8), for a failure whose text
// (Windows-1252) is `error`: the window's words, made precise where the command line knows
// more. A refused login with no password says so and where one comes from; a company whose
// database is not on the server says that company does not exist there; a local database
// that a server holds open says to reach it through that server.
std::string mensajeSinConexion(const std::string& error, const LadoConexion& lado);

#pragma once
#include <array>
#include <cstddef>
#include <string>

// The nine kinds of information that can be sent, in the order of the list `Tipo`.
struct TipoEnvio {
    const char* caption;
    // Origin rows: column 0 the key, column 1 the value copied. Kinds with a lower bound take
    // it as their one parameter.
    const char* origen;
    bool usaDesde;
    // Destination rows by key: the key is its one parameter, bound as text, matching the rows
    // that the key written as a quoted literal would match.
    const char* destino;
    std::size_t posicion; // field of the destination row that receives the value
    // The destination table, its key column and the column written, for engines that build
    // their own statements (plain identifiers, fixed here).
    const char* tabla;
    const char* columnaClave;
    const char* columnaValor;
};

const std::array<TipoEnvio, 9>& tiposEnvio();

// The origin query of a kind; with `conHasta` (document kinds) it takes a second parameter,
// the highest id read (inclusive).
std::string consultaOrigen(const TipoEnvio& t, bool conHasta);

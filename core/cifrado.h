#pragma once
#include <cstdint>
#include <span>
#include <string>

// Scrambles the passwords held in memory during a run. Counted byte strings: a scrambled
// text may hold any byte, zero included, and always has the length of its plain text.

// The key element for a 1-based position: the table's highest index is the modulus, so the
// element at index 0 is never picked. The table needs at least two elements.
std::int32_t ElementoClave(std::int32_t posicion, std::span<const std::int32_t> clave);

std::string Cifrar(const std::string& texto, std::span<const std::int32_t> clave);
std::string Descifrar(const std::string& texto, std::span<const std::int32_t> clave);

// The same with the built-in key table.
std::string Cifrar(const std::string& texto);
std::string Descifrar(const std::string& texto);

// The built-in key table (four elements).
std::span<const std::int32_t> claveInterna();

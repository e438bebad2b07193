#pragma once
#include <string>
#include <vector>

// One server entry is at most this many bytes; the rest of a longer line is dropped.
inline constexpr std::size_t kLargoMaximoServidor = 255;

// The server list <dir>/SERVIDORES.cfg, one entry a line, as bytes in file order.
// Empty lines and duplicates are kept; nothing is trimmed; a zero byte ends the entry.
// A file that cannot be opened or read gives the empty list, with no message.
std::vector<std::string> leerservidores(const std::string& dir);

// The parsing rules on bytes already read (the file reader feeds the whole file).
std::vector<std::string> separarServidores(const std::string& contenido);

#pragma once
#include <string>
#include <vector>

// One server entry is at most this many bytes; the rest of a longer line is dropped.
inline constexpr std::size_t kLargoMaximoServidor = 255;
// Thousands of entries; the cap keeps a wrong path (a device, a huge file) from filling the memory.
inline constexpr std::size_t kTamanoMaximoListaServidores = 1u << 20;

// The server list <dir>/SERVIDORES.cfg, one entry a line, as bytes in file order.
// Empty lines and duplicates are kept; nothing is trimmed; a zero byte ends the entry.
// A file that cannot be opened or read, that is not a regular file (a FIFO, a device, a
// directory) or that is larger than kTamanoMaximoListaServidores gives the empty list, with
// no message.
std::vector<std::string> leerservidores(const std::string& dir);

// The parsing rules on bytes already read (the file reader feeds the whole file).
std::vector<std::string> separarServidores(const std::string& contenido);

#pragma once
#include <cstddef>
#include <optional>
#include <string>

// The whole content of a regular file of at most maxBytes bytes; nullopt when the path is
// missing, unreadable, not a regular file (a FIFO, a device, a directory) or larger. Never
// blocks on a FIFO and never reads more than maxBytes + 1 bytes, whatever the path names.
std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes);

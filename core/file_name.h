#pragma once
#include <string>
#include <string_view>

// The system holds paths as Windows-1252 bytes, like every other text; file names on this
// platform are UTF-8. These convert at the places that hand a path to the system or to the
// database client, and back for the texts that name one.
std::string fileNameFromCp1252(std::string_view cp1252);
// Bytes that are not UTF-8 are taken as Windows-1252 already and kept.
std::string cp1252FromFileName(std::string_view utf8);

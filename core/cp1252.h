#pragma once
#include <QString>
#include <string>
#include <string_view>

// Data travels as the bytes stored; only what the operator sees or types is converted,
// with Windows-1252, the code page of the product's databases.
QString fromCp1252(std::string_view bytes);
// Characters that Windows-1252 cannot hold become '?'.
std::string toCp1252(const QString& text);

#pragma once
#include <QString>
#include <string>
#include <string_view>

// Data travels as the bytes stored; only what the operator sees or types is converted,
// with Windows-1252, the code page of the product's databases.
QString fromCp1252(std::string_view bytes);
// Characters that Windows-1252 cannot hold become '?'.
std::string toCp1252(const QString& text);
// A text the server or its client library wrote (an error message, a trigger's exception): in
// UTF-8 when it is valid UTF-8 (messages and metadata), else Windows-1252 (data bytes quoted
// in it through a connection that names no character set).
QString fromServerText(std::string_view bytes);

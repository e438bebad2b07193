#pragma once
#include <QString>

#include <stdexcept>

#include "core/cp1252.h"

// A failure explained to the operator in our own words. Like the client library's texts,
// exception texts travel as Windows-1252 bytes.
class UserError : public std::runtime_error {
public:
    explicit UserError(const QString& text) : std::runtime_error(toCp1252(text)) {}
};

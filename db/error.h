#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace db {

// Every failure of the database layer. The text is what the client library's
// formatStatus gives: all lines, joined by "\n". Bytes as the server sent them.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& text, std::intptr_t code = 0)
        : std::runtime_error(text), code_(code) {}
    // The first error code of the status vector (an isc_* value), 0 for our own errors.
    std::intptr_t code() const { return code_; }

private:
    std::intptr_t code_;
};

// A text longer than the column or parameter that should take it (blanks past the end
// aside). Lengths in bytes.
class ValueTooLong : public Error {
public:
    ValueTooLong(const std::string& text, std::size_t expected, std::size_t actual)
        : Error(text), expected_(expected), actual_(actual) {}
    std::size_t expected() const { return expected_; }
    std::size_t actual() const { return actual_; }

private:
    std::size_t expected_, actual_;
};

} // namespace db

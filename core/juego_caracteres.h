#pragma once
#include <QString>

#include <optional>
#include <string>
#include <string_view>

// A Firebird character set, by the number the system tables give a column: how the bytes a
// column holds read as text, and how a text the operator typed becomes such bytes. Data keeps
// its bytes everywhere; only what people read or type goes through here.
class JuegoCaracteres {
public:
    // The product's databases: Windows-1252.
    JuegoCaracteres() = default;
    static JuegoCaracteres deId(int id);
    // From a name as nombre() gives it (a journal's); the default for an empty or unknown one.
    static JuegoCaracteres deNombre(const std::string& nombre);

    int id() const { return id_; }
    // Firebird's name: "WIN1252", "UTF8", "NONE"...; "juego N" for one it does not know.
    std::string nombre() const;
    // False when its bytes cannot be shown as text here (OCTETS, a set this system cannot
    // decode): texto() then gives them in hexadecimal, x'...'.
    bool legible() const;

    // The bytes as text. NONE, which says nothing of its bytes, reads as Windows-1252, the
    // product's code page. A sequence the set does not define shows as U+FFFD.
    QString texto(std::string_view bytes) const;
    // The bytes that hold `texto` in this set; nullopt when it cannot hold every character
    // (NONE, read as Windows-1252, holds what Windows-1252 holds).
    std::optional<std::string> bytes(const QString& texto) const;

private:
    explicit JuegoCaracteres(int id) : id_(id) {}
    int id_ = Win1252;
    static constexpr int Win1252 = 53;
};

#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

// A thin owning layer over the SQLite library, for the journal: one connection, prepared
// statements, one exception type that keeps SQLite's result code (a full disk and a
// read-only file get their own Spanish words from the caller).
namespace sqlite {

class Error : public std::runtime_error {
public:
    Error(int codigo, const std::string& texto) : std::runtime_error(texto), codigo_(codigo) {}
    int codigo() const { return codigo_; } // primary result code (SQLITE_FULL, ...)

private:
    int codigo_;
};

class Conexion {
public:
    // Opens an existing file, or creates it when `crear`. Links are refused.
    Conexion(const std::string& ruta, bool crear);
    ~Conexion();
    Conexion(const Conexion&) = delete;
    Conexion& operator=(const Conexion&) = delete;

    void ejecutar(const char* sql); // statements without results, parameters or rows
    std::int64_t ultimoId() const;
    sqlite3* handle() const { return db_; }
    [[noreturn]] void fallar(int codigo) const;

private:
    sqlite3* db_ = nullptr;
};

class Sentencia {
public:
    Sentencia(Conexion& c, std::string_view sql);
    ~Sentencia();
    Sentencia(const Sentencia&) = delete;
    Sentencia& operator=(const Sentencia&) = delete;

    // Parameters are 1-based, as in SQLite. Texts and blobs are copied by SQLite.
    Sentencia& enlazar(int i, std::int64_t v);
    Sentencia& enlazar(int i, std::string_view texto);
    Sentencia& enlazarBytes(int i, std::string_view bytes); // a BLOB: compared byte for byte
    Sentencia& enlazarNulo(int i);
    Sentencia& enlazar(int i, const std::optional<std::int64_t>& v) { return v ? enlazar(i, *v) : enlazarNulo(i); }

    bool paso();      // true while there is a row
    void ejecutar();  // runs to the end, no rows expected; resets
    void reiniciar(); // resets and clears the parameters

    bool esNulo(int col) const;
    std::int64_t entero(int col) const;
    std::optional<std::int64_t> enteroOpcional(int col) const;
    std::string texto(int col) const; // bytes of a text or blob column; "" for null

private:
    Conexion& c_;
    sqlite3_stmt* st_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back when left without confirmar().
class Transaccion {
public:
    explicit Transaccion(Conexion& c);
    ~Transaccion();
    Transaccion(const Transaccion&) = delete;
    Transaccion& operator=(const Transaccion&) = delete;
    void confirmar();

private:
    Conexion& c_;
    bool abierta_ = true;
};

} // namespace sqlite

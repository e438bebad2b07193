/*
 * Wraps the SQLite C library so that each failing call throws sqlite::Error carrying the primary
 * result code and SQLite's message. Conexion owns the handle; each Sentencia prepares against one
 * connection, binds, steps and reads columns, and reports failures through that connection.
 * Transaccion takes the write lock when it begins and rolls back when destroyed unless confirmar
 * committed first.
 */
#include "journal/sqlite.h"

#include <sqlite3.h>

namespace sqlite {

Conexion::Conexion(const std::string& ruta, bool crear)
{
    // NOFOLLOW refuses a symbolic link as the path and FULLMUTEX serializes use of the handle.
    // EXRESCODE makes results extended codes, which is why every throw masks with 0xff: the low
    // byte of an extended code is its primary code.
    const int flags = SQLITE_OPEN_READWRITE | (crear ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOFOLLOW |
                      SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_EXRESCODE;
    const int rc = sqlite3_open_v2(ruta.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 can leave a handle even when it fails; its message is read before
        // closing it, and closing a null handle does nothing.
        const std::string texto = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw Error(rc & 0xff, texto);
    }
}

Conexion::~Conexion() { sqlite3_close_v2(db_); }

void Conexion::fallar(int codigo) const
{
    throw Error(codigo & 0xff, sqlite3_errmsg(db_));
}

void Conexion::ejecutar(const char* sql)
{
    if (const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK)
        fallar(rc);
}

std::int64_t Conexion::ultimoId() const { return sqlite3_last_insert_rowid(db_); }

Sentencia::Sentencia(Conexion& c, std::string_view sql) : c_(c)
{
    if (const int rc = sqlite3_prepare_v2(c.handle(), sql.data(), int(sql.size()), &st_, nullptr); rc != SQLITE_OK)
        c.fallar(rc);
}

Sentencia::~Sentencia() { sqlite3_finalize(st_); }

Sentencia& Sentencia::enlazar(int i, std::int64_t v)
{
    if (const int rc = sqlite3_bind_int64(st_, i, v); rc != SQLITE_OK)
        c_.fallar(rc);
    return *this;
}

Sentencia& Sentencia::enlazar(int i, std::string_view texto)
{
    if (const int rc = sqlite3_bind_text64(st_, i, texto.data(), texto.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        rc != SQLITE_OK)
        c_.fallar(rc);
    return *this;
}

Sentencia& Sentencia::enlazarBytes(int i, std::string_view bytes)
{
    // A zero-length blob, not a null: an empty value is not a missing one.
    const int rc = bytes.empty() ? sqlite3_bind_zeroblob(st_, i, 0)
                                 : sqlite3_bind_blob64(st_, i, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        c_.fallar(rc);
    return *this;
}

Sentencia& Sentencia::enlazarNulo(int i)
{
    if (const int rc = sqlite3_bind_null(st_, i); rc != SQLITE_OK)
        c_.fallar(rc);
    return *this;
}

bool Sentencia::paso()
{
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Reset before throwing, so the statement can be stepped again after the caller catches the
    // error.
    sqlite3_reset(st_);
    c_.fallar(rc);
}

void Sentencia::ejecutar()
{
    while (paso()) {
    }
    // Bindings stay in place, so the statement can run again with only some parameters rebound;
    // reiniciar clears them as well.
    sqlite3_reset(st_);
}

void Sentencia::reiniciar()
{
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
}

bool Sentencia::esNulo(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

std::int64_t Sentencia::entero(int col) const { return sqlite3_column_int64(st_, col); }

std::optional<std::int64_t> Sentencia::enteroOpcional(int col) const
{
    if (esNulo(col))
        return std::nullopt;
    return entero(col);
}

std::string Sentencia::texto(int col) const
{
    // The pointer first, then the size: that order keeps SQLite from converting twice.
    const auto* p = static_cast<const char*>(sqlite3_column_blob(st_, col));
    const int n = sqlite3_column_bytes(st_, col);
    return p ? std::string(p, std::size_t(n)) : std::string();
}

// IMMEDIATE takes the write lock at the start, so a file held by another process makes this line
// wait or fail instead of a later write.
Transaccion::Transaccion(Conexion& c) : c_(c) { c_.ejecutar("BEGIN IMMEDIATE"); }

Transaccion::~Transaccion()
{
    // Any error from the rollback is ignored, because a destructor must not throw.
    if (abierta_)
        sqlite3_exec(c_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaccion::confirmar()
{
    c_.ejecutar("COMMIT");
    // Cleared only after COMMIT succeeds, so a failed commit is still rolled back by the
    // destructor.
    abierta_ = false;
}

} // namespace sqlite

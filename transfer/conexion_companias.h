#pragma once
#include <QString>

#include <optional>
#include <string>

namespace db {
class Database;
}

// What one side of a transfer connects with: the sign-in credentials (password scrambled)
// and the chosen company code, null while none is chosen.
struct LadoEnvio {
    std::string servidor;
    std::string usuario;
    std::string claveCifrada;
    std::optional<std::string> compania;
};

// The longest company code, as the catalogue's code column holds it.
inline constexpr std::size_t LargoMaximoCodigoCompania = 3;

// Why a company code (Windows-1252 bytes) cannot name a company directory, in Spanish, for
// the side named in `lado` ("origen", "destino"); empty when it can. The code becomes one
// path segment, so a separator, a drive or host mark, "..", a lone "." or a control
// character would point the path somewhere else. A code that is merely unknown is fine.
QString motivoCodigoCompaniaInvalido(const std::string& codigo, const QString& lado);
// The same for a code as the operator typed it, before it becomes Windows-1252.
QString motivoCodigoCompaniaInvalido(const QString& codigo, const QString& lado);

// Throws UserError with that reason when there is one.
void validarCodigoCompania(const std::string& codigo, const QString& lado);

// server entry + "/datos/" + code + "/tavlora.fdb", nothing added or removed.
std::string rutaCompania(const std::string& servidor, const std::string& codigo);

// Connects anew the origin company database, then the destination one. A side without a
// company raises a clear error at the point where its path would be built; both codes are
// checked before either side is touched.
void conectarCompanias(db::Database& DbCia, db::Database& DBEnvio, const LadoEnvio& origen,
                       const LadoEnvio& destino);

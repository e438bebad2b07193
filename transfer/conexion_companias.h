#pragma once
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

// server entry + "/datos/" + code + "/tavlora.fdb", nothing added or removed.
std::string rutaCompania(const std::string& servidor, const std::string& codigo);

// Connects anew the origin company database, then the destination one. A side without a
// company raises a clear error at the point where its path would be built.
void conectarCompanias(db::Database& DbCia, db::Database& DBEnvio, const LadoEnvio& origen,
                       const LadoEnvio& destino);

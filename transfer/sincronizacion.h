#pragma once
#include <memory>
#include <string>

#include "transfer/escritor_bloques.h"
#include "transfer/fuente_filas.h"

namespace db {
class Database;
class Query;
} // namespace db

// The origin rows of one kind as a row source: the kind's origin query with its bound, read
// from one snapshot of the origin's default transaction and streamed, counted first in that
// same snapshot. Text BLOB values come cast to VARCHAR on the server where they fit (no
// round trip per BLOB); longer ones are read as BLOBs.
class FuenteOrigen : public FuenteFilas {
public:
    // desde: the lower bound of the document kinds (UserError when it is not a number).
    FuenteOrigen(db::Database& origen, int tipo, const std::string& desde);
    ~FuenteOrigen() override;
    std::size_t total() override;
    bool siguiente(FilaAEscribir& fila) override;

private:
    std::unique_ptr<db::Query> consulta_;
    std::string sql_;
    bool usaDesde_;
    std::string desde_;
    bool abierta_ = false;
};

// The block engine of envio-cli: every origin row of the kind written into the destination
// company by EscritorBloques. See there for the outcomes and the failure rules.
void sincronizar(db::Database& origen, db::Database& destino, int tipo, const std::string& desde,
                 ObservadorEnvio& observador, const OpcionesEscritura& opciones, std::string* claveEnCurso = nullptr);

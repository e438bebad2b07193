#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/column_info.h"
#include "transfer/escritor_bloques.h"
#include "transfer/fuente_filas.h"

namespace db {
class Database;
class Query;
} // namespace db

// The origin rows of one kind as a row source: the kind's origin query with its bound, read
// from one snapshot of the origin's default transaction and streamed, counted first in that
// same snapshot.
//
// Text and text BLOB values travel packed by the server: one statement walks the rows and
// joins keys and values into fetched rows of up to formato_bloques::Pack bytes (the count in
// the first one), so that a fetch brings many rows whatever their length; a value too long
// for a pack comes on its own fetched row as a BLOB. Other values (dates) come as the query
// gives them.
//
// With `resumir`, a value longer than resumen_valores::ResumenDesde stays at the origin: its
// row brings the value's digest instead (FilaAEscribir::resumen), and traer() fetches the
// values the writer turns out to need, from the same snapshot, by the rows' addresses.
class FuenteOrigen : public FuenteFilas, public ValoresEnOrigen {
public:
    // desde, hasta: the bounds of the document kinds, lower exclusive and upper inclusive
    // (UserError when one is not a number); other kinds ignore them.
    FuenteOrigen(db::Database& origen, int tipo, const std::string& desde,
                 const std::optional<std::string>& hasta = std::nullopt, bool resumir = true);
    ~FuenteOrigen() override;
    // Reads only the rows of these keys (a run narrowed by a list of keys), by key, a call
    // for many keys: keys taken as the destination takes them (blanks at the end do not
    // count; a document id is read as a number, text that is none matches nothing). The
    // rows come in the order of the keys, each once; total() is then the number of keys.
    // Before the first row only, and for text or BLOB values (other kinds read them all).
    void soloClaves(const std::vector<std::string>& claves);
    std::size_t total() override;
    bool siguiente(FilaAEscribir& fila) override;
    void traer(const std::vector<FilaAEscribir*>& filas) override;

private:
    void limites(db::Query& q) const;
    void abrir();
    bool siguienteEmpaquetada(FilaAEscribir& fila);
    bool entrada(db::Query& q, std::string& pack, std::size_t& pos, FilaAEscribir& fila);
    db::Database& origen_;
    const char* tabla_;
    const char* columna_;
    const char* columnaClave_;
    std::unique_ptr<db::Query> consulta_, porUbicacion_;
    std::string sql_;
    bool usaDesde_;
    std::string desde_;
    std::optional<long long> hasta_;
    bool resumir_;
    db::ColumnInfo info_; // the origin column
    std::optional<std::vector<std::string>> claves_; // packed calls of keys, with soloClaves
    std::size_t siguienteLlamada_ = 0;
    // The connection is used by one thread at a time: the reader's and the writer's (traer).
    // A fetch goes before the reader's next row: the writer waits for it, while the rows read
    // ahead only wait in a queue.
    std::mutex uso_;
    std::condition_variable usoLibre_;
    std::atomic<int> traeres_{0}; // fetches waiting for the connection
    bool abierta_ = false;
    bool empaquetada_ = false;
    bool enPrimera_ = false; // the unpacked query stands on its first row, not yet given
    std::optional<std::size_t> total_;
    std::string pack_;     // the fetched row being read
    std::size_t pos_ = 0;
};

// The block engine of envio-cli: every row of the source (the origin rows of the kind, maybe
// narrowed) written into the destination company by EscritorBloques. See there for the
// outcomes and the failure rules.
void sincronizar(FuenteFilas& fuente, db::Database& destino, int tipo, ObservadorEnvio& observador,
                 const OpcionesEscritura& opciones, std::string* claveEnCurso = nullptr);
void sincronizar(db::Database& origen, db::Database& destino, int tipo, const std::string& desde,
                 ObservadorEnvio& observador, const OpcionesEscritura& opciones, std::string* claveEnCurso = nullptr);

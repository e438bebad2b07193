#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "transfer/espera_bloqueo.h"

class DiarioEscrituras;
class Parada;

namespace db {
class EditableRow;
class Query;
struct TransactionSettings;
} // namespace db

enum class ResultadoFila {
    Actualizada,     // the value was written and committed
    NoEncontrada,    // no destination row with the key: skipped
    Fallida,         // the update was refused and rolled back (the message says why)
    YaIgual,         // the destination already holds the value: nothing written
    Cambiaria,       // dry run: the value would be written
    NoCabe,          // the value does not fit the destination column: not written (dry and real runs alike)
    CambiadaDespues, // undo: the destination no longer holds the value the run wrote; left alone
    EnDuda,          // the link went while the write was being committed: written or not is unknown
};

// What the caller of a transfer hears: the row count first, then a step before each row's
// work and the outcome of each row.
class ObservadorEnvio {
public:
    virtual ~ObservadorEnvio() = default;
    virtual void inicio(std::size_t total) { (void)total; }
    virtual void paso() {}
    virtual void fila(const std::string& clave, ResultadoFila resultado, const std::string& mensaje)
    {
        (void)clave, (void)resultado, (void)mensaje;
    }
};

// The lower bound of the document kinds: a whole number, blanks before and a sign allowed, or a
// clear error (also for one outside the range of int).
int leerDesde(const std::string& texto);
// The upper bound, read by the same rules ("ID Hasta" in the messages).
int leerHasta(const std::string& texto);

// Copies the value of every origin row of one kind into the destination row with the same
// key, one row at a time, each applied and committed on its own. The origin rows stream
// from one snapshot, counted first in that same snapshot; nothing grows with their number.
// Edit and post errors go to the destination rows' events, apply errors to its provider's.
class Transferencia {
public:
    Transferencia(db::Query& origen, db::EditableRow& destino) : origen_(origen), destino_(destino) {}

    // tipo: index into tiposEnvio(), -1 (or any other) when none is chosen. With simulacion
    // both sides are read and nothing is written.
    void ejecutar(int tipo, const std::string& desde, ObservadorEnvio& observador, bool simulacion = false);

    // The runner's rules: a value the destination column cannot take is NoCabe, in a dry run
    // and a real one, and the run goes on; a row that already holds the value is not written
    // (YaIgual, as the dry run counts it); a row still locked says so in Spanish; a commit
    // whose answer never came is EnDuda. Off for the window, where a value that does not fit
    // stops the send action and every row is written.
    void setModoEjecutor(bool activo) { modoEjecutor_ = activo; }
    // The runner's journal: each row's old value is handed to it before the row is applied
    // (and so committed). None in the window.
    // In a dry run it hears, the same way, every row that would be written (nothing to commit).
    void setDiario(DiarioEscrituras* diario) { diario_ = diario; }
    // Asked before each row; none in the window.
    void setParada(Parada* parada) { parada_ = parada; }
    // Document kinds: only ids up to `hasta`, inclusive. Ignored by the other kinds.
    void setHasta(std::optional<int> hasta) { hasta_ = hasta; }
    // Where the key of the row under way is kept, for a caller that reports where a run
    // stopped (the runner); none in the window.
    void setClaveEnCurso(std::string* clave) { claveEnCurso_ = clave; }
    // Only the origin rows whose key the filter takes; `maximo` caps the count for the bar.
    void setFiltro(std::function<bool(const std::string& clave)> filtro, std::size_t maximo)
    {
        filtro_ = std::move(filtro);
        maximoFiltro_ = maximo;
    }

private:
    db::Query& origen_;
    db::EditableRow& destino_;
    bool modoEjecutor_ = false;
    DiarioEscrituras* diario_ = nullptr;
    Parada* parada_ = nullptr;
    std::optional<int> hasta_;
    std::function<bool(const std::string&)> filtro_;
    std::size_t maximoFiltro_ = 0;
    std::string* claveEnCurso_ = nullptr;
};

// "el valor no cabe en la columna (61 > 12)": lengths of the value and of the column.
std::string mensajeNoCabe(std::size_t valor, std::size_t columna);

#pragma once
#include <cstdint>
#include <memory>

#include "journal/diario.h"
#include "transfer/fuente_filas.h"

// The rows of an undo, for the block writer: every key the run overwrote goes back to the
// value it held before, only where the destination still holds what the run wrote. Read
// from the journal one at a time.
class FuenteDiario : public FuenteFilas {
public:
    FuenteDiario(Diario& diario, std::int64_t id) : diario_(diario), id_(id) {}
    std::size_t total() override;
    bool siguiente(FilaAEscribir& fila) override;

private:
    Diario& diario_;
    std::int64_t id_;
    std::unique_ptr<Diario::Cursor> cursor_;
};

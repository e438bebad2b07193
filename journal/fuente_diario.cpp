/*
 * Turns the journal's undo cursor into rows for the block writer, the cursor being opened on the
 * first call to siguiente.
 */
#include "journal/fuente_diario.h"

std::size_t FuenteDiario::total() { return std::size_t(diario_.clavesParaDeshacer(id_)); }

bool FuenteDiario::siguiente(FilaAEscribir& fila)
{
    if (!cursor_)
        cursor_ = diario_.paraDeshacer(id_);
    FilaDiario f;
    if (!cursor_->siguiente(f))
        return false;
    fila.clave = std::move(f.clave);
    fila.valor = std::move(f.anterior);
    fila.esperado = std::move(f.nuevo);
    return true;
}

/*
 * Wraps the origin source so that its db errors are rethrown with where they happened and the last
 * key read, and fallo_ records that one happened. Each row carrying a digest has its origen
 * pointed at this wrapper; the first origin seen is kept in valores_, and traer restores it before
 * fetching, so value fetches get the same error wording. ultima_ sits behind a mutex because traer
 * may run on another thread than siguiente.
 */
#include "transfer/lado_origen.h"

#include "db/error.h"

// Only callable inside a catch handler: the bare throw rethrows the exception being handled.
// ValueTooLong goes on unchanged, while another db::Error gets the place prefixed and keeps its
// code.
void LecturaDelOrigen::fallar(const std::string& donde)
{
    fallo_ = true;
    try {
        throw;
    } catch (const db::ValueTooLong&) {
        throw;
    } catch (const db::Error& e) {
        throw db::Error("en el origen, " + donde + ": " + e.what(), e.code());
    }
}

std::size_t LecturaDelOrigen::total()
{
    try {
        return fuente_.total();
    } catch (const db::Error&) {
        fallar("al contar las filas");
    }
}

bool LecturaDelOrigen::siguiente(FilaAEscribir& fila)
{
    try {
        if (!fuente_.siguiente(fila))
            return false;
    } catch (const db::Error&) {
        const std::string k = ultimaClave();
        fallar(k.empty() ? "al leer la primera fila" : "al leer la fila que sigue a la clave " + k);
    }
    {
        std::lock_guard<std::mutex> l(clave_);
        ultima_ = fila.clave;
    }
    // Its value, when the writer asks for it, is fetched through here too.
    if (fila.resumen && fila.resumen->origen) {
        ValoresEnOrigen* nada = nullptr;
        // Only the first non-null origin is stored; once set, valores_ stays. A row whose origin
        // differs from it keeps its own pointer.
        valores_.compare_exchange_strong(nada, fila.resumen->origen);
        if (fila.resumen->origen == valores_.load())
            fila.resumen->origen = this;
    }
    return true;
}

void LecturaDelOrigen::traer(const std::vector<FilaAEscribir*>& filas)
{
    // Every row is pointed back at the stored origin before the fetch.
    ValoresEnOrigen* valores = valores_.load();
    for (FilaAEscribir* f : filas)
        f->resumen->origen = valores; // the origin checks that the rows are its own
    try {
        valores->traer(filas);
    } catch (const db::Error&) {
        fallar("al leer el valor de la clave " + (filas.empty() ? std::string() : filas.front()->clave));
    }
}

std::string LecturaDelOrigen::ultimaClave() const
{
    std::lock_guard<std::mutex> l(clave_);
    return ultima_;
}

#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "db/value.h"
#include "transfer/resumen_valores.h"

struct FilaAEscribir;

// Gives the values a source left at the origin (rows that came with a digest only).
class ValoresEnOrigen {
public:
    virtual ~ValoresEnOrigen() = default;
    // Fills each row's value and clears its digest; callable from another thread than the
    // one reading the source.
    virtual void traer(const std::vector<FilaAEscribir*>& filas) = 0;
};

// The digest a row may come with instead of its value.
struct ResumenDeFila {
    resumen_valores::Resumen resumen;
    int juego = 0;            // character set id of the origin column: other bytes elsewhere
    std::string ubicacion;    // where the origin finds the row again
    ValoresEnOrigen* origen = nullptr;
};

// One row for the block writer (escritor_bloques.h): the destination key as the origin gives
// it (text bytes; a document id in plain decimal), the value to write, and, for an undo, the
// value the destination row must still hold for the write to go ahead.
// A row with `resumen` has not brought its value (valor is then no value at all, not NULL):
// the writer compares the digest with the destination's and asks resumen->origen for the
// value only when they differ. Decorators pass rows on whole.
struct FilaAEscribir {
    std::string clave;
    db::Value valor;
    std::optional<db::Value> esperado; // none: write whatever the row holds
    std::optional<ResumenDeFila> resumen;
};

// Where the writer takes its rows from: the kind's origin query, a journal, a test's list.
// The writer reads it once, front to back, never again after its end, and holds a bounded
// number of rows (a block, and up to three windows of rows compared by digest).
class FuenteFilas {
public:
    virtual ~FuenteFilas() = default;
    // Rows in all, for the progress bar; asked once, before the first row.
    virtual std::size_t total() = 0;
    // The next row into `fila`; false at the end.
    virtual bool siguiente(FilaAEscribir& fila) = 0;
};

// Rows held in memory (an undo's rows read from the journal, tests).
class FuenteLista : public FuenteFilas {
public:
    explicit FuenteLista(std::vector<FilaAEscribir> filas) : filas_(std::move(filas)) {}
    std::size_t total() override { return filas_.size(); }
    bool siguiente(FilaAEscribir& fila) override
    {
        if (siguiente_ >= filas_.size())
            return false;
        fila = filas_[siguiente_++];
        return true;
    }

private:
    std::vector<FilaAEscribir> filas_;
    std::size_t siguiente_ = 0;
};

#pragma once
#include <string>
#include <vector>

#include "db/column_info.h"
#include "db/value.h"

// One destination row that a write overwrites: its key as the origin gave it (bytes), the value
// the row held (null included) and the value written.
struct Sobrescritura {
    std::string clave;
    db::Value anterior;
    db::Value nuevo;
};

// Where an engine that writes leaves the values it overwrites, so that a run can be undone.
// antesDeConfirmar runs after a block's writes and before the destination commits them: if it
// throws, the block is rolled back and the run stops with that error. despuesDeConfirmar runs
// once the destination has committed them; descartar once it has rolled them back instead (a
// row refused, locked): they were never written, and must not look written.
class DiarioEscrituras {
public:
    virtual ~DiarioEscrituras() = default;
    // The destination column written, once the engine knows it and before any row: the set
    // its values' bytes are in, and how much it holds.
    virtual void columna(const db::ColumnInfo& info) { (void)info; }
    virtual void antesDeConfirmar(const std::vector<Sobrescritura>& filas) = 0;
    virtual void despuesDeConfirmar() {}
    virtual void descartar() {}
};

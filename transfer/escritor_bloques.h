#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "transfer/formato_bloques.h"
#include "transfer/fuente_filas.h"
#include "transfer/transferencia.h"

namespace db {
class Database;
}
class DiarioEscrituras;
class Parada;

// The destination column a writer fills: table, key column and written column (plain
// identifiers of the kinds table, never outside input).
struct ColumnaDestino {
    std::string tabla;
    std::string columnaClave;
    std::string columnaValor;
};
// The destination column of a kind, tipo an index into tiposEnvio().
ColumnaDestino columnaDeTipo(int tipo);

// More connections to the destination for a writer that keeps several calls in flight.
class ConexionesDestino {
public:
    virtual ~ConexionesDestino() = default;
    // One more connection, connected and watched as the first one (the same server, user,
    // link and transaction settings); dropping the last reference closes it. Called from the
    // writer's threads, several at once.
    virtual std::shared_ptr<db::Database> abrir() = 0;
};

struct OpcionesEscritura {
    bool simulacion = false;             // read and compare, write nothing
    // Told every overwritten row before each commit; in a dry run, every row that would be,
    // from the same statements (no round trip of its own).
    DiarioEscrituras* diario = nullptr;
    // Asked before each block: throwing there stops the run between blocks.
    Parada* parada = nullptr;
    // A block: the rows whose keys and values pack into this many bytes a call, at most
    // maxFilas, and never more than one packed call takes (more, see llamadasPorBloque, when
    // the block is a transaction of its own: with a journal, or in a dry run). Smaller in tests,
    // to see several blocks on a few rows.
    std::size_t maxBytes = formato_bloques::BytesPorLlamada;
    std::size_t maxFilas = formato_bloques::Resultados;
    // With a journal a block's commit is a round trip of its own (without one, the single
    // call commits itself): that round trip is shared by up to this many calls, the blocks
    // growing from one call to it (1, 2, 4, ...).
    std::size_t llamadasPorBloque = 8;
    // Given, the writer keeps up to conexionesExtra blocks in flight, each on a connection of
    // its own from here; the first connection then only compares digests. None: one block at
    // a time.
    ConexionesDestino* otroDestino = nullptr;
    std::size_t conexionesExtra = 3;
};

// Writes rows from a FuenteFilas into one destination column, a block at a time, in a few
// round trips per block whatever its number of rows:
//  - a destination row matches a key exactly when `WHERE key = ?` would match it: the server
//    does the matching, with the key column's own type, collation and blank rules; a key
//    longer than the column matches nothing;
//  - a key with no row: NoEncontrada; with several rows: Fallida, nothing written for it;
//  - a row that already holds the value (IS NOT DISTINCT FROM, BLOB contents included):
//    YaIgual, not written; with `esperado`, a row that no longer holds it: CambiadaDespues;
//  - a write the server refuses (trigger, constraint): Fallida with the server's message; the
//    block's other rows are written all the same; a value longer than a text column: NoCabe
//    ("no cabe"), in a dry run and a real one alike;
//  - a row another transaction holds waits as EsperaBloqueo says (espera_bloqueo.h): with a
//    lock timeout the packed calls never wait, the row is set aside and tried once more at the
//    end as a block of its own, waiting what is left of the run's budget;
//  - every block is one destination transaction, committed on its own, however many
//    statements it takes (a value too long to pack goes by a statement of its own); the journal, when
//    given, hears each overwritten row (key, old value, new value) between the block's
//    writes and its commit, the old values coming back with the writes themselves.
// The destination transactions take the settings of the destination Database (the runner:
// read committed, a lock timeout). Outcomes reach the observer (paso, then fila) once their
// block is committed, or read in a dry run, always in the source's order; the journal hears
// the blocks in that order too. With several connections (otroDestino) the blocks' calls run
// at once, but two blocks that share a key never do (the later row still wins), and the
// commits, with their journal steps, are taken block by block. A failure that stops the run
// (connection lost, journal refused) rolls back the block it hit and is thrown, once the blocks
// already under way have ended as whole blocks (committed and told, or rolled back);
// claveEnCurso() then names the first key of the block it hit.
class EscritorBloques {
public:
    EscritorBloques(db::Database& destino, ColumnaDestino columna, OpcionesEscritura opciones = {});
    ~EscritorBloques();
    EscritorBloques(const EscritorBloques&) = delete;
    EscritorBloques& operator=(const EscritorBloques&) = delete;

    // Reads the source to its end; observador.inicio(total) first.
    void escribir(FuenteFilas& fuente, ObservadorEnvio& observador);
    const std::string& claveEnCurso() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

#pragma once
#include <string>

namespace db {
struct ColumnInfo;
}
struct ColumnaDestino;

// The statements of the block writer, built from the constants of formato_bloques.h, for one
// destination column (plain identifiers, checked by the writer before they get here).
//
// Both match the key (K = the key, as `WHERE key = ?` would: the key column's type, collation
// and blank rules; a key the column cannot hold matches nothing), compare, and write the value
// unless the row holds it already or, with an expected value, no longer holds that. M is the
// mode: ModoSimulacion writes nothing, ModoDiario returns the old values. Result letters:
namespace psql_bloques {

constexpr int ModoSimulacion = 1;
constexpr int ModoDiario = 2;

constexpr char SinFila = 'S';      // no row has the key
constexpr char Repetida = 'D';     // several rows have it: none written
constexpr char Larga = 'T';        // the value does not fit the column
constexpr char Igual = 'I';        // already holds the value
constexpr char Cambiada = 'C';     // no longer holds the expected value
constexpr char Escrita = 'W';      // written (dry run: would be)
constexpr char Carrera = 'R';      // changed under the write three times
constexpr char Bloqueada = 'L';    // locked by another transaction (packed statement only)
constexpr char Rechazada = 'F';    // refused by the server (packed statement only)
constexpr char ViejoLargo = 'B';   // old value too long to return packed (packed statement only)

constexpr char ValorBlob = 'B';    // one-row statement: the value is in the BLOB parameter

// Many rows in the packed parameters (P1, P2, M); result rows of R (a letter a row handled)
// and O (with ModoDiario the old value of each W row), both going on from one result row to
// the next: a row is suspended whenever the next old value would not fit O, so that every
// row sent is handled in one call (and its results fetched together). Without ModoDiario
// there is one result row. A refused row is caught by its own handler, its changes undone,
// and the loop goes on.
std::string sentenciaEmpaquetada(const ColumnaDestino& c, const db::ColumnInfo& info);

// One row, its values as text or as BLOBs of any length (KT, FV, VT, VB, FE, ET, EB, M; FV and
// FE take ValorBlob for the BLOB parameter); no handler around the write, so a refusal comes back
// with the server's full message. Returns RES and, with ModoDiario, VIEJO.
std::string sentenciaFila(const ColumnaDestino& c, const db::ColumnInfo& info);

// The destination's side of a digest comparison: rows asked in the packed parameters (P1, P2;
// formato_bloques::empaquetarConsulta), each key matched as the writes match it; answered in
// order, in as many result rows (R) as they take, by formato_bloques' marks: the destination's
// digest only where its value has the origin's length. Writes nothing.
std::string sentenciaResumenes(const ColumnaDestino& c, const db::ColumnInfo& info);

// Whether a and b (NULL or not) differ, as bytes for text and BLOBs.
std::string distintos(const db::ColumnInfo& c, const std::string& a, const std::string& b);

} // namespace psql_bloques

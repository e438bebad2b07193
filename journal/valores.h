#pragma once
#include <cstdint>
#include <string>

#include "db/value.h"

// A column value as the journal keeps it: its kind (db::Value::Type as a number) and its
// bytes. Texts and BLOB contents are kept as stored; numbers, dates and times as plain text
// that reads back to the same value. A null has kind 0 and no bytes.
struct ValorGuardado {
    int tipo = 0;
    std::string bytes;
};

ValorGuardado guardarValor(const db::Value& v);
// Throws UserError for a kind or text this program would never have written.
db::Value leerValor(int tipo, const std::string& bytes);

// The checksum a journal row carries: its run, key and both values as stored (16 bytes of a
// SHA-256). A byte changed on disk after the write no longer matches it.
std::string sumaFila(std::int64_t ejecucion, const std::string& clave, const ValorGuardado& anterior,
                     const ValorGuardado& nuevo);

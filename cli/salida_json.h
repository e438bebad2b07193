#pragma once
#include <QJsonObject>
#include <QJsonValue>

#include <optional>
#include <ostream>
#include <string>

#include "core/juego_caracteres.h"


// --json: one JSON object on standard output instead of the prose, for programs that watch
// the runs. Its shape is versioned: a reader checks "esquema" and ignores keys it does not
// know; a key is never renamed or given another meaning without a new schema number.
constexpr int EsquemaJson = 1;

// The keys every object starts with: schema, program and version, the order
// ("enviar", "diario", "deshacer") and the start time.
QJsonObject cabeceraJson(const char* orden, const std::string& version);

// Now, in UTC: "2026-12-14T09:30:00Z", as the journal stamps its runs.
QString ahoraUtc();

// Text of the databases (bytes in their column's set, Windows-1252 unless said) and text the
// operator typed (UTF-8), as JSON strings; escaping is QJsonDocument's, as JSON requires.
QJsonValue textoBase(const std::string& bytes, const JuegoCaracteres& juego = {});
// A message: the server's own text in UTF-8 (a trigger's exception), or ours in Windows-1252.
QJsonValue mensajeBase(const std::string& mensaje);
QJsonValue textoOperador(const std::string& utf8);

// The object on one line, then a line end. False when standard output could not take it.
bool escribirJson(std::ostream& out, const QJsonObject& objeto);

// How an order ends with --json: every end after its line was read writes the one object, with
// "fin", "estadoSalida" and "error" (what stopped it early, null when nothing did). Without
// --json (activo false) it only hands back the status.
struct FinJson {
    bool activo;
    std::ostream& out;
    std::ostream& err;
    QJsonObject objeto;

    // Returns `estado`, or the usage error status when standard output could not take it.
    int operator()(int estado, const std::string& errorUtf8 = {});
};

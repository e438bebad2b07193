#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <QJsonObject>

struct ComprobacionFilas;
struct Ejecucion;
struct FilaDiario;
struct OpcionesCli;
struct EntornoCli;

// `envio-cli diario [ID] [--report ARCHIVO] [--purgar DIAS]`. Returns the exit status.
int ordenDiario(const OpcionesCli& o, std::ostream& out, std::ostream& err, const EntornoCli& entorno);

// Writes `texto` to the report at `ruta`: only a regular file or a new one, through a
// temporary file renamed into place, so that nobody sees half a report. False when it could
// not be written.
bool escribirInforme(const std::string& ruta, const std::string& texto);

// Where the journal is: the file of --diario when given, else diario.sqlite in the state
// directory. `variable` reads the environment. Throws UserError.
std::filesystem::path rutaDiario(const std::optional<std::string>& opcion,
                                 const std::function<std::optional<std::string>(const std::string&)>& variable);

// The same, for a run that writes: the state directory is made (0700) when it is the one.
std::filesystem::path rutaDiarioParaEscribir(
    const std::optional<std::string>& opcion,
    const std::function<std::optional<std::string>(const std::string&)>& variable);

// An id as typed after `diario` or `deshacer`; nullopt when it is not a positive number.
std::optional<std::int64_t> leerIdEjecucion(const std::string& texto);

// "2026-12-14 10:40:12" in local time, from the journal's UTC stamp; the stamp unchanged
// when it does not read.
std::string horaLocal(const std::string& utc);

// `envio-cli diario`: the runs in the journal, newest first (UTF-8).
void escribirListaDiario(std::ostream& out, const std::filesystem::path& ruta, const std::vector<Ejecucion>& lista);
// `envio-cli diario ID`: one run and the first rows it overwrote (UTF-8).
void escribirEjecucion(std::ostream& out, const Ejecucion& e,
                       const std::function<void(const std::function<void(const FilaDiario&)>&)>& recorrer,
                       std::size_t maxFilas = 20);
// Its rows as CSV: a header, then one line per overwritten row (UTF-8).
void escribirFilasCsv(std::ostream& out, const Ejecucion& e,
                      const std::function<void(const std::function<void(const FilaDiario&)>&)>& recorrer);

// A run whose journal rows no longer match their checksums (UTF-8, not yet escaped).
std::string mensajeFilasDanadas(const std::filesystem::path& ruta, std::int64_t id, const ComprobacionFilas& c);

// How the run is described in the list and the undo's heading: "FACTURAS > 100", "deshacer 7".
std::string descripcionTipo(const Ejecucion& e);

// One run for --json: what the list and `diario ID` show, keys as in the journal's columns
// (times in UTC), and with `recorrer` its first `maxFilas` overwritten rows ("filas": clave,
// anterior, escrito, null for a null value, confirmada); --report writes them all.
QJsonObject ejecucionJson(const Ejecucion& e,
                          const std::function<void(const std::function<void(const FilaDiario&)>&)>& recorrer = {},
                          std::size_t maxFilas = 20);

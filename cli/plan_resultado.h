#pragma once
#include <QJsonObject>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/plan.h"
#include "cli/plan_turnos.h"

// What one run of a plan left: its exit status, the JSON object a single run prints, and
// what it said on standard error (warnings, or why it ended early), UTF-8.
struct ResultadoEnvio {
    int estado = -1; // -1: never started
    QJsonObject json;
    std::string avisos;
};

// How a run of a plan ended, as the summary and JSON name it.
enum class FinEnvio { Hecho, Fallido, Detenido, NoEmpezado };
FinEnvio finDe(const ResultadoEnvio& r);
const char* nombreFin(FinEnvio f);

// The plan's exit status: the highest of its runs' (a run never started counts 1 when the
// plan gave up after a failure).
int estadoDelPlan(const std::vector<ResultadoEnvio>& resultados);

// The summary: a line per run with its counts or why it failed, the totals, and where the
// journal keeps the runs.
// `planDiario`: the plan run in the journal at `rutaDiario`, when it has one.
struct PlanEnDiario {
    std::int64_t id = 0;
    std::string ruta;
};
void escribirResumenPlan(std::ostream& out, const Plan& plan, unsigned aLaVez,
                         const std::vector<ResultadoEnvio>& resultados, const std::optional<PlanEnDiario>& diario);

// --json: the "plan" object, each run under it as a single run prints it.
QJsonObject planJson(const Plan& plan, unsigned aLaVez, const std::vector<ResultadoEnvio>& resultados,
                     const std::optional<PlanEnDiario>& diario = std::nullopt);

// --comprobar: the runs the plan would make, without connecting.
void escribirComprobacion(std::ostream& out, const Plan& plan, unsigned aLaVez);

// Rows done and total of one run as it goes; total 0 until its origin counted them.
struct FilasDeTurno {
    std::size_t hechas = 0, total = 0;
};

// The progress line of a terminal `columnas` wide (never wider, never wrapping): runs ended
// of the total, failures so far, and those under way with their rows and time.
std::string lineaPlan(const Plan& plan, const std::vector<EstadoTurno>& estados,
                      const std::vector<std::chrono::steady_clock::time_point>& comienzos,
                      const std::vector<FilasDeTurno>& filas, std::size_t fallidos,
                      std::chrono::steady_clock::time_point ahora, int columnas);

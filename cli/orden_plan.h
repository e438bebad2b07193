#pragma once
#include <ostream>

struct OpcionesCli;
struct EntornoCli;
struct FinJson;

// `envio-cli plan ARCHIVO`: reads and checks the whole plan, then makes each of its runs as
// a single run of envio-cli makes it (same session, engine and journal run), several at once
// but never two into one destination company, and prints one summary (or one JSON object).
// Returns the highest exit status of its runs; an early end is thrown as FinDeOrden or
// ErrorDeUso.
int ordenPlan(const OpcionesCli& o, std::ostream& out, std::ostream& err, const EntornoCli& entorno, FinJson& fin);

// `envio-cli deshacer --plan ID`: undoes every run of the journal's plan run ID, the last one
// first, each as `deshacer` undoes a run (and journaled as such), with the destination passwords
// the plan file gives. Returns the highest exit status of the undos.
int ordenDeshacerPlan(const OpcionesCli& o, std::ostream& out, std::ostream& err, const EntornoCli& entorno,
                      FinJson& fin);

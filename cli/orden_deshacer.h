#pragma once
#include <ostream>

struct OpcionesCli;
struct EntornoCli;
struct FinJson;

// `envio-cli deshacer ID`: puts back, in the run's destination company, the values that run
// overwrote, only where the destination still holds what the run wrote; itself a journaled
// run. Returns the exit status; an early end is thrown as FinDeOrden.
int ordenDeshacer(const OpcionesCli& o, std::ostream& out, std::ostream& err, const EntornoCli& entorno,
                  FinJson& fin);

#pragma once
#include <ostream>

struct OpcionesCli;
struct EntornoCli;
struct FinJson;

// The run itself, the order without a leading word: signs in on both servers, copies the
// kind's column from the origin company to the destination one with the chosen engine,
// journals what it overwrites and prints the summary (and the report, when asked). Returns
// the exit status; an early end is thrown as FinDeOrden, with `fin` holding what is known.
int ordenEnviar(const OpcionesCli& o, std::ostream& out, std::ostream& err, const EntornoCli& entorno, FinJson& fin);

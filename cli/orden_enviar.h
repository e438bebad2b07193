#pragma once
#include <ostream>

struct OpcionesCli;
struct EntornoCli;

// The run itself, the order without a leading word: signs in on both servers, copies the
// kind's column from the origin company to the destination one with the chosen engine,
// journals what it overwrites and prints the summary (and the report, when asked). Returns
// the exit status.
int ordenEnviar(const OpcionesCli& o, std::ostream& out, std::ostream& err, const EntornoCli& entorno);

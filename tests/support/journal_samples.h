#pragma once
#include "journal/diario.h"

// A run as a journal holds it, filled by hand: ana on oficina-1 (process 77) sending TERCEROS
// with the block engine from company 001 of srv1/3050:/srv/tavlora to company 002 of
// srv2:/srv/tavlora. Tests change what they need.
DatosEjecucion sampleRun();

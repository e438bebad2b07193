/*
 * Fills a DatosEjecucion with fixed values for journal tests; any field not set here keeps its
 * default.
 */
#include "tests/support/journal_samples.h"

DatosEjecucion sampleRun()
{
    DatosEjecucion d;
    d.usuarioSo = "ana";
    d.equipo = "oficina-1";
    d.pid = 77;
    d.origenServidor = "srv1/3050:/srv/tavlora";
    d.origenUsuario = "ana";
    d.origenCompania = "001";
    d.destinoServidor = "srv2:/srv/tavlora";
    d.destinoUsuario = "ana";
    d.destinoCompania = "002";
    d.tipo = 0;
    d.tipoNombre = "TERCEROS";
    d.motor = "bloques";
    return d;
}

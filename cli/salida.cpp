/*
 * Flushes standard output, and reports on err when the text was lost.
 */
#include "cli/salida.h"

bool salidaEscrita(std::ostream& out, std::ostream& err)
{
    out.flush();
    if (out)
        return true;
    err << "envio-cli: no se pudo escribir en la salida estándar.\n" << std::flush;
    return false;
}

/*
 * Shows an uncaught exception's message translated to Spanish; a SilentAbort shows nothing.
 */
#include "errors/enomanejada.h"

#include "core/guard.h"
#include "core/message_box.h"
#include "errors/traduccion.h"

void mostrarExcepcion(const std::exception& e)
{
    if (dynamic_cast<const SilentAbort*>(&e))
        return;
    messageBox().showMessage(traducirMensaje(e.what()));
}

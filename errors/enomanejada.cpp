#include "errors/enomanejada.h"

#include "app/guard.h"
#include "app/message_box.h"
#include "ctrlacceso/facceso.h"
#include "errors/traduccion.h"

void Tfacceso::ENoManejada(const std::exception& e)
{
    if (dynamic_cast<const SilentAbort*>(&e))
        return;
    messageBox().showMessage(traducirMensaje(e.what()));
}

void instalarManejador() { setApplicationExceptionHandler(&Tfacceso::ENoManejada); }

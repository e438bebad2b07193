#include "principal/fprincipal.h"

#include <stdexcept>

// The send action is built with the transfer engine; until then it refuses loudly.
void Tfprincipal::SpeedButton1Click()
{
    throw std::logic_error("El envío aún no está disponible.");
}

#pragma once
#include <exception>

// The Spanish message for an uncaught failure; a silent abort shows nothing.
void mostrarExcepcion(const std::exception& e);

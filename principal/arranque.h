#pragma once
#include <QStringList>

// The program's start once the application object exists: the main window and the start-up
// access window, then the message loop. When the registry file gives no installation
// directory the windows' own boxes are followed by one that says how to set it, and the
// program ends there with status 1 instead of showing a window that can do nothing.
int abrirVentanas(const QStringList& argumentos);

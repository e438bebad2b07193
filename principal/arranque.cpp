#include "principal/arranque.h"

#include <QApplication>

#include <cstdio>

#include "core/message_box.h"
#include "ctrlacceso/facceso.h"
#include "principal/fin_por_senal.h"
#include "principal/fprincipal.h"
#include "settings/diraplicacion.h"

int abrirVentanas(const QStringList& argumentos)
{
    fprincipal = new Tfprincipal(argumentos);
    // After the creation step's first connection, where the client library takes the signals.
    FinPorSenal finPorSenal;
    // The start-up access window: never shown, it lives to the end.
    auto* arranque = new Tfacceso(fprincipal);
    facceso = arranque;
    int code = 1;
    if (const QString falta = comoIndicarDirectorio(); !falta.isEmpty()) {
        // Said on the terminal too, for whoever started it from one.
        std::fprintf(stderr, "envio: %s\n", falta.toLocal8Bit().constData());
        messageBox().showMessage(falta);
    } else {
        fprincipal->show();
        code = QApplication::exec();
    }
    // It uses the main window's connections, so it goes first.
    delete arranque;
    delete fprincipal;
    return FinPorSenal::senal() != 0 ? 128 + FinPorSenal::senal() : code;
}

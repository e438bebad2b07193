/*
 * Sits between the engine and the summary, holding each row's step until that row's outcome
 * arrives. The step is then forwarded with the row, or dropped when the row is held back. With
 * retries on, the keys of forwarded rows are kept so that `SinVistas` skips them on the next
 * attempt. `reintentarTrasCaida` pauses, reconnects and clears what was held, and `terminar`
 * reports the rows still held after the last attempt.
 */
#include "cli/registro_intentos.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "cli/senales.h"
#include "cli/sesion.h"
#include "cli/resumen.h"

Registro::Registro(ObservadorEnvio& destino, bool recordar, std::function<bool()> enlaceCortado)
    : destino_(destino), recordar_(recordar), enlaceCortado_(std::move(enlaceCortado))
{
}

void Registro::inicio(std::size_t total)
{
    // Only the first attempt's start is passed on, so later attempts keep the first total and
    // counts.
    if (!iniciado_)
        destino_.inicio(total);
    iniciado_ = true;
}

void Registro::paso()
{
    soltarPaso();
    pasoPendiente_ = true;
}

void Registro::fila(const std::string& clave, ResultadoFila resultado, const std::string& mensaje)
{
    if (recordar_ && (resultado == ResultadoFila::Fallida || resultado == ResultadoFila::EnDuda) && enlaceCortado_()) {
        // The held row's step is dropped, and since its key is not kept the next attempt reads and
        // counts it again.
        pasoPendiente_ = false;
        retenidas_.push_back({clave, resultado, mensaje});
        return;
    }
    soltarPaso();
    if (recordar_) {
        std::lock_guard<std::mutex> lock(mutexVistas_);
        vistas_.insert(clave);
    }
    destino_.fila(clave, resultado, mensaje);
}

bool Registro::visto(const std::string& clave) const
{
    if (!recordar_)
        return false;
    std::lock_guard<std::mutex> lock(mutexVistas_);
    return vistas_.count(clave) != 0;
}

void Registro::otroIntento()
{
    pasoPendiente_ = false;
    retenidas_.clear();
}

void Registro::terminar()
{
    soltarPaso();
    // Each held row gets its own step here, so it is counted once.
    for (const Retenida& r : retenidas_) {
        destino_.paso();
        destino_.fila(r.clave, r.resultado, r.mensaje);
    }
    retenidas_.clear();
}

void Registro::soltarPaso()
{
    if (pasoPendiente_)
        destino_.paso();
    pasoPendiente_ = false;
}

bool SinVistas::siguiente(FilaAEscribir& fila)
{
    while (fuente_.siguiente(fila))
        if (!registro_.visto(fila.clave))
            return true;
    return false;
}

bool reintentarTrasCaida(Sesion& sesion, Registro& registro, unsigned intento, unsigned reintentos,
                         const std::string& motivoCp1252)
{
    // The pause doubles per attempt and is capped: `intento` 0 gives 5 s, then 10, 20 and 40, and
    // 4 or more gives 80, cut to 60.
    const unsigned pausa = std::min(60u, 5u << std::min(intento, 4u));
    sesion.aviso(aUtf8(motivoCp1252) + "; intento " + std::to_string(intento + 2) + " de " +
                 std::to_string(reintentos + 1) + " en " + std::to_string(pausa) + " s.");
    // Sleeps in 250 ms slices, four per second, checking for a signal between slices.
    for (unsigned i = 0; i < pausa * 4 && !senales::recibida(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (senales::recibida())
        return false;
    try {
        sesion.reconectar();
        // Cleared only once the reconnect succeeds, and the next attempt reads the held rows
        // again.
        registro.otroIntento();
        return true;
    } catch (const FinDeOrden& f) {
        sesion.aviso(f.what());
        return false;
    }
}

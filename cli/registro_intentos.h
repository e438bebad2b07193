#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

class Sesion;

#include "transfer/fuente_filas.h"
#include "transfer/transferencia.h"

// Forwards every report to the summary and, when another attempt may follow a lost link, keeps
// the keys reported so that the attempt skips them (without retries nothing is kept: memory stays
// flat however many rows). A row the engine calls failed or in doubt once the watch has cut the
// link is held back: another attempt settles it; without one it is reported as it came.
// The engine reports on its own thread while the source's read-ahead thread asks visto(): the
// keys are kept under a lock.
class Registro : public ObservadorEnvio {
public:
    // `reintentos`: whether another attempt may follow (--reintentos); `enlaceCortado`: whether
    // the watch has cut a link.
    Registro(ObservadorEnvio& destino, bool reintentos, std::function<bool()> enlaceCortado);
    void inicio(std::size_t total) override;
    // A row is counted as read with its outcome, so that one read again is counted once.
    void paso() override;
    void fila(const std::string& clave, ResultadoFila resultado, const std::string& mensaje) override;
    bool visto(const std::string& clave) const;
    // Before another attempt: what was held back is done again.
    void otroIntento();
    // After the last attempt: what was held back is reported.
    void terminar();

private:
    void soltarPaso();
    ObservadorEnvio& destino_;
    const bool recordar_;
    std::function<bool()> enlaceCortado_;
    mutable std::mutex mutexVistas_;
    std::unordered_set<std::string> vistas_;
    struct Retenida {
        std::string clave;
        ResultadoFila resultado;
        std::string mensaje;
    };
    std::vector<Retenida> retenidas_;
    bool iniciado_ = false, pasoPendiente_ = false;
};

// The rows of a source that no earlier attempt reported.
class SinVistas : public FuenteFilas {
public:
    SinVistas(FuenteFilas& fuente, const Registro& registro) : fuente_(fuente), registro_(registro) {}
    std::size_t total() override { return fuente_.total(); }
    bool siguiente(FilaAEscribir& fila) override;

private:
    FuenteFilas& fuente_;
    const Registro& registro_;
};

// After a lost link, before attempt `intento` + 2 of `reintentos` + 1: says why on stderr, waits
// a growing pause (5, 10, 20... s, at most 60) that a signal cuts short, then attaches the
// session's companies again. False when the order cannot go on (a signal, or the servers still
// out of reach).
bool reintentarTrasCaida(Sesion& sesion, Registro& registro, unsigned intento, unsigned reintentos,
                         const std::string& motivoCp1252);

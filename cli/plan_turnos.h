#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Where a run of a plan stands.
enum class EstadoTurno { Pendiente, EnCurso, Terminado, NoEmpezado };

// Runs the runs of a plan on up to `aLaVez` threads, in the plan's order, never two with the
// same destination at once (the earlier one of a destination always goes first). A run not
// started once `detener` says so (a signal, or a failure with --detener-al-fallar) is left
// NoEmpezado; runs under way finish by themselves.
class Turnos {
public:
    struct Trabajo {
        std::string destino;
        // The run itself, on a worker thread; false when it failed. Must not throw.
        std::function<bool()> ejecutar;
    };
    Turnos(std::vector<Trabajo> trabajos, unsigned aLaVez, bool detenerAlFallar, std::function<bool()> detener);

    // Until every run ended or was left. `cadaTanto` runs on the calling thread after each
    // start and end of a run, and at least every `intervalo` meanwhile (the progress line).
    void ejecutar(const std::function<void()>& cadaTanto,
                  std::chrono::milliseconds intervalo = std::chrono::milliseconds(1000));

    std::vector<EstadoTurno> estados() const;
    // When the run started and, once ended, how long it took.
    std::chrono::steady_clock::time_point comienzo(std::size_t i) const;
    bool fallo() const;

private:
    void trabajador();
    bool puedeEmpezar() const; // under mutex_

    std::vector<Trabajo> trabajos_;
    unsigned aLaVez_;
    bool detenerAlFallar_;
    std::function<bool()> detener_;
    mutable std::mutex mutex_;
    std::condition_variable cambio_;
    std::vector<EstadoTurno> estados_;
    std::vector<std::chrono::steady_clock::time_point> comienzos_;
    std::vector<std::string> ocupados_; // destinations being written
    bool fallo_ = false;
    std::size_t activos_ = 0; // worker threads not yet done
    unsigned version_ = 0;    // changes at every start and end
};

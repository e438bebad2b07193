/*
 * Runs a list of jobs on worker threads, where each worker takes the first pending job whose
 * destination is neither being written nor behind an earlier pending job of that destination. The
 * job states, start times, busy destinations, failure flag, active worker count and version
 * counter are all shared under one mutex and one condition variable. Workers bump the version and
 * notify at every start, every end and on exit, and `ejecutar` on the calling thread waits on that
 * version to call its progress callback. Once every worker has returned, runs still Pendiente
 * become NoEmpezado.
 */
#include "cli/plan_turnos.h"

#include <algorithm>
#include <optional>
#include <thread>

// An `aLaVez` of zero is raised to one, so at least one worker runs whenever there are jobs.
Turnos::Turnos(std::vector<Trabajo> trabajos, unsigned aLaVez, bool detenerAlFallar, std::function<bool()> detener)
    : trabajos_(std::move(trabajos)), aLaVez_(std::max(1u, aLaVez)), detenerAlFallar_(detenerAlFallar),
      detener_(std::move(detener)), estados_(trabajos_.size(), EstadoTurno::Pendiente),
      comienzos_(trabajos_.size())
{
}

bool Turnos::puedeEmpezar() const
{
    // An empty `detener` counts as never asking to stop.
    return !(detenerAlFallar_ && fallo_) && !(detener_ && detener_());
}

void Turnos::trabajador()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!puedeEmpezar())
            break;
        // The first pending run whose destination is free; an earlier pending run of a
        // destination keeps the later ones of it waiting, so that a pair's kinds go in order.
        std::optional<std::size_t> elegido;
        bool quedan = false;
        // Destinations of earlier pending runs in this scan. With run 0 on x still running, run 1
        // on x pending and run 2 on y pending, run 1 is skipped because x is busy and run 2 is
        // chosen.
        std::vector<std::string> vistos;
        for (std::size_t i = 0; i < trabajos_.size() && !elegido; ++i) {
            if (estados_[i] != EstadoTurno::Pendiente)
                continue;
            quedan = true;
            const std::string& d = trabajos_[i].destino;
            const bool ocupado = std::find(ocupados_.begin(), ocupados_.end(), d) != ocupados_.end() ||
                                 std::find(vistos.begin(), vistos.end(), d) != vistos.end();
            if (!ocupado)
                elegido = i;
            vistos.push_back(d);
        }
        // With nothing pending this worker exits even while others are still running jobs.
        if (!quedan)
            break;
        if (!elegido) {
            // Woken by a run that ends; the timeout only rechecks `detener`.
            cambio_.wait_for(lock, std::chrono::milliseconds(200));
            continue;
        }
        const std::size_t i = *elegido;
        estados_[i] = EstadoTurno::EnCurso;
        comienzos_[i] = std::chrono::steady_clock::now();
        ocupados_.push_back(trabajos_[i].destino);
        ++version_;
        cambio_.notify_all();
        // The job runs without the lock, so other workers can schedule and `estados`, `comienzo`
        // and `fallo` can be read meanwhile.
        lock.unlock();
        bool bien = false;
        try {
            bien = trabajos_[i].ejecutar();
        } catch (...) {
            bien = false;
        }
        lock.lock();
        estados_[i] = EstadoTurno::Terminado;
        // The destination was pushed when the run started, so `find` always locates one entry
        // here.
        ocupados_.erase(std::find(ocupados_.begin(), ocupados_.end(), trabajos_[i].destino));
        fallo_ = fallo_ || !bien;
        ++version_;
        cambio_.notify_all();
    }
    // The version bump wakes `ejecutar`, which then sees `activos_` drop.
    --activos_;
    ++version_;
    cambio_.notify_all();
}

void Turnos::ejecutar(const std::function<void()>& cadaTanto, std::chrono::milliseconds intervalo)
{
    // No more threads than runs; with no runs `activos_` is zero and the wait loop is skipped.
    const std::size_t hilos = std::min<std::size_t>(aLaVez_, trabajos_.size());
    std::vector<std::thread> hilosEnCurso;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set before any thread starts, so the loop below cannot see zero before the workers have
        // begun.
        activos_ = hilos;
    }
    for (std::size_t h = 0; h < hilos; ++h)
        hilosEnCurso.emplace_back([this] { trabajador(); });
    std::unique_lock<std::mutex> lock(mutex_);
    unsigned visto = version_;
    while (activos_ > 0) {
        cambio_.wait_for(lock, intervalo, [&] { return version_ != visto; });
        visto = version_;
        if (cadaTanto) {
            // Released during the callback, because a callback that calls `estados()` or `fallo()`
            // would otherwise block on this non-recursive mutex.
            lock.unlock();
            cadaTanto();
            lock.lock();
        }
    }
    lock.unlock();
    for (std::thread& t : hilosEnCurso)
        t.join();
    lock.lock();
    // Only after every join: what is still pending here was held back by a stop.
    for (EstadoTurno& e : estados_)
        if (e == EstadoTurno::Pendiente)
            e = EstadoTurno::NoEmpezado;
}

std::vector<EstadoTurno> Turnos::estados() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return estados_;
}

std::chrono::steady_clock::time_point Turnos::comienzo(std::size_t i) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return comienzos_[i];
}

bool Turnos::fallo() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return fallo_;
}

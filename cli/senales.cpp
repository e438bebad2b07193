#include "cli/senales.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "core/cp1252.h"
#include "db/database.h"

namespace senales {
namespace {

using Clock = std::chrono::steady_clock;

// How long the run may take to reach its next boundary before a connection whose call is
// still running is cut, and before the process is ended regardless.
constexpr auto CorteTras = std::chrono::seconds(5);
constexpr auto FinTras = std::chrono::seconds(20);

std::atomic<int> primera{0};
std::atomic<bool> alInstante{false};
bool hayTerminal = false;
termios terminalOriginal{};

// Never destroyed: the signal thread may still look at it while the process exits.
struct Registro {
    std::mutex lock;
    std::vector<db::Database*> conexiones;
};
Registro& registro()
{
    static Registro* r = new Registro;
    return *r;
}

sigset_t conjunto()
{
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGTERM);
    sigaddset(&s, SIGHUP);
    return s;
}

void escribir(const std::string& texto)
{
    const ssize_t n = ::write(STDERR_FILENO, texto.data(), texto.size());
    (void)n;
}

// `comoSenal`: the process ends by the signal itself, as it would have without us (nothing
// begun, or a second signal that asks for exactly that); else with status 128 + the signal.
[[noreturn]] void terminarYa(int senal, const std::string& porque, bool comoSenal)
{
    if (hayTerminal)
        tcsetattr(STDIN_FILENO, TCSANOW, &terminalOriginal);
    escribir(porque);
    if (comoSenal) {
        ::signal(senal, SIG_DFL);
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, senal);
        pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
        ::raise(senal);
    }
    ::_exit(128 + senal);
}

void cortarLasQueEsperan(Clock::duration mas)
{
    auto& r = registro();
    std::lock_guard l(r.lock);
    const auto ahora = Clock::now();
    for (db::Database* d : r.conexiones)
        if (const auto desde = d->callRunningSince(); desde && ahora - *desde >= mas)
            d->cut();
}

void esperar()
{
    const sigset_t s = conjunto();
    int senal = 0;
    while (sigwait(&s, &senal) != 0 || senal == 0) {
    }
    primera.store(senal);
    if (alInstante.load())
        terminarYa(senal, "\nenvio-cli: " + motivo(senal) + ".\n", true);
    // The run stops at its next boundary; until then a second signal, or too long a wait,
    // ends the process here.
    const auto inicio = Clock::now();
    bool cortadas = false;
    for (;;) {
        const timespec paso{0, 250'000'000};
        siginfo_t info{};
        const int otra = sigtimedwait(&s, &info, &paso);
        if (otra > 0)
            terminarYa(otra, "envio-cli: " + motivo(otra) + " (la segunda): se termina sin esperar.\n", true);
        const auto pasado = Clock::now() - inicio;
        if (alInstante.load())
            terminarYa(senal, "\nenvio-cli: " + motivo(senal) + ".\n", true);
        if (pasado >= CorteTras) {
            // A call stuck on a silent server: cut it so that the run can end as on a lost link.
            cortarLasQueEsperan(std::chrono::seconds(1));
            cortadas = true;
        }
        if (cortadas && pasado >= FinTras)
            terminarYa(senal, "envio-cli: " + motivo(senal) +
                                  ": la operación en curso no terminó en 20 s; se termina sin esperarla (el diario "
                                  "dice qué bloques se confirmaron).\n",
                       false);
    }
}

} // namespace

void instalar()
{
    if (isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &terminalOriginal) == 0)
        hayTerminal = true;
    const sigset_t s = conjunto();
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
    std::thread(esperar).detach();
}

int recibida() { return primera.load(); }

const char* nombre(int senal)
{
    switch (senal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    }
    return "?";
}

void terminarAlInstante(bool si)
{
    alInstante.store(si);
}

void registrar(db::Database& d)
{
    auto& r = registro();
    std::lock_guard l(r.lock);
    r.conexiones.push_back(&d);
}

void olvidar(db::Database& d)
{
    auto& r = registro();
    std::lock_guard l(r.lock);
    std::erase(r.conexiones, &d);
}

std::string motivo(int senal) { return std::string("interrumpido por una señal (") + nombre(senal) + ")"; }

} // namespace senales

Interrupcion::Interrupcion(int senal) : std::runtime_error(toCp1252(QString::fromUtf8(senales::motivo(senal)))), senal_(senal)
{
}

void ParadaPorSenal::comprobar()
{
    if (const int s = senales::recibida())
        throw Interrupcion(s);
}

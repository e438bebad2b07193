#include "principal/fin_por_senal.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <stdexcept>
#include <unistd.h>

#include "core/guard.h"

namespace {

constexpr int Senales[] = {SIGTERM, SIGINT, SIGHUP};

volatile std::sig_atomic_t recibida = 0;
int tubo[2] = {-1, -1};
unsigned gracia = 2;

// Only what is safe in a signal handler: note the signal, wake the message loop, set the alarm
// that cuts a blocked call short.
void alRecibir(int s)
{
    if (recibida == 0) {
        recibida = s;
        const int guardado = errno;
        const char c = 0;
        [[maybe_unused]] const auto n = ::write(tubo[1], &c, 1);
        ::alarm(gracia);
        errno = guardado;
    }
}

void alVencerLaGracia(int) { ::_exit(128 + recibida); }

void accion(int s, void (*manejador)(int))
{
    struct sigaction a {};
    a.sa_handler = manejador;
    sigemptyset(&a.sa_mask);
    // The client library's calls go on where the signal found them.
    a.sa_flags = SA_RESTART;
    ::sigaction(s, &a, nullptr);
}

} // namespace

FinPorSenal::FinPorSenal(int graciaSegundos, QObject* parent) : QObject(parent)
{
    if (::pipe2(tubo, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("no se pudo preparar la atención de señales");
    recibida = 0;
    gracia = unsigned(graciaSegundos);
    aviso_ = new QSocketNotifier(tubo[0], QSocketNotifier::Read, this);
    connect(aviso_, &QSocketNotifier::activated, this, &FinPorSenal::alLlegar);
    accion(SIGALRM, alVencerLaGracia);
    for (int s : Senales)
        accion(s, alRecibir);
}

FinPorSenal::~FinPorSenal()
{
    for (int s : Senales)
        accion(s, SIG_DFL);
    ::alarm(0);
    accion(SIGALRM, SIG_DFL);
    delete aviso_;
    ::close(tubo[0]);
    ::close(tubo[1]);
    tubo[0] = tubo[1] = -1;
}

int FinPorSenal::senal() { return recibida; }

void FinPorSenal::comprobar()
{
    if (recibida != 0)
        throw SilentAbort();
}

void FinPorSenal::alLlegar()
{
    char c[16];
    while (::read(tubo[0], c, sizeof c) > 0) {
    }
    aviso_->setEnabled(false);
    // As the close box: every window closed (the sign-in's result is then not OK, which ends
    // the program too), and the message loops end with the signal's status.
    QApplication::closeAllWindows();
    QCoreApplication::exit(128 + recibida);
}

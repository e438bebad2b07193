#pragma once
#include <stdexcept>
#include <string>

#include "transfer/parada.h"

namespace db {
class Database;
}

// SIGINT, SIGTERM and SIGHUP in envio-cli. They are blocked in every thread and taken by one
// thread of ours with sigwait: no handler of the client library runs (its own shutdown on a
// signal is what crashed runs or made them say "connection shutdown"), and no system call is
// interrupted. The run then stops at its next row or block boundary; a connection whose call
// does not return soon is cut, and a run that still does not end is ended. A second signal
// ends the process at once. Without instalar() (tests in process) nothing ever arrives.
namespace senales {

// From main, before any other thread exists: every thread started later inherits the mask.
void instalar();

// 0, or the first of the three signals taken.
int recibida();

// "SIGTERM", "SIGINT", "SIGHUP".
const char* nombre(int senal);

// While true nothing has begun (the password prompt): a signal ends the process at once,
// the terminal's echo back as it was.
void terminarAlInstante(bool si);

// The connections to cut when a signal came and their call does not return.
void registrar(db::Database& d);
void olvidar(db::Database& d);

// "interrumpido por una señal (SIGTERM)", UTF-8.
std::string motivo(int senal);

} // namespace senales

// Thrown at a stop point once a signal came. Its text is Windows-1252, as the engines'.
class Interrupcion : public std::runtime_error {
public:
    explicit Interrupcion(int senal);
    int senal() const { return senal_; }

private:
    int senal_;
};

// The stop point of an order: throws Interrupcion once a signal came.
class ParadaPorSenal : public Parada {
public:
    void comprobar() override;
};

#pragma once
#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (a logout, `kill`, Ctrl+C in the terminal that started the
// window) end the window as its close box does, with the status 128 + the signal's number.
// Waiting for the operator, it ends at once. Sending, it ends once the row in flight is
// committed (the send stops before the next row); a row held longer than the grace period (a
// lock, a server that does not answer) is cut there, and the server rolls that row back.
//
// The client library takes SIGINT and SIGTERM for itself at its first connection, to shut its
// connections down and leave the program running on broken ones: create this after that first
// connection (the main window's creation makes it), so that ours replace the library's.
class FinPorSenal : public QObject {
    Q_OBJECT
public:
    explicit FinPorSenal(int graciaSegundos = 2, QObject* parent = nullptr);
    ~FinPorSenal() override; // the default actions again

    // The signal that arrived, 0 for none.
    static int senal();
    // For the send action between rows: ends it (silently) once a signal has arrived.
    static void comprobar();

private:
    void alLlegar();
    QSocketNotifier* aviso_ = nullptr;
};

#pragma once
#include <chrono>
#include <string>

#include "db/database.h"
#include "db/failure.h"

// How a runner's run waits for destination rows that other transactions hold, for both
// engines. The run has one budget, the destination's lock timeout: every row is first tried
// without waiting, a row still held is set aside, and once every other row is done the rows
// set aside are tried once more, each waiting at most what earlier waits left of the budget.
// However many rows are held, the run waits about the budget once; the holders get the whole
// run to let their rows go. Without a budget (no wait, or the window) nothing is set aside and
// each row waits as the connection says.
class EsperaBloqueo {
public:
    // `destino`: the destination connection's settings; `runner`: false in the window.
    EsperaBloqueo(const db::TransactionSettings& destino, bool runner);

    bool activa() const { return activa_; }
    // The budget in seconds (0 without one).
    unsigned total() const { return activa_ ? destino_.lockTimeout : 0u; }

    // The settings a write runs with: on its first try no wait at all; on the retry at the
    // end whatever is left (whole seconds: the server's lock timer counts no less).
    db::TransactionSettings ajustes(bool reintento) const;
    // Time a write that ran with `usados` spent on a row another transaction held (waited out,
    // or ended by the holder's commit); a try that could not wait spends nothing.
    void gastar(const db::TransactionSettings& usados, std::chrono::milliseconds t);

    // Whether a row whose write failed as `f` on its first try is kept for the end.
    bool apartar(db::WriteFailure f, bool reintento) const
    {
        return activa_ && !reintento && f == db::WriteFailure::StillLocked;
    }

    // The words for a row still held or changed by a concurrent writer, `usados` the settings
    // its write ran with, before the server's own text; empty for any other failure.
    std::string mensaje(db::WriteFailure f, const db::TransactionSettings& usados) const;

private:
    const db::TransactionSettings destino_;
    const bool activa_;
    std::chrono::milliseconds resto_;
};

// A destination row still locked by another transaction (Windows-1252): after the wait `fila`
// (the row's transaction settings) allowed, or at once; `presupuesto`, the run's whole lock
// wait in seconds when one was given and spent by earlier rows (0: none).
std::string mensajeBloqueo(const db::TransactionSettings& fila, unsigned presupuesto = 0);

// A key as the destination compares it: blanks at the end do not count.
std::string claveComparada(const std::string& clave);

// A row set aside, locked, and not tried again because a later row of the source has the
// same key: the later row carries the value to keep (Windows-1252).
std::string mensajeRelevada();

/*
 * Keeps one run's lock-wait budget and words the messages for locked rows. The constructor turns
 * the budget on only for a runner whose destination waits on locks with a timeout above zero.
 * `ajustes` derives each write's settings from the milliseconds left, `gastar` takes off what a
 * waiting retry spent, and `mensaje` picks the text for a row still held or changed meanwhile. The
 * free functions give those Windows-1252 texts and the key as the destination compares it.
 */
#include "transfer/espera_bloqueo.h"

#include <algorithm>

#include "core/cp1252.h"

// resto_ starts at the whole timeout even when the budget is off; it is only read while activa_
// holds.
EsperaBloqueo::EsperaBloqueo(const db::TransactionSettings& destino, bool runner)
    : destino_(destino), activa_(runner && destino.waitOnLocks && destino.lockTimeout > 0),
      resto_(std::chrono::seconds(destino.lockTimeout))
{
}

db::TransactionSettings EsperaBloqueo::ajustes(bool reintento) const
{
    db::TransactionSettings s = destino_;
    if (!activa_)
        return s;
    // First tries always get 0. On a retry the remainder is truncated to whole seconds: 2500 ms
    // left gives 2 s, while 800 ms left gives 0, so that retry runs with waitOnLocks false and
    // lockTimeout 0 and does not wait at all.
    const auto segundos = reintento ? std::chrono::duration_cast<std::chrono::seconds>(resto_).count() : 0;
    s.waitOnLocks = segundos >= 1;
    s.lockTimeout = segundos >= 1 ? unsigned(segundos) : 0u;
    return s;
}

// The max keeps resto_ at zero when a wait ran past what was left: 1500 ms left minus 1800 ms
// spent leaves 0, not a negative budget.
void EsperaBloqueo::gastar(const db::TransactionSettings& usados, std::chrono::milliseconds t)
{
    // Only the retries at the end can wait with a budget, one at a time: the first tries, on
    // several connections at once, never touch it.
    if (activa_ && usados.waitOnLocks)
        resto_ = std::max(std::chrono::milliseconds(0), resto_ - t);
}

std::string EsperaBloqueo::mensaje(db::WriteFailure f, const db::TransactionSettings& usados) const
{
    // total() is 0 when the budget is off, so mensajeBloqueo can tell a budget already spent from
    // no budget at all.
    if (f == db::WriteFailure::StillLocked)
        return mensajeBloqueo(usados, total());
    if (f == db::WriteFailure::Conflict)
        return toCp1252(QStringLiteral("otra transacción cambió la fila en el destino mientras se esperaba para "
                                       "escribirla: no se escribió; vuelva a ejecutar el envío"));
    return {};
}

std::string mensajeBloqueo(const db::TransactionSettings& fila, unsigned presupuesto)
{
    // A row that did wait reports its own wait first; only a row that could not wait mentions the
    // run's budget, and only when one was given.
    if (fila.waitOnLocks && fila.lockTimeout)
        return toCp1252(QStringLiteral("la fila siguió bloqueada por otra transacción en el destino después de "
                                       "esperar %1 s")
                            .arg(fila.lockTimeout));
    if (presupuesto)
        return toCp1252(QStringLiteral("la fila está bloqueada por otra transacción en el destino (no se esperó: "
                                       "los %1 s de espera del envío se gastaron en filas anteriores)")
                            .arg(presupuesto));
    return toCp1252(QStringLiteral("la fila está bloqueada por otra transacción en el destino"));
}

std::string claveComparada(const std::string& clave)
{
    // Example: "AB  " gives "AB"; an empty or all-blank key gives an empty string through the npos
    // case.
    const std::size_t n = clave.find_last_not_of(' ');
    return n == std::string::npos ? std::string() : clave.substr(0, n + 1);
}

std::string mensajeRelevada()
{
    return toCp1252(QStringLiteral("la fila estaba bloqueada por otra transacción en el destino y no se volvió a "
                                   "intentar: una fila posterior del origen con la misma clave trae el valor que "
                                   "queda"));
}

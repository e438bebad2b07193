/*
 * Runs the wrapped source on a thread of its own: leer() is the one caller of fuente_ and fills
 * cola_ under m_, while total() and siguiente() take from it on the caller's side. hayLugar_ wakes
 * the reader when a row leaves or the object stops, and hayFilas_ wakes the caller when the total,
 * a row, the end or a failure is ready. Reading starts at the first empezar(), total() or
 * siguiente(), and the destructor stops the thread at its next wait and joins it.
 */
#include "transfer/lectura_anticipada.h"

FuenteAnticipada::FuenteAnticipada(FuenteFilas& fuente, std::size_t maxBytes, std::size_t maxFilas)
    : fuente_(fuente), maxBytes_(maxBytes), maxFilas_(maxFilas)
{
}

FuenteAnticipada::~FuenteAnticipada()
{
    {
        std::lock_guard<std::mutex> l(m_);
        // Set under the lock so the reader's wait cannot miss it; a siguiente() the source is
        // already in finishes before the thread sees it.
        parar_ = true;
    }
    hayLugar_.notify_all();
    if (hilo_.joinable())
        hilo_.join();
}

std::size_t FuenteAnticipada::tamano(const FilaAEscribir& f)
{
    auto bytes = [](const db::Value& v) { return v.type() == db::Value::Type::Text ? v.bytes().size() : 16; };
    return sizeof f + f.clave.size() + bytes(f.valor) + (f.esperado ? bytes(*f.esperado) : 0);
}

void FuenteAnticipada::leer()
{
    try {
        const std::size_t n = fuente_.total();
        {
            std::lock_guard<std::mutex> l(m_);
            total_ = n;
            totalListo_ = true;
        }
        hayFilas_.notify_all();
        FilaAEscribir fila;
        while (true) {
            {
                std::unique_lock<std::mutex> l(m_);
                // One row may always wait, however long: a bound, not a refusal.
                hayLugar_.wait(l, [&] { return parar_ || cola_.empty() || (bytes_ < maxBytes_ && cola_.size() < maxFilas_); });
                if (parar_)
                    return;
            }
            // The source is read outside the lock, so the caller keeps taking queued rows
            // meanwhile.
            const bool hay = fuente_.siguiente(fila);
            std::lock_guard<std::mutex> l(m_);
            if (!hay) {
                fin_ = true;
                break;
            }
            bytes_ += tamano(fila);
            cola_.push_back(std::move(fila));
            fila = FilaAEscribir{};
            hayFilas_.notify_one();
        }
    } catch (...) {
        std::lock_guard<std::mutex> l(m_);
        error_ = std::current_exception();
        fin_ = true;
    }
    hayFilas_.notify_all();
}

void FuenteAnticipada::empezar()
{
    if (!hilo_.joinable())
        hilo_ = std::thread([this] { leer(); });
}

std::size_t FuenteAnticipada::total()
{
    empezar();
    std::unique_lock<std::mutex> l(m_);
    hayFilas_.wait(l, [&] { return totalListo_ || fin_; });
    if (!totalListo_ && error_)
        std::rethrow_exception(error_);
    return total_;
}

bool FuenteAnticipada::siguiente(FilaAEscribir& fila)
{
    empezar();
    std::unique_lock<std::mutex> l(m_);
    hayFilas_.wait(l, [&] { return !cola_.empty() || fin_; });
    if (cola_.empty()) {
        if (error_)
            std::rethrow_exception(error_);
        return false;
    }
    fila = std::move(cola_.front());
    cola_.pop_front();
    bytes_ -= tamano(fila);
    l.unlock();
    hayLugar_.notify_one();
    return true;
}

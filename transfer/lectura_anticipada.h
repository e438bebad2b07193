#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "transfer/fuente_filas.h"

// A row source read ahead on a thread of its own: while the writer works on one block, the
// next rows are already on their way from the origin. The rows wait in a queue bounded in
// bytes and rows (memory stays flat whatever the number of rows); a failure of the source
// reaches the reader where its row would have been, as the same exception. The source is
// read from the reading thread only, and only until this object is destroyed, which stops
// and joins the thread; a source whose rows leave values at the origin (ValoresEnOrigen)
// keeps its connection to one thread at a time itself.
class FuenteAnticipada : public FuenteFilas {
public:
    explicit FuenteAnticipada(FuenteFilas& fuente, std::size_t maxBytes = 8u << 20, std::size_t maxFilas = 100000);
    ~FuenteAnticipada() override;
    FuenteAnticipada(const FuenteAnticipada&) = delete;
    FuenteAnticipada& operator=(const FuenteAnticipada&) = delete;

    // Starts reading now (total() and siguiente() start it too when it has not started).
    void empezar();
    std::size_t total() override;
    bool siguiente(FilaAEscribir& fila) override;

private:
    void leer();
    static std::size_t tamano(const FilaAEscribir& f);

    FuenteFilas& fuente_;
    const std::size_t maxBytes_, maxFilas_;
    std::mutex m_;
    std::condition_variable hayFilas_, hayLugar_;
    std::deque<FilaAEscribir> cola_;
    std::size_t bytes_ = 0;
    bool totalListo_ = false, fin_ = false, parar_ = false;
    std::size_t total_ = 0;
    std::exception_ptr error_;
    std::thread hilo_;
};

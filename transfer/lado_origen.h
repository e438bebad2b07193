#pragma once
#include <atomic>
#include <mutex>
#include <string>

#include "transfer/fuente_filas.h"

// The origin's rows for the block engine, passed on whole; a database failure while they are
// read (or while the values a digest left there are fetched) comes out naming the origin and
// where it was, as the per-row engine names it: the writer alone cannot tell which side failed.
class LecturaDelOrigen : public FuenteFilas, private ValoresEnOrigen {
public:
    explicit LecturaDelOrigen(FuenteFilas& fuente) : fuente_(fuente) {}

    std::size_t total() override;
    bool siguiente(FilaAEscribir& fila) override;

    // Whether a failure came from here.
    bool fallo() const { return fallo_; }
    // The key of the last row the origin gave (empty before the first).
    std::string ultimaClave() const;

private:
    void traer(const std::vector<FilaAEscribir*>& filas) override;
    [[noreturn]] void fallar(const std::string& donde);

    FuenteFilas& fuente_;
    std::atomic<ValoresEnOrigen*> valores_{nullptr};
    std::atomic<bool> fallo_{false};
    mutable std::mutex clave_;
    std::string ultima_;
};

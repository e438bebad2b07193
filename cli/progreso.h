#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

#include "transfer/transferencia.h"

// One line of the terminal progress bar: rows done of total, rate and time left (UTF-8, no
// line end). `segundos` is the time since the first row.
std::string lineaProgreso(std::size_t hechas, std::size_t total, double segundos, int ancho = 30);

// The whole line for a terminal `columnas` wide, `cuentas` (the rows written, equal, with a
// problem) after it: narrower than the terminal, so that it never wraps. What does not fit
// goes, least needed first: the counts, the rate, the time left; the bar narrows down to ten.
std::string lineaAjustada(std::size_t hechas, std::size_t total, double segundos, const std::string& cuentas,
                          int columnas);

// Columns of the terminal on standard error now (80 when it does not say).
int columnasDeLaTerminal();

// Passes every event on to `siguiente` and tells `avisar` the rows done of the total after
// each start and each row.
class AvisoDeAvance : public ObservadorEnvio {
public:
    AvisoDeAvance(ObservadorEnvio& siguiente, std::function<void(std::size_t, std::size_t)> avisar)
        : siguiente_(siguiente), avisar_(std::move(avisar))
    {
    }
    void inicio(std::size_t total) override;
    void paso() override;
    void fila(const std::string& clave, ResultadoFila resultado, const std::string& mensaje) override;

private:
    ObservadorEnvio& siguiente_;
    std::function<void(std::size_t, std::size_t)> avisar_;
    std::size_t total_ = 0, hechas_ = 0;
};

// Draws the bar on a terminal while it passes every event on to `siguiente`, with the rows
// written (or that would be), already equal and with a problem so far. Redrawn at most ten
// times a second, so that drawing never slows the copy; the terminal's width is asked at each
// drawing, so the line follows a resized window.
class ProgresoTerminal : public ObservadorEnvio {
public:
    ProgresoTerminal(std::ostream& terminal, ObservadorEnvio& siguiente,
                     std::function<int()> columnas = columnasDeLaTerminal)
        : terminal_(terminal), siguiente_(siguiente), columnas_(std::move(columnas))
    {
    }

    void inicio(std::size_t total) override;
    void paso() override;
    void fila(const std::string& clave, ResultadoFila resultado, const std::string& mensaje) override;
    // Draws the last state and ends the line; harmless when nothing was drawn.
    void terminar();

private:
    using Reloj = std::chrono::steady_clock;
    void dibujar();

    std::ostream& terminal_;
    ObservadorEnvio& siguiente_;
    std::function<int()> columnas_;
    std::size_t total_ = 0, hechas_ = 0;
    std::size_t escritas_ = 0, cambiarian_ = 0, iguales_ = 0, problemas_ = 0;
    Reloj::time_point comienzo_{}, ultimoDibujo_{};
    bool empezado_ = false, dibujado_ = false;
};

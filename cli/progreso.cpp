#include "cli/progreso.h"

#include <cmath>
#include <cstdio>

namespace {

std::string duracion(double segundos)
{
    const long s = long(std::lround(segundos));
    char texto[32];
    if (s >= 3600)
        std::snprintf(texto, sizeof texto, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(texto, sizeof texto, "%ld:%02ld", s / 60, s % 60);
    return texto;
}

} // namespace

std::string lineaProgreso(std::size_t hechas, std::size_t total, double segundos, int ancho)
{
    const double fraccion = total ? double(hechas) / double(total) : 1.0;
    const int llenas = int(fraccion * ancho);
    std::string linea = "[" + std::string(std::size_t(llenas), '#') + std::string(std::size_t(ancho - llenas), '.') +
                        "] " + std::to_string(hechas) + "/" + std::to_string(total) + " filas";
    // Rate and time left mean nothing before the first fraction of a second.
    if (segundos >= 0.05 && hechas > 0) {
        const double ritmo = double(hechas) / segundos;
        linea += "  " + std::to_string(long(std::lround(ritmo))) + " filas/s";
        linea += "  quedan " + duracion(double(total - hechas) / ritmo);
    }
    return linea;
}

void ProgresoTerminal::inicio(std::size_t total)
{
    total_ = total;
    siguiente_.inicio(total);
    dibujar();
}

void ProgresoTerminal::paso()
{
    if (!empezado_) {
        empezado_ = true;
        comienzo_ = Reloj::now();
    }
    ++hechas_;
    siguiente_.paso();
    if (Reloj::now() - ultimoDibujo_ >= std::chrono::milliseconds(100))
        dibujar();
}

void ProgresoTerminal::fila(const std::string& clave, ResultadoFila resultado, const std::string& mensaje)
{
    switch (resultado) {
    case ResultadoFila::Actualizada: ++escritas_; break;
    case ResultadoFila::Cambiaria: ++cambiarian_; break;
    case ResultadoFila::YaIgual: ++iguales_; break;
    default: ++problemas_; break;
    }
    siguiente_.fila(clave, resultado, mensaje);
}

void ProgresoTerminal::dibujar()
{
    ultimoDibujo_ = Reloj::now();
    const double segundos = empezado_ ? std::chrono::duration<double>(ultimoDibujo_ - comienzo_).count() : 0.0;
    // Back to the start of the line and clear what a longer line left.
    std::string linea = lineaProgreso(hechas_, total_, segundos);
    if (escritas_ + cambiarian_ + iguales_ + problemas_)
        linea += "  [" + (cambiarian_ ? std::to_string(cambiarian_) + " cambiarían, " : std::string()) +
                 std::to_string(escritas_) + " escritas, " + std::to_string(iguales_) + " iguales, " +
                 std::to_string(problemas_) + " con problemas]";
    terminal_ << '\r' << linea << "\x1b[K" << std::flush;
    dibujado_ = true;
}

void ProgresoTerminal::terminar()
{
    if (!dibujado_)
        return;
    dibujar();
    terminal_ << '\n' << std::flush;
    dibujado_ = false;
}

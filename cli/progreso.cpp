/*
 * Builds and draws the one-line progress display on the terminal. `lineaAjustada` fits the bar,
 * rows, rate, time left and outcome counts to the terminal width, while `lineaProgreso` builds a
 * fixed-width bar. `AvisoDeAvance` and `ProgresoTerminal` are observers that pass every event on
 * to the next observer. `ProgresoTerminal` also counts outcomes, starts its clock at the first
 * row, redraws at most every 100 ms and rewrites the same line with a carriage return until
 * `terminar` ends it.
 */
#include "cli/progreso.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

std::string duracion(double segundos)
{
    // Rounded to whole seconds: 3725.4 gives "1:02:05" and 125 gives "2:05".
    const long s = long(std::lround(segundos));
    char texto[32];
    if (s >= 3600)
        std::snprintf(texto, sizeof texto, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(texto, sizeof texto, "%ld:%02ld", s / 60, s % 60);
    return texto;
}

std::size_t columnas(const std::string& texto)
{
    std::size_t n = 0;
    // Counts the bytes that are not UTF-8 continuation bytes, one per code point, so "ñ" (two
    // bytes) takes one column.
    for (unsigned char c : texto)
        n += (c & 0xC0) != 0x80;
    return n;
}

std::string barra(std::size_t hechas, std::size_t total, int ancho)
{
    // A total of zero draws a full bar. For 3 of 10 with `ancho` 20 the bar gets 6 '#' and 14 '.'.
    const double fraccion = total ? double(hechas) / double(total) : 1.0;
    const int llenas = int(fraccion * ancho);
    return "[" + std::string(std::size_t(llenas), '#') + std::string(std::size_t(ancho - llenas), '.') + "] ";
}

} // namespace

int columnasDeLaTerminal()
{
    winsize w{};
    // Fails, and so falls back to 80, when standard error is not a terminal.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 0)
        return w.ws_col;
    return 80;
}

std::string lineaAjustada(std::size_t hechas, std::size_t total, double segundos, const std::string& cuentas,
                          int columnasTerminal)
{
    // The last column is left free: a line that reaches it wraps on some terminals.
    const std::size_t ancho = columnasTerminal > 1 ? std::size_t(columnasTerminal - 1) : 1;
    const std::string filas = std::to_string(hechas) + "/" + std::to_string(total) + " filas";
    std::string ritmo, quedan;
    // For 500 rows in 2 s the rate is 250 filas/s, and with a total of 1500 the time left is 1000
    // / 250 = 4 s, shown "0:04".
    if (segundos >= 0.05 && hechas > 0) {
        const double r = double(hechas) / segundos;
        ritmo = "  " + std::to_string(long(std::lround(r))) + " filas/s";
        quedan = "  quedan " + duracion(double(total - hechas) / r);
    }
    const std::string extra = cuentas.empty() ? std::string() : "  " + cuentas;
    // Longest first: each step drops one piece, first the counts, then the rate, then the time
    // left.
    const std::string opciones[] = {filas + ritmo + quedan + extra, filas + ritmo + quedan, filas + quedan, filas};
    for (const std::string& texto : opciones) {
        // A candidate is taken only when a bar of at least 10 still fits. With `ancho` 79 and a
        // 40-column text, `resto` is 43 and the bar gets min(30, 36) = 30.
        const std::size_t resto = columnas(texto) + 3; // "[", "] "
        if (resto + 10 <= ancho)
            return barra(hechas, total, int(std::min<std::size_t>(30, ancho - resto))) + texto;
    }
    // Narrower than any bar: the counts alone, cut to the width.
    std::string corto = filas + quedan;
    // `filas` and `quedan` hold only ASCII, so bytes and columns agree here.
    if (corto.size() > ancho)
        corto.resize(ancho);
    return corto;
}

std::string lineaProgreso(std::size_t hechas, std::size_t total, double segundos, int ancho)
{
    // The bar keeps its width of `ancho` whatever the terminal is.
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

void AvisoDeAvance::inicio(std::size_t total)
{
    total_ = total;
    siguiente_.inicio(total);
    // Reports the rows done so far, zero on a first start, with the new total.
    avisar_(hechas_, total_);
}

void AvisoDeAvance::paso()
{
    ++hechas_;
    siguiente_.paso();
    avisar_(hechas_, total_);
}

void AvisoDeAvance::fila(const std::string& clave, ResultadoFila resultado, const std::string& mensaje)
{
    siguiente_.fila(clave, resultado, mensaje);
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
    // Redraws are throttled, so the last rows may show only when `terminar` draws again.
    if (Reloj::now() - ultimoDibujo_ >= std::chrono::milliseconds(100))
        dibujar();
}

void ProgresoTerminal::fila(const std::string& clave, ResultadoFila resultado, const std::string& mensaje)
{
    switch (resultado) {
    case ResultadoFila::Actualizada: ++escritas_; break;
    case ResultadoFila::Cambiaria: ++cambiarian_; break;
    case ResultadoFila::YaIgual: ++iguales_; break;
    // Every outcome other than the three above counts as a problem.
    default: ++problemas_; break;
    }
    siguiente_.fila(clave, resultado, mensaje);
}

void ProgresoTerminal::dibujar()
{
    ultimoDibujo_ = Reloj::now();
    // Before the first row `segundos` is zero, so the line shows no rate or time left yet.
    const double segundos = empezado_ ? std::chrono::duration<double>(ultimoDibujo_ - comienzo_).count() : 0.0;
    std::string cuentas;
    // The bracketed counts appear only once a row has been reported, and "cambiarían" only when
    // nonzero.
    if (escritas_ + cambiarian_ + iguales_ + problemas_)
        cuentas = "[" + (cambiarian_ ? std::to_string(cambiarian_) + " cambiarían, " : std::string()) +
                  std::to_string(escritas_) + " escritas, " + std::to_string(iguales_) + " iguales, " +
                  std::to_string(problemas_) + " con problemas]";
    // Back to the start of the line and clear what a longer line left.
    terminal_ << '\r' << lineaAjustada(hechas_, total_, segundos, cuentas, columnas_ ? columnas_() : 80) << "\x1b[K"
              << std::flush;
    dibujado_ = true;
}

void ProgresoTerminal::terminar()
{
    // When nothing was drawn, no newline is written and so no empty line is left.
    if (!dibujado_)
        return;
    dibujar();
    terminal_ << '\n' << std::flush;
    // Reset, so that a second `terminar` does nothing.
    dibujado_ = false;
}

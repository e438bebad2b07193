#include "cli/claves.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <termios.h>
#include <unistd.h>

#include "cli/opciones.h"

std::string leerPrimeraLinea(const std::string& ruta)
{
    std::ifstream f(ruta, std::ios::binary);
    if (!f)
        throw ErrorDeUso("no se puede leer el archivo de clave " + ruta + ".");
    std::string linea;
    std::getline(f, linea);
    if (f.bad())
        throw ErrorDeUso("no se puede leer el archivo de clave " + ruta + ".");
    if (!linea.empty() && linea.back() == '\r')
        linea.pop_back();
    return linea;
}

std::string obtenerClave(const std::optional<std::string>& archivo, const std::string& variable,
                         const std::string& pregunta, const FuentesClave& fuentes,
                         const std::function<void(const std::string&)>& aviso)
{
    if (archivo) {
        std::string clave = leerPrimeraLinea(*archivo);
        namespace fs = std::filesystem;
        std::error_code ec;
        const auto permisos = fs::status(*archivo, ec).permissions();
        if (!ec && (permisos & (fs::perms::group_read | fs::perms::others_read)) != fs::perms::none && aviso)
            aviso("otros usuarios pueden leer el archivo de clave " + *archivo + ".");
        return clave;
    }
    if (fuentes.variable)
        if (auto valor = fuentes.variable(variable))
            return *valor;
    if (fuentes.entradaEsTerminal && fuentes.preguntar)
        return fuentes.preguntar(pregunta);
    return {};
}

namespace {

termios terminalOriginal;

void restaurarYSalir(int senal)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &terminalOriginal);
    std::signal(senal, SIG_DFL);
    std::raise(senal);
}

} // namespace

std::string preguntarSinEco(const std::string& pregunta)
{
    std::fputs(pregunta.c_str(), stderr);
    std::fflush(stderr);

    const bool esTerminal = tcgetattr(STDIN_FILENO, &terminalOriginal) == 0;
    using Manejador = void (*)(int);
    Manejador antesInt = SIG_DFL, antesTerm = SIG_DFL;
    if (esTerminal) {
        antesInt = std::signal(SIGINT, restaurarYSalir);
        antesTerm = std::signal(SIGTERM, restaurarYSalir);
        termios sinEco = terminalOriginal;
        sinEco.c_lflag &= ~tcflag_t(ECHO);
        sinEco.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &sinEco);
    }
    std::string linea;
    std::getline(std::cin, linea);
    if (esTerminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &terminalOriginal);
        std::signal(SIGINT, antesInt);
        std::signal(SIGTERM, antesTerm);
    } else {
        std::fputs("\n", stderr);
    }
    if (!linea.empty() && linea.back() == '\r')
        linea.pop_back();
    return linea;
}

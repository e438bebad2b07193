#include "cli/claves.h"

#include <csignal>
#include <cstddef>
#include <iterator>
#include <optional>
#include <signal.h>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <termios.h>
#include <unistd.h>

#include "cli/opciones.h"
#include "core/regular_file.h"

std::string leerPrimeraLinea(const std::string& ruta)
{
    // A password file is a few bytes: a device, a FIFO or a huge file is a mistake, refused
    // before it is read.
    const auto contenido = readRegularFile(ruta, TamanoMaximoArchivoClave);
    if (!contenido)
        throw ErrorDeUso("no se puede leer el archivo de clave " + ruta +
                         " (debe ser un archivo regular de hasta " + std::to_string(TamanoMaximoArchivoClave / 1024) +
                         " KB).");
    std::string linea = contenido->substr(0, contenido->find('\n'));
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

// Every signal whose default action ends the program while it waits at the prompt.
constexpr int SenalesQueTerminan[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

void restaurarYSalir(int senal)
{
    // Only async-signal-safe calls here; the signal is raised again with its default action
    // once this handler returns, so the exit status says which one ended the program.
    tcsetattr(STDIN_FILENO, TCSANOW, &terminalOriginal);
    signal(senal, SIG_DFL);
    raise(senal);
}

// Installs the handler for the prompt and puts the earlier ones back when it ends.
class ManejadoresDePregunta {
public:
    ManejadoresDePregunta()
    {
        struct sigaction accion {};
        accion.sa_handler = restaurarYSalir;
        sigemptyset(&accion.sa_mask);
        for (int senal : SenalesQueTerminan)
            sigaddset(&accion.sa_mask, senal); // one restore at a time
        for (std::size_t i = 0; i < std::size(SenalesQueTerminan); ++i)
            sigaction(SenalesQueTerminan[i], &accion, &antes_[i]);
    }
    ~ManejadoresDePregunta()
    {
        for (std::size_t i = 0; i < std::size(SenalesQueTerminan); ++i)
            sigaction(SenalesQueTerminan[i], &antes_[i], nullptr);
    }
    ManejadoresDePregunta(const ManejadoresDePregunta&) = delete;
    ManejadoresDePregunta& operator=(const ManejadoresDePregunta&) = delete;

private:
    struct sigaction antes_[std::size(SenalesQueTerminan)];
};

} // namespace

std::string preguntarSinEco(const std::string& pregunta)
{
    std::fputs(pregunta.c_str(), stderr);
    std::fflush(stderr);

    const bool esTerminal = tcgetattr(STDIN_FILENO, &terminalOriginal) == 0;
    std::optional<ManejadoresDePregunta> manejadores;
    if (esTerminal) {
        manejadores.emplace();
        termios sinEco = terminalOriginal;
        sinEco.c_lflag &= ~tcflag_t(ECHO);
        sinEco.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &sinEco);
    }
    std::string linea;
    std::getline(std::cin, linea);
    if (esTerminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &terminalOriginal);
        manejadores.reset();
    } else {
        std::fputs("\n", stderr);
    }
    if (!linea.empty() && linea.back() == '\r')
        linea.pop_back();
    return linea;
}

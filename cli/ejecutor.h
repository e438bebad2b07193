#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Exit statuses of envio-cli.
enum SalidaCli {
    SalidaBien = 0,
    SalidaFilasConProblemas = 1, // rows failed or missing, or the run stopped early
    SalidaErrorDeUso = 2,
    SalidaSinConexion = 3, // could not connect or sign in
};

// What the runner takes from its process; tests give their own.
struct EntornoCli {
    std::function<std::optional<std::string>(const std::string& nombre)> variable;
    bool entradaEsTerminal = false;
    bool errorEsTerminal = false; // draw the progress bar on `err`
    std::function<std::string(const std::string& pregunta)> preguntarClave;
    std::string version; // what --version prints after the program's name
    // Rows done of the total as a run goes (a plan's progress line), from the run's thread;
    // empty: nobody asks.
    std::function<void(std::size_t hechas, std::size_t total)> avance;

    // The real environment, terminals and a prompt without echo.
    static EntornoCli delProceso();
};

// Flushes `out`; a failed write to standard output is an error, not lost text: says so on
// `err` and returns false.
bool salidaEscrita(std::ostream& out, std::ostream& err);

// envio-cli without its process: args without the program's name; the summary goes to
// `out`, progress and errors to `err`, all UTF-8. Returns the exit status.
int ejecutarCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const EntornoCli& entorno);

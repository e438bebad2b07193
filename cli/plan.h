#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/opciones.h"

// One run of a plan: one kind of one pair, as the command line of a single run would give it.
struct TrabajoPlan {
    std::size_t par = 0;     // index of its pair in the file
    std::string nombrePar;   // the pair's "nombre", or "par N"
    int linea = 0;           // where its pair starts in the file
    // Server entry and company of the destination: two runs with the same one never write at once.
    std::string destino;
    std::vector<std::string> argumentos; // the single run's words, without the program's name
    OpcionesCli opciones;                // those words read by analizarArgumentos
};

// A plan file read and checked whole: every run it makes, in the file's order.
struct Plan {
    std::string archivo;
    std::size_t pares = 0;
    std::vector<TrabajoPlan> trabajos;
    std::optional<unsigned> trabajosALaVez; // [opciones] trabajos
    bool detenerAlFallar = false;           // [opciones] detener-al-fallar
};

// Most runs a plan may keep going at once, and most pairs it may hold.
constexpr unsigned MaximoTrabajos = 16;
constexpr std::size_t MaximoPares = 1000;

// Reads and checks the plan `archivo` (TOML, UTF-8, a regular file of at most 1 MiB): unknown
// keys, wrong types, missing fields, unknown server names, a password written in it, password
// files that cannot be read, and each run's options as the command line checks them. `linea`
// is the plan order's own command line: --dry-run and --diario go to every run. `variable`
// reads the environment (CREDENTIALS_DIRECTORY for systemd credentials). Relative paths in
// the file are taken from the file's directory. Throws ErrorDeUso naming file, line and key;
// nothing is connected.
Plan leerPlan(const std::string& archivo, const OpcionesCli& linea,
              const std::function<std::optional<std::string>(const std::string&)>& variable);

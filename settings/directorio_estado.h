#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// What the programs keep between runs (the journal of overwritten values) lives in
// $XDG_STATE_HOME/envio, else $HOME/.local/state/envio. A relative XDG_STATE_HOME is ignored,
// as the XDG rules say, and so is a HOME that is not an existing directory. `variable` reads
// the environment (tests give their own); throws UserError when neither variable gives one.
std::filesystem::path directorioEstado(
    const std::function<std::optional<std::string>(const std::string& nombre)>& variable);

// Makes `dir` a directory that only we can enter: created with its missing parents (each
// 0700, as the XDG rules ask), or, when it exists, checked to be a real directory of ours
// and narrowed to 0700 when others could enter it. Throws UserError with a Spanish text.
void prepararDirectorioPrivado(const std::filesystem::path& dir);

#pragma once
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "transfer/fuente_filas.h"

// A chosen set of keys (Windows-1252 bytes) that narrows a run to those keys. A key is taken
// as the destination's `WHERE key = ?` takes it: blanks at the end do not count, and for the
// document kinds, whose keys are integer ids, the text is read as a number (blanks around it,
// a sign, leading zeros), so "0100" is id 100. Text that is no number matches no id.
class FiltroClaves {
public:
    FiltroClaves(std::vector<std::string> claves, bool numericas);

    // Whether the key is one of the chosen; it is then marked as seen.
    bool admite(const std::string& clave);
    std::size_t cantidad() const { return claves_.size(); }
    const std::vector<std::string>& claves() const { return claves_; }
    // The chosen keys never seen, as given and in the order given.
    std::vector<std::string> noVistas() const;

private:
    std::string normal(const std::string& clave) const;
    std::vector<std::string> claves_;
    std::unordered_map<std::string, std::vector<std::size_t>> indice_; // normal form -> positions
    std::vector<bool> vistas_;
    bool numericas_;
};

// The rows of another source whose key the filter takes. Read on the client: a long list of
// keys costs no round trip of its own.
class FuenteFiltrada : public FuenteFilas {
public:
    FuenteFiltrada(FuenteFilas& fuente, FiltroClaves& filtro) : fuente_(fuente), filtro_(filtro) {}
    // At most as many as the keys chosen.
    std::size_t total() override;
    bool siguiente(FilaAEscribir& fila) override;

private:
    FuenteFilas& fuente_;
    FiltroClaves& filtro_;
};

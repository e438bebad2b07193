/*
 * Brings the chosen keys and each source key to the same normal form, so one hash-map lookup
 * decides whether a key was chosen. The index keeps every position whose key normalizes alike, so
 * duplicates among the chosen are all marked seen by one matching row. FuenteFiltrada pulls source
 * rows through admite until one is taken, so once the source ends noVistas lists the chosen keys
 * that no row matched.
 */
#include "transfer/filtro_claves.h"

#include <algorithm>
#include <charconv>

FiltroClaves::FiltroClaves(std::vector<std::string> claves, bool numericas)
    : claves_(std::move(claves)), vistas_(claves_.size(), false), numericas_(numericas)
{
    for (std::size_t i = 0; i < claves_.size(); ++i)
        indice_[normal(claves_[i])].push_back(i);
}

std::string FiltroClaves::normal(const std::string& clave) const
{
    std::string s = clave;
    // On an all-blank key find_last_not_of gives npos, and npos + 1 wraps to 0, which erases the
    // whole string.
    s.erase(s.find_last_not_of(' ') + 1);
    if (!numericas_)
        return s;
    std::string_view v(s);
    // Leading blanks count only for numeric keys; on an all-blank view the min yields size(),
    // leaving it empty.
    v.remove_prefix(std::min(v.size(), v.find_first_not_of(' ')));
    bool negativo = false;
    if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
        negativo = v.front() == '-';
        v.remove_prefix(1);
    }
    long long n = 0;
    const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // Rejects an empty number, trailing text, an overflow of long long, and a second sign as in
    // "+-5". Example: " -007 " is trimmed to "-007", read as 7 and returned as "-7"; "0100"
    // becomes "100".
    if (v.empty() || ec != std::errc() || p != v.data() + v.size() || v.front() == '-')
        return "\x01" + s; // no number: matches no id, while still told apart from the others
    return std::to_string(negativo ? -n : n);
}

bool FiltroClaves::admite(const std::string& clave)
{
    const auto it = indice_.find(normal(clave));
    // Non-numeric chosen keys still enter the index under their marked form, so this check keeps
    // an equally non-numeric source key from matching them.
    if (it == indice_.end() || (numericas_ && it->first.front() == '\x01'))
        return false;
    for (std::size_t i : it->second)
        vistas_[i] = true;
    return true;
}

std::vector<std::string> FiltroClaves::noVistas() const
{
    std::vector<std::string> r;
    for (std::size_t i = 0; i < claves_.size(); ++i)
        if (!vistas_[i])
            r.push_back(claves_[i]);
    return r;
}

// The source cannot yield more taken rows than keys were chosen, so the smaller of the two bounds
// the progress total.
std::size_t FuenteFiltrada::total() { return std::min(fuente_.total(), filtro_.cantidad()); }

bool FuenteFiltrada::siguiente(FilaAEscribir& fila)
{
    while (fuente_.siguiente(fila))
        if (filtro_.admite(fila.clave))
            return true;
    return false;
}

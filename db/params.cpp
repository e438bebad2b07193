/*
 * Keeps connection parameters as ordered name/value pairs, looked up by a name that ignores letter
 * case. set both adds and removes lines; a value that set removes or replaces, and each value left
 * at destruction, is wiped first.
 */
#include "db/params.h"

#include <algorithm>
#include <cctype>

#include "core/wipe.h"

namespace db {

namespace {
bool sameName(std::string_view a, std::string_view b)
{
    // Bytes go through unsigned char so that tolower never gets a negative value; only single-byte
    // letters fold.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}
} // namespace

void Params::set(std::string_view name, std::string value)
{
    auto it = std::find_if(lines_.begin(), lines_.end(),
                           [&](const auto& line) { return sameName(line.first, name); });
    if (value.empty()) {
        if (it != lines_.end()) {
            wipe(it->second);
            lines_.erase(it);
        }
        return;
    }
    if (it != lines_.end()) {
        wipe(it->second);
        it->second = std::move(value);
    }
    else
        lines_.emplace_back(std::string(name), std::move(value));
}

Params::~Params()
{
    for (auto& line : lines_)
        wipe(line.second);
}

std::optional<std::string> Params::value(std::string_view name) const
{
    auto it = std::find_if(lines_.begin(), lines_.end(),
                           [&](const auto& line) { return sameName(line.first, name); });
    if (it == lines_.end())
        return std::nullopt;
    return it->second;
}

} // namespace db

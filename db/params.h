#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace db {

// Connection parameters as name=value lines. Names match ignoring letter case;
// setting an empty value removes the line, so the connection goes without it.
class Params {
public:
    Params() = default;
    Params(const Params&) = default;
    Params& operator=(const Params&) = default;
    // Values may be passwords: the ones dropped or replaced are overwritten first.
    ~Params();

    void set(std::string_view name, std::string value);
    std::optional<std::string> value(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& lines() const { return lines_; }

private:
    std::vector<std::pair<std::string, std::string>> lines_;
};

} // namespace db

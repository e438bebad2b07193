#pragma once
#include <optional>

// What is known of the link of one attachment (origin or destination), for the summary and
// --json. Each field stays empty while nobody has asked the attachment; --json writes an empty
// one as null, which reads "unknown", never "no".
struct EstadoEnlace {
    std::optional<bool> remoto;     // over the network, not a local directory
    std::optional<bool> cifrado;    // the wire is encrypted
    std::optional<bool> comprimido; // the wire is compressed
};

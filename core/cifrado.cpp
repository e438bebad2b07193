/*
 * Reversibly scrambles bytes. Each byte is shifted by the text's length, its 1-based position and
 * a key element chosen by ElementoClave, keeping only the low byte. Descifrar subtracts exactly
 * what Cifrar adds, so both must use the same table and the same text length. The output always
 * has the input's length, and an empty text gives an empty result.
 */
#include "core/cifrado.h"

#include <array>
#include <stdexcept>

namespace {

constexpr std::array<std::int32_t, 4> kClave = {0x1D2B3C4D, 0x3C6EF372, -0x61C88647, 0x2545F491};

// Sums are taken in 32 bits and only the low byte is kept; unsigned arithmetic gives the same
// low byte as the signed sum without overflow trouble.
std::string aplicar(const std::string& texto, std::span<const std::int32_t> clave, bool sumar)
{
    // The length is taken in 32 bits, but only its low byte affects the result.
    const auto largo = static_cast<std::uint32_t>(texto.size());
    std::string resultado(texto.size(), '\0');
    for (std::size_t i = 0; i < texto.size(); ++i) {
        const auto posicion = static_cast<std::uint32_t>(i + 1);
        const auto k = static_cast<std::uint32_t>(
            ElementoClave(static_cast<std::int32_t>(posicion), clave));
        const auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(texto[i]));
        // Unsigned wrap-around makes subtraction the exact inverse of the addition modulo 256.
        const std::uint32_t valor = sumar ? byte + largo + posicion + k
                                          : byte - largo - posicion - k;
        // For example, in a 2-byte text, byte 0x41 at position 1 with a key element whose low byte
        // is 0x10 gives 0x41+2+1+0x10 = 0x54.
        resultado[i] = static_cast<char>(static_cast<unsigned char>(valor & 0xFFu));
    }
    return resultado;
}

} // namespace

// With the built-in four-element table n is 3, so positions 1, 2, 3, 4, 5 pick indices 1, 2, 3, 1,
// 2.
std::int32_t ElementoClave(std::int32_t posicion, std::span<const std::int32_t> clave)
{
    if (clave.size() < 2)
        throw std::invalid_argument("Key table needs at least two elements");
    if (posicion < 1)
        throw std::out_of_range("Key position must be 1 or more");
    const auto n = static_cast<std::int32_t>(clave.size() - 1);
    const std::int32_t r = posicion % n;
    // A remainder of 0, as at position 3 or 6, takes the last index n.
    return r > 0 ? clave[static_cast<std::size_t>(r)] : clave[static_cast<std::size_t>(n)];
}

std::string Cifrar(const std::string& texto, std::span<const std::int32_t> clave)
{
    return aplicar(texto, clave, true);
}

std::string Descifrar(const std::string& texto, std::span<const std::int32_t> clave)
{
    return aplicar(texto, clave, false);
}

std::string Cifrar(const std::string& texto) { return Cifrar(texto, kClave); }
std::string Descifrar(const std::string& texto) { return Descifrar(texto, kClave); }

// The same table the one-argument Cifrar and Descifrar use.
std::span<const std::int32_t> claveInterna() { return kClave; }

#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// A file in a private temporary directory that every input is written to, so that the
// readers are fuzzed through their real file path (open, checks, read) and not only their
// parsers. The directory goes when the fuzzer exits.
class ArchivoFuzz {
public:
    explicit ArchivoFuzz(const std::string& nombre)
    {
        char plantilla[] = "/tmp/envio-fuzz.XXXXXX";
        if (!mkdtemp(plantilla)) {
            std::perror("mkdtemp");
            std::abort();
        }
        dir_ = plantilla;
        ruta_ = dir_ + "/" + nombre;
    }
    ~ArchivoFuzz()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    ArchivoFuzz(const ArchivoFuzz&) = delete;
    ArchivoFuzz& operator=(const ArchivoFuzz&) = delete;

    void escribir(const std::uint8_t* datos, std::size_t largo) const
    {
        std::ofstream(ruta_, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(datos), std::streamsize(largo));
    }
    const std::string& dir() const { return dir_; }
    const std::string& ruta() const { return ruta_; }

private:
    std::string dir_, ruta_;
};

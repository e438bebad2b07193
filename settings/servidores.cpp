#include "settings/servidores.h"

#include "core/file_name.h"
#include "core/regular_file.h"

std::vector<std::string> separarServidores(const std::string& contenido)
{
    std::vector<std::string> lista;
    std::string linea;
    bool cortada = false;   // a zero byte or the length limit ended the entry early
    bool hayLinea = false;  // bytes seen since the last terminator
    const std::size_t n = contenido.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char b = contenido[i];
        if (b == '\r' || b == '\n') {
            // CR LF is one terminator; a lone CR ends its line without eating the next byte.
            if (b == '\r' && i + 1 < n && contenido[i + 1] == '\n')
                ++i;
            lista.push_back(std::move(linea));
            linea.clear();
            cortada = false;
            hayLinea = false;
            continue;
        }
        hayLinea = true;
        if (cortada)
            continue;
        if (b == '\0' || linea.size() == kLargoMaximoServidor) {
            cortada = true;
            continue;
        }
        linea.push_back(b);
    }
    // Editors often leave the last line open: it is still a server.
    if (hayLinea)
        lista.push_back(std::move(linea));
    return lista;
}

std::vector<std::string> leerservidores(const std::string& dir)
{
    // The directory is held as Windows-1252 bytes; the file system names files in UTF-8.
    const auto contenido = readRegularFile(fileNameFromCp1252(dir + "/SERVIDORES.cfg"), kTamanoMaximoListaServidores);
    if (!contenido)
        return {};
    return separarServidores(*contenido);
}

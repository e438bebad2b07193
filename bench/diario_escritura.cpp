// What the journal's write-ahead steps cost a run, without a server: N overwritten rows of S
// bytes handed to the journal in blocks of B rows, as an engine hands them (written ahead,
// then the destination's commit mark), into a journal on the disk the runs use. Prints rows/s,
// ms and syncs per block, and beside them the floor: the same bytes appended to a plain file
// with one fdatasync per block.
//
//   envio-bench-diario [N [S [DIR]]]   (defaults 20000, 1000, a new directory under /var/tmp)
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/column_info.h"
#include "db/stored_value.h"
#include "journal/diario.h"
#include "journal/valores.h"

namespace fs = std::filesystem;

// Every sync the process asks for (SQLite's included) is counted and timed here.
namespace {
std::atomic<long> syncs{0};
std::atomic<long long> syncNs{0};

template <typename F>
int contar(const char* nombre, int fd)
{
    static F real = reinterpret_cast<F>(::dlsym(RTLD_NEXT, nombre));
    const auto t0 = std::chrono::steady_clock::now();
    const int r = real(fd);
    syncNs += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
    ++syncs;
    return r;
}
} // namespace

extern "C" int fsync(int fd) { return contar<int (*)(int)>("fsync", fd); }
extern "C" int fdatasync(int fd) { return contar<int (*)(int)>("fdatasync", fd); }

namespace {

struct Medida {
    double segundos = 0;
    long syncs = 0;
    double segundosSync = 0;
    std::uintmax_t bytes = 0;
};

std::vector<Sobrescritura> bloque(int desde, int filas, std::size_t largo)
{
    std::vector<Sobrescritura> r;
    r.reserve(std::size_t(filas));
    for (int k = desde; k < desde + filas; ++k) {
        std::string anterior(largo, 'a' + char(k % 26)), nuevo(largo, 'A' + char(k % 26));
        anterior.replace(0, std::to_string(k).size(), std::to_string(k));
        r.push_back({std::to_string(1000000 + k), db::Value::text(anterior), db::Value::text(nuevo)});
    }
    return r;
}

Medida diario(const fs::path& ruta, int n, int porBloque, std::size_t largo)
{
    // Built outside the timed part, as the engine has them before it journals.
    std::vector<std::vector<Sobrescritura>> bloques;
    for (int k = 0; k < n; k += porBloque)
        bloques.push_back(bloque(k, std::min(porBloque, n - k), largo));
    auto d = Diario::abrir(ruta, true);
    DatosEjecucion datos;
    datos.motor = "bloques";
    auto e = std::make_unique<DiarioEjecucion>(*d, d->empezar(datos));
    db::ColumnInfo info;
    info.kind = db::ColumnInfo::Kind::Text;
    info.characters = largo;
    info.octets = largo;
    info.charset = 53; // WIN1252
    e->columna(info);

    const long s0 = syncs;
    const long long ns0 = syncNs;
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& b : bloques) {
        e->antesDeConfirmar(b);
        e->despuesDeConfirmar();
    }
    CuentasEjecucion c;
    c.leidas = c.escritas = n;
    e->terminar(EstadoEjecucion::Terminada, c);
    e.reset();
    // The close too: it checkpoints what the log still holds, on the run's time.
    d.reset();
    Medida m;
    m.segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.syncs = syncs - s0;
    m.segundosSync = double(syncNs - ns0) / 1e9;
    for (const char* extra : {"", "-wal"})
        if (fs::exists(ruta.string() + extra))
            m.bytes += fs::file_size(ruta.string() + extra);
    return m;
}

// The floor: the same bytes (key and both values) appended, one fdatasync per block.
Medida plano(const fs::path& ruta, int n, int porBloque, std::size_t largo)
{
    const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        std::perror("open");
        std::exit(1);
    }
    std::vector<std::vector<Sobrescritura>> bloques;
    for (int k = 0; k < n; k += porBloque)
        bloques.push_back(bloque(k, std::min(porBloque, n - k), largo));
    const long s0 = syncs;
    const long long ns0 = syncNs;
    const auto t0 = std::chrono::steady_clock::now();
    Medida m;
    for (const auto& b : bloques) {
        std::string todo;
        for (const auto& f : b)
            todo += f.clave + f.anterior.bytes() + f.nuevo.bytes();
        if (::write(fd, todo.data(), todo.size()) != ssize_t(todo.size())) {
            std::perror("write");
            std::exit(1);
        }
        m.bytes += todo.size();
        ::fdatasync(fd);
    }
    m.segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.syncs = syncs - s0;
    m.segundosSync = double(syncNs - ns0) / 1e9;
    ::close(fd);
    return m;
}

// What the journal does to each row before SQLite sees it: the value as the column keeps it,
// both values in their stored form, the row's checksum.
double preparacion(int n, int porBloque, std::size_t largo, const db::ColumnInfo& info)
{
    std::vector<std::vector<Sobrescritura>> bloques;
    for (int k = 0; k < n; k += porBloque)
        bloques.push_back(bloque(k, std::min(porBloque, n - k), largo));
    std::size_t basura = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& b : bloques)
        for (const auto& f : b) {
            const ValorGuardado a = guardarValor(f.anterior), v = guardarValor(db::storedValue(info, f.nuevo));
            basura += sumaFila(1, f.clave, a, v).size();
        }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return basura ? s : 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
    const std::size_t largo = argc > 2 ? std::size_t(std::atoi(argv[2])) : 1000;
    fs::path dir = argc > 3 ? fs::path(argv[3]) : fs::path();
    if (dir.empty()) {
        char plantilla[] = "/var/tmp/envio-bench-diario-XXXXXX";
        if (!::mkdtemp(plantilla)) {
            std::perror("mkdtemp");
            return 1;
        }
        dir = plantilla;
    }
    fs::create_directories(dir);
    std::printf("journal write-ahead: %d rows, values of %zu bytes, in %s\n", n, largo, dir.c_str());
    std::printf("%-8s %-8s %10s %10s %12s %12s %10s %12s\n", "rows/blk", "what", "rows/s", "ms/block", "syncs/block",
                "sync ms/blk", "MB", "x floor");
    // 1: the per-row engine; 60: one packed call of ~1 KB values; 500: a grown block (8 calls).
    for (const int porBloque : {1, 60, 500}) {
        const int filas = porBloque == 1 ? std::min(n, 2000) : n;
        const int bloques = (filas + porBloque - 1) / porBloque;
        const fs::path ruta = dir / ("diario-" + std::to_string(porBloque) + ".sqlite");
        for (const char* extra : {"", "-wal", "-shm"})
            fs::remove(ruta.string() + extra);
        const Medida suelo = plano(dir / "plano.bin", filas, porBloque, largo);
        const Medida m = diario(ruta, filas, porBloque, largo);
        for (const auto& [que, x] : {std::pair<const char*, const Medida&>{"floor", suelo}, {"journal", m}})
            std::printf("%-8d %-8s %10.0f %10.3f %12.2f %12.3f %10.1f %12.2f\n", porBloque, que, filas / x.segundos,
                        1000 * x.segundos / bloques, double(x.syncs) / bloques, 1000 * x.segundosSync / bloques,
                        double(x.bytes) / 1e6, x.segundos / suelo.segundos);
        for (const char* extra : {"", "-wal", "-shm"})
            fs::remove(ruta.string() + extra);
    }
    db::ColumnInfo info;
    info.kind = db::ColumnInfo::Kind::Text;
    info.characters = info.octets = largo;
    info.charset = 53;
    const double p = preparacion(n, 500, largo, info);
    std::printf("of which per row, before SQLite (stored form, checksum): %.1f us/row (%.0f ms for %d rows)\n",
                1e6 * p / n, 1000 * p, n);
    fs::remove(dir / "plano.bin");
    if (argc <= 3)
        fs::remove_all(dir);
    return 0;
}

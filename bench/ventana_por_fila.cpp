// envio-bench-ventana: the window's send, once, between two server entries (each may go
// through its own latency proxy), as "Enviar" runs it: the window's connection settings, the
// connection step, then the per-row engine with an observer that steps a counter.
//
//   envio-bench-ventana ORIGIN_ENTRY DESTINATION_ENTRY KIND DESDE
//
// Prints one line: rows read, written, missing, failed and the seconds of the engine alone
// (connections made before the clock starts). The password comes from
// ENVIO_BENCH_PASSWORD_FILE (user SYSDBA); companies 001 (origin) and 002 (destination), as
// envio-bench prepare leaves them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "core/cifrado.h"
#include "db/database.h"
#include "db/editable_row.h"
#include "db/query.h"
#include "transfer/conexion_companias.h"
#include "transfer/tipos_envio.h"
#include "transfer/transferencia.h"

namespace {

std::string password()
{
    const char* file = std::getenv("ENVIO_BENCH_PASSWORD_FILE");
    if (!file || !*file)
        return {};
    std::ifstream in(file, std::ios::binary);
    std::string p((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!p.empty() && (p.back() == '\n' || p.back() == '\r'))
        p.pop_back();
    return p;
}

int kindIndex(const std::string& name)
{
    const auto& kinds = tiposEnvio();
    for (std::size_t i = 0; i < kinds.size(); ++i)
        if (name == kinds[i].caption || name == std::to_string(i))
            return int(i);
    throw std::invalid_argument("unknown kind: " + name);
}

struct Counter : ObservadorEnvio {
    std::size_t total = 0, steps = 0, updated = 0, missing = 0, failed = 0;
    std::string firstFailure;
    void inicio(std::size_t t) override { total = t; }
    void paso() override { ++steps; }
    void fila(const std::string& key, ResultadoFila r, const std::string& message) override
    {
        if (r == ResultadoFila::Actualizada)
            ++updated;
        else if (r == ResultadoFila::NoEncontrada)
            ++missing;
        else if (++failed == 1)
            firstFailure = key + ": " + message;
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: envio-bench-ventana ORIGIN_ENTRY DESTINATION_ENTRY KIND DESDE\n");
        return 2;
    }
    try {
        const int kind = kindIndex(argv[3]);
        db::Database DbCia, DBEnvio;
        // As the main window sets its destination connection.
        DBEnvio.setTransactionSettings({db::Isolation::ReadCommitted, true});
        db::Query QAuditor{DbCia, DbCia.defaultTransaction()};
        db::RowProvider PDestino(DBEnvio);
        db::EditableRow CDestino;
        CDestino.setProvider(&PDestino);
        Counter counter;
        const std::string scrambled = Cifrar(password());
        conectarCompanias(DbCia, DBEnvio, {argv[1], "SYSDBA", scrambled, "001"}, {argv[2], "SYSDBA", scrambled, "002"});
        const auto t0 = std::chrono::steady_clock::now();
        Transferencia(QAuditor, CDestino).ejecutar(kind, argv[4], counter);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("rows=%zu steps=%zu updated=%zu missing=%zu failed=%zu seconds=%.3f\n", counter.total,
                    counter.steps, counter.updated, counter.missing, counter.failed, seconds);
        if (counter.failed)
            std::fprintf(stderr, "first failure: %s\n", counter.firstFailure.c_str());
        return counter.failed ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "envio-bench-ventana: %s\n", e.what());
    }
    return 1;
}

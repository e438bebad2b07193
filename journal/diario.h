#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/value.h"
#include "transfer/diario_escrituras.h"

namespace sqlite {
class Conexion;
class Sentencia;
} // namespace sqlite

// What a run that writes is, as the journal keeps it. Texts as the operator typed them
// (UTF-8); keys and values as the databases hold them (bytes in their columns' sets, which
// the run records: Ejecucion::juegoClaves, juegoValores).
struct DatosEjecucion {
    std::string clase = "envio"; // "envio", or "deshacer" for an undo
    std::optional<std::int64_t> deshace; // the run an undo undoes
    std::string usuarioSo, equipo;       // who ran it, where
    std::int64_t pid = 0;
    std::string origenServidor, origenUsuario, origenCompania; // empty for an undo
    std::string destinoServidor, destinoUsuario, destinoCompania;
    int tipo = -1;           // index into tiposEnvio()
    std::string tipoNombre;  // its caption, kept in case the list ever changes
    std::string desde;       // the bound, empty for kinds without one
    std::string motor;       // "bloques" or "por-fila"
    std::optional<std::int64_t> plan; // the plan run it belongs to, if any
    // What each side's link was; nullopt where it is not known (a side never attached).
    std::optional<db::LinkState> enlaceOrigen, enlaceDestino;
};

struct CuentasEjecucion {
    std::int64_t leidas = 0, escritas = 0, yaIguales = 0, sinDestino = 0, fallidas = 0;
    std::int64_t cambiadas = 0; // undo: rows changed by someone else since the run
    std::int64_t noCaben = 0;   // values longer than the destination column: not written
};

enum class EstadoEjecucion { EnCurso, Terminada, Detenida };

struct Ejecucion : DatosEjecucion {
    std::int64_t id = 0;
    std::string inicio, fin; // UTC, "2026-12-14T09:30:00Z"; fin empty while running
    EstadoEjecucion estado = EstadoEjecucion::EnCurso;
    std::optional<CuentasEjecucion> cuentas; // once it ended
    std::optional<std::int64_t> deshechaPor;
    std::int64_t filasAnotadas = 0;  // rows in the journal
    std::int64_t filasDudosas = 0;   // of them, in a block whose destination commit was never seen
    // The character sets (Firebird's names) of the key and value columns the rows' bytes are
    // in; empty when the run did not say (older journals: Windows-1252 then).
    std::string juegoClaves, juegoValores;
};

// A run of a plan: the plan file and who ran it; its pairs are runs with `plan` set.
struct DatosPlan {
    std::string archivo; // as given (UTF-8)
    std::string usuarioSo, equipo;
    std::int64_t pid = 0;
};

struct EjecucionPlan : DatosPlan {
    std::int64_t id = 0;
    std::string inicio, fin;
    EstadoEjecucion estado = EstadoEjecucion::EnCurso;
};

struct FilaDiario {
    std::string clave;
    db::Value anterior, nuevo;
    bool confirmada = true; // false: written ahead, its destination commit never seen
    bool intacta = true;    // false: its bytes no longer match the checksum written with them
};

// Whether the process that ran a run is still running: known only on the machine that ran
// it (a pid there, alive, and started before the run).
enum class ProcesoEjecucion { Vivo, Muerto, Desconocido };
ProcesoEjecucion procesoDe(const Ejecucion& e);

struct ResultadoPurga {
    std::int64_t olvidadas = 0;
    std::int64_t conservadas = 0; // old enough, but not ended or their process still runs
};

// What a look at every row of a run found.
struct ComprobacionFilas {
    std::int64_t filas = 0;
    std::int64_t danadas = 0;    // bytes that do not match their checksum, or do not read back
    std::string primeraDanada;   // its key
};

// The journal: an SQLite file that keeps, for every run of envio-cli that writes, the run and
// every destination value it overwrote, so that the run can be undone. Every failure is a
// UserError whose Spanish text names the file and says why (full disk, no permission...).
class Diario {
public:
    // Opens the journal at `ruta`. With `crear`, a missing file is made (0600, whole: made
    // aside and linked into place, so that no half-made journal is ever seen) and a file
    // others could read is narrowed to 0600; the directory is the caller's. Without it, a
    // missing file gives nullptr. An existing file is never given a schema: an empty, cut or
    // damaged one is an error that says so, and is left as it is.
    static std::unique_ptr<Diario> abrir(const std::filesystem::path& ruta, bool crear);
    // How long a write waits for another process that holds the file (runs and undos share
    // it); past it the error says how long it waited.
    static constexpr std::chrono::milliseconds EsperaPorDefecto{60000};
    void setEsperaMaxima(std::chrono::milliseconds espera) { esperaMaxima_ = espera; }
    ~Diario();
    Diario(const Diario&) = delete;
    Diario& operator=(const Diario&) = delete;

    const std::filesystem::path& ruta() const { return ruta_; }
    // Whether the path still names the file opened (not deleted nor replaced meanwhile).
    bool enSuSitio() const;

    // A run starts "en curso"; returns its id.
    std::int64_t empezar(const DatosEjecucion& datos);
    // The rows of one block, in one transaction, durable when this returns; `confirmados`
    // says how many blocks before it the destination is known to have committed.
    void anotarBloque(std::int64_t id, std::int64_t bloque, const std::vector<Sobrescritura>& filas,
                      std::int64_t confirmados);
    // The destination committed blocks 1 to `confirmados`. Not synced: a mark lost with the
    // power only leaves those rows looking doubtful, and the next block's write carries it.
    void confirmar(std::int64_t id, std::int64_t confirmados);
    void terminar(std::int64_t id, EstadoEjecucion estado, const CuentasEjecucion& cuentas,
                  std::int64_t confirmados);
    void marcarDeshecha(std::int64_t id, std::int64_t porId);
    // The character sets the run's keys and values are in, once the engine knows them.
    void anotarJuegos(std::int64_t id, const std::string& claves, const std::string& valores);

    // A plan run starts "en curso"; its pairs' runs name it in DatosEjecucion::plan.
    std::int64_t empezarPlan(const DatosPlan& datos);
    void terminarPlan(std::int64_t id, EstadoEjecucion estado);
    std::optional<EjecucionPlan> plan(std::int64_t id);
    // The runs that name a plan run, oldest first.
    std::vector<Ejecucion> ejecucionesDelPlan(std::int64_t id);
    // The rows of block `bloque` were rolled back in the destination: they go. Not synced,
    // as confirmar.
    void descartarBloque(std::int64_t id, std::int64_t bloque);

    // Newest first.
    std::vector<Ejecucion> ejecuciones();
    std::optional<Ejecucion> ejecucion(std::int64_t id);
    // The rows of a run in the order written.
    void recorrerFilas(std::int64_t id, const std::function<void(const FilaDiario&)>& f);
    // What undoing the run writes: one row per key, with the value the key held before the
    // run's first write to it (anterior) and the value of its last one (nuevo), newest first.
    // Read one at a time: nothing grows with the number of rows.
    class Cursor {
    public:
        ~Cursor();
        bool siguiente(FilaDiario& fila);

    private:
        friend class Diario;
        Cursor(Diario& d, std::unique_ptr<sqlite::Sentencia> s, std::int64_t id);
        Diario& d_;
        std::unique_ptr<sqlite::Sentencia> s_;
        std::int64_t id_;
    };
    std::unique_ptr<Cursor> paraDeshacer(std::int64_t id);
    std::int64_t clavesParaDeshacer(std::int64_t id);
    void recorrerParaDeshacer(std::int64_t id, const std::function<void(const FilaDiario&)>& f);
    // Every row of the run checked against its checksum; nothing is thrown for a damaged row
    // (a damaged file still throws).
    ComprobacionFilas comprobarFilas(std::int64_t id);
    // Forgets the runs that started before `limiteUtc` (same format as inicio) and their rows,
    // except a run that has not ended (unless its process is known dead), one whose process
    // still runs, and one an unfinished undo is undoing. Their bytes are overwritten in the file.
    ResultadoPurga purgar(const std::string& limiteUtc);

    // Current time in the journal's format.
    static std::string ahoraUtc();

private:
    Diario(std::filesystem::path ruta, std::unique_ptr<sqlite::Conexion> c);
    void preparar();
    [[noreturn]] void fallar(const std::exception& e, const char* accion) const;
    // Throws when the path no longer names the file opened (deleted or replaced meanwhile).
    void comprobarSitio() const;
    static int alEsperar(void* diario, int veces);

    std::filesystem::path ruta_;
    std::unique_ptr<sqlite::Conexion> c_;
    std::chrono::milliseconds esperaMaxima_ = EsperaPorDefecto;
    std::chrono::steady_clock::time_point inicioEspera_;
    std::chrono::milliseconds esperado_{0}; // the last wait for the file, for the message
    std::uint64_t dispositivo_ = 0, nodo_ = 0; // the file opened
};

// A write-ahead journal for one run, as the engines see it: each block's old values go to
// the file before the destination commits them.
class DiarioEjecucion : public DiarioEscrituras {
public:
    DiarioEjecucion(Diario& diario, std::int64_t id) : diario_(diario), id_(id) {}
    // The set of the key column (Firebird's name), when the run knows it: kept with the run.
    void setJuegoClaves(std::string nombre) { juegoClaves_ = std::move(nombre); }
    // Kept with the run: the set its values are in. Values written are kept as the column
    // keeps them.
    void columna(const db::ColumnInfo& info) override;
    void antesDeConfirmar(const std::vector<Sobrescritura>& filas) override;
    void despuesDeConfirmar() override;
    void descartar() override;

    std::int64_t id() const { return id_; }
    void terminar(EstadoEjecucion estado, const CuentasEjecucion& cuentas);

private:
    Diario& diario_;
    std::int64_t id_;
    std::int64_t bloque_ = 0, confirmados_ = 0;
    std::string juegoClaves_;
    std::optional<db::ColumnInfo> columna_;
};

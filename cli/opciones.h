#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A command line that cannot be run; the text (UTF-8) says why and never repeats a value
// that might be a password.
class ErrorDeUso : public std::runtime_error {
public:
    // `orden`: the order whose line was being read, when known (its help is the one to read).
    explicit ErrorDeUso(const std::string& motivo, std::string orden = {})
        : std::runtime_error(motivo), orden_(std::move(orden))
    {
    }
    const std::string& orden() const { return orden_; }

private:
    std::string orden_;
};

// The line that follows a usage error: the help of the order that was being read.
std::string lineaDeAyuda(const std::string& orden);

// What envio-cli was asked to do. Texts as the operator typed them (UTF-8).
struct OpcionesCli {
    // The leading word that names what to do; empty for the transfer, which has none.
    std::string orden;
    std::vector<std::string> argumentosOrden; // the words after it, when the order takes any

    struct Lado {
        std::string servidor; // server entry, used unchanged
        std::string usuario;
        std::string compania; // company code, checked by validarCodigoCompania
        std::optional<std::string> archivoClave;
        // Not options: a side's own link settings, where they differ from the run's (each
        // server of a plan keeps its own). Read them through enlaceDe.
        std::optional<unsigned> esperaConexion, esperaRed;
        std::optional<bool> cifradoRequerido, compresion;
    };
    Lado origen, destino;
    int tipo = -1;            // index into tiposEnvio()
    std::string desde = "0";  // lower bound of the document kinds
    std::optional<std::string> hasta; // --hasta N: upper bound of the document kinds, inclusive
    std::optional<std::string> archivoClaves; // --claves FILE: only these keys
    std::size_t muestra = 10; // --muestra N: rows that would change shown by a dry run
    bool simulacion = false;  // --dry-run
    bool porFila = false;     // --por-fila: the per-row engine instead of the block one
    unsigned esperaBloqueo = 30; // --espera-bloqueo: seconds a locked destination row is waited for
    unsigned esperaConexion = 30; // --espera-conexion: seconds an attach or sign-in may take
    unsigned esperaRed = 120;     // --espera-red: seconds a call may wait for its server; 0 = for ever
    bool cifradoRequerido = true; // --cifrado: a network link the server does not encrypt is refused
    bool compresion = true;       // --compresion si|no: the wire of network links compressed
    unsigned reintentos = 0;      // --reintentos N: reconnections after a lost or cut link
    std::optional<std::string> informe; // --report FILE
    std::optional<std::string> archivoDiario; // --diario FILE: another journal than the usual one
    bool sinDiario = false;                   // --sin-diario: this run keeps no journal
    bool forzar = false;                      // --forzar: undo against another destination, or again
    std::optional<std::string> purgar;        // --purgar DIAS (diario): forget older runs
    bool json = false;            // --json: the summary as one JSON object on stdout
    bool faltantesFallan = false; // --faltantes-fallan: keys missing in the destination give status 1
    std::optional<unsigned> trabajos; // --trabajos N (plan): runs at once
    bool detenerAlFallar = false;     // --detener-al-fallar (plan): no run starts after one failed
    bool comprobar = false;           // --comprobar (plan): the plan checked and listed, nothing connected
    std::optional<std::string> deshacerPlan; // deshacer --plan ID: every run of a plan run
    // Not an option: the journal's plan run a run of a plan belongs to.
    std::optional<std::int64_t> planDelDiario;
    bool ayuda = false;
    bool version = false; // --version
};

// The link settings one side of a run gets: its own, else the run's.
struct EnlaceLado {
    unsigned esperaConexion = 30, esperaRed = 120;
    bool cifradoRequerido = true, compresion = false;
};
EnlaceLado enlaceDe(const OpcionesCli& o, const OpcionesCli::Lado& lado);

// args: the command line without the program's name. The whole line is checked here, so a
// caller that gets an OpcionesCli back may act on it. Throws ErrorDeUso.
OpcionesCli analizarArgumentos(const std::vector<std::string>& args);

// A kind by its caption (letter case and '_' for blanks do not matter) or its index 0 to 8;
// -1 when it names none.
int tipoPorNombre(const std::string& texto);

// The one candidate nearest to `escrito`: a few edits away, or the only one it begins; empty
// when none is.
std::string masParecida(const std::string& escrito, const std::vector<std::string>& candidatas);
// A name that looks like a password's ("clave", "password"...).
bool pareceClave(const std::string& nombre);

// The Spanish --help text (UTF-8): the whole program's, or an order's ("diario", "deshacer")
// with only the options that order takes. No line is wider than 80 columns.
std::string textoAyuda(const std::string& orden = {});

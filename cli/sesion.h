#pragma once
#include <QJsonObject>
#include <QSaveFile>
#include <chrono>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/ejecutor.h"
#include "cli/opciones.h"
#include "cli/salida_json.h"
#include "cli/senales.h"
#include "db/database.h"
#include "db/editable_row.h"
#include "db/link_watch.h"

struct DatosEjecucion;
class ConexionesDestino;

// How an order ends before its summary: the exit status, the reason (UTF-8) and what else the
// operator should read. Thrown anywhere in an order; printed once, by the dispatcher.
class FinDeOrden : public std::runtime_error {
public:
    // `nota` follows the reason on stderr and in JSON's "error"; `consejo` only on stderr;
    // `ayuda` adds the line that points to --help.
    FinDeOrden(int estado, const std::string& motivo, std::string nota = {}, std::string consejo = {},
               bool ayuda = false);
    int estado() const { return estado_; }
    const std::string& nota() const { return nota_; }
    const std::string& consejo() const { return consejo_; }
    bool ayuda() const { return ayuda_; }

private:
    int estado_;
    std::string nota_, consejo_;
    bool ayuda_;
};

// Writes `f` on `err` ("envio-cli: reason") and ends the JSON object with it; returns the status.
// `orden`: the order that ran, whose help a usage error points to.
int escribirFinDeOrden(const FinDeOrden& f, std::ostream& err, FinJson& fin, const std::string& orden = {});

// One side of a writing order: what was given for it (UTF-8), its two connections (the
// server's general database for the sign-in, the company's) and what the attach told of the
// link.
struct LadoSesion {
    explicit LadoSesion(const char* nombre) : nombre(nombre) {}
    const char* const nombre; // "origen" or "destino"
    std::string servidor, usuario, compania;
    std::optional<std::string> archivoClave;
    EnlaceLado ajustes; // its bounds and wire
    db::Database general, companiaDb;
    // Empty until the company is attached: JSON then says null, never "no".
    std::optional<db::LinkState> enlace;

    QJsonObject json() const;
};

// Where an attach failed.
enum class Etapa { SesionOrigen, SesionDestino, CompaniaOrigen, CompaniaDestino };

// The step every order that writes shares, in the order it runs: the report and password
// checks, the passwords, the sign-in and the company attaches (link settings applied, link
// state read), the journal's record of both sides, and the tail that writes the report and
// the text or JSON summary. An order keeps only its source and its summary. Every failure is
// a FinDeOrden.
class Sesion {
public:
    // `conOrigen`: the run signs in on both sides; the undo on the destination only.
    Sesion(const OpcionesCli& o, std::ostream& out, std::ostream& err, const EntornoCli& entorno, FinJson& fin,
           bool conOrigen);
    ~Sesion();
    Sesion(const Sesion&) = delete;
    Sesion& operator=(const Sesion&) = delete;

    LadoSesion origen{"origen"}, destino{"destino"};

    // A file the order writes or prints from must not be a password file, however named.
    void noEsArchivoDeClave(const std::string& ruta, const std::string& que) const;
    // --report: checked and opened before anything runs (a temporary beside it, renamed over it
    // by cerrarInforme). No-op without --report.
    void abrirInforme();
    QSaveFile* informe() { return informe_.isOpen() ? &informe_ : nullptr; }

    // Reads the password of each side in use (file, variable or terminal).
    void pedirClaves();
    // Signs in and attaches the companies; the passwords are wiped afterwards. The company
    // codes are checked again here: the undo's comes from the journal.
    void conectar();

    // Both sides (those in use) into the JSON object, with what is known of their links.
    void publicarLados();
    // The sides for the journal's run.
    void anotarLados(DatosEjecucion& d) const;

    void aviso(const std::string& utf8) const;
    // One line a side: local, or over the network, encrypted or not, compressed or not.
    void escribirEnlaces(std::ostream& out) const;

    // What the engines ask before each row or block: a signal stops the run there.
    Parada& parada() { return parada_; }
    // Why the engine stopped, for the summary (Windows-1252): a signal, a link the watch cut
    // (which side, after how long), or the failure's own text.
    std::string motivoDeDetencion(const std::exception& e) const;
    // A signal that came before anything was written ends the order here (FinDeOrden).
    void comprobarSenal() const;
    // True when `e` is a lost link (the client's, or a cut of the watch): worth a new attempt.
    bool enlacePerdido(const std::exception& e) const;
    // True once the watch has cut a link of this attempt.
    bool cortada() const { return vigia_ && vigia_->cut(); }
    // Attaches both companies again after a lost link, as the first time (bounded, link state
    // read, a new watch). Throws FinDeOrden when it cannot.
    void reconectar();
    // One more attachment to a side's company, as its first one (path, user, link and
    // transaction settings), watched and cut by a signal like it; the last reference dropped
    // says goodbye (or cuts it, when the watch cut that side). Callable from any thread while
    // the attempt lasts (reconectar replaces the watch).
    std::shared_ptr<db::Database> otraConexion(const LadoSesion& lado);
    // What the block engine takes for its extra attachments to the destination's company
    // (otraConexion): over a network only, where their calls overlap each other's round trips;
    // a local file gains nothing from them (null).
    ConexionesDestino* otrasDelDestino();

    // The end of an order that ran: the report's rest and commit, then the JSON object or the
    // text summary, and the status (a report or summary that could not be written changes it).
    struct Cola {
        std::function<void(QJsonObject&)> json; // the order's keys
        std::function<void(std::ostream&)> texto;
        // What the report still needs; nullopt when a line of it already failed.
        std::function<std::optional<std::string>()> informe;
    };
    int terminar(int estado, const Cola& cola);

private:
    bool cerrarInforme(const std::optional<std::string>& resto);
    void vigilarRed();
    // The shortest --espera-red of the watched sides (0: none is watched), and what a side's
    // company connection gets on top of it: its longer wait, and for the destination the
    // server's own lock wait.
    unsigned esperaRedMinima() const;
    std::chrono::seconds margenDeCompania(const LadoSesion& lado) const;
    // The sides this order attaches: the destination, and the origin when it signs in there.
    std::vector<LadoSesion*> enUso();
    const LadoSesion& ladoLlamado(const std::string& nombre) const { return nombre == origen.nombre ? origen : destino; }
    void conectarCompania(LadoSesion& lado, const std::string& servidor, const std::string& usuario,
                          const std::string& clave);

    const OpcionesCli& o_;
    std::ostream& out_;
    std::ostream& err_;
    const EntornoCli& entorno_;
    FinJson& fin_;
    const bool conOrigen_;
    std::string claveOrigen_, claveDestino_; // Windows-1252, wiped once attached
    QSaveFile informe_;
    ParadaPorSenal parada_;
    // Watches every call on the four connections once they are attached (--espera-red).
    std::unique_ptr<db::LinkWatch> vigia_;
    std::unique_ptr<ConexionesDestino> otrasDelDestino_;
};

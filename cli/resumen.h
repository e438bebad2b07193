#pragma once
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <QJsonObject>

#include "core/juego_caracteres.h"
#include "db/value.h"

#include "transfer/transferencia.h"

// Bytes of the databases, in their column's set (Windows-1252 unless said), as UTF-8 for the
// terminal and the report.
std::string aUtf8(const std::string& bytes, const JuegoCaracteres& juego = {});
// A row's message: the server's text in UTF-8 when it is, ours in Windows-1252.
std::string mensajeUtf8(const std::string& mensaje);
// Database text for the terminal, escaped: a key on one line, a message with its line ends.
std::string claveEnTerminal(const std::string& bytes, const JuegoCaracteres& juego = {});
std::string mensajeEnTerminal(const std::string& cp1252);
// A value for a line of the terminal: its text (in the column's set) as UTF-8 between quotes,
// control characters and quotes escaped, cut after `max` characters; "(nulo)" for null.
std::string vistaValor(const db::Value& v, std::size_t max = 40, const JuegoCaracteres& juego = {});
// A value for the CSV, whole: text as UTF-8, other kinds in plain text ("" for null).
std::string valorCsv(const db::Value& v, const JuegoCaracteres& juego = {});

// The sets a run's keys and values are in, as far as the run knows them.
struct JuegosTexto {
    JuegoCaracteres claves, valores;
};
// A line for the summary when a set cannot be shown as text here (its bytes go in hex);
// empty when both can.
std::string avisoJuegos(const JuegosTexto& juegos);

// What happened to every row of one run, as the engine reported it. Keys and messages are
// Windows-1252 bytes, as the databases hold them.
class Resumen : public ObservadorEnvio {
public:
    struct Fallo {
        std::string clave;
        std::string mensaje;
    };

    void inicio(std::size_t total) override { total_ = total; }
    void paso() override { ++leidas_; }
    void fila(const std::string& clave, ResultadoFila resultado, const std::string& mensaje) override;

    // The set keys are in: how they are shown.
    void setJuegoClaves(const JuegoCaracteres& juego) { juegoClaves_ = juego; }
    const JuegoCaracteres& juegoClaves() const { return juegoClaves_; }
    // A chosen key (--claves) that the origin does not hold.
    void faltaEnOrigen(const std::string& clave) { faltanEnOrigen_.push_back(clave); }
    // A chosen key (UTF-8, as typed) that the key column's set cannot hold: never looked for.
    void noRepresentable(const std::string& utf8) { noRepresentables_.push_back(utf8); }
    // A row whose edit or post failed: it is counted as failed, and the run stops there.
    void falloQueDetiene(const std::string& clave, const std::string& mensaje);
    // Any other failure that ended the run early; clave: the row (or the first row of the
    // block) being written then, empty when none was.
    void detener(const std::string& clave, const std::string& mensaje)
    {
        claveDetencion_ = clave;
        detencion_ = mensaje;
    }

    std::size_t total() const { return total_; }
    std::size_t leidas() const { return leidas_; }
    std::size_t actualizadas() const { return actualizadas_; }
    std::size_t yaIguales() const { return yaIguales_; }
    std::size_t cambiarian() const { return cambiarian_; }
    const std::vector<std::string>& noEncontradas() const { return noEncontradas_; }
    const std::vector<Fallo>& fallidas() const { return fallidas_; }
    const std::vector<Fallo>& noCaben() const { return noCaben_; }
    // Rows whose commit got no answer (the link went): written or not is unknown.
    const std::vector<Fallo>& enDuda() const { return enDuda_; }
    const std::vector<std::string>& cambiadasDespues() const { return cambiadasDespues_; }
    const std::vector<std::string>& faltanEnOrigen() const { return faltanEnOrigen_; }
    const std::vector<std::string>& noRepresentables() const { return noRepresentables_; }
    const std::string& claveDetencion() const { return claveDetencion_; }
    bool detenido() const { return detenido_ || detencion_.has_value(); }
    const std::optional<std::string>& detencion() const { return detencion_; }

    // 0 when every row went well, 1 when a row failed, would not fit or was left alone, or the
    // run stopped; in a dry run also 1 when a row would change. A key missing in the
    // destination is only counted, as the window does, unless `faltantesFallan`.
    int estadoSalida(bool faltantesFallan = false) const;

private:
    std::size_t total_ = 0, leidas_ = 0, actualizadas_ = 0, yaIguales_ = 0, cambiarian_ = 0;
    std::vector<std::string> noEncontradas_;
    std::vector<Fallo> fallidas_;
    std::vector<Fallo> noCaben_;
    std::vector<Fallo> enDuda_;
    std::vector<std::string> cambiadasDespues_;
    std::vector<std::string> faltanEnOrigen_;
    std::vector<std::string> noRepresentables_;
    JuegoCaracteres juegoClaves_;
    bool detenido_ = false;
    std::string claveDetencion_;
    std::optional<std::string> detencion_;
};

// The summary printed at the end (UTF-8), control characters of keys and messages escaped.
// Missing keys beyond `maxFaltantes` are only counted.
void escribirResumen(std::ostream& out, const Resumen& r, bool simulacion, std::size_t maxFaltantes = 20);

// One CSV field, quoted when it holds a comma, a quote, a line end or leading/trailing blanks;
// a field that begins with '=', '+', '-', '@', a tab or a carriage return gets a leading '\''
// so that a spreadsheet never runs it as a formula.
std::string campoCsv(const std::string& texto);
// The report's header line (UTF-8).
extern const char* const CabeceraInformeCsv;
// One line of the report for a row written (or that a dry run would write): its key, the
// result, the destination's value before and the value written. A null value is an empty
// field, an empty text a quoted one ("").
std::string lineaEscritaCsv(const std::string& clave, const char* resultado, const db::Value& actual,
                            const db::Value& nuevo, const JuegosTexto& juegos = {});
// The rest of the report: one line per failed, missing, not fitting or changed key, and one
// for what stopped the run (UTF-8). With `cabecera`, the header line first.
void escribirInformeCsv(std::ostream& out, const Resumen& r, bool cabecera = true);

// The summary for --json: "cuentas", the keys that failed, were missing, would not fit or were
// changed since ("fallidas", "noEncontradas", "noCaben", "cambiadasDespues", with messages
// where there are), and "detenido": the key and reason that stopped the run, null when
// nothing did. Text as UTF-8 strings.
QJsonObject resumenJson(const Resumen& r);

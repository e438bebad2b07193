#pragma once
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/juego_caracteres.h"

#include <QJsonObject>

#include "transfer/transferencia.h"

// What happened to every row of an undo. Keys and messages are Windows-1252 bytes.
class ResumenDeshacer : public ObservadorEnvio {
public:
    struct Fila {
        std::string clave;
        std::string mensaje;
    };

    void inicio(std::size_t total) override { total_ = total; }
    void paso() override { ++vistas_; }
    void fila(const std::string& clave, ResultadoFila resultado, const std::string& mensaje) override;
    // What stopped the undo; clave: the row being written then, empty when none was.
    void detener(const std::string& clave, const std::string& mensaje)
    {
        claveDetencion_ = clave;
        detencion_ = mensaje;
    }
    // The set the run's keys are in (the journal's word): how they are shown.
    void setJuegoClaves(const JuegoCaracteres& juego) { juegoClaves_ = juego; }
    const JuegoCaracteres& juegoClaves() const { return juegoClaves_; }
    // A chosen key (--claves) that the run never overwrote.
    void faltaEnEjecucion(const std::string& clave) { faltanEnEjecucion_.push_back(clave); }
    // One (UTF-8, as typed) that the run's key set cannot hold, so never overwrote either.
    void faltaTecleada(const std::string& utf8) { faltanTecleadas_.push_back(utf8); }

    std::size_t total() const { return total_; }
    std::size_t vistas() const { return vistas_; }
    std::size_t restauradas() const { return restauradas_; }   // written, or would be in a dry run
    std::size_t yaIguales() const { return yaIguales_; }       // already held the old value
    const std::vector<std::string>& cambiadas() const { return cambiadas_; }
    const std::vector<std::string>& noEncontradas() const { return noEncontradas_; }
    const std::vector<Fila>& fallidas() const { return fallidas_; }
    const std::vector<std::string>& faltanEnEjecucion() const { return faltanEnEjecucion_; }
    const std::vector<std::string>& faltanTecleadas() const { return faltanTecleadas_; }
    const std::optional<std::string>& detencion() const { return detencion_; }
    const std::string& claveDetencion() const { return claveDetencion_; }

    // 0 when every row is back (or already was), 1 otherwise; a key no longer in the
    // destination is only counted unless `faltantesFallan`.
    int estadoSalida(bool faltantesFallan = false) const;

private:
    std::size_t total_ = 0, vistas_ = 0, restauradas_ = 0, yaIguales_ = 0;
    std::vector<std::string> cambiadas_, noEncontradas_, faltanEnEjecucion_, faltanTecleadas_;
    JuegoCaracteres juegoClaves_;
    std::vector<Fila> fallidas_;
    std::string claveDetencion_;
    std::optional<std::string> detencion_;
};

// The summary of an undo (UTF-8). Keys beyond `maxClaves` in a list are only counted.
void escribirResumenDeshacer(std::ostream& out, const ResumenDeshacer& r, bool simulacion,
                             std::size_t maxClaves = 50);
// The report: a header, then one line per row left as it was, and one for what stopped the
// undo (UTF-8).
void escribirInformeDeshacerCsv(std::ostream& out, const ResumenDeshacer& r);
// The summary of an undo for --json: "cuentas", the keys changed since ("cambiadas"), no
// longer in the destination ("noEncontradas") and failed ("fallidas", with messages), and
// "detenido": what stopped it, null when nothing did.
QJsonObject resumenDeshacerJson(const ResumenDeshacer& r);

#pragma once
#include <QSaveFile>

#include <cstddef>
#include <optional>
#include <ostream>
#include <vector>

#include "cli/resumen.h"
#include "transfer/diario_escrituras.h"

// The rows a run writes, or a dry run would write, as the engine hands them to the journal
// (key, value before, value written): each block's rows, once it is committed (at once in a
// dry run), go to the report, and the first ones are kept for the summary. Passes every call
// on to the run's journal when there is one, before anything of its own. A value written
// reaches them as the destination column keeps it (blanks past its end dropped), and is
// shown in the column's set.
class VistaPrevia : public DiarioEscrituras {
public:
    // informe: the open report, or none; resultado: the word of its lines ("actualizada",
    // "cambiaría"); muestra: rows kept for the summary.
    VistaPrevia(DiarioEscrituras* diario, QSaveFile* informe, const char* resultado, std::size_t muestra)
        : diario_(diario), informe_(informe), resultado_(resultado), muestra_(muestra)
    {
    }
    void columna(const db::ColumnInfo& info) override;
    void antesDeConfirmar(const std::vector<Sobrescritura>& filas) override;
    void despuesDeConfirmar() override;
    void descartar() override;

    // The set the keys are in, when the run knows it (the key column's); Windows-1252 otherwise.
    void setJuegoClaves(const JuegoCaracteres& juego) { juegos_.claves = juego; }
    const JuegosTexto& juegos() const { return juegos_; }
    std::size_t filas() const { return filas_; }
    const std::vector<Sobrescritura>& primeras() const { return primeras_; }
    // False when a line could not be written to the report.
    bool informeEscrito() const { return escrito_; }

private:
    DiarioEscrituras* diario_;
    QSaveFile* informe_;
    const char* resultado_;
    std::size_t muestra_;
    JuegosTexto juegos_;
    std::optional<db::ColumnInfo> columna_;
    std::vector<Sobrescritura> pendientes_, primeras_;
    std::size_t filas_ = 0;
    bool escrito_ = true;
};

// The first rows that a dry run would change, one line each, values shortened (UTF-8).
void escribirMuestra(std::ostream& out, const VistaPrevia& vista);

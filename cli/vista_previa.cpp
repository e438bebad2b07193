/*
 * Wraps the run's journal: every call goes to that journal first, then is handled here.
 * antesDeConfirmar holds a block's rows in pendientes_. despuesDeConfirmar counts them, writes
 * each to the report and keeps the first muestra_ for escribirMuestra. descartar drops them.
 * columna must come before antesDeConfirmar for new values to be converted and read in the
 * column's set.
 */
#include "cli/vista_previa.h"

#include "cli/resumen.h"
#include "cli/texto_terminal.h"
#include "db/stored_value.h"

void VistaPrevia::columna(const db::ColumnInfo& info)
{
    if (diario_)
        diario_->columna(info);
    columna_ = info;
    // Values are read in the column's set; the keys' set comes only from setJuegoClaves.
    juegos_.valores = JuegoCaracteres::deId(info.charset);
}

void VistaPrevia::antesDeConfirmar(const std::vector<Sobrescritura>& filas)
{
    if (diario_)
        diario_->antesDeConfirmar(filas);
    // Rows of an earlier block whose commit never came (a row the destination refused) were
    // not written.
    pendientes_.clear();
    // The rows are copied because their new values are rewritten below.
    pendientes_.insert(pendientes_.end(), filas.begin(), filas.end());
    // Without a column the values stay as the engine gave them.
    if (columna_)
        for (auto& f : pendientes_)
            f.nuevo = db::storedValue(*columna_, f.nuevo);
}

void VistaPrevia::despuesDeConfirmar()
{
    if (diario_)
        diario_->despuesDeConfirmar();
    for (auto& f : pendientes_) {
        ++filas_;
        // After one failed write escrito_ stays false and no more lines are attempted, but rows
        // are still counted and sampled.
        if (informe_ && escrito_) {
            const std::string linea = lineaEscritaCsv(f.clave, resultado_, f.anterior, f.nuevo, juegos_);
            // A short write counts as a failure.
            escrito_ = informe_->write(linea.data(), qint64(linea.size())) == qint64(linea.size());
        }
        // Rows are moved, since pendientes_ is cleared just after.
        if (primeras_.size() < muestra_)
            primeras_.push_back(std::move(f));
    }
    pendientes_.clear();
}

void VistaPrevia::descartar()
{
    if (diario_)
        diario_->descartar();
    pendientes_.clear();
}

void escribirMuestra(std::ostream& out, const VistaPrevia& vista)
{
    if (vista.primeras().empty())
        return;
    out << "\nFilas que cambiarían (clave: valor actual -> valor nuevo)";
    // The truncation note appears only when more rows were counted than kept.
    if (vista.filas() > vista.primeras().size())
        out << ", las primeras " << vista.primeras().size() << " de " << vista.filas()
            << "; --report ARCHIVO las escribe todas";
    out << ":\n";
    const JuegosTexto& j = vista.juegos();
    for (const auto& f : vista.primeras())
        out << "  " << claveEnTerminal(f.clave, j.claves) << ": " << vistaValor(f.anterior, 40, j.valores) << " -> "
            << vistaValor(f.nuevo, 40, j.valores) << '\n';
}

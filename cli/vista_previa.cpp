#include "cli/vista_previa.h"

#include "cli/resumen.h"
#include "cli/texto_terminal.h"

void VistaPrevia::antesDeConfirmar(const std::vector<Sobrescritura>& filas)
{
    if (diario_)
        diario_->antesDeConfirmar(filas);
    // Rows of an earlier block whose commit never came (a row the destination refused) were
    // not written.
    pendientes_.clear();
    pendientes_.insert(pendientes_.end(), filas.begin(), filas.end());
}

void VistaPrevia::despuesDeConfirmar()
{
    if (diario_)
        diario_->despuesDeConfirmar();
    for (auto& f : pendientes_) {
        ++filas_;
        if (informe_ && escrito_) {
            const std::string linea = lineaEscritaCsv(f.clave, resultado_, f.anterior, f.nuevo);
            escrito_ = informe_->write(linea.data(), qint64(linea.size())) == qint64(linea.size());
        }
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
    if (vista.filas() > vista.primeras().size())
        out << ", las primeras " << vista.primeras().size() << " de " << vista.filas()
            << "; --report ARCHIVO las escribe todas";
    out << ":\n";
    for (const auto& f : vista.primeras())
        out << "  " << claveEnTerminal(f.clave) << ": " << vistaValor(f.anterior) << " -> " << vistaValor(f.nuevo)
            << '\n';
}

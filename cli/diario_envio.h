#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "journal/diario.h"

class Resumen;

// Who and where: the operating system user, the machine and this process.
DatosEjecucion datosDelProceso();

// The journal of one run of envio-cli that writes. Opened before the sign-in, so that a
// journal that cannot be written stops the run before anything is read or written; the run
// is entered once the sign-in succeeded. Every failure is a UserError.
class DiarioDelEnvio {
public:
    explicit DiarioDelEnvio(const std::filesystem::path& ruta);
    ~DiarioDelEnvio();

    const std::filesystem::path& ruta() const { return diario_->ruta(); }
    Diario& diario() { return *diario_; }
    // Enters the run and returns what the engine hands its overwritten rows to.
    DiarioEjecucion& empezar(const DatosEjecucion& datos);
    DiarioEjecucion* ejecucion() { return ejecucion_.get(); }
    // The end of the run, with its counts; a second failure here is only reported.
    void terminar(bool detenido, const CuentasEjecucion& cuentas, std::ostream& err);
    // After terminar: the file was deleted or replaced while the run went on, so what the run
    // wrote can no longer be looked up or undone through that path.
    bool perdido() const { return perdido_; }

private:
    std::unique_ptr<Diario> diario_;
    std::unique_ptr<DiarioEjecucion> ejecucion_;
    bool perdido_ = false;
};

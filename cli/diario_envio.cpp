#include "cli/diario_envio.h"

#include <pwd.h>
#include <unistd.h>

#include "cli/resumen.h"
#include "settings/directorio_estado.h"

DatosEjecucion datosDelProceso()
{
    DatosEjecucion d;
    if (const passwd* pw = ::getpwuid(::geteuid()))
        d.usuarioSo = pw->pw_name;
    else
        d.usuarioSo = std::to_string(::geteuid());
    char equipo[256] = {};
    if (::gethostname(equipo, sizeof equipo - 1) == 0)
        d.equipo = equipo;
    d.pid = ::getpid();
    return d;
}

DiarioDelEnvio::DiarioDelEnvio(const std::filesystem::path& ruta)
{
    diario_ = Diario::abrir(ruta, true);
}

DiarioDelEnvio::~DiarioDelEnvio() = default;

DiarioEjecucion& DiarioDelEnvio::empezar(const DatosEjecucion& datos)
{
    ejecucion_ = std::make_unique<DiarioEjecucion>(*diario_, diario_->empezar(datos));
    return *ejecucion_;
}

void DiarioDelEnvio::terminar(bool detenido, const CuentasEjecucion& cuentas, std::ostream& err)
{
    if (!ejecucion_)
        return;
    try {
        ejecucion_->terminar(detenido ? EstadoEjecucion::Detenida : EstadoEjecucion::Terminada, cuentas);
    } catch (const std::exception& e) {
        // Gone from its path: the summary says so in place of the undo.
        perdido_ = !diario_->enSuSitio();
        if (!perdido_) // the rows are in the journal already; only the end mark is missing
            err << "envio-cli: aviso: " << aUtf8(e.what()) << '\n';
    }
}

#include "cli/ejecutor.h"

#include <cstdlib>
#include <optional>
#include <unistd.h>

#include "cli/claves.h"
#include "cli/opciones.h"
#include "cli/orden_deshacer.h"
#include "cli/orden_diario.h"
#include "cli/orden_enviar.h"
#include "cli/texto_terminal.h"

EntornoCli EntornoCli::delProceso()
{
    EntornoCli e;
    e.variable = [](const std::string& nombre) -> std::optional<std::string> {
        if (const char* v = std::getenv(nombre.c_str()))
            return std::string(v);
        return std::nullopt;
    };
    e.entradaEsTerminal = isatty(STDIN_FILENO) == 1;
    e.errorEsTerminal = isatty(STDERR_FILENO) == 1;
    e.preguntarClave = preguntarSinEco;
    return e;
}

bool salidaEscrita(std::ostream& out, std::ostream& err)
{
    out.flush();
    if (out)
        return true;
    err << "envio-cli: no se pudo escribir en la salida estándar.\n" << std::flush;
    return false;
}

int ejecutarCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const EntornoCli& entorno)
{
    try {
        const OpcionesCli o = analizarArgumentos(args);
        if (o.ayuda) {
            out << textoAyuda(o.orden);
            return salidaEscrita(out, err) ? SalidaBien : SalidaErrorDeUso;
        }
        if (o.version) {
            out << "envio-cli " << entorno.version << '\n';
            return salidaEscrita(out, err) ? SalidaBien : SalidaErrorDeUso;
        }
        if (o.orden == "diario")
            return ordenDiario(o, out, err, entorno);
        if (o.orden == "deshacer")
            return ordenDeshacer(o, out, err, entorno);
        return ordenEnviar(o, out, err, entorno);
    } catch (const ErrorDeUso& e) {
        err << "envio-cli: " << paraTerminal(e.what(), true) << "\nUse envio-cli --help para ver las opciones.\n";
        return SalidaErrorDeUso;
    }
}

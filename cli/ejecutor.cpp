/*
 * Runs envio-cli end to end on given streams and environment: it parses the arguments, answers
 * --help and --version, and dispatches to the diario, plan, deshacer or transfer handlers. For the
 * orders that write, a FinJson is built first with the order's JSON header. An early end, thrown
 * as FinDeOrden or ErrorDeUso, is then reported once through it and the JSON closed. A signal
 * received during a run turns the exit status into 128 plus the signal's number.
 * EntornoCli::delProceso supplies the real environment, and salidaEscrita turns a failed write to
 * standard output into a failure the caller reports with status 2.
 */
#include "cli/ejecutor.h"

#include <cstdlib>
#include <optional>
#include <unistd.h>

#include "cli/claves.h"
#include "cli/opciones.h"
#include "cli/orden_deshacer.h"
#include "cli/orden_diario.h"
#include "cli/orden_enviar.h"
#include "cli/orden_plan.h"
#include "cli/salida_json.h"
#include "cli/senales.h"
#include "cli/sesion.h"
#include "cli/texto_terminal.h"

EntornoCli EntornoCli::delProceso()
{
    EntornoCli e;
    // An unset variable gives nullopt, so it can be told apart from a variable that is set to an
    // empty text.
    e.variable = [](const std::string& nombre) -> std::optional<std::string> {
        if (const char* v = std::getenv(nombre.c_str()))
            return std::string(v);
        return std::nullopt;
    };
    // isatty returns 1 only for a terminal; version and avance are left for the caller to fill.
    e.entradaEsTerminal = isatty(STDIN_FILENO) == 1;
    e.errorEsTerminal = isatty(STDERR_FILENO) == 1;
    e.preguntarClave = preguntarSinEco;
    return e;
}

bool salidaEscrita(std::ostream& out, std::ostream& err)
{
    // The flush is what brings out a failed write; the stream's error state stays set, so this
    // test also covers every earlier write.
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
        if (o.orden == "diario") {
            const int estado = ordenDiario(o, out, err, entorno);
            // diario does not go through FinJson, but a signal still overrides its status: SIGINT,
            // number 2, gives 130.
            if (const int s = senales::recibida())
                return 128 + s;
            return estado;
        }
        // The orders that write end early by throwing; here, once, it is said and the JSON ends.
        const bool deshacer = o.orden == "deshacer", plan = o.orden == "plan";
        FinJson fin{o.json, out, err, cabeceraJson(plan ? "plan" : deshacer ? "deshacer" : "enviar", entorno.version)};
        int estado;
        try {
            estado = plan       ? ordenPlan(o, out, err, entorno, fin)
                     : deshacer ? (o.deshacerPlan ? ordenDeshacerPlan(o, out, err, entorno, fin)
                                                  : ordenDeshacer(o, out, err, entorno, fin))
                                : ordenEnviar(o, out, err, entorno, fin);
        } catch (const FinDeOrden& f) {
            // A FinDeOrden's status is returned as escribirFinDeOrden gives it, without the signal
            // check below.
            return escribirFinDeOrden(f, err, fin, o.orden);
        } catch (const ErrorDeUso& e) {
            // A usage error found inside an order becomes a status-2 end, so it is reported
            // through fin like any other end and the JSON is closed.
            estado = escribirFinDeOrden(FinDeOrden(SalidaErrorDeUso, e.what(), {}, {}, true), err, fin, o.orden);
        }
        // Stopped by a signal, whatever else happened: the status says which, as a shell's would,
        // and stderr says so even when it came after the last row.
        if (const int s = senales::recibida()) {
            err << "envio-cli: " << senales::motivo(s) << ".\n" << std::flush;
            return 128 + s;
        }
        return estado;
    } catch (const ErrorDeUso& e) {
        err << "envio-cli: " << paraTerminal(e.what(), true) << '\n' << lineaDeAyuda(e.orden()) << '\n';
        return SalidaErrorDeUso;
    }
}

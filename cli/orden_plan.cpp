#include "cli/orden_plan.h"

#include <QJsonDocument>

#include <sstream>

#include "cli/ejecutor.h"
#include "cli/opciones.h"
#include "cli/orden_enviar.h"
#include "cli/plan.h"
#include "cli/plan_resultado.h"
#include "cli/plan_turnos.h"
#include "cli/progreso.h"
#include "cli/salida_json.h"
#include "cli/senales.h"
#include "cli/sesion.h"

namespace {

// One run of the plan as envio-cli would make it with its words, its output kept: the JSON
// object it prints and what it says on stderr.
ResultadoEnvio enviar(const TrabajoPlan& t, const EntornoCli& entorno)
{
    OpcionesCli o = t.opciones;
    o.json = true;
    // Passwords come from the plan only: never from the variables of a single run, never asked.
    EntornoCli e = entorno;
    e.variable = [variable = entorno.variable](const std::string& nombre) -> std::optional<std::string> {
        if (nombre == "ENVIO_ORIGEN_CLAVE" || nombre == "ENVIO_DESTINO_CLAVE")
            return std::nullopt;
        return variable ? variable(nombre) : std::nullopt;
    };
    e.entradaEsTerminal = false;
    e.errorEsTerminal = false;
    e.preguntarClave = nullptr;
    std::ostringstream out, err;
    FinJson fin{true, out, err, cabeceraJson("enviar", entorno.version)};
    ResultadoEnvio r;
    try {
        r.estado = ordenEnviar(o, out, err, e, fin);
    } catch (const FinDeOrden& f) {
        r.estado = escribirFinDeOrden(f, err, fin);
    } catch (const ErrorDeUso& u) {
        r.estado = escribirFinDeOrden(FinDeOrden(SalidaErrorDeUso, u.what()), err, fin);
    } catch (const std::exception& x) {
        // Nothing of ours throws anything else; should it, the run fails with its text.
        r.estado = fin(SalidaFilasConProblemas, x.what());
    }
    const std::string json = out.str();
    r.json = QJsonDocument::fromJson(QByteArray(json.data(), qsizetype(json.size()))).object();
    r.avisos = err.str();
    return r;
}

} // namespace

int ordenPlan(const OpcionesCli& o, std::ostream& out, std::ostream& err, const EntornoCli& entorno, FinJson& fin)
{
    const Plan plan = leerPlan(o.argumentosOrden.at(0), o, entorno.variable);
    const unsigned aLaVez = o.trabajos.value_or(plan.trabajosALaVez.value_or(2));
    const bool detenerAlFallar = o.detenerAlFallar || plan.detenerAlFallar;
    std::vector<ResultadoEnvio> resultados(plan.trabajos.size());
    if (o.comprobar) {
        if (o.json) {
            fin.objeto[QStringLiteral("plan")] = planJson(plan, aLaVez, resultados);
            return fin(SalidaBien);
        }
        escribirComprobacion(out, plan, aLaVez);
        return salidaEscrita(out, err) ? SalidaBien : SalidaErrorDeUso;
    }

    std::vector<Turnos::Trabajo> trabajos;
    for (std::size_t i = 0; i < plan.trabajos.size(); ++i)
        trabajos.push_back({plan.trabajos[i].destino, [&, i] {
                                resultados[i] = enviar(plan.trabajos[i], entorno);
                                return resultados[i].estado == SalidaBien;
                            }});
    Turnos turnos(std::move(trabajos), aLaVez, detenerAlFallar, [] { return senales::recibida() != 0; });
    bool dibujado = false;
    std::vector<std::chrono::steady_clock::time_point> comienzos(plan.trabajos.size());
    const auto dibujar = [&] {
        if (!entorno.errorEsTerminal)
            return;
        const auto estados = turnos.estados();
        std::size_t fallidos = 0;
        for (std::size_t i = 0; i < estados.size(); ++i) {
            comienzos[i] = turnos.comienzo(i);
            // A finished run's result is written before its state changes, under the same lock.
            if (estados[i] == EstadoTurno::Terminado && resultados[i].estado != SalidaBien)
                ++fallidos;
        }
        err << '\r' << lineaPlan(plan, estados, comienzos, fallidos, std::chrono::steady_clock::now(),
                                 columnasDeLaTerminal())
            << "\x1b[K" << std::flush;
        dibujado = true;
    };
    turnos.ejecutar(dibujar);
    if (dibujado)
        err << '\n' << std::flush;

    const int estado = estadoDelPlan(resultados);
    if (o.json) {
        fin.objeto[QStringLiteral("plan")] = planJson(plan, aLaVez, resultados);
        return fin(estado);
    }
    escribirResumenPlan(out, plan, aLaVez, resultados);
    return salidaEscrita(out, err) ? estado : SalidaErrorDeUso;
}

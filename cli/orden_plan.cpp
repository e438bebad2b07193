/*
 * Runs a whole plan file, and undoes a plan run recorded in the journal. ordenPlan reads the plan
 * with leerPlan. It then opens a plan run in the journal and hands Turnos one job per run, keyed
 * by destination. Each job calls enviar, which makes a single ordenEnviar run through capturar and
 * stores its parsed JSON, exit status and stderr text in a shared results vector. While jobs run,
 * worker threads store row counts in atomic counters that the progress line reads.
 * ordenDeshacerPlan walks the plan's journaled runs newest first, calls ordenDeshacer for each,
 * and returns the highest status.
 */
#include "cli/orden_plan.h"

#include <atomic>

#include <QJsonArray>
#include <QJsonDocument>

#include <filesystem>
#include <sstream>

#include "cli/diario_envio.h"
#include "cli/ejecutor.h"
#include "cli/orden_deshacer.h"
#include "cli/orden_diario.h"
#include "cli/opciones.h"
#include "cli/orden_enviar.h"
#include "cli/plan.h"
#include "cli/plan_resultado.h"
#include "cli/plan_turnos.h"
#include "cli/progreso.h"
#include "cli/resumen.h"
#include "cli/salida_json.h"
#include "cli/senales.h"
#include "cli/sesion.h"
#include "cli/texto_terminal.h"
#include "journal/diario.h"

namespace {

// An order of envio-cli run with its output kept: the JSON object it prints and what it says
// on stderr.
ResultadoEnvio capturar(const OpcionesCli& opciones, const EntornoCli& e, const char* orden,
                        int (*ejecutar)(const OpcionesCli&, std::ostream&, std::ostream&, const EntornoCli&, FinJson&))
{
    // A copy with json forced on, so that whatever the run prints can be parsed back into one
    // object.
    OpcionesCli o = opciones;
    o.json = true;
    std::ostringstream out, err;
    // The end object goes to the string streams, with a header naming the order and version.
    FinJson fin{true, out, err, cabeceraJson(orden, e.version)};
    ResultadoEnvio r;
    try {
        r.estado = ejecutar(o, out, err, e, fin);
    } catch (const FinDeOrden& f) {
        // An early end is still written through `fin`, so the captured output holds a closing JSON
        // object.
        r.estado = escribirFinDeOrden(f, err, fin, o.orden);
    } catch (const ErrorDeUso& u) {
        r.estado = escribirFinDeOrden(FinDeOrden(SalidaErrorDeUso, u.what()), err, fin);
    } catch (const std::exception& x) {
        // Nothing of ours throws anything else; should it, the run fails with its text.
        r.estado = fin(SalidaFilasConProblemas, x.what());
    }
    const std::string json = out.str();
    // If the captured text is not valid JSON, QJsonDocument::fromJson gives a null document and
    // object() is then empty.
    r.json = QJsonDocument::fromJson(QByteArray(json.data(), qsizetype(json.size()))).object();
    // Warnings are kept as plain text, next to the JSON, for the caller to show.
    r.avisos = err.str();
    return r;
}

// One run of the plan as envio-cli would make it with its words.
ResultadoEnvio enviar(const TrabajoPlan& t, const EntornoCli& entorno,
                      std::function<void(std::size_t, std::size_t)> avance)
{
    // Passwords come from the plan only: never from the variables of a single run, never asked.
    EntornoCli e = entorno;
    // Captures a copy of the caller's variable lookup. Only the two password variables are hidden;
    // any other name still reaches the real lookup, or gets nullopt when there is none.
    e.variable = [variable = entorno.variable](const std::string& nombre) -> std::optional<std::string> {
        if (nombre == "ENVIO_ORIGEN_CLAVE" || nombre == "ENVIO_DESTINO_CLAVE")
            return std::nullopt;
        return variable ? variable(nombre) : std::nullopt;
    };
    // Runs made inside a plan never prompt, and they see neither stream as a terminal.
    e.entradaEsTerminal = false;
    e.errorEsTerminal = false;
    e.preguntarClave = nullptr;
    // The run's row counts reach the plan's progress line through this callback, which may be
    // empty.
    e.avance = std::move(avance);
    return capturar(t.opciones, e, "enviar", ordenEnviar);
}

} // namespace

int ordenPlan(const OpcionesCli& o, std::ostream& out, std::ostream& err, const EntornoCli& entorno, FinJson& fin)
{
    Plan plan = leerPlan(o.argumentosOrden.at(0), o, entorno.variable);
    // The command line wins over the plan, and the plan over the default of 2: with no --trabajos
    // and `trabajos = 4` in [opciones], four run at once.
    const unsigned aLaVez = o.trabajos.value_or(plan.trabajosALaVez.value_or(2));
    const bool detenerAlFallar = o.detenerAlFallar || plan.detenerAlFallar;
    // One slot per run, with the same index as plan.trabajos; a run that is never made keeps a
    // default-constructed result.
    std::vector<ResultadoEnvio> resultados(plan.trabajos.size());
    // A check only reads the plan and reports it, with the still-empty results; nothing connects.
    if (o.comprobar) {
        if (o.json) {
            fin.objeto[QStringLiteral("plan")] = planJson(plan, aLaVez, resultados);
            return fin(SalidaBien);
        }
        escribirComprobacion(out, plan, aLaVez);
        return salidaEscrita(out, err) ? SalidaBien : SalidaErrorDeUso;
    }

    // The plan run goes into the journal before any of its runs, so that each names it.
    std::unique_ptr<Diario> diario;
    std::optional<PlanEnDiario> enDiario;
    // leerPlan refuses a plan with no pair or a pair with no kind, so front() exists. It also adds
    // --dry-run and --diario to every run alike, so the first run's options stand for all.
    const OpcionesCli& primera = plan.trabajos.front().opciones;
    if (!primera.simulacion && !primera.sinDiario) {
        try {
            enDiario.emplace();
            enDiario->ruta = rutaDiarioParaEscribir(primera.archivoDiario, entorno.variable).string();
            diario = Diario::abrir(enDiario->ruta, true);
            const DatosEjecucion p = datosDelProceso();
            // Absolute, so that the undo finds the plan's password files from anywhere.
            enDiario->id = diario->empezarPlan(
                {std::filesystem::absolute(plan.archivo).string(), p.usuarioSo, p.equipo, p.pid});
        } catch (const std::exception& e) {
            // Opening the journal or starting the plan run failed before any run began, so no
            // destination was touched.
            throw FinDeOrden(SalidaFilasConProblemas, aUtf8(e.what()), "No se escribió nada en ningún destino.",
                             "Use --diario ARCHIVO para otro diario.");
        }
        // Every run is journaled under this plan run, which is what ordenDeshacerPlan later lists.
        for (TrabajoPlan& t : plan.trabajos)
            t.opciones.planDelDiario = enDiario->id;
    }

    // Each run's rows as its thread tells them, read by the progress line.
    std::vector<std::atomic<std::size_t>> hechas(plan.trabajos.size()), totales(plan.trabajos.size());
    std::vector<Turnos::Trabajo> trabajos;
    for (std::size_t i = 0; i < plan.trabajos.size(); ++i)
        trabajos.push_back({plan.trabajos[i].destino, [&, i] {
                                std::function<void(std::size_t, std::size_t)> avance;
                                // The callback is left empty when stderr is not a terminal,
                                // because no progress line is drawn then.
                                if (entorno.errorEsTerminal)
                                    avance = [&hechas, &totales, i](std::size_t h, std::size_t t) {
                                        totales[i].store(t);
                                        hechas[i].store(h);
                                    };
                                resultados[i] = enviar(plan.trabajos[i], entorno, std::move(avance));
                                return resultados[i].estado == SalidaBien;
                            }});
    // Turnos stops starting new runs on a received signal, just as detenerAlFallar stops them on a
    // failed run.
    Turnos turnos(std::move(trabajos), aLaVez, detenerAlFallar, [] { return senales::recibida() != 0; });
    bool dibujado = false;
    std::vector<std::chrono::steady_clock::time_point> comienzos(plan.trabajos.size());
    // Called by turnos.ejecutar to redraw one status line. It counts failed runs only among those
    // in the Terminado state.
    const auto dibujar = [&] {
        if (!entorno.errorEsTerminal)
            return;
        const auto estados = turnos.estados();
        std::size_t fallidos = 0;
        std::vector<FilasDeTurno> filas(estados.size());
        for (std::size_t i = 0; i < estados.size(); ++i) {
            filas[i] = {hechas[i].load(), totales[i].load()};
            comienzos[i] = turnos.comienzo(i);
            // A finished run's result is written before its state changes, under the same lock.
            if (estados[i] == EstadoTurno::Terminado && resultados[i].estado != SalidaBien)
                ++fallidos;
        }
        // '\r' goes back to the start of the line and "\x1b[K" clears what a longer earlier line
        // left to its right.
        err << '\r' << lineaPlan(plan, estados, comienzos, filas, fallidos, std::chrono::steady_clock::now(),
                                 columnasDeLaTerminal())
            << "\x1b[K" << std::flush;
        dibujado = true;
    };
    turnos.ejecutar(dibujar);
    // Ends the last progress line so that the summary starts on a line of its own.
    if (dibujado)
        err << '\n' << std::flush;

    if (diario) {
        try {
            // A signal during the plan marks the plan run as stopped rather than finished.
            diario->terminarPlan(enDiario->id, senales::recibida() ? EstadoEjecucion::Detenida : EstadoEjecucion::Terminada);
        } catch (const std::exception& e) {
            // Its runs are in the journal with their own ends: the undo still finds them.
            err << "envio-cli: aviso: " << paraTerminal(aUtf8(e.what())) << "\n";
        }
    }
    const int estado = estadoDelPlan(resultados);
    if (o.json) {
        // enDiario is passed so that the JSON can name the journal and the plan run id when one
        // was written.
        fin.objeto[QStringLiteral("plan")] = planJson(plan, aLaVez, resultados, enDiario);
        return fin(estado);
    }
    escribirResumenPlan(out, plan, aLaVez, resultados, enDiario);
    return salidaEscrita(out, err) ? estado : SalidaErrorDeUso;
}

int ordenDeshacerPlan(const OpcionesCli& o, std::ostream& out, std::ostream& err, const EntornoCli& entorno,
                      FinJson& fin)
{
    // The id must parse as a positive integer; anything else is a usage error, not a journal
    // error.
    const auto id = leerIdEjecucion(*o.deshacerPlan);
    if (!id)
        throw ErrorDeUso("el número del plan debe ser un entero positivo: \"" + *o.deshacerPlan + "\".");
    std::filesystem::path ruta;
    std::optional<EjecucionPlan> plan;
    std::vector<Ejecucion> ejecuciones;
    try {
        ruta = rutaDiario(o.archivoDiario, entorno.variable);
        const auto diario = Diario::abrir(ruta, false);
        if (!diario)
            throw FinDeOrden(SalidaFilasConProblemas, "no hay diario en " + ruta.string() + ".");
        plan = diario->plan(*id);
        if (!plan)
            throw FinDeOrden(SalidaFilasConProblemas, "el diario " + ruta.string() + " no tiene el plan " +
                                                          std::to_string(*id) + " (envio-cli diario lista las ejecuciones).");
        ejecuciones = diario->ejecucionesDelPlan(*id);
    } catch (const FinDeOrden&) {
        throw;
    } catch (const std::exception& e) {
        throw FinDeOrden(SalidaFilasConProblemas, aUtf8(e.what()));
    }
    // Each destination's password as the plan gives it, when the file still reads; else as
    // for a single undo (--destino-clave-archivo, the variable, the terminal).
    std::optional<Plan> leido;
    try {
        // The plan file is reread with default options, only to find each destination's password
        // file; a plan that no longer reads gives a warning instead of ending the order.
        leido = leerPlan(plan->archivo, OpcionesCli{}, entorno.variable);
    } catch (const ErrorDeUso& e) {
        err << "envio-cli: aviso: el plan ya no se puede leer (" << paraTerminal(e.what())
            << "): las claves se toman como en envio-cli deshacer ID.\n";
    }
    if (!o.json)
        out << (o.simulacion ? "Simulación de deshacer el plan " : "Deshacer el plan ") << *id << " ("
            << paraTerminal(plan->archivo) << "): " << ejecuciones.size()
            << (ejecuciones.size() == 1 ? " ejecución" : " ejecuciones") << ", de la última a la primera.\n"
            << std::flush;
    int peor = SalidaBien;
    std::size_t deshechas = 0, conProblemas = 0, dejadas = 0;
    QJsonArray lista;
    // Newest run first, so later writes are undone before the earlier ones they may have
    // overwritten.
    for (auto e = ejecuciones.rbegin(); e != ejecuciones.rend(); ++e) {
        QJsonObject item{{QStringLiteral("ejecucion"), qint64(e->id)}};
        // After a signal, each remaining run is listed as not started and counted among those
        // left.
        if (senales::recibida()) {
            item[QStringLiteral("estado")] = QStringLiteral("no empezada");
            lista.append(item);
            ++dejadas;
            continue;
        }
        if (e->deshechaPor) {
            if (!o.json)
                out << "\nEjecución " << e->id << ": ya la deshizo la ejecución " << *e->deshechaPor << "; se deja.\n";
            item[QStringLiteral("estado")] = QStringLiteral("ya deshecha");
            lista.append(item);
            ++dejadas;
            continue;
        }
        // Each undo is the single `deshacer ID` of that run, with the plan id cleared.
        OpcionesCli u = o;
        u.deshacerPlan.reset();
        u.argumentosOrden = {std::to_string(e->id)};
        // A password file given on the command line wins. Otherwise the first plan run with the
        // same destination server and user supplies one.
        if (!u.destino.archivoClave && leido)
            for (const TrabajoPlan& t : leido->trabajos)
                if (t.opciones.destino.servidor == e->destinoServidor && t.opciones.destino.usuario == e->destinoUsuario) {
                    u.destino.archivoClave = t.opciones.destino.archivoClave;
                    break;
                }
        int estado;
        if (o.json) {
            const ResultadoEnvio r = capturar(u, entorno, "deshacer", ordenDeshacer);
            estado = r.estado;
            item[QStringLiteral("estado")] = QStringLiteral("hecha");
            item[QStringLiteral("estadoSalida")] = estado;
            item[QStringLiteral("resultado")] = r.json;
            lista.append(item);
        } else {
            out << "\nEjecución " << e->id << ":\n" << std::flush;
            // In text mode each undo writes straight to the order's own streams, with no JSON end
            // object.
            FinJson sinJson{false, out, err, {}};
            try {
                estado = ordenDeshacer(u, out, err, entorno, sinJson);
            } catch (const FinDeOrden& f) {
                estado = escribirFinDeOrden(f, err, sinJson, u.orden);
            } catch (const ErrorDeUso& x) {
                estado = escribirFinDeOrden(FinDeOrden(SalidaErrorDeUso, x.what()), err, sinJson);
            }
        }
        ++(estado == SalidaBien ? deshechas : conProblemas);
        // The order's status is the highest among the undos; with statuses 0, 2 and 0, it is 2.
        peor = std::max(peor, estado);
    }
    // Runs left undone because of a signal make the order fail even when every undo that was made
    // went well.
    if (dejadas > 0 && senales::recibida())
        peor = std::max(peor, int(SalidaFilasConProblemas));
    if (o.json) {
        fin.objeto[QStringLiteral("plan")] =
            QJsonObject{{QStringLiteral("id"), qint64(*id)},
                        {QStringLiteral("archivo"), QString::fromStdString(plan->archivo)},
                        {QStringLiteral("diario"), QString::fromStdString(ruta.string())},
                        {QStringLiteral("ejecuciones"), lista}};
        return fin(peor);
    }
    out << "\nPlan " << *id << ": " << deshechas << " deshechas sin problemas, " << conProblemas << " con problemas, "
        << dejadas << " dejadas.\n";
    return salidaEscrita(out, err) ? peor : SalidaErrorDeUso;
}

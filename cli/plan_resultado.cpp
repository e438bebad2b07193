/*
 * Turns the results of a plan's runs into what the user sees: the plan's exit status, the text
 * summary, the JSON object, the listing printed by `--comprobar` and the one-line progress
 * display. `finDe` sorts each run into a `FinEnvio`, and the summary and JSON both tally those
 * ends in an array indexed by the enum's value. Both expect `resultados` to line up index by index
 * with `plan.trabajos`. The progress line reads `estados`, `comienzos` and `filas` in the same
 * order and cuts itself to the terminal width, counting UTF-8 characters.
 */
#include "cli/plan_resultado.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>

#include "cli/ejecutor.h"
#include "cli/texto_terminal.h"
#include "transfer/tipos_envio.h"

namespace {

// Caption of the run's kind, found by indexing `tiposEnvio()` with the enum's numeric value.
std::string nombreTipo(const TrabajoPlan& t) { return tiposEnvio()[std::size_t(t.opciones.tipo)].caption; }

std::string texto(const QJsonValue& v) { return v.toString().toUtf8().toStdString(); }

// UTF-8 characters, what a terminal's columns count.
std::size_t columnas(const std::string& s)
{
    // Counts every byte that is not a continuation byte (10xxxxxx): "…" is three bytes but one
    // column. A wide character still counts as a single column.
    std::size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

// `s` cut to `ancho` columns, "…" at the end when cut; never in the middle of a character.
std::string recortar(const std::string& s, std::size_t ancho)
{
    if (columnas(s) <= ancho)
        return s;
    std::string r;
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if ((c & 0xC0) != 0x80) {
            // Stops one column short of `ancho` to leave room for "…": with "abcdefg" and `ancho`
            // 5 it keeps "abcd", giving five columns. Continuation bytes after a kept lead byte
            // are always copied, so the cut falls only between characters.
            if (n + 1 >= ancho)
                break;
            ++n;
        }
        r += s[i];
    }
    // With `ancho` 0 even "…" would not fit, so the result is empty. With `ancho` 1 the loop stops
    // at the first character and only "…" is returned.
    return ancho > 0 ? r + "…" : std::string();
}

std::string duracion(std::chrono::steady_clock::duration d)
{
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    const std::string ss = std::to_string(s % 60);
    // Minutes and seconds, with the seconds padded to two digits: 125 s gives "2:05". Minutes
    // never roll into hours, so 3725 s gives "62:05".
    return std::to_string(s / 60) + ":" + (ss.size() < 2 ? "0" + ss : ss);
}

} // namespace

FinEnvio finDe(const ResultadoEnvio& r)
{
    // The order of these tests matters. A negative status marks a run that never started and is
    // tested before anything else. A status above 128, or a "detenido" object in the JSON, counts
    // as stopped rather than failed. Any other status that is not `SalidaBien` is a failure.
    if (r.estado < 0)
        return FinEnvio::NoEmpezado;
    if (r.estado == SalidaBien)
        return FinEnvio::Hecho;
    if (r.estado > 128 || r.json.value(QStringLiteral("detenido")).isObject())
        return FinEnvio::Detenido;
    return FinEnvio::Fallido;
}

const char* nombreFin(FinEnvio f)
{
    switch (f) {
    case FinEnvio::Hecho: return "hecho";
    case FinEnvio::Fallido: return "fallido";
    case FinEnvio::Detenido: return "detenido";
    case FinEnvio::NoEmpezado: return "no empezado";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

int estadoDelPlan(const std::vector<ResultadoEnvio>& resultados)
{
    // Starts from `SalidaBien`, so an empty list yields `SalidaBien`. Any run that never started
    // lifts the result to at least `SalidaFilasConProblemas`.
    int peor = SalidaBien;
    bool noEmpezados = false;
    for (const ResultadoEnvio& r : resultados) {
        peor = std::max(peor, r.estado);
        noEmpezados = noEmpezados || r.estado < 0;
    }
    if (noEmpezados)
        peor = std::max(peor, int(SalidaFilasConProblemas));
    return peor;
}

void escribirResumenPlan(std::ostream& out, const Plan& plan, unsigned aLaVez,
                         const std::vector<ResultadoEnvio>& resultados, const std::optional<PlanEnDiario>& enDiario)
{
    // Whether this was a dry run is read from the first run only, since `--dry-run` from the
    // plan's command line goes to every run.
    const bool simulacion = !plan.trabajos.empty() && plan.trabajos.front().opciones.simulacion;
    out << (simulacion ? "Simulación del plan " : "Plan ") << paraTerminal(plan.archivo) << ": "
        << plan.trabajos.size() << (plan.trabajos.size() == 1 ? " envío" : " envíos") << " de " << plan.pares
        << (plan.pares == 1 ? " par" : " pares") << ", " << aLaVez << " a la vez.\n\n";
    // One slot for each `FinEnvio` value, indexed by the enum.
    std::size_t cuenta[4] = {};
    std::vector<std::string> ejecuciones;
    for (std::size_t i = 0; i < plan.trabajos.size(); ++i) {
        const TrabajoPlan& t = plan.trabajos[i];
        // Indexed without a check: `resultados` must hold at least as many entries as
        // `plan.trabajos`.
        const ResultadoEnvio& r = resultados[i];
        const FinEnvio f = finDe(r);
        ++cuenta[int(f)];
        out << paraTerminal(t.nombrePar) << ", " << nombreTipo(t) << ": " << nombreFin(f);
        const QJsonObject d = r.json.value(QStringLiteral("diario")).toObject();
        if (!d.isEmpty()) {
            // Each journal execution id is kept so the closing line can tell whether any run
            // reached the journal.
            const std::string id = std::to_string(d.value(QStringLiteral("ejecucion")).toInteger());
            out << " (ejecución " << id << ")";
            ejecuciones.push_back(id);
        }
        out << ".\n";
        const QJsonObject c = r.json.value(QStringLiteral("cuentas")).toObject();
        if (!c.isEmpty()) {
            const auto n = [&](const char* k) { return c.value(QLatin1String(k)).toInteger(); };
            // Missing keys read as 0. A dry run shows "cambiarian" in place of "actualizadas". The
            // problem count sums "fallidas", "noCaben" and "enDuda".
            out << "  " << n("leidas") << " leídas, "
                << (simulacion ? std::to_string(n("cambiarian")) + " cambiarían, "
                               : std::to_string(n("actualizadas")) + " escritas, ")
                << n("yaIguales") << " ya iguales, " << n("noEncontradas") << " sin destino, "
                << n("fallidas") + n("noCaben") + n("enDuda") << " con problemas.\n";
        }
        // The first keys that failed, with the server's words.
        const QJsonArray fallidas = r.json.value(QStringLiteral("fallidas")).toArray();
        // Shows at most three failed keys and then a count of the rest: five failures print three
        // lines and "(y 2 más)".
        for (qsizetype k = 0; k < std::min<qsizetype>(fallidas.size(), 3); ++k) {
            const QJsonObject fila = fallidas[k].toObject();
            out << "  " << textoVisible(texto(fila.value(QStringLiteral("clave")))) << ": "
                << paraTerminal(texto(fila.value(QStringLiteral("mensaje")))) << "\n";
        }
        if (fallidas.size() > 3)
            out << "  (y " << fallidas.size() - 3 << " más)\n";
        // Why it failed or stopped: the run's own words.
        if (f == FinEnvio::Detenido || f == FinEnvio::Fallido) {
            const QJsonObject det = r.json.value(QStringLiteral("detenido")).toObject();
            // A string "error" wins over the "motivo" inside "detenido". When neither is present,
            // `motivo` is empty and no line is printed.
            std::string motivo = r.json.value(QStringLiteral("error")).isString()
                                     ? texto(r.json.value(QStringLiteral("error")))
                                     : texto(det.value(QStringLiteral("motivo")));
            if (!motivo.empty())
                out << "  " << paraTerminal(motivo, true) << "\n";
        }
        // Walks `avisos` line by line. A missing final newline is clamped to the string's end, and
        // `fin + 1` past the end stops the loop. Only lines starting with the warning prefix are
        // kept, and `substr(11)` drops "envio-cli: " but keeps "aviso: ".
        for (std::size_t a = 0; a < r.avisos.size();) {
            const std::size_t fin = std::min(r.avisos.find('\n', a), r.avisos.size());
            const std::string linea = r.avisos.substr(a, fin - a);
            // The error was said above; warnings stay.
            if (linea.rfind("envio-cli: aviso: ", 0) == 0)
                out << "  " << linea.substr(11) << "\n";
            a = fin + 1;
        }
    }
    out << "\nHechos " << cuenta[int(FinEnvio::Hecho)] << " de " << plan.trabajos.size() << "; fallidos "
        << cuenta[int(FinEnvio::Fallido)] << "; detenidos " << cuenta[int(FinEnvio::Detenido)] << "; no empezados "
        << cuenta[int(FinEnvio::NoEmpezado)] << ".\n";
    // With a journal but no run ids, the footer says there is nothing to undo. Otherwise it prints
    // the undo command with the plan id.
    if (enDiario && ejecuciones.empty())
        out << "Diario: plan " << enDiario->id << " en " << paraTerminal(enDiario->ruta)
            << " (ningún envío llegó a empezar su ejecución: no hay nada que deshacer).\n";
    else if (enDiario)
        out << "Diario: plan " << enDiario->id << " en " << paraTerminal(enDiario->ruta)
            << " (para deshacerlo: envio-cli deshacer --plan " << enDiario->id << ").\n";
}

// Builds the same tallies as the text summary, so the counts in both outputs agree.
QJsonObject planJson(const Plan& plan, unsigned aLaVez, const std::vector<ResultadoEnvio>& resultados,
                     const std::optional<PlanEnDiario>& enDiario)
{
    QJsonArray envios;
    std::size_t cuenta[4] = {};
    for (std::size_t i = 0; i < plan.trabajos.size(); ++i) {
        const TrabajoPlan& t = plan.trabajos[i];
        const ResultadoEnvio& r = resultados[i];
        const FinEnvio f = finDe(r);
        ++cuenta[int(f)];
        // "numeroPar" is 1-based. A run that never started gets null for both "estadoSalida" and
        // "resultado".
        envios.append(QJsonObject{
            {QStringLiteral("par"), QString::fromStdString(t.nombrePar)},
            {QStringLiteral("numeroPar"), qint64(t.par + 1)},
            {QStringLiteral("tipo"), QString::fromStdString(nombreTipo(t))},
            {QStringLiteral("estado"), QString::fromLatin1(nombreFin(f))},
            {QStringLiteral("estadoSalida"), r.estado < 0 ? QJsonValue() : QJsonValue(r.estado)},
            {QStringLiteral("resultado"), r.estado < 0 ? QJsonValue() : QJsonValue(r.json)}});
    }
    return {{QStringLiteral("archivo"), QString::fromStdString(plan.archivo)},
            {QStringLiteral("pares"), qint64(plan.pares)},
            {QStringLiteral("trabajos"), qint64(aLaVez)},
            {QStringLiteral("diario"), enDiario ? QJsonValue(QJsonObject{{QStringLiteral("archivo"), QString::fromStdString(enDiario->ruta)},
                                                                     {QStringLiteral("plan"), qint64(enDiario->id)}})
                                                : QJsonValue()},
            {QStringLiteral("simulacion"), !plan.trabajos.empty() && plan.trabajos.front().opciones.simulacion},
            {QStringLiteral("cuentas"),
             QJsonObject{{QStringLiteral("envios"), qint64(plan.trabajos.size())},
                         {QStringLiteral("hechos"), qint64(cuenta[int(FinEnvio::Hecho)])},
                         {QStringLiteral("fallidos"), qint64(cuenta[int(FinEnvio::Fallido)])},
                         {QStringLiteral("detenidos"), qint64(cuenta[int(FinEnvio::Detenido)])},
                         {QStringLiteral("noEmpezados"), qint64(cuenta[int(FinEnvio::NoEmpezado)])}}},
            {QStringLiteral("envios"), envios}};
}

void escribirComprobacion(std::ostream& out, const Plan& plan, unsigned aLaVez)
{
    out << "Plan " << paraTerminal(plan.archivo) << " correcto: " << plan.trabajos.size()
        << (plan.trabajos.size() == 1 ? " envío" : " envíos") << " de " << plan.pares
        << (plan.pares == 1 ? " par" : " pares") << ", " << aLaVez << " a la vez.\n";
    for (const TrabajoPlan& t : plan.trabajos) {
        const OpcionesCli& o = t.opciones;
        out << "  " << paraTerminal(t.nombrePar) << ", " << nombreTipo(t) << ": " << paraTerminal(o.origen.compania)
            << " (" << paraTerminal(o.origen.servidor) << ") a " << paraTerminal(o.destino.compania) << " ("
            << paraTerminal(o.destino.servidor) << ")";
        // Only kinds whose `usaDesde` is set print their lower bound and, if given, their upper
        // bound.
        if (tiposEnvio()[std::size_t(o.tipo)].usaDesde)
            out << ", mayores que " << paraTerminal(o.desde) << (o.hasta ? " y hasta " + paraTerminal(*o.hasta) : "");
        out << (o.porFila ? ", por fila" : "") << (o.simulacion ? ", simulación" : "") << ".\n";
    }
}

std::string lineaPlan(const Plan& plan, const std::vector<EstadoTurno>& estados,
                      const std::vector<std::chrono::steady_clock::time_point>& comienzos,
                      const std::vector<FilasDeTurno>& filas, std::size_t fallidos,
                      std::chrono::steady_clock::time_point ahora, int columnasTerminal)
{
    // `filas` may be shorter than `estados`, so its length is checked before use. Rows show only
    // once a run's total is known, that is, when it is above 0.
    std::size_t terminados = 0;
    std::string enCurso;
    for (std::size_t i = 0; i < estados.size(); ++i) {
        if (estados[i] == EstadoTurno::Terminado)
            ++terminados;
        if (estados[i] == EstadoTurno::EnCurso)
        {
            enCurso += (enCurso.empty() ? "" : ", ") + plan.trabajos[i].nombrePar + " " + nombreTipo(plan.trabajos[i]);
            if (i < filas.size() && filas[i].total > 0)
                enCurso += " " + std::to_string(filas[i].hechas) + "/" + std::to_string(filas[i].total);
            enCurso += " " + duracion(ahora - comienzos[i]);
        }
    }
    // Terminated runs are counted against all of `estados`, so "3/8 hechos" means three of eight
    // have ended, failures included.
    std::string linea = "Plan: " + std::to_string(terminados) + "/" + std::to_string(estados.size()) + " hechos";
    if (fallidos > 0)
        linea += " (" + std::to_string(fallidos) + (fallidos == 1 ? " falló)" : " fallaron)");
    // The whole in-progress text, pair names included, passes through `paraTerminal` once. The
    // width used below never drops under 20, so a narrower terminal still gets 19 columns.
    if (!enCurso.empty())
        linea += "; en curso: " + paraTerminal(enCurso);
    // One column short of the terminal: a full line would wrap on some terminals.
    return recortar(linea, std::size_t(std::max(columnasTerminal, 20) - 1));
}

/*
 * Implements `envio-cli diario` and the helpers that the send and undo commands share with it:
 * where the journal lives, how a typed run id is read, and how a run is shown as text, CSV or
 * JSON. `mostrarDiario` opens the journal without creating it and then does one of three things:
 * it purges old runs, lists every run, or shows one run and checks its rows against their
 * checksums. The rendering functions get a run's rows through a `recorrer` callback rather than a
 * container. The same walk over the journal can then feed the terminal view, the `--report` CSV
 * and the JSON object, and each caller decides how many rows to keep.
 */
#include "cli/orden_diario.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include <QJsonArray>
#include <QJsonObject>
#include <QSaveFile>

#include <sstream>

#include "cli/descripcion_enlace.h"
#include "cli/ejecutor.h"
#include "cli/opciones.h"
#include "cli/resumen.h"
#include "cli/salida_json.h"
#include "cli/senales.h"
#include "cli/texto_terminal.h"
#include "journal/diario.h"
#include "settings/directorio_estado.h"

namespace fs = std::filesystem;

bool escribirInforme(const std::string& ruta, const std::string& texto)
{
    std::error_code ec;
    // When `status` fails, for instance because the report does not exist yet, `ec` is set and the
    // type check is skipped, so a new file is allowed.
    const auto estado = fs::status(ruta, ec);
    // Renaming over a device or a FIFO would replace it: only a regular file, or a new one.
    if (!ec && estado.type() != fs::file_type::regular)
        return false;
    // `QSaveFile` writes to a temporary file and renames it over `ruta` only in `commit()`. If
    // `open` fails, or fewer bytes than `texto.size()` are written, `commit` is never reached: the
    // object is destroyed uncommitted and any earlier report stays as it was.
    QSaveFile f(QString::fromLocal8Bit(ruta.data(), qsizetype(ruta.size())));
    return f.open(QIODevice::WriteOnly) && f.write(texto.data(), qint64(texto.size())) == qint64(texto.size()) &&
           f.commit();
}

namespace {

// The sets a run's bytes are in, as the journal kept them (Windows-1252 for runs that did not say).
JuegosTexto juegosDe(const Ejecucion& e)
{
    return {JuegoCaracteres::deNombre(e.juegoClaves), JuegoCaracteres::deNombre(e.juegoValores)};
}

} // namespace

namespace {

// Every exit, success or failure, goes through `fin(status, message)`. Fields such as `diario`,
// `ejecuciones` or `purgadas` are put in `fin.objeto` before that call so that they travel with
// the result.
int mostrarDiario(const OpcionesCli& o, std::ostream& out, std::ostream& err, const EntornoCli& entorno)
{
    FinJson fin{o.json, out, err, cabeceraJson("diario", entorno.version)};
    fs::path ruta;
    std::unique_ptr<Diario> diario;
    try {
        ruta = rutaDiario(o.archivoDiario, entorno.variable);
        // The path is recorded before the open, so an open failure still says which file was
        // meant.
        fin.objeto[QStringLiteral("diario")] = QString::fromStdString(ruta.string());
        // Looking creates nothing.
        diario = Diario::abrir(ruta, false);
    } catch (const std::exception& e) {
        err << "envio-cli: " << paraTerminal(comoMotivo(aUtf8(e.what())), true) << '\n';
        return fin(SalidaFilasConProblemas, aUtf8(e.what()));
    }
    std::optional<std::int64_t> id;
    // The id is read only after the path has been resolved and opened, so a bad journal path is
    // reported ahead of a bad id.
    if (!o.argumentosOrden.empty()) {
        id = leerIdEjecucion(o.argumentosOrden[0]);
        if (!id) {
            err << "envio-cli: el número de ejecución debe ser un entero positivo: \""
                << paraTerminal(o.argumentosOrden[0]) << "\".\n" << lineaDeAyuda(o.orden) << '\n';
            return fin(SalidaErrorDeUso,
                       "el número de ejecución debe ser un entero positivo: \"" + o.argumentosOrden[0] + "\".");
        }
    }
    // A null journal is shown as a file that does not exist yet. A plain listing ends well with an
    // empty list, while a single run or a purge has nothing to act on and fails.
    if (!diario) {
        if (id || o.purgar) {
            err << "envio-cli: no hay diario en " << paraTerminal(ruta.string()) << ".\n";
            return fin(SalidaFilasConProblemas, "no hay diario en " + ruta.string() + ".");
        }
        if (!o.json)
            out << "Diario " << paraTerminal(ruta.string()) << "\nNo hay ejecuciones en el diario (el archivo aún no existe).\n";
        // The key is set even when empty, so JSON readers always find `ejecuciones`.
        fin.objeto[QStringLiteral("ejecuciones")] = QJsonArray();
        return fin(SalidaBien);
    }
    try {
        if (o.purgar) {
            // A signal before the purge began leaves the journal untouched; once begun, the
            // purge is one transaction of the journal and ends whole or not at all.
            if (const int s = senales::recibida()) {
                err << "envio-cli: " << senales::motivo(s) << "; no se purgó nada.\n";
                return fin(128 + s, senales::motivo(s) + "; no se purgó nada.");
            }
            // The cut-off is now minus the given days in seconds: `--purgar 30` gives now −
            // 2,592,000. `std::stol` throws on a non-number, and the outer catch turns that into a
            // failing exit.
            const std::time_t limite = std::time(nullptr) - std::time_t(std::stol(*o.purgar)) * 86400;
            std::tm tm{};
            gmtime_r(&limite, &tm);
            char b[32];
            // The cut-off is formatted in UTC in the same `…T…Z` shape that `horaLocal` reads
            // back, which is how the journal's stamps are compared against it. The result is 20
            // characters, within `b[32]`.
            std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
            const auto r = diario->purgar(b);
            if (!o.json) {
                out << "Se olvidaron " << r.olvidadas << " ejecuciones de hace más de " << *o.purgar << " días.\n";
                // Rows of that age that were kept are reported only when there are some.
                if (r.conservadas)
                    out << "Se conservaron " << r.conservadas
                        << " de esa edad: siguen en curso (o su proceso sigue vivo), o no se sabe si terminaron.\n";
            }
            fin.objeto[QStringLiteral("purgadas")] = qint64(r.olvidadas);
            fin.objeto[QStringLiteral("conservadas")] = qint64(r.conservadas);
            return fin(SalidaBien);
        }
        if (!id) {
            const auto lista = diario->ejecuciones();
            if (!o.json)
                escribirListaDiario(out, ruta, lista);
            QJsonArray ejecuciones;
            for (const Ejecucion& e : lista)
                ejecuciones.append(ejecucionJson(e));
            fin.objeto[QStringLiteral("ejecuciones")] = ejecuciones;
            return fin(SalidaBien);
        }
        const auto e = diario->ejecucion(*id);
        if (!e) {
            err << "envio-cli: la ejecución " << *id << " no está en el diario " << paraTerminal(ruta.string()) << ".\n";
            return fin(SalidaFilasConProblemas,
                       "la ejecución " + std::to_string(*id) + " no está en el diario " + ruta.string() + ".");
        }
        // Each call of this lambda walks the run's rows in the journal afresh. Both the view and
        // the CSV below receive it, so the journal is read once per use.
        const auto filas = [&](const std::function<void(const FilaDiario&)>& f) { diario->recorrerFilas(*id, f); };
        if (o.json)
            fin.objeto[QStringLiteral("ejecucion")] = ejecucionJson(*e, filas);
        else
            escribirEjecucion(out, *e, filas);
        const auto comprobacion = diario->comprobarFilas(*id);
        if (comprobacion.danadas) {
            err << "envio-cli: " << paraTerminal(mensajeFilasDanadas(ruta, *id, comprobacion)) << '\n';
        }
        if (o.informe) {
            std::ostringstream csv;
            escribirFilasCsv(csv, *e, filas);
            // A report that cannot be written ends the command with a failure even if every row is
            // intact.
            if (!escribirInforme(*o.informe, csv.str())) {
                err << "envio-cli: no se pudo escribir el informe " << paraTerminal(*o.informe) << ".\n";
                return fin(SalidaFilasConProblemas, "no se pudo escribir el informe " + *o.informe + ".");
            }
        }
        if (comprobacion.danadas)
            return fin(SalidaFilasConProblemas, mensajeFilasDanadas(ruta, *id, comprobacion));
        return fin(SalidaBien);
    } catch (const std::exception& e) {
        err << "envio-cli: " << paraTerminal(comoMotivo(aUtf8(e.what())), true) << '\n';
        return fin(SalidaFilasConProblemas, aUtf8(e.what()));
    }
}

} // namespace

int ordenDiario(const OpcionesCli& o, std::ostream& out, std::ostream& err, const EntornoCli& entorno)
{
    // When `salidaEscrita(out, err)` is false, the result becomes `SalidaErrorDeUso`, replacing
    // even a success.
    const int estado = mostrarDiario(o, out, err, entorno);
    return salidaEscrita(out, err) ? estado : SalidaErrorDeUso;
}

std::string mensajeFilasDanadas(const fs::path& ruta, std::int64_t id, const ComprobacionFilas& c)
{
    // Example: 2 damaged out of 50 rows in run 7 reads "… 2 de las 50 filas de la ejecución 7 …",
    // followed by the first damaged key in UTF-8.
    return "el diario " + ruta.string() + " está dañado: " + std::to_string(c.danadas) + " de las " +
           std::to_string(c.filas) + " filas de la ejecución " + std::to_string(id) +
           " no coinciden con su suma de control (la primera, clave " + aUtf8(c.primeraDanada) +
           "); no se puede deshacer con él.";
}

fs::path rutaDiario(const std::optional<std::string>& opcion,
                    const std::function<std::optional<std::string>(const std::string&)>& variable)
{
    if (opcion)
        return fs::path(*opcion);
    // Without `--diario`, the file is `diario.sqlite` in the directory that `directorioEstado`
    // derives from the environment through `variable`.
    return directorioEstado(variable) / "diario.sqlite";
}

fs::path rutaDiarioParaEscribir(const std::optional<std::string>& opcion,
                                const std::function<std::optional<std::string>(const std::string&)>& variable)
{
    const fs::path ruta = rutaDiario(opcion, variable);
    // Only the default state directory is prepared. A path given with `--diario` keeps whatever
    // directory the operator chose.
    if (!opcion)
        prepararDirectorioPrivado(ruta.parent_path());
    return ruta;
}

std::optional<std::int64_t> leerIdEjecucion(const std::string& texto)
{
    std::int64_t id = 0;
    const char* fin = texto.data() + texto.size();
    // `from_chars` rejects a leading `+` or spaces and reports overflow through `ec`. So `"12"`
    // gives 12, while `"12x"` (because `p != fin`), `"0"`, `"-3"`, `"+5"`, `""` and a 20-digit
    // number all give `nullopt`.
    const auto [p, ec] = std::from_chars(texto.data(), fin, id);
    if (texto.empty() || ec != std::errc() || p != fin || id <= 0)
        return std::nullopt;
    return id;
}

std::string horaLocal(const std::string& utc)
{
    std::tm tm{};
    char z = 0;
    // `%c` must catch a trailing `Z`. A stamp without it makes the count 6, and any other letter
    // fails the `z` check, so in both cases the text is returned unchanged. Anything after the `Z`
    // is ignored.
    if (std::sscanf(utc.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &z) != 7 ||
        z != 'Z')
        return utc;
    // `std::tm` counts years from 1900 and months from 0. `timegm` then reads the fields as UTC,
    // and `localtime_r` converts them to the machine's zone.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    const std::time_t t = timegm(&tm);
    std::tm local{};
    localtime_r(&t, &local);
    char b[32];
    // The result is always 19 characters long, which matches the width of the list's `Inicio`
    // column.
    std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &local);
    return b;
}

std::string descripcionTipo(const Ejecucion& e)
{
    // An undo run whose target id was not recorded is shown as "deshacer ?".
    if (e.clase == "deshacer")
        return "deshacer " + (e.deshace ? std::to_string(*e.deshace) : std::string("?"));
    return e.desde.empty() ? e.tipoNombre : e.tipoNombre + " > " + e.desde;
}

namespace {

std::string columna(const std::string& texto, std::size_t ancho, bool derecha = false)
{
    // Widths count characters, not UTF-8 bytes.
    std::size_t caracteres = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. "Ejecución" is 10 bytes
    // but 9 characters, so a width of 12 pads it with 3 spaces.
    for (unsigned char c : texto)
        caracteres += (c & 0xC0) != 0x80;
    // Text that is already as wide as the column, or wider, is returned whole and never cut; such
    // a row pushes the following columns to the right.
    if (caracteres >= ancho)
        return texto;
    const std::string relleno(ancho - caracteres, ' ');
    return derecha ? relleno + texto : texto + relleno;
}

std::string textoEstado(const Ejecucion& e)
{
    switch (e.estado) {
    case EstadoEjecucion::Terminada: return "terminada";
    case EstadoEjecucion::Detenida: return "detenida";
    case EstadoEjecucion::EnCurso: break;
    }
    // No end: still running, or the process died (killed, machine down); only this machine's
    // processes can be asked.
    switch (procesoDe(e)) {
    case ProcesoEjecucion::Vivo: return "en curso";
    case ProcesoEjecucion::Muerto: return "interrumpida";
    case ProcesoEjecucion::Desconocido: break;
    }
    // Reached when `procesoDe` cannot tell, for example for a run started on another machine.
    return "sin terminar";
}

std::int64_t escritas(const Ejecucion& e)
{
    // Without the final counts, a run that never finished shows the rows it journaled minus the
    // doubtful ones: 120 noted with 20 doubtful shows 100.
    return e.cuentas ? e.cuentas->escritas : e.filasAnotadas - e.filasDudosas;
}

std::string lado(const std::string& compania, const std::string& servidor)
{
    return paraTerminal(compania + " en " + servidor);
}

} // namespace

void escribirListaDiario(std::ostream& out, const fs::path& ruta, const std::vector<Ejecucion>& lista)
{
    out << "Diario " << ruta.string() << "\n";
    if (lista.empty()) {
        out << "No hay ejecuciones en el diario.\n";
        return;
    }
    // The header uses the same widths and alignment as each row below, so the columns line up.
    out << "\n"
        << columna("ID", 6, true) << "  " << columna("Inicio", 19) << "  " << columna("Tipo", 20) << "  "
        << columna("Escritas", 8, true) << "  " << columna("Estado", 12) << "  " << columna("Deshecha", 8) << "  "
        << "Origen -> Destino\n";
    for (const Ejecucion& e : lista) {
        // An undo run only writes to a destination, so it shows that side alone; every other run
        // shows "origen -> destino".
        std::string lados = e.clase == "deshacer" ? lado(e.destinoCompania, e.destinoServidor)
                                                  : lado(e.origenCompania, e.origenServidor) + " -> " +
                                                        lado(e.destinoCompania, e.destinoServidor);
        out << columna(std::to_string(e.id), 6, true) << "  " << columna(horaLocal(e.inicio), 19) << "  "
            << columna(descripcionTipo(e), 20) << "  " << columna(std::to_string(escritas(e)), 8, true) << "  "
            << columna(textoEstado(e), 12) << "  "
            << columna(e.deshechaPor ? "por " + std::to_string(*e.deshechaPor) : "no", 8) << "  " << lados << "\n";
    }
}

// The walk is never stopped early. After `maxFilas` rows the callback only counts and skips, so
// `n` ends at the total.
void escribirEjecucion(std::ostream& out, const Ejecucion& e,
                       const std::function<void(const std::function<void(const FilaDiario&)>&)>& recorrer,
                       std::size_t maxFilas)
{
    out << "Ejecución " << e.id << ": ";
    if (e.clase == "deshacer")
        out << "deshace la ejecución " << (e.deshace ? std::to_string(*e.deshace) : std::string("?")) << " ("
            << e.tipoNombre << ")\n";
    else
        out << "envío de " << e.tipoNombre << (e.desde.empty() ? "" : ", documentos mayores que " + e.desde) << "\n";
    out << "  Inicio:     " << horaLocal(e.inicio) << " (hora local)\n";
    out << "  Fin:        " << (e.fin.empty() ? std::string("-") : horaLocal(e.fin)) << "\n";
    out << "  Estado:     " << textoEstado(e) << "\n";
    out << "  Usuario:    " << paraTerminal(e.usuarioSo) << " en " << paraTerminal(e.equipo) << " (proceso " << e.pid << ")\n";
    if (e.clase != "deshacer")
        out << "  Origen:     compañía " << lado(e.origenCompania, e.origenServidor) << ", usuario "
            << paraTerminal(e.origenUsuario) << "\n";
    out << "  Destino:    compañía " << lado(e.destinoCompania, e.destinoServidor) << ", usuario "
        << paraTerminal(e.destinoUsuario) << "\n";
    if (e.clase != "deshacer")
        out << "  Enlaces:    origen " << textoEnlace(e.enlaceOrigen) << "; destino " << textoEnlace(e.enlaceDestino)
            << "\n";
    else
        out << "  Enlace:     destino " << textoEnlace(e.enlaceDestino) << "\n";
    const JuegosTexto j = juegosDe(e);
    // The line about character sets appears only when the journal recorded a set for values;
    // `juegosDe` still supplies defaults for the rows below.
    if (!e.juegoValores.empty())
        out << "  Juegos:     claves " << j.claves.nombre() << ", valores " << j.valores.nombre() << "\n";
    if (e.plan)
        out << "  Plan:       ejecución de plan " << *e.plan << "\n";
    out << "  Motor:      " << e.motor << "\n";
    if (e.cuentas) {
        const auto& c = *e.cuentas;
        out << "  Filas:      " << c.leidas << " leídas, " << c.escritas << " escritas, " << c.yaIguales
            << " ya iguales, " << c.sinDestino << " sin destino, " << c.fallidas << " fallidas";
        if (e.clase == "deshacer")
            out << ", " << c.cambiadas << " cambiadas después de la ejecución";
        else if (c.noCaben)
            out << ", " << c.noCaben << " no caben en el destino";
        out << "\n";
    }
    out << "  En el diario: " << e.filasAnotadas << " filas sobrescritas";
    if (e.filasDudosas)
        out << " (" << e.filasDudosas << " de un bloque cuya confirmación en el destino no se llegó a ver)";
    out << "\n";
    // The undo command is suggested only when the run has not been undone yet and overwrote at
    // least one row.
    if (e.deshechaPor)
        out << "  Deshecha por la ejecución " << *e.deshechaPor << ".\n";
    else if (e.filasAnotadas)
        out << "  Para deshacerla: envio-cli deshacer " << e.id << "\n";

    if (!e.filasAnotadas)
        return;
    out << avisoJuegos(j);
    out << "\nValores sobrescritos (clave: antes -> escrito)";
    // With 35 noted rows and the default of 20, the heading says that only the first 20 follow and
    // points to `--report` for all of them.
    if (std::size_t(e.filasAnotadas) > maxFilas)
        out << ", los primeros " << maxFilas << "; --report ARCHIVO los escribe todos";
    out << ":\n";
    std::size_t n = 0;
    recorrer([&](const FilaDiario& f) {
        if (n++ >= maxFilas)
            return;
        out << "  " << claveEnTerminal(f.clave, j.claves) << ": " << vistaValor(f.anterior, 40, j.valores) << " -> "
            << vistaValor(f.nuevo, 40, j.valores) << (f.confirmada ? "" : "  (sin confirmar)")
            << (f.intacta ? "" : "  (DAÑADA: no coincide con su suma de control)") << "\n";
    });
}

void escribirFilasCsv(std::ostream& out, const Ejecucion& e,
                      const std::function<void(const std::function<void(const FilaDiario&)>&)>& recorrer)
{
    const JuegosTexto j = juegosDe(e);
    // Lines end in CRLF, the header included. The `_nulo` columns tell a null value apart from
    // whatever `valorCsv` prints for it.
    out << "clave,valor_anterior,anterior_nulo,valor_escrito,escrito_nulo,estado\r\n";
    recorrer([&](const FilaDiario& f) {
        out << campoCsv(aUtf8(f.clave, j.claves)) << ',' << campoCsv(valorCsv(f.anterior, j.valores)) << ','
            << (f.anterior.isNull() ? "sí" : "no") << ',' << campoCsv(valorCsv(f.nuevo, j.valores)) << ','
            << (f.nuevo.isNull() ? "sí" : "no") << ','
            << (!f.intacta ? "dañada" : f.confirmada ? "escrita" : "sin confirmar") << "\r\n";
    });
}

namespace {

QJsonValue valorJson(const db::Value& v, const JuegoCaracteres& juego)
{
    // A null becomes JSON null. Text bytes are decoded with the run's value set through
    // `textoBase`, and any other type goes through its `toString`.
    if (v.isNull())
        return QJsonValue();
    return v.type() == db::Value::Type::Text ? textoBase(v.bytes(), juego) : textoOperador(v.toString());
}

QJsonObject ladoJson(const std::string& servidor, const std::string& usuario, const std::string& compania,
                     const std::optional<db::LinkState>& enlace)
{
    return {{QStringLiteral("servidor"), textoOperador(servidor)},
            {QStringLiteral("usuario"), textoOperador(usuario)},
            {QStringLiteral("compania"), textoOperador(compania)},
            {QStringLiteral("enlace"), enlaceJson(enlace)}};
}

} // namespace

QJsonObject ejecucionJson(const Ejecucion& e,
                          const std::function<void(const std::function<void(const FilaDiario&)>&)>& recorrer,
                          std::size_t maxFilas)
{
    // The times stay as the journal's UTC stamps. Missing optional values (`deshace`,
    // `deshechaPor`, `fin`, `desde`, `plan`) become JSON null rather than being left out, so every
    // key is always present.
    QJsonObject j{{QStringLiteral("id"), qint64(e.id)},
                  {QStringLiteral("clase"), textoOperador(e.clase)},
                  {QStringLiteral("deshace"), e.deshace ? QJsonValue(qint64(*e.deshace)) : QJsonValue()},
                  {QStringLiteral("deshechaPor"), e.deshechaPor ? QJsonValue(qint64(*e.deshechaPor)) : QJsonValue()},
                  {QStringLiteral("inicio"), textoOperador(e.inicio)},
                  {QStringLiteral("fin"), e.fin.empty() ? QJsonValue() : textoOperador(e.fin)},
                  {QStringLiteral("estado"), textoOperador(textoEstado(e))},
                  {QStringLiteral("usuarioSo"), textoOperador(e.usuarioSo)},
                  {QStringLiteral("equipo"), textoOperador(e.equipo)},
                  {QStringLiteral("pid"), qint64(e.pid)},
                  {QStringLiteral("origen"), e.clase == "deshacer" ? QJsonValue()
                                                                  : ladoJson(e.origenServidor, e.origenUsuario,
                                                                             e.origenCompania, e.enlaceOrigen)},
                  {QStringLiteral("destino"), ladoJson(e.destinoServidor, e.destinoUsuario, e.destinoCompania,
                                                          e.enlaceDestino)},
                  {QStringLiteral("tipo"), QJsonObject{{QStringLiteral("numero"), e.tipo},
                                                       {QStringLiteral("nombre"), textoBase(e.tipoNombre)}}},
                  {QStringLiteral("desde"), e.desde.empty() ? QJsonValue() : textoOperador(e.desde)},
                  {QStringLiteral("motor"), textoOperador(e.motor)},
                  {QStringLiteral("plan"), e.plan ? QJsonValue(qint64(*e.plan)) : QJsonValue()},
                  {QStringLiteral("filasAnotadas"), qint64(e.filasAnotadas)},
                  {QStringLiteral("filasDudosas"), qint64(e.filasDudosas)}};
    // `cuentas` stays null for a run that never recorded its final counts, unlike the text view,
    // which omits the line.
    QJsonValue cuentas;
    if (e.cuentas)
        cuentas = QJsonObject{{QStringLiteral("leidas"), qint64(e.cuentas->leidas)},
                              {QStringLiteral("escritas"), qint64(e.cuentas->escritas)},
                              {QStringLiteral("yaIguales"), qint64(e.cuentas->yaIguales)},
                              {QStringLiteral("sinDestino"), qint64(e.cuentas->sinDestino)},
                              {QStringLiteral("fallidas"), qint64(e.cuentas->fallidas)},
                              {QStringLiteral("cambiadas"), qint64(e.cuentas->cambiadas)},
                              {QStringLiteral("noCaben"), qint64(e.cuentas->noCaben)}};
    j[QStringLiteral("cuentas")] = cuentas;
    const JuegosTexto juegos = juegosDe(e);
    j[QStringLiteral("juegos")] = QJsonObject{{QStringLiteral("claves"), textoOperador(juegos.claves.nombre())},
                                              {QStringLiteral("valores"), textoOperador(juegos.valores.nombre())}};
    // Rows are added only when a walk is given. The list calls this with the default empty
    // function, so its entries carry no `filas` key at all.
    if (recorrer) {
        QJsonArray filas;
        std::size_t n = 0;
        // As in the text view, the walk goes over every row and only the first `maxFilas` are
        // kept.
        recorrer([&](const FilaDiario& f) {
            if (n++ >= maxFilas)
                return;
            filas.append(QJsonObject{{QStringLiteral("clave"), textoBase(f.clave, juegos.claves)},
                                     {QStringLiteral("anterior"), valorJson(f.anterior, juegos.valores)},
                                     {QStringLiteral("escrito"), valorJson(f.nuevo, juegos.valores)},
                                     {QStringLiteral("confirmada"), f.confirmada}});
        });
        j[QStringLiteral("filas")] = filas;
    }
    return j;
}

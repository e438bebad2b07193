#include "cli/orden_enviar.h"

#include <QJsonObject>
#include <QSaveFile>
#include <QString>

#include <filesystem>
#include <memory>
#include <optional>
#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>

#include "cli/archivo_claves.h"
#include "cli/claves.h"
#include "cli/diario_envio.h"
#include "cli/ejecutor.h"
#include "cli/mensaje_conexion.h"
#include "cli/opciones.h"
#include "cli/orden_diario.h"
#include "cli/progreso.h"
#include "cli/registro_intentos.h"
#include "cli/resumen.h"
#include "cli/salida_json.h"
#include "cli/senales.h"
#include "cli/sesion.h"
#include "cli/texto_terminal.h"
#include "cli/texto_operador.h"
#include "cli/vista_previa.h"
#include "core/cp1252.h"
#include "core/guard.h"
#include "ctrlacceso/inicio_sesion.h"
#include "db/column_info.h"
#include "db/database.h"
#include "db/editable_row.h"
#include "db/error.h"
#include "db/query.h"
#include "transfer/conexion_companias.h"
#include "transfer/filtro_claves.h"
#include "transfer/sincronizacion.h"
#include "transfer/tipos_envio.h"
#include "transfer/transferencia.h"

namespace {

// What the per-row engine needs of the connections, as the main window holds it. Rows and
// providers go before the session's connections.
struct FilasPorFila {
    db::RowProvider PDestino;
    db::EditableRow CDestino;
    db::Query QAuditor;

    FilasPorFila(db::Database& DbCia, db::Database& DBEnvio)
        : PDestino(DBEnvio), QAuditor(DbCia, DbCia.defaultTransaction())
    {
        CDestino.setProvider(&PDestino);
    }
};

// The set of the kind's key column in the destination, for the keys the operator chose;
// Windows-1252, the product's, for a key column that is not text (the ids of documents).
JuegoCaracteres juegoDeLaClave(Sesion& sesion, const TipoEnvio& tipo)
{
    // A document's key is read as a number ("0100" is 100) and its column holds integers:
    // digits are the same bytes in every set, so no round trip asks for it.
    if (tipo.usaDesde)
        return JuegoCaracteres();
    try {
        const auto info = db::readColumnInfo(sesion.destino.companiaDb, tipo.tabla, tipo.columnaClave);
        return info && info->text() ? JuegoCaracteres::deId(info->charset) : JuegoCaracteres();
    } catch (const std::exception& e) {
        throw FinDeOrden(SalidaFilasConProblemas, aUtf8(sesion.motivoDeDetencion(e)), "No se escribió nada en el destino.");
    }
}

} // namespace

int ordenEnviar(const OpcionesCli& o, std::ostream& out, std::ostream& err, const EntornoCli& entorno, FinJson& fin)
{
    std::unique_ptr<DiarioDelEnvio> diario;
    std::optional<FiltroClaves> filtro;
    std::vector<std::string> clavesTecleadas;
    const TipoEnvio& tipo = tiposEnvio()[std::size_t(o.tipo)];
    Sesion sesion(o, out, err, entorno, fin, true);
    fin.objeto[QStringLiteral("sinDiario")] = o.sinDiario;
    fin.objeto[QStringLiteral("simulacion")] = o.simulacion;
    sesion.publicarLados();
    fin.objeto[QStringLiteral("tipo")] =
        QJsonObject{{QStringLiteral("numero"), o.tipo}, {QStringLiteral("nombre"), textoBase(tipo.caption)}};
    fin.objeto[QStringLiteral("desde")] = tipo.usaDesde ? textoOperador(o.desde) : QJsonValue();
    fin.objeto[QStringLiteral("hasta")] = tipo.usaDesde && o.hasta ? textoOperador(*o.hasta) : QJsonValue();
    fin.objeto[QStringLiteral("claves")] = o.archivoClaves ? textoOperador(*o.archivoClaves) : QJsonValue();
    fin.objeto[QStringLiteral("motor")] = o.porFila ? QStringLiteral("por-fila") : QStringLiteral("bloques");
    fin.objeto[QStringLiteral("informe")] = o.informe ? textoOperador(*o.informe) : QJsonValue();
    fin.objeto[QStringLiteral("diario")] = QJsonValue();

    // Opened before anything runs: a report that cannot be written is a usage error.
    sesion.abrirInforme();
    if (o.archivoClaves) {
        // Its keys are printed when the origin lacks them: never a password file.
        sesion.noEsArchivoDeClave(*o.archivoClaves, "el archivo de claves");
        clavesTecleadas = leerArchivoClaves(*o.archivoClaves);
    }
    sesion.pedirClaves();
    // The journal first: one that cannot be written stops the run before anything is read.
    if (!o.simulacion && !o.sinDiario) {
        try {
            diario = std::make_unique<DiarioDelEnvio>(rutaDiarioParaEscribir(o.archivoDiario, entorno.variable));
        } catch (const std::exception& e) {
            throw FinDeOrden(SalidaFilasConProblemas, aUtf8(e.what()), "No se escribió nada en el destino.",
                             "Use --diario ARCHIVO para otro diario, o --sin-diario.");
        }
    }

    sesion.conectar();
    FilasPorFila filas(sesion.origen.companiaDb, sesion.destino.companiaDb);

    Resumen resumen;
    // The chosen keys are looked for as the key column holds them, in its set.
    JuegoCaracteres juegoClaves;
    if (o.archivoClaves) {
        juegoClaves = juegoDeLaClave(sesion, tipo);
        ClavesEnJuego elegidas = clavesEnJuego(clavesTecleadas, juegoClaves);
        for (const std::string& tecleada : elegidas.noRepresentables)
            resumen.noRepresentable(tecleada);
        filtro.emplace(std::move(elegidas.bytes), tipo.usaDesde);
        resumen.setJuegoClaves(juegoClaves);
    }
    ProgresoTerminal barra(err, resumen);
    ObservadorEnvio& propio = entorno.errorEsTerminal ? static_cast<ObservadorEnvio&>(barra) : resumen;
    // A plan shows each run's rows on its own line.
    std::optional<AvisoDeAvance> avance;
    if (entorno.avance)
        avance.emplace(propio, entorno.avance);
    ObservadorEnvio& observador = avance ? static_cast<ObservadorEnvio&>(*avance) : propio;

    // The per-row engine keeps the key of its row under way here; the block engine, where it stopped.
    std::string claveBloque;
    auto claveActual = [&claveBloque]() -> std::string { return claveBloque; };
    // As in the window, an edit or post failure ends the run; here the row is reported
    // with its message instead of a box.
    // A lost link seen by an edit or post, when another attempt may follow: not the row's fault.
    bool enlaceCaido = false;
    std::string motivoCaida;
    auto alFallarEdicion = [&](db::EditableRow*, const db::Error& e, db::DataAction& accion) {
        accion = db::DataAction::Abort;
        if (o.reintentos > 0 && sesion.enlacePerdido(e)) {
            enlaceCaido = true;
            motivoCaida = sesion.motivoDeDetencion(e);
            return;
        }
        resumen.falloQueDetiene(claveActual(), e.what());
    };
    // Keys already reported: a new attempt after a lost link skips them, so that every row is
    // counted once however many attempts it took.
    Registro registro(observador, o.reintentos > 0, [&sesion] { return sesion.cortada(); });
    // After a lost link: a growing pause that listens for signals, then both companies again.
    // False when the run cannot go on (a signal, or the servers still out of reach).
    const auto reintentar = [&](unsigned intento, const std::string& motivoCp1252) {
        return reintentarTrasCaida(sesion, registro, intento, o.reintentos, motivoCp1252);
    };
    filas.CDestino.onEditError = alFallarEdicion;
    filas.CDestino.onPostError = alFallarEdicion;

    if (!o.json) {
        out << (o.simulacion ? "Simulación de envío de " : "Envío de ") << tipo.caption << " de la compañía "
            << paraTerminal(o.origen.compania) << " (" << paraTerminal(o.origen.servidor) << ") a la compañía "
            << paraTerminal(o.destino.compania) << " (" << paraTerminal(o.destino.servidor) << ")";
        if (tipo.usaDesde)
            out << ", documentos mayores que " << paraTerminal(o.desde);
        if (tipo.usaDesde && o.hasta)
            out << " y hasta " << paraTerminal(*o.hasta);
        if (filtro)
            out << (filtro->cantidad() == 1 ? std::string(", solo la clave de ")
                                            : ", solo las " + std::to_string(filtro->cantidad()) + " claves de ")
                << paraTerminal(*o.archivoClaves);
        out << "\n";
        // Nothing is written to the destination when the summary could not be read afterwards.
        if (!salidaEscrita(out, err))
            return SalidaErrorDeUso;
    }

    DiarioEjecucion* ejecucion = nullptr;
    if (diario) {
        DatosEjecucion d = datosDelProceso();
        sesion.anotarLados(d);
        d.tipo = o.tipo;
        d.tipoNombre = tipo.caption;
        d.desde = tipo.usaDesde ? o.desde : std::string();
        d.motor = o.porFila ? "por-fila" : "bloques";
        d.plan = o.planDelDiario;
        try {
            ejecucion = &diario->empezar(d);
            if (o.archivoClaves)
                ejecucion->setJuegoClaves(juegoClaves.nombre());
        } catch (const std::exception& e) {
            throw FinDeOrden(SalidaFilasConProblemas, aUtf8(e.what()), "No se escribió nada en el destino.");
        }
    }

    // The rows written (or that would be) reach the report and the dry run's summary as they
    // reach the journal.
    QSaveFile* informe = sesion.informe();
    if (informe)
        informe->write(CabeceraInformeCsv);
    std::optional<VistaPrevia> vista;
    if (informe || (o.simulacion && o.muestra > 0))
        vista.emplace(ejecucion, informe, o.simulacion ? "cambiaría" : "actualizada", o.simulacion ? o.muestra : 0);
    if (vista)
        vista->setJuegoClaves(juegoClaves);
    DiarioEscrituras* escrituras = vista ? &*vista : static_cast<DiarioEscrituras*>(ejecucion);
    const std::optional<std::string> hasta = o.hasta ? std::optional(delOperador(*o.hasta)) : std::nullopt;

    for (unsigned intento = 0;; ++intento) {
        try {
            if (o.porFila) {
                Transferencia t(filas.QAuditor, filas.CDestino);
                t.setModoEjecutor(true);
                t.setDiario(escrituras);
                t.setParada(&sesion.parada());
                t.setClaveEnCurso(&claveBloque);
                if (hasta)
                    t.setHasta(leerHasta(*hasta));
                if (filtro || intento > 0)
                    t.setFiltro(
                        [&](const std::string& clave) {
                            return !registro.visto(clave) && (!filtro || filtro->admite(clave));
                        },
                        filtro ? filtro->cantidad() : std::numeric_limits<std::size_t>::max());
                t.ejecutar(o.tipo, delOperador(o.desde), registro, o.simulacion);
            } else {
                OpcionesEscritura opciones;
                opciones.simulacion = o.simulacion;
                opciones.diario = escrituras;
                opciones.parada = &sesion.parada();
                opciones.otroDestino = sesion.otrasDelDestino();
                FuenteOrigen origen(sesion.origen.companiaDb, o.tipo, delOperador(o.desde), hasta);
                std::optional<FuenteFiltrada> filtrada;
                if (filtro) {
                    origen.soloClaves(filtro->claves()); // only those keys' rows leave the origin
                    filtrada.emplace(origen, *filtro);
                }
                FuenteFilas& elegidas = filtrada ? static_cast<FuenteFilas&>(*filtrada) : origen;
                SinVistas pendientes(elegidas, registro);
                sincronizar(pendientes, sesion.destino.companiaDb, o.tipo, registro, opciones, &claveBloque);
            }
            // Only a run that read the origin to its end knows which chosen keys it lacks.
            if (filtro && !resumen.detenido())
                for (const std::string& clave : filtro->noVistas())
                    resumen.faltaEnOrigen(clave);
            break;
        } catch (const SilentAbort&) {
            // Already in the summary, with its key; unless a lost link made the edit or post fail.
            if (!enlaceCaido)
                break;
            enlaceCaido = false;
            if (intento < o.reintentos && reintentar(intento, motivoCaida))
                continue;
            resumen.detener(claveActual(), motivoCaida);
            break;
        } catch (const std::exception& e) {
            if (intento < o.reintentos && sesion.enlacePerdido(e) && reintentar(intento, sesion.motivoDeDetencion(e)))
                continue;
            resumen.detener(o.porFila ? claveActual() : claveBloque, sesion.motivoDeDetencion(e));
            break;
        }
    }
    registro.terminar();
    barra.terminar();
    if (diario) {
        CuentasEjecucion cuentas;
        cuentas.leidas = std::int64_t(resumen.leidas());
        cuentas.escritas = std::int64_t(resumen.actualizadas());
        cuentas.yaIguales = std::int64_t(resumen.yaIguales());
        cuentas.sinDestino = std::int64_t(resumen.noEncontradas().size());
        cuentas.fallidas = std::int64_t(resumen.fallidas().size());
        cuentas.noCaben = std::int64_t(resumen.noCaben().size());
        diario->terminar(resumen.detenido(), cuentas, err);
    }

    Sesion::Cola cola;
    cola.informe = [&]() -> std::optional<std::string> {
        if (!vista->informeEscrito())
            return std::nullopt;
        std::ostringstream csv;
        escribirInformeCsv(csv, resumen, false);
        return csv.str();
    };
    cola.json = [&](QJsonObject& j) {
        const QJsonObject r = resumenJson(resumen);
        for (auto i = r.begin(); i != r.end(); ++i)
            j[i.key()] = i.value();
        if (diario)
            j[QStringLiteral("diario")] =
                QJsonObject{{QStringLiteral("archivo"), QString::fromStdString(diario->ruta().string())},
                            {QStringLiteral("ejecucion"), qint64(ejecucion->id())},
                            {QStringLiteral("perdido"), diario->perdido()}};
    };
    cola.texto = [&](std::ostream& texto) {
        escribirResumen(texto, resumen, o.simulacion);
        if (vista)
            texto << avisoJuegos(vista->juegos());
        if (vista && o.simulacion)
            escribirMuestra(texto, *vista);
        // The undo is offered only where there is something to undo, and never through a file
        // that is no longer the run's journal (a run id there would name another run).
        if (diario && diario->perdido())
            texto << "\nDiario: " << paraTerminal(diario->ruta().string())
                  << " ya no está en su sitio: se borró o se reemplazó durante el envío. Esta ejecución ("
                  << resumen.actualizadas() << " filas escritas) no se puede consultar ni deshacer con envio-cli.\n";
        else if (diario && resumen.actualizadas() == 0)
            texto << "\nDiario: ejecución " << ejecucion->id() << " en " << paraTerminal(diario->ruta().string())
                  << " (no escribió ninguna fila: no hay nada que deshacer).\n";
        else if (diario)
            texto << "\nDiario: ejecución " << ejecucion->id() << " en " << paraTerminal(diario->ruta().string())
                  << " (para deshacerla: envio-cli deshacer " << ejecucion->id() << ").\n";
        else if (o.sinDiario)
            texto << "\nSin diario (--sin-diario): los valores sobrescritos no se guardaron; este envío no se puede "
                     "deshacer.\n";
    };
    int estado = resumen.estadoSalida(o.faltantesFallan);
    // Rows written with no record to put them back are not a run that went well.
    if (diario && diario->perdido() && estado == SalidaBien)
        estado = SalidaFilasConProblemas;
    return sesion.terminar(estado, cola);
}

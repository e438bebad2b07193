#include "cli/orden_deshacer.h"

#include <QJsonObject>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <unistd.h>

#include "cli/archivo_claves.h"
#include "cli/claves.h"
#include "cli/diario_envio.h"
#include "cli/mensaje_conexion.h"
#include "cli/ejecutor.h"
#include "cli/opciones.h"
#include "cli/orden_diario.h"
#include "cli/progreso.h"
#include "cli/registro_intentos.h"
#include "cli/resumen.h"
#include "cli/resumen_deshacer.h"
#include "cli/salida_json.h"
#include "cli/sesion.h"
#include "cli/texto_operador.h"
#include "cli/texto_terminal.h"
#include "core/cp1252.h"
#include "db/database.h"
#include "db/editable_row.h"
#include "journal/fuente_diario.h"
#include "transfer/filtro_claves.h"
#include "transfer/conexion_companias.h"
#include "transfer/sincronizacion.h"
#include "transfer/tipos_envio.h"

namespace {

// Refused before anything is asked or written; the text says why (UTF-8).
struct Rechazo {
    std::string texto;
    int estado = SalidaErrorDeUso;
};

// A run whose end never came may still be running on this machine.
bool sigueEnCurso(const Ejecucion& e)
{
    return e.estado == EstadoEjecucion::EnCurso && e.pid != ::getpid() && procesoDe(e) == ProcesoEjecucion::Vivo;
}

void comprobar(const Ejecucion& e, Diario& diario, const std::string& servidor, const std::string& compania,
               bool forzar)
{
    const std::string id = std::to_string(e.id);
    if (sigueEnCurso(e) && !forzar)
        throw Rechazo{"la ejecución " + id + " sigue en curso (proceso " + std::to_string(e.pid) +
                      "); espere a que termine, o use --forzar si ese proceso ya no es envio-cli."};
    if (e.deshechaPor && !forzar) {
        const auto deshacer = diario.ejecucion(*e.deshechaPor);
        // Undone, and that undo undone in turn: the run's values are back, it can go again.
        if (!deshacer || !deshacer->deshechaPor)
            throw Rechazo{"la ejecución " + id + " ya se deshizo con la ejecución " + std::to_string(*e.deshechaPor) +
                          "; para volver a sus valores, deshaga esa: envio-cli deshacer " +
                          std::to_string(*e.deshechaPor) + " (o use --forzar)."};
    }
    if ((servidor != e.destinoServidor || compania != e.destinoCompania) && !forzar)
        throw Rechazo{"la ejecución " + id + " escribió en la compañía " + e.destinoCompania + " de " +
                      e.destinoServidor + ", no en la compañía " + compania + " de " + servidor +
                      "; para deshacerla en otro destino use --forzar."};
}

} // namespace

int ordenDeshacer(const OpcionesCli& o, std::ostream& out, std::ostream& err, const EntornoCli& entorno,
                  FinJson& fin)
{
    Sesion sesion(o, out, err, entorno, fin, false);
    fin.objeto[QStringLiteral("simulacion")] = o.simulacion;
    fin.objeto[QStringLiteral("deshace")] = QJsonValue();
    fin.objeto[QStringLiteral("informe")] = o.informe ? textoOperador(*o.informe) : QJsonValue();
    fin.objeto[QStringLiteral("diario")] = QJsonValue();
    sesion.publicarLados();
    const auto resumenEnJson = [&](const ResumenDeshacer& r) {
        const QJsonObject j = resumenDeshacerJson(r);
        for (auto i = j.begin(); i != j.end(); ++i)
            fin.objeto[i.key()] = i.value();
    };

    std::unique_ptr<Diario> diario, lector;
    std::optional<Ejecucion> e;
    std::optional<FiltroClaves> filtro;
    std::vector<std::string> tecleadasQueFaltan;
    LadoSesion& destino = sesion.destino;
    try {
        // Checked and opened before anything is read or asked: never over a password file.
        sesion.abrirInforme();
        const auto id = leerIdEjecucion(o.argumentosOrden.at(0));
        if (!id)
            throw Rechazo{"el número de ejecución debe ser un entero positivo: \"" + o.argumentosOrden[0] + "\"."};
        const auto ruta = rutaDiario(o.archivoDiario, entorno.variable);
        diario = Diario::abrir(ruta, false);
        if (!diario)
            throw Rechazo{"no hay diario en " + ruta.string() + ".", SalidaFilasConProblemas};
        // The run's rows are read through a connection of their own: a read that stays open
        // while this undo journals its blocks would hold an old view of the file, and the
        // first write after another run's would be refused.
        lector = Diario::abrir(ruta, false);
        e = diario->ejecucion(*id);
        if (!e)
            throw Rechazo{"la ejecución " + std::to_string(*id) + " no está en el diario " + ruta.string() + "."};
        if (destino.servidor.empty())
            destino.servidor = e->destinoServidor;
        if (destino.compania.empty())
            destino.compania = e->destinoCompania;
        if (destino.usuario.empty())
            destino.usuario = e->destinoUsuario;
        fin.objeto[QStringLiteral("deshace")] = qint64(e->id);
        fin.objeto[QStringLiteral("tipo")] = QJsonObject{{QStringLiteral("numero"), e->tipo},
                                                         {QStringLiteral("nombre"), textoBase(e->tipoNombre)}};
        sesion.publicarLados();
        // The journal's company becomes a path segment: a code that would point elsewhere is
        // a damaged journal, not a place to write.
        if (const QString motivo =
                motivoCodigoCompaniaInvalido(QString::fromStdString(destino.compania), QStringLiteral("destino"));
            !motivo.isEmpty())
            throw Rechazo{"la ejecución " + std::to_string(e->id) + " del diario no sirve: " +
                              comoMotivo(motivo.toUtf8().toStdString()) + " No se restauró nada.",
                          SalidaFilasConProblemas};
        comprobar(*e, *diario, destino.servidor, destino.compania, o.forzar);
        // Every byte the undo would put back checked before anything is written.
        if (const auto c = diario->comprobarFilas(e->id); c.danadas)
            throw Rechazo{mensajeFilasDanadas(ruta, e->id, c) + " No se restauró nada.", SalidaFilasConProblemas};
        if (e->filasAnotadas == 0) {
            if (!o.json)
                out << "La ejecución " << e->id << " no sobrescribió ninguna fila: no hay nada que deshacer.\n";
            resumenEnJson(ResumenDeshacer());
            Sesion::Cola cola;
            cola.informe = [] { return std::optional<std::string>("clave,resultado,mensaje\r\n"); };
            return sesion.terminar(SalidaBien, cola);
        }
        if (o.archivoClaves) {
            sesion.noEsArchivoDeClave(*o.archivoClaves, "el archivo de claves");
            // Looked for as the run's keys are kept, in its key set.
            ClavesEnJuego elegidas =
                clavesEnJuego(leerArchivoClaves(*o.archivoClaves), JuegoCaracteres::deNombre(e->juegoClaves));
            tecleadasQueFaltan = std::move(elegidas.noRepresentables);
            filtro.emplace(std::move(elegidas.bytes), tiposEnvio().at(std::size_t(e->tipo)).usaDesde);
        }
    } catch (const Rechazo& r) {
        throw FinDeOrden(r.estado, r.texto);
    } catch (const FinDeOrden&) {
        throw;
    } catch (const ErrorDeUso&) {
        throw;
    } catch (const std::exception& x) {
        // The journal's own failures: UserError, Windows-1252.
        throw FinDeOrden(SalidaFilasConProblemas, aUtf8(x.what()));
    }
    sesion.pedirClaves();
    // The destination only: its general database for the sign-in, then the company.
    sesion.conectar();

    if (!o.json) {
        out << (o.simulacion ? "Simulación: deshacer la ejecución " : "Deshacer la ejecución ") << e->id << " ("
            << e->tipoNombre << ", " << horaLocal(e->inicio) << ") en la compañía " << paraTerminal(destino.compania)
            << " (" << paraTerminal(destino.servidor) << ")\n";
        // Nothing is put back when the summary could not be read afterwards.
        if (!salidaEscrita(out, err))
            return SalidaErrorDeUso;
    }

    // The undo is a run of its own in the journal, so that it can be undone as well.
    std::unique_ptr<DiarioEjecucion> propia;
    if (!o.simulacion) {
        DatosEjecucion d = datosDelProceso();
        d.clase = "deshacer";
        d.deshace = e->id;
        sesion.anotarLados(d);
        d.tipo = e->tipo;
        d.tipoNombre = e->tipoNombre;
        d.motor = "bloques";
        try {
            propia = std::make_unique<DiarioEjecucion>(*diario, diario->empezar(d));
            propia->setJuegoClaves(e->juegoClaves);
        } catch (const std::exception& x) {
            throw FinDeOrden(SalidaFilasConProblemas, aUtf8(x.what()));
        }
    }

    ResumenDeshacer resumen;
    resumen.setJuegoClaves(JuegoCaracteres::deNombre(e->juegoClaves));
    for (const std::string& tecleada : tecleadasQueFaltan)
        resumen.faltaTecleada(tecleada);
    ProgresoTerminal barra(err, resumen);
    ObservadorEnvio& observador = entorno.errorEsTerminal ? static_cast<ObservadorEnvio&>(barra) : resumen;
    OpcionesEscritura opciones;
    opciones.simulacion = o.simulacion;
    opciones.diario = propia.get();
    opciones.parada = &sesion.parada();
    // Over a network the blocks go several at once, each on an attachment of its own, as a run's.
    opciones.otroDestino = sesion.otrasDelDestino();
    // Rows already reported: after a lost link another attempt (--reintentos) reads the run's
    // rows again from the start and skips them, so that each is counted once.
    Registro registro(observador, o.reintentos > 0, [&sesion] { return sesion.cortada(); });
    std::string claveBloque; // where the writer stopped
    for (unsigned intento = 0;; ++intento) {
        try {
            // sincronizar's writer lasts one attempt and is gone before the next attaches again:
            // its statements and extra attachments were on the lost link.
            FuenteDiario fuente(*lector, e->id);
            std::optional<FuenteFiltrada> filtrada;
            if (filtro)
                filtrada.emplace(fuente, *filtro);
            SinVistas pendientes(filtrada ? static_cast<FuenteFilas&>(*filtrada) : fuente, registro);
            sincronizar(pendientes, destino.companiaDb, e->tipo, registro, opciones, &claveBloque);
            if (filtro)
                for (const std::string& k : filtro->noVistas())
                    resumen.faltaEnEjecucion(k);
            break;
        } catch (const std::exception& x) {
            if (intento < o.reintentos && sesion.enlacePerdido(x) &&
                reintentarTrasCaida(sesion, registro, intento, o.reintentos, sesion.motivoDeDetencion(x)))
                continue;
            resumen.detener(claveBloque, sesion.motivoDeDetencion(x));
            break;
        }
    }
    registro.terminar();
    barra.terminar();

    if (propia) {
        CuentasEjecucion c;
        c.leidas = std::int64_t(resumen.vistas());
        c.escritas = std::int64_t(resumen.restauradas());
        c.yaIguales = std::int64_t(resumen.yaIguales());
        c.sinDestino = std::int64_t(resumen.noEncontradas().size());
        c.fallidas = std::int64_t(resumen.fallidas().size());
        c.cambiadas = std::int64_t(resumen.cambiadas().size());
        try {
            propia->terminar(resumen.detencion() ? EstadoEjecucion::Detenida : EstadoEjecucion::Terminada, c);
            // Undone only when every row is back or is known to be someone else's since: a
            // row that failed can still be put back by asking again.
            if (!resumen.detencion() && resumen.fallidas().empty())
                diario->marcarDeshecha(e->id, propia->id());
        } catch (const std::exception& x) {
            sesion.aviso(aUtf8(x.what()));
        }
    }

    Sesion::Cola cola;
    cola.informe = [&]() -> std::optional<std::string> {
        std::ostringstream csv;
        escribirInformeDeshacerCsv(csv, resumen);
        return csv.str();
    };
    cola.json = [&](QJsonObject& j) {
        resumenEnJson(resumen);
        if (propia)
            j[QStringLiteral("diario")] =
                QJsonObject{{QStringLiteral("archivo"), QString::fromStdString(diario->ruta().string())},
                            {QStringLiteral("ejecucion"), qint64(propia->id())}};
    };
    cola.texto = [&](std::ostream& texto) {
        escribirResumenDeshacer(texto, resumen, o.simulacion);
        if (propia)
            texto << "\nDiario: esta reversión es la ejecución " << propia->id() << " (envio-cli deshacer "
                  << propia->id() << " vuelve a poner los valores de la " << e->id << ").\n";
    };
    return sesion.terminar(resumen.estadoSalida(o.faltantesFallan), cola);
}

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
#include "cli/resumen.h"
#include "cli/resumen_deshacer.h"
#include "cli/salida_json.h"
#include "cli/texto_terminal.h"
#include "core/cp1252.h"
#include "ctrlacceso/inicio_sesion.h"
#include "db/database.h"
#include "db/editable_row.h"
#include "journal/fuente_diario.h"
#include "transfer/filtro_claves.h"
#include "transfer/conexion_companias.h"
#include "transfer/escritor_bloques.h"
#include "transfer/tipos_envio.h"

namespace {

// Refused before anything is asked or written; the text says why (UTF-8).
struct Rechazo {
    std::string texto;
    int estado = SalidaErrorDeUso;
};

// The terminal speaks UTF-8; the databases hold Windows-1252.
std::string aCp1252(const std::string& utf8)
{
    const QString q = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    if (q.toUtf8().toStdString() != utf8)
        return utf8;
    return toCp1252(q);
}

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

int ordenDeshacer(const OpcionesCli& o, std::ostream& out, std::ostream& err, const EntornoCli& entorno)
{
    EstadoEnlace enlace; // filled once the destination is attached; unknown until then
    FinJson fin{o.json, out, err, cabeceraJson("deshacer", entorno.version)};
    fin.objeto[QStringLiteral("simulacion")] = o.simulacion;
    fin.objeto[QStringLiteral("deshace")] = QJsonValue();
    fin.objeto[QStringLiteral("informe")] = o.informe ? textoOperador(*o.informe) : QJsonValue();
    fin.objeto[QStringLiteral("diario")] = QJsonValue();
    const auto destinoJson = [&](const std::string& servidor, const std::string& usuario, const std::string& compania) {
        fin.objeto[QStringLiteral("destino")] = QJsonObject{{QStringLiteral("servidor"), textoOperador(servidor)},
                                                            {QStringLiteral("usuario"), textoOperador(usuario)},
                                                            {QStringLiteral("compania"), textoOperador(compania)},
                                                            {QStringLiteral("enlace"), enlaceJson(enlace)}};
    };
    destinoJson(o.destino.servidor, o.destino.usuario, o.destino.compania);
    const auto resumenEnJson = [&](const ResumenDeshacer& r) {
        const QJsonObject j = resumenDeshacerJson(r);
        for (auto i = j.begin(); i != j.end(); ++i)
            fin.objeto[i.key()] = i.value();
    };
    const auto error = [&](const std::string& utf8, int estado, bool ayuda = false) {
        err << "envio-cli: " << paraTerminal(comoMotivo(utf8), true) << '\n';
        if (ayuda)
            err << "Use envio-cli --help para ver las opciones.\n";
        return fin(estado, utf8);
    };

    std::unique_ptr<Diario> diario, lector;
    std::optional<Ejecucion> e;
    std::string servidor, compania, usuario, clave;
    std::optional<FiltroClaves> filtro;
    try {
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
        servidor = o.destino.servidor.empty() ? e->destinoServidor : o.destino.servidor;
        compania = o.destino.compania.empty() ? e->destinoCompania : o.destino.compania;
        usuario = o.destino.usuario.empty() ? e->destinoUsuario : o.destino.usuario;
        fin.objeto[QStringLiteral("deshace")] = qint64(e->id);
        fin.objeto[QStringLiteral("tipo")] = QJsonObject{{QStringLiteral("numero"), e->tipo},
                                                         {QStringLiteral("nombre"), textoBase(e->tipoNombre)}};
        destinoJson(servidor, usuario, compania);
        comprobar(*e, *diario, servidor, compania, o.forzar);
        // Every byte the undo would put back checked before anything is written.
        if (const auto c = diario->comprobarFilas(e->id); c.danadas)
            throw Rechazo{mensajeFilasDanadas(ruta, e->id, c) + " No se restauró nada.", SalidaFilasConProblemas};
        if (e->filasAnotadas == 0) {
            if (!o.json)
                out << "La ejecución " << e->id << " no sobrescribió ninguna fila: no hay nada que deshacer.\n";
            resumenEnJson(ResumenDeshacer());
            return salidaEscrita(out, err) ? fin(SalidaBien) : SalidaErrorDeUso;
        }
        if (o.archivoClaves) {
            std::error_code ec;
            if (o.destino.archivoClave && (*o.destino.archivoClave == *o.archivoClaves ||
                                           std::filesystem::equivalent(*o.destino.archivoClave, *o.archivoClaves, ec)))
                throw ErrorDeUso("el archivo de claves no puede ser el archivo de clave " + *o.archivoClaves + ".");
            filtro.emplace(leerArchivoClaves(*o.archivoClaves), tiposEnvio().at(std::size_t(e->tipo)).usaDesde);
        }
        const FuentesClave fuentes{entorno.variable, entorno.entradaEsTerminal, entorno.preguntarClave};
        const auto aviso = [&](const std::string& texto) { err << "envio-cli: aviso: " << paraTerminal(texto) << '\n'; };
        clave = aCp1252(obtenerClave(o.destino.archivoClave, "ENVIO_DESTINO_CLAVE",
                                     "Clave de " + usuario + " en el servidor destino: ", fuentes, aviso));
    } catch (const Rechazo& r) {
        return error(r.texto, r.estado);
    } catch (const ErrorDeUso& u) {
        return error(u.what(), SalidaErrorDeUso, true);
    } catch (const std::exception& x) {
        // The journal's own failures: UserError, Windows-1252.
        return error(aUtf8(x.what()), SalidaFilasConProblemas);
    }

    // The destination only: its general database for the sign-in, then the company.
    db::Database general, companiaDb;
    db::RowProvider proveedor{general};
    db::EditableRow usuarioFila;
    usuarioFila.setProvider(&proveedor);
    companiaDb.setTransactionSettings({db::Isolation::ReadCommitted, o.esperaBloqueo > 0, o.esperaBloqueo});
    std::string usuarioSesion, claveSesion, servidorSesion;
    const char* etapa = "al iniciar sesión en el servidor destino";
    try {
        iniciarSesion(general, aCp1252(servidor), aCp1252(usuario), clave,
                      {usuarioSesion, claveSesion, servidorSesion}, usuarioFila);
        etapa = "a la compañía destino";
        const LadoEnvio lado{servidorSesion, usuarioSesion, claveSesion, aCp1252(compania)};
        companiaDb.setPath(rutaCompania(lado.servidor, *lado.compania));
        companiaDb.params().set("User_Name", lado.usuario);
        companiaDb.params().set("password", clave);
        companiaDb.connect();
    } catch (const std::exception& x) {
        const LadoConexion lado{"destino", servidor, usuario, compania, clave.empty()};
        clave.assign(clave.size(), '\0');
        return error(std::string("no se pudo conectar ") + etapa + ": " + mensajeSinConexion(x.what(), lado),
                     SalidaSinConexion);
    }
    clave.assign(clave.size(), '\0');

    if (!o.json) {
        out << (o.simulacion ? "Simulación: deshacer la ejecución " : "Deshacer la ejecución ") << e->id << " ("
            << e->tipoNombre << ", " << horaLocal(e->inicio) << ") en la compañía " << paraTerminal(compania) << " ("
            << paraTerminal(servidor) << ")\n";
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
        d.destinoServidor = servidor;
        d.destinoUsuario = usuario;
        d.destinoCompania = compania;
        d.tipo = e->tipo;
        d.tipoNombre = e->tipoNombre;
        d.motor = "bloques";
        try {
            propia = std::make_unique<DiarioEjecucion>(*diario, diario->empezar(d));
        } catch (const std::exception& x) {
            return error(aUtf8(x.what()), SalidaFilasConProblemas);
        }
    }

    ResumenDeshacer resumen;
    ProgresoTerminal barra(err, resumen);
    ObservadorEnvio& observador = entorno.errorEsTerminal ? static_cast<ObservadorEnvio&>(barra) : resumen;
    OpcionesEscritura opciones;
    opciones.simulacion = o.simulacion;
    opciones.diario = propia.get();
    EscritorBloques escritor(companiaDb, columnaDeTipo(e->tipo), opciones);
    FuenteDiario fuente(*lector, e->id);
    std::optional<FuenteFiltrada> filtrada;
    if (filtro)
        filtrada.emplace(fuente, *filtro);
    try {
        escritor.escribir(filtrada ? static_cast<FuenteFilas&>(*filtrada) : fuente, observador);
        if (filtro)
            for (const std::string& k : filtro->noVistas())
                resumen.faltaEnEjecucion(k);
    } catch (const std::exception& x) {
        resumen.detener(escritor.claveEnCurso(), x.what());
    }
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
            err << "envio-cli: aviso: " << paraTerminal(aUtf8(x.what())) << '\n';
        }
    }

    const auto escribirElInforme = [&]() {
        std::ostringstream csv;
        escribirInformeDeshacerCsv(csv, resumen);
        if (escribirInforme(*o.informe, csv.str()))
            return true;
        err << "envio-cli: no se pudo escribir el informe " << paraTerminal(*o.informe) << ".\n";
        return false;
    };
    if (o.json) {
        // The report first: the object ends with the status, which a failed report changes.
        const bool informeEscrito = !o.informe || escribirElInforme();
        destinoJson(servidor, usuario, compania);
        resumenEnJson(resumen);
        if (propia)
            fin.objeto[QStringLiteral("diario")] =
                QJsonObject{{QStringLiteral("archivo"), QString::fromStdString(diario->ruta().string())},
                            {QStringLiteral("ejecucion"), qint64(propia->id())}};
        if (!informeEscrito)
            return fin(SalidaFilasConProblemas, "no se pudo escribir el informe " + *o.informe + ".");
        return fin(resumen.estadoSalida(o.faltantesFallan));
    }

    escribirResumenDeshacer(out, resumen, o.simulacion);
    if (propia)
        out << "\nDiario: esta reversión es la ejecución " << propia->id() << " (envio-cli deshacer " << propia->id()
            << " vuelve a poner los valores de la " << e->id << ").\n";
    const bool resumenEscrito = salidaEscrita(out, err);
    if (o.informe && !escribirElInforme())
        return resumenEscrito ? SalidaFilasConProblemas : SalidaErrorDeUso;
    return resumenEscrito ? resumen.estadoSalida(o.faltantesFallan) : SalidaErrorDeUso;
}

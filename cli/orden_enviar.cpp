#include "cli/orden_enviar.h"

#include <QJsonObject>
#include <QSaveFile>
#include <QString>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>

#include "cli/archivo_claves.h"
#include "cli/claves.h"
#include "cli/diario_envio.h"
#include "cli/ejecutor.h"
#include "cli/estado_enlace.h"
#include "cli/mensaje_conexion.h"
#include "cli/opciones.h"
#include "cli/orden_diario.h"
#include "cli/progreso.h"
#include "cli/resumen.h"
#include "cli/salida_json.h"
#include "cli/texto_terminal.h"
#include "cli/texto_operador.h"
#include "cli/vista_previa.h"
#include "core/cp1252.h"
#include "core/guard.h"
#include "ctrlacceso/inicio_sesion.h"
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

// The databases and datasets of one run, as the main window holds them. Rows and providers
// are declared after the connections so that they go first.
struct Componentes {
    db::Database DbGeneral, DbGeneraldes, DbCia, DBEnvio;
    db::RowProvider PUsuario{DbGeneral};
    db::EditableRow Cusuario, CusuarioDes;
    db::RowProvider PDestino{DBEnvio};
    db::EditableRow CDestino;
    db::Query QAuditor{DbCia, DbCia.defaultTransaction()};

    Componentes()
    {
        // Both lookups run on the origin's general database, as in the sign-in window.
        Cusuario.setProvider(&PUsuario);
        CusuarioDes.setProvider(&PUsuario);
        DBEnvio.setTransactionSettings({db::Isolation::ReadCommitted, true, 0});
        CDestino.setProvider(&PDestino);
    }
};

// True when both paths name one file: the same inode (hard links, symbolic links), or the
// same canonical path for a file that does not exist yet.
bool mismoArchivo(const std::string& a, const std::string& b)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::equivalent(a, b, ec))
        return true;
    const fs::path ca = fs::weakly_canonical(a, ec);
    if (ec)
        return false;
    const fs::path cb = fs::weakly_canonical(b, ec);
    return !ec && ca == cb;
}

// The report goes to a temporary file beside its path, renamed over it only at the end: a
// run that fails early leaves an older report as it was, and nobody ever sees half a report.
// Throws ErrorDeUso.
void abrirInforme(QSaveFile& informe, const OpcionesCli& o)
{
    const std::string& ruta = *o.informe;
    for (const auto* archivo : {&o.origen.archivoClave, &o.destino.archivoClave})
        if (*archivo && mismoArchivo(ruta, **archivo))
            throw ErrorDeUso("el informe no puede escribirse sobre el archivo de clave " + **archivo + ".");
    // Renaming over a device or a FIFO would replace it (/dev/null, as root): only a regular
    // file, or a new one, can take the report.
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto estado = fs::status(ruta, ec);
    if (!ec && estado.type() != fs::file_type::regular)
        throw ErrorDeUso("el informe debe ser un archivo común: " + ruta + ".");
    informe.setFileName(QString::fromLocal8Bit(ruta.data(), qsizetype(ruta.size())));
    if (!informe.open(QIODevice::WriteOnly))
        throw ErrorDeUso("no se puede escribir el informe " + ruta + ".");
}

struct Credenciales {
    std::string usuario, clave, servidor;
    CredencialesSesion ref() { return {usuario, clave, servidor}; }
};

QJsonObject ladoJson(const OpcionesCli::Lado& lado, const EstadoEnlace& enlace)
{
    return {{QStringLiteral("servidor"), textoOperador(lado.servidor)},
            {QStringLiteral("usuario"), textoOperador(lado.usuario)},
            {QStringLiteral("compania"), textoOperador(lado.compania)},
            {QStringLiteral("enlace"), enlaceJson(enlace)}};
}

} // namespace

int ordenEnviar(const OpcionesCli& o, std::ostream& out, std::ostream& err, const EntornoCli& entorno)
{
    std::string claveOrigen, claveDestino;
    QSaveFile informe;
    std::unique_ptr<DiarioDelEnvio> diario;
    std::optional<FiltroClaves> filtro;
    // Filled once the attachments are made; unknown until then.
    EstadoEnlace enlaceOrigen, enlaceDestino;
    const TipoEnvio& tipo = tiposEnvio()[std::size_t(o.tipo)];
    FinJson fin{o.json, out, err, cabeceraJson("enviar", entorno.version)};
    fin.objeto[QStringLiteral("sinDiario")] = o.sinDiario;
    fin.objeto[QStringLiteral("simulacion")] = o.simulacion;
    fin.objeto[QStringLiteral("origen")] = ladoJson(o.origen, enlaceOrigen);
    fin.objeto[QStringLiteral("destino")] = ladoJson(o.destino, enlaceDestino);
    fin.objeto[QStringLiteral("tipo")] =
        QJsonObject{{QStringLiteral("numero"), o.tipo}, {QStringLiteral("nombre"), textoBase(tipo.caption)}};
    fin.objeto[QStringLiteral("desde")] = tipo.usaDesde ? textoOperador(o.desde) : QJsonValue();
    fin.objeto[QStringLiteral("hasta")] = tipo.usaDesde && o.hasta ? textoOperador(*o.hasta) : QJsonValue();
    fin.objeto[QStringLiteral("claves")] = o.archivoClaves ? textoOperador(*o.archivoClaves) : QJsonValue();
    fin.objeto[QStringLiteral("motor")] = o.porFila ? QStringLiteral("por-fila") : QStringLiteral("bloques");
    fin.objeto[QStringLiteral("informe")] = o.informe ? textoOperador(*o.informe) : QJsonValue();
    fin.objeto[QStringLiteral("diario")] = QJsonValue();
    try {
        // Opened before anything runs: a report that cannot be written is a usage error.
        if (o.informe)
            abrirInforme(informe, o);
        if (o.archivoClaves) {
            // Its keys are printed when the origin lacks them: never a password file.
            for (const auto* archivo : {&o.origen.archivoClave, &o.destino.archivoClave})
                if (*archivo && mismoArchivo(*o.archivoClaves, **archivo))
                    throw ErrorDeUso("el archivo de claves no puede ser el archivo de clave " + **archivo + ".");
            filtro.emplace(leerArchivoClaves(*o.archivoClaves), tiposEnvio()[std::size_t(o.tipo)].usaDesde);
        }
        const FuentesClave fuentes{entorno.variable, entorno.entradaEsTerminal, entorno.preguntarClave};
        const auto aviso = [&](const std::string& texto) { err << "envio-cli: aviso: " << paraTerminal(texto) << '\n'; };
        claveOrigen = delOperador(obtenerClave(o.origen.archivoClave, "ENVIO_ORIGEN_CLAVE",
                                               "Clave de " + o.origen.usuario + " en el servidor origen: ",
                                               fuentes, aviso));
        claveDestino = delOperador(obtenerClave(o.destino.archivoClave, "ENVIO_DESTINO_CLAVE",
                                                "Clave de " + o.destino.usuario + " en el servidor destino: ",
                                                fuentes, aviso));
    } catch (const ErrorDeUso& e) {
        err << "envio-cli: " << paraTerminal(e.what(), true) << "\nUse envio-cli --help para ver las opciones.\n";
        return fin(SalidaErrorDeUso, e.what());
    }
    // The journal first: one that cannot be written stops the run before anything is read.
    if (!o.simulacion && !o.sinDiario) {
        try {
            diario = std::make_unique<DiarioDelEnvio>(rutaDiarioParaEscribir(o.archivoDiario, entorno.variable));
        } catch (const std::exception& e) {
            err << "envio-cli: " << paraTerminal(comoMotivo(aUtf8(e.what())), true)
                << "\nNo se escribió nada en el destino. Use --diario ARCHIVO para otro diario, o --sin-diario.\n";
            return fin(SalidaFilasConProblemas, aUtf8(e.what()) + " No se escribió nada en el destino.");
        }
    }

    Componentes c;
    // A locked destination row is waited for a while, then failed; 0 does not wait.
    c.DBEnvio.setTransactionSettings({db::Isolation::ReadCommitted, o.esperaBloqueo > 0, o.esperaBloqueo});
    Credenciales origen, destino;
    const char* etapa = "";
    try {
        etapa = "al iniciar sesión en el servidor origen";
        iniciarSesion(c.DbGeneral, delOperador(o.origen.servidor), delOperador(o.origen.usuario), claveOrigen,
                      origen.ref(), c.Cusuario);
        etapa = "al iniciar sesión en el servidor destino";
        iniciarSesion(c.DbGeneraldes, delOperador(o.destino.servidor), delOperador(o.destino.usuario),
                      claveDestino, destino.ref(), c.CusuarioDes);
        etapa = "al conectar las compañías";
        conectarCompanias(c.DbCia, c.DBEnvio,
                          {origen.servidor, origen.usuario, origen.clave, delOperador(o.origen.compania)},
                          {destino.servidor, destino.usuario, destino.clave, delOperador(o.destino.compania)});
    } catch (const std::exception& e) {
        // Which side: the sign-ins go one after the other; the companies' failure names its file.
        const bool enOrigen = etapa == std::string("al iniciar sesión en el servidor origen");
        LadoConexion lado{"origen", o.origen.servidor, o.origen.usuario, o.origen.compania, claveOrigen.empty()};
        if (!enOrigen) {
            lado = {"destino", o.destino.servidor, o.destino.usuario, o.destino.compania, claveDestino.empty()};
            const LadoConexion otro{"origen", o.origen.servidor, o.origen.usuario, o.origen.compania, false};
            // A missing origin company is found before the destination's.
            if (etapa == std::string("al conectar las compañías") && !c.DbCia.connected())
                lado = otro;
        }
        // The client's texts carry paths and names, never the password.
        const std::string texto = std::string("no se pudo conectar ") + etapa + ": " + mensajeSinConexion(e.what(), lado);
        err << "envio-cli: " << paraTerminal(texto, true) << '\n';
        return fin(SalidaSinConexion, texto);
    }
    claveOrigen.assign(claveOrigen.size(), '\0');
    claveDestino.assign(claveDestino.size(), '\0');

    Resumen resumen;
    ProgresoTerminal barra(err, resumen);
    ObservadorEnvio& observador = entorno.errorEsTerminal ? static_cast<ObservadorEnvio&>(barra) : resumen;

    auto claveActual = [&c]() -> std::string {
        return c.QAuditor.active() && !c.QAuditor.eof() ? c.QAuditor.asString(0) : std::string();
    };
    // As in the window, an edit or post failure ends the run; here the row is reported
    // with its message instead of a box.
    auto alFallarEdicion = [&](db::EditableRow*, const db::Error& e, db::DataAction& accion) {
        resumen.falloQueDetiene(claveActual(), e.what());
        accion = db::DataAction::Abort;
    };
    c.CDestino.onEditError = alFallarEdicion;
    c.CDestino.onPostError = alFallarEdicion;

    if (!o.json) {
        out << (o.simulacion ? "Simulación de envío de " : "Envío de ") << tipo.caption << " de la compañía "
            << paraTerminal(o.origen.compania) << " (" << paraTerminal(o.origen.servidor) << ") a la compañía "
            << paraTerminal(o.destino.compania) << " (" << paraTerminal(o.destino.servidor) << ")";
        if (tipo.usaDesde)
            out << ", documentos mayores que " << paraTerminal(o.desde);
        if (tipo.usaDesde && o.hasta)
            out << " y hasta " << paraTerminal(*o.hasta);
        if (filtro)
            out << ", solo las " << filtro->cantidad() << " claves de " << paraTerminal(*o.archivoClaves);
        out << "\n";
        // Nothing is written to the destination when the summary could not be read afterwards.
        if (!salidaEscrita(out, err))
            return SalidaErrorDeUso;
    }

    DiarioEjecucion* ejecucion = nullptr;
    if (diario) {
        DatosEjecucion d = datosDelProceso();
        d.origenServidor = o.origen.servidor;
        d.origenUsuario = o.origen.usuario;
        d.origenCompania = o.origen.compania;
        d.destinoServidor = o.destino.servidor;
        d.destinoUsuario = o.destino.usuario;
        d.destinoCompania = o.destino.compania;
        d.tipo = o.tipo;
        d.tipoNombre = tipo.caption;
        d.desde = tipo.usaDesde ? o.desde : std::string();
        d.motor = o.porFila ? "por-fila" : "bloques";
        try {
            ejecucion = &diario->empezar(d);
        } catch (const std::exception& e) {
            err << "envio-cli: " << paraTerminal(comoMotivo(aUtf8(e.what())), true) << "\nNo se escribió nada en el destino.\n";
            return fin(SalidaFilasConProblemas, aUtf8(e.what()) + " No se escribió nada en el destino.");
        }
    }

    // The rows written (or that would be) reach the report and the dry run's summary as they
    // reach the journal.
    if (informe.isOpen())
        informe.write(CabeceraInformeCsv);
    std::optional<VistaPrevia> vista;
    if (informe.isOpen() || (o.simulacion && o.muestra > 0))
        vista.emplace(ejecucion, informe.isOpen() ? &informe : nullptr, o.simulacion ? "cambiaría" : "actualizada",
                      o.simulacion ? o.muestra : 0);
    DiarioEscrituras* escrituras = vista ? &*vista : static_cast<DiarioEscrituras*>(ejecucion);
    const std::optional<std::string> hasta = o.hasta ? std::optional(delOperador(*o.hasta)) : std::nullopt;

    std::string claveBloque;
    try {
        if (o.porFila) {
            Transferencia t(c.QAuditor, c.CDestino);
            t.setModoEjecutor(true);
            t.setDiario(escrituras);
            if (hasta)
                t.setHasta(leerHasta(*hasta));
            if (filtro)
                t.setFiltro([&filtro](const std::string& clave) { return filtro->admite(clave); }, filtro->cantidad());
            t.ejecutar(o.tipo, delOperador(o.desde), observador, o.simulacion);
        } else {
            OpcionesEscritura opciones;
            opciones.simulacion = o.simulacion;
            opciones.diario = escrituras;
            FuenteOrigen origen(c.DbCia, o.tipo, delOperador(o.desde), hasta);
            std::optional<FuenteFiltrada> filtrada;
            if (filtro)
                filtrada.emplace(origen, *filtro);
            sincronizar(filtrada ? static_cast<FuenteFilas&>(*filtrada) : origen, c.DBEnvio, o.tipo, observador,
                        opciones, &claveBloque);
        }
        // Only a run that read the origin to its end knows which chosen keys it lacks.
        if (filtro && !resumen.detenido())
            for (const std::string& clave : filtro->noVistas())
                resumen.faltaEnOrigen(clave);
    } catch (const SilentAbort&) {
        // Already in the summary, with its key.
    } catch (const std::exception& e) {
        resumen.detener(o.porFila ? claveActual() : claveBloque, e.what());
    }
    barra.terminar();
    if (diario) {
        CuentasEjecucion cuentas;
        cuentas.leidas = std::int64_t(resumen.leidas());
        cuentas.escritas = std::int64_t(resumen.actualizadas());
        cuentas.yaIguales = std::int64_t(resumen.yaIguales());
        cuentas.sinDestino = std::int64_t(resumen.noEncontradas().size());
        cuentas.fallidas = std::int64_t(resumen.fallidas().size() + resumen.noCaben().size());
        diario->terminar(resumen.detenido(), cuentas, err);
    }

    const auto escribirElInforme = [&]() {
        std::ostringstream csv;
        escribirInformeCsv(csv, resumen, false);
        const std::string texto = csv.str();
        if (vista->informeEscrito() && informe.write(texto.data(), qint64(texto.size())) == qint64(texto.size()) &&
            informe.commit())
            return true;
        err << "envio-cli: no se pudo escribir el informe " << paraTerminal(*o.informe) << ".\n";
        return false;
    };
    if (o.json) {
        // The report first: the object ends with the status, which a failed report changes.
        const bool informeEscrito = !informe.isOpen() || escribirElInforme();
        fin.objeto[QStringLiteral("origen")] = ladoJson(o.origen, enlaceOrigen);
        fin.objeto[QStringLiteral("destino")] = ladoJson(o.destino, enlaceDestino);
        const QJsonObject r = resumenJson(resumen);
        for (auto i = r.begin(); i != r.end(); ++i)
            fin.objeto[i.key()] = i.value();
        if (diario)
            fin.objeto[QStringLiteral("diario")] =
                QJsonObject{{QStringLiteral("archivo"), QString::fromStdString(diario->ruta().string())},
                            {QStringLiteral("ejecucion"), qint64(ejecucion->id())}};
        if (!informeEscrito)
            return fin(SalidaFilasConProblemas, "no se pudo escribir el informe " + *o.informe + ".");
        return fin(resumen.estadoSalida(o.faltantesFallan));
    }

    escribirResumen(out, resumen, o.simulacion);
    if (vista && o.simulacion)
        escribirMuestra(out, *vista);
    if (diario)
        out << "\nDiario: ejecución " << ejecucion->id() << " en " << paraTerminal(diario->ruta().string())
            << " (para deshacerla: envio-cli deshacer " << ejecucion->id() << ").\n";
    else if (o.sinDiario)
        out << "\nSin diario (--sin-diario): los valores sobrescritos no se guardaron; este envío no se puede "
               "deshacer.\n";
    const bool resumenEscrito = salidaEscrita(out, err);
    if (informe.isOpen() && !escribirElInforme())
        return resumenEscrito ? SalidaFilasConProblemas : SalidaErrorDeUso;
    return resumenEscrito ? resumen.estadoSalida(o.faltantesFallan) : SalidaErrorDeUso;
}

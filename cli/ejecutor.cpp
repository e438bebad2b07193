#include "cli/ejecutor.h"

#include <QString>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "cli/claves.h"
#include "cli/opciones.h"
#include "cli/progreso.h"
#include "cli/resumen.h"
#include "core/cp1252.h"
#include "core/guard.h"
#include "ctrlacceso/inicio_sesion.h"
#include "db/database.h"
#include "db/editable_row.h"
#include "db/error.h"
#include "db/query.h"
#include "errors/traduccion.h"
#include "transfer/conexion_companias.h"
#include "transfer/tipos_envio.h"
#include "transfer/transferencia.h"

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

namespace {

// The terminal speaks UTF-8; the databases hold Windows-1252. Bytes that are not UTF-8 are
// taken as already being Windows-1252.
std::string delOperador(const std::string& texto)
{
    const QString q = QString::fromUtf8(texto.data(), qsizetype(texto.size()));
    if (q.toUtf8().toStdString() != texto)
        return texto;
    return toCp1252(q);
}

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
        DBEnvio.setTransactionSettings({db::Isolation::ReadCommitted, true});
        CDestino.setProvider(&PDestino);
    }
};

struct Credenciales {
    std::string usuario, clave, servidor;
    CredencialesSesion ref() { return {usuario, clave, servidor}; }
};

} // namespace

int ejecutarCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const EntornoCli& entorno)
{
    OpcionesCli o;
    std::string claveOrigen, claveDestino;
    std::ofstream informe;
    try {
        o = analizarArgumentos(args);
        if (o.ayuda) {
            out << textoAyuda();
            return SalidaBien;
        }
        // Opened before anything runs: a report that cannot be written is a usage error,
        // and an old report never outlives a new run.
        if (o.informe) {
            informe.open(*o.informe, std::ios::binary | std::ios::trunc);
            if (!informe)
                throw ErrorDeUso("no se puede escribir el informe " + *o.informe + ".");
        }
        const FuentesClave fuentes{entorno.variable, entorno.entradaEsTerminal, entorno.preguntarClave};
        const auto aviso = [&](const std::string& texto) { err << "envio-cli: aviso: " << texto << '\n'; };
        claveOrigen = delOperador(obtenerClave(o.origen.archivoClave, "ENVIO_ORIGEN_CLAVE",
                                               "Clave de " + o.origen.usuario + " en el servidor origen: ",
                                               fuentes, aviso));
        claveDestino = delOperador(obtenerClave(o.destino.archivoClave, "ENVIO_DESTINO_CLAVE",
                                                "Clave de " + o.destino.usuario + " en el servidor destino: ",
                                                fuentes, aviso));
    } catch (const ErrorDeUso& e) {
        err << "envio-cli: " << e.what() << "\nUse envio-cli --help para ver las opciones.\n";
        return SalidaErrorDeUso;
    }

    Componentes c;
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
        // The client's texts carry paths and names, never the password.
        err << "envio-cli: no se pudo conectar " << etapa << ": " << traducirMensaje(e.what()).toUtf8().toStdString()
            << '\n';
        return SalidaSinConexion;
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

    const TipoEnvio& tipo = tiposEnvio()[std::size_t(o.tipo)];
    out << (o.simulacion ? "Simulación de envío de " : "Envío de ") << tipo.caption << " de la compañía "
        << o.origen.compania << " (" << o.origen.servidor << ") a la compañía " << o.destino.compania << " ("
        << o.destino.servidor << ")";
    if (tipo.usaDesde)
        out << ", documentos mayores que " << o.desde;
    out << "\n" << std::flush;

    try {
        Transferencia(c.QAuditor, c.CDestino).ejecutar(o.tipo, delOperador(o.desde), observador, o.simulacion);
    } catch (const SilentAbort&) {
        // Already in the summary, with its key.
    } catch (const std::exception& e) {
        const std::string clave = claveActual();
        resumen.detener(clave.empty() ? std::string(e.what()) : "en la clave " + clave + ": " + e.what());
    }
    barra.terminar();

    escribirResumen(out, resumen, o.simulacion);
    out << std::flush;
    if (informe.is_open()) {
        escribirInformeCsv(informe, resumen);
        informe.close();
        if (!informe) {
            err << "envio-cli: no se pudo escribir el informe " << *o.informe << ".\n";
            return SalidaFilasConProblemas;
        }
    }
    return resumen.estadoSalida();
}

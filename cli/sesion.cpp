#include "cli/sesion.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "cli/descripcion_enlace.h"
#include "cli/claves.h"
#include "cli/mensaje_conexion.h"
#include "cli/resumen.h"
#include "cli/texto_operador.h"
#include "cli/texto_terminal.h"
#include "core/cp1252.h"
#include "db/error.h"
#include "db/failure.h"
#include "ctrlacceso/inicio_sesion.h"
#include "journal/diario.h"
#include "transfer/conexion_companias.h"
#include "transfer/escritor_bloques.h"

namespace {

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

const char* textoEtapa(Etapa e, bool conOrigen)
{
    switch (e) {
    case Etapa::SesionOrigen: return "al iniciar sesión en el servidor origen";
    case Etapa::SesionDestino: return "al iniciar sesión en el servidor destino";
    case Etapa::CompaniaOrigen:
    case Etapa::CompaniaDestino: return conOrigen ? "al conectar las compañías" : "a la compañía destino";
    }
    return "";
}

void borrar(std::string& clave) { clave.assign(clave.size(), '\0'); }

// Runs `primero` here and `segundo` on a thread of its own, and waits for both: their round
// trips overlap. A failure is reported as if they had run one after the other: the first's
// wins (the second would not have run), and `etapa` names the step that failed.
void aLaPar(const std::function<void()>& primero, const std::function<void()>& segundo, Etapa& etapa,
            Etapa etapaPrimero, Etapa etapaSegundo)
{
    etapa = etapaPrimero;
    std::exception_ptr falloSegundo;
    std::thread aparte([&] {
        try {
            segundo();
        } catch (...) {
            falloSegundo = std::current_exception();
        }
    });
    std::exception_ptr falloPrimero;
    try {
        primero();
    } catch (...) {
        falloPrimero = std::current_exception();
    }
    aparte.join();
    if (falloPrimero)
        std::rethrow_exception(falloPrimero);
    etapa = etapaSegundo;
    if (falloSegundo)
        std::rethrow_exception(falloSegundo);
}

// The destination's extra attachments, one a call.
class OtrasDelDestino : public ConexionesDestino {
public:
    explicit OtrasDelDestino(Sesion& s) : s_(s) {}
    std::shared_ptr<db::Database> abrir() override { return s_.otraConexion(s_.destino); }

private:
    Sesion& s_;
};

} // namespace

FinDeOrden::FinDeOrden(int estado, const std::string& motivo, std::string nota, std::string consejo, bool ayuda)
    : std::runtime_error(motivo), estado_(estado), nota_(std::move(nota)), consejo_(std::move(consejo)), ayuda_(ayuda)
{
}

int escribirFinDeOrden(const FinDeOrden& f, std::ostream& err, FinJson& fin, const std::string& orden)
{
    err << "envio-cli: " << paraTerminal(comoMotivo(f.what()), true) << '\n';
    if (!f.nota().empty() || !f.consejo().empty()) {
        std::string linea = f.nota();
        if (!f.consejo().empty())
            linea += (linea.empty() ? "" : " ") + f.consejo();
        err << paraTerminal(linea, true) << '\n';
    }
    if (f.ayuda())
        err << lineaDeAyuda(orden) << '\n';
    err << std::flush;
    return fin(f.estado(), f.nota().empty() ? std::string(f.what()) : std::string(f.what()) + " " + f.nota());
}

QJsonObject LadoSesion::json() const
{
    return {{QStringLiteral("servidor"), textoOperador(servidor)},
            {QStringLiteral("usuario"), textoOperador(usuario)},
            {QStringLiteral("compania"), textoOperador(compania)},
            {QStringLiteral("enlace"), enlaceJson(enlace)}};
}

Sesion::Sesion(const OpcionesCli& o, std::ostream& out, std::ostream& err, const EntornoCli& entorno, FinJson& fin,
               bool conOrigen)
    : o_(o), out_(out), err_(err), entorno_(entorno), fin_(fin), conOrigen_(conOrigen)
{
    for (auto [lado, dado] : {std::pair{&origen, &o.origen}, std::pair{&destino, &o.destino}}) {
        lado->servidor = dado->servidor;
        lado->usuario = dado->usuario;
        lado->compania = dado->compania;
        lado->archivoClave = dado->archivoClave;
        lado->ajustes = enlaceDe(o, *dado);
        // Every attachment reaches its server within its side's bound; the wire is as that side asks.
        db::LinkSettings enlace;
        enlace.connectTimeout = lado->ajustes.esperaConexion;
        enlace.encryption = lado->ajustes.cifradoRequerido ? db::LinkSettings::Encryption::Required
                                                           : db::LinkSettings::Encryption::Enabled;
        enlace.compression = lado->ajustes.compresion;
        for (db::Database* d : {&lado->general, &lado->companiaDb}) {
            d->setLinkSettings(enlace);
            senales::registrar(*d);
        }
    }
    // A locked destination row is waited for a while, then failed; 0 does not wait.
    destino.companiaDb.setTransactionSettings({db::Isolation::ReadCommitted, o.esperaBloqueo > 0, o.esperaBloqueo});
}

Sesion::~Sesion()
{
    // A link the watch cut is gone for every connection to that server: the others are cut
    // too, or their goodbyes would wait on the silent server for ever. The rest say goodbye
    // while the watch still bounds them.
    if (vigia_)
        if (const auto lado = vigia_->cut())
            for (LadoSesion* l : {&origen, &destino})
                if (*lado == l->nombre) {
                    l->general.cut();
                    l->companiaDb.cut();
                }
    // Each goodbye is a round trip to its server: they go out at once.
    const auto despedir = [](db::Database* d) {
        try {
            d->disconnect();
        } catch (const std::exception&) {
            // Lost already: nothing to say goodbye to.
        }
    };
    std::vector<std::thread> despedidas;
    for (db::Database* d : {&origen.companiaDb, &destino.companiaDb, &origen.general, &destino.general}) {
        if (!d->connected())
            continue;
        try {
            despedidas.emplace_back(despedir, d);
        } catch (const std::system_error&) {
            despedir(d); // no thread to spare: one after the other
        }
    }
    for (std::thread& t : despedidas)
        t.join();
    vigia_.reset();
    for (db::Database* d : {&origen.general, &origen.companiaDb, &destino.general, &destino.companiaDb})
        senales::olvidar(*d);
    borrar(claveOrigen_);
    borrar(claveDestino_);
}

void Sesion::noEsArchivoDeClave(const std::string& ruta, const std::string& que) const
{
    for (const auto* archivo : {&o_.origen.archivoClave, &o_.destino.archivoClave})
        if (*archivo && mismoArchivo(ruta, **archivo))
            throw FinDeOrden(SalidaErrorDeUso, que + " no puede ser el archivo de clave " + **archivo + ".", {}, {},
                             true);
}

void Sesion::abrirInforme()
{
    if (!o_.informe)
        return;
    const std::string& ruta = *o_.informe;
    for (const auto* archivo : {&o_.origen.archivoClave, &o_.destino.archivoClave})
        if (*archivo && mismoArchivo(ruta, **archivo))
            throw FinDeOrden(SalidaErrorDeUso, "el informe no puede escribirse sobre el archivo de clave " + **archivo + ".",
                             {}, {}, true);
    // Renaming over a device or a FIFO would replace it (/dev/null, as root): only a regular
    // file, or a new one, can take the report.
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto estado = fs::status(ruta, ec);
    if (!ec && estado.type() != fs::file_type::regular)
        throw FinDeOrden(SalidaErrorDeUso, "el informe debe ser un archivo común: " + ruta + ".", {}, {}, true);
    informe_.setFileName(QString::fromLocal8Bit(ruta.data(), qsizetype(ruta.size())));
    if (!informe_.open(QIODevice::WriteOnly))
        throw FinDeOrden(SalidaErrorDeUso, "no se puede escribir el informe " + ruta + ".", {}, {}, true);
}

void Sesion::pedirClaves()
{
    const FuentesClave fuentes{entorno_.variable, entorno_.entradaEsTerminal, entorno_.preguntarClave};
    const auto avisar = [this](const std::string& texto) { aviso(texto); };
    comprobarSenal();
    // Nothing has begun while a password is asked: a signal ends the process at once.
    senales::terminarAlInstante(true);
    struct Fin {
        ~Fin() { senales::terminarAlInstante(false); }
    } fin;
    try {
        if (conOrigen_)
            claveOrigen_ = delOperador(obtenerClave(origen.archivoClave, "ENVIO_ORIGEN_CLAVE",
                                                    "Clave de " + origen.usuario + " en el servidor origen: ", fuentes,
                                                    avisar));
        claveDestino_ = delOperador(obtenerClave(destino.archivoClave, "ENVIO_DESTINO_CLAVE",
                                                 "Clave de " + destino.usuario + " en el servidor destino: ", fuentes,
                                                 avisar));
    } catch (const ErrorDeUso& e) {
        throw FinDeOrden(SalidaErrorDeUso, e.what(), {}, {}, true);
    }
}

void Sesion::conectarCompania(LadoSesion& lado, const std::string& servidor, const std::string& usuario,
                              const std::string& clave)
{
    db::Database& d = lado.companiaDb;
    d.disconnect();
    d.setPath(rutaCompania(servidor, delOperador(lado.compania)));
    d.params().set("User_Name", usuario);
    d.params().set("password", clave);
    d.connect();
    try {
        lado.enlace = d.linkState();
    } catch (const std::exception&) {
        // Unknown stays null; the run goes on.
    }
}

void Sesion::conectar()
{
    // Each code becomes a path segment: checked before anything is attached, whether it was
    // typed or read from the journal.
    for (const LadoSesion* l : {&origen, &destino})
        if (conOrigen_ || l == &destino)
            if (const QString motivo = motivoCodigoCompaniaInvalido(QString::fromStdString(l->compania), QString::fromLatin1(l->nombre));
                !motivo.isEmpty())
                throw FinDeOrden(SalidaErrorDeUso, motivo.toUtf8().toStdString());
    Etapa etapa = conOrigen_ ? Etapa::SesionOrigen : Etapa::SesionDestino;
    std::string usuarioO, claveO, servidorO, usuarioD, claveD, servidorD; // as the sign-in keeps them
    // An attach cannot be cut: one that hangs past its side's bound (a server that takes the
    // connection and never answers) ends the process, as nothing was written yet. The watch's
    // bound is the shorter side's; the other side gets the difference on top.
    unsigned minima = destino.ajustes.esperaConexion;
    for (const LadoSesion* l : enUso())
        minima = std::min(minima, l->ajustes.esperaConexion);
    auto vigiaConexion = std::make_unique<db::LinkWatch>(
        std::chrono::seconds(minima), std::chrono::seconds(5), [this](const std::string& nombre) {
            err_ << "envio-cli: no se pudo conectar: el servidor " << nombre << " no respondió en "
                 << ladoLlamado(nombre).ajustes.esperaConexion << " s (--espera-conexion). No se escribió nada en el destino.\n"
                 << std::flush;
            ::_exit(SalidaSinConexion);
        });
    for (LadoSesion* l : {&origen, &destino}) {
        const std::chrono::seconds resto(l->ajustes.esperaConexion - std::min(minima, l->ajustes.esperaConexion));
        vigiaConexion->watch(l->general, l->nombre, resto);
        vigiaConexion->watch(l->companiaDb, l->nombre, resto);
    }
    try {
        comprobarSenal();
        const auto generalDestino = [&] {
            conectarGeneral(destino.general, delOperador(destino.servidor), delOperador(destino.usuario), claveDestino_,
                            {usuarioD, claveD, servidorD});
        };
        // Both users are looked up on the origin's general database when there is one, as in the
        // sign-in window, in one transaction of its own.
        std::optional<ComprobacionUsuarios> usuarios;
        if (conOrigen_) {
            // The destination is tried only once the origin's password has been taken (a
            // refused one costs the server's patience, not a second refusal), and its
            // connection then overlaps both users' checks; a failed check of the destination's
            // user is reported after its connection, as a step-by-step sign-in meets them.
            conectarGeneral(origen.general, delOperador(origen.servidor), delOperador(origen.usuario), claveOrigen_,
                            {usuarioO, claveO, servidorO});
            std::exception_ptr falloUsuarioDestino;
            aLaPar(
                [&] {
                    usuarios.emplace(origen.general);
                    usuarios->comprobar(usuarioO);
                    try {
                        usuarios->comprobar(mayusculasAZ(delOperador(destino.usuario)));
                    } catch (const std::exception&) {
                        falloUsuarioDestino = std::current_exception();
                    }
                },
                generalDestino, etapa, Etapa::SesionOrigen, Etapa::SesionDestino);
            if (falloUsuarioDestino)
                std::rethrow_exception(falloUsuarioDestino);
            comprobarSenal();
        } else {
            generalDestino();
            usuarios.emplace(destino.general);
            usuarios->comprobar(usuarioD);
        }
        comprobarSenal();
        // Both checks passed: the two companies attach at once, while the checks' transaction ends.
        std::exception_ptr falloFin;
        std::thread fin([&] {
            try {
                usuarios->terminar();
            } catch (...) {
                falloFin = std::current_exception();
            }
        });
        std::exception_ptr falloCompanias;
        try {
            if (conOrigen_)
                aLaPar([&] { conectarCompania(origen, servidorO, usuarioO, claveOrigen_); },
                       [&] { conectarCompania(destino, servidorD, usuarioD, claveDestino_); }, etapa,
                       Etapa::CompaniaOrigen, Etapa::CompaniaDestino);
            else {
                etapa = Etapa::CompaniaDestino;
                conectarCompania(destino, servidorD, usuarioD, claveDestino_);
            }
        } catch (...) {
            falloCompanias = std::current_exception();
        }
        fin.join();
        // The checks' end comes before the companies in a step-by-step sign-in.
        if (falloFin) {
            etapa = conOrigen_ ? Etapa::SesionOrigen : Etapa::SesionDestino;
            std::rethrow_exception(falloFin);
        }
        if (falloCompanias)
            std::rethrow_exception(falloCompanias);
        comprobarSenal();
    } catch (const FinDeOrden&) {
        borrar(claveOrigen_);
        borrar(claveDestino_);
        borrar(claveO);
        borrar(claveD);
        publicarLados();
        throw;
    } catch (const std::exception& e) {
        const std::optional<std::string> cortada = vigiaConexion->cut();
        vigiaConexion.reset();
        if (const int s = senales::recibida())
            throw FinDeOrden(128 + s, senales::motivo(s), "No se escribió nada en el destino.");
        const bool enOrigen = etapa == Etapa::SesionOrigen || etapa == Etapa::CompaniaOrigen;
        const LadoSesion& l = enOrigen ? origen : destino;
        const LadoConexion lado{l.nombre, l.servidor, l.usuario, l.compania,
                                (enOrigen ? claveOrigen_ : claveDestino_).empty()};
        borrar(claveOrigen_);
        borrar(claveDestino_);
        borrar(claveO);
        borrar(claveD);
        publicarLados();
        // The client's words for a server that will not encrypt what the client requires.
        if (l.ajustes.cifradoRequerido &&
            std::string(e.what()).find("Incompatible wire encryption levels") != std::string::npos)
            throw FinDeOrden(SalidaSinConexion,
                             std::string("no se pudo conectar ") + textoEtapa(etapa, conOrigen_) + ": el servidor " +
                                 l.nombre + " (" + l.servidor + ") no cifra la conexión, y --cifrado requerido (por "
                                 "omisión) lo exige; no se envió nada.",
                             {}, "Si esa red es de confianza, use --cifrado preferido para aceptar una conexión sin cifrar.");
        if (cortada)
            throw FinDeOrden(SalidaSinConexion, std::string("no se pudo conectar ") + textoEtapa(etapa, conOrigen_) +
                                                    ": el servidor " + *cortada + " no respondió en " +
                                                    std::to_string(ladoLlamado(*cortada).ajustes.esperaConexion) +
                                                    " s (--espera-conexion).");
        // The client's texts carry paths and names, never the password.
        throw FinDeOrden(SalidaSinConexion, std::string("no se pudo conectar ") + textoEtapa(etapa, conOrigen_) + ": " +
                                                mensajeSinConexion(e.what(), lado));
    }
    vigiaConexion.reset();
    for (const LadoSesion* l : {&origen, &destino})
        if ((conOrigen_ || l == &destino) && l->enlace && l->enlace->remote && !l->enlace->encrypted)
            aviso(std::string("la conexión con el servidor ") + l->nombre + " no está cifrada (--cifrado preferido).");
    borrar(claveOrigen_);
    borrar(claveDestino_);
    borrar(claveO);
    borrar(claveD);
    publicarLados();
    vigilarRed();
}

std::vector<LadoSesion*> Sesion::enUso()
{
    if (conOrigen_)
        return {&origen, &destino};
    return {&destino};
}

void Sesion::vigilarRed()
{
    vigia_.reset();
    const unsigned minima = esperaRedMinima();
    if (minima == 0)
        return;
    vigia_ = std::make_unique<db::LinkWatch>(
        std::chrono::seconds(minima), std::chrono::seconds(10), [this](const std::string& nombre) {
            // The client library never gave the cut call back: nothing more can be done in
            // this process. The journal knows which blocks were confirmed.
            err_ << "envio-cli: el servidor " << nombre << " no respondió en " << ladoLlamado(nombre).ajustes.esperaRed
                 << " s (--espera-red) y la conexión cortada no devolvió la llamada: se termina el proceso. "
                    "Vuelva a ejecutar el envío para completarlo.\n"
                 << std::flush;
            ::_exit(SalidaFilasConProblemas);
        });
    for (LadoSesion* l : {&origen, &destino}) {
        if (l->ajustes.esperaRed == 0)
            continue;
        vigia_->watch(l->general, l->nombre, std::chrono::seconds(l->ajustes.esperaRed - minima));
        vigia_->watch(l->companiaDb, l->nombre, margenDeCompania(*l));
    }
}

unsigned Sesion::esperaRedMinima() const
{
    // A side with 0 waits for ever; the watch's bound is the shorter of the others', and a
    // side that waits longer gets the difference on top.
    unsigned minima = 0;
    for (const LadoSesion* l : {&origen, &destino})
        if (l->ajustes.esperaRed > 0 && (minima == 0 || l->ajustes.esperaRed < minima))
            minima = l->ajustes.esperaRed;
    return minima;
}

std::chrono::seconds Sesion::margenDeCompania(const LadoSesion& lado) const
{
    // A locked row is waited for by the server itself: that wait is no silence.
    return std::chrono::seconds(lado.ajustes.esperaRed - esperaRedMinima() +
                                (&lado == &destino ? o_.esperaBloqueo : 0u));
}

std::shared_ptr<db::Database> Sesion::otraConexion(const LadoSesion& lado)
{
    auto d = std::make_unique<db::Database>();
    d->setPath(lado.companiaDb.path());
    d->params() = lado.companiaDb.params();
    d->setLinkSettings(lado.companiaDb.linkSettings());
    d->setTransactionSettings(lado.companiaDb.transactionSettings());
    db::LinkWatch* vigia = lado.ajustes.esperaRed > 0 ? vigia_.get() : nullptr;
    if (vigia)
        vigia->watch(*d, lado.nombre, margenDeCompania(lado));
    senales::registrar(*d);
    const std::string nombre = lado.nombre;
    std::shared_ptr<db::Database> r(d.release(), [vigia, nombre](db::Database* x) {
        if (vigia && vigia->cut() == nombre)
            x->cut();
        try {
            x->disconnect();
        } catch (const std::exception&) {
            // Lost already.
        }
        if (vigia)
            vigia->forget(*x);
        senales::olvidar(*x);
        delete x;
    });
    r->connect();
    return r;
}

ConexionesDestino* Sesion::otrasDelDestino()
{
    if (!destino.enlace || !destino.enlace->remote)
        return nullptr;
    if (!otrasDelDestino_)
        otrasDelDestino_ = std::make_unique<OtrasDelDestino>(*this);
    return otrasDelDestino_.get();
}

bool Sesion::enlacePerdido(const std::exception& e) const
{
    if (vigia_ && vigia_->cut())
        return true;
    const auto* d = dynamic_cast<const db::Error*>(&e);
    return d && db::isConnectionLost(d->code());
}

void Sesion::reconectar()
{
    vigia_.reset();
    unsigned minima = destino.ajustes.esperaConexion;
    for (const LadoSesion* l : enUso())
        minima = std::min(minima, l->ajustes.esperaConexion);
    LadoSesion* enCurso = nullptr;
    try {
        db::LinkWatch vigiaConexion(std::chrono::seconds(minima), std::chrono::seconds(5), [this](const std::string& nombre) {
            err_ << "envio-cli: no se pudo volver a conectar: el servidor " << nombre << " no respondió en "
                 << ladoLlamado(nombre).ajustes.esperaConexion << " s (--espera-conexion).\n"
                 << std::flush;
            ::_exit(SalidaFilasConProblemas);
        });
        for (LadoSesion* l : enUso()) {
            enCurso = l;
            comprobarSenal();
            l->companiaDb.cut();
            l->companiaDb.disconnect();
            vigiaConexion.watch(l->companiaDb, l->nombre, std::chrono::seconds(l->ajustes.esperaConexion - minima));
            l->companiaDb.connect();
            vigiaConexion.forget(l->companiaDb);
            try {
                l->enlace = l->companiaDb.linkState();
            } catch (const std::exception&) {
                l->enlace.reset();
            }
        }
    } catch (const FinDeOrden&) {
        throw;
    } catch (const std::exception& e) {
        throw FinDeOrden(SalidaFilasConProblemas, std::string("no se pudo volver a conectar con el servidor ") +
                                                      (enCurso ? enCurso->nombre : "") + ": " +
                                                      aUtf8(e.what()));
    }
    publicarLados();
    vigilarRed();
}

void Sesion::comprobarSenal() const
{
    if (const int s = senales::recibida())
        throw FinDeOrden(128 + s, senales::motivo(s), "No se escribió nada en el destino.");
}

std::string Sesion::motivoDeDetencion(const std::exception& e) const
{
    if (dynamic_cast<const Interrupcion*>(&e))
        return e.what();
    if (vigia_)
        if (const auto cortado = vigia_->cut())
            return delOperador("el servidor " + *cortado + " no respondió en " +
                               std::to_string(ladoLlamado(*cortado).ajustes.esperaRed) + " s (--espera-red): se cortó la conexión");
    if (const int s = senales::recibida())
        return delOperador(senales::motivo(s));
    return e.what();
}

void Sesion::publicarLados()
{
    if (conOrigen_)
        fin_.objeto[QStringLiteral("origen")] = origen.json();
    fin_.objeto[QStringLiteral("destino")] = destino.json();
}

void Sesion::anotarLados(DatosEjecucion& d) const
{
    if (conOrigen_) {
        d.origenServidor = origen.servidor;
        d.origenUsuario = origen.usuario;
        d.origenCompania = origen.compania;
        d.enlaceOrigen = origen.enlace;
    }
    d.destinoServidor = destino.servidor;
    d.destinoUsuario = destino.usuario;
    d.destinoCompania = destino.compania;
    d.enlaceDestino = destino.enlace;
}

void Sesion::escribirEnlaces(std::ostream& out) const
{
    out << '\n';
    for (const LadoSesion* l : {&origen, &destino}) {
        if (!conOrigen_ && l == &origen)
            continue;
        out << "Enlace " << l->nombre << ": " << textoEnlace(l->enlace) << ".\n";
    }
}

void Sesion::aviso(const std::string& utf8) const { err_ << "envio-cli: aviso: " << paraTerminal(utf8) << '\n'; }

bool Sesion::cerrarInforme(const std::optional<std::string>& resto)
{
    if (resto && informe_.write(resto->data(), qint64(resto->size())) == qint64(resto->size()) && informe_.commit())
        return true;
    err_ << "envio-cli: no se pudo escribir el informe " << paraTerminal(*o_.informe) << ".\n";
    return false;
}

int Sesion::terminar(int estado, const Cola& cola)
{
    const bool conInforme = informe_.isOpen();
    if (o_.json) {
        // The report first: the object ends with the status, which a failed report changes.
        const bool informeEscrito = !conInforme || cerrarInforme(cola.informe ? cola.informe() : std::optional<std::string>(std::string()));
        publicarLados();
        if (cola.json)
            cola.json(fin_.objeto);
        if (!informeEscrito)
            return fin_(SalidaFilasConProblemas, "no se pudo escribir el informe " + *o_.informe + ".");
        return fin_(estado);
    }
    if (cola.texto)
        cola.texto(out_);
    escribirEnlaces(out_);
    const bool resumenEscrito = salidaEscrita(out_, err_);
    if (conInforme && !cerrarInforme(cola.informe ? cola.informe() : std::optional<std::string>(std::string())))
        return resumenEscrito ? SalidaFilasConProblemas : SalidaErrorDeUso;
    return resumenEscrito ? estado : SalidaErrorDeUso;
}

#include "journal/diario.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/cp1252.h"
#include "core/juego_caracteres.h"
#include "core/user_error.h"
#include "db/stored_value.h"
#include "journal/sqlite.h"
#include "journal/valores.h"

namespace fs = std::filesystem;

namespace {

constexpr int VersionEsquema = 4;

const char* const Esquema = R"(
create table version (numero integer not null);
create table ejecuciones (
    id integer primary key autoincrement,
    clase text not null,
    deshace integer,
    inicio text not null,
    fin text,
    estado text not null,
    usuario_so text not null,
    equipo text not null,
    pid integer not null,
    origen_servidor text not null,
    origen_usuario text not null,
    origen_compania text not null,
    destino_servidor text not null,
    destino_usuario text not null,
    destino_compania text not null,
    tipo integer not null,
    tipo_nombre text not null,
    desde text not null,
    motor text not null,
    leidas integer, escritas integer, ya_iguales integer, sin_destino integer, fallidas integer,
    cambiadas integer,
    bloques_confirmados integer not null default 0,
    deshecha_por integer,
    plan integer,
    origen_remoto integer, origen_cifrado integer, origen_comprimido integer,
    destino_remoto integer, destino_cifrado integer, destino_comprimido integer,
    juego_claves text, juego_valores text,
    no_caben integer
);
create table planes (
    id integer primary key autoincrement,
    archivo text not null,
    inicio text not null,
    fin text,
    estado text not null,
    usuario_so text not null,
    equipo text not null,
    pid integer not null
);
create table filas (
    id integer primary key,
    ejecucion integer not null references ejecuciones(id) on delete cascade,
    bloque integer not null,
    clave blob not null,
    anterior_tipo integer not null,
    anterior blob,
    nuevo_tipo integer not null,
    nuevo blob,
    suma blob
);
create index filas_por_clave on filas (ejecucion, clave);
)";

const char* textoEstado(EstadoEjecucion e)
{
    switch (e) {
    case EstadoEjecucion::EnCurso: return "en curso";
    case EstadoEjecucion::Terminada: return "terminada";
    case EstadoEjecucion::Detenida: return "detenida";
    }
    return "";
}

EstadoEjecucion leerEstado(const std::string& s)
{
    if (s == "terminada")
        return EstadoEjecucion::Terminada;
    if (s == "detenida")
        return EstadoEjecucion::Detenida;
    return EstadoEjecucion::EnCurso;
}

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// An existing journal must be a regular file; returns false when missing. Nothing about it is
// changed here: it may not be a journal at all.
bool comprobarArchivo(const fs::path& ruta)
{
    struct stat st {};
    if (::lstat(ruta.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return false;
        throw UserError(QStringLiteral("No se puede usar el diario %1: %2.")
                            .arg(q(ruta), QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (S_ISLNK(st.st_mode))
        throw UserError(
            QStringLiteral("El diario %1 es un enlace simbólico; indique el archivo real.").arg(q(ruta)));
    if (!S_ISREG(st.st_mode))
        throw UserError(QStringLiteral("No se puede usar el diario %1: no es un archivo.").arg(q(ruta)));
    // A journal always holds its schema (it is made whole): an empty file was cut, or is not one.
    if (st.st_size == 0)
        throw UserError(QStringLiteral("El diario %1 está vacío (0 bytes): se truncó o no es un diario de "
                                       "envio-cli. No se usa ni se sobrescribe; muévalo aparte para empezar otro.")
                            .arg(q(ruta)));
    return true;
}

// A file known to be a journal: narrowed to 0600 when others could read it (it holds business data).
void estrecharPermisos(const fs::path& ruta)
{
    struct stat st {};
    if (::lstat(ruta.c_str(), &st) == 0 && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid() &&
        ::chmod(ruta.c_str(), 0600) != 0)
        throw UserError(QStringLiteral("No se pueden quitar los permisos de otros usuarios sobre el diario %1: %2.")
                            .arg(q(ruta), QString::fromLocal8Bit(std::strerror(errno))));
}

// What a file SQLite calls damaged looks like: a file shorter than its own header says is cut.
QString diagnostico(const fs::path& ruta)
{
    std::ifstream in(ruta, std::ios::binary);
    unsigned char h[100] = {};
    in.read(reinterpret_cast<char*>(h), sizeof h);
    const auto leidos = in.gcount();
    std::error_code ec;
    const auto tamano = fs::file_size(ruta, ec);
    if (ec || leidos < 100 || std::memcmp(h, "SQLite format 3", 16) != 0)
        return QStringLiteral("el archivo no es un diario de envio-cli o está dañado");
    std::uint64_t pagina = (std::uint64_t(h[16]) << 8) | h[17];
    if (pagina == 1)
        pagina = 65536;
    const std::uint64_t paginas = (std::uint64_t(h[28]) << 24) | (h[29] << 16) | (h[30] << 8) | h[31];
    // The page count is valid when written by the same change as the header's counter.
    if (std::memcmp(h + 24, h + 92, 4) == 0 && paginas * pagina > tamano)
        return QStringLiteral("el archivo está truncado: tiene %1 bytes y su cabecera dice %2")
            .arg(qulonglong(tamano))
            .arg(qulonglong(paginas * pagina));
    return QStringLiteral("el archivo está dañado");
}

QString motivo(int codigo, const std::string& texto)
{
    switch (codigo) {
    case SQLITE_FULL: return QStringLiteral("el disco está lleno");
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return QStringLiteral("el archivo o su directorio no admiten escritura");
    case SQLITE_CANTOPEN: return QStringLiteral("no se puede abrir el archivo o crear los auxiliares en su directorio");
    case SQLITE_IOERR: return QStringLiteral("error de entrada/salida (¿disco lleno o retirado?)");
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return QStringLiteral("el archivo no es un diario de envio-cli o está dañado");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("otro proceso lo tiene bloqueado");

    default: return QString::fromStdString(texto);
    }
}

void leerEjecucion(const sqlite::Sentencia& s, Ejecucion& e)
{
    int i = 0;
    e.id = s.entero(i++);
    e.clase = s.texto(i++);
    e.deshace = s.enteroOpcional(i++);
    e.inicio = s.texto(i++);
    e.fin = s.texto(i++);
    e.estado = leerEstado(s.texto(i++));
    e.usuarioSo = s.texto(i++);
    e.equipo = s.texto(i++);
    e.pid = s.entero(i++);
    e.origenServidor = s.texto(i++);
    e.origenUsuario = s.texto(i++);
    e.origenCompania = s.texto(i++);
    e.destinoServidor = s.texto(i++);
    e.destinoUsuario = s.texto(i++);
    e.destinoCompania = s.texto(i++);
    e.tipo = int(s.entero(i++));
    e.tipoNombre = s.texto(i++);
    e.desde = s.texto(i++);
    e.motor = s.texto(i++);
    if (!s.esNulo(i)) {
        CuentasEjecucion c;
        c.leidas = s.entero(i);
        c.escritas = s.entero(i + 1);
        c.yaIguales = s.entero(i + 2);
        c.sinDestino = s.entero(i + 3);
        c.fallidas = s.entero(i + 4);
        c.cambiadas = s.entero(i + 5);
        e.cuentas = c;
    }
    i += 6;
    e.deshechaPor = s.enteroOpcional(i++);
    e.filasAnotadas = s.entero(i++);
    e.filasDudosas = s.entero(i++);
    e.plan = s.enteroOpcional(i++);
    for (std::optional<db::LinkState>* enlace : {&e.enlaceOrigen, &e.enlaceDestino}) {
        if (!s.esNulo(i)) {
            db::LinkState l;
            l.remote = s.entero(i) != 0;
            l.encrypted = s.entero(i + 1) != 0;
            l.compressed = s.entero(i + 2) != 0;
            *enlace = l;
        }
        i += 3;
    }
    e.juegoClaves = s.texto(i++);
    e.juegoValores = s.texto(i++);
    if (e.cuentas)
        e.cuentas->noCaben = s.esNulo(i) ? 0 : s.entero(i);
    ++i;
}

const char* const ColumnasEjecucion =
    "e.id, e.clase, e.deshace, e.inicio, e.fin, e.estado, e.usuario_so, e.equipo, e.pid, "
    "e.origen_servidor, e.origen_usuario, e.origen_compania, e.destino_servidor, e.destino_usuario, "
    "e.destino_compania, e.tipo, e.tipo_nombre, e.desde, e.motor, "
    "e.leidas, e.escritas, e.ya_iguales, e.sin_destino, e.fallidas, e.cambiadas, e.deshecha_por, "
    "(select count(*) from filas f where f.ejecucion = e.id), "
    "(select count(*) from filas f where f.ejecucion = e.id and f.bloque > e.bloques_confirmados), "
    "e.plan, e.origen_remoto, e.origen_cifrado, e.origen_comprimido, "
    "e.destino_remoto, e.destino_cifrado, e.destino_comprimido, e.juego_claves, e.juego_valores, e.no_caben "
    "from ejecuciones e where e.estado <> 'olvidada' ";

// A run a purge has started to forget: its rows go in short steps, and nothing shows or undoes it.
const char* const Olvidada = "olvidada";

} // namespace

Diario::Diario(fs::path ruta, std::unique_ptr<sqlite::Conexion> c) : ruta_(std::move(ruta)), c_(std::move(c)) {}

Diario::~Diario() = default;

void Diario::fallar(const std::exception& e, const char* accion) const
{
    if (dynamic_cast<const UserError*>(&e))
        throw;
    const auto* s = dynamic_cast<const sqlite::Error*>(&e);
    const int codigo = s ? s->codigo() : -1;
    QString porque;
    if (codigo == SQLITE_NOTADB || codigo == SQLITE_CORRUPT)
        porque = diagnostico(ruta_);
    else if (codigo == SQLITE_BUSY || codigo == SQLITE_LOCKED)
        porque = QStringLiteral("otro proceso lo tuvo bloqueado durante toda la espera (%1 s)")
                     .arg(QString::number(double(esperado_.count()) / 1000.0, 'f', 1));
    else
        porque = motivo(codigo, e.what());
    throw UserError(QStringLiteral("No se puede %1 el diario %2: %3.").arg(QString::fromUtf8(accion), q(ruta_), porque));
}

int Diario::alEsperar(void* p, int veces)
{
    auto& d = *static_cast<Diario*>(p);
    const auto ahora = std::chrono::steady_clock::now();
    if (veces == 0)
        d.inicioEspera_ = ahora;
    d.esperado_ = std::chrono::duration_cast<std::chrono::milliseconds>(ahora - d.inicioEspera_);
    if (d.esperado_ >= d.esperaMaxima_)
        return 0;
    // Short naps first: another run holds the file for one block's write, a few milliseconds.
    const auto siesta = std::min({std::chrono::milliseconds(1 << std::min(veces, 7)), std::chrono::milliseconds(100),
                                  d.esperaMaxima_ - d.esperado_});
    std::this_thread::sleep_for(siesta);
    return 1;
}

namespace {

// A new journal, whole: made and given its schema under a name of its own beside `ruta`,
// then linked into place. Another process that made it first wins; this one uses theirs.
void crearArchivo(const fs::path& ruta)
{
    std::random_device azar;
    const fs::path aparte = ruta.string() + ".nuevo-" + std::to_string(::getpid()) + "-" + std::to_string(azar());
    const int fd = ::open(aparte.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw UserError(QStringLiteral("No se puede crear el diario %1: %2.")
                            .arg(q(ruta), QString::fromLocal8Bit(std::strerror(errno))));
    ::close(fd);
    const auto quitar = [&] {
        for (const char* aux : {"", "-wal", "-shm", "-journal"})
            ::unlink((aparte.string() + aux).c_str());
    };
    try {
        sqlite::Conexion c(aparte.string(), false);
        // Space freed by a purge goes back to the disk a page at a time, without a copy of the file.
        c.ejecutar("pragma auto_vacuum = incremental");
        c.ejecutar("pragma journal_mode = wal");
        c.ejecutar("pragma synchronous = full");
        sqlite::Transaccion t(c);
        c.ejecutar(Esquema);
        sqlite::Sentencia(c, "insert into version (numero) values (?)").enlazar(1, VersionEsquema).ejecutar();
        t.confirmar();
    } catch (const sqlite::Error& e) {
        quitar();
        throw UserError(QStringLiteral("No se puede crear el diario %1: %2.").arg(q(ruta), motivo(e.codigo(), e.what())));
    }
    if (::link(aparte.c_str(), ruta.c_str()) != 0 && errno != EEXIST) {
        const int error = errno;
        quitar();
        throw UserError(QStringLiteral("No se puede crear el diario %1: %2.")
                            .arg(q(ruta), QString::fromLocal8Bit(std::strerror(error))));
    }
    quitar();
    // The new name on disk before anything is written through it.
    if (const int dir = ::open(ruta.parent_path().empty() ? "." : ruta.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace

std::unique_ptr<Diario> Diario::abrir(const fs::path& ruta, bool crear)
{
    if (!comprobarArchivo(ruta)) {
        if (!crear)
            return nullptr;
        crearArchivo(ruta);
        comprobarArchivo(ruta);
    }
    std::unique_ptr<Diario> d;
    try {
        d.reset(new Diario(ruta, std::make_unique<sqlite::Conexion>(ruta.string(), false)));
    } catch (const sqlite::Error& e) {
        throw UserError(QStringLiteral("No se puede abrir el diario %1: %2.").arg(q(ruta), motivo(e.codigo(), e.what())));
    }
    d->preparar();
    estrecharPermisos(ruta);
    struct stat st {};
    if (::stat(ruta.c_str(), &st) == 0) {
        d->dispositivo_ = std::uint64_t(st.st_dev);
        d->nodo_ = std::uint64_t(st.st_ino);
    }
    return d;
}

bool Diario::enSuSitio() const
{
    if (!nodo_)
        return true;
    struct stat st {};
    return ::stat(ruta_.c_str(), &st) == 0 && std::uint64_t(st.st_dev) == dispositivo_ && std::uint64_t(st.st_ino) == nodo_;
}

void Diario::comprobarSitio() const
{
    if (!enSuSitio())
        throw UserError(QStringLiteral("El diario %1 ya no está en su sitio: se borró o se reemplazó mientras se "
                                       "usaba. Lo anotado desde entonces no se puede consultar ni deshacer con "
                                       "envio-cli.")
                            .arg(q(ruta_)));
}

void Diario::preparar()
{
    try {
        sqlite3_busy_handler(c_->handle(), &Diario::alEsperar, this);
        // Only read until it is known to be a journal: another program's database is left as
        // it was (the log mode below would rewrite its header).
        {
            sqlite::Sentencia hay(*c_, "select count(*) from sqlite_master where name in ('version', 'ejecuciones', 'filas')");
            hay.paso();
            if (hay.entero(0) != 3)
                throw UserError(QStringLiteral("El archivo %1 no es un diario de envio-cli; no se usa ni se cambia.").arg(q(ruta_)));
        }
        // WAL: one sync per block (the log), where the default journal costs three, and
        // readers never stop a writer. FULL: that sync happens at every commit, so a block's
        // old values are on disk before the destination commits it, even if the machine
        // loses power right after.
        c_->ejecutar("pragma journal_mode = wal");
        c_->ejecutar("pragma synchronous = full");
        c_->ejecutar("pragma foreign_keys = on");
        // Pruned values are business data: their bytes are overwritten, not just unlinked.
        c_->ejecutar("pragma secure_delete = on");

        sqlite::Sentencia v(*c_, "select max(numero) from version");
        v.paso();
        const auto version = v.entero(0);
        v.reiniciar();
        if (version > VersionEsquema)
            throw UserError(QStringLiteral("El diario %1 es de una versión más nueva de envio-cli (esquema %2); "
                                           "use esa versión.")
                                .arg(q(ruta_))
                                .arg(version));
        if (version < 2) {
            // Rows from before checksums keep none: they read as they are.
            sqlite::Transaccion t(*c_);
            sqlite::Sentencia otra(*c_, "select max(numero) from version");
            otra.paso();
            if (otra.entero(0) < 2) {
                otra.reiniciar();
                c_->ejecutar("alter table filas add column suma blob");
                c_->ejecutar("insert into version (numero) values (2)");
            }
            otra.reiniciar();
            t.confirmar();
        }
        if (version < 3) {
            // Runs from before keep nulls: links not known, texts in Windows-1252, no plan.
            sqlite::Transaccion t(*c_);
            sqlite::Sentencia otra(*c_, "select max(numero) from version");
            otra.paso();
            if (otra.entero(0) < 3) {
                otra.reiniciar();
                for (const char* columna :
                     {"plan integer", "origen_remoto integer", "origen_cifrado integer", "origen_comprimido integer",
                      "destino_remoto integer", "destino_cifrado integer", "destino_comprimido integer",
                      "juego_claves text", "juego_valores text"})
                    c_->ejecutar((std::string("alter table ejecuciones add column ") + columna).c_str());
                c_->ejecutar("create table planes (id integer primary key autoincrement, archivo text not null, "
                             "inicio text not null, fin text, estado text not null, usuario_so text not null, "
                             "equipo text not null, pid integer not null)");
                c_->ejecutar("insert into version (numero) values (3)");
            }
            otra.reiniciar();
            t.confirmar();
        }
        if (version < 4) {
            // Runs from before counted values that did not fit among the failed rows: null here.
            sqlite::Transaccion t(*c_);
            sqlite::Sentencia otra(*c_, "select max(numero) from version");
            otra.paso();
            if (otra.entero(0) < 4) {
                otra.reiniciar();
                c_->ejecutar("alter table ejecuciones add column no_caben integer");
                c_->ejecutar("insert into version (numero) values (4)");
            }
            otra.reiniciar();
            t.confirmar();
        }
    } catch (const std::exception& e) {
        fallar(e, "abrir");
    }
}

std::string Diario::ahoraUtc()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return b;
}

std::int64_t Diario::empezar(const DatosEjecucion& d)
{
    try {
        sqlite::Transaccion t(*c_);
        // In the same transaction as the insert: two processes cannot both pass the check.
        if (d.deshace) {
            sqlite::Sentencia objetivo(*c_, "select count(*) from ejecuciones where id = ? and estado <> 'olvidada'");
            objetivo.enlazar(1, *d.deshace);
            objetivo.paso();
            if (objetivo.entero(0) == 0)
                throw UserError(QStringLiteral("La ejecución %1 no está en el diario %2 (una purga la está olvidando).")
                                    .arg(*d.deshace)
                                    .arg(q(ruta_)));
        }
        {
            sqlite::Sentencia otras(*c_, std::string("select ") + ColumnasEjecucion +
                                             "and e.fin is null and e.destino_servidor = ? and e.destino_compania = ? "
                                             "and e.tipo = ? and (e.clase = 'deshacer' or ? = 'deshacer') order by e.id");
            otras.enlazar(1, d.destinoServidor).enlazar(2, d.destinoCompania).enlazar(3, std::int64_t(d.tipo));
            otras.enlazar(4, d.clase);
            while (otras.paso()) {
                Ejecucion e;
                leerEjecucion(otras, e);
                if (procesoDe(e) != ProcesoEjecucion::Vivo)
                    continue;
                // An undo puts back rows a run beside it may be writing with the very values it
                // checks for: that run's writes would be undone unseen.
                throw UserError(QStringLiteral("La ejecución %1 (%2) sigue en curso sobre el mismo destino y tipo "
                                               "(proceso %3 en %4): un deshacer a la vez que un envío sobre las mismas "
                                               "filas desharía lo que ese envío escribe. Espere a que termine.")
                                    .arg(e.id)
                                    .arg(e.clase == "deshacer" ? QStringLiteral("deshacer") : QStringLiteral("envío"))
                                    .arg(e.pid)
                                    .arg(QString::fromStdString(e.equipo)));
            }
        }
        sqlite::Sentencia s(*c_,
                            "insert into ejecuciones (clase, deshace, inicio, estado, usuario_so, equipo, pid, "
                            "origen_servidor, origen_usuario, origen_compania, destino_servidor, destino_usuario, "
                            "destino_compania, tipo, tipo_nombre, desde, motor, plan, origen_remoto, "
                            "origen_cifrado, origen_comprimido, destino_remoto, destino_cifrado, destino_comprimido) "
                            "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        s.enlazar(1, d.clase).enlazar(2, d.deshace).enlazar(3, ahoraUtc());
        s.enlazar(4, textoEstado(EstadoEjecucion::EnCurso)).enlazar(5, d.usuarioSo).enlazar(6, d.equipo);
        s.enlazar(7, d.pid).enlazar(8, d.origenServidor).enlazar(9, d.origenUsuario);
        s.enlazar(10, d.origenCompania).enlazar(11, d.destinoServidor).enlazar(12, d.destinoUsuario);
        s.enlazar(13, d.destinoCompania).enlazar(14, std::int64_t(d.tipo)).enlazar(15, d.tipoNombre);
        s.enlazar(16, d.desde).enlazar(17, d.motor).enlazar(18, d.plan);
        int i = 19;
        for (const std::optional<db::LinkState>& enlace : {d.enlaceOrigen, d.enlaceDestino})
            for (const bool db::LinkState::*campo :
                 {&db::LinkState::remote, &db::LinkState::encrypted, &db::LinkState::compressed})
                s.enlazar(i++, enlace ? std::optional<std::int64_t>((*enlace).*campo ? 1 : 0) : std::nullopt);
        s.ejecutar();
        const std::int64_t id = c_->ultimoId();
        t.confirmar();
        return id;
    } catch (const std::exception& e) {
        fallar(e, "escribir en");
    }
}

void Diario::anotarBloque(std::int64_t id, std::int64_t bloque, const std::vector<Sobrescritura>& filas,
                          std::int64_t confirmados)
{
    comprobarSitio();
    try {
        sqlite::Transaccion t(*c_);
        sqlite::Sentencia s(*c_, "insert into filas (ejecucion, bloque, clave, anterior_tipo, anterior, nuevo_tipo, "
                                 "nuevo, suma) values (?, ?, ?, ?, ?, ?, ?, ?)");
        for (const auto& f : filas) {
            const ValorGuardado a = guardarValor(f.anterior), n = guardarValor(f.nuevo);
            s.enlazarBytes(8, sumaFila(id, f.clave, a, n));
            s.enlazar(1, id).enlazar(2, bloque).enlazarBytes(3, f.clave).enlazar(4, std::int64_t(a.tipo));
            if (f.anterior.isNull())
                s.enlazarNulo(5);
            else
                s.enlazarBytes(5, a.bytes);
            s.enlazar(6, std::int64_t(n.tipo));
            if (f.nuevo.isNull())
                s.enlazarNulo(7);
            else
                s.enlazarBytes(7, n.bytes);
            s.ejecutar();
        }
        // The mark of the blocks seen committed rides in the same transaction: no sync of its own.
        sqlite::Sentencia(*c_, "update ejecuciones set bloques_confirmados = ? where id = ?")
            .enlazar(1, confirmados)
            .enlazar(2, id)
            .ejecutar();
        t.confirmar();
    } catch (const std::exception& e) {
        fallar(e, "escribir en");
    }
}

void Diario::confirmar(std::int64_t id, std::int64_t confirmados)
{
    try {
        c_->ejecutar("pragma synchronous = off");
        sqlite::Sentencia(*c_, "update ejecuciones set bloques_confirmados = ? where id = ?")
            .enlazar(1, confirmados)
            .enlazar(2, id)
            .ejecutar();
        c_->ejecutar("pragma synchronous = full");
    } catch (const std::exception& e) {
        c_->ejecutar("pragma synchronous = full");
        fallar(e, "escribir en");
    }
}

void Diario::terminar(std::int64_t id, EstadoEjecucion estado, const CuentasEjecucion& c, std::int64_t confirmados)
{
    comprobarSitio();
    try {
        sqlite::Sentencia s(*c_, "update ejecuciones set fin = ?, estado = ?, leidas = ?, escritas = ?, "
                                 "ya_iguales = ?, sin_destino = ?, fallidas = ?, cambiadas = ?, "
                                 "bloques_confirmados = ?, no_caben = ? where id = ?");
        s.enlazar(1, ahoraUtc()).enlazar(2, textoEstado(estado)).enlazar(3, c.leidas).enlazar(4, c.escritas);
        s.enlazar(5, c.yaIguales).enlazar(6, c.sinDestino).enlazar(7, c.fallidas).enlazar(8, c.cambiadas);
        s.enlazar(9, confirmados).enlazar(10, c.noCaben).enlazar(11, id);
        s.ejecutar();
    } catch (const std::exception& e) {
        fallar(e, "escribir en");
    }
}

void Diario::marcarDeshecha(std::int64_t id, std::int64_t porId)
{
    try {
        sqlite::Sentencia(*c_, "update ejecuciones set deshecha_por = ? where id = ?")
            .enlazar(1, porId)
            .enlazar(2, id)
            .ejecutar();
    } catch (const std::exception& e) {
        fallar(e, "escribir en");
    }
}

void Diario::anotarJuegos(std::int64_t id, const std::string& claves, const std::string& valores)
{
    try {
        sqlite::Sentencia(*c_, "update ejecuciones set juego_claves = ?, juego_valores = ? where id = ?")
            .enlazar(1, claves)
            .enlazar(2, valores)
            .enlazar(3, id)
            .ejecutar();
    } catch (const std::exception& e) {
        fallar(e, "escribir en");
    }
}

std::int64_t Diario::empezarPlan(const DatosPlan& d)
{
    try {
        sqlite::Sentencia(*c_, "insert into planes (archivo, inicio, estado, usuario_so, equipo, pid) "
                               "values (?, ?, ?, ?, ?, ?)")
            .enlazar(1, d.archivo)
            .enlazar(2, ahoraUtc())
            .enlazar(3, textoEstado(EstadoEjecucion::EnCurso))
            .enlazar(4, d.usuarioSo)
            .enlazar(5, d.equipo)
            .enlazar(6, d.pid)
            .ejecutar();
        return c_->ultimoId();
    } catch (const std::exception& e) {
        fallar(e, "escribir en");
    }
}

void Diario::terminarPlan(std::int64_t id, EstadoEjecucion estado)
{
    try {
        sqlite::Sentencia(*c_, "update planes set fin = ?, estado = ? where id = ?")
            .enlazar(1, ahoraUtc())
            .enlazar(2, textoEstado(estado))
            .enlazar(3, id)
            .ejecutar();
    } catch (const std::exception& e) {
        fallar(e, "escribir en");
    }
}

std::optional<EjecucionPlan> Diario::plan(std::int64_t id)
{
    try {
        sqlite::Sentencia s(*c_, "select id, archivo, inicio, fin, estado, usuario_so, equipo, pid from planes "
                                 "where id = ?");
        s.enlazar(1, id);
        if (!s.paso())
            return std::nullopt;
        EjecucionPlan p;
        p.id = s.entero(0);
        p.archivo = s.texto(1);
        p.inicio = s.texto(2);
        p.fin = s.texto(3);
        p.estado = leerEstado(s.texto(4));
        p.usuarioSo = s.texto(5);
        p.equipo = s.texto(6);
        p.pid = s.entero(7);
        return p;
    } catch (const std::exception& e) {
        fallar(e, "leer");
    }
}

std::vector<Ejecucion> Diario::ejecucionesDelPlan(std::int64_t id)
{
    try {
        std::vector<Ejecucion> r;
        sqlite::Sentencia s(*c_, std::string("select ") + ColumnasEjecucion + "and e.plan = ? order by e.id");
        s.enlazar(1, id);
        while (s.paso())
            leerEjecucion(s, r.emplace_back());
        return r;
    } catch (const std::exception& e) {
        fallar(e, "leer");
    }
}

std::vector<Ejecucion> Diario::ejecuciones()
{
    try {
        std::vector<Ejecucion> r;
        sqlite::Sentencia s(*c_, std::string("select ") + ColumnasEjecucion + "order by e.id desc");
        while (s.paso())
            leerEjecucion(s, r.emplace_back());
        return r;
    } catch (const std::exception& e) {
        fallar(e, "leer");
    }
}

std::optional<Ejecucion> Diario::ejecucion(std::int64_t id)
{
    try {
        sqlite::Sentencia s(*c_, std::string("select ") + ColumnasEjecucion + "and e.id = ?");
        s.enlazar(1, id);
        if (!s.paso())
            return std::nullopt;
        Ejecucion e;
        leerEjecucion(s, e);
        return e;
    } catch (const std::exception& e) {
        fallar(e, "leer");
    }
}

namespace {

// The columns a row is read with, after the run's id: key, both values, whether its block's
// commit was seen, its checksum.
FilaDiario leerFila(const sqlite::Sentencia& s, std::int64_t ejecucion, bool comprobarSuma = true)
{
    FilaDiario f;
    f.clave = s.texto(0);
    const ValorGuardado a{int(s.entero(1)), s.texto(2)}, n{int(s.entero(3)), s.texto(4)};
    f.confirmada = s.entero(5) != 0;
    // Rows from before checksums have none and read as they are.
    f.intacta = !comprobarSuma || s.esNulo(6) || s.texto(6) == sumaFila(ejecucion, f.clave, a, n);
    try {
        f.anterior = leerValor(a.tipo, a.bytes);
        f.nuevo = leerValor(n.tipo, n.bytes);
    } catch (const UserError&) {
        f.intacta = false;
    }
    return f;
}

} // namespace

void Diario::recorrerFilas(std::int64_t id, const std::function<void(const FilaDiario&)>& fn)
{
    try {
        sqlite::Sentencia s(*c_, "select f.clave, f.anterior_tipo, f.anterior, f.nuevo_tipo, f.nuevo, "
                                 "f.bloque <= e.bloques_confirmados, f.suma "
                                 "from filas f join ejecuciones e on e.id = f.ejecucion "
                                 "where f.ejecucion = ? order by f.id");
        s.enlazar(1, id);
        while (s.paso())
            fn(leerFila(s, id));
    } catch (const std::exception& e) {
        fallar(e, "leer");
    }
}

ComprobacionFilas Diario::comprobarFilas(std::int64_t id)
{
    ComprobacionFilas r;
    std::int64_t confirmadas = 0;
    recorrerFilas(id, [&](const FilaDiario& f) {
        ++r.filas;
        confirmadas += f.confirmada;
        if (!f.intacta && r.danadas++ == 0)
            r.primeraDanada = f.clave;
    });
    // An ended run counted the rows it wrote: every one of them is a confirmed row here. A row
    // taken out of the file (or put in) leaves no checksum to fail, only this count.
    const auto e = ejecucion(id);
    if (e && e->cuentas && e->cuentas->escritas != confirmadas)
        throw UserError(QStringLiteral("El diario %1 está dañado: la ejecución %2 escribió %3 filas y el diario guarda "
                                       "%4; no se puede consultar ni deshacer con él.")
                            .arg(q(ruta_))
                            .arg(id)
                            .arg(e->cuentas->escritas)
                            .arg(confirmadas));
    return r;
}

std::unique_ptr<Diario::Cursor> Diario::paraDeshacer(std::int64_t id)
{
    try {
        // A key written twice in one run (the per-row engine on duplicated origin keys) is
        // undone once: back to what it held before the first write, if it still holds the last.
        auto s = std::make_unique<sqlite::Sentencia>(
            *c_, "select a.clave, a.anterior_tipo, a.anterior, z.nuevo_tipo, z.nuevo, "
                 "z.bloque <= e.bloques_confirmados, a.suma, z.clave, z.anterior_tipo, z.anterior, z.suma, "
                 "a.nuevo_tipo, a.nuevo "
                 "from (select min(id) primera, max(id) ultima from filas where ejecucion = ? group by clave) g "
                 "join filas a on a.id = g.primera join filas z on z.id = g.ultima "
                 "join ejecuciones e on e.id = a.ejecucion "
                 "order by g.ultima desc");
        s->enlazar(1, id);
        return std::unique_ptr<Cursor>(new Cursor(*this, std::move(s), id));
    } catch (const std::exception& e) {
        fallar(e, "leer");
    }
}

Diario::Cursor::Cursor(Diario& d, std::unique_ptr<sqlite::Sentencia> s, std::int64_t id)
    : d_(d), s_(std::move(s)), id_(id)
{
}

Diario::Cursor::~Cursor() = default;

bool Diario::Cursor::siguiente(FilaDiario& fila)
{
    try {
        if (!s_->paso())
            return false;
        fila = leerFila(*s_, id_, false);
        // Both rows the undo takes a value from are checked: the first write's old value, and
        // the last write's value, which the destination must still hold.
        const auto& r = *s_;
        const auto intacta = [&](int suma, int clave, int tipoA, int a, int tipoN, int n) {
            return r.esNulo(suma) ||
                   r.texto(suma) == sumaFila(id_, r.texto(clave), ValorGuardado{int(r.entero(tipoA)), r.texto(a)},
                                             ValorGuardado{int(r.entero(tipoN)), r.texto(n)});
        };
        if (!fila.intacta || !intacta(6, 0, 1, 2, 11, 12) || !intacta(10, 7, 8, 9, 3, 4))
            throw UserError(QStringLiteral("No se puede leer el diario %1: la fila de la clave %2 de la ejecución %3 "
                                           "no coincide con su suma de control (el archivo está dañado).")
                                .arg(q(d_.ruta_), fromCp1252(fila.clave))
                                .arg(id_));
        return true;
    } catch (const std::exception& e) {
        d_.fallar(e, "leer");
    }
}

std::int64_t Diario::clavesParaDeshacer(std::int64_t id)
{
    try {
        sqlite::Sentencia s(*c_, "select count(distinct clave) from filas where ejecucion = ?");
        s.enlazar(1, id);
        s.paso();
        return s.entero(0);
    } catch (const std::exception& e) {
        fallar(e, "leer");
    }
}

void Diario::recorrerParaDeshacer(std::int64_t id, const std::function<void(const FilaDiario&)>& f)
{
    auto cursor = paraDeshacer(id);
    FilaDiario fila;
    while (cursor->siguiente(fila))
        f(fila);
}

namespace {

std::int64_t segundosUtc(const std::string& utc)
{
    std::tm tm{};
    if (std::sscanf(utc.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec) != 6)
        return 0;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return std::int64_t(timegm(&tm));
}

// When a process started (seconds since the epoch), from /proc; nullopt when it cannot tell.
std::optional<std::int64_t> inicioDelProceso(std::int64_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string linea;
    if (!std::getline(stat, linea))
        return std::nullopt;
    // The name in parentheses may hold blanks: the fields start after the last ')'.
    const auto cierre = linea.rfind(')');
    if (cierre == std::string::npos)
        return std::nullopt;
    std::istringstream campos(linea.substr(cierre + 2));
    std::string campo;
    unsigned long long ticks = 0;
    for (int i = 3; i <= 22 && campos >> campo; ++i)
        if (i == 22)
            ticks = std::stoull(campo);
    std::ifstream sistema("/proc/stat");
    long long arranque = -1;
    while (std::getline(sistema, linea))
        if (linea.rfind("btime ", 0) == 0)
            arranque = std::stoll(linea.substr(6));
    const long porSegundo = ::sysconf(_SC_CLK_TCK);
    if (ticks == 0 || arranque < 0 || porSegundo <= 0)
        return std::nullopt;
    return arranque + std::int64_t(ticks / (unsigned long long)porSegundo);
}

std::string esteEquipo()
{
    char equipo[256] = {};
    return ::gethostname(equipo, sizeof equipo - 1) == 0 ? std::string(equipo) : std::string();
}

} // namespace

ProcesoEjecucion procesoDe(const Ejecucion& e)
{
    if (e.pid <= 0 || e.equipo.empty() || e.equipo != esteEquipo())
        return ProcesoEjecucion::Desconocido;
    if (e.pid == ::getpid())
        return ProcesoEjecucion::Vivo;
    if (::kill(pid_t(e.pid), 0) != 0 && errno != EPERM)
        return ProcesoEjecucion::Muerto;
    // A pid handed to another process since: that one started after the run did.
    const auto inicio = inicioDelProceso(e.pid);
    if (inicio && *inicio > segundosUtc(e.inicio) + 2)
        return ProcesoEjecucion::Muerto;
    return ProcesoEjecucion::Vivo;
}

ResultadoPurga Diario::purgar(const std::string& limiteUtc)
{
    ResultadoPurga r;
    // First, in one short transaction, the runs to forget are chosen and marked: from then on
    // nothing shows them and no undo can start on them. Their rows then go a few at a time,
    // each step a transaction of its own, so that a run or an undo writing beside the purge
    // waits milliseconds, never the whole purge.
    try {
        sqlite::Transaccion t(*c_);
        std::vector<Ejecucion> todas;
        {
            sqlite::Sentencia s(*c_, std::string("select ") + ColumnasEjecucion + "order by e.id");
            while (s.paso())
                leerEjecucion(s, todas.emplace_back());
        }
        const auto sigue = [](const Ejecucion& e) {
            const auto p = procesoDe(e);
            // Not ended and not known dead (another machine's run may be writing), or its
            // process still runs (an ended run's process still prints its summary).
            return p == ProcesoEjecucion::Vivo ||
                   (e.estado == EstadoEjecucion::EnCurso && p == ProcesoEjecucion::Desconocido);
        };
        std::set<std::int64_t> guardar, conDeshacer;
        for (const auto& e : todas)
            if (e.deshace)
                conDeshacer.insert(*e.deshace);
        for (const auto& e : todas) {
            if (sigue(e)) {
                guardar.insert(e.id);
                if (e.deshace) // an undo at work reads its run's rows
                    guardar.insert(*e.deshace);
            }
            // A run partly undone (an undo stopped or failed rows) can still be asked to be
            // undone: it stays, and so do its undos, which say what they already put back.
            if (conDeshacer.count(e.id) && !e.deshechaPor)
                guardar.insert(e.id);
        }
        for (const auto& e : todas)
            if (e.deshace && guardar.count(*e.deshace) && conDeshacer.count(*e.deshace))
                if (const auto it = std::find_if(todas.begin(), todas.end(), [&](const Ejecucion& x) { return x.id == *e.deshace; });
                    it != todas.end() && !it->deshechaPor)
                    guardar.insert(e.id);
        sqlite::Sentencia marcar(*c_, "update ejecuciones set estado = ? where id = ?");
        for (const auto& e : todas) {
            if (e.inicio >= limiteUtc)
                continue;
            if (guardar.count(e.id)) {
                ++r.conservadas;
                continue;
            }
            marcar.enlazar(1, Olvidada).enlazar(2, e.id).ejecutar();
            ++r.olvidadas;
        }
        t.confirmar();
    } catch (const std::exception& e) {
        fallar(e, "purgar");
    }
    // The marked runs' rows, this purge's and any an interrupted purge left.
    try {
        for (;;) {
            sqlite::Transaccion t(*c_);
            sqlite::Sentencia borrar(*c_, "delete from filas where id in (select f.id from filas f join ejecuciones e "
                                          "on e.id = f.ejecucion where e.estado = ? limit 500)");
            borrar.enlazar(1, Olvidada).ejecutar();
            const bool quedan = sqlite3_changes(c_->handle()) > 0;
            if (!quedan) {
                sqlite::Sentencia(*c_, "delete from ejecuciones where estado = ?").enlazar(1, Olvidada).ejecutar();
                // A plan run goes with its last run, once it has ended.
                sqlite::Sentencia(*c_, "delete from planes where fin is not null and not exists "
                                       "(select 1 from ejecuciones e where e.plan = planes.id)")
                    .ejecutar();
            }
            t.confirmar();
            if (!quedan)
                break;
        }
    } catch (const std::exception& e) {
        fallar(e, "purgar");
    }
    // Gives the freed pages back to the disk (files made with incremental vacuum) and leaves
    // no old page in the log. Only space: a failure here loses nothing.
    try {
        c_->ejecutar("pragma incremental_vacuum");
        c_->ejecutar("pragma wal_checkpoint(truncate)");
    } catch (const std::exception&) {
    }
    return r;
}

void Diario::descartarBloque(std::int64_t id, std::int64_t bloque)
{
    try {
        c_->ejecutar("pragma synchronous = off");
        sqlite::Sentencia(*c_, "delete from filas where ejecucion = ? and bloque = ?")
            .enlazar(1, id)
            .enlazar(2, bloque)
            .ejecutar();
        c_->ejecutar("pragma synchronous = full");
    } catch (const std::exception& e) {
        try {
            c_->ejecutar("pragma synchronous = full");
        } catch (const std::exception&) {
        }
        fallar(e, "escribir en");
    }
}

void DiarioEjecucion::columna(const db::ColumnInfo& info)
{
    columna_ = info;
    diario_.anotarJuegos(id_, juegoClaves_, JuegoCaracteres::deId(info.charset).nombre());
}

void DiarioEjecucion::antesDeConfirmar(const std::vector<Sobrescritura>& filas)
{
    if (filas.empty())
        return;
    if (!columna_) {
        diario_.anotarBloque(id_, ++bloque_, filas, confirmados_);
        return;
    }
    // The value written as the column keeps it: what an undo finds there if nobody changed it.
    std::vector<Sobrescritura> guardadas = filas;
    for (auto& f : guardadas)
        f.nuevo = db::storedValue(*columna_, f.nuevo);
    diario_.anotarBloque(id_, ++bloque_, guardadas, confirmados_);
}

void DiarioEjecucion::despuesDeConfirmar()
{
    if (confirmados_ == bloque_)
        return;
    confirmados_ = bloque_;
    // Only a mark: the destination has committed, so a failure here must not stop the run.
    try {
        diario_.confirmar(id_, confirmados_);
    } catch (const std::exception&) {
    }
}

void DiarioEjecucion::descartar()
{
    if (confirmados_ == bloque_)
        return;
    // The block was rolled back: its rows go, so that the next block's commit mark does not
    // cover them. A failure stops the run: the journal would say they were written.
    diario_.descartarBloque(id_, bloque_);
}

void DiarioEjecucion::terminar(EstadoEjecucion estado, const CuentasEjecucion& cuentas)
{
    diario_.terminar(id_, estado, cuentas, confirmados_);
}

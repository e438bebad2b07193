#include "journal/diario.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/user_error.h"
#include "journal/sqlite.h"
#include "journal/valores.h"

namespace fs = std::filesystem;

namespace {

constexpr int VersionEsquema = 1;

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
    deshecha_por integer
);
create table filas (
    id integer primary key,
    ejecucion integer not null references ejecuciones(id) on delete cascade,
    bloque integer not null,
    clave blob not null,
    anterior_tipo integer not null,
    anterior blob,
    nuevo_tipo integer not null,
    nuevo blob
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

// The file made before SQLite sees it, so that it is born 0600 whatever the umask.
void prepararArchivo(const fs::path& ruta)
{
    struct stat st {};
    if (::lstat(ruta.c_str(), &st) != 0) {
        if (errno != ENOENT)
            throw UserError(QStringLiteral("No se puede usar el diario %1: %2.")
                                .arg(q(ruta), QString::fromLocal8Bit(std::strerror(errno))));
        const int fd = ::open(ruta.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            throw UserError(QStringLiteral("No se puede crear el diario %1: %2.")
                                .arg(q(ruta), QString::fromLocal8Bit(std::strerror(errno))));
        ::close(fd);
        return;
    }
    if (S_ISLNK(st.st_mode))
        throw UserError(
            QStringLiteral("El diario %1 es un enlace simbólico; indique el archivo real.").arg(q(ruta)));
    if (!S_ISREG(st.st_mode))
        throw UserError(QStringLiteral("No se puede usar el diario %1: no es un archivo.").arg(q(ruta)));
    if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid() && ::chmod(ruta.c_str(), 0600) != 0)
        throw UserError(QStringLiteral("No se pueden quitar los permisos de otros usuarios sobre el diario %1: %2.")
                            .arg(q(ruta), QString::fromLocal8Bit(std::strerror(errno))));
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
}

const char* const ColumnasEjecucion =
    "e.id, e.clase, e.deshace, e.inicio, e.fin, e.estado, e.usuario_so, e.equipo, e.pid, "
    "e.origen_servidor, e.origen_usuario, e.origen_compania, e.destino_servidor, e.destino_usuario, "
    "e.destino_compania, e.tipo, e.tipo_nombre, e.desde, e.motor, "
    "e.leidas, e.escritas, e.ya_iguales, e.sin_destino, e.fallidas, e.cambiadas, e.deshecha_por, "
    "(select count(*) from filas f where f.ejecucion = e.id), "
    "(select count(*) from filas f where f.ejecucion = e.id and f.bloque > e.bloques_confirmados) "
    "from ejecuciones e ";

} // namespace

Diario::Diario(fs::path ruta, std::unique_ptr<sqlite::Conexion> c) : ruta_(std::move(ruta)), c_(std::move(c)) {}

Diario::~Diario() = default;

void Diario::fallar(const std::exception& e, const char* accion) const
{
    if (dynamic_cast<const UserError*>(&e))
        throw;
    const auto* s = dynamic_cast<const sqlite::Error*>(&e);
    throw UserError(QStringLiteral("No se puede %1 el diario %2: %3.")
                        .arg(QString::fromUtf8(accion), q(ruta_), motivo(s ? s->codigo() : -1, e.what())));
}

std::unique_ptr<Diario> Diario::abrir(const fs::path& ruta, bool crear)
{
    if (!crear && !fs::exists(fs::symlink_status(ruta)))
        return nullptr;
    if (crear)
        prepararArchivo(ruta);
    std::unique_ptr<Diario> d;
    try {
        d.reset(new Diario(ruta, std::make_unique<sqlite::Conexion>(ruta.string(), false)));
    } catch (const sqlite::Error& e) {
        throw UserError(QStringLiteral("No se puede abrir el diario %1: %2.").arg(q(ruta), motivo(e.codigo(), e.what())));
    }
    d->preparar();
    return d;
}

void Diario::preparar()
{
    try {
        sqlite3_busy_timeout(c_->handle(), 15000);
        // WAL: one sync per block (the log), where the default journal costs three. FULL:
        // that sync happens at every commit, so a block's old values are on disk before the
        // destination commits it, even if the machine loses power right after.
        c_->ejecutar("pragma journal_mode = wal");
        c_->ejecutar("pragma synchronous = full");
        c_->ejecutar("pragma foreign_keys = on");
        // Pruned values are business data: their bytes are overwritten, not just unlinked.
        c_->ejecutar("pragma secure_delete = on");

        sqlite::Transaccion t(*c_);
        sqlite::Sentencia hay(*c_, "select count(*) from sqlite_master where name = 'version'");
        hay.paso();
        if (hay.entero(0) == 0) {
            sqlite::Sentencia tablas(*c_, "select count(*) from sqlite_master");
            tablas.paso();
            if (tablas.entero(0) != 0)
                throw UserError(QStringLiteral("El archivo %1 no es un diario de envio-cli.").arg(q(ruta_)));
            c_->ejecutar(Esquema);
            sqlite::Sentencia(*c_, "insert into version (numero) values (?)").enlazar(1, VersionEsquema).ejecutar();
        } else {
            sqlite::Sentencia v(*c_, "select max(numero) from version");
            v.paso();
            if (v.entero(0) > VersionEsquema)
                throw UserError(QStringLiteral("El diario %1 es de una versión más nueva de envio-cli (esquema %2); "
                                               "use esa versión.")
                                    .arg(q(ruta_))
                                    .arg(v.entero(0)));
        }
        t.confirmar();
    } catch (const std::exception& e) {
        fallar(e, "preparar");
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
        sqlite::Sentencia s(*c_,
                            "insert into ejecuciones (clase, deshace, inicio, estado, usuario_so, equipo, pid, "
                            "origen_servidor, origen_usuario, origen_compania, destino_servidor, destino_usuario, "
                            "destino_compania, tipo, tipo_nombre, desde, motor) "
                            "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        s.enlazar(1, d.clase).enlazar(2, d.deshace).enlazar(3, ahoraUtc());
        s.enlazar(4, textoEstado(EstadoEjecucion::EnCurso)).enlazar(5, d.usuarioSo).enlazar(6, d.equipo);
        s.enlazar(7, d.pid).enlazar(8, d.origenServidor).enlazar(9, d.origenUsuario);
        s.enlazar(10, d.origenCompania).enlazar(11, d.destinoServidor).enlazar(12, d.destinoUsuario);
        s.enlazar(13, d.destinoCompania).enlazar(14, std::int64_t(d.tipo)).enlazar(15, d.tipoNombre);
        s.enlazar(16, d.desde).enlazar(17, d.motor);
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
    try {
        sqlite::Transaccion t(*c_);
        sqlite::Sentencia s(*c_, "insert into filas (ejecucion, bloque, clave, anterior_tipo, anterior, nuevo_tipo, "
                                 "nuevo) values (?, ?, ?, ?, ?, ?, ?)");
        for (const auto& f : filas) {
            const ValorGuardado a = guardarValor(f.anterior), n = guardarValor(f.nuevo);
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
    try {
        sqlite::Sentencia s(*c_, "update ejecuciones set fin = ?, estado = ?, leidas = ?, escritas = ?, "
                                 "ya_iguales = ?, sin_destino = ?, fallidas = ?, cambiadas = ?, "
                                 "bloques_confirmados = ? where id = ?");
        s.enlazar(1, ahoraUtc()).enlazar(2, textoEstado(estado)).enlazar(3, c.leidas).enlazar(4, c.escritas);
        s.enlazar(5, c.yaIguales).enlazar(6, c.sinDestino).enlazar(7, c.fallidas).enlazar(8, c.cambiadas);
        s.enlazar(9, confirmados).enlazar(10, id);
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
        sqlite::Sentencia s(*c_, std::string("select ") + ColumnasEjecucion + "where e.id = ?");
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
FilaDiario leerFila(const sqlite::Sentencia& s)
{
    FilaDiario f;
    f.clave = s.texto(0);
    f.anterior = leerValor(int(s.entero(1)), s.texto(2));
    f.nuevo = leerValor(int(s.entero(3)), s.texto(4));
    f.confirmada = s.entero(5) != 0;
    return f;
}
} // namespace

void Diario::recorrerFilas(std::int64_t id, const std::function<void(const FilaDiario&)>& fn)
{
    try {
        sqlite::Sentencia s(*c_, "select f.clave, f.anterior_tipo, f.anterior, f.nuevo_tipo, f.nuevo, "
                                 "f.bloque <= e.bloques_confirmados "
                                 "from filas f join ejecuciones e on e.id = f.ejecucion "
                                 "where f.ejecucion = ? order by f.id");
        s.enlazar(1, id);
        while (s.paso())
            fn(leerFila(s));
    } catch (const std::exception& e) {
        fallar(e, "leer");
    }
}

std::unique_ptr<Diario::Cursor> Diario::paraDeshacer(std::int64_t id)
{
    try {
        // A key written twice in one run (the per-row engine on duplicated origin keys) is
        // undone once: back to what it held before the first write, if it still holds the last.
        auto s = std::make_unique<sqlite::Sentencia>(
            *c_, "select a.clave, a.anterior_tipo, a.anterior, z.nuevo_tipo, z.nuevo, "
                 "z.bloque <= e.bloques_confirmados "
                 "from (select min(id) primera, max(id) ultima from filas where ejecucion = ? group by clave) g "
                 "join filas a on a.id = g.primera join filas z on z.id = g.ultima "
                 "join ejecuciones e on e.id = a.ejecucion "
                 "order by g.ultima desc");
        s->enlazar(1, id);
        return std::unique_ptr<Cursor>(new Cursor(*this, std::move(s)));
    } catch (const std::exception& e) {
        fallar(e, "leer");
    }
}

Diario::Cursor::Cursor(Diario& d, std::unique_ptr<sqlite::Sentencia> s) : d_(d), s_(std::move(s)) {}

Diario::Cursor::~Cursor() = default;

bool Diario::Cursor::siguiente(FilaDiario& fila)
{
    try {
        if (!s_->paso())
            return false;
        fila = leerFila(*s_);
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

std::int64_t Diario::purgar(const std::string& limiteUtc)
{
    try {
        sqlite::Transaccion t(*c_);
        sqlite::Sentencia(*c_, "delete from filas where ejecucion in (select id from ejecuciones where inicio < ?)")
            .enlazar(1, limiteUtc)
            .ejecutar();
        sqlite::Sentencia s(*c_, "delete from ejecuciones where inicio < ?");
        s.enlazar(1, limiteUtc).ejecutar();
        const std::int64_t n = sqlite3_changes64(c_->handle());
        t.confirmar();
        // Gives the space back to the disk and leaves no old page behind.
        c_->ejecutar("vacuum");
        c_->ejecutar("pragma wal_checkpoint(truncate)");
        return n;
    } catch (const std::exception& e) {
        fallar(e, "purgar");
    }
}

void DiarioEjecucion::antesDeConfirmar(const std::vector<Sobrescritura>& filas)
{
    if (filas.empty())
        return;
    diario_.anotarBloque(id_, ++bloque_, filas, confirmados_);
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

void DiarioEjecucion::terminar(EstadoEjecucion estado, const CuentasEjecucion& cuentas)
{
    diario_.terminar(id_, estado, cuentas, confirmados_);
}

/*
 * Finds and prepares the directory where the programs keep state between runs. directorioEstado
 * only computes a path from the variables it is given, preferring XDG_STATE_HOME and falling back
 * to HOME. prepararDirectorioPrivado then walks that path down from the root, creating or checking
 * each level through crearNivel. Every failure becomes a UserError, and system failures end with
 * the system's reason.
 */
#include "settings/directorio_estado.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/user_error.h"

namespace fs = std::filesystem;

namespace {

QString ruta(const fs::path& p) { return QString::fromStdString(p.string()); }

[[noreturn]] void fallar(const QString& texto, int error)
{
    throw UserError(texto + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)) +
                    QStringLiteral("."));
}

// One level: created 0700, or checked when it is there already.
void crearNivel(const fs::path& p, bool ultimo)
{
    // A successful mkdir means the level is new and at most 0700 after the umask, so there is
    // nothing more to check.
    if (::mkdir(p.c_str(), 0700) == 0)
        return;
    // errno is saved at once, because lstat below may overwrite it and the message must give
    // mkdir's reason.
    const int error = errno;
    struct stat st {};
    // Any mkdir failure other than "already exists" is reported with mkdir's reason, as is an
    // existing entry that cannot be examined. lstat is used so that a link at the last level is
    // seen as a link.
    if (error != EEXIST || ::lstat(p.c_str(), &st) != 0)
        fallar(QStringLiteral("No se puede crear el directorio %1").arg(ruta(p)), error);
    // For parent levels, stat follows links, so a link that leads to a directory passes.
    if (!ultimo) {
        // A parent may be a link (a home directory on another disk): only the last level
        // must be ours.
        if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw UserError(QStringLiteral("No se puede crear el directorio %1: existe y no es un directorio.")
                                .arg(ruta(p)));
        return;
    }
    // The last level must be a real directory, not a link, and must belong to the effective user.
    if (S_ISLNK(st.st_mode))
        throw UserError(QStringLiteral("El directorio %1 es un enlace simbólico; se espera un directorio propio.")
                            .arg(ruta(p)));
    if (!S_ISDIR(st.st_mode))
        throw UserError(QStringLiteral("No se puede usar %1 como directorio: existe y no es un directorio.")
                            .arg(ruta(p)));
    if (st.st_uid != ::geteuid())
        throw UserError(QStringLiteral("El directorio %1 pertenece a otro usuario.").arg(ruta(p)));
    // Group and other bits are then removed, so 0755 becomes 0700. A directory that is already
    // 0700 is left untouched.
    if ((st.st_mode & 077) != 0 && ::chmod(p.c_str(), 0700) != 0)
        fallar(QStringLiteral("No se pueden quitar los permisos de otros usuarios sobre %1").arg(ruta(p)), errno);
}

} // namespace

fs::path directorioEstado(const std::function<std::optional<std::string>(const std::string& nombre)>& variable)
{
    // An empty or relative XDG_STATE_HOME falls through to HOME, even though it is set.
    if (const auto xdg = variable("XDG_STATE_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute())
        return fs::path(*xdg) / "envio";
    // A home that is not there ("/nonexistent", Debian's home of system users) is no home:
    // it is never created.
    std::error_code ec;
    if (const auto home = variable("HOME");
        home && !home->empty() && fs::path(*home).is_absolute() && fs::is_directory(*home, ec))
        return fs::path(*home) / ".local" / "state" / "envio";
    throw UserError(QStringLiteral("No se sabe dónde guardar el diario: ni XDG_STATE_HOME ni HOME indican un "
                                   "directorio absoluto existente (use --diario ARCHIVO)."));
}

void prepararDirectorioPrivado(const fs::path& dir)
{
    // lexically_normal folds "." and "..", so "a/b/../c" is walked as "a/c".
    const fs::path completo = dir.lexically_normal();
    fs::path actual;
    std::size_t niveles = 0, nivel = 0;
    // The non-empty elements are counted so the loop can tell which level is last. A trailing
    // separator leaves an empty element that is not counted, so in "/x/y/" the last level is still
    // y.
    for (auto it = completo.begin(); it != completo.end(); ++it)
        if (!it->empty())
            ++niveles;
    for (const fs::path& parte : completo) {
        if (parte.empty())
            continue;
        actual /= parte;
        ++nivel;
        // The root is skipped but still counted as a level. For "/x/y" the levels are 1, 2 and 3,
        // and only y (3 of 3) gets the strict checks. A relative path has no root, so its first
        // element is created like any other.
        if (actual == actual.root_path())
            continue;
        crearNivel(actual, nivel == niveles);
    }
}

/*
 * Tests how the state directory is chosen and prepared. directorioEstado takes its variables
 * through an injected lookup, here a lambda over a map, so the real environment is never touched.
 * prepararDirectorioPrivado creates the directory and its missing parents with mode 0700, or
 * narrows an existing one. It refuses a level that is a file or a symbolic link with a UserError
 * naming that level. Each data row replaces the "@" placeholder with a home directory made under
 * the temporary directory before calling.
 */
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>

#include "core/user_error.h"
#include "settings/directorio_estado.h"

namespace fs = std::filesystem;

namespace {
// Uses lstat so a symbolic link reports its own mode rather than its target's. A failed stat
// returns 0, which never equals the 0700 the tests compare against.
mode_t modo(const fs::path& p)
{
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return 0;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits; a
    // directory with mode 040700 gives 0700.
    return st.st_mode & 07777;
}
} // namespace

class TestDirectorioEstado : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    fs::path raiz() const { return fs::path(tmp_.path().toStdString()); }

private slots:
    void directorio_data()
    {
        QTest::addColumn<QString>("xdg");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("esperado"); // empty: an error
        // "@" stands for an existing home directory.
        QTest::newRow("XDG_STATE_HOME") << "/var/estado" << "@" << "/var/estado/envio";
        QTest::newRow("HOME when XDG is unset") << QString() << "@" << "@/.local/state/envio";
        // These rows show that an empty or relative XDG_STATE_HOME falls back to
        // HOME/.local/state/envio, just as an unset one does.
        QTest::newRow("HOME when XDG is empty") << "" << "@" << "@/.local/state/envio";
        QTest::newRow("relative XDG is ignored") << "estado" << "@" << "@/.local/state/envio";
        // An absolute XDG value is used without the home directory being checked at all.
        QTest::newRow("XDG even without a home") << "/var/estado" << "/nonexistent" << "/var/estado/envio";
        QTest::newRow("neither") << QString() << QString() << "";
        // Rows with an empty expectation cover a HOME that is unset, relative, missing or a
        // regular file; each must throw instead of returning a path.
        QTest::newRow("relative HOME") << QString() << "ana" << "";
        QTest::newRow("HOME that is not there") << QString() << "@/nonexistent" << "";
        QTest::newRow("HOME that is a file") << QString() << "@/archivo-home" << "";
    }
    void directorio()
    {
        QFETCH(QString, xdg);
        QFETCH(QString, home);
        QFETCH(QString, esperado);
        // mkpath also succeeds when the directory already exists, so every row can repeat this.
        // The file "archivo-home" serves the row whose HOME is a regular file.
        const QString casa = tmp_.path() + QStringLiteral("/casa");
        QVERIFY(QDir().mkpath(casa));
        std::ofstream(raiz() / "casa" / "archivo-home") << "x";
        // Both columns are rewritten, so "@/.local/state/envio" becomes
        // "<tmp>/casa/.local/state/envio", matching the home passed in.
        home.replace(QLatin1Char('@'), casa);
        esperado.replace(QLatin1Char('@'), casa);
        std::map<std::string, std::string> vars;
        // A null QString means the variable is not set at all, while an empty one is set to an
        // empty value. Filling the map only for non-null values keeps that difference for the
        // lookup.
        if (!xdg.isNull())
            vars["XDG_STATE_HOME"] = xdg.toStdString();
        if (!home.isNull())
            vars["HOME"] = home.toStdString();
        const auto variable = [&](const std::string& n) -> std::optional<std::string> {
            auto it = vars.find(n);
            return it == vars.end() ? std::nullopt : std::optional(it->second);
        };
        if (esperado.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(UserError, directorioEstado(variable));
            return;
        }
        QCOMPARE(QString::fromStdString(directorioEstado(variable).string()), esperado);
    }

    // Missing levels are made 0700 whatever the umask; an existing directory of ours that
    // others could enter is narrowed.
    void creaPrivado()
    {
        // A zero umask would leave new directories at 0777-based modes. Getting 0700 anyway shows
        // the mode is set explicitly; the old mask is restored right after.
        const mode_t antes = ::umask(0);
        const fs::path dir = raiz() / "a" / "b" / "envio";
        prepararDirectorioPrivado(dir);
        ::umask(antes);
        QVERIFY(fs::is_directory(dir));
        QCOMPARE(modo(dir), mode_t(0700));
        // The intermediate level "a" is also created at 0700; the temporary root itself is not
        // checked.
        QCOMPARE(modo(raiz() / "a"), mode_t(0700));

        fs::create_directory(raiz() / "abierto");
        fs::permissions(raiz() / "abierto", fs::perms(0755));
        // The trailing slash gives a path whose last component is empty, and the existing 0755
        // directory must still be narrowed to 0700.
        prepararDirectorioPrivado(raiz() / "abierto/");
        QCOMPARE(modo(raiz() / "abierto"), mode_t(0700));
        // Again: nothing to do, no error.
        prepararDirectorioPrivado(dir);
        QCOMPARE(modo(dir), mode_t(0700));
    }

    void rechazos_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::newRow("a file in its place") << "archivo";
        QTest::newRow("a file in a parent's place") << "padre";
        QTest::newRow("a link in its place") << "enlace";
    }
    void rechazos()
    {
        QFETCH(QString, caso);
        // Each row works under its own base directory, so the rows cannot see each other's files.
        const fs::path base = raiz() / caso.toStdString();
        fs::create_directory(base);
        fs::path dir = base / "envio";
        if (caso == "archivo") {
            std::ofstream(dir) << "x";
        } else if (caso == "padre") {
            std::ofstream(base / "state") << "x";
            dir = base / "state" / "envio";
        } else {
            fs::create_directory(base / "otro");
            // The link points at a real directory, so the refusal comes from the level being a
            // link, not from what it points to.
            fs::create_directory_symlink(base / "otro", dir);
        }
        try {
            prepararDirectorioPrivado(dir);
            QFAIL("no error");
        } catch (const UserError& e) {
            // The message is decoded from Windows-1252. For "padre" it must name the regular file
            // standing in the parent's place; otherwise it must name the target path itself.
            const QString texto = fromCp1252(e.what());
            // The level at fault is named.
            QVERIFY2(texto.contains(QString::fromStdString((caso == "padre" ? base / "state" : dir).string())),
                     qPrintable(texto));
        }
    }
};

QTEST_GUILESS_MAIN(TestDirectorioEstado)
#include "test_directorio_estado.moc"

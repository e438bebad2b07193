// envio-cli as a new user meets it, as a real process against the private server: the
// connection failures say what to do (a port nobody listens on, a port after ':', an unknown
// host, a company that is not there, no password, a database a server holds), every order
// fails when its output cannot be written, and a home that is not there is never created.
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <filesystem>
#include <map>
#include <memory>

#include "db/database.h"
#include "db/query.h"
#include "fixtures/fixtures.h"
#include "tests/support/fake_listener.h"
#include "tests/support/server_temp_dir.h"

namespace fs = std::filesystem;

// Runs the built envio-cli binary as a child process against origin and destination databases that
// initTestCase builds once and every slot reuses; slots compare the destination through
// observaciones before and after a run.
class TestUsuarioNuevo : public QObject {
    Q_OBJECT

    // A user of its own: the other programs alter theirs on the same server at the same time.
    static constexpr const char* Usuario = "USUARIO_NUEVO";
    // Handed to the child through ENVIO_ORIGEN_CLAVE and ENVIO_DESTINO_CLAVE in correr, and
    // created on the server in initTestCase.
    static constexpr const char* Clave = "Clave_Nuevo_41";

    fixtures::TestServer server_;
    // Holds the origin, the destination and the state directory; the pointer lets initTestCase
    // create it only after the server check passes.
    std::unique_ptr<ServerTempDir> tmp_;
    fs::path origen_, destino_;

    // Result of one child run; estado stays -1 when the child did not end normally in time, so
    // every status check on it fails.
    struct Corrida {
        int estado = -1;
        QString out, err;
        // Joins both streams so a failed check prints everything the child wrote.
        QString todo() const { return out + QStringLiteral("\n---\n") + err; }
    };

    // `env`: variables to set; an empty value removes the variable.
    Corrida correr(const QStringList& args, const std::map<QString, QString>& env = {},
                   const QString& salida = {}) const
    {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // Both passwords are set by default so each run can log in unless a test removes one
        // through env.
        e.insert(QStringLiteral("ENVIO_ORIGEN_CLAVE"), QString::fromLatin1(Clave));
        e.insert(QStringLiteral("ENVIO_DESTINO_CLAVE"), QString::fromLatin1(Clave));
        // Points the child's state into the temporary directory rather than the user's own.
        e.insert(QStringLiteral("XDG_STATE_HOME"), QString::fromStdString((tmp_->path() / "estado").string()));
        for (const auto& [nombre, valor] : env) {
            // An empty value removes the variable, which is how a test takes away a password or
            // XDG_STATE_HOME.
            if (valor.isEmpty())
                e.remove(nombre);
            else
                e.insert(nombre, valor);
        }
        p.setProcessEnvironment(e);
        // Standard input is the null device, so the child never reads from the test's own input.
        p.setStandardInputFile(QProcess::nullDevice());
        if (!salida.isEmpty())
            p.setStandardOutputFile(salida);
        // The binary is expected one directory above the test executable.
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../envio-cli"), args);
        Corrida c;
        // Two minutes at most; a timeout or a crash returns estado -1 with empty streams.
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
            return c;
        c.estado = p.exitCode();
        c.out = QString::fromUtf8(p.readAllStandardOutput());
        c.err = QString::fromUtf8(p.readAllStandardError());
        return c;
    }

    QString entrada(const fs::path& dir) const { return QString::fromStdString(server_.entry(dir)); }

    // Builds a TERCEROS send from the given origin entry to the destination; the origin company is
    // fixed at 001 and only the destination company varies, which is how the 999 row fails on the
    // destination side.
    QStringList envio(const QString& origen, const QString& compania = QStringLiteral("001")) const
    {
        return {QStringLiteral("--origen-servidor"),  origen,
                QStringLiteral("--origen-usuario"),   QString::fromLatin1(Usuario),
                QStringLiteral("--origen-compania"),  QStringLiteral("001"),
                QStringLiteral("--destino-servidor"), entrada(destino_),
                QStringLiteral("--destino-usuario"),  QString::fromLatin1(Usuario),
                QStringLiteral("--destino-compania"), compania,
                QStringLiteral("--tipo"),             QStringLiteral("TERCEROS")};
    }

    // Reads TERC_NIT to TERC_OBS from the destination's company 001 as SYSDBA, writing <null> for
    // nulls so that a null and an empty text compare different.
    std::map<std::string, std::string> observaciones() const
    {
        db::Database d;
        d.setPath(server_.entry(destino_ / "datos" / "001" / "tavlora.fdb"));
        d.params().set("User_Name", "SYSDBA");
        d.params().set("password", server_.sysdbaPassword);
        db::Query q(d, d.defaultTransaction());
        q.setSql("select TERC_NIT, TERC_OBS from TERCEROS");
        std::map<std::string, std::string> r;
        for (q.open(); !q.eof(); q.next())
            r[q.asString(0)] = q.field(1).isNull() ? "<null>" : q.asString(1);
        return r;
    }

private slots:
    void initTestCase()
    {
        // QFAIL stops initTestCase, so no slot runs without the server.
        if (qEnvironmentVariableIsEmpty("ENVIO_TEST_SERVER"))
            QFAIL("needs the private test server (scripts/run-tests.sh starts it)");
        server_ = fixtures::TestServer::fromEnvironment();
        tmp_ = std::make_unique<ServerTempDir>();
        fixtures::ServerOptions o;
        o.companies = {{"001", "Compa\xf1\xed" "a Andina S.A."}};
        o.rowsPerKind = 5;
        o.lookupUsers = {Usuario};
        origen_ = tmp_->path() / "origen";
        fixtures::buildServer(origen_, o);
        // The same options with originHalf off build the destination, so both sides hold company
        // 001 and the lookup user.
        o.originHalf = false;
        destino_ = tmp_->path() / "destino";
        fixtures::buildServer(destino_, o);
        // Created only after both servers exist; every run logs in as this user.
        fixtures::createUser(server_, Usuario, Clave);
    }

    // Exit status 3 and a reason that says what to do.
    void conexion_data()
    {
        QTest::addColumn<QString>("origen"); // @: the origin through the server, %1: a port that refuses
        QTest::addColumn<QString>("compania");
        QTest::addColumn<bool>("conClave");
        QTest::addColumn<QString>("motivo");
        // Each %1 in origen and motivo is replaced in conexion with the port of the listener that
        // refuses.
        QTest::newRow("a port nobody listens on")
            << "127.0.0.1/%1:/srv/tavlora" << "001" << true
            << "no se pudo conectar al iniciar sesión en el servidor origen: El equipo servidor 127.0.0.1 rechazó "
               "la conexión en el puerto %1: no hay un servidor Firebird escuchando en ese puerto";
        // The message suggests the same entry with '/' before the port, so it carries the same
        // port.
        QTest::newRow("a port after ':'") << "127.0.0.1:%1:/srv/tavlora" << "001" << true
                                          << "el puerto se escribe tras «/», como en equipo/puerto:/dir "
                                             "(127.0.0.1/%1:/srv/tavlora/datos/general.fdb)";
        QTest::newRow("an unknown host") << "nohay.invalid:/srv/tavlora" << "001" << true
                                         << "No se encontró el equipo servidor con nombre nohay.invalid: ese "
                                            "nombre no se conoce";
        QTest::newRow("a company that is not there")
            << "@" << "999" << true << "no se pudo conectar al conectar las compañías: la compañía 999 no existe en "
                                       "el servidor destino";
        // Without a password the message must also name every source a password can come from,
        // checked in conexion.
        QTest::newRow("no password") << "@" << "001" << false
                                     << "no se dio ninguna clave para el usuario USUARIO_NUEVO en el servidor origen";
    }
    void conexion()
    {
        QFETCH(QString, origen);
        QFETCH(QString, compania);
        QFETCH(bool, conClave);
        QFETCH(QString, motivo);
        FakeListener puerto(FakeListener::Mode::Refuses);
        const QString p = QString::number(puerto.port());
        // @ stands for the origin reached through the server; any other origin gets the refusing
        // port in place of %1.
        origen = origen == QStringLiteral("@") ? entrada(origen_) : origen.arg(p);
        std::map<QString, QString> env;
        if (!conClave)
            env[QStringLiteral("ENVIO_ORIGEN_CLAVE")] = QString();
        // Snapshot taken before the run, so the check at the end shows a failed connection wrote
        // nothing.
        const auto antes = observaciones();
        const Corrida c = correr(envio(origen, compania) << QStringLiteral("--sin-diario"), env);
        QVERIFY2(c.estado == 3, qPrintable(c.todo()));
        QVERIFY2(c.err.startsWith(QStringLiteral("envio-cli: ")), qPrintable(c.err));
        // motivo gets the same port, so the message must name the exact port that refused.
        QVERIFY2(c.err.contains(motivo.arg(p)), qPrintable(c.err));
        if (!conClave) {
            for (const char* fuente : {"--origen-clave-archivo", "ENVIO_ORIGEN_CLAVE", "terminal"})
                QVERIFY2(c.err.contains(QLatin1String(fuente)), fuente);
        }
        // A failed connection writes nothing to standard output.
        QCOMPARE(c.out, QString());
        QVERIFY(observaciones() == antes);
    }

    // A server entry that is the local directory of databases a server holds open.
    void abiertaPorUnServidor()
    {
        // Connects to general.fdb through the server so the server holds it open while the child
        // runs; the connection lasts to the end of the slot.
        db::Database retenida;
        retenida.setPath(server_.entry(origen_ / "datos" / "general.fdb"));
        retenida.params().set("User_Name", "SYSDBA");
        retenida.params().set("password", server_.sysdbaPassword);
        retenida.connect();
        // The origin is the bare local directory rather than a server entry, so the child meets a
        // database the server holds open.
        const Corrida c = correr(envio(QString::fromStdString(origen_.string())) << QStringLiteral("--sin-diario"));
        QVERIFY2(c.estado == 3, qPrintable(c.todo()));
        QVERIFY2(c.err.contains(QStringLiteral("la tiene abierta un servidor Firebird: llegue a ella a través de ese "
                                               "servidor, con una entrada equipo:/dir")),
                 qPrintable(c.err));
    }

    // Every order with standard output on a full device: status 2 and the reason; the undo
    // puts nothing back.
    void salidaLlena()
    {
        // A journal of its own, so the run id read below comes from this slot's send.
        const QString diario = QString::fromStdString((tmp_->path() / "diario-lleno.sqlite").string());
        const auto antes = observaciones();
        // A real send with a journal; its id, read from the output, is used by every later order.
        const Corrida envioBien = correr(envio(entrada(origen_)) << QStringLiteral("--diario") << diario);
        QVERIFY2(envioBien.estado == 0 || envioBien.estado == 1, qPrintable(envioBien.todo()));
        const auto m = QRegularExpression(QStringLiteral("Diario: ejecución (\\d+)")).match(envioBien.out);
        QVERIFY2(m.hasMatch(), qPrintable(envioBien.out));
        const auto despues = observaciones();
        // The send must change the destination, or the undo checks below would prove nothing.
        QVERIFY(despues != antes);

        const QString id = m.captured(1);
        // Help, version, journal listing and undo, both dry and real; each must exit with status 2
        // when its output cannot be written.
        const QList<QStringList> lineas = {
            {QStringLiteral("--help")},
            {QStringLiteral("--version")},
            {QStringLiteral("diario"), QStringLiteral("--help")},
            {QStringLiteral("deshacer"), QStringLiteral("--help")},
            {QStringLiteral("diario"), QStringLiteral("--diario"), diario},
            {QStringLiteral("diario"), id, QStringLiteral("--diario"), diario},
            {QStringLiteral("deshacer"), id, QStringLiteral("--dry-run"), QStringLiteral("--diario"), diario},
            {QStringLiteral("deshacer"), id, QStringLiteral("--diario"), diario},
        };
        for (const QStringList& linea : lineas) {
            // /dev/full opens but fails each write for lack of space.
            const Corrida c = correr(linea, {}, QStringLiteral("/dev/full"));
            QVERIFY2(c.estado == 2, qPrintable(linea.join(' ') + QStringLiteral(": ") + c.todo()));
            QVERIFY2(c.err.contains(QStringLiteral("envio-cli: no se pudo escribir en la salida estándar.")),
                     qPrintable(linea.join(' ') + QStringLiteral(": ") + c.err));
        }
        // Even the real undo left the values as the send wrote them.
        QVERIFY(observaciones() == despues);
        // The same undo with somewhere to write does put the values back.
        const Corrida deshacer = correr({QStringLiteral("deshacer"), id, QStringLiteral("--diario"), diario});
        // After this undo the destination is back to how it was before the send, which the later
        // slots build on.
        QVERIFY2(deshacer.estado == 0, qPrintable(deshacer.todo()));
        QVERIFY(observaciones() == antes);
    }

    // HOME that is not there (Debian's /nonexistent) is no home: nothing is created in it.
    void hogarInexistente_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("estado");
        // Relies on origen_ and destino_, which initTestCase has built before any _data slot runs;
        // both rows expect status 1.
        QTest::newRow("a run") << envio(entrada(origen_)) << 1;
        QTest::newRow("looking at the journal") << QStringList{QStringLiteral("diario")} << 1;
    }
    void hogarInexistente()
    {
        QFETCH(QStringList, args);
        QFETCH(int, estado);
        // Only the path is made; the test never creates it, so the final check shows the child did
        // not create it either.
        const fs::path hogar = tmp_->path() / "nonexistent";
        const auto antes = observaciones();
        // HOME points at the missing directory and XDG_STATE_HOME is removed, leaving the child no
        // place for its journal.
        const Corrida c = correr(args, {{QStringLiteral("HOME"), QString::fromStdString(hogar.string())},
                                        {QStringLiteral("XDG_STATE_HOME"), QString()}});
        QVERIFY2(c.estado == estado, qPrintable(c.todo()));
        QVERIFY2(c.err.contains(QStringLiteral("no se sabe dónde guardar el diario"), Qt::CaseInsensitive),
                 qPrintable(c.err));
        QVERIFY(!fs::exists(hogar));
        // The destination is unchanged after either row.
        QVERIFY(observaciones() == antes);
    }
};

// Runs the slots in declaration order under a QCoreApplication, which correr needs for
// applicationDirPath.
QTEST_GUILESS_MAIN(TestUsuarioNuevo)
#include "test_usuario_nuevo.moc"

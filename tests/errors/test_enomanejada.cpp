// The application-wide handler: one Spanish box per uncaught failure, real client failures
// included (embedded files, the private test server, a refused loopback port).
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "core/guard.h"
#include "ctrlacceso/facceso.h"
#include "db/database.h"
#include "db/error.h"
#include "fixtures/fixtures.h"
#include "tests/support/message_recorder.h"
#include "tests/support/server_temp_dir.h"

namespace {

// A loopback port nobody listens on: bound once by us to get a free number, then closed.
int puertoLibre()
{
    // A failed socket gives -1, which servidorInalcanzable rejects.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return -1;
    // The zeroed address carries port 0, so bind lets the system pick a free loopback port, and
    // getsockname reads back which one.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t largo = sizeof a;
    int puerto = -1;
    // Both calls must succeed for a port to be returned, otherwise -1 remains; ntohs turns it from
    // network byte order.
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
        && ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &largo) == 0)
        puerto = ntohs(a.sin_port);
    ::close(s);
    // The socket is closed before returning, so nothing listens on that number when the caller
    // connects to it.
    return puerto;
}

} // namespace

// Installs Tfacceso::ENoManejada for the whole run and reads what it shows from recorder_, which
// init clears before each row so every check sees that row's boxes only.
class TestENoManejada : public QObject {
    Q_OBJECT

    MessageRecorder recorder_;

    // Runs a connection attempt as an event handler would, with the handler installed.
    void conectar(const std::string& ruta, const std::string& usuario, const std::string& clave)
    {
        // guarded stands for an event handler's boundary, so the failure of connect reaches the
        // installed handler.
        guarded([&] {
            db::Database d;
            d.setPath(ruta);
            d.params().set("User_Name", usuario);
            d.params().set("password", clave);
            d.connect();
            // If connect succeeds, this throw still reaches the handler with a text no row
            // expects, so the comparison fails instead of passing quietly.
            throw std::logic_error("the connection was expected to fail");
        });
    }

private slots:
    // Set once for all slots; cleanupTestCase clears it with nullptr so nothing after the run
    // reaches it.
    void initTestCase() { setApplicationExceptionHandler(&Tfacceso::ENoManejada); }
    void init() { recorder_.clear(); }
    void cleanupTestCase() { setApplicationExceptionHandler(nullptr); }

    void directo_data()
    {
        QTest::addColumn<QString>("clase");
        // The text is a byte array so bytes that are not UTF-8 reach the handler unchanged.
        QTest::addColumn<QByteArray>("texto");
        QTest::addColumn<QString>("esperado");
        QTest::newRow("runtime_error") << "runtime" << QByteArray("boom")
                                       << "Se presento el siguiente error: boom";
        // A db::Error carrying the client's login text gets the fixed login sentence, not the
        // general prefix.
        QTest::newRow("db::Error login")
            << "db" << QByteArray("Your user name and password are not defined. Ask your database "
                                  "administrator to set up a Firebird login.")
            << "El nombre de Usuario o la clave son incorrectas.";
        QTest::newRow("logic_error, Windows-1252")
            << "logic" << QByteArray("Compa\xF1\xED" "a") << QString::fromUtf8("Se presento el siguiente error: Compañía");
    }

    void directo()
    {
        QFETCH(QString, clase);
        QFETCH(QByteArray, texto);
        QFETCH(QString, esperado);
        const std::string t = texto.toStdString();
        // The handler is called directly here, without guarded, with the exception type that clase
        // names.
        if (clase == "runtime")
            Tfacceso::ENoManejada(std::runtime_error(t));
        else if (clase == "db")
            Tfacceso::ENoManejada(db::Error(t, 335544472));
        else
            Tfacceso::ENoManejada(std::logic_error(t));
        // Exactly one box is expected, of the message kind, and none among the error boxes.
        QCOMPARE(recorder_.messages(), QStringList{esperado});
        QVERIFY(recorder_.errors().isEmpty());
    }

    // A SilentAbort shows nothing, whether passed to the handler directly or thrown through
    // guarded.
    void abortoSilencioso()
    {
        Tfacceso::ENoManejada(SilentAbort());
        guarded([] { throw SilentAbort(); });
        QVERIFY(recorder_.boxes().empty());
    }

    // Installed, it replaces the platform's error box for anything leaving a handler.
    void atraviesaLaGuarda()
    {
        // The boxes come in throw order, and the multi-line text of a db::Error is kept whole
        // after the prefix.
        guarded([] { throw std::runtime_error("uno"); });
        guarded([] { throw db::Error("Dynamic SQL Error\n-Table unknown"); });
        QCOMPARE(recorder_.messages(),
                 (QStringList{"Se presento el siguiente error: uno",
                              "Se presento el siguiente error: Dynamic SQL Error\n-Table unknown"}));
        QVERIFY(recorder_.errors().isEmpty());
    }

    void archivoFaltanteEmbebido()
    {
        QTemporaryDir dir;
        // The folder exists but the file does not, so the embedded attempt fails on the file
        // alone.
        const std::string ruta = dir.filePath("nope.fdb").toStdString();
        conectar(ruta, "SYSDBA", "x");
        QCOMPARE(recorder_.texts(),
                 QStringList{QString::fromUtf8("No se encontró el archivo o la ruta ")
                             + QString::fromStdString(ruta)});
    }

    void archivoFaltanteEnServidor()
    {
        const auto servidor = fixtures::TestServer::fromEnvironment();
        ServerTempDir dir;
        QVERIFY(dir.isValid());
        const std::string archivo = dir.file("nope.fdb");
        // The entry sends the attempt through the test server, yet the expected text names only
        // the file path, without the server part.
        conectar(servidor.entry(archivo), "SYSDBA", servidor.sysdbaPassword);
        QCOMPARE(recorder_.texts(),
                 QStringList{QString::fromUtf8("No se encontró el archivo o la ruta ")
                             + QString::fromStdString(archivo)});
    }

    // One failed login only: the server slows down repeated ones.
    void claveIncorrecta()
    {
        const auto servidor = fixtures::TestServer::fromEnvironment();
        // The security database exists, so the wrong password is the only failure.
        conectar(servidor.entry(servidor.securityDatabase), "SYSDBA",
                 servidor.sysdbaPassword + "_wrong");
        QCOMPARE(recorder_.texts(),
                 QStringList{"El nombre de Usuario o la clave son incorrectas."});
    }

    void servidorInalcanzable()
    {
        const int puerto = puertoLibre();
        // A port that is not positive means puertoLibre failed, and the row stops there.
        QVERIFY(puerto > 0);
        // '/' before the port makes the entry well formed, so the client really tries and is
        // refused.
        conectar("127.0.0.1/" + std::to_string(puerto) + ":/x.fdb", "SYSDBA", "x");
        // Nobody listens there: the box says the port refused, not that the host is unknown.
        QCOMPARE(recorder_.texts(),
                 QStringList{QString::fromUtf8("El equipo servidor 127.0.0.1 rechazó la conexión en el puerto %1: no hay "
                                               "un servidor Firebird escuchando en ese puerto (¿está en marcha? ¿es ese "
                                               "el puerto?).")
                                 .arg(puerto)});
    }
};

QTEST_GUILESS_MAIN(TestENoManejada)
#include "test_enomanejada.moc"

/*
 * Checks traducirMensaje, which turns a client error text into one Spanish sentence, first against
 * literal texts grouped by the order in which its rules apply, then against texts that real
 * connection attempts produce. The login phrase is tried first, then the file phrases, then the
 * network phrase with the reason line the database layer adds, and any other text gets the general
 * prefix before the whole text. initTestCase writes sample files into tmp_ and opens one database
 * through the test server, which held_ keeps open until cleanupTestCase. QtTest runs initTestCase
 * before any data function, so the rows of realClientTexts find those files. realNetworkFailures
 * needs no server, only a local listener that refuses.
 */
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "db/database.h"
#include "db/error.h"
#include "errors/traduccion.h"
#include "fixtures/fixtures.h"
#include "tests/support/fake_listener.h"
#include "tests/support/server_temp_dir.h"

namespace {
// The login sentence is used whole, with nothing appended.
const QString kLogin = QStringLiteral("El nombre de Usuario o la clave son incorrectas.");
// kArchivo and kServidor are followed by the file path or host name a rule extracts; kGeneral is
// followed by the client's entire text.
const QString kArchivo = QStringLiteral("No se encontró el archivo o la ruta ");
const QString kServidor = QStringLiteral("No se encontró el equipo servidor con nombre ");
const QString kGeneral = QStringLiteral("Se presento el siguiente error: ");
// The client's own login text, as raw bytes for the rows.
const QByteArray kLoginFb = "Your user name and password are not defined. Ask your database "
                            "administrator to set up a Firebird login.";
namespace fs = std::filesystem;

void writeFile(const fs::path& file, const std::string& bytes)
{
    // Written in binary and closed at the end of the statement, so each file holds exactly the
    // given bytes.
    std::ofstream(file, std::ios::binary) << bytes;
}

} // namespace

class TestTraduccion : public QObject {
    Q_OBJECT
private slots:
    void traducir_data()
    {
        // Messages are byte arrays so bytes outside UTF-8 reach traducirMensaje unchanged.
        QTest::addColumn<QByteArray>("m");
        QTest::addColumn<QString>("esperado");

        // Order 1.
        QTest::newRow("login") << kLoginFb << kLogin;
        // Adding an empty QByteArray turns the literal into a byte array for the row; the phrase
        // counts anywhere in the text.
        QTest::newRow("login phrase inside other text")
            << "Error: Your user name and password are not defined\nmore" + QByteArray() << kLogin;
        // The login rule runs before the file and network rules, so it wins even when their
        // phrases come first.
        QTest::newRow("login before file phrase")
            << "I/O error for file \"a.fdb\" Your user name and password are not defined" + QByteArray()
            << kLogin;
        QTest::newRow("login before network phrase")
            << "Unable to complete network request to host \"h\". " + kLoginFb << kLogin;
        // Matching is case-sensitive and needs the phrase through "defined", so these two rows
        // fall to the general prefix.
        QTest::newRow("login phrase lower case")
            << QByteArray("your user name and password are not defined")
            << kGeneral + "your user name and password are not defined";
        QTest::newRow("login phrase cut short")
            << QByteArray("Your user name and password are not") 
            << kGeneral + "Your user name and password are not";

        // Order 2, the old wording: the first two double quotes of the whole text.
        QTest::newRow("old file phrase")
            << QByteArray("I/O error for file \"C:\\Tavlora\\datos\\general.fdb\"\nError while "
                          "trying to open file")
            << kArchivo + "C:\\Tavlora\\datos\\general.fdb";
        // With no quote, one quote, a quote as last character, or two quotes side by side, no name
        // is found and the sentence ends after "ruta ".
        QTest::newRow("old file phrase, no quote") << QByteArray("I/O error for file x.fdb")
                                                   << kArchivo;
        QTest::newRow("old file phrase, single quote")
            << QByteArray("I/O error for file \"x.fdb") << kArchivo;
        QTest::newRow("old file phrase, quote is last character")
            << QByteArray("I/O error for file \"") << kArchivo;
        QTest::newRow("old file phrase, quotes side by side")
            << QByteArray("I/O error for file \"\" x") << kArchivo;
        // The quotes are searched from the start of the whole text, so "op", before the phrase, is
        // taken as the file name.
        QTest::newRow("first quote stands before the phrase")
            << QByteArray("\"op\" I/O error for file \"x.fdb\"") << kArchivo + "op";
        // The file rule runs before the network rule, so the host's quotes supply the name here.
        QTest::newRow("old file phrase before network phrase")
            << QByteArray("Unable to complete network request to host \"h\". I/O error for file")
            << kArchivo + "h";
        QTest::newRow("old file phrase lower case")
            << QByteArray("i/o error for file \"x\"") << kGeneral + "i/o error for file \"x\"";
        // The old rule takes "a" from the first quotes; the newer rule would have given "b".
        QTest::newRow("old phrase wins over the newer wording")
            << QByteArray("I/O error for file \"a\"; I/O error during \"open\" operation for file \"b\"")
            << kArchivo + "a";

        // Order 2, Firebird 3's wording: the quotes after "for file".
        QTest::newRow("Firebird 3 open")
            << QByteArray("I/O error during \"open\" operation for file \"/tmp/x/nope.fdb\"\n"
                          "-Error while trying to open file\n-No such file or directory")
            << kArchivo + "/tmp/x/nope.fdb";
        // Only an "open" failure whose reason line is "No such file or directory" or "Not a
        // directory" counts as not found.
        QTest::newRow("Firebird 3 a file where a folder is named")
            << QByteArray("I/O error during \"open\" operation for file \"/tmp/no/x.fdb\"\n"
                          "-Error while trying to open file\n-Not a directory")
            << kArchivo + "/tmp/no/x.fdb";
        // An empty name between the quotes leaves kArchivo alone.
        QTest::newRow("Firebird 3 empty name")
            << QByteArray("I/O error during \"open\" operation for file \"\"\n-No such file or directory")
            << kArchivo;
        QTest::newRow("Firebird 3 before network phrase")
            << QByteArray("Unable to complete network request to host \"h\".\n"
                          "I/O error during \"open\" operation for file \"/f\"\n-No such file or directory")
            << kArchivo + "/f";
        // Any other I/O failure keeps the client's text.
        const QByteArray lock = "I/O error during \"lock\" operation for file \"/srv/a b.fdb\"\n"
                                "-Database already opened with engine instance, incompatible with current";
        // A lock failure, a denied permission and any read failure keep the general prefix.
        QTest::newRow("Firebird 3 lock") << lock << kGeneral + lock;
        const QByteArray denied = "I/O error during \"open\" operation for file \"/srv/a.fdb\"\n"
                                  "-Error while trying to open file\n-Permission denied";
        QTest::newRow("Firebird 3 open, no permission") << denied << kGeneral + denied;
        const QByteArray read = "I/O error during \"read\" operation for file \"/srv/a.fdb\"\n"
                                "-Error while trying to read from file\n-No such file or directory";
        QTest::newRow("Firebird 3 read, whatever the reason") << read << kGeneral + read;
        // Without a reason line, without a closing quote, or with extra words after the reason,
        // the newer file rule does not apply.
        QTest::newRow("Firebird 3 open, no reason")
            << QByteArray("I/O error during \"open\" operation for file \"/x\"")
            << kGeneral + "I/O error during \"open\" operation for file \"/x\"";
        QTest::newRow("Firebird 3 no closing quote")
            << QByteArray("I/O error during \"open\" operation for file \"/x\n-No such file or directory")
            << kGeneral + "I/O error during \"open\" operation for file \"/x\n-No such file or directory";
        QTest::newRow("reason cut short")
            << QByteArray("I/O error during \"open\" operation for file \"/x\"\n-No such file or directory here")
            << kGeneral + "I/O error during \"open\" operation for file \"/x\"\n-No such file or directory here";
        // "for file" needs a quote right after it to match.
        QTest::newRow("for file without quote is not a match")
            << QByteArray("operation for file /x") << kGeneral + "operation for file /x";
        // The path bytes are read as Windows-1252, giving the text the expected value shows.
        QTest::newRow("Windows-1252 path")
            << QByteArray("I/O error during \"open\" operation for file \"/datos/a\xF1o\x80.fdb\"\n"
                          "-Error while trying to open file\n-No such file or directory")
            << kArchivo + QString::fromUtf8("/datos/año€.fdb");

        // Order 3.
        QTest::newRow("connection refused")
            << QByteArray("Unable to complete network request to host \"127.0.0.1\".\n"
                          "-Failed to establish a connection.")
            << kServidor + "127.0.0.1";
        // The host comes from the first two quotes of the whole text, as in the old file rule: a
        // quoted "a" before the phrase wins, and fewer than two quotes give kServidor alone.
        QTest::newRow("network phrase, no quote")
            << QByteArray("Unable to complete network request to host") << kServidor;
        QTest::newRow("network phrase, single quote")
            << QByteArray("Unable to complete network request to host \"srv") << kServidor;
        QTest::newRow("network phrase, first quote before it")
            << QByteArray("\"a\" Unable to complete network request to host \"srv\"")
            << kServidor + "a";
        // The reason the database layer adds after the client's text.
        const QByteArray red = "Unable to complete network request to host \"srv1\".\n"
                               "-Failed to establish a connection.\n";
        // red holds the client's two lines with a trailing newline, so each row appends one reason
        // line as the database layer does; the port in that line is copied into the sentence, 3051
        // here and 3050 for no answer, while the unreachable sentence names none.
        QTest::newRow("refused")
            << red + "-Connection refused on port 3051"
            << QString("El equipo servidor srv1 rechazó la conexión en el puerto 3051: no hay un servidor Firebird "
                       "escuchando en ese puerto (¿está en marcha? ¿es ese el puerto?).");
        QTest::newRow("unreachable")
            << red + "-Host unreachable (port 3050)"
            << QString("No se llega al equipo servidor srv1: la red no tiene camino hasta él (compruebe la "
                       "dirección y la red).");
        QTest::newRow("no answer")
            << red + "-No answer on port 3050"
            << QString("El equipo servidor srv1 no responde en el puerto 3050: puede estar apagado, o un "
                       "cortafuegos descarta la conexión.");
        // The client's own lookup lines add the explanation after the host name, with no reason
        // line from the database layer.
        QTest::newRow("unknown host")
            << QByteArray("Unable to complete network request to host \"nohay\".\n-Failed to locate host machine.\n"
                          "-The specified name was not found in the hosts file or Domain Name Services.")
            << kServidor + "nohay: ese nombre no se conoce (ni en el DNS ni en /etc/hosts).";
        // A reason counts only as its own line; the same words inside the client's line leave the
        // plain host sentence.
        QTest::newRow("reason as words inside another line")
            << QByteArray("Unable to complete network request to host \"srv1\". Connection refused on port 1")
            << kServidor + "srv1";
        QTest::newRow("login before a reason") << kLoginFb + "\n" + red + "-Connection refused on port 1" << kLogin;
        // The sentence repeats the quoted entry and suggests it with the ':' after the host turned
        // into '/': srv1:3051:/... becomes srv1/3051:/....
        QTest::newRow("port after colon")
            << QByteArray("Malformed server entry \"srv1:3051:/srv/tavlora/datos/general.fdb\": the port goes "
                          "after \"/\" (host/port:/dir)")
            << QString("La entrada de servidor srv1:3051:/srv/tavlora/datos/general.fdb no es válida: el puerto se "
                       "escribe tras «/», como en equipo/puerto:/dir (srv1/3051:/srv/tavlora/datos/general.fdb).");
        // The network phrase is case-sensitive too.
        QTest::newRow("network phrase other case")
            << QByteArray("unable to complete network request") << kGeneral + "unable to complete network request";

        // Order 4.
        QTest::newRow("empty message") << QByteArray() << kGeneral;
        QTest::newRow("several lines kept whole")
            << QByteArray("Dynamic SQL Error\n-SQL error code = -204\n-Table unknown")
            << kGeneral + "Dynamic SQL Error\n-SQL error code = -204\n-Table unknown";
        QTest::newRow("Windows-1252 text")
            << QByteArray("Compa\xF1\xED" "a \x93x\x94") << kGeneral + QString::fromUtf8("Compañía “x”");
        // Quotes alone trigger no rule, and an empty text still gets the general prefix with
        // nothing after it.
        QTest::newRow("quotes alone do not matter")
            << QByteArray("validation error for column \"T\".\"NAME\"")
            << kGeneral + "validation error for column \"T\".\"NAME\"";
    }

    void traducir()
    {
        QFETCH(QByteArray, m);
        QFETCH(QString, esperado);
        // The explicit size passes every byte of the array.
        QCOMPARE(traducirMensaje(std::string(m.constData(), size_t(m.size()))), esperado);
    }

    // The client's texts from real attempts: only a missing file or folder is "not found".
    void realClientTexts_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("throughServer");
        QTest::addColumn<QString>("start"); // how the client's text begins ("" = the message itself)
        QTest::addColumn<bool>("notFound");
        // tmp_ already holds the files, because initTestCase runs before this function.
        const fs::path d = tmp_.path();
        auto add = [&](const char* name, const fs::path& f, bool server, const QString& start, bool notFound) {
            QTest::newRow(name) << QString::fromStdString(f.string()) << server << start << notFound;
        };
        const QString open = "I/O error during \"open\" operation for file \"";
        const QString read = "I/O error during \"read\" operation for file \"";
        // Each absent file or folder, local or through the server, is expected as not found;
        // texto.fdb is a plain file, so a path under it fails as not a directory.
        add("missing file", d / "no.fdb", false, open, true);
        add("missing folder", d / "no" / "x.fdb", false, open, true);
        add("missing file, server", d / "no.fdb", true, open, true);
        add("a file where a folder is named", d / "texto.fdb" / "x.fdb", false, open, true);
        // Files that exist but hold no database fail on read, so their text keeps the general
        // prefix.
        add("empty file", d / "vacio.fdb", false, read, false);
        add("short text file", d / "texto.fdb", false, read, false);
        // The long text file's message begins differently, so only "file " is checked at its
        // start.
        add("long text file", d / "largo.fdb", false, "file ", false);
        add("truncated database", d / "truncada.fdb", false, read, false);
        add("directory", d / "carpeta.fdb", false, read, false);
        // abierta.fdb is held open through the server by held_, so the local attempt fails on the
        // lock.
        add("database another engine holds", d / "abierta.fdb", false,
            "I/O error during \"lock\" operation for file \"", false);
        // Only when the test runs as root is ajena.fdb, mode 0600, owned by root, so only then is
        // this row added.
        if (::geteuid() == 0)
            add("no permission, server", d / "ajena.fdb", true, open, false);
    }
    void realClientTexts()
    {
        QFETCH(QString, file);
        QFETCH(bool, throughServer);
        QFETCH(QString, start);
        QFETCH(bool, notFound);
        db::Database d;
        // Through the server the entry is the server address, ':' and the path; otherwise the path
        // alone is opened locally.
        d.setPath((throughServer ? server_.address + ":" : std::string()) + file.toStdString());
        d.params().set("User_Name", "SYSDBA");
        d.params().set("password", server_.sysdbaPassword);
        std::string m;
        try {
            d.connect();
        } catch (const db::Error& e) {
            // If connect succeeds m stays empty, and the start check below then fails, since no
            // row has an empty start.
            m = e.what();
        }
        const QString text = QString::fromStdString(m);
        QVERIFY2(text.startsWith(start), qPrintable(text));
        // A not-found file gives kArchivo with the path as given, without the server part; any
        // other text gives kGeneral before the client's whole text.
        QCOMPARE(traducirMensaje(m), notFound ? kArchivo + file : kGeneral + text);
    }

    // Real attempts at servers that are not there: a port nobody listens on, a name nobody
    // knows, a port written after ':'.
    void realNetworkFailures_data()
    {
        QTest::addColumn<QString>("form"); // %1: a port that refuses
        QTest::addColumn<QString>("esperado");
        QTest::newRow("refused") << "127.0.0.1/%1:/srv/datos/general.fdb"
                                 << "El equipo servidor 127.0.0.1 rechazó la conexión en el puerto %1: no hay un "
                                    "servidor Firebird escuchando en ese puerto (¿está en marcha? ¿es ese el puerto?).";
        // A name under .invalid never resolves, so the client reports an unknown host.
        QTest::newRow("unknown host") << "nohay.invalid/%1:/srv/datos/general.fdb"
                                      << kServidor + "nohay.invalid: ese nombre no se conoce (ni en el DNS ni en "
                                                     "/etc/hosts).";
        // The port after ':' is refused before any attempt, so the listener only supplies the
        // number.
        QTest::newRow("port after colon")
            << "localhost:%1:/srv/datos/general.fdb"
            << "La entrada de servidor localhost:%1:/srv/datos/general.fdb no es válida: el puerto se escribe tras "
               "«/», como en equipo/puerto:/dir (localhost/%1:/srv/datos/general.fdb).";
    }
    void realNetworkFailures()
    {
        QFETCH(QString, form);
        QFETCH(QString, esperado);
        // One refusing listener per row; its port fills %1 in both the entry and the expected
        // sentence.
        FakeListener puerto(FakeListener::Mode::Refuses);
        db::Database d;
        d.setPath(form.arg(puerto.port()).toStdString());
        d.params().set("User_Name", "SYSDBA");
        d.params().set("password", "x");
        std::string m;
        try {
            d.connect();
        } catch (const db::Error& e) {
            m = e.what();
        }
        // If connect succeeds m stays empty, which fails the comparison.
        QCOMPARE(traducirMensaje(m), esperado.arg(puerto.port()));
    }

    void initTestCase()
    {
        // server_ must be set before any row that goes through the server.
        server_ = fixtures::TestServer::fromEnvironment();
        const fs::path d = tmp_.path();
        writeFile(d / "vacio.fdb", "");
        writeFile(d / "texto.fdb", "hola, esto es texto\n");
        std::string largo;
        // 2000 numbered lines make the long text file, whose client message begins unlike the
        // short one's.
        for (int i = 0; i < 2000; ++i)
            largo += "linea de texto numero " + std::to_string(i) + "\n";
        writeFile(d / "largo.fdb", largo);
        // A directory with a database name, which fails on read.
        fs::create_directory(d / "carpeta.fdb");
        // A real database, cut after its first page; another one the server keeps open; and
        // one the server's user may not read.
        fixtures::buildInstallation(d / "inst", {}, d / "registry.reg");
        const fs::path real = d / "inst" / "sop" / "tavlora.fdb";
        std::ifstream in(real, std::ios::binary);
        // page starts as 4096 zero bytes and read fills what the file provides, so truncada.fdb is
        // always 4096 bytes long.
        std::string page(4096, '\0');
        in.read(page.data(), std::streamsize(page.size()));
        writeFile(d / "truncada.fdb", page);
        for (const char* name : {"abierta.fdb", "ajena.fdb"})
            fs::copy_file(real, d / name);
        // abierta.fdb is handed to the server with mode 0660; ajena.fdb stays with the test's own
        // user.
        fixtures::handToServer(d / "abierta.fdb", fs::perms(0660));
        ::chmod((d / "ajena.fdb").c_str(), 0600); // root's, out of the server's reach
        held_ = std::make_unique<db::Database>();
        held_->setPath(server_.address + ":" + (d / "abierta.fdb").string());
        held_->params().set("User_Name", "SYSDBA");
        held_->params().set("password", server_.sysdbaPassword);
        // held_ stays connected until cleanupTestCase, which is what makes the lock row fail.
        held_->connect();
    }

    // Releases held_ once every row has run.
    void cleanupTestCase() { held_.reset(); }

private:
    ServerTempDir tmp_;
    fixtures::TestServer server_;
    std::unique_ptr<db::Database> held_;
};

QTEST_GUILESS_MAIN(TestTraduccion)
#include "test_traduccion.moc"

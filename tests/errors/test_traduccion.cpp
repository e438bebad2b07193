#include <QtTest>

#include "errors/traduccion.h"

namespace {
const QString kLogin = QStringLiteral("El nombre de Usuario o la clave son incorrectas.");
const QString kArchivo = QStringLiteral("No se encontró el archivo o la ruta ");
const QString kServidor = QStringLiteral("No se encontró el equipo servidor con nombre ");
const QString kGeneral = QStringLiteral("Se presento el siguiente error: ");
const QByteArray kLoginFb = "Your user name and password are not defined. Ask your database "
                            "administrator to set up a Firebird login.";
} // namespace

class TestTraduccion : public QObject {
    Q_OBJECT
private slots:
    void traducir_data()
    {
        QTest::addColumn<QByteArray>("m");
        QTest::addColumn<QString>("esperado");

        // Order 1.
        QTest::newRow("login") << kLoginFb << kLogin;
        QTest::newRow("login phrase inside other text")
            << "Error: Your user name and password are not defined\nmore" + QByteArray() << kLogin;
        QTest::newRow("login before file phrase")
            << "I/O error for file \"a.fdb\" Your user name and password are not defined" + QByteArray()
            << kLogin;
        QTest::newRow("login before network phrase")
            << "Unable to complete network request to host \"h\". " + kLoginFb << kLogin;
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
        QTest::newRow("old file phrase, no quote") << QByteArray("I/O error for file x.fdb")
                                                   << kArchivo;
        QTest::newRow("old file phrase, single quote")
            << QByteArray("I/O error for file \"x.fdb") << kArchivo;
        QTest::newRow("old file phrase, quote is last character")
            << QByteArray("I/O error for file \"") << kArchivo;
        QTest::newRow("old file phrase, quotes side by side")
            << QByteArray("I/O error for file \"\" x") << kArchivo;
        QTest::newRow("first quote stands before the phrase")
            << QByteArray("\"op\" I/O error for file \"x.fdb\"") << kArchivo + "op";
        QTest::newRow("old file phrase before network phrase")
            << QByteArray("Unable to complete network request to host \"h\". I/O error for file")
            << kArchivo + "h";
        QTest::newRow("old file phrase lower case")
            << QByteArray("i/o error for file \"x\"") << kGeneral + "i/o error for file \"x\"";
        QTest::newRow("old phrase wins over the newer wording")
            << QByteArray("I/O error for file \"a\"; I/O error during \"open\" operation for file \"b\"")
            << kArchivo + "a";

        // Order 2, Firebird 3's wording: the quotes after "for file".
        QTest::newRow("Firebird 3 open")
            << QByteArray("I/O error during \"open\" operation for file \"/tmp/x/nope.fdb\"\n"
                          "-Error while trying to open file\n-No such file or directory")
            << kArchivo + "/tmp/x/nope.fdb";
        QTest::newRow("Firebird 3 lock")
            << QByteArray("I/O error during \"lock\" operation for file \"/srv/a b.fdb\"\n"
                          "-Database already opened with engine instance, incompatible with current")
            << kArchivo + "/srv/a b.fdb";
        QTest::newRow("Firebird 3 empty name")
            << QByteArray("I/O error during \"open\" operation for file \"\"") << kArchivo;
        QTest::newRow("Firebird 3 no closing quote")
            << QByteArray("I/O error during \"open\" operation for file \"/x") << kArchivo;
        QTest::newRow("Firebird 3 before network phrase")
            << QByteArray("Unable to complete network request to host \"h\".\n"
                          "I/O error during \"open\" operation for file \"/f\"")
            << kArchivo + "/f";
        QTest::newRow("for file without quote is not a match")
            << QByteArray("operation for file /x") << kGeneral + "operation for file /x";
        QTest::newRow("Windows-1252 path")
            << QByteArray("I/O error during \"open\" operation for file \"/datos/a\xF1o\x80.fdb\"")
            << kArchivo + QString::fromUtf8("/datos/año€.fdb");

        // Order 3.
        QTest::newRow("connection refused")
            << QByteArray("Unable to complete network request to host \"127.0.0.1\".\n"
                          "-Failed to establish a connection.")
            << kServidor + "127.0.0.1";
        QTest::newRow("network phrase, no quote")
            << QByteArray("Unable to complete network request to host") << kServidor;
        QTest::newRow("network phrase, single quote")
            << QByteArray("Unable to complete network request to host \"srv") << kServidor;
        QTest::newRow("network phrase, first quote before it")
            << QByteArray("\"a\" Unable to complete network request to host \"srv\"")
            << kServidor + "a";
        QTest::newRow("network phrase other case")
            << QByteArray("unable to complete network request") << kGeneral + "unable to complete network request";

        // Order 4.
        QTest::newRow("empty message") << QByteArray() << kGeneral;
        QTest::newRow("several lines kept whole")
            << QByteArray("Dynamic SQL Error\n-SQL error code = -204\n-Table unknown")
            << kGeneral + "Dynamic SQL Error\n-SQL error code = -204\n-Table unknown";
        QTest::newRow("Windows-1252 text")
            << QByteArray("Compa\xF1\xED" "a \x93x\x94") << kGeneral + QString::fromUtf8("Compañía “x”");
        QTest::newRow("quotes alone do not matter")
            << QByteArray("validation error for column \"T\".\"NAME\"")
            << kGeneral + "validation error for column \"T\".\"NAME\"";
    }

    void traducir()
    {
        QFETCH(QByteArray, m);
        QFETCH(QString, esperado);
        QCOMPARE(traducirMensaje(std::string(m.constData(), size_t(m.size()))), esperado);
    }
};

QTEST_GUILESS_MAIN(TestTraduccion)
#include "test_traduccion.moc"

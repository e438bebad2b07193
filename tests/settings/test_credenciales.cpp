/*
 * Checks that usarCredencialesInstalacion signs the sop database in only from ENVIO_SOP_USUARIO
 * and ENVIO_SOP_CLAVE. Each data row sets those two variables and ISC_USER/ISC_PASSWORD, then
 * connects to a sop database built on the test server. It expects either a connection or the
 * server's undefined-credentials error. initTestCase must run first, because it builds the server
 * tree that sopEnElServidor opens. cleanup unsets all four variables after every test, so no row's
 * values reach the next one.
 */
#include <QtTest>

#include <memory>

#include "db/database.h"
#include "db/error.h"
#include "fixtures/fixtures.h"
#include "settings/credenciales.h"
#include "tests/support/server_temp_dir.h"

// The installation credentials open the sop database from our own settings only: Firebird's
// ISC_USER/ISC_PASSWORD never sign anybody in.
class TestCredenciales : public QObject {
    Q_OBJECT

    fixtures::TestServer server_;
    // Created in initTestCase, after the server variable has been checked, and kept for the
    // object's lifetime so every test finds the built tree.
    std::unique_ptr<ServerTempDir> tmp_;

    // The literal "<sin>" unsets the variable; anything else, including an empty string, is set as
    // its UTF-8 bytes. This keeps an empty value and a missing one as distinct cases.
    static void fijar(const char* nombre, const QString& valor)
    {
        if (valor == QLatin1String("<sin>"))
            qunsetenv(nombre);
        else
            qputenv(nombre, valor.toUtf8());
    }

private slots:
    void initTestCase()
    {
        // Fails the whole case at once when no test server is announced in the environment, before
        // any directory is built.
        if (qEnvironmentVariableIsEmpty("ENVIO_TEST_SERVER"))
            QFAIL("needs the private test server (scripts/run-tests.sh starts it)");
        server_ = fixtures::TestServer::fromEnvironment();
        tmp_ = std::make_unique<ServerTempDir>();
        QVERIFY(tmp_->isValid());
        fixtures::ServerOptions o;
        // Zero rows per kind: these tests only sign in, so the databases need no data.
        o.rowsPerKind = 0;
        fixtures::buildServer(tmp_->path() / "servidor", o);
    }

    void cleanup()
    {
        // Runs after every row, failing ones included, so a variable set by one row never carries
        // into the next row or into sopLocal.
        for (const char* v : {"ENVIO_SOP_USUARIO", "ENVIO_SOP_CLAVE", "ISC_USER", "ISC_PASSWORD"})
            qunsetenv(v);
    }

    // "<clave>" stands for the server's SYSDBA password, "<sin>" for a variable not set.
    void sopEnElServidor_data()
    {
        QTest::addColumn<QString>("usuario");
        QTest::addColumn<QString>("clave");
        QTest::addColumn<QString>("iscUsuario");
        QTest::addColumn<QString>("iscClave");
        QTest::addColumn<bool>("conecta");
        QTest::newRow("usuario por omision") << "<sin>" << "<clave>" << "<sin>" << "<sin>" << true;
        QTest::newRow("usuario dado") << "sysdba" << "<clave>" << "<sin>" << "<sin>" << true;
        QTest::newRow("usuario vacio es el de omision") << "" << "<clave>" << "<sin>" << "<sin>" << true;
        // The last two rows give valid credentials only in the client variables. Their expected
        // failure shows those variables are never a fallback, even when ENVIO_SOP_CLAVE is set but
        // empty.
        QTest::newRow("las del cliente no cuentan") << "<sin>" << "<sin>" << "SYSDBA" << "<clave>" << false;
        QTest::newRow("clave vacia con la del cliente") << "SYSDBA" << "" << "SYSDBA" << "<clave>" << false;
    }
    void sopEnElServidor()
    {
        QFETCH(QString, usuario);
        QFETCH(QString, clave);
        QFETCH(QString, iscUsuario);
        QFETCH(QString, iscClave);
        QFETCH(bool, conecta);
        const QString sysdba = QString::fromStdString(server_.sysdbaPassword);
        fijar("ENVIO_SOP_USUARIO", usuario);
        // "<clave>" is replaced by the password read from the server at run time, so the rows
        // carry no password themselves.
        fijar("ENVIO_SOP_CLAVE", clave == QLatin1String("<clave>") ? sysdba : clave);
        fijar("ISC_USER", iscUsuario);
        fijar("ISC_PASSWORD", iscClave == QLatin1String("<clave>") ? sysdba : iscClave);

        db::Database sop;
        sop.setPath(server_.entry(tmp_->path() / "servidor" / "sop" / "tavlora.fdb"));
        // Called only after all four variables hold this row's values.
        usarCredencialesInstalacion(sop);
        if (conecta) {
            sop.connect();
            QVERIFY(sop.connected());
        } else {
            try {
                sop.connect();
                QFAIL("signed in with credentials nobody gave");
            } catch (const db::Error& e) {
                // Matched on the server's text, read as Latin-1, so that a refused sign-in is told
                // apart from other failures such as an unreachable file.
                QVERIFY2(QString::fromLatin1(e.what()).contains(QStringLiteral("user name and password are not defined")),
                         e.what());
            }
            QVERIFY(!sop.connected());
        }
        // Gone from the environment once a connection was tried.
        QVERIFY(!qEnvironmentVariableIsSet("ISC_USER"));
        QVERIFY(!qEnvironmentVariableIsSet("ISC_PASSWORD"));
    }

    // A local sop database opens in-process, where no password is checked.
    void sopLocal()
    {
        db::Database sop;
        // A plain file path rather than a server entry, so the open is local. The tree is built
        // after setPath because only connect needs the file to exist.
        sop.setPath((tmp_->path() / "local" / "sop" / "tavlora.fdb").string());
        fixtures::ServerOptions o;
        o.rowsPerKind = 0;
        fixtures::buildServer(tmp_->path() / "local", o);
        usarCredencialesInstalacion(sop);
        sop.connect();
        QVERIFY(sop.connected());
    }
};

QTEST_GUILESS_MAIN(TestCredenciales)
#include "test_credenciales.moc"

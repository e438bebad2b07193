// envio-cli's sign-in overlaps the destination's connection with the origin's user check and
// attaches both companies at once; what fails must still be said as if each step ran after the
// other: the origin's failure first, the destination never tried with the origin's password
// refused. Real processes against the private server.
#include <QtTest>

#include <filesystem>
#include <memory>

#include "fixtures/fixtures.h"
#include "tests/support/cli_runner.h"
#include "tests/support/fake_listener.h"
#include "tests/support/server_temp_dir.h"

namespace fs = std::filesystem;

class TestSesionOrden : public QObject {
    Q_OBJECT

    // Users of this program's own: the others alter theirs on the same server at the same time.
    static constexpr const char* Lector = "SESION_LECTOR";
    static constexpr const char* ClaveLector = "Clave_Lector_52";
    static constexpr const char* SinLectura = "SESION_SIN_LECTURA"; // attaches, may not read usuario
    static constexpr const char* ClaveSinLectura = "Clave_Sin_53";

    fixtures::TestServer server_;
    std::unique_ptr<ServerTempDir> tmp_;
    fs::path dir_;

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("ENVIO_TEST_SERVER"))
            QFAIL("needs the private test server (scripts/run-tests.sh starts it)");
        server_ = fixtures::TestServer::fromEnvironment();
        tmp_ = std::make_unique<ServerTempDir>();
        fixtures::ServerOptions o;
        o.companies = {{"001", "Compa\xf1\xed" "a Andina S.A."}};
        o.rowsPerKind = 3;
        o.lookupUsers = {Lector};
        dir_ = tmp_->path() / "servidor";
        fixtures::buildServer(dir_, o);
        fixtures::createUser(server_, Lector, ClaveLector);
        fixtures::createUser(server_, SinLectura, ClaveSinLectura);
    }

    // Each row: who signs in where, and which side the reason must name. "@" is the private
    // server's entry, "refused" a port nobody listens on, "silent" a port that takes the
    // connection and never speaks.
    void primeroElOrigen_data()
    {
        QTest::addColumn<QString>("origen");
        QTest::addColumn<QString>("usuarioOrigen");
        QTest::addColumn<QString>("claveOrigen");
        QTest::addColumn<QString>("companiaOrigen");
        QTest::addColumn<QString>("destino");
        QTest::addColumn<QString>("companiaDestino");
        QTest::addColumn<QString>("esperado");
        QTest::addColumn<QString>("ajeno"); // what the reason must not say

        QTest::newRow("origin's user may not read, destination refused")
            << "@" << SinLectura << ClaveSinLectura << "001" << "refused" << "001"
            << "al iniciar sesión en el servidor origen" << "rechazó";
        // Tried at once, the silent destination would hold the run until its bound.
        QTest::newRow("origin's password refused, destination silent")
            << "@" << Lector << "Mala_Clave_7" << "001" << "silent" << "001"
            << "al iniciar sesión en el servidor origen" << "no respondió";
        QTest::newRow("origin checked, destination refused")
            << "@" << Lector << ClaveLector << "001" << "refused" << "001"
            << "al iniciar sesión en el servidor destino" << "servidor origen";
        QTest::newRow("neither company there")
            << "@" << Lector << ClaveLector << "998" << "@" << "999"
            << "la compañía 998 no existe en el servidor origen" << "999";
        QTest::newRow("destination's company not there")
            << "@" << Lector << ClaveLector << "001" << "@" << "999"
            << "la compañía 999 no existe en el servidor destino" << "servidor origen";
    }
    void primeroElOrigen()
    {
        QFETCH(QString, origen);
        QFETCH(QString, usuarioOrigen);
        QFETCH(QString, claveOrigen);
        QFETCH(QString, companiaOrigen);
        QFETCH(QString, destino);
        QFETCH(QString, companiaDestino);
        QFETCH(QString, esperado);
        QFETCH(QString, ajeno);
        FakeListener rechaza(FakeListener::Mode::Refuses);
        FakeListener callado(FakeListener::Mode::Listens);
        const auto entrada = [&](const QString& e) {
            if (e == QStringLiteral("refused"))
                return QStringLiteral("127.0.0.1/%1:/srv/tavlora").arg(rechaza.port());
            if (e == QStringLiteral("silent"))
                return QStringLiteral("127.0.0.1/%1:/srv/tavlora").arg(callado.port());
            return QString::fromStdString(server_.entry(dir_));
        };
        const QStringList args{QStringLiteral("--origen-servidor"),  entrada(origen),
                               QStringLiteral("--origen-usuario"),   usuarioOrigen,
                               QStringLiteral("--origen-compania"),  companiaOrigen,
                               QStringLiteral("--destino-servidor"), entrada(destino),
                               QStringLiteral("--destino-usuario"),  QString::fromLatin1(Lector),
                               QStringLiteral("--destino-compania"), companiaDestino,
                               QStringLiteral("--tipo"),             QStringLiteral("TERCEROS"),
                               QStringLiteral("--espera-conexion"),  QStringLiteral("3"),
                               QStringLiteral("--sin-diario")};
        const CliRun c = runCliProcess(args, cliEnvironment({{QStringLiteral("ENVIO_ORIGEN_CLAVE"), claveOrigen},
                                                             {QStringLiteral("ENVIO_DESTINO_CLAVE"),
                                                              QString::fromLatin1(ClaveLector)}}));
        QVERIFY2(c.estado == 3, qPrintable(c.todo()));
        QVERIFY2(c.err.startsWith(QStringLiteral("envio-cli: no se pudo conectar ")), qPrintable(c.err));
        QVERIFY2(c.err.contains(esperado), qPrintable(c.err));
        QVERIFY2(!c.err.contains(ajeno), qPrintable(c.err));
        QVERIFY2(!c.err.contains(claveOrigen), qPrintable(c.err));
        QCOMPARE(c.out, QString());
    }

    // Both checks pass and both companies attach at once: the run ends normally, each side's
    // link described.
    void ambosLados()
    {
        const QString e = QString::fromStdString(server_.entry(dir_));
        const QStringList args{QStringLiteral("--origen-servidor"),  e,
                               QStringLiteral("--origen-usuario"),   QString::fromLatin1(Lector),
                               QStringLiteral("--origen-compania"),  QStringLiteral("001"),
                               QStringLiteral("--destino-servidor"), e,
                               QStringLiteral("--destino-usuario"),  QString::fromLatin1(Lector),
                               QStringLiteral("--destino-compania"), QStringLiteral("001"),
                               QStringLiteral("--tipo"),             QStringLiteral("TERCEROS"),
                               QStringLiteral("--cifrado"),          QStringLiteral("preferido"),
                               QStringLiteral("--json"),             QStringLiteral("--sin-diario")};
        const QString clave = QString::fromLatin1(ClaveLector);
        const CliRun c = runCliProcess(args, cliEnvironment({{QStringLiteral("ENVIO_ORIGEN_CLAVE"), clave},
                                                             {QStringLiteral("ENVIO_DESTINO_CLAVE"), clave}}));
        QVERIFY2(c.estado == 0, qPrintable(c.todo()));
        const QJsonObject j = c.json();
        for (const char* lado : {"origen", "destino"}) {
            const QJsonObject enlace = j.value(QLatin1String(lado)).toObject().value(QStringLiteral("enlace")).toObject();
            QVERIFY2(enlace.value(QStringLiteral("remoto")).toBool(), qPrintable(c.out));
        }
        QVERIFY2(j.value(QStringLiteral("cuentas")).toObject().value(QStringLiteral("leidas")).toInt() > 0, qPrintable(c.out));
    }
};

QTEST_GUILESS_MAIN(TestSesionOrden)
#include "test_sesion_orden.moc"

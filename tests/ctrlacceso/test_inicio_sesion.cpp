#include <QtTest>

#include <functional>
#include <memory>
#include <string>

#include "core/cifrado.h"
#include "ctrlacceso/inicio_sesion.h"
#include "db/database.h"
#include "db/editable_row.h"
#include "db/error.h"
#include "fixtures/fixtures.h"
#include "tests/support/server_temp_dir.h"

// One sign-in step without its window, on embedded databases (a plain local path as the
// server entry): no password check there, but privileges are still checked by user name.
class TestInicioSesion : public QObject {
    Q_OBJECT

    struct Lado {
        db::Database db;
        std::string usuario = "previo", clave = "previa", servidor = "previo";
        CredencialesSesion credenciales() { return {usuario, clave, servidor}; }
    };

    ServerTempDir tmp_;
    std::string origen_, destino_; // server entries: local directories

    // The lookup of a step: its provider sits on the origin's general database.
    struct Consulta {
        db::RowProvider provider;
        db::EditableRow fila;
        explicit Consulta(db::Database& origen) : provider(origen) { fila.setProvider(&provider); }
    };

private slots:
    void initTestCase()
    {
        QVERIFY(tmp_.isValid());
        origen_ = tmp_.file("origen");
        destino_ = tmp_.file("destino");
        fixtures::ServerOptions o;
        o.rowsPerKind = 0;
        fixtures::buildServer(origen_, o);
        o.originHalf = false;
        fixtures::buildServer(destino_, o);
        // A user name with an apostrophe must be able to read the table to be looked up.
        db::Database general;
        general.setPath(origen_ + "/datos/general.fdb");
        general.params().set("User_Name", "SYSDBA");
        general.execute("grant select on usuario to public");
        general.disconnect();
    }

    void mayusculasAZ_data()
    {
        QTest::addColumn<QByteArray>("entrada");
        QTest::addColumn<QByteArray>("esperado");
        QTest::newRow("minusculas") << QByteArray("ana") << QByteArray("ANA");
        QTest::newRow("mezcla y digitos") << QByteArray("Usr_07$z") << QByteArray("USR_07$Z");
        QTest::newRow("apostrofo") << QByteArray("o'brien") << QByteArray("O'BRIEN");
        // Windows-1252 ñ and á stay as typed: only a to z change.
        QTest::newRow("acentos y enie") << QByteArray("pe\xf1" "a \xe1lvarez")
                                        << QByteArray("PE\xf1" "A \xe1LVAREZ");
        QTest::newRow("vacio") << QByteArray() << QByteArray();
        QTest::newRow("byte cero") << QByteArray("a\0b", 3) << QByteArray("A\0B", 3);
    }
    void mayusculasAZ()
    {
        QFETCH(QByteArray, entrada);
        QFETCH(QByteArray, esperado);
        const std::string r = ::mayusculasAZ(entrada.toStdString());
        QCOMPARE(QByteArray(r.data(), qsizetype(r.size())), esperado);
    }

    void rutaGeneral_data()
    {
        QTest::addColumn<QString>("servidor");
        QTest::addColumn<QString>("ruta");
        QTest::newRow("servidor remoto") << "localhost/3050:/srv/tavlora"
                                         << "localhost/3050:/srv/tavlora/datos/general.fdb";
        QTest::newRow("vacio") << "" << "/datos/general.fdb";
        // Used unchanged: a trailing separator or blank is kept.
        QTest::newRow("barra final") << "/srv/t/" << "/srv/t//datos/general.fdb";
        QTest::newRow("blanco final") << "srv:/x " << "srv:/x /datos/general.fdb";
    }
    void rutaGeneral()
    {
        QFETCH(QString, servidor);
        QFETCH(QString, ruta);
        QCOMPARE(QString::fromStdString(::rutaGeneral(servidor.toStdString())), ruta);
    }

    // Connects with the name as typed and no password line, stores the credentials.
    void exitoGuardaCredenciales()
    {
        Lado lado;
        Consulta consulta(lado.db);
        iniciarSesion(lado.db, origen_, "sysdba", "", lado.credenciales(), consulta.fila);
        QVERIFY(lado.db.connected());
        QCOMPARE(lado.db.path(), origen_ + "/datos/general.fdb");
        QCOMPARE(lado.db.params().value("User_Name"), std::optional<std::string>("sysdba"));
        QVERIFY(!lado.db.params().value("password").has_value());
        QCOMPARE(lado.usuario, std::string("SYSDBA"));
        QCOMPARE(lado.clave, std::string());
        QCOMPARE(lado.servidor, origen_);
        QVERIFY(!consulta.fila.active()); // opened and closed again
    }

    void claveCifrada()
    {
        Lado lado;
        Consulta consulta(lado.db);
        iniciarSesion(lado.db, origen_, "SYSDBA", "Secreta9", lado.credenciales(), consulta.fila);
        QCOMPARE(lado.db.params().value("password"), std::optional<std::string>("Secreta9"));
        QCOMPARE(lado.clave.size(), std::string("Secreta9").size());
        QVERIFY(lado.clave != "Secreta9");
        QCOMPARE(Descifrar(lado.clave), std::string("Secreta9"));
    }

    // A failing lookup ends the step after the credentials were stored; the connection stays.
    void consultaFallidaDejaCredenciales()
    {
        Lado lado;
        Consulta consulta(lado.db);
        bool fallo = false;
        try {
            iniciarSesion(lado.db, destino_, "sinpermiso", "x", lado.credenciales(),
                          consulta.fila);
        } catch (const db::Error& e) {
            fallo = true;
            QVERIFY2(std::string(e.what()).find("no permission for SELECT access") !=
                         std::string::npos,
                     e.what());
        }
        QVERIFY(fallo);
        QVERIFY(lado.db.connected());
        QCOMPARE(lado.usuario, std::string("SINPERMISO"));
        QCOMPARE(Descifrar(lado.clave), std::string("x"));
        QCOMPARE(lado.servidor, destino_);
    }

    // A failing connection leaves the earlier credentials and a disconnected database that
    // holds the new path.
    void conexionFallidaNoGuarda()
    {
        Lado lado;
        Consulta consulta(lado.db);
        iniciarSesion(lado.db, origen_, "SYSDBA", "", lado.credenciales(), consulta.fila);
        const std::string noHay = tmp_.file("no-existe");
        QVERIFY_THROWS_EXCEPTION(db::Error, iniciarSesion(lado.db, noHay, "otro", "y",
                                                          lado.credenciales(), consulta.fila));
        QVERIFY(!lado.db.connected());
        QCOMPARE(lado.db.path(), noHay + "/datos/general.fdb");
        QCOMPARE(lado.db.params().value("User_Name"), std::optional<std::string>("otro"));
        QCOMPARE(lado.usuario, std::string("SYSDBA"));
        QCOMPARE(lado.servidor, origen_);
    }

    // The destination step's lookup runs on the origin's database, not on its own: an origin
    // that cannot connect fails the step after the destination connected and was stored.
    void consultaEnLaBaseDeOrigen()
    {
        Lado origen, destino;
        Consulta consulta(origen.db);
        origen.db.setPath(tmp_.file("no-existe") + "/datos/general.fdb");
        QVERIFY_THROWS_EXCEPTION(db::Error, iniciarSesion(destino.db, destino_, "SYSDBA", "",
                                                          destino.credenciales(), consulta.fila));
        QVERIFY(destino.db.connected());
        QCOMPARE(destino.servidor, destino_);

        // With the origin reachable through the settings it holds, the same step completes.
        origen.db.setPath(origen_ + "/datos/general.fdb");
        origen.db.params().set("User_Name", "SYSDBA");
        iniciarSesion(destino.db, destino_, "SYSDBA", "", destino.credenciales(), consulta.fila);
        QVERIFY(origen.db.connected());
    }

    // The user name is a bound parameter: an apostrophe is looked up like any other name.
    void apostrofoEnElUsuario()
    {
        Lado lado;
        Consulta consulta(lado.db);
        iniciarSesion(lado.db, origen_, "o'brien", "", lado.credenciales(), consulta.fila);
        QCOMPARE(lado.usuario, std::string("O'BRIEN"));
    }

    // The runner's lookup of several users in one transaction passes and fails as the window's
    // lookup does, with the same message, for every name.
    void comprobacionComoLaVentana_data()
    {
        QTest::addColumn<bool>("enOrigen"); // the origin's general database grants SELECT to all
        QTest::addColumn<QString>("conecta");
        QTest::addColumn<QStringList>("nombres");
        QTest::addColumn<bool>("pasa");
        QTest::newRow("granted, two names") << true << "ana" << QStringList{"ANA", "O'BRIEN"} << true;
        QTest::newRow("granted, a name with no row") << true << "ana" << QStringList{"NADIE"} << true;
        QTest::newRow("owner") << false << "SYSDBA" << QStringList{"SYSDBA", "OTRO"} << true;
        QTest::newRow("no SELECT") << false << "sinpermiso" << QStringList{"SINPERMISO", "OTRO"} << false;
    }
    void comprobacionComoLaVentana()
    {
        QFETCH(bool, enOrigen);
        QFETCH(QString, conecta);
        QFETCH(QStringList, nombres);
        QFETCH(bool, pasa);
        const auto desenlace = [](const std::function<void()>& f) -> std::string {
            try {
                f();
                return "ok";
            } catch (const db::Error& e) {
                return e.what();
            }
        };
        db::Database general;
        general.setPath((enOrigen ? origen_ : destino_) + "/datos/general.fdb");
        general.params().set("User_Name", conecta.toStdString());
        Consulta ventana(general);
        ComprobacionUsuarios runner(general);
        for (const QString& n : nombres) {
            const std::string nombre = n.toStdString();
            const std::string esperado = desenlace([&] { comprobarUsuario(ventana.fila, nombre); });
            QCOMPARE(esperado == "ok", pasa);
            if (!pasa)
                QVERIFY2(esperado.find("no permission for SELECT access") != std::string::npos, esperado.c_str());
            QCOMPARE(desenlace([&] { runner.comprobar(nombre); }), esperado);
        }
        QCOMPARE(desenlace([&] { runner.terminar(); }), std::string("ok"));
        general.disconnect();
    }

    // Each step starts by disconnecting: a second step reconnects to the new server.
    void reconectaAOtroServidor()
    {
        Lado lado;
        Consulta consulta(lado.db);
        iniciarSesion(lado.db, origen_, "SYSDBA", "", lado.credenciales(), consulta.fila);
        db::Database otraOrigen;
        Consulta otra(otraOrigen);
        otraOrigen.setPath(destino_ + "/datos/general.fdb");
        otraOrigen.params().set("User_Name", "SYSDBA");
        iniciarSesion(lado.db, destino_, "SYSDBA", "", lado.credenciales(), otra.fila);
        QCOMPARE(lado.db.path(), destino_ + "/datos/general.fdb");
        QVERIFY(lado.db.connected());
        QCOMPARE(lado.servidor, destino_);
    }
};

QTEST_GUILESS_MAIN(TestInicioSesion)
#include "test_inicio_sesion.moc"

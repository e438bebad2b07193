/*
 * Tests how a plan file is read and checked in full before anything connects. Each refusal must
 * name the file, the line and the key, leak no password and stop the command with status 2 and no
 * journal. Good plans must turn each pair and each document kind into one run whose settings come
 * from the nearest source. Cases call leerPlan directly with a chosen environment lookup, or run
 * the command through runCli. All share one temporary folder, prepared once in initTestCase, where
 * plans, password files and a credentials folder live.
 */
#include <QtTest>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <map>

#include "cli/opciones.h"
#include "cli/plan.h"
#include "tests/support/cli_runner.h"

// A plan read and checked whole before anything connects: what is refused, with file, line and
// key, and what each run of a good plan is asked to do.
class TestPlanLectura : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Its contents, "secreta", must never appear in a refusal message, which rechazos checks on
    // every row.
    std::string clave_; // a password file beside the plans, 0600

    // Plans default to the same name, so each case overwrites the last; relative paths in a plan
    // then resolve against dir_, where norte.clave lives.
    std::string escribir(const QString& texto, const QString& nombre = QStringLiteral("plan.toml"))
    {
        const std::string ruta = dir_.filePath(nombre).toStdString();
        // The unnamed stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(ruta, std::ios::binary | std::ios::trunc) << texto.toStdString();
        return ruta;
    }

    // Two servers that nothing listens on, and one good pair: each case adds or breaks a line.
    static QString base()
    {
        return QStringLiteral("[servidores.norte]\n"                      // 1
                              "servidor = \"127.0.0.1/1:/datos\"\n"       // 2
                              "usuario = \"ANA\"\n"                       // 3
                              "clave-archivo = \"norte.clave\"\n"         // 4
                              "\n"                                        // 5
                              "[servidores.sur]\n"                        // 6
                              "servidor = \"127.0.0.1/2:/datos\"\n"       // 7
                              "usuario = \"ANA\"\n"                       // 8
                              "\n"                                        // 9
                              "[[pares]]\n"                               // 10
                              "origen = \"norte\"\n"                      // 11
                              "origen-compania = \"001\"\n"               // 12
                              "destino = \"sur\"\n"                       // 13
                              "destino-compania = \"002\"\n"              // 14
                              "tipos = [\"ARTICULOS\", \"FACTURAS\"]\n"); // 15
    }

    // An empty environment for runCli, so no CREDENTIALS_DIRECTORY or password variable reaches
    // the command.
    static std::map<std::string, std::string> sinCredenciales() { return {}; }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        clave_ = dir_.filePath(QStringLiteral("norte.clave")).toStdString();
        std::ofstream(clave_) << "secreta\n";
        // permissions replaces the mode by default, so only owner read and write remain.
        std::filesystem::permissions(clave_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        // The cred folder serves both as CREDENTIALS_DIRECTORY, holding sur-clave, and as a
        // directory given where a password file is expected.
        std::filesystem::create_directory(dir_.filePath(QStringLiteral("cred")).toStdString());
        std::ofstream(dir_.filePath(QStringLiteral("cred/sur-clave")).toStdString()) << "otra\n";
    }

    // Each row is a broken variant of base(), the line the message must name (0 when it names
    // none), and words the message must contain.
    void rechazos_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<int>("linea"); // 0: no line is said
        QTest::addColumn<QString>("dice");

        const QString b = base();
        QTest::newRow("clave con errata") << QString(b).replace("origen-compania", "origen_compania") << 12
                                          << "clave desconocida origen_compania en el par 1 ([[pares]]) (¿quiso decir "
                                             "origen-compania?)";
        QTest::newRow("tabla con errata") << b + "[opcion]\ntrabajos = 2\n" << 16 << "clave desconocida opcion en el plan";
        QTest::newRow("falta un campo") << QString(b).replace("destino-compania = \"002\"\n", "") << 10
                                        << "falta destino-compania en el par 1 ([[pares]])";
        QTest::newRow("falta el usuario") << QString(b).replace("usuario = \"ANA\"\n\n[[", "\n[[") << 6
                                          << "falta usuario en [servidores.sur]";
        QTest::newRow("tipo de valor") << b + "desde = [1]\n" << 16 << "desde en el par 1 ([[pares]]) debe ser un número entero o un texto";
        QTest::newRow("booleano como texto") << b + "por-fila = \"si\"\n" << 16 << "por-fila en el par 1 ([[pares]]) debe ser true o false";
        QTest::newRow("trabajos como texto") << "[opciones]\ntrabajos = \"3\"\n" + b << 2 << "trabajos en [opciones] debe ser un número entero";
        QTest::newRow("trabajos fuera de rango") << "[opciones]\ntrabajos = 0\n" + b << 2 << "trabajos en [opciones] debe estar entre 1 y 16";
        QTest::newRow("servidor desconocido") << QString(b).replace("destino = \"sur\"", "destino = \"surr\"") << 13
                                              << "destino en el par 1 ([[pares]]): no hay ningún servidor \"surr\" en [servidores] (¿sur?)";
        QTest::newRow("clave en claro") << QString(b).replace("usuario = \"ANA\"\n\n[[", "usuario = \"ANA\"\nclave = \"x\"\n\n[[")
                                        << 9 << "una clave no se escribe en el plan (clave en [servidores.sur])";
        QTest::newRow("password en claro") << QString(b).replace("clave-archivo = \"norte.clave\"", "password = \"x\"") << 4
                                           << "una clave no se escribe en el plan (password en [servidores.norte])";
        QTest::newRow("archivo de clave que falta") << QString(b).replace("norte.clave", "no-esta.clave") << 4
                                                    << "no se puede leer el archivo de clave";
        QTest::newRow("archivo de clave que es un directorio") << QString(b).replace("norte.clave", "cred") << 4
                                                               << "no se puede leer el archivo de clave";
        // rechazos' lookup answers nothing for every name, so CREDENTIALS_DIRECTORY is absent.
        QTest::newRow("credencial fuera de systemd")
            << QString(b).replace("clave-archivo = \"norte.clave\"", "clave-credencial = \"norte\"") << 4
            << "clave-credencial en [servidores.norte] necesita CREDENTIALS_DIRECTORY";
        QTest::newRow("credencial con barra")
            << QString(b).replace("clave-archivo = \"norte.clave\"", "clave-credencial = \"../norte\"") << 4
            << "clave-credencial en [servidores.norte] debe ser el nombre de una credencial de systemd";
        QTest::newRow("archivo y credencial")
            << QString(b).replace("clave-archivo = \"norte.clave\"", "clave-archivo = \"norte.clave\"\nclave-credencial = \"n\"")
            << 5 << "clave-archivo y clave-credencial no van juntas";
        QTest::newRow("no es TOML") << b + "tipos = [\n" << 16 << "no es un plan TOML válido";
        QTest::newRow("clave repetida") << b + "tipos = [\"TERCEROS\"]\n" << 16 << "no es un plan TOML válido";
        QTest::newRow("tipo desconocido") << QString(b).replace("\"FACTURAS\"", "\"FACTURA\"") << 10
                                          << "par 1, FACTURA: tipo desconocido: \"FACTURA\" (¿FACTURAS?)";
        QTest::newRow("tipo repetido") << QString(b).replace("\"FACTURAS\"", "\"ARTICULOS\"") << 15
                                       << "el tipo ARTICULOS aparece dos veces";
        // Removing FACTURAS leaves ARTICULOS alone, which takes no bounds.
        QTest::newRow("hasta sin tipos de documentos")
            << QString(b).replace(", \"FACTURAS\"", "") + "hasta = 10\n" << 16
            << "hasta en el par 1 ([[pares]]) solo se usa con los tipos de documentos";
        QTest::newRow("hasta no mayor que desde") << b + "desde = 10\nhasta = 5\n" << 17
                                                  << "par 1, FACTURAS: hasta debe ser mayor que desde";
        QTest::newRow("espera fuera de rango") << QString(b).replace("usuario = \"ANA\"\n\n[[", "usuario = \"ANA\"\nespera-red = 999999\n\n[[")
                                               << 9 << "espera-red en [servidores.sur] debe ser un número de segundos entre 0 y 86400";
        QTest::newRow("espera que el otro servidor escondería")
            << QString(b).replace("usuario = \"ANA\"\n\n[[", "usuario = \"ANA\"\nespera-conexion = 0\n\n[[") << 9
            << "espera-conexion en [servidores.sur] debe ser un número de segundos entre 1 y 86400";
        QTest::newRow("cifrado desconocido") << "[opciones]\ncifrado = \"opcional\"\n" + b << 2
                                             << "cifrado en [opciones] debe ser \"requerido\" o \"preferido\"";
        QTest::newRow("compresión desconocida")
            << QString(b).replace("clave-archivo = \"norte.clave\"", "compresion = \"quizá\"") << 4
            << "compresion en [servidores.norte] debe ser true, false, \"si\" o \"no\"";
        QTest::newRow("compañía que es una ruta") << QString(b).replace("\"002\"", "\"../\"") << 10
                                                  << "par 1, ARTICULOS: El código de la compañía destino no es válido";
        QTest::newRow("dos pares con un nombre")
            << b + "nombre = \"a\"\n" + b.mid(b.indexOf("[[pares]]")) + "nombre = \"a\"\n" << 23 << "dos pares se llaman \"a\"";
        QTest::newRow("sin pares") << b.left(b.indexOf("[[pares]]")) << 0 << "falta pares en el plan";
        // A single-bracket table where a list of tables is required.
        QTest::newRow("pares como tabla") << QString(b).replace("[[pares]]", "[pares]") << 10
                                          << "pares en el plan debe ser una lista de tablas";
    }
    // Each refusal is checked twice: once from leerPlan's exception, once from the command's
    // status, stderr and JSON.
    void rechazos()
    {
        QFETCH(QString, plan);
        QFETCH(int, linea);
        QFETCH(QString, dice);
        const std::string ruta = escribir(plan);
        // The message must start with the plan's path and, when a line is known, ", línea N: ".
        const QString donde = QString::fromStdString(ruta) +
                              (linea > 0 ? QStringLiteral(", línea %1: ").arg(linea) : QStringLiteral(": "));
        try {
            // The lookup returns nothing for any name, so no credentials folder or variable is
            // found.
            leerPlan(ruta, OpcionesCli{}, [](const std::string&) { return std::nullopt; });
            QFAIL("the plan was taken");
        } catch (const ErrorDeUso& e) {
            const QString texto = QString::fromUtf8(e.what());
            QVERIFY2(texto.startsWith(donde), qPrintable(texto));
            QVERIFY2(texto.contains(dice), qPrintable(texto));
            // The password file's contents must not leak into any message.
            QVERIFY2(!texto.contains(QStringLiteral("secreta")), qPrintable(texto));
        }

        // The order: status 2, the same words, and no run started (a run makes its journal
        // before it connects).
        const std::string diario = dir_.filePath(QStringLiteral("diario.sqlite")).toStdString();
        // The journal path is the same for every row, so a run started by any row would leave a
        // file that later rows detect.
        const CliRun r = runCli({"plan", ruta, "--diario", diario}, sinCredenciales());
        QCOMPARE(r.estado, 2);
        QVERIFY2(r.err.contains(donde + dice), qPrintable(r.todo()));
        QVERIFY(!std::filesystem::exists(diario));
        // With --json the failure also comes as an object whose estadoSalida is 2 and whose error
        // holds the same words.
        const CliRun j = runCli({"plan", ruta, "--json"}, sinCredenciales());
        QCOMPARE(j.estado, 2);
        QCOMPARE(j.json().value(QStringLiteral("estadoSalida")).toInt(), 2);
        QVERIFY2(j.json().value(QStringLiteral("error")).toString().contains(dice), qPrintable(j.todo()));
    }

    // A missing path, a folder and a device each exist or fail differently, but all must be
    // refused as an unreadable plan.
    void archivoDelPlan_data()
    {
        QTest::addColumn<QString>("ruta");
        QTest::newRow("no existe") << dir_.filePath(QStringLiteral("no-esta.toml"));
        QTest::newRow("un directorio") << dir_.path();
        QTest::newRow("un dispositivo") << QStringLiteral("/dev/zero");
    }
    void archivoDelPlan()
    {
        QFETCH(QString, ruta);
        const CliRun r = runCli({"plan", ruta.toStdString()}, sinCredenciales());
        QCOMPARE(r.estado, 2);
        QVERIFY2(r.err.contains(QStringLiteral("no se puede leer el plan ") + ruta), qPrintable(r.todo()));
        // The plan command with no path is also refused; this repeats for every row.
        const CliRun sin = runCli({"plan"}, sinCredenciales());
        QCOMPARE(sin.estado, 2);
        QVERIFY2(sin.err.contains(QStringLiteral("falta el archivo del plan")), qPrintable(sin.todo()));
    }

    // The plan's own command line, and the undo of a whole plan.
    void lineaDeOrdenes_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("dice");
        // Both the separate form "--trabajos 0" and the joined form "--trabajos=17" are checked
        // against the 1 to 16 range.
        QTest::newRow("trabajos 0") << QStringList{"plan", "p.toml", "--trabajos", "0"}
                                    << "el valor de --trabajos debe ser un número entre 1 y 16: \"0\"";
        QTest::newRow("trabajos 17") << QStringList{"plan", "p.toml", "--trabajos=17"}
                                     << "el valor de --trabajos debe ser un número entre 1 y 16";
        QTest::newRow("una opción de un envío") << QStringList{"plan", "p.toml", "--tipo", "3"}
                                                << "la opción --tipo no se usa con la orden plan";
        QTest::newRow("dos planes") << QStringList{"plan", "a.toml", "b.toml"} << "argumento inesperado en la posición 3";
        QTest::newRow("trabajos fuera del plan") << QStringList{"diario", "--trabajos", "2"}
                                                 << "la opción --trabajos no se usa con la orden diario";
        // An undo takes either a run ID or --plan with an ID, and refuses both together as well as
        // neither.
        QTest::newRow("deshacer ID y plan") << QStringList{"deshacer", "5", "--plan", "3"} << "no ambos";
        QTest::newRow("deshacer sin nada") << QStringList{"deshacer"} << "o --plan ID";
        QTest::newRow("deshacer plan con informe") << QStringList{"deshacer", "--plan", "3", "--report", "x.csv"}
                                                   << "con --plan, el destino de cada ejecución es el suyo";
        QTest::newRow("deshacer plan con otro destino")
            << QStringList{"deshacer", "--plan", "3", "--destino-compania", "004"} << "con --plan";
    }
    // The Qt list is converted to std::string one argument at a time, as runCli takes them.
    void lineaDeOrdenes()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, dice);
        std::vector<std::string> a;
        for (const QString& x : args)
            a.push_back(x.toStdString());
        const CliRun r = runCli(a, sinCredenciales());
        QCOMPARE(r.estado, 2);
        QVERIFY2(r.err.contains(dice), qPrintable(r.todo()));
    }

    // The example installed as documentation is a plan that reads, with the credentials its
    // systemd example hands over.
    void ejemploInstalado()
    {
        const std::string carpeta = dir_.path().toStdString();
        // Overwrites the sur-clave written in initTestCase; both credentials the example names
        // must exist.
        for (const char* c : {"norte-clave", "sur-clave"})
            std::ofstream(carpeta + "/cred/" + c) << "clave\n";
        // ENVIO_SOURCE_DIR is joined to a string literal, so it must expand to a literal path into
        // the source tree.
        const Plan p = leerPlan(ENVIO_SOURCE_DIR "/packaging/plan-nocturno.toml", OpcionesCli{},
                                [&](const std::string& n) -> std::optional<std::string> {
                                    return n == "CREDENTIALS_DIRECTORY" ? std::optional(carpeta + "/cred") : std::nullopt;
                                });
        // The example's two pairs expand to five runs, one for each document kind listed.
        QCOMPARE(p.pares, std::size_t(2));
        QCOMPARE(p.trabajos.size(), std::size_t(5));
        QCOMPARE(p.trabajos[0].opciones.destino.archivoClave, std::optional(carpeta + "/cred/sur-clave"));
        QCOMPARE(p.trabajos[1].opciones.desde, std::string("1000"));
        // The destination's server waits longer; the origin's keeps the default.
        QCOMPARE(enlaceDe(p.trabajos[0].opciones, p.trabajos[0].opciones.destino).esperaRed, 300u);
        QCOMPARE(enlaceDe(p.trabajos[0].opciones, p.trabajos[0].opciones.origen).esperaRed, 120u);
    }

    // What each run of a good plan is asked: the nearest setting wins (pair, then its servers,
    // then [opciones]), bounds only for the document kinds, paths from the plan's folder,
    // passwords from files or credentials, each side with its own server's link settings.
    void ejecucionesDelPlan()
    {
        // Three servers and two pairs: settings are spread across [opciones], the servers and the
        // pairs so each level of precedence can be seen in the runs.
        const QString texto =
            QStringLiteral("[opciones]\n"
                           "trabajos = 3\n"
                           "detener-al-fallar = true\n"
                           "espera-bloqueo = 7\n"
                           "reintentos = 2\n"
                           "espera-conexion = 12\n"
                           "diario = \"d/diario.sqlite\"\n"
                           "\n"
                           "[servidores.norte]\n"
                           "servidor = \"127.0.0.1/1:/datos\"\n"
                           "usuario = \"ANA\"\n"
                           "clave-archivo = \"norte.clave\"\n"
                           "cifrado = \"preferido\"\n"
                           "espera-red = 40\n"
                           "compresion = true\n"
                           "\n"
                           "[servidores.sur]\n"
                           "servidor = \"/srv/sur\"\n"
                           "usuario = \"BETO\"\n"
                           "clave-credencial = \"sur-clave\"\n"
                           "cifrado = \"preferido\"\n"
                           "compresion = false\n"
                           "espera-red = 90\n"
                           "\n"
                           "[servidores.este]\n"
                           "servidor = \"este:/datos\"\n"
                           "usuario = \"ANA\"\n"
                           "espera-red = 0\n"
                           "espera-conexion = 5\n"
                           "compresion = \"si\"\n"
                           "\n"
                           "[[pares]]\n"
                           "nombre = \"norte a sur\"\n"
                           "origen = \"norte\"\n"
                           "origen-compania = \"001\"\n"
                           "destino = \"sur\"\n"
                           "destino-compania = \"002\"\n"
                           "tipos = [\"ARTICULOS\", 3]\n"
                           "desde = 100\n"
                           "hasta = \"200\"\n"
                           "claves = \"k.txt\"\n"
                           "espera-bloqueo = 0\n"
                           "\n"
                           "[[pares]]\n"
                           "origen = \"norte\"\n"
                           "origen-compania = \"003\"\n"
                           "destino = \"este\"\n"
                           "destino-compania = \"002\"\n"
                           "tipos = [\"NOTAS_DB_CLIENTE\"]\n"
                           "por-fila = true\n"
                           "faltantes-fallan = true\n");
        const std::string ruta = escribir(texto);
        const std::string carpeta = dir_.path().toStdString();
        // simulacion is set only on the command line and must reach every run.
        OpcionesCli linea;
        linea.simulacion = true;
        // The lookup exposes the cred folder as CREDENTIALS_DIRECTORY, where sur's credential
        // sur-clave is read.
        const Plan p = leerPlan(ruta, linea, [&](const std::string& n) -> std::optional<std::string> {
            if (n == "CREDENTIALS_DIRECTORY")
                return carpeta + "/cred";
            return std::nullopt;
        });
        QCOMPARE(p.pares, std::size_t(2));
        QCOMPARE(p.trabajosALaVez, std::optional<unsigned>(3));
        QVERIFY(p.detenerAlFallar);
        // The first pair lists two kinds and the second one, so there are three runs, in pair
        // order.
        QCOMPARE(p.trabajos.size(), std::size_t(3));

        const OpcionesCli& articulos = p.trabajos[0].opciones;
        QCOMPARE(p.trabajos[0].nombrePar, std::string("norte a sur"));
        // ARTICULOS is kind 2 and the bare 3 is FACTURAS, as the --comprobar output below names
        // it.
        QCOMPARE(articulos.tipo, 2);
        QCOMPARE(articulos.origen.servidor, std::string("127.0.0.1/1:/datos"));
        QCOMPARE(articulos.origen.archivoClave, std::optional(carpeta + "/norte.clave"));
        QCOMPARE(articulos.destino.usuario, std::string("BETO"));
        QCOMPARE(articulos.destino.archivoClave, std::optional(carpeta + "/cred/sur-clave"));
        QCOMPARE(articulos.desde, std::string("0")); // no bound for articles
        QCOMPARE(articulos.hasta, std::optional<std::string>());
        QCOMPARE(articulos.archivoClaves, std::optional(carpeta + "/k.txt"));
        QCOMPARE(articulos.esperaBloqueo, 0u); // the pair's, not [opciones]'
        // The pair sets no reintentos, so the [opciones] value applies.
        QCOMPARE(articulos.reintentos, 2u);
        // Each side as its server says, else as [opciones] does.
        const EnlaceLado norte = enlaceDe(articulos, articulos.origen), sur = enlaceDe(articulos, articulos.destino);
        QCOMPARE(norte.esperaRed, 40u);
        QCOMPARE(sur.esperaRed, 90u);
        // Neither norte nor sur sets espera-conexion, so both take the 12 from [opciones].
        QCOMPARE(norte.esperaConexion, 12u);
        QCOMPARE(sur.esperaConexion, 12u);
        // Both servers ask for "preferido", so neither side requires encryption.
        QVERIFY(!norte.cifradoRequerido);
        QVERIFY(!sur.cifradoRequerido);
        QVERIFY(norte.compresion);
        QVERIFY(!sur.compresion);
        QVERIFY(articulos.simulacion);
        // The relative journal path in [opciones] is joined to the plan's folder.
        QCOMPARE(articulos.archivoDiario, std::optional(carpeta + "/d/diario.sqlite"));

        const OpcionesCli& facturas = p.trabajos[1].opciones;
        QCOMPARE(facturas.tipo, 3);
        // The integer desde 100 and the text hasta "200" both arrive as text.
        QCOMPARE(facturas.desde, std::string("100"));
        QCOMPARE(facturas.hasta, std::optional<std::string>("200"));
        // Two runs of one pair share the same destination.
        QCOMPARE(p.trabajos[0].destino, p.trabajos[1].destino);

        const OpcionesCli& notas = p.trabajos[2].opciones;
        // An unnamed pair is called "par N" with N counted from 1, while par counts from 0.
        QCOMPARE(p.trabajos[2].nombrePar, std::string("par 2"));
        QCOMPARE(p.trabajos[2].par, std::size_t(1));
        // NOTAS_DB_CLIENTE is kind 7.
        QCOMPARE(notas.tipo, 7);
        QVERIFY(notas.porFila);
        QVERIFY(notas.faltantesFallan);
        // The second pair sets no espera-bloqueo, so the 7 from [opciones] applies.
        QCOMPARE(notas.esperaBloqueo, 7u);
        const EnlaceLado deNorte = enlaceDe(notas, notas.origen), este = enlaceDe(notas, notas.destino);
        // norte's own espera-red of 40 holds in either pair.
        QCOMPARE(deNorte.esperaRed, 40u);
        QCOMPARE(este.esperaRed, 0u); // waits for ever, the other side does not
        QCOMPARE(deNorte.esperaConexion, 12u);
        QCOMPARE(este.esperaConexion, 5u);
        QVERIFY(!deNorte.cifradoRequerido);
        QVERIFY(este.cifradoRequerido); // the default: its server does not allow otherwise
        QVERIFY(deNorte.compresion);
        // The text "si" is taken as true for compresion.
        QVERIFY(este.compresion);
        // este sets neither a password file nor a credential, so no password file is given.
        QCOMPARE(notas.destino.archivoClave, std::optional<std::string>());
        QVERIFY(p.trabajos[2].destino != p.trabajos[0].destino);

        // The command line's journal wins over the plan's.
        linea.archivoDiario = "/otro/diario.sqlite";
        const Plan otro = leerPlan(ruta, linea, [&](const std::string& n) -> std::optional<std::string> {
            return n == "CREDENTIALS_DIRECTORY" ? std::optional(carpeta + "/cred") : std::nullopt;
        });
        QCOMPARE(otro.trabajos[2].opciones.archivoDiario, std::optional<std::string>("/otro/diario.sqlite"));

        // --comprobar lists the runs and connects nothing.
        const CliRun r = runCli({"plan", ruta, "--comprobar"}, {{"CREDENTIALS_DIRECTORY", carpeta + "/cred"}});
        QCOMPARE(r.estado, 0);
        // Three runs from two pairs, at the plan's three at a time.
        QVERIFY2(r.out.contains(QStringLiteral("correcto: 3 envíos de 2 pares, 3 a la vez")), qPrintable(r.todo()));
        // desde is shown as a strict lower bound ("mayores que 100") and hasta as inclusive
        // ("hasta 200").
        QVERIFY2(r.out.contains(QStringLiteral("norte a sur, FACTURAS: 001 (127.0.0.1/1:/datos) a 002 (/srv/sur), "
                                               "mayores que 100 y hasta 200.")),
                 qPrintable(r.todo()));
        // --trabajos on the command line overrides the plan's trabajos = 3.
        const CliRun t = runCli({"plan", ruta, "--comprobar", "--trabajos", "5"},
                                {{"CREDENTIALS_DIRECTORY", carpeta + "/cred"}});
        QVERIFY2(t.out.contains(QStringLiteral("5 a la vez")), qPrintable(t.todo()));
    }
};

// Runs the slots with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestPlanLectura)
#include "test_plan_lectura.moc"

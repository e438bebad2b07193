// The first start on a machine where the installation directory was never set: the windows'
// own boxes, then one that says which file was read and how to set it, and a non-zero
// status without the empty window. And envio --help / --version with no display at all.
#include <QApplication>
#include <QProcess>
#include <QtTest>

#include <filesystem>
#include <fstream>

#include "fixtures/fixtures.h"
#include "principal/arranque.h"
#include "settings/diraplicacion.h"
#include "tests/support/message_recorder.h"

namespace fs = std::filesystem;

class TestArranque : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;

    QString ruta(const QString& nombre) const { return tmp_.path() + QLatin1Char('/') + nombre; }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp_.isValid());
        fs::copy_file(ENVIO_SOURCE_DIR "/packaging/registry.reg", ruta("ejemplo.reg").toStdString());
        std::ofstream(ruta("otra-clave.reg").toStdString()) << "Windows Registry Editor Version 5.00\r\n\r\n"
                                                               "[HKEY_LOCAL_MACHINE\\Software\\Otra]\r\n"
                                                               "\"Directorio\"=\"/srv/x\"\r\n";
    }

    void sinDirectorio_data()
    {
        QTest::addColumn<QString>("registro");
        QTest::addColumn<QString>("motivo");
        QTest::newRow("no file") << "no-existe.reg" << "no existe";
        QTest::newRow("the package's commented example")
            << "ejemplo.reg" << "no tiene el valor \"Directorio\" de la clave";
        QTest::newRow("another key") << "otra-clave.reg" << "no tiene el valor \"Directorio\" de la clave";
    }
    void sinDirectorio()
    {
        QFETCH(QString, registro);
        QFETCH(QString, motivo);
        qputenv("ENVIO_REGISTRY", ruta(registro).toLocal8Bit());
        MessageRecorder cajas;
        const int estado = abrirVentanas({});
        QCOMPARE(estado, 1);
        const QStringList textos = cajas.texts();
        QVERIFY(!textos.isEmpty());
        // The windows' own boxes come first; the hint is said once, last.
        QCOMPARE(textos.first(),
                 QStringLiteral("No se encontró la Clave HKEY_LOCAL_MACHINE\\Software\\Orvane\\Tavlora2012\\Directorio"));
        const QString pista = textos.last();
        QVERIFY2(pista.startsWith(QStringLiteral("No se sabe dónde está la instalación del sistema contable: el archivo "
                                                 "de registro que indica ENVIO_REGISTRY, %1 %2")
                                      .arg(ruta(registro), motivo)),
                 qPrintable(pista));
        // The file to edit is the one read, not the package's default.
        for (const QString& paso : {QStringLiteral("edite %1:").arg(ruta(registro)), QStringLiteral("ENVIO_REGISTRY"),
                                    QStringLiteral("envio-demo DIR"), QStringLiteral("ENVIO_REGISTRY=DIR/registry.reg envio")})
            QVERIFY2(pista.contains(paso), qPrintable(paso));
        QVERIFY2(!pista.contains(QLatin1String("/etc/envio/registry.reg")), qPrintable(pista));
        QCOMPARE(textos.filter(QStringLiteral("No se sabe dónde está la instalación")).size(), 1);
        // No window is left on the screen.
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY2(!w->isVisible(), qPrintable(w->objectName()));
    }

    // A registry that gives the directory has nothing to hint at.
    void conDirectorio()
    {
        const fs::path dir = fs::path(tmp_.path().toStdString()) / "instalacion";
        fixtures::buildInstallation(dir, {}, dir / "registry.reg");
        qputenv("ENVIO_REGISTRY", QByteArray::fromStdString((dir / "registry.reg").string()));
        QCOMPARE(comoIndicarDirectorio(), QString());
    }

    // Answered without a display and without reading the registry.
    void ayudaSinPantalla_data()
    {
        QTest::addColumn<QString>("opcion");
        QTest::addColumn<QString>("inicio");
        QTest::newRow("--help") << "--help" << "Uso: envio [ARTICULOS ORIGEN DESTINO]\n";
        QTest::newRow("-h") << "-h" << "Uso: envio [ARTICULOS ORIGEN DESTINO]\n";
        QTest::newRow("--version") << "--version" << "envio ";
    }
    void ayudaSinPantalla()
    {
        QFETCH(QString, opcion);
        QFETCH(QString, inicio);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(v));
        env.insert(QStringLiteral("ENVIO_REGISTRY"), ruta("no-existe.reg"));
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../envio"), {opcion});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(QString::fromUtf8(p.readAllStandardOutput()).startsWith(inicio));
        QCOMPARE(p.readAllStandardError(), QByteArray());

        // Output that cannot be written is a failure.
        QProcess lleno;
        lleno.setProcessEnvironment(env);
        lleno.setStandardOutputFile(QStringLiteral("/dev/full"));
        lleno.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../envio"), {opcion});
        QVERIFY(lleno.waitForFinished(30000));
        QCOMPARE(lleno.exitCode(), 2);
        QVERIFY(lleno.readAllStandardError().contains("no se pudo escribir en la salida"));
    }
};

QTEST_MAIN(TestArranque)
#include "test_arranque.moc"

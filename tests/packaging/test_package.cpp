/*
 * Builds the Debian package once with cpack into a temporary directory, unpacks it with dpkg-deb
 * -x, and then checks both the unpacked tree and the .deb with outside tools: dpkg-deb,
 * desktop-file-validate, appstreamcli, man, lintian, bash and systemd-analyze. Every later slot
 * depends on deb_ and raiz_ from initTestCase, and on the files and journal it leaves under
 * tmp_/completar, so the other slots only mean something once initTestCase has passed. Each
 * outside program is run through ejecutar, which turns start failures, timeouts and crashes into a
 * code of -1 instead of aborting, and the tests compare its code and output with what they expect.
 */
#include <QtTest>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "journal/diario.h"
#include "settings/diraplicacion.h"
#include "tests/support/journal_samples.h"
#include "tests/support/message_recorder.h"

// The Debian package as an administrator gets it: built with cpack from this build
// directory, unpacked with dpkg-deb -x (never installed on this machine), and looked at with
// the tools Debian checks packages with.
class TestPackage : public QObject {
    Q_OBJECT

    struct Salida {
        // Stays -1 when the program did not start, did not finish in time or crashed, so a check
        // for 0 fails in all three cases.
        int codigo = -1;
        // Decoded as UTF-8; after a start failure or a timeout, err holds only ejecutar's short
        // message and out is empty.
        QString out, err;
    };

    // Holds the cpack output, the unpacked tree, the completion files, the control area and the
    // systemd copies; the directory is removed when the test object is destroyed.
    QTemporaryDir tmp_;
    // Absolute path of the one .deb cpack produced; the control and lintian tests read the package
    // itself rather than the unpacked tree.
    QString deb_;
    // Has no trailing slash, so en() can append installed paths that start with one.
    QString raiz_; // the unpacked package

    // Runs a program to its end with no shell in between, allowing 10 s to start and 300 s to
    // finish; the working directory is changed only when dir is given.
    static Salida ejecutar(const QString& programa, const QStringList& args,
                           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                           const QString& dir = {})
    {
        QProcess p;
        p.setProcessEnvironment(env);
        if (!dir.isEmpty())
            p.setWorkingDirectory(dir);
        // Standard input is the null device, so a program that reads input gets end of file at
        // once instead of waiting until the 300 s limit.
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(programa, args);
        Salida s;
        if (!p.waitForStarted(10000)) {
            s.err = programa + QStringLiteral(": no arranca");
            return s;
        }
        if (!p.waitForFinished(300000)) {
            // After kill, the wait lets the process end before the QProcess goes out of scope.
            p.kill();
            p.waitForFinished();
            s.err = programa + QStringLiteral(": no terminó en 300 s");
            return s;
        }
        // On a crash, exitCode carries no meaningful status, so it is turned into -1, the same
        // value as a failure to start.
        s.codigo = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        s.out = QString::fromUtf8(p.readAllStandardOutput());
        s.err = QString::fromUtf8(p.readAllStandardError());
        return s;
    }

    // Environment for man: the C.UTF-8 locale lets accented headings such as DESCRIPCIÓN come out
    // as UTF-8, and MANWIDTH fixes the line width, so output does not depend on the terminal.
    static QProcessEnvironment utf8()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
        return env;
    }

    // Maps an installed path into the unpacked tree, e.g. /usr/bin/envio becomes raiz_ +
    // "/usr/bin/envio"; it is only valid after initTestCase has set raiz_.
    QString en(const QString& ruta) const { return raiz_ + ruta; }

    // Quotes one word for bash: it wraps the word in single quotes and turns each inner ' into
    // '\'' (close, escaped quote, reopen), so o'k becomes 'o'\''k'; an empty word becomes '',
    // which bash keeps as an empty word.
    static QString comillas(const QString& palabra)
    {
        return QLatin1Char('\'') + QString(palabra).replace(QLatin1String("'"), QLatin1String("'\\''")) +
               QLatin1Char('\'');
    }

    // Blank lines and a trailing newline never become elements, so output that holds only a
    // newline gives an empty list.
    static QStringList lineas(const QString& texto)
    {
        return texto.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp_.isValid());
        // Output and staging in a temporary directory: nothing is left in the build directory.
        QElapsedTimer reloj;
        reloj.start();
        // The build directory's CPackConfig.cmake is used, and -B sends the package and its
        // staging to tmp_/cpack.
        const Salida cpack = ejecutar(QStringLiteral(ENVIO_CPACK),
                                      {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                                       QStringLiteral(ENVIO_BINARY_DIR "/CPackConfig.cmake"), QStringLiteral("-B"),
                                       tmp_.filePath(QStringLiteral("cpack"))},
                                      QProcessEnvironment::systemEnvironment(), QStringLiteral(ENVIO_BINARY_DIR));
        QVERIFY2(cpack.codigo == 0, qPrintable(cpack.out + cpack.err));
        qInfo("cpack -G DEB: %.1f s", reloj.elapsed() / 1000.0);

        // Exactly one .deb must appear, and its name must follow envio_VERSION_amd64.deb.
        const QStringList debs = QDir(tmp_.filePath(QStringLiteral("cpack"))).entryList({QStringLiteral("*.deb")});
        QCOMPARE(debs.size(), 1);
        deb_ = tmp_.filePath(QStringLiteral("cpack/") + debs.front());
        QCOMPARE(debs.front(), QStringLiteral("envio_" ENVIO_PROJECT_VERSION "_amd64.deb"));

        raiz_ = tmp_.filePath(QStringLiteral("raiz"));
        // -x only extracts the data files; no maintainer script runs and the system's package
        // database is not touched.
        const Salida x = ejecutar(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb_, raiz_});
        QVERIFY2(x.codigo == 0, qPrintable(x.err));

        // What the completion tests complete in.
        QDir dir(tmp_.path());
        // Completion runs bash with tmp_/completar as the working directory; servidor1 is the only
        // directory in it, so rows that complete directories only expect exactly that name.
        QVERIFY(dir.mkpath(QStringLiteral("completar/servidor1")));
        // Empty files are enough because completion is checked only by name; noche.toml is the
        // only .toml file, which the plan rows rely on.
        for (const char* nombre : {"informe-a.csv", "otro.txt", "clave.txt", "sello.txt", "noche.toml", "nube.txt"}) {
            QFile f(tmp_.filePath(QStringLiteral("completar/") + QLatin1String(nombre)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // A journal with two plan runs (4 and 9 among other runs) for deshacer --plan.
        {
            // The journal sits in completar, so the relative name planes.sqlite in the completion
            // rows resolves there when bash runs in that directory.
            auto d = Diario::abrir(tmp_.filePath(QStringLiteral("completar/planes.sqlite")).toStdString(), true);
            QVERIFY(d);
            // One run with no plan comes first, so the journal also holds runs that belong to no
            // plan.
            d->empezar(sampleRun());
            // Nine plans are started, but only two get runs below.
            std::vector<std::int64_t> planes;
            for (int i = 0; i < 9; ++i)
                planes.push_back(d->empezarPlan({"/etc/envio/plan.toml", "ana", "oficina-1", 77}));
            // Plan 4 gets one run and plan 9 gets two, so the row expecting {"4", "9"} shows that
            // plans with no runs are left out and a plan with two runs is offered once.
            for (std::int64_t plan : {planes[3], planes[8], planes[8]}) {
                DatosEjecucion e = sampleRun();
                e.plan = plan;
                d->empezar(e);
            }
            // Pins the numbering the completion rows depend on: if ids did not start at 1 and grow
            // by one, the expected "4" and "9" would not match.
            QCOMPARE(planes[3], std::int64_t(4));
        }
    }

    // The three programs must be executable and every other listed file must not be, so a data
    // file installed with program permissions fails.
    void archivos_data()
    {
        QTest::addColumn<QString>("ruta");
        QTest::addColumn<bool>("ejecutable");
        for (const char* p : {"/usr/bin/envio", "/usr/bin/envio-cli", "/usr/bin/envio-demo"})
            QTest::newRow(p) << p << true;
        for (const char* p :
             {"/usr/share/applications/com.orvane.envio.desktop", "/usr/share/metainfo/com.orvane.envio.metainfo.xml",
              "/usr/share/icons/hicolor/scalable/apps/com.orvane.envio.svg",
              "/usr/share/icons/hicolor/16x16/apps/com.orvane.envio.png",
              "/usr/share/icons/hicolor/24x24/apps/com.orvane.envio.png",
              "/usr/share/icons/hicolor/32x32/apps/com.orvane.envio.png",
              "/usr/share/icons/hicolor/48x48/apps/com.orvane.envio.png",
              "/usr/share/icons/hicolor/64x64/apps/com.orvane.envio.png",
              "/usr/share/icons/hicolor/128x128/apps/com.orvane.envio.png",
              "/usr/share/icons/hicolor/256x256/apps/com.orvane.envio.png", "/usr/share/man/man1/envio.1.gz",
              "/usr/share/man/man1/envio-cli.1.gz", "/usr/share/man/man1/envio-demo.1.gz",
              "/usr/share/bash-completion/completions/envio-cli",
              "/usr/share/doc/envio/examples/envio-nocturno.service",
              "/usr/share/doc/envio/examples/envio-nocturno.timer",
              "/usr/share/doc/envio/examples/envio-nocturno-fallo@.service",
              "/usr/share/doc/envio/examples/plan-nocturno.toml", "/usr/share/doc/envio/copyright",
              "/usr/share/doc/envio/changelog.gz", "/etc/envio/registry.reg"})
            QTest::newRow(p) << p << false;
    }
    // Each listed path must be a regular, non-empty file in the unpacked tree, and its executable
    // bit must match the row.
    void archivos()
    {
        QFETCH(QString, ruta);
        QFETCH(bool, ejecutable);
        // isFile is false both for a missing path and for a directory.
        const QFileInfo f(en(ruta));
        QVERIFY2(f.isFile(), qPrintable(ruta));
        QVERIFY(f.size() > 0);
        QCOMPARE(f.isExecutable(), ejecutable);
    }

    // Each icon size is the size its folder says.
    void iconos()
    {
        // One PNG for each size folder the package installs; the scalable SVG is checked only for
        // existence in archivos.
        for (int lado : {16, 24, 32, 48, 64, 128, 256}) {
            const QString ruta = en(QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/com.orvane.envio.png").arg(lado));
            QFile f(ruta);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray cabecera = f.read(24); // PNG signature, IHDR: width and height big-endian
            // Only the first four bytes of the eight-byte signature are compared.
            QVERIFY(cabecera.startsWith("\x89PNG"));
            // Reads four bytes as a big-endian integer; width sits at byte 16 and height at 20,
            // after the 8-byte signature, the 4-byte chunk length and the 4-byte IHDR type. For
            // 48x48, bytes 16 to 19 are 00 00 00 30. The uchar casts keep bytes above 0x7f from
            // being sign-extended.
            const auto entero = [&](int desde) {
                return (uchar(cabecera[desde]) << 24) | (uchar(cabecera[desde + 1]) << 16) |
                       (uchar(cabecera[desde + 2]) << 8) | uchar(cabecera[desde + 3]);
            };
            QCOMPARE(entero(16), lado);
            QCOMPARE(entero(20), lado);
        }
    }

    // Fields an administrator and apt read; Depends computed from the linked libraries.
    void control()
    {
        // With no field names, dpkg-deb -f prints the whole control stanza.
        const Salida c = ejecutar(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb_});
        QCOMPARE(c.codigo, 0);
        QMap<QString, QString> campos;
        // Keeps lines of the form "Field: value"; lines that start with a space are description
        // continuation lines and are skipped, so Description keeps only its first line and the
        // long text is checked on the raw output below.
        for (const QString& l : lineas(c.out)) {
            const qsizetype dos = l.indexOf(QLatin1Char(':'));
            if (!l.startsWith(QLatin1Char(' ')) && dos > 0)
                campos[l.left(dos)] = l.mid(dos + 1).trimmed();
        }
        QCOMPARE(campos.value(QStringLiteral("Package")), QStringLiteral("envio"));
        QCOMPARE(campos.value(QStringLiteral("Version")), QStringLiteral(ENVIO_PROJECT_VERSION));
        QCOMPARE(campos.value(QStringLiteral("Section")), QStringLiteral("database"));
        // Maintainer must read "Name <user@host>": some text, a space, then an address in angle
        // brackets with one @ and no spaces.
        QVERIFY(QRegularExpression(QStringLiteral("^.+ <[^@ ]+@[^@ ]+>$"))
                    .match(campos.value(QStringLiteral("Maintainer")))
                    .hasMatch());
        const QString depende = campos.value(QStringLiteral("Depends"));
        // Substring checks only, so any version constraints written in Depends do not affect the
        // result.
        for (const char* biblioteca : {"libqt6widgets6", "libqt6core6", "libfbclient2", "libc6", "libstdc++6"})
            QVERIFY2(depende.contains(QLatin1String(biblioteca)), qPrintable(depende));
        // In a control file, a blank line inside the description is written as " .", so a
        // paragraph break shows up as "\n .\n".
        QVERIFY(c.out.contains(QStringLiteral("\n .\n"))); // a long description in paragraphs
        // The windows need the fonts with the designed metrics; the home page is the one
        // AppStream gives.
        QVERIFY2(campos.value(QStringLiteral("Recommends")).split(QStringLiteral(", ")).contains(QStringLiteral("fonts-liberation")),
                 qPrintable(campos.value(QStringLiteral("Recommends"))));
        // Homepage must use https and must equal the metainfo homepage URL, so the two cannot
        // drift apart.
        const QString inicio = campos.value(QStringLiteral("Homepage"));
        QVERIFY2(inicio.startsWith(QStringLiteral("https://")), qPrintable(inicio));
        QFile metainfo(en(QStringLiteral("/usr/share/metainfo/com.orvane.envio.metainfo.xml")));
        QVERIFY(metainfo.open(QIODevice::ReadOnly));
        // The match is exact, so the metainfo must have no spaces around the URL and must use
        // double quotes on the attribute.
        QVERIFY(metainfo.readAll().contains("<url type=\"homepage\">" + inicio.toUtf8() + "</url>"));

        // The registry example is a conffile: dpkg keeps the administrator's edits.
        const QString control = tmp_.filePath(QStringLiteral("control"));
        // -e extracts the control area (control, conffiles, maintainer scripts) into its own
        // directory under tmp_.
        QCOMPARE(ejecutar(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), deb_, control}).codigo, 0);
        QFile conffiles(control + QStringLiteral("/conffiles"));
        QVERIFY(conffiles.open(QIODevice::ReadOnly));
        // Compared byte for byte: the registry example must be the only conffile, followed by one
        // newline.
        QCOMPARE(conffiles.readAll(), QByteArray("/etc/envio/registry.reg\n"));
    }

    void entradaDeEscritorio()
    {
        const QString ruta = en(QStringLiteral("/usr/share/applications/com.orvane.envio.desktop"));
        // The validator must print nothing at all, so even hints fail the test, not only a
        // non-zero status.
        const Salida v = ejecutar(QStringLiteral("desktop-file-validate"), {ruta});
        QVERIFY2(v.codigo == 0 && v.out.isEmpty() && v.err.isEmpty(), qPrintable(v.out + v.err));
        QFile f(ruta);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // contains compares whole lines, so for example "Exec=envio %f" would not satisfy
        // "Exec=envio".
        const QStringList campos = lineas(QString::fromUtf8(f.readAll()));
        for (const char* campo : {"Name=Envío de información", "Categories=Office;Database;", "TryExec=envio",
                                  "Exec=envio", "Icon=com.orvane.envio", "Type=Application"})
            QVERIFY2(campos.contains(QString::fromUtf8(campo)), campo);
        // Localized keys such as Comment[xx]= do not match ^Comment=, so exactly one unlocalized
        // Comment line must mention compañía.
        QVERIFY(campos.filter(QRegularExpression(QStringLiteral("^Comment=.*compañía"))).size() == 1);
    }

    void metadatosAppStream()
    {
        const QString ruta = en(QStringLiteral("/usr/share/metainfo/com.orvane.envio.metainfo.xml"));
        // --no-net keeps validation from checking URLs over the network, so the result depends
        // only on the file.
        const Salida v = ejecutar(QStringLiteral("appstreamcli"),
                                  {QStringLiteral("validate"), QStringLiteral("--pedantic"), QStringLiteral("--no-net"),
                                   QStringLiteral("--no-color"), ruta});
        QVERIFY2(v.codigo == 0, qPrintable(v.out + v.err));
        // Clean: not even a pedantic remark.
        QVERIFY2(!QRegularExpression(QStringLiteral("^[EWIP]: "), QRegularExpression::MultilineOption)
                      .match(v.out + v.err)
                      .hasMatch(),
                 qPrintable(v.out + v.err));
        QFile f(ruta);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray xml = f.readAll();
        // The launchable ties the metainfo to the installed desktop file's name.
        QVERIFY(xml.contains("<launchable type=\"desktop-id\">com.orvane.envio.desktop</launchable>"));
        // Only the start of the release tag is matched, so other attributes such as a date may
        // follow the version.
        QVERIFY(xml.contains("<release version=\"" ENVIO_PROJECT_VERSION "\""));
    }

    void manuales_data()
    {
        QTest::addColumn<QString>("pagina");
        QTest::addColumn<QString>("nombre");
        // The second column is the start of the NAME line as man renders it, after whitespace is
        // collapsed.
        QTest::newRow("envio") << "envio.1.gz" << "envio - copia";
        QTest::newRow("envio-cli") << "envio-cli.1.gz" << "envio-cli - copia";
        QTest::newRow("envio-demo") << "envio-demo.1.gz" << "envio-demo - crea";
    }
    void manuales()
    {
        QFETCH(QString, pagina);
        QFETCH(QString, nombre);
        // -l reads the gzipped page from the unpacked tree by path, and --warnings makes man
        // report formatting problems on stderr, which must stay empty.
        const Salida m = ejecutar(QStringLiteral("man"),
                                  {QStringLiteral("--warnings"), QStringLiteral("-l"),
                                   en(QStringLiteral("/usr/share/man/man1/") + pagina)},
                                  utf8());
        QCOMPARE(m.codigo, 0);
        QVERIFY2(m.err.isEmpty(), qPrintable(m.err));
        // Each heading must stand alone on a rendered line, accents included, which is why man
        // runs under the UTF-8 environment.
        for (const QString& seccion : {QStringLiteral("NOMBRE"), QStringLiteral("SINOPSIS"),
                                       QStringLiteral("DESCRIPCIÓN"), QStringLiteral("VÉASE TAMBIÉN")})
            QVERIFY2(lineas(m.out).contains(seccion), qPrintable(seccion + QStringLiteral("\n") + m.out));
        // simplified collapses justification spaces and line breaks, so "envio - copia" matches
        // however the line was filled.
        QVERIFY2(m.out.simplified().contains(nombre), qPrintable(m.out));
    }

    // The page is made from --help: every option the program takes is in it.
    void manualConCadaOpcion()
    {
        // The unpacked envio-cli is run, not any envio-cli found on PATH.
        const Salida ayuda = ejecutar(en(QStringLiteral("/usr/bin/envio-cli")), {QStringLiteral("--help")});
        QCOMPARE(ayuda.codigo, 0);
        const Salida m = ejecutar(QStringLiteral("man"),
                                  {QStringLiteral("-l"), en(QStringLiteral("/usr/share/man/man1/envio-cli.1.gz"))},
                                  [] {
                                      QProcessEnvironment env = utf8();
                                      // One option a line, unbroken: no hyphenation at a wide page.
                                      env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("250"));
                                      return env;
                                  }());
        QCOMPARE(m.codigo, 0);
        // Matches option lines in --help: indentation, an optional short form such as "-h, ", then
        // the long option in group 2; "  -h, --help" yields --help.
        QRegularExpression opcion(QStringLiteral("^ +(-[a-zA-Z], )?(--[a-z][a-z0-9-]*)"),
                                  QRegularExpression::MultilineOption);
        int vistas = 0;
        // vistas goes up once for each matched option, in the loop step.
        for (auto it = opcion.globalMatch(ayuda.out); it.hasNext(); ++vistas) {
            const QString nombre = it.next().captured(2);
            // The page must have an indented line that starts with the same option; the \b stops
            // --tipo from being satisfied by a longer word such as --tipos.
            QVERIFY2(QRegularExpression(QStringLiteral("^ +(-[a-zA-Z], )?") + QRegularExpression::escape(nombre) +
                                            QStringLiteral("\\b"),
                                        QRegularExpression::MultilineOption)
                         .match(m.out)
                         .hasMatch(),
                     qPrintable(nombre));
        }
        // Requiring at least 12 options keeps the test from passing with nothing checked if the
        // pattern stopped matching the help text.
        QVERIFY(vistas >= 12);
        QVERIFY(m.out.contains(QStringLiteral("NOTAS CR CLIENTE")));
    }

    // No errors and no warnings. Left on purpose, shown only as information: the programs
    // are built with the project's own flags, without Debian's fortify and bind-now flags,
    // and stripped by cpack, which keeps the .comment section.
    void lintian()
    {
        QElapsedTimer reloj;
        reloj.start();
        // --fail-on none makes lintian exit 0 whatever tags it finds, so the verdict comes from
        // its output: E: and W: lines fail, and I: lines are allowed.
        const Salida l = ejecutar(QStringLiteral("lintian"), {QStringLiteral("--fail-on"), QStringLiteral("none"), deb_});
        qInfo("lintian: %.1f s", reloj.elapsed() / 1000.0);
        QCOMPARE(l.codigo, 0);
        const QStringList etiquetas =
            lineas(l.out).filter(QRegularExpression(QStringLiteral("^[EW]: ")));
        // All the offending tags are joined into the failure message at once.
        QVERIFY2(etiquetas.isEmpty(), qPrintable(etiquetas.join(QLatin1Char('\n'))));
        QVERIFY(!l.out.contains(QStringLiteral("E: ")));
    }

    void programas_data()
    {
        QTest::addColumn<QString>("programa");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("empieza");
        QTest::newRow("envio-cli --version") << "envio-cli" << QStringList{"--version"}
                                             << "envio-cli " ENVIO_PROJECT_VERSION;
        QTest::newRow("envio-cli --help") << "envio-cli" << QStringList{"--help"} << "Uso: envio-cli ";
        QTest::newRow("envio --version") << "envio" << QStringList{"--version"} << "envio " ENVIO_PROJECT_VERSION;
        QTest::newRow("envio-demo --version") << "envio-demo" << QStringList{"--version"}
                                              << "envio-demo " ENVIO_PROJECT_VERSION;
        QTest::newRow("envio-demo --help") << "envio-demo" << QStringList{"--help"} << "uso: envio-demo ";
    }
    void programas()
    {
        QFETCH(QString, programa);
        QFETCH(QStringList, args);
        QFETCH(QString, empieza);
        // No display: the version needs none.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(v));
        // Run in tmp_, so any directory a program creates from an argument lands where the last
        // check looks.
        const Salida s = ejecutar(en(QStringLiteral("/usr/bin/") + programa), args, env, tmp_.path());
        QVERIFY2(s.codigo == 0, qPrintable(s.out + s.err));
        QVERIFY2(s.out.startsWith(empieza), qPrintable(s.out));
        QVERIFY2(s.err.isEmpty(), qPrintable(s.err));
        // None of the directories the tests create in tmp_ (cpack, raiz, completar, control,
        // systemd) has a hyphen, so any subdirectory with one means an option such as --help was
        // taken as a directory name.
        QCOMPARE(QDir(tmp_.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).filter(QStringLiteral("-")),
                 QStringList()); // envio-demo made no directory of an option
    }

    // Completion as bash runs it: the function over COMP_WORDS, in a directory with a few
    // files, with bash-completion's helpers loaded (as installed) or without them.
    void completado_data()
    {
        QTest::addColumn<QStringList>("palabras"); // after the program's name
        QTest::addColumn<bool>("conBashCompletion");
        QTest::addColumn<QStringList>("esperado");
        const QStringList tipos{"TERCEROS", "CLIENTES", "ARTICULOS", "FACTURAS", "RECIBOS",
                                "EGRESOS", "DEVOLUCIONES", "NOTAS_DB_CLIENTE", "NOTAS_CR_CLIENTE"};
        // Every row is added twice, with and without bash-completion's helpers sourced, and the
        // second copy gets a suffix on its name.
        for (bool con : {true, false}) {
            const char* sufijo = con ? "" : ", sin bash-completion";
            // addRow takes a printf-style name and returns the row, so the columns can be chained
            // with <<.
            const auto fila = [&](const char* nombre) -> QTestData& { return QTest::addRow("%s%s", nombre, sufijo); };
            fila("--ti") << QStringList{"--ti"} << con << QStringList{"--tipo"};
            fila("los nueve tipos") << QStringList{"--tipo", ""} << con << tipos;
            fila("tipo por prefijo, en minusculas") << QStringList{"--tipo", "notas"} << con
                                                    << QStringList{"NOTAS_DB_CLIENTE", "NOTAS_CR_CLIENTE"};
            // "=" is its own word because bash splits --tipo=FAC at the = in COMP_WORDBREAKS,
            // giving "--tipo", "=", "FAC".
            fila("tipo tras =") << QStringList{"--tipo", "=", "FAC"} << con << QStringList{"FACTURAS"};
            fila("archivo del informe") << QStringList{"--report", "inf"} << con << QStringList{"informe-a.csv"};
            fila("archivo del informe, por su otro nombre") << QStringList{"--informe", "inf"} << con
                                                            << QStringList{"informe-a.csv"};
            fila("archivo de clave") << QStringList{"--dry-run", "--origen-clave-archivo", "cl"} << con
                                     << QStringList{"clave.txt"};
            fila("servidor: solo directorios") << QStringList{"--origen-servidor", "s"} << con
                                               << QStringList{"servidor1"};
            // An empty expected list means no candidates; that output is only the newline that
            // printf prints when COMPREPLY is empty, which lineas drops.
            fila("usuario: nada") << QStringList{"--origen-usuario", ""} << con << QStringList{};
            fila("opciones de destino") << QStringList{"--tipo", "FACTURAS", "--destino-c"} << con
                                        << QStringList{"--destino-compania", "--destino-clave-archivo"};
            // Seconds are not servers: nothing is offered for them.
            fila("segundos: nada") << QStringList{"--espera-bloqueo", ""} << con << QStringList{};
            fila("servidor tras =") << QStringList{"--destino-servidor", "=", "s"} << con << QStringList{"servidor1"};
            // Both orders starting with "d" are offered, and no options are.
            fila("ordenes") << QStringList{"d"} << con << QStringList{"deshacer", "diario"};
            // Each order is offered its own options only.
            fila("diario: --purgar") << QStringList{"diario", "--p"} << con << QStringList{"--purgar"};
            fila("diario: ni --dry-run ni --destino") << QStringList{"diario", "--d"} << con << QStringList{"--diario"};
            fila("diario: sin --tipo") << QStringList{"diario", "--t"} << con << QStringList{};
            fila("deshacer: --forzar") << QStringList{"deshacer", "5", "--f"} << con
                                      << QStringList{"--faltantes-fallan", "--forzar"};
            fila("deshacer: sin --tipo ni --origen") << QStringList{"deshacer", "5", "--o"} << con << QStringList{};
            fila("deshacer: servidor") << QStringList{"deshacer", "5", "--destino-servidor", "s"} << con
                                       << QStringList{"servidor1"};
            fila("envio: sin --forzar ni --purgar") << QStringList{"--tipo", "2", "--f"} << con
                                                  << QStringList{"--faltantes-fallan"};
            fila("envio: --por-fila, no --purgar") << QStringList{"--p"} << con << QStringList{"--por-fila"};
            // plan ARCHIVO: plan files and folders first, any file when none matches.
            fila("plan: archivos de plan") << QStringList{"plan", ""} << con << QStringList{"noche.toml", "servidor1"};
            fila("plan: por prefijo") << QStringList{"plan", "n"} << con << QStringList{"noche.toml"};
            // "ot" matches no plan file or directory, so completion falls back to any file and
            // offers otro.txt.
            fila("plan: ningun plan, cualquier archivo") << QStringList{"plan", "ot"} << con << QStringList{"otro.txt"};
            fila("plan: tras el valor de una opcion") << QStringList{"plan", "--trabajos", "3", "n"} << con
                                                      << QStringList{"noche.toml"};
            fila("plan: tras el valor dado con =") << QStringList{"plan", "--diario", "=", "d.sqlite", "n"} << con
                                                   << QStringList{"noche.toml"};
            fila("plan: tras el archivo, opciones") << QStringList{"plan", "noche.toml", "--t"} << con
                                                    << QStringList{"--trabajos"};
            // Once the plan file is given, a second file word gets no candidates.
            fila("plan: un solo archivo") << QStringList{"plan", "noche.toml", "n"} << con << QStringList{};
            // deshacer --plan ID: the plan runs of the journal named on the line.
            fila("deshacer --plan: planes del diario") << QStringList{"deshacer", "--diario", "planes.sqlite", "--plan", ""}
                                                       << con << QStringList{"4", "9"};
            fila("deshacer --plan=: por prefijo") << QStringList{"deshacer", "--diario", "planes.sqlite", "--plan", "=", "9"}
                                                  << con << QStringList{"9"};
        }
    }
    void completado()
    {
        QFETCH(QStringList, palabras);
        QFETCH(bool, conBashCompletion);
        QFETCH(QStringList, esperado);
        // COMP_WORDS starts with the program path, so COMP_CWORD = palabras.size() indexes the
        // last word, the one being completed; {"--tipo", ""} gives COMP_WORDS=('…/envio-cli'
        // '--tipo' '') and COMP_CWORD=2.
        QStringList citadas{comillas(en(QStringLiteral("/usr/bin/envio-cli")))};
        for (const QString& p : palabras)
            citadas << comillas(p);
        QString guion;
        // The helpers come from the system's bash-completion; rows without them check that the
        // script works on its own.
        if (conBashCompletion)
            guion += QStringLiteral("source /usr/share/bash-completion/bash_completion\n");
        // The completion file is sourced from the unpacked tree and _envio_cli is called directly,
        // with no complete registration; printf writes one candidate per line.
        guion += QStringLiteral("source %1\n"
                                "COMP_WORDS=(%2)\n"
                                "COMP_CWORD=%3\n"
                                "_envio_cli\n"
                                "printf '%s\\n' \"${COMPREPLY[@]}\"\n")
                     .arg(comillas(en(QStringLiteral("/usr/share/bash-completion/completions/envio-cli"))),
                          citadas.join(QLatin1Char(' ')), QString::number(palabras.size()));
        const Salida s = ejecutar(QStringLiteral("bash"), {QStringLiteral("-c"), guion},
                                  QProcessEnvironment::systemEnvironment(), tmp_.filePath(QStringLiteral("completar")));
        // Any stderr output, such as bash reporting an unknown helper command, fails the row.
        QVERIFY2(s.codigo == 0 && s.err.isEmpty(), qPrintable(s.err));
        QStringList obtenido = lineas(s.out);
        // Both lists are sorted, so the order in which candidates are offered does not matter.
        obtenido.sort();
        esperado.sort();
        QCOMPARE(obtenido, esperado);
    }

    // The example as installed names no key: the programs take it as a missing file, the
    // same message and no directory.
    void ejemploDeRegistro()
    {
        MessageRecorder recorder;
        // leer clears the recorder, points ENVIO_REGISTRY at a file and returns diraplicacion()'s
        // result together with the texts recorded during that call.
        const auto leer = [&](const QString& archivo) {
            recorder.clear();
            qputenv("ENVIO_REGISTRY", QFile::encodeName(archivo));
            const std::string dir = diraplicacion();
            return std::pair{dir, recorder.texts()};
        };
        // The installed example is compared with a file that does not exist: both must give an
        // empty directory and the same single message.
        const auto ejemplo = leer(en(QStringLiteral("/etc/envio/registry.reg")));
        const auto falta = leer(tmp_.filePath(QStringLiteral("no-existe.reg")));
        // Unset so that later code in this process does not read the test's registry.
        qunsetenv("ENVIO_REGISTRY");
        QCOMPARE(ejemplo.first, std::string());
        QCOMPARE(ejemplo.second, falta.second);
        QCOMPARE(ejemplo.second.size(), 1);
        QVERIFY(ejemplo.second.front().startsWith(QStringLiteral("No se encontró la Clave")));

        // Uncommented as it says, it gives its directory.
        QFile f(en(QStringLiteral("/etc/envio/registry.reg")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray texto = f.readAll();
        // Drops the "; " before the key line and before the Directorio value, the two lines the
        // example keeps commented out.
        texto.replace("; [HKEY", "[HKEY").replace("; \"Directorio\"", "\"Directorio\"");
        QFile sin(tmp_.filePath(QStringLiteral("descomentado.reg")));
        QVERIFY(sin.open(QIODevice::WriteOnly));
        sin.write(texto);
        sin.close();
        const auto descomentado = leer(sin.fileName());
        qunsetenv("ENVIO_REGISTRY");
        QCOMPARE(descomentado.first, std::string("/srv/tavlora"));
        // Once uncommented, the file gives its directory and records no message at all.
        QVERIFY(descomentado.second.isEmpty());
    }

    // The example units parse cleanly (systemd-analyze checks keys, values and the program,
    // here the unpacked one) and keep their passwords out of the unit.
    void ejemploSystemd()
    {
        const QString ejemplos = en(QStringLiteral("/usr/share/doc/envio/examples/"));
        const QString dir = tmp_.filePath(QStringLiteral("systemd"));
        QVERIFY(QDir().mkpath(dir));
        QFile servicio(ejemplos + QStringLiteral("envio-nocturno.service"));
        QVERIFY(servicio.open(QIODevice::ReadOnly));
        QString texto = QString::fromUtf8(servicio.readAll());
        QVERIFY(texto.contains(QStringLiteral("ExecStart=/usr/bin/envio-cli ")));
        // The count includes the leading newline, so only LoadCredential= at the start of a line
        // counts, and there must be exactly two.
        QCOMPARE(texto.count(QStringLiteral("\nLoadCredential=")), 2);
        // It runs the example plan, whose servers name the credentials the unit hands over.
        QVERIFY(texto.contains(QStringLiteral("ExecStart=/usr/bin/envio-cli plan /etc/envio/plan-nocturno.toml ")));
        QFile plan(ejemplos + QStringLiteral("plan-nocturno.toml"));
        QVERIFY(plan.open(QIODevice::ReadOnly));
        const QString textoPlan = QString::fromUtf8(plan.readAll());
        // Each credential the unit loads must also be the one a server in the example plan names
        // in clave-credencial.
        for (const QString credencial : {QStringLiteral("norte-clave"), QStringLiteral("sur-clave")}) {
            QVERIFY(texto.contains(QStringLiteral("\nLoadCredential=") + credencial + QLatin1Char(':')));
            QVERIFY(textoPlan.contains(QStringLiteral("clave-credencial = \"") + credencial + QLatin1Char('"')));
        }
        // The unit must not pass the password through this environment variable.
        QVERIFY(!texto.contains(QStringLiteral("ENVIO_ORIGEN_CLAVE=")));
        // A failure is recorded by the example failure unit, from the run's JSON summary.
        QVERIFY(texto.contains(QStringLiteral("\nOnFailure=envio-nocturno-fallo@%n.service\n")));
        QVERIFY(texto.contains(QStringLiteral(" --json\n")));
        // ExecStart is pointed at the unpacked binary, because systemd-analyze verify checks that
        // the executable exists.
        texto.replace(QStringLiteral("/usr/bin/envio-cli"), en(QStringLiteral("/usr/bin/envio-cli")));
        QFile copia(dir + QStringLiteral("/envio-nocturno.service"));
        QVERIFY(copia.open(QIODevice::WriteOnly));
        copia.write(texto.toUtf8());
        copia.close();
        QVERIFY(QFile::copy(ejemplos + QStringLiteral("envio-nocturno.timer"), dir + QStringLiteral("/envio-nocturno.timer")));
        // Verified as the instance OnFailure= starts.
        const QString fallo = dir + QStringLiteral("/envio-nocturno-fallo@envio-nocturno.service.service");
        QVERIFY(QFile::copy(ejemplos + QStringLiteral("envio-nocturno-fallo@.service"), fallo));

        // --man=no skips the check of man pages named in Documentation=; verify must print nothing
        // for all three units.
        const Salida v = ejecutar(QStringLiteral("systemd-analyze"),
                                  {QStringLiteral("verify"), QStringLiteral("--man=no"), copia.fileName(),
                                   dir + QStringLiteral("/envio-nocturno.timer"), fallo});
        QVERIFY2(v.codigo == 0 && v.out.isEmpty() && v.err.isEmpty(), qPrintable(v.out + v.err));
    }
};

// A QCoreApplication is enough, since every program under test runs as a child process.
QTEST_GUILESS_MAIN(TestPackage)
#include "test_package.moc"

// What `envio-cli diario` prints and writes, from a journal filled by hand.
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <sstream>

#include "cli/orden_diario.h"
#include "journal/diario.h"
#include "tests/support/cli_runner.h"
#include "tests/support/journal_samples.h"

namespace fs = std::filesystem;

// Every test reads one shared journal that initTestCase fills by hand with three runs: a finished
// run (primera_), a run that undoes it (deshacer_), and a run cut off halfway (cortada_).
class TestOrdenDiario : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    // Path of the shared journal file inside tmp_, so it goes away with the temporary directory;
    // json() hands this same file to the real CLI.
    fs::path ruta_;
    // Stays open for the whole class so the slots can read runs and rows straight from it.
    std::unique_ptr<Diario> diario_;
    // Ids returned by empezar; the tests look for them in the printed text and the JSON.
    std::int64_t primera_ = 0, deshacer_ = 0, cortada_ = 0;

    // Wraps recorrerFilas in the callback form that escribirEjecucion and escribirFilasCsv take;
    // it captures this, so diario_ must still be alive when the returned function is called.
    std::function<void(const std::function<void(const FilaDiario&)>&)> filas(std::int64_t id)
    {
        return [this, id](const std::function<void(const FilaDiario&)>& f) { diario_->recorrerFilas(id, f); };
    }

private slots:
    void initTestCase()
    {
        // Forcing UTC before tzset makes horaLocal print stored times unchanged, which the list
        // pattern and hora() depend on.
        qputenv("TZ", "UTC");
        tzset();
        ruta_ = fs::path(tmp_.path().toStdString()) / "diario.sqlite";
        diario_ = Diario::abrir(ruta_, true);

        // First run: three rows are noted before the commit, the commit is seen, and the run ends
        // with counts that una() prints as 5 read, 3 written, 1 already equal, 1 without
        // destination, 0 failed.
        primera_ = diario_->empezar(sampleRun());
        DiarioEjecucion a(*diario_, primera_);
        // Each row is key, previous value, written value: one value holds CRLF and one holds
        // quotes with a comma, one previous value is null, and one previous value is 300
        // characters long with a null written value, so every writer's escaping gets exercised.
        a.antesDeConfirmar({{"O'B", db::Value::text("Observaci\xf3n\r\nsegunda l\xednea"), db::Value::text("nueva, \"citada\"")},
                            {"NULO-1", db::Value(), db::Value::text("x")},
                            {"PE\xd1" "A-1", db::Value::text(std::string(300, 'a')), db::Value()}});
        a.despuesDeConfirmar();
        a.terminar(EstadoEjecucion::Terminada, {5, 3, 1, 1, 0, 0});

        // Undo run pointing at primera_; its origin fields are cleared, so the list shows only a
        // destination and the JSON has a null origen.
        DatosEjecucion d = sampleRun();
        d.clase = "deshacer";
        d.deshace = primera_;
        d.origenServidor = d.origenUsuario = d.origenCompania = "";
        deshacer_ = diario_->empezar(d);
        DiarioEjecucion b(*diario_, deshacer_);
        b.terminar(EstadoEjecucion::Terminada, {3, 0, 0, 0, 0, 3});
        // Back-link from the first run to its undo, shown as "por <id>", "Deshecha por la
        // ejecución" and deshechaPor.
        diario_->marcarDeshecha(primera_, deshacer_);

        // Cut run with type name FACTURAS and desde "100". Block 101 sees its commit, but block
        // 102 is noted and then neither despuesDeConfirmar nor terminar is called, as if the
        // process had died.
        DatosEjecucion c = sampleRun();
        c.tipo = 3;
        c.tipoNombre = "FACTURAS";
        c.desde = "100";
        cortada_ = diario_->empezar(c);
        DiarioEjecucion k(*diario_, cortada_);
        k.antesDeConfirmar({{"101", db::Value::text("a"), db::Value::text("b")}});
        k.despuesDeConfirmar();
        k.antesDeConfirmar({{"102", db::Value::text("c"), db::Value::text("d")}});
        // killed here: no commit seen, no end
    }

    void lista()
    {
        std::ostringstream out;
        escribirListaDiario(out, ruta_, diario_->ejecuciones());
        const QStringList lineas = QString::fromStdString(out.str()).split('\n');
        QCOMPARE(lineas.value(0), "Diario " + QString::fromStdString(ruta_.string()));
        QVERIFY(lineas.value(2).startsWith("    ID  Inicio"));
        // Newest first: the cut run shows the rows whose commit was seen.
        const QRegularExpression cortada(QStringLiteral("^ +%1  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  FACTURAS > 100 +1  "
                                                         "sin terminar  no +001 en srv1/3050:/srv/tavlora -> 002 en srv2:/srv/tavlora$")
                                              .arg(cortada_));
        // The cut run shows "FACTURAS > 100" from tipoNombre and desde, counts 1 row (only the
        // confirmed block), and is "sin terminar".
        QVERIFY2(cortada.match(lineas.value(3)).hasMatch(), qPrintable(lineas.value(3)));
        // The undo row shows its class and target id, a count of 0, and only the destination,
        // because its origin is empty.
        QVERIFY2(lineas.value(4).contains(QRegularExpression("deshacer \\d+ +0  terminada +no +002 en srv2:/srv/tavlora$")),
                 qPrintable(lineas.value(4)));
        // The first run shows 3 written rows and names the run that undid it.
        QVERIFY2(lineas.value(5).contains(QStringLiteral("TERCEROS                     3  terminada     por %1").arg(deshacer_)),
                 qPrintable(lineas.value(5)));
        // Seven pieces: six text lines plus the empty piece that split leaves after the final
        // newline.
        QCOMPARE(lineas.size(), 7);
    }

    void listaVacia()
    {
        // A separate file with no runs, so the shared journal is untouched.
        const fs::path otra = fs::path(tmp_.path().toStdString()) / "vacio.sqlite";
        std::ostringstream out;
        escribirListaDiario(out, otra, Diario::abrir(otra, true)->ejecuciones());
        // With no runs, the message follows the header directly, with no column header.
        QCOMPARE(QString::fromStdString(out.str()),
                 "Diario " + QString::fromStdString(otra.string()) + "\nNo hay ejecuciones en el diario.\n");
    }

    void una()
    {
        std::ostringstream out;
        // A limit of 2 prints only the first two rows, plus a note pointing to --report for the
        // rest.
        escribirEjecucion(out, *diario_->ejecucion(primera_), filas(primera_), 2);
        const QString t = QString::fromStdString(out.str());
        QVERIFY2(t.startsWith(QStringLiteral("Ejecución %1: envío de TERCEROS\n").arg(primera_)), qPrintable(t));
        for (const QString& esperado :
             {QStringLiteral("  Estado:     terminada\n"), QStringLiteral("  Usuario:    ana en oficina-1 (proceso 77)\n"),
              QStringLiteral("  Origen:     compañía 001 en srv1/3050:/srv/tavlora, usuario ana\n"),
              QStringLiteral("  Destino:    compañía 002 en srv2:/srv/tavlora, usuario ana\n"),
              QStringLiteral("  Filas:      5 leídas, 3 escritas, 1 ya iguales, 1 sin destino, 0 fallidas\n"),
              QStringLiteral("  Deshecha por la ejecución %1.\n").arg(deshacer_),
              QStringLiteral("los primeros 2; --report ARCHIVO los escribe todos:\n"),
              // Line ends inside a value do not break the line and never look like blanks; quotes
              // inside are escaped; Windows-1252 shows as UTF-8.
              QStringLiteral("  O'B: \"Observación\\x0d\\x0asegunda línea\" -> \"nueva, \\\"citada\\\"\"\n"),
              QStringLiteral("  NULO-1: (nulo) -> \"x\"\n")})
            QVERIFY2(t.contains(esperado), qPrintable(esperado + "\n---\n" + t));
        // PEÑA-1 is the third row, so its absence shows the limit held.
        QVERIFY(!t.contains(QStringLiteral("PEÑA-1")));

        std::ostringstream cortada;
        // Called without a limit on the cut run.
        escribirEjecucion(cortada, *diario_->ejecucion(cortada_), filas(cortada_));
        const QString c = QString::fromStdString(cortada.str());
        QVERIFY2(c.contains(QStringLiteral("  Estado:     sin terminar\n")), qPrintable(c));
        // Two rows were noted, and one of them comes from the block whose commit was never seen.
        QVERIFY2(c.contains(QStringLiteral("En el diario: 2 filas sobrescritas (1 de un bloque")), qPrintable(c));
        // Row 102 belongs to that unseen commit, so it is tagged as unconfirmed.
        QVERIFY2(c.contains(QStringLiteral("  102: \"c\" -> \"d\"  (sin confirmar)\n")), qPrintable(c));
        // An unfinished run still gets the command that would undo it.
        QVERIFY2(c.contains(QStringLiteral("Para deshacerla: envio-cli deshacer %1\n").arg(cortada_)), qPrintable(c));
    }

    void csv()
    {
        std::ostringstream out;
        // CSV ends records with CRLF, quotes fields that hold CRLF, commas or quotes, and doubles
        // inner quotes. A null is an empty field with "sí" in its *_nulo column, and values are
        // written raw and in full, 300 characters included.
        escribirFilasCsv(out, *diario_->ejecucion(primera_), filas(primera_));
        QCOMPARE(QString::fromStdString(out.str()),
                 QStringLiteral("clave,valor_anterior,anterior_nulo,valor_escrito,escrito_nulo,estado\r\n"
                                "O'B,\"Observación\r\nsegunda línea\",no,\"nueva, \"\"citada\"\"\",no,escrita\r\n"
                                "NULO-1,,sí,x,no,escrita\r\n"
                                "PEÑA-1,") +
                     QString(300, 'a') + QStringLiteral(",no,,sí,escrita\r\n"));
    }

    // Server entries, names and keys come from outside: no byte of them reaches the terminal
    // as a control character.
    void escapes()
    {
        // A separate journal, so these entries never show up in the shared list tests.
        const fs::path otra = fs::path(tmp_.path().toStdString()) / "escapes.sqlite";
        auto d = Diario::abrir(otra, true);
        DatosEjecucion datos = sampleRun();
        // Server name and OS user carry terminal control sequences.
        datos.destinoServidor = "srv\x1b]0;titulo\x07:/x";
        datos.usuarioSo = "ana\x1b[2J";
        const auto id = d->empezar(datos);
        // Rows are noted directly as block 1, with control bytes in the key and values.
        d->anotarBloque(id, 1, {{"K\x1b[31m", db::Value::text("v\x9b" "1m"), db::Value::text("\xe2\x80\xae")}}, 1);
        std::ostringstream lista, una;
        escribirListaDiario(lista, otra, d->ejecuciones());
        escribirEjecucion(una, *d->ejecucion(id), [&](const auto& f) { d->recorrerFilas(id, f); });
        // Both the list and the single-run view are checked, and none of these bytes may appear in
        // either.
        for (const std::string& texto : {lista.str(), una.str()}) {
            QVERIFY2(texto.find('\x1b') == std::string::npos, texto.c_str());
            QVERIFY2(texto.find('\x07') == std::string::npos, texto.c_str());
            QVERIFY2(texto.find("\xc2\x9b") == std::string::npos, texto.c_str());
        }
        // The bytes are not dropped: they appear as literal \x escapes, so the text stays
        // readable.
        QVERIFY2(lista.str().find("srv\\x1b]0;titulo\\x07:/x") != std::string::npos, lista.str().c_str());
        QVERIFY2(una.str().find("K\\x1b[31m") != std::string::npos, una.str().c_str());
    }

    // `diario --json` through the whole order: the runs newest first with their state and
    // links, one run's rows with values exact (line ends, nulls, Windows-1252 as UTF-8), text
    // from outside as JSON strings with no terminal escaping, and a missing run as an error.
    void json()
    {
        const std::string ruta = ruta_.string();
        // runCli runs the whole order, from argument parsing to output, and the result is parsed
        // as JSON.
        const CliRun lista = runCli({"diario", "--diario", ruta, "--json"}, {});
        const QJsonObject l = lista.json();
        QVERIFY2(!l.isEmpty(), qPrintable(lista.todo()));
        QCOMPARE(lista.estado, 0);
        QCOMPARE(l.value("diario").toString(), QString::fromStdString(ruta));
        const QJsonArray runs = l.value("ejecuciones").toArray();
        // All three runs are present, index 0 being the newest (the cut run).
        QCOMPARE(runs.size(), 3);
        const QJsonObject cortada = runs.at(0).toObject(), deshacer = runs.at(1).toObject(), primera = runs.at(2).toObject();
        QCOMPARE(cortada.value("id").toInteger(), cortada_);
        QCOMPARE(cortada.value("estado").toString(), QStringLiteral("sin terminar"));
        // terminar was never called on the cut run, so it has no end and no counts.
        QVERIFY(cortada.value("fin").isNull() && cortada.value("cuentas").isNull());
        // 2 noted rows (101 and 102); 1 doubtful row (102, with no commit seen).
        QCOMPARE(cortada.value("filasAnotadas").toInt(), 2);
        QCOMPARE(cortada.value("filasDudosas").toInt(), 1);
        QCOMPARE(cortada.value("desde").toString(), QStringLiteral("100"));
        QCOMPARE(deshacer.value("clase").toString(), QStringLiteral("deshacer"));
        QCOMPARE(deshacer.value("deshace").toInteger(), primera_);
        // The cleared origin fields of the undo run give a null origen object.
        QVERIFY(deshacer.value("origen").isNull());
        QCOMPARE(primera.value("deshechaPor").toInteger(), deshacer_);
        QCOMPARE(primera.value("estado").toString(), QStringLiteral("terminada"));
        QCOMPARE(primera.value("pid").toInt(), 77);
        QCOMPARE(primera.value("origen").toObject().value("servidor").toString(), QStringLiteral("srv1/3050:/srv/tavlora"));
        const QJsonObject cuentas = primera.value("cuentas").toObject();
        QCOMPARE(cuentas.value("leidas").toInt(), 5);
        QCOMPARE(cuentas.value("escritas").toInt(), 3);
        QCOMPARE(cuentas.value("sinDestino").toInt(), 1);
        // The list form leaves out per-run rows.
        QVERIFY(!primera.contains("filas"));

        // Asking for a single run by id adds its filas.
        const CliRun una = runCli({"diario", std::to_string(primera_), "--diario", ruta, "--json"}, {});
        const QJsonObject u = una.json();
        QVERIFY2(!u.isEmpty(), qPrintable(una.todo()));
        // Unlike the terminal view, the values come back exact: CRLF kept, nulls as JSON null, and
        // the 300-character value not cut.
        const QJsonArray filas = u.value("ejecucion").toObject().value("filas").toArray();
        QCOMPARE(filas.size(), 3);
        const QJsonObject ob = filas.at(0).toObject(), nulo = filas.at(1).toObject(), pena = filas.at(2).toObject();
        QCOMPARE(ob.value("clave").toString(), QStringLiteral("O'B"));
        QCOMPARE(ob.value("anterior").toString(), QStringLiteral("Observación\r\nsegunda línea"));
        QCOMPARE(ob.value("escrito").toString(), QStringLiteral("nueva, \"citada\""));
        QVERIFY(nulo.value("anterior").isNull());
        QCOMPARE(pena.value("clave").toString(), QStringLiteral("PEÑA-1"));
        QCOMPARE(pena.value("anterior").toString(), QString(300, QLatin1Char('a')));
        QVERIFY(pena.value("escrito").isNull());

        // The block destroys d before the CLI opens the same file.
        const fs::path otra = fs::path(tmp_.path().toStdString()) / "escapes-json.sqlite";
        {
            auto d = Diario::abrir(otra, true);
            DatosEjecucion datos = sampleRun();
            datos.destinoServidor = "srv\x1b]0;titulo\x07:/x";
            const auto id = d->empezar(datos);
            d->anotarBloque(id, 1, {{"K\x1b[31m", db::Value::text("v"), db::Value::text("w")}}, 1);
        }
        // Relies on the only run in the fresh journal having id 1.
        const CliRun hostil = runCli({"diario", "1", "--diario", otra.string(), "--json"}, {});
        const QJsonObject h = hostil.json();
        QVERIFY2(!h.isEmpty(), qPrintable(hostil.todo()));
        QVERIFY(!hostil.outBytes.contains('\x1b') && !hostil.outBytes.contains('\x07'));
        QCOMPARE(h.value("ejecucion").toObject().value("destino").toObject().value("servidor").toString(),
                 QStringLiteral("srv\x1b]0;titulo\x07:/x"));
        QCOMPARE(h.value("ejecucion").toObject().value("filas").toArray().at(0).toObject().value("clave").toString(),
                 QStringLiteral("K\x1b[31m"));

        // An id missing from the journal gives exit status 1, with the status and the message
        // repeated in the JSON.
        const CliRun falta = runCli({"diario", "999", "--diario", ruta, "--json"}, {});
        const QJsonObject f = falta.json();
        QVERIFY2(!f.isEmpty(), qPrintable(falta.todo()));
        QCOMPARE(falta.estado, 1);
        QCOMPARE(f.value("estadoSalida").toInt(), 1);
        QVERIFY2(f.value("error").toString().contains(QStringLiteral("no está en el diario")), qPrintable(falta.out));

        // A journal file that does not exist is not an error: exit status 0 and an empty array.
        const CliRun nada = runCli({"diario", "--diario", (fs::path(tmp_.path().toStdString()) / "no-hay.sqlite").string(),
                                    "--json"},
                                   {});
        QCOMPARE(nada.estado, 0);
        QCOMPARE(nada.json().value("ejecuciones").toArray(), QJsonArray());
    }

    void ids_data()
    {
        QTest::addColumn<QString>("texto");
        // Expected parse result; 0 stands for nullopt, so "0" itself is also counted as refused.
        QTest::addColumn<qint64>("id"); // 0: refused
        QTest::newRow("plain") << "12" << qint64(12);
        QTest::newRow("zero") << "0" << qint64(0);
        QTest::newRow("negative") << "-3" << qint64(0);
        QTest::newRow("sign") << "+3" << qint64(0);
        QTest::newRow("letters") << "12a" << qint64(0);
        QTest::newRow("empty") << "" << qint64(0);
        // Twenty digits is more than the 19 of the int64 maximum, so it overflows and must be
        // refused instead of wrapped.
        QTest::newRow("too big") << "99999999999999999999" << qint64(0);
    }
    void ids()
    {
        QFETCH(QString, texto);
        QFETCH(qint64, id);
        // value_or(0) turns a refusal into 0 so one column covers both outcomes.
        QCOMPARE(leerIdEjecucion(texto.toStdString()).value_or(0), id);
    }

    void hora()
    {
        // An ISO UTC time with Z becomes date and time joined by a space; under TZ=UTC the clock
        // is unchanged.
        QCOMPARE(horaLocal("2026-12-14T09:30:05Z"), std::string("2026-12-14 09:30:05"));
        // Text that does not parse is returned as is.
        QCOMPARE(horaLocal("ayer"), std::string("ayer"));
    }
};

// QtTest runs initTestCase first, then the other slots in declaration order; the moc include is
// needed because Q_OBJECT is in this .cpp.
QTEST_GUILESS_MAIN(TestOrdenDiario)
#include "test_orden_diario.moc"

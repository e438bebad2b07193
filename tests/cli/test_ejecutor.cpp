/*
 * Runs envio-cli end to end against the private test server and checks what it reports and what it
 * leaves in the destination. initTestCase must run first: it builds the origin server directory
 * once and creates the user that signs in on both sides. Each test that writes gets a fresh
 * destination from nuevoDestino, runs the program either through runCli or as a real child
 * process, then checks the exit status, the summary counts, the CSV report or JSON object, and the
 * destination rows read back as SYSDBA. Expected counts come from the fixture rows through
 * esperado, never from the server itself.
 */
#include <QtTest>

#include <QProcess>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "cli/ejecutor.h"
#include "db/database.h"
#include "db/query.h"
#include "db/transaction.h"
#include "fixtures/fixtures.h"
#include "tests/support/cli_runner.h"
#include "tests/support/server_temp_dir.h"

namespace fs = std::filesystem;

// envio-cli against the private server: two server directories served by it, one company
// each, a user of the server signing in on both sides.
class TestCli : public QObject {
    Q_OBJECT

    static constexpr const char* Usuario = "ENVIO_CLI";
    // Password of the created user, passed only through ENVIO_*_CLAVE variables or a password
    // file; sinClaves checks that it never shows up on stdout or stderr.
    static constexpr const char* Clave = "Clave_Cli_71";
    // Rows per document kind in both fixture servers; the expected counts in esperado follow from
    // it.
    static constexpr int Filas = 30;

    // Filled from the environment in initTestCase; entry() turns a server directory into the
    // connection string the program and the helpers use.
    fixtures::TestServer server_;
    std::unique_ptr<ServerTempDir> tmp_;
    // Built once and shared by every test, which only read it; valorQueNoCabe builds its own
    // origin when it needs other data.
    fs::path origen_;
    // Counter behind the names of fresh destinations and of the origin in valorQueNoCabe, so every
    // test and every data row gets its own directory.
    int destinos_ = 0;

    // Both sides share these options except originHalf, which selects the origin's half of the
    // fixture data. fechaObligatoria sets clientesFechaRequired, which the CLIENTES tests rely on
    // to have null origin dates refused on write.
    fixtures::ServerOptions opciones(bool origen, bool fechaObligatoria = false) const
    {
        fixtures::ServerOptions o;
        o.companies = {{"001", "Compa\xf1\xed" "a Andina S.A."}};
        o.rowsPerKind = Filas;
        o.lookupUsers = {Usuario};
        o.originHalf = origen;
        o.clientesFechaRequired = fechaObligatoria;
        return o;
    }

    // A fresh destination server for each test that writes.
    fs::path nuevoDestino(bool fechaObligatoria = false)
    {
        // Pre-increment, so the first destination is destino1 and no two calls ever share a path.
        const fs::path dir = tmp_->path() / ("destino" + std::to_string(++destinos_));
        fixtures::buildServer(dir, opciones(false, fechaObligatoria));
        return dir;
    }

    // Signs in as SYSDBA on the company 001 database under the server directory, so the checks and
    // the trigger setup never depend on the test user's rights.
    std::unique_ptr<db::Database> companiaComoSysdba(const fs::path& servidor)
    {
        auto d = std::make_unique<db::Database>();
        d->setPath(server_.entry(servidor / "datos" / "001" / "tavlora.fdb"));
        d->params().set("User_Name", "SYSDBA");
        d->params().set("password", server_.sysdbaPassword);
        d->connect();
        return d;
    }

    using Filas_t = std::vector<std::vector<db::Value>>;
    // Every column of every row of a company table, in key order.
    Filas_t filas(const fs::path& servidor, const std::string& tabla, const std::string& clave)
    {
        // Each call opens and closes its own connection, so a snapshot taken before a run and one
        // taken after it are two independent reads.
        auto d = companiaComoSysdba(servidor);
        db::Query q(*d, d->defaultTransaction());
        // Ordered by key so two snapshots compare equal with == exactly when no row and no column
        // changed.
        q.setSql("select * from " + tabla + " order by " + clave);
        Filas_t r;
        for (q.open(); !q.eof(); q.next()) {
            r.emplace_back();
            for (std::size_t i = 0; i < q.fieldCount(); ++i)
                r.back().push_back(q.field(i));
        }
        q.close();
        d->disconnect();
        return r;
    }

    // Copied value by key, as text.
    std::map<std::string, std::string> valores(const fs::path& servidor, const std::string& tabla,
                                               const std::string& clave, const std::string& columna)
    {
        // Key and one column as text; every row is read, not only those above a bound.
        auto d = companiaComoSysdba(servidor);
        db::Query q(*d, d->defaultTransaction());
        q.setSql("select " + clave + ", " + columna + " from " + tabla);
        std::map<std::string, std::string> r;
        for (q.open(); !q.eof(); q.next())
            r[q.asString(0)] = q.field(1).isNull() ? "<null>" : q.asString(1);
        q.close();
        d->disconnect();
        return r;
    }

    using Corrida = CliRun;

    // Origin user in lower case, destination user as the constant; jsonEjecucionLimpia checks each
    // is echoed as typed. The origin server entry is the value at index 1, which valorQueNoCabe
    // overwrites. Extra options go last, so procesoRechazaLinea can find and replace a pair.
    std::vector<std::string> argumentos(const fs::path& destino, const std::string& tipo,
                                        std::vector<std::string> mas = {}) const
    {
        std::vector<std::string> a = {"--origen-servidor",  server_.entry(origen_),  "--origen-usuario",
                                      "envio_cli",          "--origen-compania",     "001",
                                      "--destino-servidor", server_.entry(destino), "--destino-usuario",
                                      Usuario,              "--destino-compania",    "001",
                                      "--tipo",             tipo};
        a.insert(a.end(), mas.begin(), mas.end());
        return a;
    }

    // By default both passwords come from the environment. With terminal set, the run behaves as
    // on a terminal, which is what makes the progress bar appear on stderr.
    static Corrida correr(const std::vector<std::string>& args, std::map<std::string, std::string> variables = {
                                                                     {"ENVIO_ORIGEN_CLAVE", Clave},
                                                                     {"ENVIO_DESTINO_CLAVE", Clave}},
                          bool terminal = false)
    {
        // Returns the status plus captured out and err; cuenta reads a summary line by its label.
        return runCli(args, variables, terminal);
    }

    // Both the good password and the wrong one used by the refused-login tests are looked for on
    // both streams.
    static void sinClaves(const Corrida& c)
    {
        for (const QString& t : {c.out, c.err})
            QVERIFY2(!t.contains(QLatin1String(Clave)) && !t.contains(QStringLiteral("Mala_Clave_9")), qPrintable(t));
    }

    // What the fixtures put in the origin and destination: keys with a copied value in the
    // origin above `desde` (document kinds), and those the destination lacks.
    struct Esperado {
        // Origin rows the run should read: with a copied value unless todas, and with a numeric
        // key above desde.
        int leidas = 0;
        // Keys among those read that have no row in the destination fixture; they end as not
        // found.
        QStringList faltan;
    };
    Esperado esperado(const std::string& tabla, long long desde, bool todas = false) const
    {
        std::set<std::string> enDestino;
        // Keys are compared as text, so numeric and text keys go through the same set.
        for (const auto& f : fixtures::tableRows(tabla, "001", opciones(false)))
            enDestino.insert(f.key.toString());
        Esperado e;
        for (const auto& f : fixtures::tableRows(tabla, "001", opciones(true))) {
            if ((!todas && f.copied.isNull()) ||
                (f.key.type() == db::Value::Type::Exact && f.key.exact().value <= desde))
                continue;
            ++e.leidas;
            if (!enDestino.count(f.key.toString()))
                e.faltan << QString::fromStdString(f.key.toString());
        }
        return e;
    }

    using Proceso = CliRun;
    // The built envio-cli, with stdin not a terminal, in `directorio`.
    static Proceso correrProceso(const std::vector<std::string>& args, const QProcessEnvironment& env,
                                 const QString& directorio = {})
    {
        // A real child process with stdin not a terminal, run in directorio when one is given.
        return runCliProcess(toArguments(args), env, directorio);
    }
    static QProcessEnvironment conClaves()
    {
        // Both passwords through the environment, for tests that run the built program as a
        // process.
        return cliEnvironment({{QStringLiteral("ENVIO_ORIGEN_CLAVE"), QLatin1String(Clave)},
                               {QStringLiteral("ENVIO_DESTINO_CLAVE"), QLatin1String(Clave)}});
    }

private slots:
    void initTestCase()
    {
        // Fails rather than skips: a missing server must not let the suite pass.
        if (qEnvironmentVariableIsEmpty("ENVIO_TEST_SERVER"))
            QFAIL("needs the private test server (scripts/run-tests.sh starts it)");
        // Read from the environment checked just above.
        server_ = fixtures::TestServer::fromEnvironment();
        tmp_ = std::make_unique<ServerTempDir>();
        QVERIFY(tmp_->isValid());
        origen_ = tmp_->path() / "origen";
        fixtures::buildServer(origen_, opciones(true));
        // The user that both sides sign in as; opciones lists it in lookupUsers.
        fixtures::createUser(server_, Usuario, Clave);
    }

    // Every origin document above the bound exists in the destination: all updated, status 0,
    // and the destination now holds the origin's observations.
    void ejecucionLimpia()
    {
        // Fresh destination, so earlier tests' writes never change the expected values.
        const fs::path destino = nuevoDestino();
        const Esperado e = esperado("FACTURAS", 998);
        // Precondition: every origin row above 998 exists in the destination, so every row read
        // must end updated.
        QVERIFY(e.faltan.isEmpty());
        const Corrida c = correr(argumentos(destino, "FACTURAS", {"--desde", "998"}),
                                 {{"ENVIO_ORIGEN_CLAVE", Clave}, {"ENVIO_DESTINO_CLAVE", Clave}}, true);
        QVERIFY2(c.estado == SalidaBien, qPrintable(c.out + c.err));
        QCOMPARE(c.cuenta(QStringLiteral("Filas leídas")), e.leidas);
        QCOMPARE(c.cuenta(QStringLiteral("Actualizadas")), e.leidas);
        QCOMPARE(c.cuenta(QStringLiteral("No encontradas")), 0);
        QCOMPARE(c.cuenta(QStringLiteral("Fallidas")), 0);
        // On a terminal the bar ends at the row count, on its own line.
        QVERIFY2(c.err.startsWith(QLatin1Char('\r')), qPrintable(c.err));
        // Accepts either ending: the bar's last frame followed by an erase-to-end-of-line sequence
        // and a newline, or that frame found earlier in stderr with further output after it.
        QVERIFY(c.err.endsWith(QStringLiteral("%1/%1 filas").arg(e.leidas) + QStringLiteral("\x1b[K\n")) ||
                c.err.contains(QStringLiteral("] %1/%1 filas  ").arg(e.leidas)));
        QVERIFY(c.err.endsWith(QLatin1Char('\n')));
        sinClaves(c);

        const auto despues = valores(destino, "FACTURAS", "FACT_ID", "FACT_OBS");
        for (const auto& f : fixtures::tableRows("FACTURAS", "001", opciones(true))) {
            const std::string clave = f.key.toString();
            // FACTURAS keys are numeric; rows at or below the bound, and rows with nothing to
            // copy, are left out of the check.
            if (f.key.exact().value <= 998 || f.copied.isNull())
                continue;
            QCOMPARE(despues.at(clave), fixtures::observation("FACTURAS", "001", true, clave));
        }
        // Below the bound nothing moved.
        QCOMPARE(despues.at("101"), fixtures::observation("FACTURAS", "001", false, "101"));
    }

    // Keys missing in the destination are counted, listed and reported, and give status 0
    // unless --faltantes-fallan; keys with a quote or a Windows-1252 letter are copied all the
    // same.
    void clavesFaltantes()
    {
        // Also shows the type name is accepted in lower case.
        const fs::path destino = nuevoDestino();
        const Esperado e = esperado("TERCEROS", 0);
        // The fixtures hold exactly one origin key missing in the destination.
        QCOMPARE(e.faltan, QStringList{QStringLiteral("SOLO-ORIGEN")});
        const QString informe = QString::fromStdString((tmp_->path() / "faltantes.csv").string());
        const Corrida c = correr(argumentos(destino, "terceros", {"--report", informe.toStdString()}));
        QCOMPARE(c.estado, int(SalidaBien));
        QCOMPARE(c.cuenta(QStringLiteral("Filas leídas")), e.leidas);
        QCOMPARE(c.cuenta(QStringLiteral("Actualizadas")), e.leidas - 1);
        QCOMPARE(c.cuenta(QStringLiteral("No encontradas")), 1);
        QCOMPARE(c.cuenta(QStringLiteral("Fallidas")), 0);
        // The missing key is listed on stdout as well as counted.
        QVERIFY(c.out.contains(QStringLiteral("Claves que no existen en el destino:\n  SOLO-ORIGEN\n")));

        QFile csv(informe);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        // Every row written, with its values, then the missing key.
        const QStringList lineas = QString::fromUtf8(csv.readAll()).split(QStringLiteral("\r\n"));
        // Header line of the report, with CRLF line ends.
        QCOMPARE(lineas.front(), QStringLiteral("clave,resultado,mensaje,valor_actual,valor_nuevo"));
        // Every updated row has an empty message, an old value that may be empty, and a non-empty
        // new value.
        QCOMPARE(lineas.filter(QRegularExpression(QStringLiteral("^[^,]+,actualizada,,[^,]*,[^,]+$"))).size(),
                 e.leidas - 1);
        // The missing key is the last record; the empty string after it comes from the final CRLF.
        QCOMPARE(lineas.mid(lineas.size() - 2), (QStringList{QStringLiteral("SOLO-ORIGEN,no encontrada,,,"), QString()}));
        // Header, leidas - 1 updated rows, the missing key and the empty rest: with leidas 30 that
        // is 32 pieces.
        QCOMPARE(lineas.size(), e.leidas + 2);

        const auto despues = valores(destino, "TERCEROS", "TERC_NIT", "TERC_OBS");
        // A key with a quote, one with a Windows-1252 letter, and a numeric-looking one all reach
        // the destination.
        for (const std::string clave : {"O'B", "PE\xd1" "A-1", "800000001"})
            QCOMPARE(despues.at(clave), fixtures::observation("TERCEROS", "001", true, clave));
        // A key only the destination holds is never touched.
        QCOMPARE(despues.at("SOLO-DESTINO"), fixtures::observation("TERCEROS", "001", false, "SOLO-DESTINO"));

        // Second run on the same destination: the missing key alone now gives status 1.
        const Corrida estricta = correr(argumentos(destino, "terceros", {"--faltantes-fallan"}));
        QCOMPARE(estricta.estado, int(SalidaFilasConProblemas));
        QCOMPARE(estricta.cuenta(QStringLiteral("No encontradas")), 1);
        QCOMPARE(estricta.cuenta(QStringLiteral("Fallidas")), 0);
    }

    // A destination trigger refuses one row: that row is reported with the server's message,
    // the others are written, status 1.
    void actualizacionRechazada()
    {
        // The trigger is created as SYSDBA before the run, in a block so its connection closes
        // first.
        const fs::path destino = nuevoDestino();
        {
            auto d = companiaComoSysdba(destino);
            d->execute("create exception RECHAZO_CLI 'Factura bloqueada por auditoria'");
            // Raises the exception only for FACT_ID 1003, so exactly one row of the run is
            // refused.
            d->execute("create trigger T_RECHAZO_CLI for FACTURAS before update as begin "
                       "if (new.FACT_ID = 1003) then exception RECHAZO_CLI; end");
            // The run signs in as the test user, not SYSDBA, which needs usage on the exception
            // for the trigger to raise it.
            d->execute("grant usage on exception RECHAZO_CLI to public");
            d->disconnect();
        }
        const Esperado e = esperado("FACTURAS", 998);
        const QString informe = QString::fromStdString((tmp_->path() / "rechazo.csv").string());
        // The type given by its number (FACTURAS is 3, as jsonEjecucionLimpia checks) and --desde
        // in its = form.
        const Corrida c = correr(argumentos(destino, "3", {"--desde=998", "--report", informe.toStdString()}));
        QVERIFY2(c.estado == SalidaFilasConProblemas, qPrintable(c.out + c.err));
        QCOMPARE(c.cuenta(QStringLiteral("Filas leídas")), e.leidas);
        QVERIFY2(c.cuenta(QStringLiteral("Actualizadas")) == e.leidas - 1, qPrintable(c.out + c.err));
        QCOMPARE(c.cuenta(QStringLiteral("No encontradas")), 0);
        QCOMPARE(c.cuenta(QStringLiteral("Fallidas")), 1);
        // The key, any indented lines of the server's message, then the exception's text behind a
        // dash.
        QVERIFY2(c.out.contains(QRegularExpression(QStringLiteral("\n  1003: [^\n]*\n(      [^\n]*\n)*"
                                                                  "      -Factura bloqueada por auditoria\n"))),
                 qPrintable(c.out));
        // A refused row does not stop the block engine.
        QVERIFY(!c.out.contains(QStringLiteral("se detuvo")));

        QFile csv(informe);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QStringList lineas; // the rows written left out
        for (const QString& l : QString::fromUtf8(csv.readAll()).split(QStringLiteral("\r\n")))
            if (!l.contains(QStringLiteral(",actualizada,")))
                lineas << l;
        QCOMPARE(lineas.size(), 3); // header, one row, and the empty rest after the last line end
        // The message is quoted, as it spans lines or holds commas, and both value columns are
        // empty.
        QVERIFY(lineas[1].startsWith(QStringLiteral("1003,fallida,\"")));
        QVERIFY(lineas[1].contains(QStringLiteral("Factura bloqueada por auditoria")));
        QVERIFY(lineas[1].endsWith(QStringLiteral("\",,")));

        const auto despues = valores(destino, "FACTURAS", "FACT_ID", "FACT_OBS");
        // The refused row keeps the destination's value; its neighbour takes the origin's.
        QCOMPARE(despues.at("1003"), fixtures::observation("FACTURAS", "001", false, "1003"));
        QCOMPARE(despues.at("1004"), fixtures::observation("FACTURAS", "001", true, "1004"));
    }

    // Per-row engine: a required destination column left null fails at post: as in the
    // window, the run stops there; the row is reported with its key and the rows before it
    // stay written.
    void errorAlGuardarDetiene()
    {
        // Destination with a required CLIENTES date, so rows whose origin date is null are
        // refused.
        const fs::path destino = nuevoDestino(true);
        const Corrida c = correr(argumentos(destino, "CLIENTES", {"--por-fila"}));
        QCOMPARE(c.estado, int(SalidaFilasConProblemas));
        QCOMPARE(c.cuenta(QStringLiteral("Fallidas")), 1);
        const int leidas = c.cuenta(QStringLiteral("Filas leídas"));
        const Esperado e = esperado("CLIENTES", 0, true);
        // Stopped partway: at least one row read, fewer than all.
        QVERIFY(leidas >= 1 && leidas < e.leidas);
        // Each row read is updated, not found, or the single failed one that stopped the run.
        QCOMPARE(c.cuenta(QStringLiteral("Actualizadas")) + c.cuenta(QStringLiteral("No encontradas")) + 1, leidas);
        // The stop message gives rows read out of all rows the kind holds.
        QVERIFY2(c.out.contains(QStringLiteral("se detuvo después de %1 de %2 filas").arg(leidas).arg(e.leidas)),
                 qPrintable(c.out));

        // The failed key is one whose origin date is null.
        const auto m = QRegularExpression(QStringLiteral("Filas fallidas:\n  ([^:]+): ")).match(c.out);
        QVERIFY2(m.hasMatch(), qPrintable(c.out));
        const auto origen = valores(origen_, "CLIENTES", "TERC_NIT", "CLIE_FECHA");
        // The stop came from a null origin date, the column the destination requires.
        QCOMPARE(origen.at(m.captured(1).toStdString()), std::string("<null>"));
    }

    // Block engine: the same refusal is a failed row with the server's message for every null
    // origin date, and the run goes on to the end.
    void errorAlGuardarSigue()
    {
        // Same required date as above, block engine this time.
        const fs::path destino = nuevoDestino(true);
        const QString informe = QString::fromStdString((tmp_->path() / "requerida.csv").string());
        const Corrida c = correr(argumentos(destino, "CLIENTES", {"--report", informe.toStdString()}));
        QCOMPARE(c.estado, int(SalidaFilasConProblemas));
        const Esperado e = esperado("CLIENTES", 0, true);
        const auto origen = valores(origen_, "CLIENTES", "TERC_NIT", "CLIE_FECHA");
        int nulas = 0;
        for (const auto& [clave, valor] : origen)
            nulas += valor == "<null>" && clave != "SOLO-ORIGEN";
        // At least two refusals, so the run is seen going on past the first.
        QVERIFY(nulas >= 2);
        QCOMPARE(c.cuenta(QStringLiteral("Filas leídas")), e.leidas);
        QCOMPARE(c.cuenta(QStringLiteral("Fallidas")), nulas);
        // Every row read falls into exactly one of these counts.
        QCOMPARE(c.cuenta(QStringLiteral("Actualizadas")) + c.cuenta(QStringLiteral("Ya tenían")) + nulas +
                     c.cuenta(QStringLiteral("No encontradas")),
                 e.leidas);
        QVERIFY2(!c.out.contains(QStringLiteral("se detuvo")), qPrintable(c.out));
        // The server's own text is passed on for the refused rows.
        QVERIFY2(c.out.contains(QStringLiteral("validation error for column")), qPrintable(c.out));
        QFile csv(informe);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(csv.readAll()).count(QStringLiteral(",fallida,")), nulas);
        const auto despues = valores(destino, "CLIENTES", "TERC_NIT", "CLIE_FECHA");
        // Every row with a date and a destination row now holds the origin's date.
        for (const auto& [clave, valor] : origen)
            if (valor != "<null>" && despues.count(clave))
                QCOMPARE(despues.at(clave), valor);
    }

    // A refused password: status 3, the Spanish message, nothing copied, no password shown.
    void claveIncorrecta()
    {
        // Snapshot taken first, to prove nothing was written after the refused login.
        const fs::path destino = nuevoDestino();
        const Filas_t antes = filas(destino, "FACTURAS", "FACT_ID");
        const Corrida c = correr(argumentos(destino, "FACTURAS"),
                                 {{"ENVIO_ORIGEN_CLAVE", "Mala_Clave_9"}, {"ENVIO_DESTINO_CLAVE", Clave}});
        // Status 3 and the server's message for a wrong password on the origin side.
        QCOMPARE(c.estado, int(SalidaSinConexion));
        QVERIFY2(c.err.contains(QStringLiteral("El nombre de Usuario o la clave son incorrectas.")), qPrintable(c.err));
        QVERIFY(c.err.contains(QStringLiteral("origen")));
        // No summary: the run ends before reading anything.
        QVERIFY(!c.out.contains(QStringLiteral("Resumen")));
        sinClaves(c);
        QVERIFY(filas(destino, "FACTURAS", "FACT_ID") == antes);
    }

    // The dry run writes nothing, its counts are those of the real run that follows, and
    // after that run every row already holds its value.
    void simulacion()
    {
        // Compares the whole table before and after the dry run.
        const fs::path destino = nuevoDestino();
        const Filas_t antes = filas(destino, "FACTURAS", "FACT_ID");
        const Esperado e = esperado("FACTURAS", 0);
        // Without a bound one key, 998, is missing in the destination.
        QCOMPARE(e.faltan, QStringList{QStringLiteral("998")});

        const Corrida simulada = correr(argumentos(destino, "FACTURAS", {"--dry-run"}));
        QCOMPARE(simulada.estado, int(SalidaFilasConProblemas)); // rows would change
        QVERIFY(simulada.out.contains(QStringLiteral("no se escribió nada")));
        QCOMPARE(simulada.cuenta(QStringLiteral("Filas leídas")), e.leidas);
        QCOMPARE(simulada.cuenta(QStringLiteral("Cambiarían")), e.leidas - 1);
        QCOMPARE(simulada.cuenta(QStringLiteral("Ya tienen el valor")), 0);
        QCOMPARE(simulada.cuenta(QStringLiteral("No encontradas")), 1);
        // cuenta gives -1 for a label the summary lacks, and a dry run prints no Actualizadas
        // line.
        QCOMPARE(simulada.cuenta(QStringLiteral("Actualizadas")), -1);
        QVERIFY(filas(destino, "FACTURAS", "FACT_ID") == antes);

        // The real run right after must agree with every count the dry run gave.
        const Corrida real = correr(argumentos(destino, "FACTURAS"));
        QCOMPARE(real.estado, int(SalidaBien));
        QCOMPARE(real.cuenta(QStringLiteral("Filas leídas")), simulada.cuenta(QStringLiteral("Filas leídas")));
        QCOMPARE(real.cuenta(QStringLiteral("Actualizadas")), simulada.cuenta(QStringLiteral("Cambiarían")));
        QCOMPARE(real.cuenta(QStringLiteral("No encontradas")), simulada.cuenta(QStringLiteral("No encontradas")));
        QVERIFY(filas(destino, "FACTURAS", "FACT_ID") != antes);

        // A third, dry run: everything already holds its value, so nothing would change.
        const Corrida otra = correr(argumentos(destino, "FACTURAS", {"--dry-run"}));
        QCOMPARE(otra.cuenta(QStringLiteral("Cambiarían")), 0);
        QCOMPARE(otra.cuenta(QStringLiteral("Ya tienen el valor")), e.leidas - 1);
    }

    // A line that is refused as a whole: status 2, the reason, nothing connected or written,
    // no file left behind in the working directory.
    void procesoRechazaLinea_data()
    {
        QTest::addColumn<QStringList>("mas");
        QTest::addColumn<QString>("motivo");
        // An option followed by another option is missing its value: --dry-run is never taken as
        // the file name.
        QTest::newRow("informe sin valor") << QStringList{"--report", "--dry-run"}
                                           << "falta el valor de la opción --report";
        QTest::newRow("alias sin valor") << QStringList{"--informe", "--simulacion"}
                                         << "falta el valor de la opción --informe";
        // The same setting given twice, once through its alias in = form.
        QTest::newRow("informe dos veces") << QStringList{"--report", "a.csv", "--informe=b.csv"}
                                           << "aparece más de una vez";
        // Company codes that look like paths or remote names are refused before any connection.
        QTest::newRow("compania a otro servidor")
            << QStringList{"--destino-compania=../../origen/datos/001"} << "El código de la compañía destino no es válido";
        QTest::newRow("compania sop") << QStringList{"--destino-compania=../../sop"} << "no es válido";
        QTest::newRow("compania en otro equipo") << QStringList{"--destino-compania=001:x"} << "no es válido";
        QTest::newRow("compania subir") << QStringList{"--destino-compania=.."} << "no es válido";
        // A 70000-character code is refused by its length.
        QTest::newRow("compania larga") << QStringList{"--destino-compania=" + QString(70000, QLatin1Char('1'))}
                                        << "tiene más de 3 caracteres";
        // The origin's company code goes through the same check.
        QTest::newRow("compania origen") << QStringList{"--origen-compania=0\\1"}
                                         << "El código de la compañía origen no es válido";
    }
    void procesoRechazaLinea()
    {
        QFETCH(QStringList, mas);
        QFETCH(QString, motivo);
        const fs::path destino = nuevoDestino();
        const Filas_t antes = filas(destino, "ARTICULO", "ARTI_COD");
        std::vector<std::string> args = argumentos(destino, "ARTICULOS");
        for (const QString& m : mas) {
            // A company given here replaces the one of the standard line.
            const std::string opcion = m.section(QLatin1Char('='), 0, 0).toStdString();
            if (opcion.ends_with("-compania"))
                for (std::size_t i = 0; i < args.size(); ++i)
                    if (args[i] == opcion)
                        args.erase(args.begin() + std::ptrdiff_t(i), args.begin() + std::ptrdiff_t(i) + 2);
            args.push_back(m.toStdString());
        }
        // An empty working directory, to prove the refused run left no file behind.
        QTemporaryDir trabajo;
        QVERIFY(trabajo.isValid());
        const Proceso p = correrProceso(args, conClaves(), trabajo.path());
        QVERIFY2(p.estado == SalidaErrorDeUso, qPrintable(p.out + p.err));
        QVERIFY2(p.err.contains(motivo), qPrintable(p.err));
        // Nothing on stdout: the refusal goes only to stderr.
        QVERIFY(p.out.isEmpty());
        // The run never reached the point of connecting.
        QVERIFY(!p.err.contains(QStringLiteral("conectar")));
        QCOMPARE(QDir(trabajo.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QVERIFY(filas(destino, "ARTICULO", "ARTI_COD") == antes);
    }

    // With the client's own credential variables set to the server's SYSDBA, a password file
    // holding an empty line must not sign in as SYSDBA.
    void procesoClaveVaciaNoUsaLasDelCliente()
    {
        const fs::path destino = nuevoDestino();
        const Filas_t antes = filas(destino, "ARTICULO", "ARTI_COD");
        const fs::path vacia = tmp_->path() / "clave-vacia";
        // A password file holding only a line end, readable and writable only by its owner.
        std::ofstream(vacia) << "\n";
        fs::permissions(vacia, fs::perms::owner_read | fs::perms::owner_write);
        std::vector<std::string> args = argumentos(destino, "ARTICULOS", {"--origen-clave-archivo", vacia.string()});
        // The origin user becomes sysdba in lower case.
        for (std::size_t i = 0; i < args.size(); ++i)
            if (args[i] == "--origen-usuario")
                args[i + 1] = "sysdba";
        QProcessEnvironment env = conClaves();
        // The file is the only source of the origin password; ISC_USER and ISC_PASSWORD are the
        // Firebird client's own variables, set to working SYSDBA credentials.
        env.remove(QStringLiteral("ENVIO_ORIGEN_CLAVE"));
        env.insert(QStringLiteral("ISC_USER"), QStringLiteral("SYSDBA"));
        env.insert(QStringLiteral("ISC_PASSWORD"), QString::fromStdString(server_.sysdbaPassword));
        const Proceso p = correrProceso(args, env);
        QVERIFY2(p.estado == SalidaSinConexion, qPrintable(p.out + p.err));
        // The empty password is refused, and the message says none was given (the client's
        // variables never stood in for it).
        QVERIFY2(p.err.contains(QStringLiteral("no se dio ninguna clave para el usuario sysdba")), qPrintable(p.err));
        QVERIFY(p.err.contains(QStringLiteral("servidor origen")));
        // The SYSDBA password from the client variables is never echoed.
        QVERIFY(!p.err.contains(QString::fromStdString(server_.sysdbaPassword)));
        QVERIFY(filas(destino, "ARTICULO", "ARTI_COD") == antes);
    }

    // A code that is merely unknown is used unchanged: the server says it is not there.
    void procesoCompaniaDesconocida()
    {
        // A code of the right shape that the server does not have.
        const fs::path destino = nuevoDestino();
        std::vector<std::string> args = argumentos(destino, "ARTICULOS");
        for (std::size_t i = 0; i < args.size(); ++i)
            if (args[i] == "--destino-compania")
                args[i + 1] = "404";
        const Proceso p = correrProceso(args, conClaves());
        QVERIFY2(p.estado == SalidaSinConexion, qPrintable(p.out + p.err));
        // The error names the database path built from the code, unchanged.
        QVERIFY2(p.err.contains(QStringLiteral("/datos/404/tavlora.fdb")), qPrintable(p.err));
    }

    // A value longer than the destination column: that row is not written, counted and listed
    // with its key and a Spanish message under the same words in the dry run and the real run
    // ("No caben en el destino", report `no cabe`), never as failed; every other row is
    // written; both engines.
    void valorQueNoCabe_data()
    {
        QTest::addColumn<QString>("motor");
        // An empty string means no engine option: the default block engine.
        QTest::newRow("bloques") << QString();
        QTest::newRow("por fila") << QStringLiteral("--por-fila");
    }
    void valorQueNoCabe()
    {
        QFETCH(QString, motor);
        // An origin whose observations may be longer than the destination's.
        const fs::path origenLargo = tmp_->path() / ("origen-largo" + std::to_string(++destinos_));
        fixtures::buildServer(origenLargo, opciones(true));
        {
            auto d = companiaComoSysdba(origenLargo);
            // The origin's column is widened and one observation made long enough that largo,
            // checked below, exceeds 500.
            d->execute("alter table ARTICULO alter ARTI_OBS type varchar(900)");
            d->execute("update ARTICULO set ARTI_OBS = ARTI_OBS || lpad('', 561, 'x') where ARTI_COD = 'ART-000005'");
            d->disconnect();
        }
        const fs::path destino = nuevoDestino();
        const QString informe = QString::fromStdString((tmp_->path() / "nocabe.csv").string());
        auto args = argumentos(destino, "ARTICULOS", {"--report", informe.toStdString()});
        // args[1] is the value after --origen-servidor, replaced by the long origin.
        args[1] = server_.entry(origenLargo);
        if (!motor.isEmpty())
            args.push_back(motor.toStdString());
        const std::size_t largo = valores(origenLargo, "ARTICULO", "ARTI_COD", "ARTI_OBS").at("ART-000005").size();
        QVERIFY(largo > 500);
        // The message gives the value's length against the column's 500.
        const QString mensaje = QStringLiteral("el valor no cabe en la columna (%1 > 500)").arg(largo);

        auto simulacion = args;
        simulacion.push_back("--dry-run");
        // Dry run first: the same words and count must appear before anything is written.
        const Proceso s = correrProceso(simulacion, conClaves());
        QCOMPARE(s.estado, int(SalidaFilasConProblemas));
        QVERIFY2(s.out.contains(QRegularExpression(QStringLiteral("No caben en el destino:\\s+1\n"))), qPrintable(s.out));
        QVERIFY2(s.out.contains(QStringLiteral("ART-000005: ") + mensaje), qPrintable(s.out));

        const Proceso r = correrProceso(args, conClaves());
        QCOMPARE(r.estado, int(SalidaFilasConProblemas));
        QVERIFY2(r.out.contains(QStringLiteral("\n  ART-000005: ") + mensaje + QLatin1Char('\n')), qPrintable(r.out));
        QVERIFY2(r.out.contains(QRegularExpression(QStringLiteral("No caben en el destino:\\s+1\n"))), qPrintable(r.out));
        // Not among the failed rows (the fixture's key held twice in the destination is).
        const qsizetype fallidas = r.out.indexOf(QStringLiteral("Filas fallidas:"));
        QVERIFY2(fallidas < 0 || !r.out.mid(fallidas, r.out.indexOf(QStringLiteral("\n\n"), fallidas) - fallidas)
                                     .contains(QStringLiteral("ART-000005")),
                 qPrintable(r.out));
        // Failures equal between the two runs, a missing label in the dry run read as 0.
        QCOMPARE(r.cuenta(QStringLiteral("Fallidas")), std::max(0, s.cuenta(QStringLiteral("Fallidas"))));
        QVERIFY2(!r.out.contains(QStringLiteral("se detuvo")), qPrintable(r.out));
        QFile csv(informe);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        // The report marks the row no cabe, with the same message and empty values.
        QVERIFY(QString::fromUtf8(csv.readAll()).contains(QStringLiteral("\r\nART-000005,no cabe,") + mensaje + ",,\r\n"));
        // The journal keeps the run's counts as its summary gave them.
        const auto id = QRegularExpression(QStringLiteral("Diario: ejecución (\\d+)")).match(r.out);
        QVERIFY2(id.hasMatch(), qPrintable(r.out));
        // The diario subcommand shows the recorded run as JSON.
        const Proceso d = correrProceso({"diario", id.captured(1).toStdString(), "--json"}, conClaves());
        QCOMPARE(d.estado, 0);
        const QJsonObject cuentas =
            d.json().value(QStringLiteral("ejecucion")).toObject().value(QStringLiteral("cuentas")).toObject();
        QVERIFY2(cuentas.value(QStringLiteral("noCaben")).toInt(-1) == 1, qPrintable(d.out));
        QVERIFY2(cuentas.value(QStringLiteral("fallidas")).toInt(-1) == r.cuenta(QStringLiteral("Fallidas")),
                 qPrintable(d.out));
        const auto despues = valores(destino, "ARTICULO", "ARTI_COD", "ARTI_OBS");
        // The long value was not written; the rows around it were.
        QCOMPARE(despues.at("ART-000005"), fixtures::observation("ARTICULO", "001", false, "ART-000005"));
        QCOMPARE(despues.at("ART-000006"), fixtures::observation("ARTICULO", "001", true, "ART-000006"));
        QCOMPARE(despues.at("ART-000029"), fixtures::observation("ARTICULO", "001", true, "ART-000029"));
    }

    // A destination row locked by another transaction: after --espera-bloqueo seconds (or at
    // once with 0) it is a failed row with a clear message, and the run goes on; both engines.
    void filaBloqueada_data()
    {
        QTest::addColumn<QString>("motor");
        QTest::addColumn<QString>("espera");
        // Each engine with a two-second wait and with none.
        QTest::newRow("bloques, 2 s") << QString() << QStringLiteral("2");
        QTest::newRow("bloques, sin espera") << QString() << QStringLiteral("0");
        QTest::newRow("por fila, 2 s") << QStringLiteral("--por-fila") << QStringLiteral("2");
        QTest::newRow("por fila, sin espera") << QStringLiteral("--por-fila") << QStringLiteral("0");
    }
    void filaBloqueada()
    {
        QFETCH(QString, motor);
        QFETCH(QString, espera);
        const fs::path destino = nuevoDestino();
        // SYSDBA connection holding an uncommitted update on RECA_ID 1004 for the whole run.
        auto otro = companiaComoSysdba(destino);
        db::Transaction bloqueo(*otro);
        db::Query q(*otro, bloqueo);
        q.setSql("update RECIBOS_CAJA set RECA_OBS = 'en uso' where RECA_ID = 1004");
        q.execute(); // held, not committed, while the run goes

        auto args = argumentos(destino, "RECIBOS", {"--desde", "998", "--espera-bloqueo", espera.toStdString()});
        if (!motor.isEmpty())
            args.push_back(motor.toStdString());
        // Times the run, to check below that it really waited.
        QElapsedTimer reloj;
        reloj.start();
        const Proceso r = correrProceso(args, conClaves());
        const double segundos = double(reloj.elapsed()) / 1000.0;
        // Rolled back only after the run ended, so the lock held throughout.
        bloqueo.rollback();
        QCOMPARE(r.estado, int(SalidaFilasConProblemas));
        QVERIFY2(r.out.contains(QRegularExpression(QStringLiteral("Fallidas:\\s+1\n"))), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("\n  1004: la fila ")), qPrintable(r.out));
        // The failed row names the lock, not just a generic error.
        QVERIFY2(r.out.contains(QStringLiteral("bloqueada por otra transacción")), qPrintable(r.out));
        // The wait is reported and timed only for the two-second case.
        if (espera != QLatin1String("0")) {
            QVERIFY2(r.out.contains(QStringLiteral("después de esperar 2 s")), qPrintable(r.out));
            // The server's lock timer ticks in whole seconds and may fire up to one early; a run
            // that did not wait at all ends well under a second.
            QVERIFY2(segundos >= 1.0, qPrintable(QString::number(segundos)));
        }
        QVERIFY(!r.out.contains(QStringLiteral("se detuvo")));
        const auto despues = valores(destino, "RECIBOS_CAJA", "RECA_ID", "RECA_OBS");
        // The locked row keeps its old value; rows around it were written.
        QCOMPARE(despues.at("1004"), fixtures::observation("RECIBOS_CAJA", "001", false, "1004"));
        QCOMPARE(despues.at("1005"), fixtures::observation("RECIBOS_CAJA", "001", true, "1005"));
        QCOMPARE(despues.at("1020"), fixtures::observation("RECIBOS_CAJA", "001", true, "1020"));
    }

    // --json: one object on stdout and no prose, the bar still on a terminal's stderr; every
    // field a monitor reads says what the run did.
    void jsonEjecucionLimpia()
    {
        // Terminal mode with --json: the bar still goes to stderr, the object alone to stdout.
        const fs::path destino = nuevoDestino();
        const Esperado e = esperado("FACTURAS", 998);
        const Corrida c = correr(argumentos(destino, "FACTURAS", {"--desde", "998", "--json"}),
                                 {{"ENVIO_ORIGEN_CLAVE", Clave}, {"ENVIO_DESTINO_CLAVE", Clave}}, true);
        QCOMPARE(c.estado, int(SalidaBien));
        const QJsonObject j = c.json();
        QVERIFY2(!j.isEmpty(), qPrintable(c.todo()));
        QVERIFY2(c.err.contains(QStringLiteral("%1/%1 filas").arg(e.leidas)), qPrintable(c.err));
        QCOMPARE(j.value("esquema").toInt(), 1);
        QCOMPARE(j.value("programa").toString(), QStringLiteral("envio-cli"));
        QVERIFY(j.value("version").isString());
        QCOMPARE(j.value("orden").toString(), QStringLiteral("enviar"));
        // UTC timestamps with second precision; at this fixed width, comparing the text orders
        // them in time.
        const QRegularExpression hora(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
        QVERIFY(hora.match(j.value("inicio").toString()).hasMatch());
        QVERIFY(hora.match(j.value("fin").toString()).hasMatch());
        QVERIFY(j.value("fin").toString() >= j.value("inicio").toString());
        // Default true, so a missing field fails the check.
        QCOMPARE(j.value("simulacion").toBool(true), false);
        // The users as typed: the origin's in lower case.
        QCOMPARE(j.value("origen").toObject().value("usuario").toString(), QStringLiteral("envio_cli"));
        QCOMPARE(j.value("destino").toObject().value("usuario").toString(), QString::fromLatin1(Usuario));
        // Both sides report the company and the kind of link.
        for (const char* lado : {"origen", "destino"}) {
            const QJsonObject o = j.value(lado).toObject();
            QCOMPARE(o.value("compania").toString(), QStringLiteral("001"));
            // Both companies over TCP to the test server, which requires encryption: known, not null.
            const QJsonObject enlace = o.value("enlace").toObject();
            QVERIFY2(enlace.value("remoto").isBool() && enlace.value("remoto").toBool(), lado);
            QVERIFY2(enlace.value("cifrado").isBool() && enlace.value("cifrado").toBool(), lado);
            QVERIFY2(enlace.value("comprimido").isBool(), lado);
        }
        QCOMPARE(j.value("origen").toObject().value("servidor").toString(), QString::fromStdString(server_.entry(origen_)));
        QCOMPARE(j.value("destino").toObject().value("servidor").toString(), QString::fromStdString(server_.entry(destino)));
        QCOMPARE(j.value("tipo").toObject().value("nombre").toString(), QStringLiteral("FACTURAS"));
        // FACTURAS is type number 3, the number actualizacionRechazada passes as --tipo.
        QCOMPARE(j.value("tipo").toObject().value("numero").toInt(), 3);
        QCOMPARE(j.value("desde").toString(), QStringLiteral("998"));
        // No engine option, so the block engine.
        QCOMPARE(j.value("motor").toString(), QStringLiteral("bloques"));
        const QJsonObject cuentas = j.value("cuentas").toObject();
        QCOMPARE(cuentas.value("leidas").toInt(), e.leidas);
        QCOMPARE(cuentas.value("actualizadas").toInt(), e.leidas);
        QCOMPARE(cuentas.value("noEncontradas").toInt(), 0);
        QCOMPARE(cuentas.value("fallidas").toInt(), 0);
        // The lists are empty arrays, not absent or null.
        for (const char* lista : {"fallidas", "noEncontradas", "noCaben"})
            QCOMPARE(j.value(lista).toArray(), QJsonArray());
        QVERIFY(j.value("detenido").isNull());
        QVERIFY(j.value("error").isNull());
        QCOMPARE(j.value("estadoSalida").toInt(-1), c.estado);
        const QJsonObject diario = j.value("diario").toObject();
        QVERIFY(diario.value("ejecucion").toInteger() > 0);
        // The journal file named in the object exists on disk.
        QVERIFY2(QFileInfo::exists(diario.value("archivo").toString()), qPrintable(diario.value("archivo").toString()));
        // Default true, so a missing field fails here too.
        QCOMPARE(diario.value("perdido").toBool(true), false);
    }

    // Failed and missing keys with their messages as JSON strings: Windows-1252 keys as UTF-8,
    // quotes and backslashes escaped as JSON does; missing keys fail only when asked to.
    void jsonFallidasYFaltantes_data()
    {
        QTest::addColumn<bool>("rechazo");
        QTest::addColumn<bool>("faltantesFallan");
        QTest::addColumn<int>("estado");
        // Missing keys alone give status 0 unless --faltantes-fallan.
        QTest::newRow("missing only") << false << false << int(SalidaBien);
        QTest::newRow("missing with --faltantes-fallan") << false << true << int(SalidaFilasConProblemas);
        QTest::newRow("failed and missing") << true << false << int(SalidaFilasConProblemas);
    }
    void jsonFallidasYFaltantes()
    {
        QFETCH(bool, rechazo);
        QFETCH(bool, faltantesFallan);
        QFETCH(int, estado);
        const fs::path destino = nuevoDestino();
        if (rechazo) {
            auto d = companiaComoSysdba(destino);
            // Message holding double quotes and a backslash, to test JSON escaping.
            d->execute("create exception RECHAZO_JSON 'Tercero \"bloqueado\" \\ por auditoria'");
            d->execute("create trigger T_RECHAZO_JSON for TERCEROS before update as begin "
                       "if (new.TERC_NIT = 'PE' || ascii_char(209) || 'A-1') then exception RECHAZO_JSON; end");
            d->execute("grant usage on exception RECHAZO_JSON to public");
            d->disconnect();
        }
        std::vector<std::string> mas = {"--json"};
        if (faltantesFallan)
            mas.push_back("--faltantes-fallan");
        const Corrida c = correr(argumentos(destino, "TERCEROS", mas));
        const QJsonObject j = c.json();
        QVERIFY2(!j.isEmpty(), qPrintable(c.todo()));
        QCOMPARE(c.estado, estado);
        QCOMPARE(j.value("estadoSalida").toInt(-1), estado);
        QCOMPARE(j.value("noEncontradas").toArray(), QJsonArray{QStringLiteral("SOLO-ORIGEN")});
        QCOMPARE(j.value("cuentas").toObject().value("noEncontradas").toInt(), 1);
        const QJsonArray fallidas = j.value("fallidas").toArray();
        // int(rechazo) turns the flag into the expected count: 0 or 1.
        QCOMPARE(j.value("cuentas").toObject().value("fallidas").toInt(), int(rechazo));
        QCOMPARE(fallidas.size(), qsizetype(rechazo));
        if (rechazo) {
            const QJsonObject f = fallidas.at(0).toObject();
            QCOMPARE(f.value("clave").toString(), QStringLiteral("PEÑA-1"));
            QVERIFY2(f.value("mensaje").toString().contains(QStringLiteral("Tercero \"bloqueado\" \\ por auditoria")),
                     qPrintable(f.value("mensaje").toString()));
            // Checks the raw stdout bytes, not the parsed object, for the key encoded as UTF-8.
            QVERIFY(c.outBytes.contains("PE\xc3\x91" "A-1"));
        }
        QVERIFY(j.value("detenido").isNull());
    }

    // A dry run in JSON: what would change, nothing written, no journal.
    void jsonSimulacion()
    {
        // Same data as simulacion, in JSON this time.
        const fs::path destino = nuevoDestino();
        const Filas_t antes = filas(destino, "FACTURAS", "FACT_ID");
        const Esperado e = esperado("FACTURAS", 0);
        const Corrida c = correr(argumentos(destino, "FACTURAS", {"--dry-run", "--json"}));
        const QJsonObject j = c.json();
        QVERIFY2(!j.isEmpty(), qPrintable(c.todo()));
        QCOMPARE(c.estado, int(SalidaFilasConProblemas)); // rows would change
        QCOMPARE(j.value("estadoSalida").toInt(), int(SalidaFilasConProblemas));
        QVERIFY(j.value("simulacion").toBool());
        QCOMPARE(j.value("cuentas").toObject().value("cambiarian").toInt(), e.leidas - 1);
        // In JSON updated is 0, where the text summary has no line at all.
        QCOMPARE(j.value("cuentas").toObject().value("actualizadas").toInt(), 0);
        QCOMPARE(j.value("noEncontradas").toArray(), QJsonArray{QStringLiteral("998")});
        // No journal for a dry run.
        QVERIFY(j.value("diario").isNull());
        QVERIFY(filas(destino, "FACTURAS", "FACT_ID") == antes);
    }

    // A run that stops (per-row engine, a refused post) names the key and the reason; a run
    // that cannot sign in still gives its object, with the reason and status 3.
    void jsonDetenidoYSinConexion()
    {
        // Required date plus per-row engine, so the run stops at the first null date.
        const fs::path destino = nuevoDestino(true);
        const Corrida c = correr(argumentos(destino, "CLIENTES", {"--por-fila", "--json"}));
        const QJsonObject j = c.json();
        QVERIFY2(!j.isEmpty(), qPrintable(c.todo()));
        QCOMPARE(c.estado, int(SalidaFilasConProblemas));
        QCOMPARE(j.value("estadoSalida").toInt(), int(SalidaFilasConProblemas));
        QCOMPARE(j.value("motor").toString(), QStringLiteral("por-fila"));
        const QJsonObject detenido = j.value("detenido").toObject();
        const QString clave = detenido.value("clave").toString();
        QVERIFY2(!clave.isEmpty() && !detenido.value("motivo").toString().isEmpty(), qPrintable(c.out));
        // The key it stopped on is the last failed row.
        QCOMPARE(j.value("fallidas").toArray().last().toObject().value("clave").toString(), clave);
        QCOMPARE(valores(origen_, "CLIENTES", "TERC_NIT", "CLIE_FECHA").at(clave.toStdString()), std::string("<null>"));
        // Stopped before reading every row.
        QVERIFY(j.value("cuentas").toObject().value("leidas").toInt() < esperado("CLIENTES", 0, true).leidas);

        // Second run: a wrong origin password still yields one JSON object.
        const Corrida sin = correr(argumentos(nuevoDestino(), "FACTURAS", {"--json"}),
                                   {{"ENVIO_ORIGEN_CLAVE", "Mala_Clave_9"}, {"ENVIO_DESTINO_CLAVE", Clave}});
        const QJsonObject k = sin.json();
        QVERIFY2(!k.isEmpty(), qPrintable(sin.todo()));
        QCOMPARE(sin.estado, int(SalidaSinConexion));
        QCOMPARE(k.value("estadoSalida").toInt(), int(SalidaSinConexion));
        QVERIFY2(k.value("error").toString().contains(QStringLiteral("clave son incorrectas")), qPrintable(sin.out));
        // No counts when the run never connected.
        QVERIFY(!k.contains("cuentas"));
        sinClaves(sin);
    }

    // The built program as a real process: passwords from a file and the environment, never
    // in its arguments or its output; no terminal, so no bar and no question.
    void procesoReal()
    {
        const fs::path destino = nuevoDestino();
        // The built program; the test fails if it is missing or not executable.
        const QString programa = cliProgram();
        QVERIFY2(QFileInfo(programa).isExecutable(), qPrintable(programa));

        const fs::path archivoClave = tmp_->path() / "clave-origen";
        // Origin password in a file readable and writable only by its owner.
        std::ofstream(archivoClave) << Clave << "\n";
        fs::permissions(archivoClave, fs::perms::owner_read | fs::perms::owner_write);
        const QString informe = QString::fromStdString((tmp_->path() / "proceso.csv").string());

        QStringList args;
        for (const auto& a : argumentos(destino, "ARTICULOS"))
            args << QString::fromStdString(a);
        args << QStringLiteral("--origen-clave-archivo") << QString::fromStdString(archivoClave.string())
             << QStringLiteral("--report") << informe;
        // The password is in no argument, so a process listing cannot show it.
        for (const QString& a : args)
            QVERIFY(!a.contains(QLatin1String(Clave)));

        // The origin password comes only from the file; the destination's from the environment.
        QProcessEnvironment env = cliEnvironment();
        env.remove(QStringLiteral("ENVIO_ORIGEN_CLAVE"));
        env.insert(QStringLiteral("ENVIO_DESTINO_CLAVE"), QLatin1String(Clave));
        QProcess& p = *startCliProcess({}, args, env, this);
        QVERIFY(p.waitForFinished(120000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        // Missing keys alone give status 0, so status 1 here rests on another problem in the
        // ARTICULO rows; the counts below allow failed rows.
        QVERIFY2(p.exitCode() == SalidaFilasConProblemas, qPrintable(out + err));
        // Without a terminal: no bar, no question, no warning on stderr.
        QVERIFY2(err.isEmpty(), qPrintable(err)); // no bar, no question, no warning
        QVERIFY(!out.contains(QLatin1String(Clave)));

        // A Corrida filled only with stdout, so cuenta can parse the summary.
        Corrida c;
        c.out = out;
        // esperado takes the table name ARTICULO, while the run was given the type ARTICULOS.
        const Esperado e = esperado("ARTICULO", 0);
        QCOMPARE(c.cuenta(QStringLiteral("Filas leídas")), e.leidas);
        QCOMPARE(c.cuenta(QStringLiteral("No encontradas")), int(e.faltan.size()));
        // Found rows split between updated and failed.
        QCOMPARE(c.cuenta(QStringLiteral("Actualizadas")) + c.cuenta(QStringLiteral("Fallidas")),
                 e.leidas - int(e.faltan.size()));
        QVERIFY(out.startsWith(QStringLiteral("Envío de ARTICULOS de la compañía 001")));

        QFile csv(informe);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        // The missing key is in the report.
        QVERIFY(QString::fromUtf8(csv.readAll()).contains(QStringLiteral("\r\nSOLO-ORIGEN,no encontrada,,,\r\n")));
        const auto despues = valores(destino, "ARTICULO", "ARTI_COD", "ARTI_OBS");
        QCOMPARE(despues.at("ART-000001"), fixtures::observation("ARTICULO", "001", true, "ART-000001"));
    }
};

// Runs the tests with a console application object only, no GUI.
QTEST_GUILESS_MAIN(TestCli)
#include "test_ejecutor.moc"

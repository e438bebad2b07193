/*
 * Drives the built command-line program through its plan and undo commands against real database
 * folders, and compares the plan's JSON and rows with single runs of the same pairs. initTestCase
 * builds two identical sets of folders on servers "a" and "b": set 1 for the plan and set 2 for
 * the single runs. It also starts the second server and writes one password file per server.
 * seisParesEnTresServidores snapshots each destination with filas, runs the plan, checks every
 * result against a single run, then undoes the plan and expects the snapshot back. enlacesPorLado
 * checks compression per side with a dry run. senalDetieneElPlan interrupts a local plan with
 * SIGTERM and expects a second run to finish it.
 */
#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>

#include "db/database.h"
#include "db/query.h"
#include "fixtures/fixtures.h"
#include "tests/support/cli_runner.h"
#include "tests/support/fake_listener.h"
#include "tests/support/killable_server.h"
#include "tests/support/server_temp_dir.h"

namespace fs = std::filesystem;

// A plan of six pairs across three servers (the private test server, a second one of the
// test's own, and one nobody listens on), two at a time: what it writes against the same pairs
// run one by one, and the undo of the whole plan.
class TestPlanServidores : public QObject {
    Q_OBJECT

    struct Par {
        // Server key "a", "b" or "c"; entrada and archivoClave turn it into an address and a
        // password file.
        const char* origen;
        const char* origenCompania;
        const char* destino;
        const char* destinoCompania;
        // Kind number: passed as --tipo or as the only entry of tipos, and used by filas as an
        // index into fixtures::kindTables().
        int tipo;
    };
    // "a": the test server, "b": the second server, "c": nobody listens. Pairs 1 and 4 write
    // one destination company.
    const std::vector<Par> pares_ = {{"a", "001", "b", "001", 3}, {"a", "002", "b", "002", 0},
                                     {"b", "003", "a", "003", 4}, {"a", "001", "b", "001", 5},
                                     {"a", "003", "b", "003", 1}, {"c", "001", "a", "002", 3}};

    // Read from the environment in initTestCase; if that throws, the whole test is skipped.
    fixtures::TestServer server_;
    // Holds every server folder, plan file, journal and password file the tests create.
    std::unique_ptr<ServerTempDir> tmp_;
    // Runs over <tmp>/servidor-b once started in initTestCase, and is stopped in cleanupTestCase.
    std::unique_ptr<KillableServer> segundo_;
    // Its port gives server "c" an address where connections are refused.
    std::unique_ptr<FakeListener> nadie_;
    // Paths of the password files, not the passwords themselves.
    std::string claveA_, claveB_;

    // The servers' folders: one set for the plan, one for the single runs.
    fs::path carpeta(const std::string& servidor, int juego) const
    {
        // For example, carpeta("b", 2) is <tmp>/b2, so each server and set gets its own folder.
        return tmp_->path() / (servidor + std::to_string(juego));
    }
    std::string entrada(const std::string& servidor, int juego) const
    {
        // "a" and "b" map a folder through their own server's entry; any other key gets the
        // refusing listener's address, whatever the set.
        if (servidor == "a")
            return server_.entry(carpeta("a", juego));
        if (servidor == "b")
            return segundo_->entry(carpeta("b", juego));
        return "127.0.0.1/" + std::to_string(nadie_->port()) + ":/datos";
    }
    // Any key but "b", including "c", gets server a's password file.
    std::string archivoClave(const std::string& servidor) const { return servidor == "b" ? claveB_ : claveA_; }

    // Every column of every row of a kind's table, in key order, as text: what byte-exact means here.
    std::vector<std::string> filas(const std::string& servidor, int juego, const std::string& compania, int tipo) const
    {
        // Opens <entry>/datos/<compania>/tavlora.fdb as SYSDBA, with the password of the server
        // that owns the entry.
        db::Database d;
        d.setPath(entrada(servidor, juego) + "/datos/" + compania + "/tavlora.fdb");
        d.params().set("User_Name", "SYSDBA");
        d.params().set("password", servidor == "b" ? segundo_->sysdbaPassword() : server_.sysdbaPassword);
        d.connect();
        // The kind's table and key column, so rows come back in the same order on every read.
        const fixtures::KindTable& t = fixtures::kindTables()[std::size_t(tipo)];
        std::vector<std::string> r;
        {
            db::Query q(d, d.defaultTransaction());
            q.setSql("select * from " + t.table + " order by " + t.keyColumn);
            for (q.open(); !q.eof(); q.next()) {
                std::string fila;
                for (std::size_t i = 0; i < q.fieldCount(); ++i)
                    fila += (q.field(i).isNull() ? std::string("<nulo>") : "[" + q.asString(i) + "]") + "|";
                r.push_back(fila);
            }
            q.close();
        }
        d.disconnect();
        return r;
    }

    // Arguments with no command word, so a single send run. Its journal is separate from the
    // plan's journal, so the plan's run ids stay apart from these runs.
    std::vector<std::string> argumentosDeUnEnvio(const Par& p, int juego) const
    {
        return {"--origen-servidor=" + entrada(p.origen, juego), "--origen-usuario=SYSDBA",
                std::string("--origen-compania=") + p.origenCompania, "--origen-clave-archivo=" + archivoClave(p.origen),
                "--destino-servidor=" + entrada(p.destino, juego), "--destino-usuario=SYSDBA",
                std::string("--destino-compania=") + p.destinoCompania,
                "--destino-clave-archivo=" + archivoClave(p.destino), "--tipo=" + std::to_string(p.tipo),
                "--espera-conexion=5", "--json",
                "--diario=" + (tmp_->path() / "diario-sueltos.sqlite").string()};
    }

    // Writes the plan as TOML: two jobs at once, the three servers, and the six pairs named "par
    // 1" to "par 6" in pares_ order. The test matches these names to the envios array by index.
    // The same set always gives the same path, so each call overwrites the file.
    std::string escribirPlan(int juego) const
    {
        std::string t = "[opciones]\ntrabajos = 2\nespera-conexion = 5\n\n";
        for (const char* s : {"a", "b", "c"}) {
            t += std::string("[servidores.") + s + "]\nservidor = \"" + entrada(s, juego) +
                 "\"\nusuario = \"SYSDBA\"\nclave-archivo = \"" + archivoClave(s) + "\"\n\n";
        }
        for (std::size_t i = 0; i < pares_.size(); ++i) {
            const Par& p = pares_[i];
            t += "[[pares]]\nnombre = \"par " + std::to_string(i + 1) + "\"\norigen = \"" + p.origen +
                 "\"\norigen-compania = \"" + p.origenCompania + "\"\ndestino = \"" + p.destino +
                 "\"\ndestino-compania = \"" + p.destinoCompania + "\"\ntipos = [" + std::to_string(p.tipo) + "]\n\n";
        }
        const std::string ruta = (tmp_->path() / ("plan" + std::to_string(juego) + ".toml")).string();
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(ruta) << t;
        return ruta;
    }

private slots:
    void initTestCase()
    {
        try {
            server_ = fixtures::TestServer::fromEnvironment();
        } catch (const std::exception& e) {
            QSKIP(e.what());
        }
        tmp_ = std::make_unique<ServerTempDir>();
        QVERIFY(tmp_->isValid());
        segundo_ = std::make_unique<KillableServer>(tmp_->path() / "servidor-b");
        nadie_ = std::make_unique<FakeListener>(FakeListener::Mode::Refuses);
        // Builds four folders, a1, b1, a2 and b2, with 150 rows per kind, marking only "a" as the
        // origin half. Sets 1 and 2 start identical, so the plan's writes on set 1 can be compared
        // with the single runs' writes on set 2.
        for (int juego : {1, 2})
            for (const char* s : {"a", "b"}) {
                fixtures::ServerOptions o;
                o.rowsPerKind = 150;
                o.originHalf = std::string(s) == "a";
                fixtures::buildServer(carpeta(s, juego), o);
            }
        // Started only after its folders exist.
        segundo_->start();
        claveA_ = tmp_->file("a.clave");
        claveB_ = tmp_->file("b.clave");
        // Each file holds one password and a newline, and is readable and writable only by its
        // owner.
        for (const auto& [archivo, clave] : {std::pair{claveA_, server_.sysdbaPassword}, {claveB_, segundo_->sysdbaPassword()}}) {
            std::ofstream(archivo) << clave << "\n";
            fs::permissions(archivo, fs::perms::owner_read | fs::perms::owner_write);
        }
    }
    void cleanupTestCase()
    {
        // segundo_ is still null when the test was skipped before it was created.
        if (segundo_)
            segundo_->stop();
    }

    void seisParesEnTresServidores()
    {
        // What the destinations held before: the undo must give it back byte for byte.
        std::vector<std::vector<std::string>> antes;
        // antes is indexed like pares_; the undo at the end must bring back exactly these rows.
        for (const Par& p : pares_)
            antes.push_back(filas(p.destino, 1, p.destinoCompania, p.tipo));

        // The plan's own journal, kept apart from the single runs' journal so that ids below refer
        // only to plan runs.
        const std::string diario = (tmp_->path() / "diario-plan.sqlite").string();
        const CliRun plan = runCliProcess(toArguments({"plan", escribirPlan(1), "--json", "--diario", diario}),
                                          cliEnvironment());
        // The unreachable pair decides the status: it could not connect.
        QCOMPARE(plan.estado, 3);
        const QJsonObject j = plan.json();
        QVERIFY2(!j.isEmpty(), qPrintable(plan.todo()));
        QCOMPARE(j.value("orden").toString(), QStringLiteral("plan"));
        const QJsonObject p = j.value("plan").toObject();
        // Six sends: five done, and the one from "c" failed.
        QCOMPARE(p.value("cuentas").toObject().value("envios").toInt(), 6);
        QCOMPARE(p.value("cuentas").toObject().value("hechos").toInt(), 5);
        QCOMPARE(p.value("cuentas").toObject().value("fallidos").toInt(), 1);
        const QJsonArray envios = p.value("envios").toArray();
        QCOMPARE(envios.size(), 6);
        // The journal id of this plan run; the undo below targets it.
        const qint64 idPlan = p.value("diario").toObject().value("plan").toInteger();
        QVERIFY2(idPlan > 0, qPrintable(plan.todo()));

        for (std::size_t i = 0; i < pares_.size(); ++i) {
            const Par& par = pares_[i];
            const QJsonObject e = envios[qsizetype(i)].toObject();
            QCOMPARE(e.value("par").toString(), QStringLiteral("par %1").arg(i + 1));
            // The same pair run alone, on the other set of databases.
            const CliRun suelto = runCliProcess(toArguments(argumentosDeUnEnvio(par, 2)), cliEnvironment());
            const QJsonObject r = e.value("resultado").toObject();
            // Both the send's entry and its inner result must carry the single run's exit status,
            // and the counts must match it too.
            QCOMPARE(e.value("estadoSalida").toInt(), suelto.estado);
            QCOMPARE(r.value("estadoSalida").toInt(), suelto.estado);
            QCOMPARE(r.value("cuentas").toObject(), suelto.json().value("cuentas").toObject());
            QCOMPARE(r.value("orden").toString(), QStringLiteral("enviar"));
            QCOMPARE(r.value("tipo").toObject().value("numero").toInt(), par.tipo);
            // Pair 6 comes from "c": it fails to connect, records no journal run (ejecucion 0),
            // and leaves its destination untouched.
            if (std::string(par.origen) == "c") {
                QCOMPARE(e.value("estado").toString(), QStringLiteral("fallido"));
                QCOMPARE(suelto.estado, 3);
                QVERIFY2(r.value("error").toString().contains(QStringLiteral("no se pudo conectar al iniciar sesión en el servidor origen")),
                         qPrintable(plan.todo()));
                QCOMPARE(r.value("diario").toObject().value("ejecucion").toInteger(), 0);
                QCOMPARE(filas(par.destino, 1, par.destinoCompania, par.tipo), antes[i]);
                continue;
            }
            QCOMPARE(e.value("estado").toString(), QStringLiteral("hecho"));
            // More than 100 of the 150 rows were updated, and the run was recorded in the journal.
            QVERIFY(r.value("cuentas").toObject().value("actualizadas").toInt() > 100);
            QVERIFY(r.value("diario").toObject().value("ejecucion").toInteger() > 0);
            // Byte for byte what the single run wrote.
            QCOMPARE(filas(par.destino, 1, par.destinoCompania, par.tipo),
                     filas(par.destino, 2, par.destinoCompania, par.tipo));
            // The plan changed the destination, so the equality above is not two untouched tables
            // matching.
            QVERIFY(filas(par.destino, 1, par.destinoCompania, par.tipo) != antes[i]);
        }

        // Nothing is left to write: each destination holds its origin's bytes.
        const CliRun otra = runCliProcess(toArguments({"plan", escribirPlan(1), "--json", "--dry-run"}), cliEnvironment());
        const QJsonArray simulados = otra.json().value("plan").toObject().value("envios").toArray();
        QCOMPARE(simulados.size(), 6);
        // Only the first five are checked: pair 6 cannot connect and has no count to report.
        for (std::size_t i = 0; i < 5; ++i)
            QCOMPARE(simulados[qsizetype(i)].toObject().value("resultado").toObject().value("cuentas").toObject().value("cambiarian").toInt(), 0);

        // The text summary ends naming the undo of the whole plan.
        // (A second real run writes nothing and is a plan run of its own.)
        const CliRun texto = runCliProcess(toArguments({"plan", escribirPlan(1), "--diario", diario, "--trabajos", "3"}),
                                           cliEnvironment());
        QCOMPARE(texto.estado, 3);
        // The run ends with status 3, as the first run did, because pair 6 fails again; the text
        // names it with its kind, FACTURAS.
        QVERIFY2(texto.out.contains(QStringLiteral("Hechos 5 de 6; fallidos 1; detenidos 0; no empezados 0.")), qPrintable(texto.todo()));
        QVERIFY2(texto.out.contains(QStringLiteral("(para deshacerlo: envio-cli deshacer --plan %1).").arg(idPlan + 1)),
                 qPrintable(texto.todo()));
        QVERIFY2(texto.out.contains(QStringLiteral("par 6, FACTURAS: fallido.")), qPrintable(texto.todo()));

        // The whole plan undone, the last run first: every destination as it was.
        const CliRun deshacer = runCliProcess(
            toArguments({"deshacer", "--plan", std::to_string(idPlan), "--diario", diario, "--json"}), cliEnvironment());
        QCOMPARE(deshacer.estado, 0);
        const QJsonArray deshechas = deshacer.json().value("plan").toObject().value("ejecuciones").toArray();
        // Five runs are undone; the failed pair has no run to undo.
        QCOMPARE(deshechas.size(), 5);
        // Starting at the largest value lets the first id pass; after that, ids must strictly
        // decrease.
        qint64 anterior = std::numeric_limits<qint64>::max();
        for (const QJsonValue& d : deshechas) {
            const qint64 id = d.toObject().value("ejecucion").toInteger();
            QVERIFY(id < anterior);
            anterior = id;
            QCOMPARE(d.toObject().value("estadoSalida").toInt(), 0);
        }
        // All six destinations, the untouched one from pair 6 included, must match the snapshot
        // again.
        for (std::size_t i = 0; i < pares_.size(); ++i)
            QCOMPARE(filas(pares_[i].destino, 1, pares_[i].destinoCompania, pares_[i].tipo), antes[i]);

        // A plan run the journal does not have.
        const CliRun ninguno = runCliProcess(toArguments({"deshacer", "--plan", "999", "--diario", diario}), cliEnvironment());
        // An unknown plan id exits with 1 and names the id on stderr.
        QCOMPARE(ninguno.estado, 1);
        QVERIFY2(ninguno.err.contains(QStringLiteral("no tiene el plan 999")), qPrintable(ninguno.todo()));
    }

    // Each side of a run keeps its own server's wire: two entries of one server, one that
    // compresses and one that does not, each the origin of one pair and the destination of
    // the other.
    void enlacesPorLado()
    {
        std::string t;
        // Both entries point at folder a2 and differ only in compresion.
        for (const auto& [nombre, compresion] : {std::pair{"comprime", "true"}, {"llano", "false"}})
            t += std::string("[servidores.") + nombre + "]\nservidor = \"" + entrada("a", 2) +
                 "\"\nusuario = \"SYSDBA\"\nclave-archivo = \"" + claveA_ + "\"\ncompresion = " + compresion + "\n";
        t += "[[pares]]\norigen = \"comprime\"\norigen-compania = \"001\"\ndestino = \"llano\"\n"
             "destino-compania = \"002\"\ntipos = [0]\n"
             "[[pares]]\norigen = \"llano\"\norigen-compania = \"002\"\ndestino = \"comprime\"\n"
             "destino-compania = \"003\"\ntipos = [0]\n";
        const std::string plan = (tmp_->path() / "por-lado.toml").string();
        std::ofstream(plan) << t;
        // Only a dry run, so set 2 is read and never written here.
        const CliRun r = runCliProcess(toArguments({"plan", plan, "--json", "--dry-run"}), cliEnvironment());
        const QJsonArray envios = r.json().value("plan").toObject().value("envios").toArray();
        QVERIFY2(envios.size() == 2, qPrintable(r.todo()));
        // Pair 1 goes from the compressing entry to the plain one, and pair 2 the other way round,
        // so compression shows on the origin at i == 0 and on the destination at i == 1.
        for (qsizetype i = 0; i < 2; ++i) {
            const QJsonObject resultado = envios[i].toObject().value("resultado").toObject();
            const QJsonObject origen = resultado.value("origen").toObject().value("enlace").toObject();
            const QJsonObject destino = resultado.value("destino").toObject().value("enlace").toObject();
            QVERIFY2(origen.value("remoto").toBool() && destino.value("remoto").toBool(), qPrintable(r.todo()));
            QCOMPARE(origen.value("comprimido").toBool(), i == 0);
            QCOMPARE(destino.value("comprimido").toBool(), i == 1);
            QVERIFY(origen.value("cifrado").toBool());
            QVERIFY(destino.value("cifrado").toBool());
        }
    }

    // SIGTERM while runs are under way: every one stops at its next block and none starts
    // after it; the plan ends with 143, and a new run of the plan completes it.
    void senalDetieneElPlan()
    {
        // Plain folders with no server, and 30000 rows per kind, so the runs last long enough for
        // the signal to land during them.
        const fs::path origen = tmp_->path() / "local-origen", destino = tmp_->path() / "local-destino";
        for (const auto& [dir, esOrigen] : {std::pair{origen, true}, {destino, false}}) {
            fixtures::ServerOptions o;
            o.rowsPerKind = 30000;
            o.originHalf = esOrigen;
            fixtures::buildServer(dir, o);
        }
        std::string t = "[servidores.o]\nservidor = \"" + origen.string() + "\"\nusuario = \"SYSDBA\"\n"
                        "[servidores.d]\nservidor = \"" + destino.string() + "\"\nusuario = \"SYSDBA\"\n";
        // Three pairs of two kinds each, named rather than numbered, make the six sends counted
        // below.
        for (const char* c : {"001", "002", "003"})
            t += std::string("[[pares]]\norigen = \"o\"\norigen-compania = \"") + c +
                 "\"\ndestino = \"d\"\ndestino-compania = \"" + c + "\"\ntipos = [\"TERCEROS\", \"FACTURAS\"]\n";
        const std::string plan = (tmp_->path() / "local.toml").string();
        std::ofstream(plan) << t;
        const std::string diario = (tmp_->path() / "diario-senal.sqlite").string();

        // Started without waiting, with this object as its parent, so the test can signal it while
        // it runs.
        QProcess* p = startCliProcess({}, toArguments({"plan", plan, "--json", "--diario", diario}), cliEnvironment(), this);
        QVERIFY(p->waitForStarted());
        // Once the journal exists a run has begun.
        for (int i = 0; i < 200 && !fs::exists(diario); ++i)
            QTest::qWait(25);
        QTest::qWait(300);
        ::kill(pid_t(p->processId()), SIGTERM);
        QVERIFY(p->waitForFinished(60000));
        // 143 is 128 + 15, the usual status for an end by SIGTERM.
        QCOMPARE(p->exitCode(), 143);
        const QJsonObject j = QJsonDocument::fromJson(p->readAllStandardOutput()).object();
        QCOMPARE(j.value("estadoSalida").toInt(), 143);
        const QJsonObject c = j.value("plan").toObject().value("cuentas").toObject();
        QCOMPARE(c.value("envios").toInt(), 6);
        QCOMPARE(c.value("fallidos").toInt(), 0);
        // Fewer than six done shows the signal arrived before the plan ended. Every send is either
        // done, stopped or not started, and none failed.
        QVERIFY2(c.value("hechos").toInt() < 6, qPrintable(QJsonDocument(c).toJson()));
        QCOMPARE(c.value("hechos").toInt() + c.value("detenidos").toInt() + c.value("noEmpezados").toInt(), 6);
        for (const QJsonValue& e : j.value("plan").toObject().value("envios").toArray()) {
            const QString estado = e.toObject().value("estado").toString();
            // A stopped send reports the plan's own status, 143.
            if (estado == QStringLiteral("detenido"))
                QCOMPARE(e.toObject().value("estadoSalida").toInt(), 143);
        }

        // The next night completes what was left.
        const CliRun otra = runCliProcess(toArguments({"plan", plan, "--json", "--diario", diario}), cliEnvironment());
        // Reuses the same journal, so this run continues where the stopped one left off.
        QCOMPARE(otra.estado, 0);
        const CliRun nada = runCliProcess(toArguments({"plan", plan, "--json", "--dry-run"}), cliEnvironment());
        // A dry run afterwards finds nothing left to change in any of the six sends.
        QCOMPARE(nada.estado, 0);
        for (const QJsonValue& e : nada.json().value("plan").toObject().value("envios").toArray())
            QCOMPARE(e.toObject().value("resultado").toObject().value("cuentas").toObject().value("cambiarian").toInt(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPlanServidores)
#include "test_plan_servidores.moc"

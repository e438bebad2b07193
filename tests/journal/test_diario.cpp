// The journal file on its own: what a run leaves in it reads back byte for byte, the file is
// private, and a file that cannot be written says so and keeps what it held.
#include <QTemporaryDir>
#include <QtTest>

#include <QElapsedTimer>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/user_error.h"
#include "journal/diario.h"
#include "journal/sqlite.h"
#include "journal/valores.h"
#include "tests/support/journal_samples.h"

namespace fs = std::filesystem;
// Registers db::Value with Qt's metatype system, which QTest::addColumn and QFETCH need for the
// "valor" column in valores_data and valores.
Q_DECLARE_METATYPE(db::Value)

namespace {

// Returns the permission bits of the path itself, special bits included, because lstat does not
// follow a link; a path lstat cannot read gives 0, which never equals 0600.
mode_t modo(const fs::path& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Builds a sample run with a fixed kind 3, kind name "FACTURAS" and start "100", so that tests can
// compare what is read back against a second call; the undo tests pass "deshacer" as the class.
DatosEjecucion datos(const std::string& clase = "envio")
{
    DatosEjecucion d = sampleRun();
    d.clase = clase;
    d.tipo = 3;
    d.tipoNombre = "FACTURAS";
    d.desde = "100";
    return d;
}

Sobrescritura fila(const std::string& clave, db::Value antes, db::Value despues)
{
    return {clave, std::move(antes), std::move(despues)};
}

// Decodes an exception's what() with fromCp1252 so that the expected phrases, some with accented
// letters such as "versión", can be checked with QString::contains.
QString texto(const std::exception& e) { return fromCp1252(e.what()); }

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string, because
// the iterator starts at end of stream.
std::string bytesDe(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Truncates and rewrites the file with exactly the given bytes; used to plant a cut or altered
// journal on disk.
void escribirBytes(const fs::path& p, const std::string& b)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(b.data(), std::streamsize(b.size()));
}

// Names this machine as gethostname reports it; purgarRespeta stores it in a run to mean "this
// machine".
std::string esteEquipo()
{
    // The buffer starts zeroed and gethostname may fill at most 255 bytes, so the result stays
    // terminated even if the name is cut; if the call fails the name is empty.
    char b[256] = {};
    ::gethostname(b, sizeof b - 1);
    return b;
}

// A process of this machine that is alive until killed, and the pid of one that has ended.
pid_t procesoVivo()
{
    // The child blocks in pause until a signal arrives, and _exit keeps it from running the test's
    // exit handlers; purgarRespeta ends it with SIGKILL and reaps it.
    const pid_t p = ::fork();
    if (p == 0) {
        ::pause();
        ::_exit(0);
    }
    return p;
}

// Gives the pid of a process that has ended and been reaped.
pid_t procesoTerminado()
{
    // The child exits at once and the parent waits for it, so afterwards the pid names no process
    // at all, not even a zombie.
    const pid_t p = ::fork();
    if (p == 0)
        ::_exit(0);
    ::waitpid(p, nullptr, 0);
    return p;
}

} // namespace

// Every test slot takes its journal paths from one temporary directory that QTemporaryDir removes
// when the object goes.
class TestDiario : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    // Counter behind nuevo; it only grows, so within one run of the object no two slots share a
    // file.
    int n_ = 0;
    // Returns diario1.sqlite, diario2.sqlite and so on inside the temporary directory; it does not
    // create the file.
    fs::path nuevo() { return fs::path(tmp_.path().toStdString()) / ("diario" + std::to_string(++n_) + ".sqlite"); }

private slots:
    void valores_data()
    {
        QTest::addColumn<db::Value>("valor");
        // Every byte at position i is i*7+3 cut to a char, e.g. i=0 gives 3 and i=36 gives 255;
        // because 7 is odd the pattern cycles through all 256 byte values, zero included.
        std::string binario(70000, '\0');
        for (std::size_t i = 0; i < binario.size(); ++i)
            binario[i] = char(i * 7 + 3);
        // Each row is one kind of value and must survive both the kept-bytes round trip and a
        // journal row.
        QTest::newRow("null") << db::Value();
        QTest::newRow("empty text") << db::Value::text("");
        QTest::newRow("Windows-1252 bytes") << db::Value::text("Observaci\xf3n \x80 \x93\xbf\xf1" "and\xfa\x94 O'B");
        QTest::newRow("zero bytes and line ends") << db::Value::text(std::string("a\0b\r\n\0", 6));
        QTest::newRow("BLOB of 70,000 bytes") << db::Value::text(binario);
        QTest::newRow("trailing blanks") << db::Value::text("ART-1   ");
        QTest::newRow("exact") << db::Value::exact(-123456789, -2);
        // The smallest int64, whose negation does not fit, at scale -4.
        QTest::newRow("exact extremes") << db::Value::exact(INT64_MIN, -4);
        QTest::newRow("real") << db::Value::real(0.1 + 0.2);
        QTest::newRow("date") << db::Value::date({2021, 3, 15});
        QTest::newRow("time") << db::Value::time({23, 59, 58, 9999});
        QTest::newRow("timestamp") << db::Value::timestamp({{1999, 12, 31}, {0, 0, 1, 5}});
        QTest::newRow("boolean") << db::Value::boolean(true);
    }
    // Every kind of value goes in as the old and the new value of a row and comes back equal.
    void valores()
    {
        QFETCH(db::Value, valor);
        // First the round trip through the kept form alone, with no journal file involved.
        const ValorGuardado g = guardarValor(valor);
        QCOMPARE(leerValor(g.tipo, g.bytes), valor);

        // The second argument true lets abrir create the journal at the fresh path.
        auto d = Diario::abrir(nuevo(), true);
        const auto id = d->empezar(datos());
        // The key holds a byte above 127, so keys are checked as raw bytes; the same value is both
        // the old and the new value.
        d->anotarBloque(id, 1, {fila("K\xd1", valor, valor)}, 0);
        // Counting the callbacks makes the test fail if recorrerFilas never calls back, since the
        // checks inside would then never run.
        int filas = 0;
        d->recorrerFilas(id, [&](const FilaDiario& f) {
            ++filas;
            QCOMPARE(f.clave, std::string("K\xd1"));
            QCOMPARE(f.anterior, valor);
            QCOMPARE(f.nuevo, valor);
        });
        QCOMPARE(filas, 1);
    }

    void valorIlegible()
    {
        // An unknown kind, a date missing its day and an exact number with trailing text are each
        // refused with UserError.
        QVERIFY_THROWS_EXCEPTION(UserError, leerValor(99, "x"));
        QVERIFY_THROWS_EXCEPTION(UserError, leerValor(int(db::Value::Type::Date), "2021-03"));
        QVERIFY_THROWS_EXCEPTION(UserError, leerValor(int(db::Value::Type::Exact), "12 x"));
    }

    // A run from start to end, as the engine drives it: blocks written ahead, each confirmed
    // after its commit; the last block's commit never seen (the process died) leaves its
    // rows marked as doubtful.
    void ejecucionCompleta()
    {
        const fs::path ruta = nuevo();
        auto d = Diario::abrir(ruta, true);
        const auto id = d->empezar(datos());
        // Drives the run the way the engine does: antesDeConfirmar writes a block's rows before
        // its commit and despuesDeConfirmar marks them confirmed afterwards.
        DiarioEjecucion de(*d, id);
        de.antesDeConfirmar({fila("1", db::Value::text("a"), db::Value::text("A")),
                             fila("2", db::Value(), db::Value::text("B"))});
        de.despuesDeConfirmar();
        de.antesDeConfirmar({}); // a block that wrote nothing leaves nothing
        de.despuesDeConfirmar();
        de.antesDeConfirmar({fila("3", db::Value::text("c"), db::Value())});
        de.despuesDeConfirmar();
        // Block four is written but never confirmed here, as if the process died before its
        // commit.
        de.antesDeConfirmar({fila("4", db::Value::text("d"), db::Value::text("D"))});

        // Read by another connection, as `envio-cli diario` would while the run is killed.
        {
            // Opened with false, so it opens an existing journal without creating; the result can
            // be empty, hence the QVERIFY.
            auto otro = Diario::abrir(ruta, false);
            QVERIFY(otro);
            const auto e = otro->ejecucion(id);
            QVERIFY(e);
            QCOMPARE(e->estado, EstadoEjecucion::EnCurso);
            // While the run is going it has no counts yet; of its four rows only row 4 is
            // doubtful.
            QVERIFY(!e->cuentas);
            QCOMPARE(e->filasAnotadas, 4);
            QCOMPARE(e->filasDudosas, 1);
            QVERIFY(e->fin.empty());
            QStringList claves;
            otro->recorrerFilas(id, [&](const FilaDiario& f) {
                // A "?" after the key marks a row that is not confirmed.
                claves << QString::fromStdString(f.clave) + (f.confirmada ? "" : "?");
            });
            QCOMPARE(claves, (QStringList{"1", "2", "3", "4?"}));
        }

        de.despuesDeConfirmar();
        // The six numbers read back as leidas 10, escritas 4, yaIguales 3, sinDestino 2 and
        // fallidas 1; the sixth, zero, is not checked here.
        de.terminar(EstadoEjecucion::Terminada, {10, 4, 3, 2, 1, 0});
        const auto e = d->ejecucion(id);
        QVERIFY(e);
        QCOMPARE(e->estado, EstadoEjecucion::Terminada);
        QCOMPARE(e->filasDudosas, 0);
        QVERIFY(e->cuentas);
        QCOMPARE(e->cuentas->leidas, 10);
        QCOMPARE(e->cuentas->escritas, 4);
        QCOMPARE(e->cuentas->yaIguales, 3);
        QCOMPARE(e->cuentas->sinDestino, 2);
        QCOMPARE(e->cuentas->fallidas, 1);
        const DatosEjecucion esperado = datos();
        QCOMPARE(e->clase, esperado.clase);
        QVERIFY(!e->deshace);
        QCOMPARE(e->usuarioSo, esperado.usuarioSo);
        QCOMPARE(e->equipo, esperado.equipo);
        QCOMPARE(e->pid, esperado.pid);
        QCOMPARE(e->origenServidor, esperado.origenServidor);
        QCOMPARE(e->origenCompania, esperado.origenCompania);
        QCOMPARE(e->destinoServidor, esperado.destinoServidor);
        QCOMPARE(e->destinoUsuario, esperado.destinoUsuario);
        QCOMPARE(e->destinoCompania, esperado.destinoCompania);
        QCOMPARE(e->tipo, 3);
        QCOMPARE(e->tipoNombre, esperado.tipoNombre);
        QCOMPARE(e->desde, esperado.desde);
        QCOMPARE(e->motor, esperado.motor);
        // The start time is UTC in the fixed form 2021-03-15T10:20:30Z; being fixed width, such
        // texts sort as times, which makes the string comparison on the next line valid.
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$").match(QString::fromStdString(e->inicio)).hasMatch());
        QVERIFY(e->fin >= e->inicio);
    }

    // What a run says of its links, its texts' character sets and its plan reads back; a side
    // never attached stays unknown, never "not encrypted".
    void ladosJuegosYPlan()
    {
        const fs::path ruta = nuevo();
        auto d = Diario::abrir(ruta, true);
        DatosPlan dp;
        dp.archivo = "/etc/envio/oficina.toml";
        dp.usuarioSo = "envio";
        dp.equipo = "nocturno";
        dp.pid = 4242;
        // A plan is started on its own and then given to runs through their plan field.
        const auto plan = d->empezarPlan(dp);

        DatosEjecucion conTodo = datos();
        conTodo.plan = plan;
        // The three LinkState flags read back in the order remote, encrypted, compressed, as the
        // checks below show.
        conTodo.enlaceOrigen = db::LinkState{true, true, false};
        conTodo.enlaceDestino = db::LinkState{false, false, true};
        const auto a = d->empezar(conTodo);
        d->anotarJuegos(a, "WIN1252", "UTF8");
        DatosEjecucion sinOrigen = datos();
        sinOrigen.plan = plan;
        sinOrigen.enlaceDestino = db::LinkState{true, false, false};
        // Run b has no source link at all, and suelta below belongs to no plan.
        const auto b = d->empezar(sinOrigen);
        const auto suelta = d->empezar(datos());

        const auto ea = d->ejecucion(a);
        QVERIFY(ea && ea->enlaceOrigen && ea->enlaceDestino);
        QVERIFY(ea->enlaceOrigen->remote && ea->enlaceOrigen->encrypted && !ea->enlaceOrigen->compressed);
        QVERIFY(!ea->enlaceDestino->remote && !ea->enlaceDestino->encrypted && ea->enlaceDestino->compressed);
        QCOMPARE(ea->juegoClaves, std::string("WIN1252"));
        QCOMPARE(ea->juegoValores, std::string("UTF8"));
        QCOMPARE(ea->plan, std::optional<std::int64_t>(plan));
        const auto eb = d->ejecucion(b);
        // A side left unset reads back as absent, not as a link with every flag false.
        QVERIFY(eb && !eb->enlaceOrigen && eb->enlaceDestino && eb->enlaceDestino->remote);
        QVERIFY(eb->juegoValores.empty());
        QVERIFY(!d->ejecucion(suelta)->plan);

        std::vector<std::int64_t> ids;
        for (const auto& e : d->ejecucionesDelPlan(plan))
            ids.push_back(e.id);
        // The plan's runs come oldest first, a then b.
        QCOMPARE(ids, (std::vector<std::int64_t>{a, b}));
        QVERIFY(d->ejecucionesDelPlan(plan + 1).empty());

        auto p = d->plan(plan);
        QVERIFY(p);
        QCOMPARE(p->archivo, dp.archivo);
        QCOMPARE(p->pid, dp.pid);
        QCOMPARE(p->estado, EstadoEjecucion::EnCurso);
        QVERIFY(p->fin.empty());
        // Ending the plan sets its end time, which is checked against its start time as text.
        d->terminarPlan(plan, EstadoEjecucion::Detenida);
        p = d->plan(plan);
        QCOMPARE(p->estado, EstadoEjecucion::Detenida);
        QVERIFY(p->fin >= p->inicio);
        QVERIFY(!d->plan(plan + 1));

        // The plan goes with the last of its runs, not before.
        for (const auto id : {a, b, suelta})
            d->terminar(id, EstadoEjecucion::Terminada, {}, 0);
        {
            // Start times are backdated straight through SQL because empezar stamps the present;
            // the connection closes at the end of the block, before the purge.
            sqlite::Conexion c(ruta.string(), false);
            c.ejecutar(("update ejecuciones set inicio = '2020-01-01T00:00:00Z' where id = " + std::to_string(a)).c_str());
        }
        d->purgar("2021-01-01T00:00:00Z");
        // With only a old enough, the purge keeps the plan, because b still belongs to it.
        QVERIFY(d->plan(plan));
        {
            sqlite::Conexion c(ruta.string(), false);
            c.ejecutar(("update ejecuciones set inicio = '2020-01-01T00:00:00Z' where id = " + std::to_string(b)).c_str());
        }
        d->purgar("2021-01-01T00:00:00Z");
        // Once b is old too, both its runs are gone and the plan goes with them, while suelta,
        // never backdated, stays.
        QVERIFY(!d->plan(plan));
        QVERIFY(d->ejecucion(suelta));
    }

    // A journal written before runs said their links, sets and plan opens, keeps its runs and
    // rows, and takes the new ones.
    void diarioAnterior()
    {
        const fs::path ruta = nuevo();
        std::int64_t vieja = 0;
        {
            auto d = Diario::abrir(ruta, true);
            vieja = d->empezar(datos());
            d->anotarBloque(vieja, 1, {fila("1", db::Value::text("antes"), db::Value::text("después"))}, 1);
            d->terminar(vieja, EstadoEjecucion::Terminada, {1, 1, 0, 0, 0, 0}, 1);
        }
        {
            // Back to the previous layout: the new columns and table gone, version 2.
            sqlite::Conexion c(ruta.string(), false);
            // Drops the plans table and every column the previous layout lacked, then sets the
            // stored version to 2.
            c.ejecutar("drop table planes");
            for (const char* col : {"plan", "origen_remoto", "origen_cifrado", "origen_comprimido", "destino_remoto",
                                    "destino_cifrado", "destino_comprimido", "juego_claves", "juego_valores",
                                    "no_caben"})
                c.ejecutar((std::string("alter table ejecuciones drop column ") + col).c_str());
            c.ejecutar("update version set numero = 2");
        }
        // Opening without create must accept the old layout and bring it up to date.
        auto d = Diario::abrir(ruta, false);
        QVERIFY(d);
        const auto e = d->ejecucion(vieja);
        QVERIFY(e);
        // Fields the old layout could not hold come back empty, and the dropped no_caben column
        // reads back as 0.
        QVERIFY(!e->plan && !e->enlaceOrigen && !e->enlaceDestino && e->juegoValores.empty());
        QVERIFY(e->cuentas);
        QCOMPARE(e->cuentas->escritas, 1);
        QCOMPARE(e->cuentas->noCaben, 0);
        QCOMPARE(e->filasAnotadas, 1);
        QCOMPARE(d->comprobarFilas(vieja).danadas, 0);
        DatosEjecucion nueva = datos();
        nueva.enlaceDestino = db::LinkState{true, true, true};
        // The plan fields go in the order archivo, usuarioSo, equipo, pid.
        nueva.plan = d->empezarPlan({"plan.toml", "u", "e", 1});
        const auto id = d->empezar(nueva);
        QVERIFY(d->ejecucion(id)->enlaceDestino->compressed);
        CuentasEjecucion cuentas;
        cuentas.fallidas = 2;
        cuentas.noCaben = 3;
        // Both fallidas and noCaben are set to distinct values so a swap between them would show.
        d->terminar(id, EstadoEjecucion::Terminada, cuentas, 0);
        QCOMPARE(d->ejecucion(id)->cuentas->fallidas, 2);
        QCOMPARE(d->ejecucion(id)->cuentas->noCaben, 3);
        QCOMPARE(d->ejecucionesDelPlan(*nueva.plan).size(), std::size_t(1));
    }

    // The per-row engine hands over one row, then the destination refuses it: the row goes,
    // and the next row's commit mark does not make it look written.
    void descartar()
    {
        auto d = Diario::abrir(nuevo(), true);
        const auto id = d->empezar(datos());
        DiarioEjecucion de(*d, id);
        de.antesDeConfirmar({fila("1", db::Value::text("a"), db::Value::text("A"))});
        de.despuesDeConfirmar();
        de.antesDeConfirmar({fila("2", db::Value::text("b"), db::Value::text("B"))});
        // Row 2 is discarded after being written; the commit mark that follows for row 3 must not
        // make row 2 count as written.
        de.descartar();
        de.antesDeConfirmar({fila("3", db::Value::text("c"), db::Value::text("C"))});
        de.despuesDeConfirmar();
        QStringList claves;
        d->recorrerFilas(id, [&](const FilaDiario& f) {
            claves << QString::fromStdString(f.clave) + (f.confirmada ? "" : "?");
        });
        // Row 2 is gone entirely, not kept as doubtful.
        QCOMPARE(claves, (QStringList{"1", "3"}));
        QCOMPARE(d->ejecucion(id)->filasAnotadas, 2);
        QCOMPARE(d->ejecucion(id)->filasDudosas, 0);
        // Only keys 1 and 3 are left to undo.
        QCOMPARE(d->clavesParaDeshacer(id), 2);
    }

    // Newest first; an undo points at its run and the run at its undo.
    void lista()
    {
        auto d = Diario::abrir(nuevo(), true);
        const auto a = d->empezar(datos());
        const auto b = d->empezar(datos());
        DatosEjecucion deshacer = datos("deshacer");
        deshacer.deshace = a;
        // The undo run names a in its deshace field, and marcarDeshecha records c on a.
        const auto c = d->empezar(deshacer);
        d->marcarDeshecha(a, c);
        // The list comes newest first, so c, b, a, and only a carries deshechaPor.
        const auto todas = d->ejecuciones();
        QCOMPARE(todas.size(), std::size_t(3));
        QCOMPARE(todas[0].id, c);
        QCOMPARE(todas[1].id, b);
        QCOMPARE(todas[2].id, a);
        QCOMPARE(todas[0].deshace, std::optional<std::int64_t>(a));
        QCOMPARE(todas[2].deshechaPor, std::optional<std::int64_t>(c));
        QVERIFY(!todas[1].deshechaPor);
        // An id never handed out gives an empty result, not an error.
        QVERIFY(!d->ejecucion(999));
    }

    // One row per key, newest first; a key written twice goes back to what it held before
    // the first write, from what the last one left.
    void paraDeshacer()
    {
        auto d = Diario::abrir(nuevo(), true);
        const auto id = d->empezar(datos());
        const auto otra = d->empezar(datos());
        // Key DUP is written in block 1 and again in block 2; key X also appears in another run,
        // which must not mix in.
        d->anotarBloque(id, 1,
                        {fila("DUP", db::Value::text("original"), db::Value::text("primera")),
                         fila("X", db::Value(), db::Value::text("x"))},
                        0);
        d->anotarBloque(otra, 1, {fila("X", db::Value::text("no es de esta"), db::Value::text("y"))}, 0);
        d->anotarBloque(id, 2, {fila("DUP", db::Value::text("primera"), db::Value::text("segunda"))}, 1);
        QStringList vistas;
        d->recorrerParaDeshacer(id, [&](const FilaDiario& f) {
            vistas << QString::fromStdString(f.clave + ":" + (f.anterior.isNull() ? "<null>" : f.anterior.bytes()) +
                                             ">" + f.nuevo.bytes() + (f.confirmada ? "" : "?"));
        });
        // DUP shows once, with the old value from its first write and the new value from its last,
        // and is unconfirmed as the block 2 write it comes from was; X is confirmed, and otra's
        // row for X does not appear.
        QCOMPARE(vistas, (QStringList{"DUP:original>segunda?", "X:<null>>x"}));
        QCOMPARE(d->clavesParaDeshacer(id), 2);
        QCOMPARE(d->clavesParaDeshacer(otra), 1);
    }

    // Born 0600 whatever the umask; a readable file of ours is narrowed.
    void permisos()
    {
        const fs::path ruta = nuevo();
        // With umask 0 nothing narrows the mode a new file is created with, so 0600 must come from
        // the journal code itself.
        const mode_t antes = ::umask(0);
        Diario::abrir(ruta, true)->empezar(datos());
        ::umask(antes);
        QCOMPARE(modo(ruta), mode_t(0600));
        // The SQLite write-ahead and shared-memory files are checked only if they exist at this
        // point.
        for (const char* aux : {"-wal", "-shm"})
            if (fs::exists(ruta.string() + aux))
                QCOMPARE(modo(ruta.string() + aux), mode_t(0600));

        // A journal widened to 0644 by hand is narrowed back to 0600 on the next open with create.
        fs::permissions(ruta, fs::perms(0644));
        Diario::abrir(ruta, true);
        QCOMPARE(modo(ruta), mode_t(0600));
    }

    // Opening a missing journal without create gives an empty result rather than throwing.
    void sinArchivo() { QVERIFY(!Diario::abrir(nuevo(), false)); }

    void archivosQueNoSirven_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::addColumn<QString>("dice");
        // Each case sets up one kind of unusable path and the phrase its error must contain.
        QTest::newRow("a directory in its place") << "directorio" << "no es un archivo";
        QTest::newRow("a link") << "enlace" << "enlace simbólico";
        QTest::newRow("a text file") << "texto" << "no es un diario de envio-cli";
        QTest::newRow("another SQLite database") << "otra" << "no es un diario de envio-cli";
        QTest::newRow("a newer journal") << "nuevo" << "versión más nueva";
        QTest::newRow("its directory is missing") << "sin directorio" << "No se puede crear el diario";
    }
    void archivosQueNoSirven()
    {
        QFETCH(QString, caso);
        QFETCH(QString, dice);
        fs::path ruta = nuevo();
        if (caso == "directorio") {
            fs::create_directory(ruta);
        } else if (caso == "enlace") {
            // The link points at a valid journal, so the refusal is for the link itself and not
            // for what it points to.
            const fs::path real = nuevo();
            Diario::abrir(real, true);
            fs::create_symlink(real, ruta);
        } else if (caso == "texto") {
            std::ofstream(ruta) << std::string(5000, 'x');
        } else if (caso == "otra") {
            sqlite::Conexion c(ruta.string(), true);
            c.ejecutar("create table t (a)");
        } else if (caso == "nuevo") {
            Diario::abrir(ruta, true);
            sqlite::Conexion c(ruta.string(), false);
            // A second version row, 99, makes the file look like it came from a newer layout.
            c.ejecutar("insert into version values (99)");
        } else {
            // The parent directory does not exist, so the file cannot be created there.
            ruta = ruta.parent_path() / "no-existe" / "diario.sqlite";
        }
        try {
            Diario::abrir(ruta, true);
            QFAIL("opened");
        } catch (const UserError& e) {
            // Each message has to give both its reason and the path, so a user can tell which file
            // is meant.
            QVERIFY2(texto(e).contains(dice), qPrintable(texto(e)));
            QVERIFY2(texto(e).contains(QString::fromStdString(ruta.string())), qPrintable(texto(e)));
        }
    }

    // A journal cut short or emptied is an error that says so, with the file left as it was,
    // whether it is opened to look or to write.
    void archivosDanados_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::addColumn<QString>("dice");
        // The four ways a journal is cut and the phrase each must produce.
        QTest::newRow("emptied") << "vacío" << "está vacío (0 bytes)";
        QTest::newRow("cut inside its header") << "cabecera" << "no es un diario de envio-cli o está dañado";
        QTest::newRow("cut in half") << "mitad" << "está truncado";
        QTest::newRow("last page missing") << "página" << "está truncado";
    }
    void archivosDanados()
    {
        QFETCH(QString, caso);
        QFETCH(QString, dice);
        const fs::path ruta = nuevo();
        {
            auto d = Diario::abrir(ruta, true);
            const auto id = d->empezar(datos());
            // Fifty blocks with 3000-byte old values, the letter varying with b, make the file
            // large enough that halving it or dropping 4096 bytes still leaves more than the
            // cut-inside-header case.
            for (int b = 1; b <= 50; ++b)
                d->anotarBloque(id, b, {fila(std::to_string(b), db::Value::text(std::string(3000, 'a' + b % 26)),
                                              db::Value::text("n"))},
                                b - 1);
        }
        std::string bytes = bytesDe(ruta);
        // Below 100,000 bytes the half and last-page cuts would not be far enough from the header
        // case.
        QVERIFY(bytes.size() > 100000);
        if (caso == "vacío")
            bytes.clear();
        else if (caso == "cabecera")
            bytes.resize(50);
        else if (caso == "mitad")
            bytes.resize(bytes.size() / 2);
        else
            bytes.resize(bytes.size() - 4096);
        // The damaged bytes are written back and kept in bytes, so the check after each open can
        // compare against them.
        escribirBytes(ruta, bytes);
        // Both the look-only open and the open that may create must refuse, and after each the
        // file must still be byte for byte what was planted.
        for (bool crear : {false, true}) {
            try {
                Diario::abrir(ruta, crear);
                QFAIL("opened");
            } catch (const UserError& e) {
                QVERIFY2(texto(e).contains(dice), qPrintable(texto(e)));
                QVERIFY2(texto(e).contains(QString::fromStdString(ruta.string())), qPrintable(texto(e)));
            }
            QVERIFY(bytesDe(ruta) == bytes);
        }
    }

    // A byte changed on disk inside a value is seen by the row's checksum: the look at the
    // run names the row, and the undo's reading of it refuses to go on.
    void sumaDeControl_data()
    {
        QTest::addColumn<QString>("marca");
        // Each marker is a distinct string stored once in the file, so it can be found and changed
        // there.
        QTest::newRow("in an old value") << "ANTERIOR-MARCA-1234567890";
        QTest::newRow("in a written value") << "ESCRITO-MARCA-1234567890";
    }
    void sumaDeControl()
    {
        QFETCH(QString, marca);
        const fs::path ruta = nuevo();
        std::int64_t id = 0;
        {
            auto d = Diario::abrir(ruta, true);
            id = d->empezar(datos());
            d->anotarBloque(id, 1,
                            {fila("K1", db::Value::text("uno"), db::Value::text("x")),
                             fila("K2", db::Value::text("ANTERIOR-MARCA-1234567890"),
                                  db::Value::text("ESCRITO-MARCA-1234567890")),
                             fila("K3", db::Value(), db::Value::text("z"))},
                            0);
            QCOMPARE(d->comprobarFilas(id).danadas, 0);
        }
        std::string bytes = bytesDe(ruta);
        const auto pos = bytes.find(marca.toStdString());
        QVERIFY(pos != std::string::npos);
        // A second search from past the first hit must fail, so only that one stored copy is
        // changed.
        QCOMPARE(bytes.find(marca.toStdString(), pos + 1), std::string::npos);
        // Flipping the lowest bit of the fourth character keeps the length: in ANTERIOR the E
        // (0x45) becomes D (0x44), in ESCRITO the R (0x52) becomes S (0x53).
        bytes[pos + 3] = char(bytes[pos + 3] ^ 0x01);
        escribirBytes(ruta, bytes);

        auto d = Diario::abrir(ruta, false);
        const ComprobacionFilas c = d->comprobarFilas(id);
        // Only K2 holds the marker, so one row of three is damaged and it is the first damaged.
        QCOMPARE(c.filas, 3);
        QCOMPARE(c.danadas, 1);
        QCOMPARE(c.primeraDanada, std::string("K2"));
        QStringList intactas;
        // Reading for a look still yields every row, marking the damaged one with "!" through
        // intacta.
        d->recorrerFilas(id, [&](const FilaDiario& f) { intactas << QString::fromStdString(f.clave) + (f.intacta ? "" : "!"); });
        QCOMPARE(intactas, (QStringList{"K1", "K2!", "K3"}));
        try {
            // Reading for an undo must throw instead, naming the key and the checksum.
            d->recorrerParaDeshacer(id, [](const FilaDiario&) {});
            QFAIL("read a damaged row");
        } catch (const UserError& e) {
            QVERIFY2(texto(e).contains("K2") && texto(e).contains("suma de control"), qPrintable(texto(e)));
        }
    }

    // Another process holds the file: a short hold is waited out; one that outlasts the wait
    // says how long it waited.
    void espera()
    {
        const fs::path ruta = nuevo();
        auto d = Diario::abrir(ruta, true);
        const auto id = d->empezar(datos());
        // A second connection starts an immediate transaction, taking the write lock; a thread
        // ends it after 800 ms.
        auto otro = std::make_unique<sqlite::Conexion>(ruta.string(), false);
        otro->ejecutar("BEGIN IMMEDIATE");
        std::thread suelta([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            otro->ejecutar("COMMIT");
        });
        QElapsedTimer reloj;
        reloj.start();
        // This write has to wait for the lock; elapsed is allowed down to 700 ms for timer slack,
        // and the thread is joined before otro is used again.
        d->anotarBloque(id, 1, {fila("1", db::Value::text("a"), db::Value::text("b"))}, 0);
        suelta.join();
        QVERIFY(reloj.elapsed() >= 700);
        QCOMPARE(d->ejecucion(id)->filasAnotadas, 1);

        // This hold is not released until the write below has given up.
        otro->ejecutar("BEGIN IMMEDIATE");
        // The wait is capped at 1.5 s, so the write must fail with a message stating how long it
        // waited.
        d->setEsperaMaxima(std::chrono::milliseconds(1500));
        reloj.restart();
        QString error;
        try {
            d->anotarBloque(id, 2, {fila("2", db::Value::text("a"), db::Value::text("b"))}, 1);
        } catch (const UserError& e) {
            error = texto(e);
        }
        const double transcurrido = double(reloj.elapsed()) / 1000.0;
        otro->ejecutar("ROLLBACK");
        const auto m = QRegularExpression(QStringLiteral("durante toda la espera \\((\\d+\\.\\d) s\\)")).match(error);
        QVERIFY2(m.hasMatch(), qPrintable(error));
        // The waited time printed with one decimal must be at least 1.5 s and no more than the
        // measured time plus 0.05 s for rounding.
        QVERIFY2(m.captured(1).toDouble() >= 1.5 && m.captured(1).toDouble() <= transcurrido + 0.05, qPrintable(error));
        // The failed block left no row; only block 1's row counts.
        QCOMPARE(d->ejecucion(id)->filasAnotadas, 1);
    }

    // The disk fills up in the middle of a block: the block is refused with a clear error,
    // nothing of it stays, and what the file held before is intact.
    void discoLleno()
    {
        const fs::path ruta = nuevo();
        auto d = Diario::abrir(ruta, true);
        const auto id = d->empezar(datos());
        d->anotarBloque(id, 1, {fila("1", db::Value::text("antes"), db::Value::text("ahora"))}, 0);

        // A file-size limit stands in for a full disk: writes past it fail.
        const auto sigxfsz = std::signal(SIGXFSZ, SIG_IGN);
        rlimit viejo{};
        ::getrlimit(RLIMIT_FSIZE, &viejo);
        rlimit limite = viejo;
        // The limit allows 16,384 bytes beyond the present size, while the block below carries a
        // 200,000-byte value, so the write must cross it.
        limite.rlim_cur = rlim_t(fs::file_size(ruta)) + 16384;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limite), 0);
        QString error;
        try {
            d->anotarBloque(id, 2, {fila("2", db::Value::text(std::string(200000, 'v')), db::Value::text("n"))}, 1);
        } catch (const UserError& e) {
            error = texto(e);
        }
        ::setrlimit(RLIMIT_FSIZE, &viejo);
        std::signal(SIGXFSZ, sigxfsz);
        // The message starts with the fixed phrase and the path and mentions the disk.
        QVERIFY2(error.startsWith(QStringLiteral("No se puede escribir en el diario ") + QString::fromStdString(ruta.string())),
                 qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("disco")), qPrintable(error));

        // The journal is closed and opened anew, so the check sees what is on disk and not what
        // the first connection holds.
        d.reset();
        auto otra = Diario::abrir(ruta, false);
        QStringList claves;
        otra->recorrerFilas(id, [&](const FilaDiario& f) { claves << QString::fromStdString(f.clave); });
        QCOMPARE(claves, QStringList{"1"});
    }

    // Pruning forgets old runs and their rows, and keeps the newer ones.
    void purgar()
    {
        const fs::path ruta = nuevo();
        auto d = Diario::abrir(ruta, true);
        const auto vieja = d->empezar(datos());
        d->anotarBloque(vieja, 1, {fila("1", db::Value::text("secreto viejo"), db::Value::text("x"))}, 0);
        d->terminar(vieja, EstadoEjecucion::Terminada, {}, 1);
        {
            sqlite::Conexion c(ruta.string(), false);
            // The first run is backdated to 2020, before the cut-off of 2021 given to purgar.
            c.ejecutar("update ejecuciones set inicio = '2020-01-01T00:00:00Z' where id = 1");
        }
        const auto nueva = d->empezar(datos());
        d->anotarBloque(nueva, 1, {fila("2", db::Value::text("b"), db::Value::text("y"))}, 0);
        // Exactly one run is forgotten, the backdated one, and the newer run keeps its row.
        QCOMPARE(d->purgar("2021-01-01T00:00:00Z").olvidadas, 1);
        QVERIFY(!d->ejecucion(vieja));
        QVERIFY(d->ejecucion(nueva));
        QCOMPARE(d->ejecucion(nueva)->filasAnotadas, 1);
        // Closing the journal first lets the file be read as it stands on disk.
        d.reset();
        // The old value is gone from the file itself, not only from the tables.
        QVERIFY(bytesDe(ruta).find("secreto viejo") == std::string::npos);
    }

    // A purge never takes a run that may still be writing, nor one whose process still runs,
    // nor the run an unfinished undo is reading; a run whose process is known gone goes.
    void purgarRespeta_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::addColumn<bool>("olvidada");
        // Each case sets the run's machine, pid, end and any undo, and whether the purge must
        // forget it.
        QTest::newRow("ended, its process gone") << "terminada" << true;
        QTest::newRow("not ended, its process gone") << "muerta" << true;
        QTest::newRow("not ended, its process alive") << "viva" << false;
        QTest::newRow("ended, its process still alive") << "terminada viva" << false;
        QTest::newRow("not ended, on another machine") << "otro equipo" << false;
        QTest::newRow("ended, on another machine") << "otro equipo terminada" << true;
        QTest::newRow("not ended, its pid now another process's") << "pid reusado" << true;
        QTest::newRow("being undone by an undo at work") << "deshaciéndose" << false;
    }
    void purgarRespeta()
    {
        QFETCH(QString, caso);
        QFETCH(bool, olvidada);
        const fs::path ruta = nuevo();
        auto d = Diario::abrir(ruta, true);
        // One live child serves every case that needs a running process; it is killed after the
        // purge.
        const pid_t vivo = procesoVivo();
        DatosEjecucion dd = datos();
        dd.equipo = caso.startsWith("otro equipo") ? "otro-equipo" : esteEquipo();
        // Cases naming "viva", and "pid reusado", use the live child's pid; all others use a pid
        // of a process already reaped.
        dd.pid = caso.contains("viva") || caso == "pid reusado" ? vivo : procesoTerminado();
        const auto id = d->empezar(dd);
        d->anotarBloque(id, 1, {fila("1", db::Value::text("antes"), db::Value::text("ahora"))}, 0);
        // The undo case also ends its run, so only the undo still at work can keep it.
        if (caso.contains("terminada") || caso == "deshaciéndose")
            d->terminar(id, EstadoEjecucion::Terminada, {}, 1);
        // For "pid reusado" the run is backdated to 2020 while its pid belongs to the live child;
        // the test expects it forgotten all the same.
        if (caso == "pid reusado") {
            sqlite::Conexion c(ruta.string(), false);
            c.ejecutar("update ejecuciones set inicio = '2020-01-01T00:00:00Z'");
        }
        if (caso == "deshaciéndose") {
            // An undo of the run, started by the live child on this machine and never ended.
            DatosEjecucion u = datos("deshacer");
            u.equipo = esteEquipo();
            u.pid = vivo;
            u.deshace = id;
            d->empezar(u);
        }
        // A far future cut-off makes every run old enough, so only the rules above decide; the
        // live child is killed and reaped only after the purge.
        const ResultadoPurga r = d->purgar("9999-01-01T00:00:00Z");
        ::kill(vivo, SIGKILL);
        ::waitpid(vivo, nullptr, 0);
        QCOMPARE(bool(d->ejecucion(id)), !olvidada);
        QCOMPARE(r.olvidadas, olvidada ? 1 : 0);
        // In the undo case the undo run itself is also kept and counted.
        QCOMPARE(r.conservadas, (olvidada ? 0 : 1) + (caso == "deshaciéndose" ? 1 : 0));
        if (!olvidada)
            QCOMPARE(d->ejecucion(id)->filasAnotadas, 1);
    }
};

// Runs the slots without creating a GUI application.
QTEST_GUILESS_MAIN(TestDiario)
#include "test_diario.moc"

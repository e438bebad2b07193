// The journal's edges: a file that is not a journal is never touched; a row taken out of a run
// is noticed; a journal deleted or replaced under a run stops it; a purge keeps what an undo
// still needs and marks before it deletes; an undo and a run never work on the same
// destination and kind at once.
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/cp1252.h"
#include "core/user_error.h"
#include "journal/diario.h"
#include "journal/sqlite.h"
#include "tests/support/cli_runner.h"
#include "tests/support/journal_samples.h"

namespace fs = std::filesystem;

namespace {

mode_t modo(const fs::path& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string bytesDe(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string esteEquipo()
{
    char b[256] = {};
    ::gethostname(b, sizeof b - 1);
    return b;
}

pid_t procesoTerminado()
{
    const pid_t p = ::fork();
    if (p == 0)
        ::_exit(0);
    ::waitpid(p, nullptr, 0);
    return p;
}

// A run of this process (alive) on company 002 of srv2, kind FACTURAS.
DatosEjecucion datos(const std::string& clase = "envio")
{
    DatosEjecucion d = sampleRun();
    d.clase = clase;
    d.tipo = 3;
    d.tipoNombre = "FACTURAS";
    d.equipo = esteEquipo();
    d.pid = ::getpid();
    return d;
}

Sobrescritura fila(const std::string& clave) { return {clave, db::Value::text("antes " + clave), db::Value::text("ahora")}; }

QString texto(const std::exception& e) { return fromCp1252(e.what()); }

} // namespace

class TestDiarioBordes : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    int n_ = 0;
    fs::path nuevo() { return fs::path(tmp_.path().toStdString()) / ("diario" + std::to_string(++n_) + ".sqlite"); }

    // An ended run of `filas` rows, journaled one block each and counted as written.
    static std::int64_t ejecucionTerminada(Diario& d, int filas, DatosEjecucion dd = datos())
    {
        DiarioEjecucion e(d, d.empezar(dd));
        for (int i = 1; i <= filas; ++i) {
            e.antesDeConfirmar({fila(std::to_string(i))});
            e.despuesDeConfirmar();
        }
        CuentasEjecucion c;
        c.leidas = c.escritas = filas;
        e.terminar(EstadoEjecucion::Terminada, c);
        return e.id();
    }

private slots:
    // A file that is not a journal: refused, and left exactly as it was, mode and bytes, whether
    // opened to look or to write, by the program or the library.
    void noEsDiarioNoSeToca_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::newRow("a text file") << "texto";
        QTest::newRow("another program's SQLite database") << "otra";
    }
    void noEsDiarioNoSeToca()
    {
        QFETCH(QString, caso);
        const fs::path ruta = nuevo();
        if (caso == "texto") {
            std::ofstream(ruta) << std::string(5000, 'x');
        } else {
            sqlite::Conexion c(ruta.string(), true);
            c.ejecutar("create table clientes (nombre text)");
            c.ejecutar("insert into clientes values ('ana')");
        }
        fs::permissions(ruta, fs::perms(0644));
        const std::string antes = bytesDe(ruta);

        for (bool crear : {false, true}) {
            try {
                Diario::abrir(ruta, crear);
                QFAIL("opened");
            } catch (const UserError& e) {
                QVERIFY2(texto(e).contains(QStringLiteral("no es un diario de envio-cli")), qPrintable(texto(e)));
            }
            QCOMPARE(modo(ruta), mode_t(0644));
            QVERIFY(bytesDe(ruta) == antes);
        }
        const CliRun c = runCli({"diario", "--diario", ruta.string()}, {});
        QVERIFY2(c.estado == 1, qPrintable(c.todo()));
        QVERIFY2(c.err.contains(QStringLiteral("no es un diario de envio-cli")), qPrintable(c.todo()));
        QCOMPARE(modo(ruta), mode_t(0644));
        QVERIFY(bytesDe(ruta) == antes);
        for (const char* aux : {"-wal", "-shm"})
            QVERIFY(!fs::exists(ruta.string() + aux));
    }

    // A row deleted from the file (or one put in) leaves the run's count and its rows at odds:
    // `diario ID` and `deshacer` say the journal is damaged instead of showing or undoing less.
    void filaQuitadaSeNota_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::newRow("a row deleted") << "borrada";
        QTest::newRow("a row added") << "agregada";
    }
    void filaQuitadaSeNota()
    {
        QFETCH(QString, caso);
        const fs::path ruta = nuevo();
        std::int64_t id = 0;
        {
            auto d = Diario::abrir(ruta, true);
            id = ejecucionTerminada(*d, 30);
            QCOMPARE(d->comprobarFilas(id).filas, 30);
        }
        {
            sqlite::Conexion c(ruta.string(), false);
            if (caso == "borrada")
                c.ejecutar("delete from filas where id = (select max(id) from filas)");
            else
                c.ejecutar("insert into filas (ejecucion, bloque, clave, anterior_tipo, anterior, nuevo_tipo, nuevo) "
                           "select ejecucion, bloque, 'x', anterior_tipo, anterior, nuevo_tipo, nuevo from filas limit 1");
        }
        const QString dice = caso == "borrada" ? QStringLiteral("escribió 30 filas y el diario guarda 29")
                                               : QStringLiteral("escribió 30 filas y el diario guarda 31");
        try {
            Diario::abrir(ruta, false)->comprobarFilas(id);
            QFAIL("a run with a row missing passed");
        } catch (const UserError& e) {
            QVERIFY2(texto(e).contains(dice), qPrintable(texto(e)));
        }
        const CliRun ver = runCli({"diario", std::to_string(id), "--diario", ruta.string()}, {});
        QVERIFY2(ver.estado == 1 && ver.err.contains(dice), qPrintable(ver.todo()));
        // Refused before any sign-in (the run's server, srv2, is never looked up).
        const CliRun deshacer =
            runCli({"deshacer", std::to_string(id), "--diario", ruta.string()}, {{"ENVIO_DESTINO_CLAVE", "x"}});
        QVERIFY2(deshacer.estado == 1 && deshacer.err.contains(dice), qPrintable(deshacer.todo()));
    }

    // The journal deleted, or another file put in its place, while a run writes: the next
    // write-ahead step stops the run (nothing more goes to the destination) and says so, and so
    // does its end.
    void diarioQuitadoDuranteLaEjecucion_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::newRow("deleted") << "borrado";
        QTest::newRow("replaced by another journal") << "reemplazado";
    }
    void diarioQuitadoDuranteLaEjecucion()
    {
        QFETCH(QString, caso);
        const fs::path ruta = nuevo();
        auto d = Diario::abrir(ruta, true);
        DiarioEjecucion e(*d, d->empezar(datos()));
        e.antesDeConfirmar({fila("1")});
        e.despuesDeConfirmar();
        if (caso == "borrado") {
            fs::remove(ruta);
        } else {
            const fs::path otro = nuevo();
            Diario::abrir(otro, true);
            fs::rename(otro, ruta);
        }
        try {
            e.antesDeConfirmar({fila("2")});
            QFAIL("wrote ahead into a journal no longer there");
        } catch (const UserError& error) {
            QVERIFY2(texto(error).contains(QStringLiteral("ya no está en su sitio")), qPrintable(texto(error)));
            QVERIFY2(texto(error).contains(QString::fromStdString(ruta.string())), qPrintable(texto(error)));
        }
        QVERIFY_THROWS_EXCEPTION(UserError, e.terminar(EstadoEjecucion::Detenida, {}));
    }

    // A run partly undone (its undo stopped) is never purged, nor is that undo: asking again
    // must still find both. A run wholly undone goes, old enough.
    void purgaGuardaLoDeshechoAMedias_data()
    {
        QTest::addColumn<bool>("completa");
        QTest::newRow("undo stopped midway") << false;
        QTest::newRow("undo complete") << true;
    }
    void purgaGuardaLoDeshechoAMedias()
    {
        QFETCH(bool, completa);
        const fs::path ruta = nuevo();
        auto d = Diario::abrir(ruta, true);
        DatosEjecucion dd = datos();
        dd.pid = procesoTerminado();
        const auto envio = ejecucionTerminada(*d, 5, dd);
        DatosEjecucion u = datos("deshacer");
        u.pid = procesoTerminado();
        u.deshace = envio;
        DiarioEjecucion deshacer(*d, d->empezar(u));
        deshacer.antesDeConfirmar({fila("5")});
        deshacer.despuesDeConfirmar();
        CuentasEjecucion c;
        c.escritas = 1;
        deshacer.terminar(completa ? EstadoEjecucion::Terminada : EstadoEjecucion::Detenida, c);
        if (completa)
            d->marcarDeshecha(envio, deshacer.id());

        const ResultadoPurga r = d->purgar("9999-01-01T00:00:00Z");
        QCOMPARE(bool(d->ejecucion(envio)), !completa);
        QCOMPARE(bool(d->ejecucion(deshacer.id())), !completa);
        QCOMPARE(r.olvidadas, completa ? 2 : 0);
        QCOMPARE(r.conservadas, completa ? 0 : 2);
        if (!completa)
            QCOMPARE(d->comprobarFilas(envio).filas, 5);
    }

    // A purge first marks what it forgets: a marked run is gone from every view and cannot be
    // undone, even while its rows are still being deleted; a purge cut short is finished by the
    // next one.
    void purgaMarcaAntesDeBorrar()
    {
        const fs::path ruta = nuevo();
        auto d = Diario::abrir(ruta, true);
        DatosEjecucion dd = datos();
        dd.pid = procesoTerminado();
        const auto id = ejecucionTerminada(*d, 3, dd);
        {
            sqlite::Conexion c(ruta.string(), false);
            c.ejecutar("update ejecuciones set estado = 'olvidada'");
        }
        QVERIFY(!d->ejecucion(id));
        QVERIFY(d->ejecuciones().empty());
        DatosEjecucion u = datos("deshacer");
        u.deshace = id;
        QVERIFY_THROWS_EXCEPTION(UserError, d->empezar(u));
        d->purgar("2000-01-01T00:00:00Z");
        sqlite::Conexion c(ruta.string(), false);
        sqlite::Sentencia s(c, "select count(*) from filas");
        s.paso();
        QCOMPARE(s.entero(0), std::int64_t(0));
    }

    // An undo and a run on the same destination company and kind never go at once (whichever
    // starts second is refused); two runs, or different companies or kinds, may.
    void deshacerJuntoAUnEnvio_data()
    {
        QTest::addColumn<QString>("primera");
        QTest::addColumn<QString>("segunda");
        QTest::addColumn<QString>("diferencia");
        QTest::addColumn<bool>("rechazada");
        QTest::newRow("undo beside a run") << "envio" << "deshacer" << "" << true;
        QTest::newRow("run beside an undo") << "deshacer" << "envio" << "" << true;
        QTest::newRow("two runs") << "envio" << "envio" << "" << false;
        QTest::newRow("undo beside a run of another company") << "envio" << "deshacer" << "compania" << false;
        QTest::newRow("undo beside a run of another kind") << "envio" << "deshacer" << "tipo" << false;
        QTest::newRow("undo beside a run that ended") << "envio" << "deshacer" << "terminada" << false;
        QTest::newRow("undo beside a run whose process is gone") << "envio" << "deshacer" << "muerta" << false;
    }
    void deshacerJuntoAUnEnvio()
    {
        QFETCH(QString, primera);
        QFETCH(QString, segunda);
        QFETCH(QString, diferencia);
        QFETCH(bool, rechazada);
        const fs::path ruta = nuevo();
        auto d = Diario::abrir(ruta, true);
        DatosEjecucion viejaDatos = datos();
        viejaDatos.pid = procesoTerminado();
        const auto vieja = ejecucionTerminada(*d, 2, viejaDatos);

        DatosEjecucion a = datos(primera.toStdString());
        if (primera == "deshacer")
            a.deshace = vieja;
        if (diferencia == "muerta")
            a.pid = procesoTerminado();
        const auto idA = d->empezar(a);
        if (diferencia == "terminada")
            d->terminar(idA, EstadoEjecucion::Terminada, {}, 0);

        DatosEjecucion b = datos(segunda.toStdString());
        if (segunda == "deshacer")
            b.deshace = vieja;
        if (diferencia == "compania")
            b.destinoCompania = "003";
        if (diferencia == "tipo")
            b.tipo = 4;
        try {
            d->empezar(b);
            QVERIFY(!rechazada);
        } catch (const UserError& e) {
            QVERIFY2(rechazada, qPrintable(texto(e)));
            QVERIFY2(texto(e).contains(QStringLiteral("La ejecución %1").arg(idA)) &&
                         texto(e).contains(QStringLiteral("sigue en curso sobre el mismo destino y tipo")),
                     qPrintable(texto(e)));
        }
    }
};

QTEST_GUILESS_MAIN(TestDiarioBordes)
#include "test_diario_bordes.moc"

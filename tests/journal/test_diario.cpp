// The journal file on its own: what a run leaves in it reads back byte for byte, the file is
// private, and a file that cannot be written says so and keeps what it held.
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>

#include "core/user_error.h"
#include "journal/diario.h"
#include "journal/sqlite.h"
#include "journal/valores.h"
#include "tests/support/journal_samples.h"

namespace fs = std::filesystem;
Q_DECLARE_METATYPE(db::Value)

namespace {

mode_t modo(const fs::path& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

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

QString texto(const std::exception& e) { return fromCp1252(e.what()); }

} // namespace

class TestDiario : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    int n_ = 0;
    fs::path nuevo() { return fs::path(tmp_.path().toStdString()) / ("diario" + std::to_string(++n_) + ".sqlite"); }

private slots:
    void valores_data()
    {
        QTest::addColumn<db::Value>("valor");
        std::string binario(70000, '\0');
        for (std::size_t i = 0; i < binario.size(); ++i)
            binario[i] = char(i * 7 + 3);
        QTest::newRow("null") << db::Value();
        QTest::newRow("empty text") << db::Value::text("");
        QTest::newRow("Windows-1252 bytes") << db::Value::text("Observaci\xf3n \x80 \x93\xbf\xf1" "and\xfa\x94 O'B");
        QTest::newRow("zero bytes and line ends") << db::Value::text(std::string("a\0b\r\n\0", 6));
        QTest::newRow("BLOB of 70,000 bytes") << db::Value::text(binario);
        QTest::newRow("trailing blanks") << db::Value::text("ART-1   ");
        QTest::newRow("exact") << db::Value::exact(-123456789, -2);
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
        const ValorGuardado g = guardarValor(valor);
        QCOMPARE(leerValor(g.tipo, g.bytes), valor);

        auto d = Diario::abrir(nuevo(), true);
        const auto id = d->empezar(datos());
        d->anotarBloque(id, 1, {fila("K\xd1", valor, valor)}, 0);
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
        DiarioEjecucion de(*d, id);
        de.antesDeConfirmar({fila("1", db::Value::text("a"), db::Value::text("A")),
                             fila("2", db::Value(), db::Value::text("B"))});
        de.despuesDeConfirmar();
        de.antesDeConfirmar({}); // a block that wrote nothing leaves nothing
        de.despuesDeConfirmar();
        de.antesDeConfirmar({fila("3", db::Value::text("c"), db::Value())});
        de.despuesDeConfirmar();
        de.antesDeConfirmar({fila("4", db::Value::text("d"), db::Value::text("D"))});

        // Read by another connection, as `envio-cli diario` would while the run is killed.
        {
            auto otro = Diario::abrir(ruta, false);
            QVERIFY(otro);
            const auto e = otro->ejecucion(id);
            QVERIFY(e);
            QCOMPARE(e->estado, EstadoEjecucion::EnCurso);
            QVERIFY(!e->cuentas);
            QCOMPARE(e->filasAnotadas, 4);
            QCOMPARE(e->filasDudosas, 1);
            QVERIFY(e->fin.empty());
            QStringList claves;
            otro->recorrerFilas(id, [&](const FilaDiario& f) {
                claves << QString::fromStdString(f.clave) + (f.confirmada ? "" : "?");
            });
            QCOMPARE(claves, (QStringList{"1", "2", "3", "4?"}));
        }

        de.despuesDeConfirmar();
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
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$").match(QString::fromStdString(e->inicio)).hasMatch());
        QVERIFY(e->fin >= e->inicio);
    }

    // Newest first; an undo points at its run and the run at its undo.
    void lista()
    {
        auto d = Diario::abrir(nuevo(), true);
        const auto a = d->empezar(datos());
        const auto b = d->empezar(datos());
        DatosEjecucion deshacer = datos("deshacer");
        deshacer.deshace = a;
        const auto c = d->empezar(deshacer);
        d->marcarDeshecha(a, c);
        const auto todas = d->ejecuciones();
        QCOMPARE(todas.size(), std::size_t(3));
        QCOMPARE(todas[0].id, c);
        QCOMPARE(todas[1].id, b);
        QCOMPARE(todas[2].id, a);
        QCOMPARE(todas[0].deshace, std::optional<std::int64_t>(a));
        QCOMPARE(todas[2].deshechaPor, std::optional<std::int64_t>(c));
        QVERIFY(!todas[1].deshechaPor);
        QVERIFY(!d->ejecucion(999));
    }

    // One row per key, newest first; a key written twice goes back to what it held before
    // the first write, from what the last one left.
    void paraDeshacer()
    {
        auto d = Diario::abrir(nuevo(), true);
        const auto id = d->empezar(datos());
        const auto otra = d->empezar(datos());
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
        QCOMPARE(vistas, (QStringList{"DUP:original>segunda?", "X:<null>>x"}));
        QCOMPARE(d->clavesParaDeshacer(id), 2);
        QCOMPARE(d->clavesParaDeshacer(otra), 1);
    }

    // Born 0600 whatever the umask; a readable file of ours is narrowed.
    void permisos()
    {
        const fs::path ruta = nuevo();
        const mode_t antes = ::umask(0);
        Diario::abrir(ruta, true)->empezar(datos());
        ::umask(antes);
        QCOMPARE(modo(ruta), mode_t(0600));
        for (const char* aux : {"-wal", "-shm"})
            if (fs::exists(ruta.string() + aux))
                QCOMPARE(modo(ruta.string() + aux), mode_t(0600));

        fs::permissions(ruta, fs::perms(0644));
        Diario::abrir(ruta, true);
        QCOMPARE(modo(ruta), mode_t(0600));
    }

    void sinArchivo() { QVERIFY(!Diario::abrir(nuevo(), false)); }

    void archivosQueNoSirven_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::addColumn<QString>("dice");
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
            c.ejecutar("insert into version values (99)");
        } else {
            ruta = ruta.parent_path() / "no-existe" / "diario.sqlite";
        }
        try {
            Diario::abrir(ruta, true);
            QFAIL("opened");
        } catch (const UserError& e) {
            QVERIFY2(texto(e).contains(dice), qPrintable(texto(e)));
            QVERIFY2(texto(e).contains(QString::fromStdString(ruta.string())), qPrintable(texto(e)));
        }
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
        QVERIFY2(error.startsWith(QStringLiteral("No se puede escribir en el diario ") + QString::fromStdString(ruta.string())),
                 qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("disco")), qPrintable(error));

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
        {
            sqlite::Conexion c(ruta.string(), false);
            c.ejecutar("update ejecuciones set inicio = '2020-01-01T00:00:00Z' where id = 1");
        }
        const auto nueva = d->empezar(datos());
        d->anotarBloque(nueva, 1, {fila("2", db::Value::text("b"), db::Value::text("y"))}, 0);
        QCOMPARE(d->purgar("2021-01-01T00:00:00Z"), 1);
        QVERIFY(!d->ejecucion(vieja));
        QVERIFY(d->ejecucion(nueva));
        QCOMPARE(d->ejecucion(nueva)->filasAnotadas, 1);
        d.reset();
        // The old value is gone from the file itself, not only from the tables.
        std::ifstream in(ruta, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        QVERIFY(bytes.find("secreto viejo") == std::string::npos);
    }
};

QTEST_GUILESS_MAIN(TestDiario)
#include "test_diario.moc"

// envio-cli as a real process on local installations (embedded, no server): hostile text
// stored in the databases, the report file and standard output that cannot be written.
#include <QtTest>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "cli/ejecutor.h"
#include "db/database.h"
#include "db/query.h"
#include "db/transaction.h"
#include "fixtures/fixtures.h"
#include "tests/support/cli_runner.h"

namespace fs = std::filesystem;

namespace {

// Keys that a terminal or a spreadsheet would obey: clear the screen, set the window title,
// a formula. They exist in the origin only, so they come out as missing keys.
const std::string kBorrarPantalla = "\x1b[2J";
const std::string kTitulo = "\x1b]0;TITULO\x07";
const std::string kFormula = "=1+2";

QByteArray leer(const fs::path& archivo)
{
    QFile f(QString::fromStdString(archivo.string()));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no se puede leer>");
}

void escribir(const fs::path& archivo, const std::string& contenido)
{
    std::ofstream(archivo, std::ios::binary | std::ios::trunc) << contenido;
}

} // namespace

class TestSalidaSegura : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    fs::path origen_, destino_;
    QString programa_;

    struct Corrida {
        int estado = -1;
        QByteArray out, err;
    };

    fs::path ruta(const std::string& nombre) const { return fs::path(tmp_.path().toStdString()) / nombre; }

    QStringList argumentos(QStringList mas = {}) const
    {
        QStringList a = {QStringLiteral("--origen-servidor"), QString::fromStdString(origen_.string()),
                         QStringLiteral("--origen-usuario"), QStringLiteral("SYSDBA"),
                         QStringLiteral("--origen-compania"), QStringLiteral("001"),
                         QStringLiteral("--destino-servidor"), QString::fromStdString(destino_.string()),
                         QStringLiteral("--destino-usuario"), QStringLiteral("SYSDBA"),
                         QStringLiteral("--destino-compania"), QStringLiteral("001"),
                         QStringLiteral("--tipo"), QStringLiteral("TERCEROS")};
        return a + mas;
    }

    // stdout to `salida` when given (a file or a device), else read back.
    Corrida correr(const QStringList& args, const QString& salida = {}) const
    {
        // Local installations: the engine checks no password, but one is never asked for.
        const CliRun r = runCliProcess(args,
                                       cliEnvironment({{QStringLiteral("ENVIO_ORIGEN_CLAVE"), QStringLiteral("local")},
                                                       {QStringLiteral("ENVIO_DESTINO_CLAVE"), QStringLiteral("local")}}),
                                       {}, salida);
        return {r.estado, r.outBytes, r.errBytes};
    }

    std::unique_ptr<db::Database> compania(const fs::path& servidor) const
    {
        auto d = std::make_unique<db::Database>();
        d->setPath((servidor / "datos" / "001" / "tavlora.fdb").string());
        d->params().set("User_Name", "SYSDBA");
        d->connect();
        return d;
    }

    // Key and copied value of every destination row.
    std::map<std::string, std::string> destino() const
    {
        auto d = compania(destino_);
        db::Query q(*d, d->defaultTransaction());
        q.setSql("select TERC_NIT, TERC_OBS from TERCEROS");
        std::map<std::string, std::string> r;
        for (q.open(); !q.eof(); q.next())
            r[q.asString(0)] = q.field(1).isNull() ? "<null>" : q.asString(1);
        q.close();
        d->disconnect();
        return r;
    }

    // The files a directory holds: a report written in place leaves nothing else behind.
    static QStringList archivos(const fs::path& dir)
    {
        return QDir(QString::fromStdString(dir.string())).entryList(QDir::Files | QDir::System, QDir::Name);
    }

    // A run that overwrites every destination row but the refused one; its journal id.
    std::int64_t envioQueEscribe() const
    {
        {
            auto d = compania(destino_);
            d->execute("update TERCEROS set TERC_OBS = 'antes del envío' where TERC_NIT <> 'O''B'");
            d->disconnect();
        }
        const CliRun r = runCliProcess(argumentos(),
                                       cliEnvironment({{QStringLiteral("ENVIO_ORIGEN_CLAVE"), QStringLiteral("local")},
                                                       {QStringLiteral("ENVIO_DESTINO_CLAVE"), QStringLiteral("local")}}));
        if (r.ejecucion() <= 0 || r.cuenta(QStringLiteral("Actualizadas")) <= 0)
            qWarning("%s", qPrintable(r.todo()));
        return r.ejecucion();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp_.isValid());
        programa_ = cliProgram();
        QVERIFY2(QFileInfo(programa_).isExecutable(), qPrintable(programa_));

        fixtures::ServerOptions o;
        o.companies = {{"001", "Compa\xf1\xed" "a Andina S.A."}};
        o.rowsPerKind = 3;
        origen_ = ruta("origen");
        fixtures::buildServer(origen_, o);
        o.originHalf = false;
        destino_ = ruta("destino");
        fixtures::buildServer(destino_, o);

        {
            auto d = compania(origen_);
            db::Transaction tr(*d);
            db::Query q(*d, tr);
            q.setSql("insert into TERCEROS (TERC_NIT, TERC_NOMBRE, TERC_OBS, TERC_FECHA_CREA) "
                     "values (?, 'Hostil', 'obs', current_date)");
            for (const std::string& clave : {kBorrarPantalla, kTitulo, kFormula}) {
                q.setParam(0, db::Value::text(clave));
                q.execute();
            }
            tr.commit();
            d->disconnect();
        }
        {
            // The destination refuses one row with a message that would set the window title.
            auto d = compania(destino_);
            d->execute("create exception RECHAZO_HOSTIL 'Rechazada: @1'");
            d->execute("create trigger T_RECHAZO_HOSTIL for TERCEROS before update as begin "
                       "if (new.TERC_NIT = 'O''B') then exception RECHAZO_HOSTIL using "
                       "(ascii_char(27) || ']0;PWNED' || ascii_char(7) || ascii_char(27) || '[2J'); end");
            d->disconnect();
        }
    }

    // Keys and server messages reach the terminal escaped, never as control sequences; the
    // CSV keeps the keys as stored but a formula only as text.
    void textoHostil()
    {
        const fs::path informe = ruta("hostil.csv");
        const Corrida c = correr(argumentos({QStringLiteral("--report"), QString::fromStdString(informe.string())}));
        QVERIFY2(c.estado == SalidaFilasConProblemas, c.out + c.err);
        for (const QByteArray& t : {c.out, c.err}) {
            QVERIFY2(!t.contains('\x1b'), t.toPercentEncoding());
            QVERIFY2(!t.contains('\x07'), t.toPercentEncoding());
        }
        QVERIFY2(c.out.contains("\n  \\x1b[2J\n"), c.out);
        QVERIFY2(c.out.contains("\n  \\x1b]0;TITULO\\x07\n"), c.out);
        QVERIFY2(c.out.contains("\n  =1+2\n"), c.out);
        QVERIFY2(c.out.contains("\\x1b]0;PWNED\\x07\\x1b[2J"), c.out);

        const QByteArray csv = leer(informe);
        QVERIFY2(csv.contains("\r\n'=1+2,no encontrada,,,\r\n"), csv);
        QVERIFY2(csv.contains(QByteArray::fromStdString("\r\n" + kBorrarPantalla + ",no encontrada,,,\r\n")), csv);
        QVERIFY2(csv.contains(QByteArray::fromStdString("\r\n" + kTitulo + ",no encontrada,,,\r\n")), csv);
        QVERIFY2(csv.contains("\r\nO'B,fallida,"), csv);
        QCOMPARE(archivos(informe.parent_path()).filter(QStringLiteral("hostil")), QStringList{QStringLiteral("hostil.csv")});
    }

    // In JSON the same keys and messages are JSON strings holding exactly the stored text:
    // control characters escaped as JSON escapes them, never as terminal text, and no raw
    // control byte on standard output.
    void textoHostilEnJson()
    {
        const Corrida c = correr(argumentos({QStringLiteral("--json")}));
        QCOMPARE(c.estado, int(SalidaFilasConProblemas)); // O'B is refused
        QVERIFY2(!c.out.contains('\x1b') && !c.out.contains('\x07'), c.out);
        QVERIFY2(c.out.contains("\\u001b"), c.out);
        QJsonParseError error;
        const QJsonObject j = QJsonDocument::fromJson(c.out, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        QStringList faltan;
        for (const QJsonValue& v : j.value("noEncontradas").toArray())
            faltan << v.toString();
        for (const std::string& clave : {kBorrarPantalla, kTitulo, kFormula})
            QVERIFY2(faltan.contains(QString::fromStdString(clave)), qPrintable(faltan.join(QLatin1Char('|'))));
        const QJsonArray fallidas = j.value("fallidas").toArray();
        QCOMPARE(fallidas.size(), 1);
        QCOMPARE(fallidas.at(0).toObject().value("clave").toString(), QStringLiteral("O'B"));
        QVERIFY2(fallidas.at(0).toObject().value("mensaje").toString().contains(QStringLiteral("\x1b]0;PWNED\x07\x1b[2J")),
                 qPrintable(fallidas.at(0).toObject().value("mensaje").toString()));
        QVERIFY(!c.out.contains("\\\\x1b"));
    }

    // A report path that names a password file, however written, is a usage error: the file
    // keeps its password and nothing is connected or written.
    void informeSobreArchivoDeClave_data()
    {
        QTest::addColumn<QString>("como");
        QTest::addColumn<QString>("lado");
        QTest::addColumn<QString>("orden");
        QTest::newRow("same path") << "igual" << "origen" << "";
        QTest::newRow("another spelling") << "relativa" << "destino" << "";
        QTest::newRow("symbolic link") << "enlace" << "origen" << "";
        QTest::newRow("hard link") << "duro" << "destino" << "";
        // The undo of a run that did write: it must not restore anything before refusing.
        QTest::newRow("undo, same path") << "igual" << "destino" << "deshacer";
        QTest::newRow("undo, hard link") << "duro" << "destino" << "deshacer";
    }
    void informeSobreArchivoDeClave()
    {
        QFETCH(QString, como);
        QFETCH(QString, lado);
        QFETCH(QString, orden);
        const fs::path dir = ruta("claves-" + orden.toStdString() + como.toStdString());
        fs::create_directories(dir / "sub");
        const fs::path clave = dir / "clave.pw";
        escribir(clave, "secreta\n");
        fs::path informe = clave;
        if (como == "relativa")
            informe = dir / "sub" / ".." / "." / "clave.pw";
        else if (como == "enlace")
            fs::create_symlink(clave, informe = dir / "enlace.csv");
        else if (como == "duro")
            fs::create_hard_link(clave, informe = dir / "duro.csv");
        QStringList args = argumentos();
        if (orden == QLatin1String("deshacer")) {
            args = QStringList{QStringLiteral("deshacer"), QString::number(envioQueEscribe())};
        }
        const auto antes = destino();

        const Corrida c = correr(args + QStringList{QStringLiteral("--%1-clave-archivo").arg(lado),
                                                    QString::fromStdString(clave.string()), QStringLiteral("--report"),
                                                    QString::fromStdString(informe.string())});
        QCOMPARE(c.estado, int(SalidaErrorDeUso));
        QVERIFY2(c.err.contains("el informe no puede escribirse sobre el archivo de clave"), c.err);
        QVERIFY(c.out.isEmpty());
        QCOMPARE(leer(clave), QByteArray("secreta\n"));
        QVERIFY(destino() == antes);
    }

    // A run that fails before the end leaves an older report as it was, and no temporary file.
    void informeAnteriorIntacto()
    {
        const fs::path dir = ruta("anterior");
        fs::create_directories(dir);
        const fs::path informe = dir / "informe.csv";
        escribir(informe, "clave,resultado,mensaje\r\nVIEJA,no encontrada,\r\n");
        QStringList args = argumentos({QStringLiteral("--report"), QString::fromStdString(informe.string())});
        args[args.indexOf(QStringLiteral("--destino-servidor")) + 1] = QString::fromStdString(ruta("no-existe").string());
        const Corrida c = correr(args);
        QVERIFY2(c.estado == SalidaSinConexion, c.out + c.err);
        QCOMPARE(leer(informe), QByteArray("clave,resultado,mensaje\r\nVIEJA,no encontrada,\r\n"));
        QCOMPARE(archivos(dir), QStringList{QStringLiteral("informe.csv")});

        // The next good run replaces it whole.
        const Corrida bien = correr(argumentos({QStringLiteral("--dry-run"), QStringLiteral("--report"),
                                                QString::fromStdString(informe.string())}));
        QVERIFY2(bien.estado == SalidaFilasConProblemas, bien.out + bien.err);
        const QByteArray nuevo = leer(informe);
        QVERIFY2(nuevo.startsWith("clave,resultado,mensaje,valor_actual,valor_nuevo\r\n") && !nuevo.contains("VIEJA") &&
                     nuevo.contains("'=1+2,no encontrada,"),
                 nuevo);
        QCOMPARE(archivos(dir), QStringList{QStringLiteral("informe.csv")});
    }

    // A report that cannot be written, or that would replace something that is not a file,
    // is a usage error before anything is connected.
    void informeImposible_data()
    {
        QTest::addColumn<QString>("ruta");
        QTest::addColumn<QByteArray>("mensaje");
        QTest::newRow("missing directory") << "no-existe/informe.csv" << QByteArray("no se puede escribir el informe");
        QTest::newRow("a directory") << "." << QByteArray("debe ser un archivo común");
        QTest::newRow("a device") << "/dev/null" << QByteArray("debe ser un archivo común");
        QTest::newRow("a FIFO") << "fifo" << QByteArray("debe ser un archivo común");
    }
    void informeImposible()
    {
        QFETCH(QString, ruta);
        QFETCH(QByteArray, mensaje);
        const fs::path fifo = this->ruta("fifo");
        if (ruta == QLatin1String("fifo") && !fs::exists(fifo))
            QCOMPARE(mkfifo(fifo.c_str(), 0600), 0);
        const QString completa = ruta.startsWith(QLatin1Char('/'))
                                     ? ruta
                                     : QString::fromStdString((this->ruta(".") / ruta.toStdString()).string());
        const auto antes = destino();
        const Corrida c = correr(argumentos({QStringLiteral("--report"), completa}));
        QCOMPARE(c.estado, int(SalidaErrorDeUso));
        QVERIFY2(c.err.contains(mensaje), c.err);
        QVERIFY(c.out.isEmpty());
        QVERIFY(destino() == antes);
        struct stat st {};
        QCOMPARE(::stat("/dev/null", &st), 0);
        QVERIFY(S_ISCHR(st.st_mode));
    }

    // The undo's summary escapes keys and server messages as the run's does: a key the undo
    // finds gone, one changed since and one whose restore the server refuses with a message
    // that would set the window title.
    void textoHostilAlDeshacer()
    {
        {
            auto d = compania(destino_);
            db::Transaction tr(*d);
            db::Query q(*d, tr);
            q.setSql("insert into TERCEROS (TERC_NIT, TERC_NOMBRE, TERC_OBS, TERC_FECHA_CREA) "
                     "values (?, 'Hostil', 'antes', current_date)");
            for (const std::string& clave : {kBorrarPantalla, kTitulo, kFormula}) {
                q.setParam(0, db::Value::text(clave));
                q.execute();
            }
            tr.commit();
            d->disconnect();
        }
        const std::int64_t id = envioQueEscribe();
        QVERIFY(id > 0);
        {
            auto d = compania(destino_);
            d->execute("delete from TERCEROS where TERC_NIT = '" + kBorrarPantalla + "'");
            d->execute("update TERCEROS set TERC_OBS = 'otra' where TERC_NIT = '" + kTitulo + "'");
            d->execute("create trigger T_RECHAZO_DESHACER for TERCEROS before update as begin "
                       "if (new.TERC_NIT = '=1+2') then exception RECHAZO_HOSTIL using "
                       "(ascii_char(27) || ']0;DESHECHO' || ascii_char(7)); end");
            d->disconnect();
        }
        const Corrida c = correr({QStringLiteral("deshacer"), QString::number(id)});
        {
            auto d = compania(destino_);
            d->execute("drop trigger T_RECHAZO_DESHACER");
            d->execute("delete from TERCEROS where TERC_NOMBRE = 'Hostil'");
            d->disconnect();
        }
        QVERIFY2(c.estado == SalidaFilasConProblemas, c.out + c.err);
        for (const QByteArray& t : {c.out, c.err}) {
            QVERIFY2(!t.contains('\x1b'), t.toPercentEncoding());
            QVERIFY2(!t.contains('\x07'), t.toPercentEncoding());
        }
        QVERIFY2(c.out.contains("\n  \\x1b[2J\n"), c.out);
        QVERIFY2(c.out.contains("\n  \\x1b]0;TITULO\\x07\n"), c.out);
        QVERIFY2(c.out.contains("\\x1b]0;DESHECHO\\x07"), c.out);
    }

    // What the JSON says of each link: a local directory is not remote, and a side whose
    // company was never attached is unknown (null), not "no".
    void enlaceEnJson_data()
    {
        QTest::addColumn<bool>("destinoExiste");
        QTest::newRow("both attached") << true;
        QTest::newRow("destination company missing") << false;
    }
    void enlaceEnJson()
    {
        QFETCH(bool, destinoExiste);
        QStringList args = argumentos({QStringLiteral("--dry-run"), QStringLiteral("--json")});
        if (!destinoExiste)
            args[args.indexOf(QStringLiteral("--destino-compania")) + 1] = QStringLiteral("999");
        const Corrida c = correr(args);
        const QJsonObject j = QJsonDocument::fromJson(c.out).object();
        QVERIFY2(!j.isEmpty(), c.out + c.err);
        QCOMPARE(j.value("estadoSalida").toInt(), c.estado);
        if (!destinoExiste)
            QCOMPARE(c.estado, int(SalidaSinConexion));
        const QJsonObject origen = j.value("origen").toObject().value("enlace").toObject();
        for (const char* campo : {"remoto", "cifrado", "comprimido"}) {
            QVERIFY2(origen.value(campo).isBool() && !origen.value(campo).toBool(), campo);
            const QJsonValue v = j.value("destino").toObject().value("enlace").toObject().value(campo);
            if (destinoExiste)
                QVERIFY2(v.isBool() && !v.toBool(), campo);
            else
                QVERIFY2(v.isNull(), campo);
        }
    }

    // Standard output that cannot take the text is an error with status 2: the help, and a
    // transfer, which then writes nothing to the destination.
    void salidaLlena()
    {
        const Corrida ayuda = correr({QStringLiteral("--help")}, QStringLiteral("/dev/full"));
        QCOMPARE(ayuda.estado, int(SalidaErrorDeUso));
        QVERIFY2(ayuda.err.contains("no se pudo escribir en la salida estándar"), ayuda.err);

        {
            // A row that the transfer will change back.
            auto d = compania(destino_);
            d->execute("update TERCEROS set TERC_OBS = 'cambiada' where TERC_NIT = '800000001'");
            d->disconnect();
        }
        const auto antes = destino();
        QCOMPARE(antes.at("800000001"), std::string("cambiada"));
        const fs::path informe = ruta("salida-llena.csv");
        const Corrida envio = correr(argumentos({QStringLiteral("--report"), QString::fromStdString(informe.string())}),
                                     QStringLiteral("/dev/full"));
        QCOMPARE(envio.estado, int(SalidaErrorDeUso));
        QVERIFY2(envio.err.contains("no se pudo escribir en la salida estándar"), envio.err);
        QVERIFY(destino() == antes);
        QVERIFY(!fs::exists(informe));

        // The same run with a writable output does write.
        const Corrida bien = correr(argumentos());
        QVERIFY2(bien.estado == SalidaFilasConProblemas, bien.out + bien.err);
        QCOMPARE(destino().at("800000001"), fixtures::observation("TERCEROS", "001", true, "800000001"));
    }
};

QTEST_GUILESS_MAIN(TestSalidaSegura)
#include "test_salida_segura.moc"

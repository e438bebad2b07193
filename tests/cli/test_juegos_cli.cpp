// What the operator reads of a value is what the column holds, in the column's own character
// set: the dry run's sample, both reports, `diario` and its JSON, for both engines; the bytes
// written stay the origin's. Keys chosen with --claves are looked for in the key column's set,
// and one that set cannot hold is reported as typed.
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>

#include "db/database.h"
#include "db/query.h"
#include "fixtures/fixtures.h"
#include "tests/support/cli_runner.h"
#include "tests/support/company_servers.h"
#include "tests/support/server_temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* Clave = "ART-000001";

QString leer(const QString& ruta)
{
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The value_nuevo field of the report's line for `clave` (the fixture's values hold no comma
// or quote, so a split is enough).
QString nuevoEnInforme(const QString& csv, const QString& clave)
{
    for (const QString& linea : csv.split(QStringLiteral("\r\n"))) {
        const QStringList campos = linea.split(QLatin1Char(','));
        if (campos.size() == 5 && campos[0] == clave)
            return campos[4];
    }
    return QStringLiteral("<sin línea>");
}

} // namespace

class TestJuegosCli : public QObject {
    Q_OBJECT

    CompanyServers servers_;
    std::unique_ptr<ServerTempDir> tmp_;
    int n_ = 0;

    db::Value valor(const fs::path& servidor) const
    {
        auto d = servers_.company(servidor);
        db::Query q(*d, d->defaultTransaction());
        q.setSql("select arti_obs from articulo where arti_cod = ?");
        q.setParam(0, db::Value::text(Clave));
        q.open();
        return q.eof() ? db::Value::text("<sin fila>") : q.field(0);
    }

    // Origin and destination whose ARTI_OBS is the given column type, and one row whose value
    // differs: the origin's `valor`.
    std::pair<fs::path, fs::path> servidores(const std::string& tipoOrigen, const std::string& tipoDestino,
                                             const std::string& bytes)
    {
        const fs::path base = tmp_->path() / std::to_string(++n_);
        fixtures::ServerOptions o, d;
        o.rowsPerKind = d.rowsPerKind = 2;
        o.companies = d.companies = {{"001", "Uno"}};
        d.originHalf = false;
        fixtures::buildServer(base / "origen", o);
        fixtures::buildServer(base / "destino", d);
        for (const auto& [lado, tipo] : {std::pair{base / "origen", tipoOrigen}, std::pair{base / "destino", tipoDestino}}) {
            servers_.exec(lado, "alter table articulo drop arti_obs");
            servers_.exec(lado, "alter table articulo add arti_obs " + tipo);
            // Where it was: the window's engine finds the column by its place.
            servers_.exec(lado, "alter table articulo alter arti_obs position 18");
            servers_.exec(lado, "delete from articulo where arti_cod not in ('ART-000001', 'ART-000002')");
        }
        servers_.exec(base / "origen", "update articulo set arti_obs = ?", {db::Value::text("otro")});
        servers_.exec(base / "origen", "update articulo set arti_obs = ? where arti_cod = ?",
            {db::Value::text(bytes), db::Value::text(Clave)});
        servers_.exec(base / "destino", "update articulo set arti_obs = 'otro'");
        return {base / "origen", base / "destino"};
    }

    std::vector<std::string> envio(const fs::path& origen, const fs::path& destino, bool porFila,
                                   std::vector<std::string> mas) const
    {
        if (porFila)
            mas.insert(mas.begin(), "--por-fila");
        return servers_.sendArgs(origen, destino, "ARTICULOS", mas);
    }
    CliRun correr(const std::vector<std::string>& args) const { return servers_.run(args); }

private slots:
    void initTestCase() { tmp_ = std::make_unique<ServerTempDir>(); }

    // (column set, the stored bytes, the text every view must show), both engines.
    void valorEnSuJuego_data()
    {
        QTest::addColumn<QString>("juego");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("texto");
        QTest::addColumn<bool>("porFila");
        const struct {
            const char* juego;
            QByteArray bytes;
            QString texto;
        } casos[] = {
            {"WIN1252", QByteArray("a\xf1o \x80 5 \xbfqu\xe9?"), QString::fromUtf8("año € 5 ¿qué?")},
            {"UTF8", QByteArray("emoji \xf0\x9f\x98\x80 cuatro bytes \xc3\xb1"),
             QString::fromUtf8("emoji 😀 cuatro bytes ñ")},
            {"NONE", QByteArray("a\xf1o \x80 5"), QString::fromUtf8("año € 5")},
            {"WIN1251", QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2"), QString::fromUtf8("Привет")},
        };
        for (const auto& c : casos)
            for (const bool porFila : {false, true})
                QTest::addRow("%s, %s", c.juego, porFila ? "por fila" : "bloques")
                    << QString::fromLatin1(c.juego) << c.bytes << c.texto << porFila;
    }
    void valorEnSuJuego()
    {
        QFETCH(QString, juego);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, texto);
        QFETCH(bool, porFila);
        const std::string tipo = "varchar(60) character set " + juego.toStdString();
        const auto [origen, destino] = servidores(tipo, tipo, bytes.toStdString());
        QTemporaryDir dir;
        const QString diario = dir.filePath("diario.sqlite");
        const QString entrecomillado = QLatin1Char('"') + texto + QLatin1Char('"');

        // The dry run's sample and its report.
        const CliRun simulacion = correr(envio(origen, destino, porFila,
                                               {"--dry-run", "--report", dir.filePath("vista.csv").toStdString()}));
        QVERIFY2(simulacion.out.contains(QStringLiteral("ART-000001: \"otro\" -> ") + entrecomillado),
                 qPrintable(simulacion.todo()));
        QCOMPARE(nuevoEnInforme(leer(dir.filePath("vista.csv")), Clave), texto);

        // The run's report, then the journal's view of it.
        const CliRun envioC = correr(envio(origen, destino, porFila,
                                           {"--diario", diario.toStdString(), "--report",
                                            dir.filePath("envio.csv").toStdString()}));
        QVERIFY2(envioC.estado == 0, qPrintable(envioC.todo()));
        QCOMPARE(nuevoEnInforme(leer(dir.filePath("envio.csv")), Clave), texto);
        QCOMPARE(valor(destino), valor(origen));
        QCOMPARE(QByteArray::fromStdString(valor(destino).bytes()), bytes);

        const std::string id = std::to_string(envioC.ejecucion());
        const CliRun vista = correr({"diario", id, "--diario", diario.toStdString()});
        QVERIFY2(vista.out.contains(QStringLiteral("ART-000001: \"otro\" -> ") + entrecomillado), qPrintable(vista.todo()));
        // Beside the links, with what describes the run, not after the offer to undo it.
        QVERIFY2(vista.out.contains(QRegularExpression(QStringLiteral("\n  Enlaces:[^\n]*\n  Juegos: +claves [^,]+, valores ") +
                                                       juego + QStringLiteral("\n"))),
                 qPrintable(vista.todo()));
        const CliRun json = correr({"diario", id, "--diario", diario.toStdString(), "--json"});
        const QJsonObject e = json.json().value("ejecucion").toObject();
        QCOMPARE(e.value("juegos").toObject().value("valores").toString(), juego);
        const QJsonArray filas = e.value("filas").toArray();
        QCOMPARE(filas.size(), 1);
        QCOMPARE(filas.at(0).toObject().value("escrito").toString(), texto);
        QCOMPARE(filas.at(0).toObject().value("anterior").toString(), QStringLiteral("otro"));
        const CliRun csv = correr({"diario", id, "--diario", diario.toStdString(), "--report",
                                   dir.filePath("diario.csv").toStdString()});
        QVERIFY2(csv.estado == 0, qPrintable(csv.todo()));
        const QString filasCsv = leer(dir.filePath("diario.csv"));
        QVERIFY2(filasCsv.contains(QStringLiteral("ART-000001,otro,no,") + texto + QStringLiteral(",no,")),
                 qPrintable(filasCsv));
    }

    // A value with blanks past a shorter destination column is kept without them: every view
    // says what the destination holds, not what the origin sent.
    void blancosPasadaLaColumna_data()
    {
        QTest::addColumn<bool>("porFila");
        QTest::newRow("bloques") << false;
        QTest::newRow("por fila") << true;
    }
    void blancosPasadaLaColumna()
    {
        QFETCH(bool, porFila);
        const std::string efes(30, 'F');
        const auto [origen, destino] = servidores("varchar(60)", "varchar(30)", efes + "     ");
        QTemporaryDir dir;
        const QString diario = dir.filePath("diario.sqlite");
        const CliRun envioC = correr(envio(origen, destino, porFila,
                                           {"--diario", diario.toStdString(), "--report",
                                            dir.filePath("envio.csv").toStdString()}));
        QVERIFY2(envioC.estado == 0, qPrintable(envioC.todo()));
        QCOMPARE(valor(destino).bytes(), efes);
        QCOMPARE(nuevoEnInforme(leer(dir.filePath("envio.csv")), Clave), QString::fromStdString(efes));
        const CliRun json = correr({"diario", std::to_string(envioC.ejecucion()), "--diario", diario.toStdString(), "--json"});
        const QJsonArray filas = json.json().value("ejecucion").toObject().value("filas").toArray();
        QCOMPARE(filas.size(), 1);
        QCOMPARE(filas.at(0).toObject().value("escrito").toString(), QString::fromStdString(efes));
        // The undo finds what the run wrote, so it puts the old value back.
        const CliRun deshacer = correr({"deshacer", std::to_string(envioC.ejecucion()), "--diario", diario.toStdString()});
        QVERIFY2(deshacer.estado == 0, qPrintable(deshacer.todo()));
        QCOMPARE(valor(destino).bytes(), std::string("otro"));
    }

    // Chosen keys the key column's set cannot hold are reported as typed and never looked
    // for; the others are found as the column holds them.
    void clavesFueraDelJuego()
    {
        const auto [origen, destino] = servidores("varchar(60)", "varchar(60)", "nuevo");
        QTemporaryDir dir;
        const QString claves = dir.filePath("claves.txt");
        {
            QFile f(claves);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("ART-000001\n\xe2\x80\xaeRLO\n\xf0\x9f\x98\x80" "emoji\nNO-EST\xc3\x81\n");
        }
        const std::string informe = dir.filePath("informe.csv").toStdString();
        const CliRun c = correr(envio(origen, destino, false,
                                      {"--sin-diario", "--claves", claves.toStdString(), "--report", informe, "--json"}));
        QCOMPARE(c.estado, 1);
        const QJsonObject j = c.json();
        QVERIFY2(!j.isEmpty(), qPrintable(c.todo()));
        QCOMPARE(j.value("cuentas").toObject().value("actualizadas").toInt(), 1);
        QCOMPARE(j.value("noRepresentables").toArray(),
                 (QJsonArray{QString::fromUtf8("\u202eRLO"), QString::fromUtf8("😀emoji")}));
        QCOMPARE(j.value("faltanEnOrigen").toArray(), QJsonArray{QString::fromUtf8("NO-ESTÁ")});
        const QString csv = leer(QString::fromStdString(informe));
        QVERIFY2(csv.contains(QString::fromUtf8("😀emoji,no representable en ")), qPrintable(csv));
        QVERIFY2(csv.contains(QString::fromUtf8("NO-ESTÁ,no está en el origen")), qPrintable(csv));

        const CliRun texto = correr(envio(origen, destino, false, {"--sin-diario", "--claves", claves.toStdString()}));
        QVERIFY2(texto.out.contains(QStringLiteral("la columna clave no puede tener")), qPrintable(texto.todo()));
        // The reordering mark is shown escaped, never applied to the terminal.
        QVERIFY2(!texto.out.contains(QString::fromUtf8("\u202e")), qPrintable(texto.todo()));
        QVERIFY2(texto.out.contains(QString::fromUtf8("😀emoji")), qPrintable(texto.todo()));
        QVERIFY2(texto.out.contains(QString::fromUtf8("NO-ESTÁ")), qPrintable(texto.todo()));
    }
};

QTEST_GUILESS_MAIN(TestJuegosCli)
#include "test_juegos_cli.moc"

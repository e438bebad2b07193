// A trigger's message reaches the summary, the report and the JSON with its accents: the
// server sends metadata text in UTF-8, whatever the connection's character set.
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include "db/database.h"
#include "fixtures/fixtures.h"
#include "tests/support/cli_runner.h"
#include "tests/support/server_temp_dir.h"

// Runs the CLI end to end against two fixture servers built once for all rows, where only the
// destination carries a trigger that rejects one article's update with a custom exception message.
class TestMensajesCli : public QObject {
    Q_OBJECT

    fixtures::TestServer server = fixtures::TestServer::fromEnvironment();
    // Both fixture trees, A and B, are built under this directory in initTestCase; being a member,
    // it keeps them for every test row.
    ServerTempDir tmp;
    // Filled by initTestCase from server.entry and passed as --origen-servidor and
    // --destino-servidor, so the test slot relies on initTestCase having run first, which QtTest
    // does.
    std::string origen, destino;

    // Connects as SYSDBA straight to the company 003 database under the destination tree, so the
    // DDL it runs changes B only and the origin has no trigger.
    void execute(const std::string& sql) const
    {
        db::Database d;
        d.setPath(destino + "/datos/003/tavlora.fdb");
        d.params().set("User_Name", "SYSDBA");
        d.params().set("password", server.sysdbaPassword);
        d.execute(sql);
    }

private slots:
    void initTestCase()
    {
        // Both servers get 4 rows of each kind; they differ only in originHalf, which is cleared
        // for B.
        fixtures::ServerOptions a, b;
        a.rowsPerKind = b.rowsPerKind = 4;
        b.originHalf = false;
        fixtures::buildServer(tmp.path() / "A", a);
        fixtures::buildServer(tmp.path() / "B", b);
        origen = server.entry(tmp.path() / "A");
        destino = server.entry(tmp.path() / "B");
        // The message is given as UTF-8 byte escapes, so the server stores those bytes whatever
        // the source file's encoding; dicho in the test slot is a part of this message.
        execute("CREATE EXCEPTION E_AUDITORIA 'No se permite el cambio: regla de auditor\xC3\xAD" "a (a\xC3\xB1o 2026)'");
        execute("GRANT USAGE ON EXCEPTION E_AUDITORIA TO PUBLIC");
        // The trigger fires only for key ART-000002, so one row fails in each run and the CLI is
        // expected to end with status 1.
        execute("CREATE TRIGGER T_AUDITORIA FOR ARTICULO BEFORE UPDATE AS BEGIN "
                "IF (NEW.ARTI_COD = 'ART-000002') THEN EXCEPTION E_AUDITORIA; END");
    }

    // The message must come through the same in both write modes, by blocks and row by row.
    void mensajeConAcentos_data()
    {
        QTest::addColumn<bool>("porFila");
        QTest::newRow("bloques") << false;
        QTest::newRow("por fila") << true;
    }
    void mensajeConAcentos()
    {
        QFETCH(bool, porFila);
        QTemporaryDir dir;
        const std::string informe = dir.filePath(QStringLiteral("informe.csv")).toStdString();
        std::vector<std::string> args{"--origen-servidor", origen, "--origen-usuario", "SYSDBA", "--origen-compania", "003",
                                      "--destino-servidor", destino, "--destino-usuario", "SYSDBA",
                                      "--destino-compania", "003", "--tipo", "ARTICULOS", "--sin-diario",
                                      "--report", informe};
        if (porFila)
            args.push_back("--por-fila");
        const std::map<std::string, std::string> env{{"ENVIO_ORIGEN_CLAVE", server.sysdbaPassword},
                                                     {"ENVIO_DESTINO_CLAVE", server.sysdbaPassword}};
        const QString dicho = QString::fromUtf8("regla de auditoría (año 2026)");

        const CliRun texto = runCli(args, env);
        // Status 1 comes from the failed row; on failure the whole output is printed to explain
        // it.
        QVERIFY2(texto.estado == 1, qPrintable(texto.todo()));
        QVERIFY2(texto.out.contains(dicho), qPrintable(texto.todo()));
        QFile f(QString::fromStdString(informe));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString csv = QString::fromUtf8(f.readAll());
        QVERIFY2(csv.contains(dicho), qPrintable(csv));

        // The same arguments plus --json run the update a second time; the trigger rejects the key
        // again, so it is listed under fallidas.
        args.push_back("--json");
        const CliRun json = runCli(args, env);
        const QJsonArray fallidas = json.json().value(QStringLiteral("fallidas")).toArray();
        QString mensaje;
        // If no failed entry has clave ART-000002, mensaje stays empty and the next check fails.
        for (const auto& f : fallidas)
            if (f.toObject().value(QStringLiteral("clave")).toString() == QStringLiteral("ART-000002"))
                mensaje = f.toObject().value(QStringLiteral("mensaje")).toString();
        QVERIFY2(mensaje.contains(dicho), qPrintable(json.out));
        for (const QString& t : {texto.out, csv, json.out})
            QVERIFY2(!t.contains(QChar(0xC3)), qPrintable(t)); // no UTF-8 read as Windows-1252
    }
};

QTEST_GUILESS_MAIN(TestMensajesCli)
#include "test_mensajes_cli.moc"

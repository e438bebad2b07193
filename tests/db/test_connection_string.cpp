// Database paths as the client gets them: drive-letter paths stay local files, never host
// names, and paths held as Windows-1252 bytes reach the file system in UTF-8, embedded and
// through the private server.
#include <QtTest>

#include <clocale>
#include <filesystem>

#include "core/file_name.h"
#include "db/connection_string.h"
#include "db/database.h"
#include "db/error.h"
#include "db/query.h"
#include "fixtures/fixtures.h"
#include "tests/support/server_temp_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string kMissing = "\n-Error while trying to open file\n-No such file or directory";

// The error of connecting to path embedded, "" when it connects.
std::string attempt(const std::string& path, const std::string& password = {})
{
    db::Database d;
    d.setPath(path);
    d.params().set("User_Name", "SYSDBA");
    d.params().set("password", password);
    try {
        d.connect();
        db::Query q(d, d.defaultTransaction());
        q.setSql("SELECT COUNT(*) FROM TIPO_DOCUMENTO");
        q.open();
        if (q.field(0).toString() != std::to_string(fixtures::tiposDocumento().size()))
            return "wrong database";
        return {};
    } catch (const db::Error& e) {
        return e.what();
    }
}

} // namespace

class TestConnectionString : public QObject {
    Q_OBJECT

    ServerTempDir tmp_;
    fs::path sopFolder_; // holds sop/tavlora.fdb, the folder's name in UTF-8 with "ñ" and "€"

private slots:
    void initTestCase()
    {
        sopFolder_ = tmp_.path() / "compañía €";
        fixtures::buildServer(sopFolder_, fixtures::ServerOptions{.companies = {{"001", "x"}}, .rowsPerKind = 0});
    }

    void clientPath_data()
    {
        QTest::addColumn<QByteArray>("path"); // as held: Windows-1252 bytes
        QTest::addColumn<QByteArray>("sent"); // UTF-8
        QTest::newRow("drive, backslashes") << QByteArray("C:\\tavlora\\Sop\\GENERAL.FDB")
                                            << QByteArray("/tavlora/Sop/GENERAL.FDB");
        QTest::newRow("drive, slashes") << QByteArray("C:/x") << QByteArray("/x");
        QTest::newRow("lower-case drive") << QByteArray("d:\\datos\\a.fdb") << QByteArray("/datos/a.fdb");
        QTest::newRow("drive alone") << QByteArray("C:") << QByteArray(".");
        QTest::newRow("drive-relative") << QByteArray("C:datos\\a.fdb") << QByteArray("datos/a.fdb");
        QTest::newRow("drive, Windows-1252") << QByteArray("C:\\compa\xf1\xed" "a\\\x80.fdb")
                                             << QByteArray("/compañía/€.fdb");
        QTest::newRow("host and path") << QByteArray("srv:/srv/tavlora/datos/general.fdb")
                                       << QByteArray("srv:/srv/tavlora/datos/general.fdb");
        QTest::newRow("host, port and path") << QByteArray("localhost/3050:/srv/t.fdb")
                                             << QByteArray("localhost/3050:/srv/t.fdb");
        QTest::newRow("host and a Windows path on it") << QByteArray("srv:C:\\tavlora\\a.fdb")
                                                       << QByteArray("srv:C:\\tavlora\\a.fdb");
        QTest::newRow("IPv6 host") << QByteArray("[::1]:/srv/t.fdb") << QByteArray("[::1]:/srv/t.fdb");
        QTest::newRow("two-letter host") << QByteArray("db:/srv/t.fdb") << QByteArray("db:/srv/t.fdb");
        QTest::newRow("local path") << QByteArray("/srv/t.fdb") << QByteArray("/srv/t.fdb");
        QTest::newRow("local path, Windows-1252") << QByteArray("/srv/a\xf1o\x80\xeb/t.fdb")
                                                  << QByteArray("/srv/año€ë/t.fdb");
        QTest::newRow("server path, Windows-1252") << QByteArray("srv/3050:/srv/compa\xf1\xed" "a/t.fdb")
                                                   << QByteArray("srv/3050:/srv/compañía/t.fdb");
    }
    void clientPath()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, sent);
        QCOMPARE(QByteArray::fromStdString(db::clientPath(path.toStdString())), sent);
    }

    // The stored design path of the general database: a missing local file, no host "C". A
    // host would give "Unable to complete network request to host "C"" after a lookup.
    void driveLetterPathIsAMissingLocalFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("file");
        QTest::newRow("backslashes") << "C:\\tavlora\\Sop\\GENERAL.FDB" << "/tavlora/Sop/GENERAL.FDB";
        QTest::newRow("slashes") << "C:/x" << "/x";
    }
    void driveLetterPathIsAMissingLocalFile()
    {
        QFETCH(QString, path);
        QFETCH(QString, file);
        QVERIFY(!fs::exists(file.toStdString()));
        const std::string error = attempt(path.toStdString());
        QCOMPARE(QString::fromStdString(error),
                 "I/O error during \"open\" operation for file \"" + file + "\"" + QString::fromStdString(kMissing));
    }

    void driveLetterPathOpensTheLocalFile()
    {
        // C:\<the folder>\sop\tavlora.fdb names the file at /<the folder>/sop/tavlora.fdb.
        std::string windows = "C:" + cp1252FromFileName((sopFolder_ / "sop" / "tavlora.fdb").string());
        std::replace(windows.begin(), windows.end(), '/', '\\');
        QCOMPARE(QString::fromStdString(attempt(windows)), QString());
    }

    void nonAsciiFolders_data()
    {
        QTest::addColumn<bool>("throughServer");
        QTest::addColumn<bool>("cLocale"); // as under cron: no language in the environment
        QTest::newRow("embedded") << false << false;
        QTest::newRow("embedded, C locale") << false << true;
        QTest::newRow("private server") << true << false;
        QTest::newRow("private server, C locale") << true << true;
    }
    void nonAsciiFolders()
    {
        QFETCH(bool, throughServer);
        QFETCH(bool, cLocale);
        std::string password;
        std::string head;
        if (throughServer) {
            const auto server = fixtures::TestServer::fromEnvironment();
            password = server.sysdbaPassword;
            head = server.address + ":";
        }
        const std::string folder = cp1252FromFileName(sopFolder_.string());
        QVERIFY(folder.find("\xf1") != std::string::npos && folder.find("\x80") != std::string::npos);
        const std::string saved = std::setlocale(LC_CTYPE, nullptr);
        if (cLocale)
            std::setlocale(LC_CTYPE, "C");
        const std::string opened = attempt(head + folder + "/sop/tavlora.fdb", password);
        // A missing file in such a folder is named back in Windows-1252, as the rest of the
        // system reads texts.
        const std::string missing = attempt(head + folder + "/sop/otra.fdb", password);
        std::setlocale(LC_CTYPE, saved.c_str());
        QCOMPARE(QString::fromStdString(opened), QString());
        QCOMPARE(QByteArray::fromStdString(missing),
                 QByteArray::fromStdString("I/O error during \"open\" operation for file \"" + folder +
                                           "/sop/otra.fdb\"" + kMissing));
    }
};

QTEST_GUILESS_MAIN(TestConnectionString)
#include "test_connection_string.moc"

// The command-line run as an operator sees it: the program starts with "ARTICULOS" and two
// company codes, the operator signs in with the keyboard, the articles are copied at once,
// and the program ends when the completion message is confirmed.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>
#include <QtTest>

#include <map>
#include <set>

#include "ctrlacceso/facceso.h"
#include "db/database.h"
#include "db/query.h"
#include "fixtures/fixtures.h"
#include "principal/fprincipal.h"
#include "tests/support/message_recorder.h"
#include "tests/support/server_temp_dir.h"

namespace {

const std::string kUser = "LINEA";
const std::string kPassword = "Linea1";

// Observations of ARTICULO by key, for the keys that occur once.
std::map<std::string, db::Value> articulos(const fixtures::TestServer& server, const std::string& entry,
                                           const std::string& company)
{
    db::Database d;
    d.setPath(entry + "/datos/" + company + "/tavlora.fdb");
    d.params().set("User_Name", "SYSDBA");
    d.params().set("password", server.sysdbaPassword);
    db::Query q(d, d.defaultTransaction());
    q.setSql("SELECT ARTI_COD, ARTI_OBS FROM ARTICULO");
    std::map<std::string, db::Value> out;
    std::set<std::string> repeated;
    for (q.open(); !q.eof(); q.next())
        if (!out.emplace(q.asString(0), q.field(1)).second)
            repeated.insert(q.asString(0));
    for (const auto& k : repeated)
        out.erase(k);
    return out;
}

// Types the sign-in as an operator would, once the window is up.
void signInWithKeys(Tfacceso* dialog)
{
    auto* tusua = dialog->findChild<QLineEdit*>("Tusua");
    QTest::keyClicks(tusua, QString::fromStdString(kUser).toLower());
    QTest::keyClick(tusua, Qt::Key_Return);
    auto* tclave = dialog->findChild<QLineEdit*>("TClave");
    QTest::keyClicks(tclave, QString::fromStdString(kPassword));
    QTest::keyClick(tclave, Qt::Key_Return); // leaving it signs in to the origin
    auto* servidorDes = dialog->findChild<QComboBox*>("ServidorDes");
    QTest::keyClick(servidorDes, Qt::Key_Down); // the second server of the list
    QTest::keyClick(servidorDes, Qt::Key_Return);
    auto* tusuades = dialog->findChild<QLineEdit*>("TUsuades");
    QTest::keyClicks(tusuades, QString::fromStdString(kUser));
    QTest::keyClick(tusuades, Qt::Key_Return);
    auto* tclavedes = dialog->findChild<QLineEdit*>("TClavedes");
    QTest::keyClicks(tclavedes, QString::fromStdString(kPassword));
    QTest::keyClick(tclavedes, Qt::Key_F2);
}

} // namespace

class TestLineaComandos : public QObject {
    Q_OBJECT

private slots:
    void articlesAreCopiedAndTheProgramEnds()
    {
        const auto server = fixtures::TestServer::fromEnvironment();
        ServerTempDir tmp;
        fixtures::createUser(server, kUser, kPassword);
        fixtures::ServerOptions a, b;
        a.rowsPerKind = b.rowsPerKind = 5;
        a.lookupUsers = b.lookupUsers = {kUser};
        b.originHalf = false;
        fixtures::buildServer(tmp.path() / "A", a);
        fixtures::buildServer(tmp.path() / "B", b);
        const std::string entryA = server.entry(tmp.path() / "A"), entryB = server.entry(tmp.path() / "B");
        fixtures::buildInstallation(tmp.path() / "inst", {entryA, entryB}, tmp.path() / "registry.reg");
        qputenv("ENVIO_REGISTRY", QByteArray::fromStdString((tmp.path() / "registry.reg").string()));

        const auto origin = articulos(server, entryA, "001");
        const auto before = articulos(server, entryB, "002");
        MessageRecorder boxes;

        // As the entry point does it: the main window, the start-up access window, the loop.
        auto* main = new Tfprincipal({"ARTICULOS", "001", "002"});
        fprincipal = main;
        auto* startup = new Tfacceso(main);
        facceso = startup;
        QVERIFY(main->FPrimeraVez);

        bool signedIn = false, timedOut = false;
        QTimer driver;
        driver.setInterval(20);
        connect(&driver, &QTimer::timeout, [&] {
            if (auto* dialog = qobject_cast<Tfacceso*>(QApplication::activeModalWidget());
                dialog && dialog->isActiveWindow() && !signedIn) {
                // Typed once the window is active: its activation moves the focus to the user field.
                signedIn = true;
                signInWithKeys(dialog);
            }
        });
        driver.start();
        QTimer::singleShot(120000, [&] {
            timedOut = true;
            QCoreApplication::exit(1);
        });
        main->show();
        const int status = QApplication::exec();

        QVERIFY(!timedOut);
        QCOMPARE(status, 0);
        QVERIFY(signedIn);
        QVERIFY(!main->isVisible());
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("Proceso de envio de información concluído.")});
        QCOMPARE(main->FUsuarioOrigen, kUser);
        QCOMPARE(main->FServidorDestino, entryB);

        // Every article with observations in origin company 001 now has them in company 002.
        const auto after = articulos(server, entryB, "002");
        int copied = 0;
        for (const auto& [key, value] : after) {
            auto o = origin.find(key);
            const db::Value expected = o != origin.end() && !o->second.isNull() ? o->second : before.at(key);
            QVERIFY2(value == expected, key.c_str());
            copied += o != origin.end() && !o->second.isNull();
        }
        QVERIFY(copied >= 5);
        delete startup;
        delete main;
        fprincipal = nullptr;
        facceso = nullptr;
    }
};

QTEST_MAIN(TestLineaComandos)
#include "test_linea_comandos.moc"

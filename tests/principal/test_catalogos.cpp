/*
 * Tests how the main window Tfprincipal loads its company lists. initTestCase builds several
 * servers on a test server named by the environment: an origin, a destination with other
 * companies, one without its sop database, and two whose COMPANIA has a changed primary key. It
 * also builds an installation with its registry file. Each test points ENVIO_REGISTRY at a
 * registry file and fills the sign-in fields with signIn. It then sets SerOri1 or SerDes1, which
 * loads LCiaOri or LCiaDes from that server and moves the sop database to the origin. Failures
 * come as db::Error or as message texts that MessageRecorder records.
 */
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>
#include <QtTest>

#include <filesystem>

#include "core/cp1252.h"
#include "core/cifrado.h"
#include "ctrlacceso/facceso.h"
#include "fixtures/fixtures.h"
#include "principal/busqueda_compania.h"
#include "principal/fprincipal.h"
#include "principal/campo_servidor.h"
#include "tests/support/message_recorder.h"
#include "tests/support/server_temp_dir.h"

namespace fs = std::filesystem;
using Key = std::optional<std::string>;

namespace {

// These users are created on the test server in initTestCase; the window holds their passwords as
// Cifrar output, while the database parameters take them in plain text.
const char* const kOrigenUsuario = "CATORIGEN";
const char* const kOrigenClave = "origen1";
const char* const kDestinoUsuario = "CATDESTINO";
const char* const kDestinoClave = "destino2";

// The destination server holds other companies, inserted out of key order.
std::vector<fixtures::Company> companiasDestino()
{
    // Inserted out of key order, so a list that shows 007, 011, 020 proves an ordered read.
    return {{"020", toCp1252(QStringLiteral("Zapatería Ñuñoa"))},
            {"007", toCp1252(QStringLiteral("Óptica Señor"))},
            {"011", toCp1252(QStringLiteral("Almacén Güemes"))}};
}

// Each row becomes "code name" in the order the table view shows it, so order and decoded names
// compare as one list.
QStringList filas(const CompanyLookup* lookup)
{
    QStringList out;
    const QAbstractItemModel* m = lookup->listView()->model();
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->index(r, 0).data().toString() + " " + m->index(r, 1).data().toString();
    return out;
}

// Accepts the sign-in window at once, as a successful sign-in would end it.
class AcceptSignIn : public QObject {
public:
    // A zero-interval timer fires on each pass of the event loop, including the loop of a modal
    // dialog, and accepts the first modal dialog it sees, then stops.
    AcceptSignIn()
    {
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                timer_.stop();
                shown = true;
                dialog->accept();
            }
        });
        timer_.start();
    }
    bool shown = false;

private:
    QTimer timer_;
};

// The activation as the window gets it: through the guard to the installed handler.
void activate(Tfprincipal& w)
{
    // sendEvent delivers the event synchronously, so everything the activation does has finished
    // when this returns.
    QEvent e(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&w, &e);
}

} // namespace

class TestCatalogos : public QObject {
    Q_OBJECT

    ServerTempDir dir_;
    // Records the texts of the message boxes shown; init clears it before each test.
    MessageRecorder boxes_;
    fixtures::TestServer server_;
    std::string origen_, destino_; // server entries
    std::string clavePropia_, sinClave_; // COMPANIA with another primary key, and with none
    fs::path registro_;

    void useRegistry(const fs::path& file)
    {
        // The window reads this variable when it is built, so this must be set before a
        // Tfprincipal is created.
        qputenv("ENVIO_REGISTRY", QByteArray::fromStdString(file.string()));
    }

    // What the sign-in leaves in the main window.
    void signIn(Tfprincipal& w, const std::string& origen, const std::string& destino)
    {
        w.FUsuarioOrigen = kOrigenUsuario;
        w.FClaveOrigen = Cifrar(kOrigenClave);
        w.FServidorOrigen = origen;
        w.FUsuarioDestino = kDestinoUsuario;
        w.FClaveDestino = Cifrar(kDestinoClave);
        w.FServidorDestino = destino;
        w.DbGeneral.setPath(origen + "/datos/general.fdb");
        w.DbGeneral.params().set("User_Name", kOrigenUsuario);
        w.DbGeneral.params().set("password", kOrigenClave);
        // Both general databases are connected before any server field is set, since setting a
        // field loads that side's list.
        w.DbGeneral.connect();
        w.DbGeneraldes.setPath(destino + "/datos/general.fdb");
        w.DbGeneraldes.params().set("User_Name", kDestinoUsuario);
        w.DbGeneraldes.params().set("password", kDestinoClave);
        w.DbGeneraldes.connect();
    }

    // Statements run as SYSDBA on a server's general database, each committed.
    void ejecutarEnGeneral(const std::string& entrada, const std::vector<std::string>& sentencias)
    {
        // Runs as SYSDBA with the test server's password, since only the table's owner or an
        // administrator may drop or add its constraints.
        db::Database d;
        d.setPath(entrada + "/datos/general.fdb");
        d.params().set("User_Name", "SYSDBA");
        d.params().set("password", server_.sysdbaPassword);
        for (const std::string& s : sentencias)
            d.execute(s);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        try {
            // Without a test server in the environment, the whole suite fails here.
            server_ = fixtures::TestServer::fromEnvironment();
        } catch (const std::exception& e) {
            QFAIL(qPrintable(QStringLiteral("no private test server: ") + e.what()));
        }
        fixtures::ServerOptions a;
        a.rowsPerKind = 1;
        fixtures::buildServer(dir_.path() / "a", a);
        fixtures::ServerOptions b;
        b.rowsPerKind = 1;
        b.originHalf = false;
        b.companies = companiasDestino();
        fixtures::buildServer(dir_.path() / "b", b);
        // A server without its sop database.
        fixtures::buildServer(dir_.path() / "sinsop", a);
        // With tavlora.fdb gone, moving the sop database to this server must fail.
        fs::remove(dir_.path() / "sinsop" / "sop" / "tavlora.fdb");
        fixtures::createUser(server_, kOrigenUsuario, kOrigenClave);
        fixtures::createUser(server_, kDestinoUsuario, kDestinoClave);
        origen_ = server_.entry(dir_.path() / "a");
        destino_ = server_.entry(dir_.path() / "b");

        // The catalogue's order comes from COMPANIA's own primary key: here one of two columns,
        // a name that needs quoting first and then COMP_COD (not the columns' table order)...
        fixtures::buildServer(dir_.path() / "clavepropia", b);
        clavePropia_ = server_.entry(dir_.path() / "clavepropia");
        // The new key column gives 011 the value 1 and the others 2, so the key's order puts 011
        // first, then 007 before 020.
        ejecutarEnGeneral(clavePropia_,
                          {"ALTER TABLE COMPANIA DROP CONSTRAINT PK_COMPANIA",
                           "ALTER TABLE COMPANIA ADD \"Orden de \"\"lista\"\"\" INTEGER DEFAULT 0 NOT NULL",
                           "UPDATE COMPANIA SET \"Orden de \"\"lista\"\"\" = CASE COMP_COD WHEN '011' THEN 1 ELSE 2 END",
                           "ALTER TABLE COMPANIA ADD CONSTRAINT PK_ORDEN PRIMARY KEY "
                           "(\"Orden de \"\"lista\"\"\", COMP_COD)"});
        // ... and none at all: the rows come as the table holds them (inserted 020, 007, 011).
        fixtures::buildServer(dir_.path() / "sinclave", b);
        sinClave_ = server_.entry(dir_.path() / "sinclave");
        // With no primary key, the rows come back in the order they were inserted.
        ejecutarEnGeneral(sinClave_, {"ALTER TABLE COMPANIA DROP CONSTRAINT PK_COMPANIA"});

        registro_ = dir_.path() / "registry.reg";
        // The installation's registry names the origin and destination servers.
        fixtures::buildInstallation(dir_.path() / "instalacion", {origen_, destino_}, registro_);
        QApplication::setApplicationName(QStringLiteral("Envío de información"));
    }

    void init()
    {
        useRegistry(registro_);
        // Cleared so that each test sees only the messages it caused.
        boxes_.clear();
    }

    void bothListsLoadFromTheirOwnServer()
    {
        Tfprincipal w;
        // A fresh window with a working installation still awaits its first activation and
        // sign-in.
        QVERIFY(w.FPrimeraVez);
        signIn(w, origen_, destino_);

        // Setting the origin field moves DBsop to that server and loads the origin list.
        w.SerOri1->setText(fromCp1252(origen_));
        // The sop database moved to the origin server, with the origin sign-in.
        QCOMPARE(w.DBsop.path(), origen_ + "/sop/tavlora.fdb");
        QVERIFY(w.DBsop.connected());
        QCOMPARE(w.DBsop.params().value("User_Name"), Key(kOrigenUsuario));
        QCOMPARE(w.DBsop.params().value("password"), Key(kOrigenClave));
        QCOMPARE(filas(w.LCiaOri), (QStringList{"001 Compañía Andina S.A.",
                                                "002 Distribuidora Núñez Ltda.",
                                                "003 ¿Ferretería El Águila?"}));
        // The destination list stays unloaded until its own field is set.
        QVERIFY(!w.LCiaDes->loaded());

        w.SerDes1->setText(fromCp1252(destino_));
        QCOMPARE(filas(w.LCiaDes), (QStringList{"007 Óptica Señor", "011 Almacén Güemes",
                                                "020 Zapatería Ñuñoa"}));
        QCOMPARE(w.DBsop.path(), origen_ + "/sop/tavlora.fdb");
        QCOMPARE(boxes_.texts(), QStringList());

        // Choosing by key value and by typing a name prefix.
        w.LCiaOri->setKeyValue("002");
        QCOMPARE(w.LCiaOri->text(), QStringLiteral("Distribuidora Núñez Ltda."));
        w.LCiaDes->setKeyValue("001"); // not on the destination server: kept, no name
        QCOMPARE(w.LCiaDes->keyValue(), Key("001"));
        QCOMPARE(w.LCiaDes->text(), QString());
        w.show();
        w.LCiaDes->comboBox()->lineEdit()->selectAll();
        // "zAP", in any case, matches the prefix of "Zapatería Ñuñoa", so code 020 is chosen.
        QTest::keyClicks(w.LCiaDes->comboBox()->lineEdit(), "zAP");
        QCOMPARE(w.LCiaDes->keyValue(), Key("020"));
        QCOMPARE(w.LCiaDes->text(), QStringLiteral("Zapatería Ñuñoa"));
        w.LCiaDes->comboBox()->hidePopup();
    }

    // Each server sorts the same three companies differently, by COMP_COD, by the two-column key,
    // or in insertion order.
    void orderOfTheCatalogue_data()
    {
        QTest::addColumn<QString>("servidor");
        QTest::addColumn<QStringList>("orden");
        QTest::newRow("primary key COMP_COD")
            << "b" << QStringList{"007 Óptica Señor", "011 Almacén Güemes", "020 Zapatería Ñuñoa"};
        QTest::newRow("primary key of two columns")
            << "clavepropia" << QStringList{"011 Almacén Güemes", "007 Óptica Señor", "020 Zapatería Ñuñoa"};
        QTest::newRow("no primary key")
            << "sinclave" << QStringList{"020 Zapatería Ñuñoa", "007 Óptica Señor", "011 Almacén Güemes"};
    }
    void orderOfTheCatalogue()
    {
        QFETCH(QString, servidor);
        QFETCH(QStringList, orden);
        const std::string entrada = server_.entry(dir_.path() / servidor.toStdString());
        Tfprincipal w;
        // The same server on both sides: both lists in the same order.
        signIn(w, entrada, entrada);
        w.SerOri1->setText(fromCp1252(entrada));
        w.SerDes1->setText(fromCp1252(entrada));
        QCOMPARE(boxes_.texts(), QStringList());
        QCOMPARE(filas(w.LCiaOri), orden);
        QCOMPARE(filas(w.LCiaDes), orden);
    }

    void sameServerOnBothSides()
    {
        Tfprincipal w;
        signIn(w, origen_, origen_);
        w.SerOri1->setText(fromCp1252(origen_));
        w.SerDes1->setText(fromCp1252(origen_));
        QCOMPARE(filas(w.LCiaDes), filas(w.LCiaOri));
        // The origin fixture holds three companies.
        QCOMPARE(w.LCiaOri->rowCount(), 3);
    }

    void originWithoutSopDatabase()
    {
        Tfprincipal w;
        const std::string sinsop = server_.entry(dir_.path() / "sinsop");
        signIn(w, sinsop, destino_);
        const std::string path = sinsop + "/sop/tavlora.fdb";
        // Setting the field must throw db::Error naming the missing file; if it returns, the test
        // fails.
        try {
            w.SerOri1->setText(fromCp1252(sinsop));
            QFAIL("the missing sop database was not reported");
        } catch (const db::Error& e) {
            QVERIFY2(std::string(e.what()).find("tavlora.fdb") != std::string::npos, e.what());
        }
        // The catalogue was not opened.
        QVERIFY(!w.LCiaOri->loaded());
        // TCompania, the table behind the catalogue, was never opened.
        QVERIFY(!w.TCompania.active());
    }

    void firstActivationAfterSignIn_data()
    {
        // The run takes place only with the upper-case keyword ARTICULOS and two non-empty company
        // codes.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("runs");
        QTest::newRow("no arguments") << QStringList{} << false;
        QTest::newRow("two companies") << QStringList{"ARTICULOS", "003", "zz9"} << true;
        QTest::newRow("lower case keyword") << QStringList{"articulos", "003", "zz9"} << false;
        QTest::newRow("only two arguments") << QStringList{"ARTICULOS", "003"} << false;
        QTest::newRow("other keyword") << QStringList{"CLIENTES", "003", "zz9"} << false;
        QTest::newRow("empty third") << QStringList{"ARTICULOS", "003", ""} << false;
    }
    void firstActivationAfterSignIn()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, runs);
        // The window is built with the command-line arguments of each row.
        Tfprincipal w(args);
        QVERIFY(w.FPrimeraVez);
        signIn(w, origen_, destino_);
        // Created before activate so its timer accepts the sign-in dialog that activation shows.
        AcceptSignIn answer;
        activate(w);
        QVERIFY(answer.shown);
        QVERIFY(!w.FPrimeraVez);
        // Once the sign-in is accepted, activation sets both server fields, which loads both
        // lists.
        QCOMPARE(w.SerOri1->text(), fromCp1252(origen_));
        QCOMPARE(w.SerDes1->text(), fromCp1252(destino_));
        QCOMPARE(w.LCiaOri->rowCount(), 3);
        QCOMPARE(w.LCiaDes->rowCount(), 3);
        if (runs) {
            // Both codes used as given, known or not; the kind its keyword names.
            QCOMPARE(w.LCiaOri->keyValue(), Key("003"));
            QCOMPARE(w.LCiaOri->text(), QStringLiteral("¿Ferretería El Águila?"));
            QCOMPARE(w.LCiaDes->keyValue(), Key("zz9"));
            QCOMPARE(w.LCiaDes->text(), QString());
            // Index 2 is the kind that ARTICULOS selects; the other rows leave it at -1.
            QCOMPARE(w.Tipo->currentIndex(), 2);
            // The send action ran and stopped on the destination company that does not exist.
            QVERIFY(!w.Panel3->isHidden());
            QCOMPARE(boxes_.texts(),
                     QStringList{QStringLiteral("No se encontró el archivo o la ruta ") +
                                 fromCp1252((dir_.path() / "b" / "datos" / "zz9" / "tavlora.fdb").string())});
        } else {
            QCOMPARE(w.LCiaOri->keyValue(), std::nullopt);
            QCOMPARE(w.LCiaDes->keyValue(), std::nullopt);
            QCOMPARE(w.Tipo->currentIndex(), -1);
            QVERIFY(w.Panel3->isHidden());
            QCOMPARE(boxes_.texts(), QStringList());
        }
        // A later activation shows no sign-in again.
        AcceptSignIn again;
        activate(w);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QVERIFY(!again.shown);
    }

    void originFailureEndsTheFirstActivation()
    {
        Tfprincipal w({"ARTICULOS", "001", "002"});
        const std::string sinsop = server_.entry(dir_.path() / "sinsop");
        signIn(w, sinsop, destino_);
        w.FServidorOrigen = sinsop;
        AcceptSignIn answer;
        activate(w);
        QVERIFY(answer.shown);
        // The failure on the origin ends activation with a message instead of an exception.
        QCOMPARE(boxes_.texts(),
                 QStringList{QStringLiteral("No se encontró el archivo o la ruta ") +
                             fromCp1252((dir_.path() / "sinsop" / "sop" / "tavlora.fdb").string())});
        // The destination field was never set and no command-line run took place.
        QCOMPARE(w.SerDes1->text(), QString());
        QVERIFY(!w.LCiaDes->loaded());
        QCOMPARE(w.LCiaOri->keyValue(), std::nullopt);
        QVERIFY(w.Panel3->isHidden());
    }

    void creationWithoutLocalSopDatabase()
    {
        const fs::path inst = dir_.path() / "sinsoplocal";
        const fs::path reg = dir_.path() / "sinsoplocal.reg";
        // An installation with only the origin server, whose local sop database is then removed.
        fixtures::buildInstallation(inst, {origen_}, reg);
        fs::remove(inst / "sop" / "tavlora.fdb");
        useRegistry(reg);
        Tfprincipal w;
        const std::string path = (inst / "sop" / "tavlora.fdb").string();
        // Building the window reports the missing local sop database as a message box.
        QCOMPARE(boxes_.texts(),
                 QStringList{QStringLiteral("No se encontró el archivo o la ruta ") + fromCp1252(path)});
        // When that step fails, the sign-in is no longer pending.
        QVERIFY(!w.FPrimeraVez);
        QCOMPARE(w.DBsop.path(), path);
        QVERIFY(!w.DBsop.connected());
        QCOMPARE(w.Desde->text(), QStringLiteral("0")); // the steps before it ran
        // Without the sign-in pending, activation shows nothing.
        w.FormActivate();
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    void creationWithoutRegistryKey()
    {
        // The registry file is missing, so the installation directory cannot be read.
        useRegistry(dir_.path() / "no-such-registry.reg");
        Tfprincipal w;
        // Two messages follow: the missing key, then the sop path built from an empty directory.
        QCOMPARE(boxes_.texts(),
                 (QStringList{QStringLiteral("No se encontró la Clave HKEY_LOCAL_MACHINE\\Software\\"
                                             "Orvane\\Tavlora2012\\Directorio"),
                              QStringLiteral("No se encontró el archivo o la ruta /sop/tavlora.fdb")}));
        QCOMPARE(w.DBsop.path(), std::string("/sop/tavlora.fdb"));
        QVERIFY(!w.FPrimeraVez);
    }
};

QTEST_MAIN(TestCatalogos)
#include "test_catalogos.moc"

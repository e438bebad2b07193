/*
 * Checks the main window in-process against its designed layout: frame and panel geometry,
 * captions, buttons, object names, the Tipo box's typing and completion, tab order, Cancelar, and
 * what its creation and activations do with the sign-in. initTestCase builds one local
 * installation and points ENVIO_REGISTRY at it before any window is created; every test then
 * builds its own Tfprincipal. boxes_ collects message-box texts and is emptied before each test.
 * Tests that need the sign-in to appear run a real event loop through runUntilQuit, and a
 * ModalAnswer created beforehand answers the modal window from inside that loop.
 */
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QTableView>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include "ctrlacceso/facceso.h"
#include "fixtures/fixtures.h"
#include "principal/busqueda_compania.h"
#include "principal/fprincipal.h"
#include "principal/campo_servidor.h"
#include "tests/support/message_recorder.h"
#include "tests/support/server_temp_dir.h"
#include "tests/support/text_fit.h"

namespace {

// Answers the first modal window that appears (the sign-in), recording its title. Checked
// from the event loop, so it runs inside the nested loop of exec().
class ModalAnswer : public QObject {
public:
    // The timer has interval 0, so it fires on every pass of whichever event loop is running,
    // including the nested one that a modal exec() starts.
    explicit ModalAnswer(bool accept) : accept_(accept)
    {
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, [this] {
            // Passes that find no modal dialog are ignored, so the answer can wait for the sign-in
            // to appear.
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // Stopping comes before the answer, so only the first modal dialog is answered and any
            // window opened afterwards is left alone.
            timer_.stop();
            title = dialog->windowTitle();
            // Stays null when the dialog is not a Tfacceso, which lets a test tell the sign-in
            // from some other dialog.
            acceso = qobject_cast<Tfacceso*>(dialog);
            accept_ ? dialog->accept() : dialog->reject();
        });
        timer_.start();
    }
    // Empty until a dialog has been answered.
    QString title;
    Tfacceso* acceso = nullptr;

private:
    bool accept_;
    QTimer timer_;
};

// Runs the application's loop until something requests termination. A stuck loop ends
// with code 99 instead of hanging the test run.
int runUntilQuit(const std::function<void()>& start)
{
    // Runs start on the loop's first pass, after exec() has begun, so a modal window it triggers
    // runs inside this loop and can end it.
    QTimer::singleShot(0, start);
    QTimer guard;
    guard.setSingleShot(true);
    // The guard is a local, so it stops with this function; within the 60 seconds it turns a hung
    // loop into exit code 99 instead of a stalled test run.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(60000);
    // Returns whatever exit code ended the loop: 0 for a normal quit, 99 when the guard fired.
    return QCoreApplication::exec();
}

} // namespace

class TestFprincipalFrame : public QObject {
    Q_OBJECT

    ServerTempDir dir_;
    // Texts of every message box shown; init() clears it so each test sees only its own boxes.
    MessageRecorder boxes_;

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        // A working installation: the local sop database opens embedded.
        const auto registry = dir_.path() / "registry.reg";
        // No servers are listed, but the local sop database is created, which window creation
        // opens (see creationMarksTheSignInPending).
        fixtures::buildInstallation(dir_.path(), {}, registry);
        // Set before any Tfprincipal exists, since the window reads the registry while it is being
        // constructed.
        qputenv("ENVIO_REGISTRY", QByteArray::fromStdString(registry.string()));
        // The window takes its title from the application name; frame() expects this exact text.
        QApplication::setApplicationName(QStringLiteral("Envío de información"));
    }

    void init() { boxes_.clear(); }

    void frame()
    {
        Tfprincipal w;
        QCOMPARE(boxes_.texts(), QStringList());
        QCOMPARE(w.windowTitle(), QStringLiteral("Envío de información"));
        QCOMPARE(w.pos(), QPoint(239, 143));
        QCOMPARE(w.size(), QSize(689, 193));
        QVERIFY(!(w.windowFlags() & Qt::MSWindowsFixedSizeDialogHint));
        // Forces the layout to run before the window is shown; without it the panel geometries
        // below are not yet resolved. Panel1 (133 high) plus Panel2 (60 high) add up to the
        // window's 193.
        w.layout()->activate();
        QCOMPARE(w.Panel1->geometry(), QRect(0, 0, 689, 133));
        QCOMPARE(w.Panel2->geometry(), QRect(0, 133, 689, 60));

        // Panel3 is a direct child of the window rather than of a panel, so when it is shown it
        // lies over Panel1 at 216,64.
        QCOMPARE(w.Panel3->parentWidget(), &w);
        QVERIFY(w.Panel3->isHidden());
        QCOMPARE(w.Panel3->geometry(), QRect(216, 64, 273, 57));
        QCOMPARE(w.Panel3->frameShadow(), QFrame::Sunken);
        QCOMPARE(w.Label6->text(), QStringLiteral("Copiando información. Espere un momento..."));
        QCOMPARE(w.Label6->parentWidget(), w.Panel3);
        QCOMPARE(w.Label6->pos(), QPoint(32, 16));
        QCOMPARE(w.ProgressBar1->parentWidget(), w.Panel3);
        QCOMPARE(w.ProgressBar1->geometry(), QRect(24, 32, 225, 17));

        QCOMPARE(w.Label5->text(), QStringLiteral("Rev:2011/10/21"));
        QCOMPARE(w.Label5->parentWidget(), w.Panel2);
        QCOMPARE(w.Label5->geometry(), QRect(560, 1, 67, 15));
        QVERIFY(w.Label5->alignment() & Qt::AlignRight);

        QCOMPARE(w.Label1->text(), QStringLiteral("Compañía Origen:"));
        QCOMPARE(w.Label2->text(), QStringLiteral("Compañía Destino:"));
        QCOMPARE(w.Label3->text(), QStringLiteral("ID Desde:"));
        QCOMPARE(w.Label1->pos(), QPoint(8, 1));
        QCOMPARE(w.Label2->pos(), QPoint(296, 1));
        QCOMPARE(w.Label3->pos(), QPoint(8, 104));
        QCOMPARE(w.SerOri1->geometry(), QRect(8, 16, 281, 19));
        QCOMPARE(w.SerDes1->geometry(), QRect(297, 15, 281, 19));
        QCOMPARE(w.LCiaOri->geometry(), QRect(8, 40, 281, 19));
        QCOMPARE(w.LCiaDes->geometry(), QRect(297, 39, 281, 19));
        QCOMPARE(w.LCiaOri->listView()->columnWidth(0), 60);
        QCOMPARE(w.LCiaDes->listView()->columnWidth(0), 50);
        QCOMPARE(w.SerOri1->text(), QString());
        QCOMPARE(w.LCiaOri->keyValue(), std::nullopt);
        QCOMPARE(w.Desde->text(), QStringLiteral("0")); // set by the creation step
        QCOMPARE(w.Desde->geometry().topLeft(), QPoint(64, 96));
        QCOMPARE(w.Desde->width(), 60);
    }

    // Every caption whole at the designed places and sizes, with the fonts the window gets here.
    void textsFit()
    {
        Tfprincipal w;
        // The layout is settled first so the check measures text against final sizes.
        w.layout()->activate();
        const QStringList cut = textsThatDoNotFit(&w);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
    }

    void buttons_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("place");
        QTest::newRow("Enviar") << "SpeedButton1" << "Enviar" << QRect(160, 1, 65, 55);
        QTest::newRow("Cancelar") << "SpeedButton2" << "Cancelar" << QRect(424, 1, 65, 55);
    }
    void buttons()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QRect, place);
        Tfprincipal w;
        // Searches only inside Panel2, so a button that leaves Panel2 or is renamed fails here.
        auto* b = w.Panel2->findChild<QToolButton*>(name);
        QVERIFY(b);
        QCOMPARE(b->text(), caption);
        QCOMPARE(b->geometry(), place);
        QVERIFY(b->autoRaise());
        QCOMPARE(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        QCOMPARE(b->iconSize(), QSize(46, 32));
        // Our own 46 x 32 image, from the resources.
        QCOMPARE(b->icon().pixmap(QSize(46, 32)).size(), QSize(46, 32));
    }

    void designedNames_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* n : {"Panel1", "Panel2", "Panel3", "Label1", "Label2", "Label3", "Label5",
                              "Label6", "SerOri1", "SerDes1", "LCiaOri", "LCiaDes", "Tipo", "Desde",
                              "SpeedButton1", "SpeedButton2", "ProgressBar1"})
            QTest::newRow(n) << QString::fromLatin1(n);
    }
    void designedNames()
    {
        QFETCH(QString, name);
        Tfprincipal w;
        // Exactly one widget per name; a duplicate would make findChild lookups ambiguous.
        QCOMPARE(w.findChildren<QWidget*>(name).size(), 1);
    }

    void kindList()
    {
        Tfprincipal w;
        const QStringList expected = {"TERCEROS", "CLIENTES", "ARTICULOS", "FACTURAS", "RECIBOS",
                                      "EGRESOS", "DEVOLUCIONES", "NOTAS DB CLIENTE",
                                      "NOTAS CR CLIENTE"};
        QStringList entries;
        for (int i = 0; i < w.Tipo->count(); ++i)
            entries << w.Tipo->itemText(i);
        QCOMPARE(entries, expected);
        QVERIFY(w.Tipo->isEditable());
        // The starting state is unusual: no entry is selected, yet the text shows CLIENTES.
        QCOMPARE(w.Tipo->currentIndex(), -1);
        QCOMPARE(w.Tipo->currentText(), QStringLiteral("CLIENTES"));
        QCOMPARE(w.Tipo->geometry().topLeft(), QPoint(8, 72));
        QCOMPARE(w.Tipo->width(), 281);
        // Typing an entry's text and pressing Enter neither adds entries nor is required to select.
        w.Tipo->lineEdit()->selectAll();
        QTest::keyClicks(w.Tipo->lineEdit(), "OTRO");
        QTest::keyClick(w.Tipo->lineEdit(), Qt::Key_Return);
        // Still 9 after Enter on "OTRO", so Enter on typed text never inserts an entry.
        QCOMPARE(w.Tipo->count(), 9);
    }

    // Typing in Tipo as the designed drop-down list: the selection follows the text. '\b' is
    // Backspace. Keys go to the box itself, which holds the focus.
    void kindTyping_data()
    {
        // In the data, completion keeps the entry's own case for the matched part and keeps typed
        // case for any extra keys ("terx" shows "TERx"). Erasing never re-completes but still
        // selects: "notas c" completes to NOTAS CR CLIENTE (index 8), and two Backspaces leave
        // "NOTAS " at index 7, the first entry with that prefix, with nothing selected.
        QTest::addColumn<int>("picked");      // selected before typing (-1: the starting state)
        QTest::addColumn<QString>("keys");    // typed over the whole text
        QTest::addColumn<int>("index");       // selected afterwards
        QTest::addColumn<QString>("text");    // shown afterwards
        QTest::addColumn<QString>("selected"); // the completed part, selected
        QTest::addColumn<bool>("straight");   // keys sent straight to the text, not the box
        QTest::newRow("first letter") << -1 << "t" << 0 << "TERCEROS" << "ERCEROS" << false;
        QTest::newRow("prefix, upper case") << 2 << "CLI" << 1 << "CLIENTES" << "ENTES" << false;
        QTest::newRow("prefix, lower case") << -1 << "art" << 2 << "ARTICULOS" << "ICULOS" << false;
        QTest::newRow("prefix, mixed case") << -1 << "DeV" << 6 << "DEVOLUCIONES" << "OLUCIONES" << false;
        QTest::newRow("first of several") << -1 << "notas" << 7 << "NOTAS DB CLIENTE" << " DB CLIENTE" << false;
        QTest::newRow("longer prefix") << -1 << "notas c" << 8 << "NOTAS CR CLIENTE" << "R CLIENTE" << false;
        QTest::newRow("whole entry over another") << 2 << "TERCEROS" << 0 << "TERCEROS" << "" << false;
        QTest::newRow("whole entry, lower case") << 2 << "terceros" << 0 << "TERCEROS" << "" << false;
        QTest::newRow("no entry") << 2 << "XYZ" << -1 << "XYZ" << "" << false;
        QTest::newRow("entry then more") << 2 << "terx" << -1 << "TERx" << "" << false;
        QTest::newRow("entry and a blank") << 0 << "FACTURAS " << -1 << "FACTURAS " << "" << false;
        QTest::newRow("erasing does not complete, still selects") << 2 << "rec\b" << 4 << "REC" << "" << false;
        QTest::newRow("completion erased") << -1 << "cli\b" << 1 << "CLI" << "" << false;
        QTest::newRow("erased inside a longer prefix") << -1 << "notas c\b\b" << 7 << "NOTAS " << "" << false;
        QTest::newRow("erased, still no entry") << 2 << "xyz\b" << -1 << "xy" << "" << false;
        QTest::newRow("typing again completes") << 2 << "rec\bi" << 4 << "RECIBOS" << "BOS" << false;
        QTest::newRow("erased back to an entry") << -1 << "egresosx\b" << 5 << "EGRESOS" << "" << false;
        QTest::newRow("erased to nothing") << 3 << "\b" << -1 << "" << "" << false;
        QTest::newRow("keys to the text: prefix") << -1 << "eg" << 5 << "EGRESOS" << "RESOS" << true;
        QTest::newRow("keys to the text: erased") << 2 << "rec\b" << 4 << "REC" << "" << true;
        QTest::newRow("erased, then no entry") << 3 << "\bq" << -1 << "q" << "" << false;
    }
    void kindTyping()
    {
        QFETCH(int, picked);
        QFETCH(QString, keys);
        QFETCH(int, index);
        QFETCH(QString, text);
        QFETCH(QString, selected);
        QFETCH(bool, straight);
        Tfprincipal w;
        // With FPrimeraVez false, showing the window does not open the sign-in, so the window can
        // become active.
        w.FPrimeraVez = false;
        if (picked >= 0)
            w.Tipo->setCurrentIndex(picked);
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.Tipo->setFocus();
        // Selecting everything first makes the keys replace the whole text, as the keys column
        // expects.
        w.Tipo->lineEdit()->selectAll();
        // straight sends the keys to the inner line edit; otherwise they go to the box, which must
        // pass them on to reach the same result.
        if (straight)
            QTest::keyClicks(w.Tipo->lineEdit(), keys);
        else
            QTest::keyClicks(w.Tipo, keys);
        QCOMPARE(w.Tipo->currentIndex(), index);
        QCOMPARE(w.Tipo->currentText(), text);
        QCOMPARE(w.Tipo->lineEdit()->selectedText(), selected);
        // Leaving the box, or Enter, changes nothing.
        QTest::keyClick(w.Tipo, Qt::Key_Return);
        QTest::keyClick(w.Tipo, Qt::Key_Tab);
        QVERIFY(!w.Tipo->hasFocus());
        QCOMPARE(w.Tipo->currentIndex(), index);
        QCOMPARE(w.Tipo->currentText(), text);
        QCOMPARE(w.Tipo->count(), 9);
    }

    void kindStartingStateSurvivesFocusAndEnter()
    {
        Tfprincipal w;
        w.FPrimeraVez = false;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // A focus change by Tab, then Enter and Tab, must leave the untouched starting state
        // (index -1, text CLIENTES) as it was.
        w.Tipo->setFocus(Qt::TabFocusReason);
        QVERIFY(w.Tipo->hasFocus());
        QTest::keyClick(w.Tipo, Qt::Key_Return);
        QTest::keyClick(w.Tipo, Qt::Key_Tab);
        QVERIFY(!w.Tipo->hasFocus());
        QCOMPARE(w.Tipo->currentIndex(), -1);
        QCOMPARE(w.Tipo->currentText(), QStringLiteral("CLIENTES"));
        // Picking from the list selects and shows the entry.
        w.Tipo->setCurrentIndex(5);
        QCOMPARE(w.Tipo->currentText(), QStringLiteral("EGRESOS"));
    }

    void tabOrder()
    {
        Tfprincipal w;
        w.FPrimeraVez = false; // no sign-in here
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        const QList<QWidget*> order = {w.LCiaOri, w.LCiaDes, w.SerOri1, w.SerDes1, w.Tipo, w.Desde};
        // Some controls, such as the company lookups, can hand focus to an inner child widget;
        // this maps that child back to the listed control, and returns the focused widget itself
        // when it belongs to none of them.
        auto owner = [&](QWidget* focus) -> QWidget* {
            for (QWidget* c : order)
                if (focus == c || c->isAncestorOf(focus))
                    return c;
            return focus;
        };
        w.LCiaOri->setFocus();
        QCOMPARE(owner(QApplication::focusWidget()), w.LCiaOri);
        // Tab goes round the six controls and back to the first, never onto a button; Shift+Tab
        // goes round the other way.
        for (int i = 1; i <= order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(owner(QApplication::focusWidget())->objectName(),
                     order[i % order.size()]->objectName());
        }
        // Starts from LCiaOri again, so the first Shift+Tab must land on Desde (order[5]), then go
        // back step by step to index 0.
        for (int i = order.size() - 1; i >= 0; --i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(owner(QApplication::focusWidget())->objectName(), order[i]->objectName());
        }
        // Nor does a click give a button the focus, so Space can never press one.
        for (QToolButton* b : {w.SpeedButton1, w.SpeedButton2})
            QCOMPARE(b->focusPolicy(), Qt::NoFocus);
    }

    void cancelarCloses()
    {
        Tfprincipal w;
        w.FPrimeraVez = false;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Cancelar only hides the window; no message box may appear.
        QTest::mouseClick(w.SpeedButton2, Qt::LeftButton);
        QVERIFY(!w.isVisible());
        QCOMPARE(boxes_.texts(), QStringList());
    }

    void creationMarksTheSignInPending()
    {
        Tfprincipal w;
        // Creation alone leaves the sign-in pending and opens the sop database from the
        // installation's registry.
        QVERIFY(w.FPrimeraVez);
        QVERIFY(w.DBsop.connected());
        QCOMPARE(w.DBsop.path(), (dir_.path() / "sop" / "tavlora.fdb").string());
    }

    void laterActivationsDoNothing()
    {
        Tfprincipal w;
        w.FPrimeraVez = false;
        // facceso is the global sign-in window. With FPrimeraVez false, FormActivate must neither
        // replace it nor create a child Tfacceso.
        Tfacceso* before = facceso;
        w.FormActivate();
        QCOMPARE(facceso, before);
        QVERIFY(w.findChildren<Tfacceso*>().isEmpty());
        QVERIFY(!w.FPrimeraVez);
        // Showing and activating the window shows no sign-in either.
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QVERIFY(w.findChildren<Tfacceso*>().isEmpty());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    void signInRefusedEndsTheProgram()
    {
        Tfprincipal w({"ARTICULOS", "001", "002"});
        QVERIFY(w.FPrimeraVez);
        // Created before the loop starts, so its timer is already polling when the first
        // activation opens the sign-in.
        ModalAnswer answer(false);
        // The first activation of the shown window opens the sign-in.
        const int code = runUntilQuit([&] { w.show(); });
        // 0 means the refused sign-in ended the loop itself; 99 would mean the guard had to end
        // it.
        QCOMPARE(code, 0);
        QCOMPARE(answer.title, QStringLiteral("Control de acceso"));
        QVERIFY(answer.acceso);
        // The first activation clears the flag even when the sign-in is refused.
        QVERIFY(!w.FPrimeraVez);
        // Nothing after the sign-in ran: no servers, no companies, no kind chosen.
        QCOMPARE(w.SerOri1->text(), QString());
        QCOMPARE(w.LCiaOri->keyValue(), std::nullopt);
        QCOMPARE(w.Tipo->currentIndex(), -1);
        // The sign-in window freed itself; the global does not dangle.
        QVERIFY(w.findChildren<Tfacceso*>().isEmpty());
        QCOMPARE(facceso, nullptr);
    }

    void argumentos_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("value");
        QTest::newRow("first") << QStringList{"ARTICULOS", "001", "002"} << 1 << "ARTICULOS";
        QTest::newRow("third") << QStringList{"ARTICULOS", "001", "002"} << 3 << "002";
        // argumento counts from 1: asking for the third of two arguments, or for the 0th, gives an
        // empty string.
        QTest::newRow("missing") << QStringList{"ARTICULOS", "001"} << 3 << "";
        QTest::newRow("none") << QStringList{} << 1 << "";
        QTest::newRow("zero") << QStringList{"x"} << 0 << "";
    }
    void argumentos()
    {
        QFETCH(QStringList, args);
        QFETCH(int, n);
        QFETCH(QString, value);
        Tfprincipal w(args);
        QCOMPARE(w.argumento(n), value);
    }
};

QTEST_MAIN(TestFprincipalFrame)
#include "test_fprincipal.moc"

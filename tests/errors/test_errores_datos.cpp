// Data error reports of the main window: which components the walk binds, and the two boxes
// with the beep between them for each kind of message.
#include <QTemporaryDir>
#include <QtTest>

#include "core/guard.h"
#include "db/database.h"
#include "db/editable_row.h"
#include "principal/fprincipal.h"
#include "tests/support/message_recorder.h"

using Box = MessageRecorder::Box;
using Kind = MessageRecorder::Kind;

// One window, one recorder and one database serve every slot; the database is created in a
// temporary folder and given table T with one row.
class TestErroresDatos : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    db::Database d;
    // rec is created before w and destroyed after it, so the recorder exists for the window's
    // whole life.
    std::unique_ptr<MessageRecorder> rec;
    std::unique_ptr<Tfprincipal> w;

private slots:
    void initTestCase()
    {
        rec = std::make_unique<MessageRecorder>();
        w = std::make_unique<Tfprincipal>();
        d.setPath(tmp.filePath("e.fdb").toStdString());
        d.params().set("User_Name", "SYSDBA");
        d.create();
        // A, B and D are NOT NULL and C is not, so nulling A, B or D makes a posted row fail on
        // required fields.
        d.execute("CREATE TABLE T (A INTEGER NOT NULL, B VARCHAR(10) NOT NULL, C VARCHAR(10), D DATE NOT NULL)");
        d.execute("INSERT INTO T VALUES (1, 'b', 'c', '2011-10-21')");
    }

    // Builds a small tree under root: rows one level down under a plain QObject must still be
    // found, and a provider with a child provider is looked into and left unbound while its child
    // is bound.
    void walkBindsLeavesOnly()
    {
        QObject root;
        auto* provider = new db::RowProvider(d, &root);
        auto* rows = new db::EditableRow(&root);
        auto* container = new QObject(&root);
        auto* nestedRows = new db::EditableRow(container);
        // A provider that owns something is looked into, not bound.
        auto* owningProvider = new db::RowProvider(d, &root);
        auto* ownedProvider = new db::RowProvider(d, owningProvider);
        w->ConfigurarProviders(&root);
        // A provider gets only its update handler; each EditableRow gets its post, edit and delete
        // handlers.
        QVERIFY(provider->onUpdateError);
        QVERIFY(rows->onPostError && rows->onEditError && rows->onDeleteError);
        QVERIFY(nestedRows->onPostError && nestedRows->onEditError && nestedRows->onDeleteError);
        QVERIFY(!owningProvider->onUpdateError);
        QVERIFY(ownedProvider->onUpdateError);
    }

    void mainWindowBindsItsOwn()
    {
        // Its creation ran the walk over the window itself.
        QVERIFY(w->PDestino->onUpdateError);
        QVERIFY(w->CDestino->onPostError && w->CDestino->onEditError && w->CDestino->onDeleteError);
    }

    // On the provider route the second box repeats the message without its last character:
    // "record." loses the dot, one character leaves nothing, and an empty message stays empty.
    void providerRouteDropsTheLastCharacter_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("second");
        QTest::newRow("not found") << "Record not found or changed by another user"
                                   << "Record not found or changed by another use";
        QTest::newRow("several") << "Update affected more than 1 record." << "Update affected more than 1 record";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("one character") << "x" << "";
        // Even a "Field" message goes this way when the provider reports it.
        QTest::newRow("field text") << "Field 'A' must have a value" << "Field 'A' must have a valu";
    }
    void providerRouteDropsTheLastCharacter()
    {
        QFETCH(QString, message);
        QFETCH(QString, second);
        rec->clear();
        db::RowProvider provider(d);
        db::EditableRow rows;
        // response starts as Skip so the later check proves ManejarError set Abort.
        db::ResolverResponse response = db::ResolverResponse::Skip;
        w->ManejarError(&provider, &rows, db::Error(message.toStdString()), db::UpdateKind::Modify, response);
        QVERIFY(response == db::ResolverResponse::Abort);
        // Each route shows the same sequence: a message box with the client's text, a beep, then
        // an error box with the second text.
        const std::vector<Box> expected = {{Kind::Message, message}, {Kind::Beep, {}}, {Kind::Error, second}};
        QCOMPARE(rec->boxes(), expected);
    }

    // On the client route the second text depends on how the message begins, case-sensitively:
    // "Fie" lists the required fields now null, each followed by ", ", and "Key" gives a fixed
    // sentence; any other beginning, or fewer than three characters, gives an empty error box.
    void clientRouteComposesFromTheFields_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("nullRequired");
        QTest::addColumn<QString>("second");
        // B is nulled before A, yet the list reads "A, B, " in field order; C is left out because
        // it may be null.
        QTest::newRow("two required nulls") << "Field 'A' must have a value" << true << "Los campos A, B,  son obligatorios.";
        // With no field null the list is empty, leaving two spaces in the sentence.
        QTest::newRow("Fie without nulls") << "Field 'A' must have a value" << false << "Los campos  son obligatorios.";
        QTest::newRow("Key") << "Key violation" << true << "Ya existe un registro con el mismo ";
        QTest::newRow("lower case fie") << "field 'A' must have a value" << true << "";
        QTest::newRow("upper case KEY") << "KEY violation" << true << "";
        QTest::newRow("shorter than three") << "Fi" << true << "";
        QTest::newRow("anything else") << "Cannot perform this operation on an empty dataset" << true << "";
    }
    void clientRouteComposesFromTheFields()
    {
        QFETCH(QString, message);
        QFETCH(bool, nullRequired);
        QFETCH(QString, second);
        db::RowProvider provider(d);
        db::EditableRow rows;
        rows.setProvider(&provider);
        rows.setCommandText("SELECT * FROM T");
        // The row is opened and put in edit mode so the null fields belong to the current record.
        rows.open();
        rows.edit();
        if (nullRequired) {
            rows.setField(1, db::Value());
            rows.setField(0, db::Value());
        }
        rec->clear();
        // action starts as Fail so the check proves ManejarClientError set Abort.
        db::DataAction action = db::DataAction::Fail;
        w->ManejarClientError(&rows, db::Error(message.toStdString()), action);
        QVERIFY(action == db::DataAction::Abort);
        const std::vector<Box> expected = {{Kind::Message, message}, {Kind::Beep, {}}, {Kind::Error, second}};
        QCOMPARE(rec->boxes(), expected);
        rows.close();
    }

    void postErrorEndsTheActionSilently()
    {
        // Through the bound events: the boxes, then a silent end that the guard swallows.
        QObject owner; // outlives the two below, which leave it when they go
        db::RowProvider provider(d);
        db::EditableRow rows;
        rows.setProvider(&provider);
        // The parents are set after construction so ConfigurarProviders finds both under owner.
        provider.setParent(&owner);
        rows.setParent(&owner);
        w->ConfigurarProviders(&owner);
        rows.setCommandText("SELECT * FROM T");
        rows.open();
        rows.edit();
        // Field 3 is D, which is NOT NULL, so post fails with the client's "Field 'D'" message.
        rows.setField(3, db::Value());
        rec->clear();
        bool after = false;
        guarded([&] {
            rows.post();
            after = true;
        });
        // after stays false: post never returned normally, and guarded absorbed the silent end
        // without a box of its own.
        QVERIFY(!after);
        const std::vector<Box> expected = {{Kind::Message, "Field 'D' must have a value"},
                                           {Kind::Beep, {}},
                                           {Kind::Error, "Los campos D,  son obligatorios."}};
        QCOMPARE(rec->boxes(), expected);
    }

    void cleanupTestCase()
    {
        w.reset();
        rec.reset();
    }
};

QTEST_MAIN(TestErroresDatos)
#include "test_errores_datos.moc"

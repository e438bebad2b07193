// The database layer against real databases: embedded files in a temporary directory and the
// private test server for what needs a password check.
#include <QElapsedTimer>
#include <QThread>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/guard.h"
#include "db/database.h"
#include "db/editable_row.h"
#include "db/link_watch.h"
#include "db/query.h"
#include "db/transaction.h"
#include "fixtures/fixtures.h"

using db::Value;

namespace {

// A database made through the private server, so that the server owns the file.
struct ServerDatabase {
    // The server comes from the environment; without it, every test that builds a ServerDatabase
    // cannot run.
    fixtures::TestServer server = fixtures::TestServer::fromEnvironment();
    QTemporaryDir dir;
    std::string path;

    // The directory is opened to everyone so the server process can create the file in it. path is
    // the server's entry for that file, not the bare local path.
    explicit ServerDatabase(const std::string& name = "t.fdb")
    {
        ::chmod(dir.path().toLocal8Bit().constData(), 0777);
        path = server.entry(dir.path().toStdString() + "/" + name);
    }
    // This only sets the path and credentials; the attach happens later through create(),
    // connect() or a first query.
    void connect(db::Database& d) const
    {
        d.setPath(path);
        d.params().set("User_Name", "SYSDBA");
        d.params().set("password", server.sysdbaPassword);
    }
};

// The rows serve later tests. A1 holds Windows-1252 bytes; O'B has a quote and a NULL price; the
// two DUP rows are equal in every non-BLOB column. FACTURAS gets ids 5, 100, 101 and 250. The
// price 1250 at scale -2 is 12.50, and ARTI_NOTA starts NULL in every row.
void createSchema(db::Database& d)
{
    d.execute("CREATE TABLE ARTICULO (ARTI_COD VARCHAR(20) NOT NULL, ARTI_NOMBRE VARCHAR(60) NOT NULL, "
              "ARTI_PRECIO NUMERIC(15,2), ARTI_ALTA DATE, ARTI_OBS BLOB SUB_TYPE TEXT, ARTI_NOTA VARCHAR(200))");
    d.execute("CREATE TABLE FACTURAS (FACT_ID INTEGER NOT NULL PRIMARY KEY, FACT_OBS VARCHAR(100))");
    // All inserts share one transaction, committed at the end; the DDL above goes through
    // execute() first.
    db::Transaction tr(d);
    db::Query ins(d, tr);
    ins.setSql("INSERT INTO ARTICULO VALUES (?, ?, ?, ?, ?, ?)");
    struct R { const char* cod; const char* nombre; const char* obs; bool nullPrice; };
    // The literals are split after each hex escape so a following hex letter such as the 'a' is
    // not read into the escape.
    for (const R& r : {R{"A1", "Ca\xf1" "o", "obs \xbf" "a\xf1o?", false}, R{"O'B", "Tuerca", nullptr, true},
                       R{"DUP", "Igual", "x", false}, R{"DUP", "Igual", "y", false}}) {
        ins.setParam(0, Value::text(r.cod));
        ins.setParam(1, Value::text(r.nombre));
        ins.setParam(2, r.nullPrice ? Value() : Value::exact(1250, -2));
        ins.setParam(3, Value::date({2011, 10, 21}));
        ins.setParam(4, r.obs ? Value::text(r.obs) : Value());
        ins.setParam(5, Value());
        ins.execute();
    }
    ins.setSql("INSERT INTO FACTURAS VALUES (?, ?)");
    for (int id : {5, 100, 101, 250}) {
        ins.setParam(0, Value::exact(id));
        ins.setParam(1, Value::text("factura " + std::to_string(id)));
        ins.execute();
    }
    tr.commit();
}

std::string readOne(db::Database& d, const std::string& sql, std::vector<Value> params = {})
{
    db::Transaction tr(d);
    db::Query q(d, tr);
    q.setSql(sql);
    for (size_t i = 0; i < params.size(); ++i)
        q.setParam(i, params[i]);
    q.open();
    return q.eof() ? "<none>" : q.field(0).isNull() ? "<null>" : q.asString(0);
}

// A TCP port that takes connections (the kernel completes them) and never says a word, as a
// server behind a link that went silent right after the handshake.
struct SilentListener {
    // fd stays -1 and port 0 when socket, bind, listen or getsockname fails; the tests check port
    // before using it.
    int fd = -1;
    int port = 0;
    SilentListener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address has port 0, so the kernel picks a free loopback port, which
        // getsockname reads back.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // Nothing ever calls accept, so up to the backlog of 8, connections complete in the kernel
        // and no byte is read or written.
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 8) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~SilentListener() { close(); }
    // Closing the listener drops the connections still waiting in its queue: their clients see
    // the connection reset.
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // The entry uses the host/port:path form; the file part is never reached.
    std::string entry() const { return "127.0.0.1/" + std::to_string(port) + ":/srv/x.fdb"; }
};

} // namespace

class TestDatabase : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    std::string local; // embedded database with the schema
    db::Database d;

private slots:
    // Slots run in declaration order on this one database and leave some rows changed. A1's note
    // and BLOB are set by windows1252BytesRoundTrip, and O'B by editPostApply. transactionStyles
    // restores what it changes.
    void initTestCase()
    {
        local = tmp.path().toStdString() + "/local.fdb";
        d.setPath(local);
        d.params().set("User_Name", "SYSDBA");
        d.create();
        createSchema(d);
    }

    // Names match regardless of case, so the third set replaces "ana" rather than adding a line:
    // two lines remain. An empty value removes the line instead of storing it.
    void paramsMatchNamesIgnoringCaseAndEmptyRemoves()
    {
        db::Params p;
        p.set("User_Name", "ana");
        p.set("PASSWORD", "x");
        p.set("user_name", "luis");
        QCOMPARE(p.lines().size(), size_t(2));
        QCOMPARE(*p.value("USER_NAME"), std::string("luis"));
        p.set("Password", "");
        QVERIFY(!p.value("password"));
        QCOMPARE(p.lines().size(), size_t(1));
    }

    // which selects the case: 0 is a wrong password on an existing server database, 1 a missing
    // file through the server, and 2 a missing file embedded. %1 is replaced by the file path.
    void clientFailuresCarryTheClientText_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("expected");
        QTest::newRow("wrong password") << 0
            << "Your user name and password are not defined. Ask your database administrator to set up a Firebird login.";
        QTest::newRow("missing file on the server") << 1 << "I/O error during \"open\" operation for file \"%1\"\n"
                                                           "-Error while trying to open file\n-No such file or directory";
        QTest::newRow("missing file embedded") << 2 << "I/O error during \"open\" operation for file \"%1\"\n"
                                                       "-Error while trying to open file\n-No such file or directory";
    }
    void clientFailuresCarryTheClientText()
    {
        QFETCH(int, which);
        QFETCH(QString, expected);
        ServerDatabase sd("missing.fdb");
        db::Database target;
        std::string file = sd.dir.path().toStdString() + "/missing.fdb";
        if (which == 0) {
            // A real database, so that only the password is wrong.
            db::Database owner;
            sd.connect(owner);
            // The file is created and released so that only the password can make the next attach
            // fail.
            owner.create();
            owner.disconnect();
            target.setPath(sd.path);
            target.params().set("User_Name", "SYSDBA");
            target.params().set("password", "not-the-password");
        } else if (which == 1) {
            sd.connect(target);
        } else {
            target.setPath(file);
            target.params().set("User_Name", "SYSDBA");
        }
        try {
            target.connect();
            QFAIL("connected");
        } catch (const db::Error& e) {
            // Only the missing-file texts carry %1.
            if (which != 0)
                expected = expected.arg(QString::fromStdString(file));
            QCOMPARE(QString::fromLocal8Bit(e.what()), expected);
            QVERIFY(e.code() != 0);
        }
        QVERIFY(!target.connected());
    }

    // Byte zero is left out. The VARCHAR(200) gets exactly 200 bytes and the BLOB 510, and each
    // must come back byte for byte without a connection charset.
    void windows1252BytesRoundTrip()
    {
        // Every byte value but zero through a VARCHAR and a BLOB, with no connection charset.
        std::string all;
        for (int b = 1; b < 256; ++b)
            all.push_back(char(b));
        db::Transaction tr(d);
        db::Query up(d, tr);
        up.setSql("UPDATE ARTICULO SET ARTI_NOTA = ?, ARTI_OBS = ? WHERE ARTI_COD = ?");
        up.setParam(0, Value::text(all.substr(0, 200)));
        up.setParam(1, Value::text(all + all));
        up.setParam(2, Value::text("A1"));
        up.execute();
        tr.commit();
        QCOMPARE(readOne(d, "SELECT ARTI_NOTA FROM ARTICULO WHERE ARTI_COD = 'A1'"), all.substr(0, 200));
        QCOMPARE(readOne(d, "SELECT ARTI_OBS FROM ARTICULO WHERE ARTI_COD = 'A1'"), all + all);
        QCOMPARE(readOne(d, "SELECT ARTI_NOMBRE FROM ARTICULO WHERE ARTI_COD = ?", {Value::text("A1")}),
                 std::string("Ca\xf1o"));
    }

    // The same Query is reopened with new parameters without setting its SQL again. After ids(100)
    // the loop has read both rows, so recordCount is 2. fetchAll on the reopened query reads all
    // 4, and first() moves back to the row with id 5.
    void queryStreamsAndIsPreparedOnce()
    {
        db::Transaction tr(d);
        db::Query q(d, tr);
        q.setSql("SELECT FACT_ID, FACT_OBS FROM FACTURAS WHERE FACT_ID > ? ORDER BY FACT_ID");
        auto ids = [&](int bound) {
            q.setParam(0, Value::exact(bound));
            q.open();
            std::vector<std::string> out;
            for (; !q.eof(); q.next())
                out.push_back(q.asString(0));
            return out;
        };
        QCOMPARE(ids(0), (std::vector<std::string>{"5", "100", "101", "250"}));
        QCOMPARE(ids(100), (std::vector<std::string>{"101", "250"}));
        QCOMPARE(q.recordCount(), size_t(2));
        q.setParam(0, Value::exact(0));
        q.open();
        q.fetchAll();
        QCOMPARE(q.recordCount(), size_t(4));
        q.first();
        QCOMPARE(q.asString(0), std::string("5"));
        QCOMPARE(q.fieldName(1), std::string("FACT_OBS"));
        // A query with no SQL set fails on open with the server's text rather than being skipped.
        db::Query empty(d, tr);
        try {
            empty.open();
            QFAIL("opened");
        } catch (const db::Error& e) {
            QCOMPARE(std::string(e.what()), std::string("Empty SQL Statement"));
        }
    }

    // Both readers open before the update, so their transactions are already started. On
    // reopening, the origin snapshot still sees the old text while dest, in read-committed, sees
    // the change. The last line restores the row that later slots read.
    void transactionStyles()
    {
        // The origin style is a snapshot: it does not see what commits after it started.
        db::Database origin, dest, writer;
        for (db::Database* x : {&origin, &dest, &writer}) {
            x->setPath(local);
            x->params().set("User_Name", "SYSDBA");
        }
        dest.setTransactionSettings({db::Isolation::ReadCommitted, true});
        db::Query qo(origin, origin.defaultTransaction()), qd(dest, dest.defaultTransaction());
        qo.setSql("SELECT FACT_OBS FROM FACTURAS WHERE FACT_ID = 5");
        qd.setSql("SELECT FACT_OBS FROM FACTURAS WHERE FACT_ID = 5");
        qo.open();
        qd.open();
        writer.execute("UPDATE FACTURAS SET FACT_OBS = 'cambiada' WHERE FACT_ID = 5");
        qo.open();
        qd.open();
        QCOMPARE(qo.asString(0), std::string("factura 5"));
        QCOMPARE(qd.asString(0), std::string("cambiada"));
        writer.execute("UPDATE FACTURAS SET FACT_OBS = 'factura 5' WHERE FACT_ID = 5");
    }

    // The parameter is text compared with an INTEGER column, so the server converts it; " 250 "
    // still finds row 250.
    void textKeyComparedWithIntegerColumn_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("found");
        QTest::newRow("plain") << "101" << true;
        QTest::newRow("missing") << "102" << false;
        QTest::newRow("blanks around, as the server converts them") << " 250 " << true;
    }
    // The row reads and writes through the provider, which holds the database.
    void textKeyComparedWithIntegerColumn()
    {
        QFETCH(QString, key);
        QFETCH(bool, found);
        db::RowProvider provider(d);
        db::EditableRow row;
        row.setProvider(&provider);
        row.setCommandText("SELECT * FROM FACTURAS WHERE FACT_ID = ?");
        row.setParam(0, Value::text(key.toStdString()));
        row.open();
        QCOMPARE(!row.isEmpty(), found);
        row.close();
    }

    // Field 4 reports blob, and field 0 reports required from its NOT NULL. applyUpdates returns 0
    // here; in the failing cases below it returns 1 after one refused update.
    void editPostApply()
    {
        db::RowProvider provider(d);
        db::EditableRow row;
        row.setProvider(&provider);
        row.setCommandText("SELECT * FROM ARTICULO WHERE ARTI_COD = ?");
        row.setParam(0, Value::text("O'B"));
        row.open();
        QVERIFY(!row.isEmpty());
        QCOMPARE(row.fieldInfo(4).name, std::string("ARTI_OBS"));
        QVERIFY(row.fieldInfo(4).blob);
        QVERIFY(row.fieldInfo(0).required);
        row.edit();
        // The price is null: the row is still found (NULL matches only NULL), and the BLOB
        // stays out of the WHERE.
        row.setField(4, Value::text("nueva observaci\xf3n"));
        row.setField(5, Value::text("nota"));
        row.post();
        QCOMPARE(row.applyUpdates(0), 0);
        row.close();
        // The doubled quote is how O'B is written inside an SQL literal.
        QCOMPARE(readOne(d, "SELECT ARTI_OBS FROM ARTICULO WHERE ARTI_COD = 'O''B'"), std::string("nueva observaci\xf3n"));
        QCOMPARE(readOne(d, "SELECT ARTI_NOTA FROM ARTICULO WHERE ARTI_COD = 'O''B'"), std::string("nota"));
        // The name is unchanged, so only the two edited fields were written.
        QCOMPARE(readOne(d, "SELECT ARTI_NOMBRE FROM ARTICULO WHERE ARTI_COD = 'O''B'"), std::string("Tuerca"));
    }

    // Field 1 is VARCHAR(60), field 2 NUMERIC(15,2) and field 3 DATE. 12.345 rounds to 12.35 at
    // two decimals, and 61 characters are one too many. Refusals happen in setField, before post.
    void setFieldConvertsToTheFieldType_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("stored"); // empty: refused
        QTest::newRow("text into numeric") << 2 << "12.345" << "12.35";
        QTest::newRow("text into date") << 3 << "2020-02-29" << "2020-02-29";
        QTest::newRow("not a date") << 3 << "ayer" << "";
        QTest::newRow("not a number") << 2 << "doce" << "";
        QTest::newRow("too long for the field") << 1 << QString(61, 'x') << "";
    }
    void setFieldConvertsToTheFieldType()
    {
        QFETCH(int, field);
        QFETCH(QString, value);
        QFETCH(QString, stored);
        db::RowProvider provider(d);
        db::EditableRow row;
        row.setProvider(&provider);
        row.setCommandText("SELECT * FROM ARTICULO WHERE ARTI_COD = ?");
        row.setParam(0, Value::text("A1"));
        row.open();
        row.edit();
        if (stored.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(db::Error, row.setField(size_t(field), Value::text(value.toStdString())));
            row.close();
            return;
        }
        row.setField(size_t(field), Value::text(value.toStdString()));
        row.post();
        QCOMPARE(row.applyUpdates(0), 0);
        row.close();
        // Only fields 2 and 3 reach here, because every field-1 row is refused.
        const char* col = field == 2 ? "ARTI_PRECIO" : "ARTI_ALTA";
        QCOMPARE(QString::fromStdString(readOne(d, std::string("SELECT ") + col + " FROM ARTICULO WHERE ARTI_COD = 'A1'")), stored);
    }

    // Both required fields are emptied, yet each message names ARTI_COD, field 0. The handler runs
    // on each post: Fail rethrows the error, and Abort turns it into SilentAbort. close() discards
    // the edit, so the stored name is untouched.
    void postRefusesNullRequiredField()
    {
        db::RowProvider provider(d);
        db::EditableRow row;
        row.setProvider(&provider);
        std::vector<std::string> seen;
        db::DataAction answer = db::DataAction::Fail;
        row.onPostError = [&](db::EditableRow* r, const db::Error& e, db::DataAction& a) {
            QCOMPARE(r, &row);
            seen.push_back(e.what());
            a = answer;
        };
        row.setCommandText("SELECT * FROM ARTICULO WHERE ARTI_COD = ?");
        row.setParam(0, Value::text("A1"));
        row.open();
        row.edit();
        row.setField(1, Value());
        row.setField(0, Value());
        QVERIFY_THROWS_EXCEPTION(db::Error, row.post()); // no answer: the error itself
        answer = db::DataAction::Abort;
        QVERIFY_THROWS_EXCEPTION(SilentAbort, row.post());
        QCOMPARE(seen, (std::vector<std::string>{"Field 'ARTI_COD' must have a value",
                                                 "Field 'ARTI_COD' must have a value"}));
        row.close();
        QCOMPARE(readOne(d, "SELECT ARTI_NOMBRE FROM ARTICULO WHERE ARTI_COD = 'A1'"), std::string("Ca\xf1o"));
    }

    // Edit on an empty result goes to onEditError; answering Abort makes edit() throw SilentAbort
    // instead of the error.
    void editOfEmptyDatasetGoesToTheEditEvent()
    {
        db::RowProvider provider(d);
        db::EditableRow row;
        row.setProvider(&provider);
        std::string seen;
        row.onEditError = [&](db::EditableRow*, const db::Error& e, db::DataAction& a) {
            seen = e.what();
            a = db::DataAction::Abort;
        };
        row.setCommandText("SELECT * FROM ARTICULO WHERE ARTI_COD = ?");
        row.setParam(0, Value::text("NO-EXISTE"));
        row.open();
        QVERIFY(row.isEmpty());
        QVERIFY_THROWS_EXCEPTION(SilentAbort, row.edit());
        QCOMPARE(seen, std::string("Cannot perform this operation on an empty dataset"));
    }

    // The two DUP rows match on every compared column, so the update hits 2 rows. The provider
    // refuses it, reports it once through onUpdateError, and the count of 0 notes shows that both
    // rows were rolled back.
    void severalRowsMatchingIsRefusedAndRolledBack()
    {
        db::RowProvider provider(d);
        db::EditableRow row;
        row.setProvider(&provider);
        std::vector<std::string> errors;
        provider.onUpdateError = [&](db::RowProvider* p, db::EditableRow* r, const db::Error& e,
                                     db::UpdateKind k, db::ResolverResponse& resp) {
            QCOMPARE(p, &provider);
            QCOMPARE(r, &row);
            QVERIFY(k == db::UpdateKind::Modify);
            errors.push_back(e.what());
            resp = db::ResolverResponse::Abort;
        };
        row.setCommandText("SELECT * FROM ARTICULO WHERE ARTI_COD = ?");
        row.setParam(0, Value::text("DUP"));
        row.open();
        row.edit();
        row.setField(5, Value::text("cambio"));
        row.post();
        QCOMPARE(row.applyUpdates(0), 1);
        row.close();
        QCOMPARE(errors, (std::vector<std::string>{"Update affected more than 1 record."}));
        QCOMPARE(readOne(d, "SELECT COUNT(*) FROM ARTICULO WHERE ARTI_NOTA IS NOT NULL AND ARTI_COD = 'DUP'"),
                 std::string("0"));
    }

    // After row 100 is read, another connection changes it, so the update built from the old
    // values matches nothing. The error is reported and kept in lastApplyError. Reopening reads
    // the new value, and the same edit then goes through.
    void updateConflictOnTheServer()
    {
        ServerDatabase sd;
        db::Database owner;
        sd.connect(owner);
        owner.create();
        createSchema(owner);
        db::Database dest, other;
        sd.connect(dest);
        sd.connect(other);
        dest.setTransactionSettings({db::Isolation::ReadCommitted, true});
        db::RowProvider provider(dest);
        db::EditableRow row;
        row.setProvider(&provider);
        std::string error;
        provider.onUpdateError = [&](db::RowProvider*, db::EditableRow*, const db::Error& e, db::UpdateKind,
                                     db::ResolverResponse& r) {
            error = e.what();
            r = db::ResolverResponse::Abort;
        };
        row.setCommandText("SELECT * FROM FACTURAS WHERE FACT_ID = ?");
        row.setParam(0, Value::text("100"));
        row.open();
        row.edit();
        row.setField(1, Value::text("de la copia"));
        row.post();
        other.execute("UPDATE FACTURAS SET FACT_OBS = 'de otro' WHERE FACT_ID = 100");
        QCOMPARE(row.applyUpdates(0), 1);
        QCOMPARE(error, std::string("Record not found or changed by another user"));
        QCOMPARE(row.lastApplyError(), error);
        row.close();
        QCOMPARE(readOne(other, "SELECT FACT_OBS FROM FACTURAS WHERE FACT_ID = 100"), std::string("de otro"));

        // The same row applied again after a fresh read goes through.
        row.open();
        row.edit();
        row.setField(1, Value::text("de la copia"));
        row.post();
        QCOMPARE(row.applyUpdates(0), 0);
        row.close();
        QCOMPARE(readOne(other, "SELECT FACT_OBS FROM FACTURAS WHERE FACT_ID = 100"), std::string("de la copia"));
    }

    // A host prefix before the colon makes a path remote, but a single drive letter or a colon
    // inside a local path does not.
    void remotePaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("remote");
        QTest::newRow("host and port") << "localhost/3050:/srv/x.fdb" << true;
        QTest::newRow("host") << "srv2:/srv/tavlora/x.fdb" << true;
        QTest::newRow("IPv6 host") << "[::1]/3050:/srv/x.fdb" << true;
        QTest::newRow("URL form") << "inet://srv2/srv/x.fdb" << true;
        QTest::newRow("absolute local path") << "/srv/tavlora/x.fdb" << false;
        QTest::newRow("relative local path") << "x.fdb" << false;
        QTest::newRow("local path with a colon") << "/srv/a:b.fdb" << false;
        QTest::newRow("drive letter") << "C:\\tavlora\\x.fdb" << false;
    }
    void remotePaths()
    {
        QFETCH(QString, path);
        QFETCH(bool, remote);
        QCOMPARE(db::isRemotePath(path.toStdString()), remote);
    }

    // The server requires encryption, so every remote link is encrypted; compression is what
    // the client asked for, or the client's default (off).
    void linkStateSaysWhatTheLinkGot_data()
    {
        // The encryption enum travels as an int through the data table.
        QTest::addColumn<int>("encryption");
        QTest::addColumn<int>("compression"); // -1: not set
        QTest::addColumn<bool>("compressed");
        QTest::newRow("client defaults") << int(db::LinkSettings::Encryption::ClientDefault) << -1 << false;
        QTest::newRow("required, compressed") << int(db::LinkSettings::Encryption::Required) << 1 << true;
        QTest::newRow("enabled, not compressed") << int(db::LinkSettings::Encryption::Enabled) << 0 << false;
    }
    void linkStateSaysWhatTheLinkGot()
    {
        QFETCH(int, encryption);
        QFETCH(int, compression);
        QFETCH(bool, compressed);
        // The owner's connection ends with the block, before x attaches.
        ServerDatabase sd;
        {
            db::Database owner;
            sd.connect(owner);
            owner.create();
        }
        db::Database x;
        sd.connect(x);
        db::LinkSettings settings;
        settings.connectTimeout = 10;
        settings.encryption = db::LinkSettings::Encryption(encryption);
        // With -1 the compression setting is left unset, so the client default applies.
        if (compression >= 0)
            settings.compression = compression == 1;
        x.setLinkSettings(settings);
        x.connect();
        const db::LinkState state = x.linkState();
        QVERIFY(state.remote);
        QVERIFY(state.encrypted);
        QCOMPARE(state.compressed, compressed);
        // Data still flows both ways through a compressed link.
        QCOMPARE(readOne(x, "SELECT CAST('x' AS VARCHAR(10)) FROM RDB$DATABASE"), std::string("x"));

        // A local file is no network link, whatever was asked for it.
        db::Database local2;
        // The same settings given to the embedded database must still report no link.
        local2.setPath(local);
        local2.params().set("User_Name", "SYSDBA");
        local2.setLinkSettings(settings);
        local2.connect();
        const db::LinkState embedded = local2.linkState();
        QVERIFY(!embedded.remote);
        QVERIFY(!embedded.encrypted);
        QVERIFY(!embedded.compressed);
    }

    // A call waiting on the server (here on a row another connection holds, with no lock
    // timeout) shows as running, and cut() from another thread ends it with an error at
    // once; the connection is lost, and dropping it does not wait either.
    void cutEndsACallWaitingOnTheServer()
    {
        ServerDatabase sd;
        db::Database owner;
        sd.connect(owner);
        owner.create();
        createSchema(owner);
        // holding keeps row 100 updated and uncommitted until the rollback at the end, so the
        // waiter's update must wait on it.
        db::Transaction holding(owner);
        holding.start();
        {
            db::Query lock(owner, holding);
            lock.setSql("UPDATE FACTURAS SET FACT_OBS = 'retenida' WHERE FACT_ID = 100");
            lock.execute();
        }

        db::Database waiter;
        sd.connect(waiter);
        // A lock timeout only as a backstop, should cut() not work: the test then fails on
        // the time and the message, instead of hanging.
        waiter.setTransactionSettings({db::Isolation::ReadCommitted, true, 20});
        waiter.connect();
        // After the attach no call is running, so the timestamp is empty.
        QVERIFY(!waiter.callRunningSince());

        std::atomic<bool> sawRunning{false};
        // The watchdog polls every 50 ms, 200 times (about 10 s), and cuts once a call has run for
        // more than 500 ms. It captures waiter by reference, so it is joined before waiter is used
        // again.
        std::thread watchdog([&] {
            for (int i = 0; i < 200; ++i) {
                if (auto since = waiter.callRunningSince();
                    since && std::chrono::steady_clock::now() - *since > std::chrono::milliseconds(500)) {
                    sawRunning = true;
                    waiter.cut();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        QElapsedTimer t;
        t.start();
        std::string error;
        try {
            db::Transaction tr(waiter);
            db::Query q(waiter, tr);
            q.setSql("UPDATE FACTURAS SET FACT_OBS = 'esperada' WHERE FACT_ID = 100");
            q.execute();
            tr.commit();
        } catch (const db::Error& e) {
            error = e.what();
        }
        const qint64 ms = t.elapsed();
        watchdog.join();
        QVERIFY(sawRunning);
        QVERIFY2(!error.empty(), "the waiting update ended without an error");
        // An error that mentions "lock" would mean the 20 lock timeout ended the call instead of
        // cut().
        QVERIFY2(error.find("lock") == std::string::npos, error.c_str());
        QVERIFY2(ms < 10000, qPrintable(QString::number(ms)));
        QVERIFY(!waiter.callRunningSince());
        // After the cut the connection is lost, so even a plain read fails.
        QVERIFY_THROWS_EXCEPTION(db::Error, readOne(waiter, "SELECT FACT_OBS FROM FACTURAS WHERE FACT_ID = 100"));
        t.restart();
        waiter.disconnect();
        QVERIFY(t.elapsed() < 5000);

        // The rollback releases the row, so it reads "factura 100" again.
        holding.rollback();
        QCOMPARE(readOne(owner, "SELECT FACT_OBS FROM FACTURAS WHERE FACT_ID = 100"), std::string("factura 100"));
    }

    // The connect timeout bounds an attach to a server that never answers.
    void connectTimeoutBoundsASilentServer()
    {
        // The bound of 8000 ms leaves room above the 2 of connectTimeout for setup and teardown.
        SilentListener silent;
        QVERIFY(silent.port);
        db::Database x;
        x.setPath(silent.entry());
        x.params().set("User_Name", "SYSDBA");
        x.params().set("password", "x");
        db::LinkSettings settings;
        settings.connectTimeout = 2;
        x.setLinkSettings(settings);
        QElapsedTimer t;
        t.start();
        QVERIFY_THROWS_EXCEPTION(db::Error, x.connect());
        QVERIFY2(t.elapsed() < 8000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(!x.connected());
        QVERIFY(!x.callRunningSince());
    }

    // The watch cuts a call that waits longer than its bound, names the connection, and leaves
    // a quick call alone; a call it cannot cut (an attach still in progress) goes to the last
    // resort after the grace time.
    void linkWatchCutsASilentCallAndFallsBackToTheLastResort()
    {
        ServerDatabase sd;
        db::Database owner;
        sd.connect(owner);
        owner.create();
        createSchema(owner);
        db::Transaction holding(owner);
        holding.start();
        {
            db::Query lock(owner, holding);
            lock.setSql("UPDATE FACTURAS SET FACT_OBS = 'retenida' WHERE FACT_ID = 101");
            lock.execute();
        }
        db::Database waiter;
        sd.connect(waiter);
        waiter.setTransactionSettings({db::Isolation::ReadCommitted, true, 20});
        std::atomic<int> lastResorts{0};
        {
            // The watch cuts calls running past 700 ms, then waits 30 s of grace before calling
            // the last resort, which gets the connection's name.
            db::LinkWatch watch(std::chrono::milliseconds(700), std::chrono::seconds(30),
                                [&](const std::string&) { ++lastResorts; });
            watch.watch(owner, "origen");
            watch.watch(waiter, "destino");
            // Quick calls on both, well within the bound.
            QCOMPARE(readOne(waiter, "SELECT FACT_OBS FROM FACTURAS WHERE FACT_ID = 5"), std::string("factura 5"));
            // The wait between quick calls is longer than the bound, yet nothing is cut: only a
            // call still running counts, not idle time.
            QThread::msleep(1000);
            QVERIFY(!watch.cut());
            QElapsedTimer t;
            t.start();
            try {
                db::Transaction tr(waiter);
                db::Query q(waiter, tr);
                q.setSql("UPDATE FACTURAS SET FACT_OBS = 'esperada' WHERE FACT_ID = 101");
                q.execute();
                QFAIL("the update went through a held row");
            } catch (const db::Error& e) {
                QVERIFY2(std::string(e.what()).find("lock") == std::string::npos, e.what());
            }
            QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
            // After the cut, cut() gives the name of the connection it cut; after the quick calls
            // alone it gave nothing.
            QCOMPARE(watch.cut().value_or("<none>"), std::string("destino"));
            // The owner's connection was left alone.
            QCOMPARE(readOne(owner, "SELECT FACT_OBS FROM FACTURAS WHERE FACT_ID = 5"), std::string("factura 5"));
        }
        // The cut worked, so the last resort was never called before the watch ended with its
        // block.
        QCOMPARE(lastResorts.load(), 0);
        holding.rollback();

        SilentListener silent;
        db::Database attaching;
        attaching.setPath(silent.entry());
        attaching.params().set("User_Name", "SYSDBA");
        attaching.params().set("password", "x");
        std::string named;
        // An attach in progress cannot be cut, so after the 500 ms bound and 500 ms grace the last
        // resort runs once. Closing the listener resets the waiting connection, letting connect()
        // fail instead of hanging.
        db::LinkWatch watch(std::chrono::milliseconds(500), std::chrono::milliseconds(500), [&](const std::string& n) {
            named = n;
            ++lastResorts;
            silent.close(); // what a real last resort does not need: the test goes on
        });
        watch.watch(attaching, "origen");
        QVERIFY_THROWS_EXCEPTION(db::Error, attaching.connect());
        QCOMPARE(lastResorts.load(), 1);
        QCOMPARE(named, std::string("origen"));
    }

    void disconnectReleasesEverything()
    {
        db::Database x;
        x.setPath(local);
        x.params().set("User_Name", "SYSDBA");
        db::Query q(x, x.defaultTransaction());
        q.setSql("SELECT FACT_ID FROM FACTURAS");
        q.open();
        QVERIFY(x.defaultTransaction().active());
        x.disconnect();
        QVERIFY(!x.connected());
        QVERIFY(!q.active());
        QVERIFY(!x.defaultTransaction().active());
        // The query reconnects with the held path and parameters, because disconnect() ended the
        // query and the default transaction but kept the settings.
        q.open(); // reconnects with the path and parameters held
        QVERIFY(!q.eof());
    }
};

QTEST_GUILESS_MAIN(TestDatabase)
#include "test_database.moc"

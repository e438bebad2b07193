// The send action end to end, as "Enviar" runs it, on fixture servers served by the private
// test server: what each kind copies, and what it leaves alone.
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScreen>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <thread>

#include "core/cifrado.h"
#include "db/database.h"
#include "db/query.h"
#include "fixtures/fixtures.h"
#include "principal/busqueda_compania.h"
#include "principal/fprincipal.h"
#include "transfer/tipos_envio.h"
#include "tests/support/message_recorder.h"
#include "tests/support/server_temp_dir.h"

using db::Value;

namespace {

// Each window signs in to both sides with this user, which initTestCase creates on the server; the
// password reaches the window only after passing through Cifrar.
const std::string kUser = "OPERADOR";
const std::string kPassword = "Clave1";
// The one box a send that finishes cleanly should record; the tests compare the whole recorded
// list against a list holding only this text.
const QString kDone = QStringLiteral("Proceso de envio de información concluído.");

// A snapshot of a table taken over SQL. compareTables pairs rows by position, so both snapshots
// being compared must come back in the same order.
struct Table {
    std::vector<std::string> columns;
    std::vector<std::vector<Value>> rows; // storage order, blobs read in full
};

class TestEnvio : public QObject {
    Q_OBJECT

    fixtures::TestServer server = fixtures::TestServer::fromEnvironment();
    // Holds one directory per fixture server. The failure test also spells its expected error path
    // with tmp.file("B").
    ServerTempDir tmp;
    // Filled in initTestCase; lookups use at(), so an unknown side throws instead of quietly
    // inserting an empty entry.
    std::map<QString, std::string> entries; // "A", "B", "C" -> server entry
    // The build loop walks this map in key order, so the servers are built as A, B, C.
    std::map<QString, fixtures::ServerOptions> options;
    // Created only after the fixture setup. window() clears it, so each test sees only the boxes
    // shown since its window was built.
    std::unique_ptr<MessageRecorder> rec;

    // The side must contain a slash. For "A/001", parts is ["A","001"] and the result is
    // entries["A"] + "/datos/001/tavlora.fdb".
    std::string companyPath(const QString& side) const
    {
        // "A/001" -> entry of A + /datos/001/tavlora.fdb
        const QStringList parts = side.split('/');
        return entries.at(parts[0]) + "/datos/" + parts[1].toStdString() + "/tavlora.fdb";
    }

    // The setup and the checks use SYSDBA rather than kUser, so they can read and change any table
    // whatever the operator account may do.
    void connectAsSysdba(db::Database& d, const std::string& path) const
    {
        d.setPath(path);
        d.params().set("User_Name", "SYSDBA");
        d.params().set("password", server.sysdbaPassword);
    }

    // Opens a fresh connection for each call; it is used to seed extra destination rows before a
    // send.
    void execute(const QString& side, const std::string& sql) const
    {
        db::Database d;
        connectAsSysdba(d, companyPath(side));
        d.execute(sql);
    }

    // Every field of every row is kept as a Value, so BLOB contents take part in later
    // comparisons.
    Table read(const QString& side, const std::string& table) const
    {
        db::Database d;
        connectAsSysdba(d, companyPath(side));
        db::Query q(d, d.defaultTransaction());
        q.setSql("SELECT * FROM " + table);
        Table t;
        for (q.open(); !q.eof(); q.next()) {
            std::vector<Value> row;
            for (size_t i = 0; i < q.fieldCount(); ++i)
                row.push_back(q.field(i));
            t.rows.push_back(row);
        }
        // Column names come from the same query as the rows, so name i matches field i of every
        // row.
        for (size_t i = 0; i < q.fieldCount(); ++i)
            t.columns.push_back(q.fieldName(i));
        return t;
    }

    // A main window signed in to both sides with the kind, bound and companies chosen.
    std::unique_ptr<Tfprincipal> window(const QString& from, const QString& to, int tipo, const QString& desde)
    {
        // The sign-in fields are set directly on the window, and the password is stored in the
        // form Cifrar gives.
        auto w = std::make_unique<Tfprincipal>();
        const QStringList o = from.split('/'), d = to.split('/');
        w->FServidorOrigen = entries.at(o[0]);
        w->FUsuarioOrigen = kUser;
        w->FClaveOrigen = Cifrar(kPassword);
        w->FServidorDestino = entries.at(d[0]);
        w->FUsuarioDestino = kUser;
        w->FClaveDestino = Cifrar(kPassword);
        // An empty company part, as in "A/", leaves the lookup without a key; the "no origin
        // company" and "no destination company" rows rely on this.
        if (!o[1].isEmpty())
            w->LCiaOri->setKeyValue(o[1].toStdString());
        if (!d[1].isEmpty())
            w->LCiaDes->setKeyValue(d[1].toStdString());
        // Index -1 leaves no kind chosen, as the "no kind chosen" row needs.
        w->Tipo->setCurrentIndex(tipo);
        w->Desde->setText(desde);
        // Shown so the click reaches the button, and so isVisible can tell afterwards whether the
        // send closed the window.
        w->show();
        rec->clear(); // what the window's creation reported is not this test's business
        return w;
    }

    // A real click on SpeedButton1 runs the whole slot before returning, so the recorder can be
    // checked straight after.
    static void press(Tfprincipal& w) { QTest::mouseClick(w.SpeedButton1, Qt::LeftButton); }

    // Throws when the name is missing, so a renamed column stops the test instead of indexing the
    // wrong field.
    static size_t column(const Table& t, const std::string& name)
    {
        auto it = std::find(t.columns.begin(), t.columns.end(), name);
        if (it == t.columns.end())
            throw std::runtime_error("no column " + name);
        return size_t(it - t.columns.begin());
    }

    // Only blanks at the end go: "BLANCOS-1  " becomes "BLANCOS-1". For an all-blank string, npos
    // + 1 wraps to 0 and the result is "".
    static std::string withoutTrailingBlanks(std::string s)
    {
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }

    // Picks the first row whose key text matches exactly, trailing blanks included. This is how
    // keyEdges can ask for "BLANCOS-1" and "BLANCOS-1  " separately.
    static Value valueOf(const Table& t, const std::string& keyColumn, const std::string& copiedColumn,
                         const std::string& key)
    {
        for (const auto& r : t.rows)
            if (r[column(t, keyColumn)].toString() == key)
                return r[column(t, copiedColumn)];
        throw std::runtime_error("no row with key " + key);
    }

    // What the destination must hold after copying `kind` from origin to destination.
    static Table expectedAfter(const Table& origin, const Table& before, size_t tipo, int desde)
    {
        // Both kindTables and tiposEnvio are indexed with the same Tipo index, so their orders
        // must agree.
        const fixtures::KindTable& k = fixtures::kindTables()[tipo];
        // The destination cell to overwrite is found by copiedPosition, while the origin columns
        // are looked up by name.
        const size_t pos = size_t(k.copiedPosition);
        const size_t okey = column(origin, k.keyColumn), oval = column(origin, k.copiedColumn);
        const size_t dkey = column(before, k.keyColumn);
        Table expected = before;
        for (const auto& o : origin.rows) {
            // Every kind except 1 skips null origin values and leaves the destination value as it
            // was. Kind 1 copies nulls too.
            if (tipo != 1 && o[oval].isNull())
                continue;
            // With a bound of 100, key 100 is skipped and key 101 is copied. A bound typed as "
            // +100" arrives here already trimmed and parsed to 100.
            if (tiposEnvio()[tipo].usaDesde && o[okey].exact().value <= desde)
                continue;
            // Only the first destination row with the key is written. Keys compare as the
            // server compares texts: trailing blanks do not count.
            for (auto& d : expected.rows) {
                // Key "BLANCOS-2 " in the destination matches "BLANCOS-2" in the origin.
                if (withoutTrailingBlanks(d[dkey].toString()) == withoutTrailingBlanks(o[okey].toString())) {
                    d[pos] = o[oval];
                    // Stopping at the first match leaves any later duplicate rows with their old
                    // values.
                    break;
                }
            }
        }
        return expected;
    }

    // Rows are paired by index. A failed check returns from this helper only, so the calling test
    // goes on to its next lines, though the failure is still recorded.
    static void compareTables(const Table& actual, const Table& expected)
    {
        // Shown values are cut to 80 characters so the 100000-byte observation does not flood the
        // log.
        QCOMPARE(actual.rows.size(), expected.rows.size());
        for (size_t r = 0; r < actual.rows.size(); ++r)
            for (size_t c = 0; c < actual.columns.size(); ++c)
                QVERIFY2(actual.rows[r][c] == expected.rows[r][c],
                         qPrintable(QString("row %1 (key %2), column %3: got \"%4\", expected \"%5\"")
                                        .arg(r)
                                        .arg(QString::fromLatin1(actual.rows[r][0].toString()))
                                        .arg(QString::fromStdString(actual.columns[c]))
                                        .arg(QString::fromLatin1(actual.rows[r][c].toString().substr(0, 80)))
                                        .arg(QString::fromLatin1(expected.rows[r][c].toString().substr(0, 80)))));
    }

private slots:
    // Order matters here: the user first, then the servers, then the long BLOB, then the recorder.
    void initTestCase()
    {
        fixtures::createUser(server, kUser, kPassword);
        options["A"].rowsPerKind = 12;
        options["B"].rowsPerKind = 12;
        // Origin text keys up to 30 characters, destination ones up to 20, and keys that
        // differ only by trailing blanks.
        options["A"].keyEdges = true;
        // The origin's text keys reach 30 characters, longer than the 20 the destination column
        // holds.
        options["A"].textKeyLength = 30;
        options["B"].keyEdges = true;
        options["B"].originHalf = false;
        options["C"].rowsPerKind = 3;
        options["C"].originHalf = false;
        // Makes CLIE_FECHA required on C, which requiredFieldLeftNullStopsSilently depends on.
        options["C"].clientesFechaRequired = true;
        for (const auto& [name, opts] : options) {
            const auto dir = tmp.path() / name.toStdString();
            fixtures::buildServer(dir, opts);
            // Kept so that companyPath and window can turn "A/001" into a path on this server.
            entries[name] = server.entry(dir);
        }
        // A long observation with every byte value but zero, in a BLOB column.
        std::string long_;
        // The whole inner round of 255 bytes runs before the size check. 392 rounds give 99960
        // bytes, so a 393rd round brings the total to 100215.
        while (long_.size() < 100000)
            for (int b = 1; b < 256; ++b)
                long_.push_back(char(b));
        db::Database d;
        connectAsSysdba(d, companyPath("A/001"));
        db::Query q(d, d.defaultTransaction());
        // Row 101 of FACTURAS in A/001, so the kind-3 row of copiesEachKind compares snapshots
        // that include this value.
        q.setSql("UPDATE FACTURAS SET FACT_OBS = ? WHERE FACT_ID = 101");
        q.setParam(0, Value::text(long_));
        q.execute();
        // Committed before any window connects, so the send reads the long value.
        d.defaultTransaction().commit();
        rec = std::make_unique<MessageRecorder>();
    }

    void copiesEachKind_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<QString>("desde");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        // One row for each of the nine kinds, using the whole table (bound 0) from A/001 to B/001.
        for (int t = 0; t < 9; ++t)
            QTest::newRow(tiposEnvio()[size_t(t)].caption) << t << "0" << "A/001" << "B/001";
        QTest::newRow("FACTURAS above 100") << 3 << "100" << "A/002" << "B/002";
        QTest::newRow("NOTAS CR CLIENTE above 100") << 8 << "100" << "A/002" << "B/002";
        // A leading blank and a plus sign: the send has to read the same 100 that the expectation
        // uses.
        QTest::newRow("RECIBOS above ' +100'") << 4 << " +100" << "A/002" << "B/002";
        QTest::newRow("EGRESOS above -5") << 5 << "-5" << "A/002" << "B/002";
        // Origin and destination are one database, so the "something moved" check below is
        // skipped.
        QTest::newRow("same database") << 0 << "0" << "A/003" << "A/003";
    }
    void copiesEachKind()
    {
        QFETCH(int, tipo);
        QFETCH(QString, desde);
        QFETCH(QString, from);
        QFETCH(QString, to);
        const std::string table = fixtures::kindTables()[size_t(tipo)].table;
        const Table origin = read(from, table);
        const Table before = read(to, table);
        auto w = window(from, to, tipo, desde);
        press(*w);
        // A full successful send records exactly one box.
        QCOMPARE(rec->texts(), QStringList{kDone});
        // Success closes the window and hides the progress panel.
        QVERIFY(!w->isVisible());
        QVERIFY(w->Panel3->isHidden());
        const Table expected = expectedAfter(origin, before, size_t(tipo), desde.trimmed().toInt());
        compareTables(read(to, table), expected);
        // Something really moved, except when both sides are one database.
        if (from != to)
            QVERIFY(expected.rows != before.rows);
        // The origin is only read.
        compareTables(read(from, table), origin);
    }

    // When the first row is taken, the screen already shows the whole progress panel (its frame
    // and caption, not only the bar) and "Enviar" in its resting look: nothing is drawn between
    // the click and the end of the send but the bar.
    void panelOnScreenBeforeTheFirstRow()
    {
        // Kind 0 with bound 0, so at least one row is processed and the bar reaches 1.
        auto w = window("A/001", "B/001", 0, "0");
        // Without exposure, grabWindow could return pixels that were never drawn.
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QImage screen;
        QImage label, frame, button;
        // Runs inside the send the first time the bar reaches 1. Once screen is set, later calls
        // return early, so only that moment is captured.
        connect(w->ProgressBar1, &QProgressBar::valueChanged, w.get(), [&](int v) {
            if (v != 1 || !screen.isNull())
                return;
            screen = w->screen()->grabWindow(w->winId()).toImage();
            label = w->Label6->grab().toImage();
            // Only the panel's top three pixel rows are taken: its frame edge.
            frame = w->Panel3->grab(QRect(0, 0, w->Panel3->width(), 3)).toImage();
            button = w->SpeedButton1->grab().toImage();
        });
        press(*w);
        QCOMPARE(rec->texts(), QStringList{kDone});
        QVERIFY(!screen.isNull());
        // Maps the widget's point into window coordinates and cuts a region of the expected size
        // from the screen grab. Both images are converted to RGB32, so a difference in format
        // alone does not fail.
        auto shown = [&](QWidget* widget, const QImage& expected, const QPoint& at = {}) {
            const QPoint origin = widget->mapTo(w.get(), at);
            return screen.copy(QRect(origin, expected.size())).convertToFormat(QImage::Format_RGB32) ==
                   expected.convertToFormat(QImage::Format_RGB32);
        };
        QVERIFY2(shown(w->Label6, label), "the caption is not on the screen");
        QVERIFY2(shown(w->Panel3, frame), "the panel's frame is not on the screen");
        QVERIFY2(shown(w->SpeedButton1, button), "\"Enviar\" is not drawn as it stands");
    }

    void keyEdges_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<QString>("destinationKey");
        QTest::addColumn<QString>("originKey"); // whose value it gets
        // The destination key has no blanks, yet it receives the value from the origin row whose
        // key ends in two blanks.
        QTest::newRow("trailing blanks in the origin") << 0 << "BLANCOS-1" << "BLANCOS-1  ";
        QTest::newRow("trailing blanks in the destination") << 2 << "BLANCOS-2 " << "BLANCOS-2";
        // Not the value of "VEINTE-CARACTERES-01-LARGA", which no 20-character key equals.
        QTest::newRow("20 characters and blanks") << 0 << "VEINTE-CARACTERES-01" << "VEINTE-CARACTERES-01   ";
        // The same case as above, for kind 2.
        QTest::newRow("20 characters and blanks, articles") << 2 << "VEINTE-CARACTERES-01"
                                                           << "VEINTE-CARACTERES-01   ";
    }
    // A key longer than the destination column is a missing row, not a failure of the action,
    // and keys equal but for trailing blanks are one key.
    void keyEdges()
    {
        QFETCH(int, tipo);
        QFETCH(QString, destinationKey);
        QFETCH(QString, originKey);
        const fixtures::KindTable& k = fixtures::kindTables()[size_t(tipo)];
        const Table origin = read("A/002", k.table);
        // Passing the key column twice returns the key itself, which confirms the fixture really
        // has a key too long for the destination.
        QVERIFY(valueOf(origin, k.keyColumn, k.keyColumn, "VEINTE-CARACTERES-01-LARGA").toString().size() > 20);
        auto w = window("A/002", "B/002", tipo, "0");
        press(*w);
        QCOMPARE(rec->texts(), QStringList{kDone});
        const Table after = read("B/002", k.table);
        // Only the named row is checked; copiesEachKind covers the rest of the table.
        QCOMPARE(valueOf(after, k.keyColumn, k.copiedColumn, destinationKey.toStdString()),
                 valueOf(origin, k.keyColumn, k.copiedColumn, originKey.toStdString()));
    }

    void failuresBeforeAnythingIsSent_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<QString>("desde");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("message");
        const QString prefix = QStringLiteral("Se presento el siguiente error: ");
        // Kind -1 leaves no statement to run.
        QTest::newRow("no kind chosen") << -1 << "0" << "A/002" << "B/002" << prefix + "Empty SQL Statement";
        // "1O" ends in a letter, not a digit.
        QTest::newRow("bound not a number") << 4 << "1O" << "A/002" << "B/002"
                                            << prefix + QStringLiteral("El valor de \"ID Desde\" debe ser un número entero: \"1O\".");
        QTest::newRow("bound empty") << 4 << "" << "A/002" << "B/002"
                                     << prefix + QStringLiteral("El valor de \"ID Desde\" debe ser un número entero: \"\".");
        // Eleven digits do not fit in a 32-bit int.
        QTest::newRow("bound out of range") << 4 << "99999999999" << "A/002" << "B/002"
                                            << prefix + QStringLiteral("El valor de \"ID Desde\" está fuera del rango de los "
                                                                       "números enteros (-2147483648 a 2147483647): \"99999999999\".");
        QTest::newRow("no origin company") << 4 << "0" << "A/" << "B/002"
                                           << prefix + QStringLiteral("No se ha elegido la compañía origen.");
        QTest::newRow("no destination company") << 4 << "0" << "A/002" << "B/"
                                                << prefix + QStringLiteral("No se ha elegido la compañía destino.");
        // This message carries no prefix, and it names the missing database file.
        QTest::newRow("wrong company code") << 4 << "0" << "A/002" << "B/404"
                                            << QStringLiteral("No se encontró el archivo o la ruta ") +
                                                   QString::fromStdString(tmp.file("B") + "/datos/404/tavlora.fdb");
    }
    void failuresBeforeAnythingIsSent()
    {
        QFETCH(int, tipo);
        QFETCH(QString, desde);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, message);
        // Kind 4 writes RECIBOS_CAJA, so this is the table that has to stay unchanged.
        const Table before = read("B/002", "RECIBOS_CAJA");
        auto w = window(from, to, tipo, desde);
        press(*w);
        QCOMPARE(rec->texts(), QStringList{message});
        // The panel stays up and the window open, ready for another press.
        QVERIFY(w->isVisible());
        // Unlike success, the panel stays visible after a failure.
        QVERIFY(!w->Panel3->isHidden());
        compareTables(read("B/002", "RECIBOS_CAJA"), before);
    }

    // A company code from the catalogue that would point the path at another directory,
    // database or host is refused before either side is connected.
    void companyCodeThatPointsElsewhere_data()
    {
        // Chooses which lookup, origin or destination, gets the bad code.
        QTest::addColumn<bool>("origin");
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QString>("reason");
        const QString prefix = QStringLiteral("Se presento el siguiente error: El código de la compañía ");
        const QString chars = QStringLiteral(" no es válido: no puede contener \"/\", \"\\\", \":\", \"..\" ni caracteres de control.");
        QTest::newRow("other server") << false << QByteArray("../../A/datos/002") << prefix + "destino" + chars;
        QTest::newRow("parent") << false << QByteArray("..") << prefix + "destino" + chars;
        QTest::newRow("dot") << true << QByteArray(".") << prefix + "origen" + chars;
        QTest::newRow("host") << false << QByteArray("1:x") << prefix + "destino" + chars;
        QTest::newRow("backslash") << true << QByteArray("0\\2") << prefix + "origen" + chars;
        QTest::newRow("control") << false << QByteArray("0\n2") << prefix + "destino" + chars;
        QTest::newRow("undefined byte") << false << QByteArray("0\x81") << prefix + "destino" + chars;
        // Checked for length, not characters: 70000 characters against a limit of 3.
        QTest::newRow("long") << true << QByteArray(70000, '0') << prefix + "origen tiene más de 3 caracteres.";
        QTest::newRow("empty") << false << QByteArray() << prefix + QStringLiteral("destino está vacío.");
    }
    void companyCodeThatPointsElsewhere()
    {
        QFETCH(bool, origin);
        QFETCH(QByteArray, code);
        QFETCH(QString, reason);
        const Table before = read("B/002", "RECIBOS_CAJA");
        auto w = window("A/002", "B/002", 4, "0");
        (origin ? w->LCiaOri : w->LCiaDes)->setKeyValue(code.toStdString());
        press(*w);
        QCOMPARE(rec->texts(), QStringList{reason});
        // Neither side has been connected, so the refusal happened before any connection was
        // opened.
        QVERIFY(!w->DbCia.connected());
        QVERIFY(!w->DBEnvio.connected());
        QVERIFY(w->isVisible());
        compareTables(read("B/002", "RECIBOS_CAJA"), before);
    }

    // The kind sent is the one the text of Tipo shows when "Enviar" is pressed: typed over a
    // picked entry, with the focus still in the box.
    void typedKindIsTheKindSent_data()
    {
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("picked");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("sent"); // -1: none
        // Text that names no entry runs the same path as no kind chosen at all.
        QTest::newRow("text naming no entry") << "B/002" << 2 << "XYZ" << -1;
        QTest::newRow("TERCEROS over ARTICULOS") << "C/003" << 2 << "TERCEROS" << 0;
        QTest::newRow("prefix in lower case") << "C/002" << 2 << "ter" << 0;
        // "notas c" is expected to send kind 8; sent records which one.
        QTest::newRow("prefix of one of two") << "B/003" << 0 << "notas c" << 8;
    }
    void typedKindIsTheKindSent()
    {
        QFETCH(QString, to);
        QFETCH(int, picked);
        QFETCH(QString, typed);
        QFETCH(int, sent);
        const QString from = QStringLiteral("A/002");
        const std::string pickedTable = fixtures::kindTables()[size_t(picked)].table;
        const Table pickedBefore = read(to, pickedTable);
        std::string sentTable;
        Table origin, sentBefore;
        // Origin and before snapshots are read only when some kind should be sent.
        if (sent >= 0) {
            sentTable = fixtures::kindTables()[size_t(sent)].table;
            origin = read(from, sentTable);
            sentBefore = read(to, sentTable);
        }
        auto w = window(from, to, picked, "0");
        // The focus stays in the box and the typed text replaces the selection, so the edit text
        // no longer matches the picked index when the button is pressed.
        w->Tipo->setFocus();
        w->Tipo->lineEdit()->selectAll();
        QTest::keyClicks(w->Tipo, typed);
        press(*w);
        if (sent < 0) {
            QCOMPARE(rec->texts(), QStringList{QStringLiteral("Se presento el siguiente error: Empty SQL Statement")});
            QVERIFY(w->isVisible());
        } else {
            QCOMPARE(rec->texts(), QStringList{kDone});
            const Table expected = expectedAfter(origin, sentBefore, size_t(sent), 0);
            // Makes sure the typed kind has rows to change, so a send of the wrong kind cannot
            // pass unnoticed.
            QVERIFY(expected.rows != sentBefore.rows);
            compareTables(read(to, sentTable), expected);
        }
        // The kind picked before typing is left alone.
        compareTables(read(to, pickedTable), pickedBefore);
    }

    void refusedUpdateIsReportedAndTheLoopGoesOn()
    {
        // Two destination rows equal in every non-BLOB column: the UPDATE finds both.
        execute("B/003", "INSERT INTO ARTICULO SELECT * FROM ARTICULO WHERE ARTI_COD = 'ART-000001'");
        const Table origin = read("A/003", "ARTICULO");
        const Table before = read("B/003", "ARTICULO");
        auto w = window("A/003", "B/003", 2, "0");
        press(*w);
        // The error comes as a message, a beep and an error box, and then the loop goes on to the
        // end.
        const std::vector<MessageRecorder::Box> expectedBoxes = {
            {MessageRecorder::Kind::Message, "Update affected more than 1 record."},
            {MessageRecorder::Kind::Beep, {}},
            {MessageRecorder::Kind::Error, "Update affected more than 1 record"},
            {MessageRecorder::Kind::Message, kDone},
        };
        QCOMPARE(rec->boxes(), expectedBoxes);
        Table expected = expectedAfter(origin, before, 2, 0);
        // The refused row is rolled back: both copies keep their value.
        const size_t pos = size_t(fixtures::kindTables()[2].copiedPosition);
        // expected was built from before, so rows line up by index. Column 0 holds the key
        // compared with "ART-000001".
        for (size_t r = 0; r < expected.rows.size(); ++r)
            if (before.rows[r][0].toString() == "ART-000001")
                expected.rows[r][pos] = before.rows[r][pos];
        compareTables(read("B/003", "ARTICULO"), expected);
    }

    void requiredFieldLeftNullStopsSilently()
    {
        // CLIENTES copies null dates too; this destination requires one.
        const Table origin = read("A/001", "CLIENTES");
        // Kind 1 from A/001 to C/001, whose CLIE_FECHA was built as required.
        auto w = window("A/001", "C/001", 1, "0");
        press(*w);
        const std::vector<MessageRecorder::Box> expectedBoxes = {
            {MessageRecorder::Kind::Message, "Field 'CLIE_FECHA' must have a value"},
            {MessageRecorder::Kind::Beep, {}},
            {MessageRecorder::Kind::Error, "Los campos CLIE_FECHA,  son obligatorios."},
        };
        // Described boxes are joined into the failure text, so a mismatch shows everything that
        // was recorded.
        QStringList seen;
        for (const auto& b : rec->boxes())
            seen << describe(b);
        QVERIFY2(rec->boxes() == expectedBoxes, qPrintable(seen.join(" | ")));
        // The send stops: there is no kDone, and both the window and the panel stay up.
        QVERIFY(w->isVisible());
        QVERIFY(!w->Panel3->isHidden());
        // O'B comes first and stays committed.
        const Table after = read("C/001", "CLIENTES");
        const size_t key = column(origin, "TERC_NIT");
        const auto find = [&](const Table& t, const std::string& k) {
            for (const auto& r : t.rows)
                if (r[column(t, "TERC_NIT")].toString() == k)
                    return r[column(t, "CLIE_FECHA")];
            return Value::text("<none>");
        };
        // O'B, which contains a quote, must be the first origin row for the committed check below
        // to mean anything.
        QVERIFY(!origin.rows.empty() && origin.rows[0][key].toString() == "O'B");
        QCOMPARE(find(after, "O'B"), find(origin, "O'B"));
        // NULO-1's null date was not written, so the destination keeps 2000-01-01.
        QCOMPARE(find(after, "NULO-1").toString(), std::string("2000-01-01"));
    }

    void lockedRowIsReportedRolledBackAndTheLoopGoesOn()
    {
        const Table origin = read("A/002", "RECIBOS_CAJA");
        const Table before = read("B/002", "RECIBOS_CAJA");
        // A second connection updates row 101 and holds the change uncommitted while the send
        // runs.
        db::Database other;
        connectAsSysdba(other, companyPath("B/002"));
        other.setTransactionSettings({db::Isolation::ReadCommitted, true});
        db::Query lock(other, other.defaultTransaction());
        lock.setSql("UPDATE RECIBOS_CAJA SET RECA_OBS = 'de otro usuario' WHERE RECA_ID = 101");
        lock.execute();
        // The other user commits while the send action waits on the row.
        std::thread committer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            other.defaultTransaction().commit();
        });
        auto w = window("A/002", "B/002", 4, "0");
        press(*w);
        // Joined before the checks. The thread uses other by reference, so it must finish before
        // other goes out of scope.
        committer.join();
        const auto& boxes = rec->boxes();
        QCOMPARE(boxes.size(), size_t(4));
        QCOMPARE(boxes[0].kind, MessageRecorder::Kind::Message);
        QVERIFY2(boxes[0].text.contains("update conflicts with concurrent update"), qPrintable(boxes[0].text));
        QCOMPARE(boxes[1].kind, MessageRecorder::Kind::Beep);
        // The error box holds the first message minus its last character.
        QCOMPARE(boxes[2], (MessageRecorder::Box{MessageRecorder::Kind::Error, boxes[0].text.chopped(1)}));
        QCOMPARE(boxes[3], (MessageRecorder::Box{MessageRecorder::Kind::Message, kDone}));
        Table expected = expectedAfter(origin, before, 4, 0);
        const size_t key = column(expected, "RECA_ID"), pos = size_t(fixtures::kindTables()[4].copiedPosition);
        // Row 101 keeps the other user's value, because the send's change to it was rolled back.
        for (auto& r : expected.rows)
            if (r[key].toString() == "101")
                r[pos] = Value::text("de otro usuario");
        compareTables(read("B/002", "RECIBOS_CAJA"), expected);
    }

    // The recorder is released before the test application shuts down.
    void cleanupTestCase() { rec.reset(); }
};

} // namespace

// QTEST_MAIN builds the application object that the windows and the screen grabs need.
QTEST_MAIN(TestEnvio)
#include "test_envio.moc"

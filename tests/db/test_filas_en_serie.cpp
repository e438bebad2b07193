// Rows read and applied one after another in one transaction (EditableRow's run of rows), on
// an embedded database: BLOB values that travel as text arrive byte for byte whatever their
// length, every apply is committed when it returns, and a failed one leaves the next rows
// committed as well.
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "db/database.h"
#include "db/editable_row.h"
#include "db/query.h"
#include "db/failure.h"
#include "db/transaction.h"
#include "fixtures/fixtures.h"
#include "tests/support/server_temp_dir.h"

using db::Value;

namespace {

// Bytes 0x01..0xFF over and over (a zero byte too when `cero`), `seed` shifting where they
// start, ending in blanks so that a comparison that drops them would be seen.
std::string bytes(std::size_t n, unsigned seed, bool cero = false)
{
    std::string s(n, ' ');
    for (std::size_t i = 0; i + 2 < n; ++i)
        s[i] = char((i + seed) % 255 + (cero ? 0 : 1));
    return s;
}

} // namespace

class TestFilasEnSerie : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    int n_ = 0;

    // A new database with T: key, a text, two text BLOBs (B the one written, C another).
    std::string nueva(int filas, const std::string& b)
    {
        const std::string path = dir_.path().toStdString() + "/t" + std::to_string(++n_) + ".fdb";
        db::Database d;
        d.setPath(path);
        d.create();
        d.execute("CREATE TABLE T (K INTEGER NOT NULL, N VARCHAR(10), B BLOB SUB_TYPE TEXT CHARACTER SET WIN1252, "
                  "C BLOB SUB_TYPE TEXT)");
        db::Transaction tr(d);
        db::Query ins(d, tr);
        ins.setSql("INSERT INTO T VALUES (?, 'n', ?, 'otro')");
        for (int k = 1; k <= filas; ++k) {
            ins.setParam(0, Value::exact(k));
            ins.setParam(1, Value::text(b));
            ins.execute();
        }
        tr.commit();
        d.disconnect();
        return path;
    }

    static Value leer(const std::string& path, int k, const char* columna = "B")
    {
        db::Database d;
        d.setPath(path);
        db::Query q(d, d.defaultTransaction());
        q.setSql(std::string("SELECT ") + columna + " FROM T WHERE K = ?");
        q.setParam(0, Value::exact(k));
        q.open();
        Value v = q.eof() ? Value::text("<sin fila>") : q.field(0);
        q.close();
        d.disconnect();
        return v;
    }

    struct Serie {
        db::Database d;
        std::unique_ptr<db::RowProvider> p;
        db::EditableRow fila;
        explicit Serie(const std::string& path)
        {
            d.setPath(path);
            d.setTransactionSettings({db::Isolation::ReadCommitted, true});
            p = std::make_unique<db::RowProvider>(d);
            fila.setProvider(p.get());
            fila.setCommandText("SELECT * FROM T WHERE K = ?");
            fila.setGuardReadBlobs(true);
            fila.setInlineBlob(2);
            fila.beginRowRun();
        }
        ~Serie() { fila.endRowRun(); }
        // Reads row k, checks it holds `antes`, writes `nuevo`; the apply's failure count.
        int escribir(int k, const Value& nuevo, const Value* antes = nullptr)
        {
            fila.close();
            fila.setParam(0, Value::exact(k));
            fila.open();
            if (fila.isEmpty())
                return -1;
            if (antes && !(fila.field(2) == *antes))
                return -2;
            fila.edit();
            fila.setField(2, nuevo);
            fila.post();
            const int fallos = fila.applyUpdates(0);
            fila.close();
            return fallos;
        }
    };

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    // Lengths on both sides of each size a value may travel as text in, and past the last.
    void blobExacto_data()
    {
        QTest::addColumn<int>("antes");
        QTest::addColumn<int>("despues");
        QTest::addColumn<bool>("cero");
        for (const int n : {0, 1, 255, 256, 257, 2048, 2049, 16000, 16001, 40000})
            QTest::addRow("%d bytes", n) << (n ? n - 1 : 0) << n << false;
        QTest::newRow("zero bytes") << 300 << 300 << true;
        QTest::newRow("long to short") << 40000 << 10 << false;
        QTest::newRow("short to long") << 10 << 40000 << false;
    }
    void blobExacto()
    {
        QFETCH(int, antes);
        QFETCH(int, despues);
        QFETCH(bool, cero);
        const std::string viejo = bytes(std::size_t(antes), 7, cero), nuevo = bytes(std::size_t(despues), 11, cero);
        const std::string path = nueva(2, viejo);
        {
            Serie s(path);
            const Value v = Value::text(viejo);
            // The value read (inline or not) is the one stored, and the write is guarded by it.
            QCOMPARE(s.escribir(1, Value::text(nuevo), &v), 0);
            // Committed as soon as the apply returned, seen by another connection.
            QCOMPARE(leer(path, 1), Value::text(nuevo));
        }
        QCOMPARE(leer(path, 2), Value::text(viejo));
        QCOMPARE(leer(path, 1, "C"), Value::text("otro"));
    }

    // More rows than one transaction of the run takes: every one is written and committed.
    void muchasFilas()
    {
        const int n = int(db::EditableRow::RowsPerTransaction) + 5;
        const std::string path = nueva(n, "viejo");
        Serie s(path);
        for (int k = 1; k <= n; ++k)
            QCOMPARE(s.escribir(k, Value::text("nuevo " + std::to_string(k))), 0);
        QCOMPARE(s.escribir(n + 1, Value::text("x")), -1); // no such row
        QCOMPARE(leer(path, n), Value::text("nuevo " + std::to_string(n)));
        QCOMPARE(leer(path, 1), Value::text("nuevo 1"));
    }

    // A row another connection changed between the read and the apply fails; the next rows
    // are still written and committed at once.
    void trasUnFallo()
    {
        const std::string path = nueva(3, "viejo");
        Serie s(path);
        s.fila.setParam(0, Value::exact(1));
        s.fila.open();
        db::Database otra;
        otra.setPath(path);
        otra.execute("UPDATE T SET N = 'otro' WHERE K = 1");
        s.fila.edit();
        s.fila.setField(2, Value::text("nuevo 1"));
        s.fila.post();
        QCOMPARE(s.fila.applyUpdates(0), 1);
        QCOMPARE(s.fila.lastApplyError(), std::string("Record not found or changed by another user"));
        s.fila.close();
        QCOMPARE(leer(path, 1), Value::text("viejo"));
        QCOMPARE(s.escribir(2, Value::text("nuevo 2")), 0);
        QCOMPARE(leer(path, 2), Value::text("nuevo 2"));
        QCOMPARE(s.escribir(3, Value::text("nuevo 3")), 0);
        QCOMPARE(leer(path, 3), Value::text("nuevo 3"));
    }

    // A key with no row, then one with a row, and again: each read says which it found.
    void ausenteYLuego()
    {
        const std::string path = nueva(3, "viejo");
        Serie s(path);
        QCOMPARE(s.escribir(99, Value::text("x")), -1);
        QCOMPARE(s.escribir(1, Value::text("nuevo 1")), 0);
        QCOMPARE(s.escribir(98, Value::text("x")), -1);
        QCOMPARE(s.escribir(2, Value::text("nuevo 2")), 0);
    }
    // A link that goes silent and is cut while a row is read or written, over the private
    // server through the latency proxy: a lost link is a lost link. The read that follows one
    // that found no row must fail, never come back as "no row" (the client hands back the
    // previous call's status); the write fails with the lost link too; the row under way reads
    // whole once connected again.
    void corteEnLaLlamada_data()
    {
        QTest::addColumn<bool>("comprimido");
        QTest::addColumn<bool>("escritura");
        QTest::newRow("read, plain") << false << false;
        QTest::newRow("read, compressed") << true << false;
        QTest::newRow("write, plain") << false << true;
        QTest::newRow("write, compressed") << true << true;
    }
    void corteEnLaLlamada()
    {
        QFETCH(bool, comprimido);
        QFETCH(bool, escritura);
        if (qEnvironmentVariableIsEmpty("ENVIO_TEST_SERVER"))
            QSKIP("needs the private test server (scripts/run-tests.sh starts it)");
        const auto server = fixtures::TestServer::fromEnvironment();
        ServerTempDir tmp;
        const std::string archivo = (tmp.path() / "corte.fdb").string();
        const auto conectar = [&](db::Database& d, const std::string& ruta) {
            d.setPath(ruta);
            d.params().set("User_Name", "SYSDBA");
            d.params().set("password", server.sysdbaPassword);
        };
        {
            db::Database d;
            conectar(d, server.address + ":" + archivo);
            d.create();
            d.execute("CREATE TABLE T (K INTEGER NOT NULL, N VARCHAR(10), B BLOB SUB_TYPE TEXT CHARACTER SET WIN1252, "
                      "C BLOB SUB_TYPE TEXT)");
            d.execute("INSERT INTO T VALUES (1, 'n', 'b', 'c')");
            d.disconnect();
        }
        const QString proxy = QCoreApplication::applicationDirPath() + QStringLiteral("/../bench/envio-latency-proxy");
        const int servidor = std::stoi(server.address.substr(server.address.find('/') + 1));
        const int puerto = servidor + 30, control = puerto + 1;
        QProcess px;
        px.start(proxy, {QStringLiteral("forward"), QString::number(puerto), QStringLiteral("127.0.0.1:%1").arg(servidor),
                         QStringLiteral("2"), QStringLiteral("--control"), QString::number(control)});
        QVERIFY(px.waitForStarted());
        const auto orden = [&](const char* que) {
            QProcess c;
            c.start(proxy, {QString::fromLatin1(que), QString::number(control)});
            c.waitForFinished(5000);
            return QString::fromUtf8(c.readAllStandardOutput());
        };
        for (int i = 0; i < 100 && !orden("stats").contains(QStringLiteral("frozen=")); ++i)
            QThread::msleep(50);

        db::Database d;
        conectar(d, "127.0.0.1/" + std::to_string(puerto) + ":" + archivo);
        db::LinkSettings enlace;
        enlace.compression = comprimido;
        d.setLinkSettings(enlace);
        d.setTransactionSettings({db::Isolation::ReadCommitted, true});
        db::RowProvider p(d);
        db::EditableRow fila;
        fila.setProvider(&p);
        fila.setCommandText("SELECT * FROM T WHERE K = ?");
        fila.setInlineBlob(2);
        fila.beginRowRun();
        const auto abrir = [&](int k) {
            fila.close();
            fila.setParam(0, Value::exact(k));
            fila.open();
        };
        abrir(1);
        QVERIFY(!fila.isEmpty());
        // The call just before the cut one found no row.
        abrir(99);
        QVERIFY(fila.isEmpty());
        if (escritura) {
            abrir(1);
            QVERIFY(!fila.isEmpty());
            fila.edit();
            fila.setField(1, Value::text("nuevo"));
            fila.post();
        }

        orden("freeze");
        std::thread corte([&] {
            QThread::msleep(500);
            d.cut();
        });
        bool vacia = false;
        std::optional<std::intptr_t> codigo;
        if (escritura) {
            if (fila.applyUpdates(0))
                codigo = fila.lastApplyErrorCode();
        } else {
            try {
                abrir(1);
                vacia = fila.isEmpty();
            } catch (const db::Error& e) {
                codigo = e.code();
            }
        }
        corte.join();
        orden("thaw");
        QVERIFY2(!vacia, "a cut read came back as no row");
        QVERIFY2(codigo, "a cut call came back as done");
        QVERIFY2(db::isConnectionLost(*codigo), qPrintable(QString::number(*codigo)));
        fila.endRowRun();
        d.disconnect();

        // Connected again, the row under way is there and still holds what it held.
        d.connect();
        fila.beginRowRun();
        abrir(1);
        QVERIFY(!fila.isEmpty());
        QCOMPARE(fila.field(2), Value::text("b"));
        fila.endRowRun();
        d.disconnect();
        px.terminate();
        px.waitForFinished(3000);
    }
};

QTEST_GUILESS_MAIN(TestFilasEnSerie)
#include "test_filas_en_serie.moc"

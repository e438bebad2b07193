// Column metadata as the engines read it: the kind and length of real columns in an embedded
// database, and whether a text fits a column as the server's assignment decides.
#include <QtTest>

#include <QTemporaryDir>

#include "db/column_info.h"
#include "db/database.h"
#include "db/query.h"
#include "db/transaction.h"

// Registering Kind as a metatype lets the data table hold it through QTest::addColumn and lets
// leer read it back with QFETCH.
Q_DECLARE_METATYPE(db::ColumnInfo::Kind)

class TestColumnInfo : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    // One embedded database, created in initTestCase and shared by every slot; each slot opens its
    // own transactions on it.
    db::Database d_;

private slots:
    void initTestCase()
    {
        QVERIFY(tmp_.isValid());
        // The file goes inside tmp_, so it disappears with the test object. The QVERIFY above
        // stops the run before a path is built in a directory that could not be made.
        d_.setPath(tmp_.path().toStdString() + "/columnas.fdb");
        d_.params().set("User_Name", "SYSDBA");
        d_.create();
        // There is one column per row of leer_data, matched by its single-letter name. Each column
        // has a different type, character set or length, so each row checks one classification.
        d_.execute("CREATE TABLE T (C CHAR(10) CHARACTER SET WIN1252, V VARCHAR(500) CHARACTER SET UTF8, "
                   "B BLOB SUB_TYPE TEXT, D DATE, H TIME, S TIMESTAMP, N NUMERIC(15,2), I INTEGER, G BIGINT, "
                   "M SMALLINT, F DOUBLE PRECISION, O VARCHAR(20) CHARACTER SET OCTETS)");
    }

    // Each row gives the expected kind, the length in characters and in octets, the scale and the
    // UTF-8 flag. Octets follow from the character set: VARCHAR(500) in UTF8 is 500 × 4 = 2000,
    // while the one-byte WIN1252 and OCTETS columns have characters equal to octets. NUMERIC(15,2)
    // has scale -2, and DOUBLE PRECISION is Other, not Exact.
    void leer_data()
    {
        QTest::addColumn<QString>("columna");
        QTest::addColumn<db::ColumnInfo::Kind>("tipo");
        QTest::addColumn<int>("caracteres");
        QTest::addColumn<int>("octetos");
        QTest::addColumn<int>("escala");
        QTest::addColumn<bool>("utf8");
        using K = db::ColumnInfo::Kind;
        QTest::newRow("CHAR WIN1252") << "C" << K::Text << 10 << 10 << 0 << false;
        QTest::newRow("VARCHAR UTF8") << "V" << K::Text << 500 << 2000 << 0 << true;
        QTest::newRow("BLOB") << "B" << K::Blob << 0 << 8 << 0 << false;
        QTest::newRow("DATE") << "D" << K::Date << 0 << 4 << 0 << false;
        QTest::newRow("TIME") << "H" << K::Time << 0 << 4 << 0 << false;
        QTest::newRow("TIMESTAMP") << "S" << K::Timestamp << 0 << 8 << 0 << false;
        QTest::newRow("NUMERIC") << "N" << K::Exact << 0 << 8 << -2 << false;
        QTest::newRow("INTEGER") << "I" << K::Exact << 0 << 4 << 0 << false;
        QTest::newRow("BIGINT") << "G" << K::Exact << 0 << 8 << 0 << false;
        QTest::newRow("SMALLINT") << "M" << K::Exact << 0 << 2 << 0 << false;
        QTest::newRow("DOUBLE") << "F" << K::Other << 0 << 8 << 0 << false;
        QTest::newRow("OCTETS") << "O" << K::Text << 20 << 20 << 0 << false;
    }
    // The characters and octets are compared only for Text rows, so the lengths given for BLOB,
    // dates and numbers are never checked. Kind, scale and utf8 are checked for every row.
    void leer()
    {
        QFETCH(QString, columna);
        QFETCH(db::ColumnInfo::Kind, tipo);
        QFETCH(int, caracteres);
        QFETCH(int, octetos);
        QFETCH(int, escala);
        QFETCH(bool, utf8);
        db::Transaction tr(d_);
        const auto c = db::readColumnInfo(d_, tr, "T", columna.toStdString());
        QVERIFY(c.has_value());
        QCOMPARE(c->kind, tipo);
        if (tipo == db::ColumnInfo::Kind::Text) {
            QCOMPARE(c->characters, std::size_t(caracteres));
            QCOMPARE(c->octets, std::size_t(octetos));
        }
        QCOMPARE(c->scale, escala);
        QCOMPARE(c->utf8, utf8);
    }

    // A missing column, a missing table and a lower-case spelling each give an empty optional
    // rather than an exception.
    void columnaQueNoExiste()
    {
        db::Transaction tr(d_);
        QVERIFY(!db::readColumnInfo(d_, tr, "T", "NO_HAY").has_value());
        QVERIFY(!db::readColumnInfo(d_, tr, "NO_HAY", "C").has_value());
        QVERIFY(!db::readColumnInfo(d_, tr, "t", "c").has_value()); // stored names are upper case
    }

    // Read in a transaction of its own: the same answer, and no transaction left open on the
    // connection (one kept would hold the server's old record versions for the whole run).
    void enTransaccionPropia()
    {
        // NO_HAY is included so that the overload without a transaction is also checked to answer
        // empty for a missing column.
        for (const char* columna : {"C", "V", "B", "N", "NO_HAY"}) {
            db::Transaction tr(d_);
            const auto esperada = db::readColumnInfo(d_, tr, "T", columna);
            // The explicit transaction is committed first so it is not counted by the query below.
            tr.commit();
            const auto leida = db::readColumnInfo(d_, "T", columna);
            QCOMPARE(leida.has_value(), esperada.has_value());
            if (leida) {
                QCOMPARE(leida->kind, esperada->kind);
                QCOMPARE(leida->characters, esperada->characters);
                QCOMPARE(leida->octets, esperada->octets);
                QCOMPARE(leida->charset, esperada->charset);
            }
            // The count runs in the default transaction, which is then the only one expected, so 1
            // means readColumnInfo left nothing open. The commit at the end of each pass lets the
            // next pass start with none.
            db::Query q(d_, d_.defaultTransaction());
            q.setSql("SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION");
            q.open();
            QCOMPARE(q.field(0).exact().value, std::int64_t(1)); // the one counting
            q.close();
            d_.defaultTransaction().commit();
        }
    }

    // largo is the column length in characters and bytesPorCaracter the width of its character
    // set. "abcde   " fits length 5 because only blanks lie past the fifth character, yet
    // charactersOf still counts 8. In UTF-8, characters are counted by sequence: six bytes in
    // three two-byte sequences are 3 characters. For another multibyte set the client does not
    // refuse: it counts bytes (6) and leaves the decision to the server.
    void cabe_data()
    {
        QTest::addColumn<int>("largo");
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<int>("bytesPorCaracter");
        QTest::addColumn<QByteArray>("texto");
        QTest::addColumn<bool>("cabe");
        QTest::addColumn<int>("caracteres");
        QTest::newRow("justo") << 5 << false << 1 << QByteArray("abcde") << true << 5;
        QTest::newRow("uno de mas") << 5 << false << 1 << QByteArray("abcdef") << false << 6;
        QTest::newRow("blancos sobrantes") << 5 << false << 1 << QByteArray("abcde   ") << true << 8;
        QTest::newRow("blanco y letra sobrantes") << 5 << false << 1 << QByteArray("abcde  x") << false << 8;
        QTest::newRow("vacio") << 0 << false << 1 << QByteArray("") << true << 0;
        QTest::newRow("WIN1252 de un byte") << 3 << false << 1 << QByteArray("\xf1\xf1\xf1") << true << 3;
        QTest::newRow("UTF-8 por caracteres") << 3 << true << 4 << QByteArray("\xc3\xb1\xc3\xb1\xc3\xb1") << true << 3;
        QTest::newRow("UTF-8 uno de mas") << 3 << true << 4 << QByteArray("\xc3\xb1\xc3\xb1\xc3\xb1\xc3\xb1") << false << 4;
        QTest::newRow("UTF-8 blancos sobrantes") << 3 << true << 4 << QByteArray("\xc3\xb1\xc3\xb1\xc3\xb1  ") << true << 5;
        QTest::newRow("UTF-8 de tres bytes") << 2 << true << 4 << QByteArray("\xe2\x82\xac\xe2\x82\xac") << true << 2;
        QTest::newRow("otro multibyte: lo decide el servidor") << 2 << false << 2 << QByteArray("abcdef") << true << 6;
    }
    // ColumnInfo is filled by hand with no database, so fits and charactersOf depend only on kind,
    // characters, utf8 and bytesPerCharacter.
    void cabe()
    {
        QFETCH(int, largo);
        QFETCH(bool, utf8);
        QFETCH(int, bytesPorCaracter);
        QFETCH(QByteArray, texto);
        QFETCH(bool, cabe);
        QFETCH(int, caracteres);
        db::ColumnInfo c;
        c.kind = db::ColumnInfo::Kind::Text;
        c.characters = std::size_t(largo);
        c.utf8 = utf8;
        c.bytesPerCharacter = bytesPorCaracter;
        QCOMPARE(c.fits(texto.toStdString()), cabe);
        QCOMPARE(c.charactersOf(texto.toStdString()), std::size_t(caracteres));
    }
};

QTEST_GUILESS_MAIN(TestColumnInfo)
#include "test_column_info.moc"

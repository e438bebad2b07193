// The destination statements of the kinds table: the bound key finds exactly the rows that the
// same key written as a quoted literal finds, whatever its length, trailing blanks or type.
#include <QtTest>

#include "db/database.h"
#include "db/error.h"
#include "db/query.h"
#include "fixtures/fixtures.h"
#include "transfer/tipos_envio.h"
#include "tests/support/server_temp_dir.h"

namespace {

std::string quoted(const std::string& key)
{
    std::string out = "'";
    for (char c : key) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

// Every row the statement returns, each as its columns' text; or the error it raised.
struct Outcome {
    std::vector<std::vector<std::string>> rows;
    std::string error;
};

Outcome run(db::Database& d, const std::string& sql, const std::optional<std::string>& key)
{
    Outcome out;
    try {
        db::Query q(d, d.defaultTransaction());
        q.setSql(sql);
        if (key)
            q.setParam(0, db::Value::text(*key));
        for (q.open(); !q.eof(); q.next()) {
            std::vector<std::string> row;
            for (std::size_t i = 0; i < q.fieldCount(); ++i)
                row.push_back(q.field(i).isNull() ? "<null>" : q.field(i).toString());
            out.rows.push_back(row);
        }
    } catch (const db::Error& e) {
        out.error = e.what();
    }
    return out;
}

} // namespace

class TestTiposEnvio : public QObject {
    Q_OBJECT

    ServerTempDir tmp_;
    db::Database company_;

private slots:
    void initTestCase()
    {
        // A destination: 20-character text keys, some stored with trailing blanks.
        fixtures::ServerOptions o;
        o.rowsPerKind = 3;
        o.originHalf = false;
        o.keyEdges = true;
        o.companies = {{"001", "x"}};
        fixtures::buildServer(tmp_.path() / "destino", o);
        company_.setPath((tmp_.path() / "destino" / "datos" / "001" / "tavlora.fdb").string());
        company_.params().set("User_Name", "SYSDBA");
    }

    void boundKeyMatchesAsTheLiteral_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<QByteArray>("key"); // Windows-1252 bytes
        QTest::addColumn<int>("rows");       // -1: both fail
        const std::vector<std::pair<const char*, std::string>> textKeys = {
            {"plain", "BLANCOS-1"},
            {"blanks the row lacks", "BLANCOS-1  "},
            {"without the row's blank", "BLANCOS-2"},
            {"with the row's blank", "BLANCOS-2 "},
            {"20 characters", "VEINTE-CARACTERES-01"},
            {"20 characters and blanks", "VEINTE-CARACTERES-01   "},
            {"26 characters, 20 of a row", "VEINTE-CARACTERES-01-LARGA"},
            {"1000 characters", std::string(1000, 'A')},
            {"1000 blanks after a key", "BLANCOS-1" + std::string(1000, ' ')},
            {"empty", ""},
            {"one blank", " "},
            {"leading blank", " BLANCOS-1"},
            {"quote", "O'B"},
            {"non-ASCII byte", "PE\xd1" "A-1"},
            {"lower case", "blancos-1"},
        };
        // Text keys on the text kinds; the article table holds one key twice.
        for (int tipo : {0, 1, 2})
            for (const auto& [name, key] : textKeys) {
                int expected = key == "O'B" || key == "PE\xd1" "A-1" ? (tipo == 2 ? 0 : 1) : 0;
                if (key.rfind("BLANCOS-", 0) == 0 || key.rfind("VEINTE-CARACTERES-01 ", 0) == 0 ||
                    key == "VEINTE-CARACTERES-01")
                    expected = 1;
                QTest::addRow("%s: %s", tiposEnvio()[std::size_t(tipo)].caption, name)
                    << tipo << QByteArray::fromStdString(key) << expected;
            }
        QTest::newRow("ARTICULOS: two rows") << 2 << QByteArray("DUP-1") << 2;
        // Document ids as text, as the origin gives them, and texts the server must convert.
        const std::vector<std::tuple<const char*, const char*, int>> ids = {
            {"id", "100", 1},
            {"id and blanks", "100  ", 1},
            {"leading blanks", "  100", 1},
            {"leading zero", "0100", 1},
            {"sign", "+100", 1},
            {"decimals that are whole", "100.0", 1},
            {"decimals", "100.4", 0},
            {"missing", "998", 0},
            {"beyond INTEGER", "5000000000", 0},
            {"below INTEGER", "-5000000000", 0},
            {"beyond BIGINT", "99999999999999999999", 0},
            {"not a number", "x", -1},
            {"an article key", "ART-000001", -1},
            {"empty", "", -1},
        };
        for (int tipo = 3; tipo < 9; ++tipo)
            for (const auto& [name, key, expected] : ids)
                QTest::addRow("%s: %s", tiposEnvio()[std::size_t(tipo)].caption, name)
                    << tipo << QByteArray(key) << expected;
    }
    void boundKeyMatchesAsTheLiteral()
    {
        QFETCH(int, tipo);
        QFETCH(QByteArray, key);
        QFETCH(int, rows);
        const fixtures::KindTable& k = fixtures::kindTables()[std::size_t(tipo)];
        const std::string literal =
            "SELECT * FROM " + k.table + " WHERE " + k.keyColumn + " = " + quoted(key.toStdString());
        const Outcome expected = run(company_, literal, std::nullopt);
        const Outcome bound = run(company_, tiposEnvio()[std::size_t(tipo)].destino, key.toStdString());
        QCOMPARE(QString::fromStdString(bound.error).section('\n', 0, 0),
                 QString::fromStdString(expected.error).section('\n', 0, 0));
        QCOMPARE(bound.rows, expected.rows);
        // What the literal does here, written out, so the table above shows what it means.
        QCOMPARE(expected.error.empty() ? int(expected.rows.size()) : -1, rows);
    }
};

QTEST_MAIN(TestTiposEnvio)
#include "test_tipos_envio.moc"

// The packed statement read by a real engine (an embedded database): the rows the codec packs
// are the rows the generated PSQL reads, in both packs, and the old values it returns decode
// to what the rows held; for each kind of destination column.
#include <QtTest>

#include <QTemporaryDir>

#include "db/column_info.h"
#include "db/database.h"
#include "db/query.h"
#include "db/transaction.h"
#include "transfer/escritor_bloques.h"
#include "transfer/formato_bloques.h"
#include "transfer/psql_bloques.h"

namespace f = formato_bloques;
namespace q = psql_bloques;

// Runs the statement built by sentenciaEmpaquetada against an embedded database. Each test packs
// rows with empaquetar, binds the packs and a mode, and checks the returned letters, the old
// values read back by LectorViejos, and what the table holds afterwards.
class TestPsqlBloques : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    // One database, created in initTestCase, is shared by all tests. Each data row gets its own
    // table, X1, X2 and so on, counted by tablas_.
    db::Database d_;
    int tablas_ = 0;

    db::Value leer(const std::string& tabla, const std::string& columna, const std::string& clave)
    {
        db::Transaction tr(d_);
        db::Query s(d_, tr);
        // The key is bound as a parameter, so keys with a quote, such as O'B, need no escaping.
        s.setSql("select " + columna + " from " + tabla + " where K = ?");
        s.setParam(0, db::Value::text(clave));
        s.open();
        // "<ninguna>" marks a missing row, so a missing row compares unequal to any stored value,
        // null included.
        return s.eof() ? db::Value::text("<ninguna>") : s.field(0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp_.isValid());
        d_.setPath(tmp_.path().toStdString() + "/psql.fdb");
        d_.params().set("User_Name", "SYSDBA");
        d_.create();
    }

    // Rows: "K1" holds `viejo`, "K2" holds `viejo` (written expecting it), "K3" holds `nuevo`
    // already, "O'B" holds null, "DUP" twice, "K5" holds `viejo` but is expected to hold null.
    void porTipoDeColumna_data()
    {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QByteArray>("viejo");
        QTest::addColumn<QByteArray>("nuevo");
        // Value pairs per column type: non-ASCII bytes, values differing only in trailing blanks,
        // CHAR values differing only in case, a 3000-byte BLOB against one a byte longer, and DATE
        // and NUMERIC given as text.
        QTest::newRow("VARCHAR WIN1252") << "VARCHAR(40) CHARACTER SET WIN1252" << QByteArray("Observaci\xf3n vieja")
                                         << QByteArray("Observaci\xf3n nueva \x80");
        QTest::newRow("VARCHAR solo blancos distintos") << "VARCHAR(40) CHARACTER SET WIN1252" << QByteArray("abc")
                                                        << QByteArray("abc  ");
        QTest::newRow("CHAR") << "CHAR(8) CHARACTER SET WIN1252" << QByteArray("ab") << QByteArray("Ab");
        QTest::newRow("BLOB") << "BLOB SUB_TYPE TEXT CHARACTER SET WIN1252" << QByteArray(3000, 'v')
                              << QByteArray(3000, 'v').append('w');
        QTest::newRow("DATE") << "DATE" << QByteArray("2024-02-29") << QByteArray("2025-01-31");
        QTest::newRow("NUMERIC") << "NUMERIC(9,2)" << QByteArray("-12.05") << QByteArray("7.10");
    }
    void porTipoDeColumna()
    {
        QFETCH(QString, tipo);
        QFETCH(QByteArray, viejo);
        QFETCH(QByteArray, nuevo);
        const std::string tabla = "X" + std::to_string(++tablas_);
        // K is VARCHAR(10), so an 11-character or longer key cannot match any row. The packed
        // statement must report it as SinFila rather than fail.
        d_.execute("CREATE TABLE " + tabla + " (K VARCHAR(10) NOT NULL, V " + tipo.toStdString() + ")");
        const std::string vj = viejo.toStdString(), nv = nuevo.toStdString();
        {
            db::Transaction tr(d_);
            db::Query ins(d_, tr);
            ins.setSql("insert into " + tabla + " values (?, ?)");
            // The table has no key constraint, so DUP is inserted twice. The statement must answer
            // Repetida for it instead of writing both rows.
            for (const auto& [k, v] : std::vector<std::pair<std::string, std::optional<std::string>>>{
                     {"K1", vj}, {"K2", vj}, {"K3", nv}, {"O'B", std::nullopt}, {"DUP", vj}, {"DUP", vj}, {"K5", vj}}) {
                ins.setParam(0, db::Value::text(k));
                ins.setParam(1, v ? db::Value::text(*v) : db::Value());
                ins.execute();
            }
            tr.commit();
        }
        db::Transaction tr(d_);
        // The column description is used both to generate the statement and to decode the old
        // values it returns.
        const auto info = db::readColumnInfo(d_, tr, tabla, "V");
        QVERIFY(info);
        const ColumnaDestino columna{tabla, "K", "V"};
        db::Query s(d_, tr);
        // Parameters 0 to PacksPorLlamada - 1 take the packs, and the next one takes the mode.
        // Column 0 of the result holds one letter per row, and column 1 holds the old values.
        s.setSql(q::sentenciaEmpaquetada(columna, *info));

        // Expected letters: K1 differs, so it is written. A missing or too-long key gives SinFila,
        // K3 already equal gives Igual, and DUP gives Repetida. K2 matches its expected old value,
        // so it is written. O'B (null) is written. K5 is expected to be null but holds viejo, so
        // it gives Cambiada and is left alone.
        const std::vector<std::pair<f::FilaEmpaquetada, char>> filas = {
            {{"K1", f::Valor, nv, f::SinEsperado, ""}, q::Escrita},
            {{"NO-HAY", f::Valor, nv, f::SinEsperado, ""}, q::SinFila},
            {{"CLAVE-DEMASIADO-LARGA", f::Valor, nv, f::SinEsperado, ""}, q::SinFila},
            {{"K3", f::Valor, nv, f::SinEsperado, ""}, q::Igual},
            {{"DUP", f::Valor, nv, f::SinEsperado, ""}, q::Repetida},
            // the second pack from here
            {{"K2", f::Valor, nv, f::Valor, vj}, q::Escrita},
            {{"O'B", f::Valor, nv, f::SinEsperado, ""}, q::Escrita},
            {{"K5", f::Valor, nv, f::Nulo, ""}, q::Cambiada},
        };
        std::string packs[f::PacksPorLlamada];
        std::string esperadas;
        for (std::size_t i = 0; i < filas.size(); ++i) {
            // The first five rows go in pack 0 and the rest in pack 1. Any further packs stay
            // empty strings.
            f::empaquetar(filas[i].first, packs[i < 5 ? 0 : 1]);
            esperadas += filas[i].second;
        }
        // Every pack parameter is bound, including the empty ones.
        for (std::size_t i = 0; i < f::PacksPorLlamada; ++i)
            s.setParam(i, db::Value::text(packs[i]));
        // ModoDiario asks for the old values of the written rows in column 1.
        s.setParam(f::PacksPorLlamada, db::Value::exact(q::ModoDiario));
        const auto r = s.executeRow();
        // The letters run in pack order across both packs, one per row. They are compared as
        // QString so that a mismatch is printed legibly.
        QCOMPARE(QString::fromStdString(r.at(0).bytes()), QString::fromStdString(esperadas));

        // The old values of the W rows, in order: K1's, K2's, O'B's null.
        f::LectorViejos viejos(r.at(1).isNull() ? std::string() : r.at(1).bytes());
        const auto v1 = viejos.siguiente(), v2 = viejos.siguiente(), v3 = viejos.siguiente();
        QVERIFY(viejos.alFinal());
        // Old values come only for written rows, in order: K1 and K2 return viejo, and O'B returns
        // no value because it held null.
        QVERIFY(v1 && v2 && !v3);
        // K5 was not written, so it still holds viejo as stored by the column. That is what the
        // decoded old values must equal.
        const db::Value antes = leer(tabla, "V", "K5");
        QVERIFY(f::valorDeTexto(*v1, *info) == antes);
        QVERIFY(f::valorDeTexto(*v2, *info) == antes);
        tr.commit();

        // K3 already held nuevo, so its stored value is what every written row must hold once
        // committed.
        const db::Value escrito = leer(tabla, "V", "K3");
        for (const char* k : {"K1", "K2", "O'B"})
            QVERIFY2(leer(tabla, "V", k) == escrito, k);
        QVERIFY(leer(tabla, "V", "K5") == antes);
    }

    // A dry run returns the same letters and writes nothing.
    void simulacionNoEscribe()
    {
        d_.execute("CREATE TABLE SIM (K VARCHAR(10) NOT NULL, V VARCHAR(20))");
        d_.execute("INSERT INTO SIM VALUES ('A', 'uno')");
        db::Transaction tr(d_);
        const auto info = db::readColumnInfo(d_, tr, "SIM", "V");
        QVERIFY(info);
        db::Query s(d_, tr);
        s.setSql(q::sentenciaEmpaquetada({"SIM", "K", "V"}, *info));
        std::string pack;
        f::empaquetar({"A", f::Valor, "dos", f::SinEsperado, ""}, pack);
        // Key A appears twice in one pack. The dry run leaves "uno" in place, so the first row
        // counts as Escrita and the second, which asks for "uno", finds it equal.
        f::empaquetar({"A", f::Valor, "uno", f::SinEsperado, ""}, pack);
        s.setParam(0, db::Value::text(pack));
        // Here the second pack is passed as null rather than as an empty text.
        s.setParam(1, db::Value());
        // Modes combine as bit flags.
        s.setParam(2, db::Value::exact(q::ModoSimulacion | q::ModoDiario));
        const auto r = s.executeRow();
        QCOMPARE(r.at(0).bytes(), (std::string{q::Escrita, q::Igual}));
        f::LectorViejos viejos(r.at(1).bytes());
        QCOMPARE(viejos.siguiente(), std::optional<std::string>("uno"));
        tr.commit();
        // After the commit the dry run has still left the stored value alone.
        QVERIFY(leer("SIM", "V", "A") == db::Value::text("uno"));
    }

    // Old values beyond one result row's room: the call handles every row all the same and
    // hands the old values over several result rows, in order.
    void viejosEnVariasFilas()
    {
        // Seven old values of about 12,000 bytes each have to travel back. The result is therefore
        // read as a cursor over several rows rather than with executeRow.
        d_.execute("CREATE TABLE LARGOS (K VARCHAR(10) NOT NULL, V VARCHAR(20000) CHARACTER SET WIN1252)");
        std::vector<std::string> viejos;
        {
            db::Transaction tr(d_);
            db::Query ins(d_, tr);
            ins.setSql("insert into LARGOS values (?, ?)");
            for (int i = 0; i < 7; ++i) {
                // Each value has a distinct length and letter, plus a final byte above 0x7F, so
                // that the bytes must survive the WIN1252 column unchanged.
                viejos.push_back(std::string(12000 + std::size_t(i), char('a' + i)) + "\xe9");
                ins.setParam(0, db::Value::text("K" + std::to_string(i)));
                ins.setParam(1, db::Value::text(viejos.back()));
                ins.execute();
            }
            tr.commit();
        }
        db::Transaction tr(d_);
        const auto info = db::readColumnInfo(d_, tr, "LARGOS", "V");
        QVERIFY(info);
        db::Query s(d_, tr);
        s.setSql(q::sentenciaEmpaquetada({"LARGOS", "K", "V"}, *info));
        std::string pack;
        for (int i = 0; i < 7; ++i)
            f::empaquetar({"K" + std::to_string(i), f::Valor, "nuevo", f::SinEsperado, ""}, pack);
        s.setParam(0, db::Value::text(pack));
        s.setParam(1, db::Value());
        s.setParam(2, db::Value::exact(q::ModoDiario));
        std::string r, o;
        int filas = 0;
        // Letters and old values are concatenated across all result rows. A null field adds
        // nothing.
        for (s.open(); !s.eof(); s.next(), ++filas) {
            r += s.field(0).isNull() ? std::string() : s.field(0).bytes();
            o += s.field(1).isNull() ? std::string() : s.field(1).bytes();
        }
        s.close();
        QVERIFY(filas >= 3);
        // Seven Escrita letters in all, however they are split across rows.
        QCOMPARE(r, std::string(7, q::Escrita));
        f::LectorViejos l(o);
        // The old values decode back in key order, byte for byte, with nothing left over.
        for (const auto& v : viejos)
            QCOMPARE(l.siguiente(), std::optional<std::string>(v));
        QVERIFY(l.alFinal());
        tr.commit();
        // After the commit every row holds the new value, although its old value came back in a
        // later result row.
        for (int i = 0; i < 7; ++i)
            QCOMPARE(leer("LARGOS", "V", "K" + std::to_string(i)), db::Value::text("nuevo"));
    }
};

QTEST_GUILESS_MAIN(TestPsqlBloques)
#include "test_psql_bloques.moc"

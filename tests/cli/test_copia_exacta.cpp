// A copy is a copy: pairs of origin and destination values that the server's own comparison
// takes as equal (trailing blanks, empty against blanks, zero bytes, an insensitive collation)
// or that sit at a column's limits (multi-byte UTF-8 near the length, BLOBs beyond 32 KB),
// run by both engines and undone. The destination is read back as bytes (OCTET_LENGTH and
// the value cast to OCTETS or to a binary BLOB) and compared with the origin after the run
// and with what it held before after the undo; a second run writes nothing.
#include <QRegularExpression>
#include <QtTest>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "db/database.h"
#include "db/query.h"
#include "db/transaction.h"
#include "fixtures/fixtures.h"
#include "fixtures/schema.h"
#include "tests/support/company_servers.h"
#include "tests/support/server_temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::optional<std::string>; // nullopt: NULL

// One row of the copied column. clave is an SQL literal, quoted for text keys, used both in the
// statements and as the key of the map that bytes() returns. After the run the row must hold
// escrito if set, else origen; after the undo it must hold tocado if set, else destino.
struct Caso {
    std::string clave;
    std::string origen;
    Bytes destino;          // before the run
    // For example, B-LARGO's 501 bytes do not fit VARCHAR(500), so "corto" stays and the row
    // counts as refused. B-LARGO-BLANCOS is written as its 500 y's without the three blanks, which
    // still differs from "corto" and so counts as a change.
    Bytes escrito = {};     // after the run when it is not the origin's value (refused, cut)
    // B-BLANCOS-DESTINO gets "abc " here, which differs from the written "abc" only by a trailing
    // blank.
    Bytes tocado = {};      // set by someone else between the run and its undo
};

// One column rebuilt with a different type on each side. Across the three entries the
// destination's type is narrower than the origin's or has a case- and accent-insensitive
// collation.
struct Columna {
    std::string tipo;     // --tipo
    std::string tabla;
    std::string clave;
    std::string columna;
    std::string ddlOrigen;
    std::string ddlDestino;
    // Casting to this type keeps every byte, so values that the column's own comparison calls
    // equal still read back different.
    std::string binario;  // the type its bytes are read as
    // The key literal of a fixture row. Its other columns fill each case's new row.
    std::string plantilla; // an existing row copied for every case
    std::vector<Caso> casos;
};

std::string repetir(const std::string& s, std::size_t n)
{
    std::string r;
    for (std::size_t i = 0; i < n; ++i)
        r += s;
    return r;
}

// 40,000 bytes with every Windows-1252 byte and zero bytes among them.
std::string largo()
{
    std::string s;
    for (std::size_t i = 0; i < 40000; ++i)
        s.push_back(i % 7 == 0 ? char(0x80 + i % 128) : char('a' + i % 26));
    s[100] = '\0';
    return s;
}

// The 128 bytes 0x80 to 0xff. B-ALTOS's destination keeps the first 127 of them and ends in 0xfe
// instead of 0xff, so the two values differ only in their last byte.
std::string todosLosAltos()
{
    std::string s;
    for (int c = 0x80; c <= 0xff; ++c)
        s.push_back(char(c));
    return s;
}

// Built once and returned by reference. A column's index in this vector is the "columna" column of
// the test data.
const std::vector<Columna>& columnas()
{
    static const std::string L = largo();
    static const std::string nT = "\xf1", NT = "\xd1";            // ñ Ñ, Windows-1252
    static const std::string n8 = "\xc3\xb1", N8 = "\xc3\x91";    // ñ Ñ, UTF-8
    static const std::string euro8 = "\xe2\x82\xac";               // €, UTF-8
    // Each Caso is written as clave, origen, destino, then optionally escrito and tocado. An empty
    // {} for escrito means the origin's value is expected after the run.
    static const std::vector<Columna> c = {
        {"ARTICULOS", "ARTICULO", "ARTI_COD", "ARTI_OBS", "VARCHAR(600)",
         "VARCHAR(500) CHARACTER SET WIN1252 COLLATE WIN_PTBR", "VARCHAR(600) CHARACTER SET OCTETS", "'ART-000001'",
         {
             {"'B-BLANCOS-ORIGEN'", "abc   ", "abc"},
             {"'B-BLANCOS-DESTINO'", "abc", "abc   ", {}, std::string("abc ")},
             {"'B-VACIO-BLANCOS'", "", "   "},
             {"'B-BLANCOS-VACIO'", "   ", ""},
             {"'B-CERO-ORIGEN'", std::string("abc\0", 4), "abc"},
             {"'B-CERO-DESTINO'", "abc", std::string("abc\0", 4), {}, std::string("abc\0\0", 5)},
             {"'B-CERO-BLANCO'", std::string("a\0", 2), "a "},
             {"'B-ALTOS'", todosLosAltos(), todosLosAltos().substr(0, 127) + "\xfe"},
             {"'B-MAYUSCULAS'", "Ni" + nT + "o", "NINO", {}, "ni" + nT + "o"},
             {"'B-ACENTO'", "ma" + nT + "ana", "manana"},
             {"'B-ENIE-MAYUSCULA'", NT, nT},
             {"'B-IGUAL'", "igual " + nT, "igual " + nT},
             {"'B-NULO'", "valor", std::nullopt},
             {"'B-LARGO'", repetir("x", 501), "corto", std::string("corto")},
             {"'B-LARGO-BLANCOS'", repetir("y", 500) + "   ", "corto", repetir("y", 500)},
         }},
        {"TERCEROS", "TERCEROS", "TERC_NIT", "TERC_OBS", "BLOB SUB_TYPE TEXT",
         "BLOB SUB_TYPE TEXT CHARACTER SET WIN1252 COLLATE WIN_PTBR", "BLOB SUB_TYPE BINARY", "'800000001'",
         {
             {"'T-ULTIMO-BYTE'", L, L.substr(0, L.size() - 1) + "\x81"},
             {"'T-LARGO-BLANCOS'", L + "  ", L, {}, L + " "},
             {"'T-BLANCOS-LARGO'", L, L + "  "},
             {"'T-LARGO-IGUAL'", L, L},
             {"'T-CORTO-BLANCOS'", "abc ", "abc"},
             {"'T-VACIO-BLANCOS'", "", " "},
             {"'T-CERO'", std::string("x\0", 2), "x"},
             {"'T-MAYUSCULAS'", NT + "and" + nT, nT + "AND" + nT},
         }},
        {"RECIBOS", "RECIBOS_CAJA", "RECA_ID", "RECA_OBS", "VARCHAR(40) CHARACTER SET UTF8",
         "VARCHAR(10) CHARACTER SET UTF8 COLLATE UNICODE_CI_AI", "VARCHAR(40) CHARACTER SET OCTETS", "1000",
         {
             {"5001", repetir(n8, 9), "x"},                 // 9 characters, 18 bytes
             {"5002", repetir(n8, 10), repetir("n", 10)},   // exactly the length, 20 bytes
             {"5003", repetir(euro8, 9) + " ", repetir(euro8, 9)}, // 10 characters, 28 bytes
             {"5004", repetir(n8, 11), "antes", std::string("antes")}, // 11 characters: refused
             {"5006", N8 + "ino", n8 + "INO", {}, n8 + "ino"},
             {"5007", "", " "},
         }},
    };
    return c;
}

// Matches the label, anything up to a colon on the same line, then the number: "Actualizadas: 3"
// gives 3. A missing label gives -1, which never equals a count the test expects.
int cuentaDe(const QString& out, const QString& rotulo)
{
    const auto m = QRegularExpression(QRegularExpression::escape(rotulo) + QStringLiteral("[^:\\n]*:\\s+(\\d+)")).match(out);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

} // namespace

class TestCopiaExacta : public QObject {
    Q_OBJECT

    CompanyServers servers_;
    // Created in initTestCase, only after the test server's variable has been checked;
    // cleanupTestCase resets it.
    std::unique_ptr<ServerTempDir> tmp_;
    fs::path origen_;
    // One counter names both the destinations and the journals, so every row gets fresh ones: the
    // first row uses destino1 and diario2.
    int n_ = 0;

    // originHalf is the only difference between the two sides' fixtures; three rows per kind keep
    // each server small.
    fixtures::ServerOptions opciones(bool origen) const
    {
        fixtures::ServerOptions o;
        o.companies = {{"001", "Compa\xf1\xed" "a Andina S.A."}};
        o.rowsPerKind = 3;
        o.originHalf = origen;
        return o;
    }

    // Each change is committed in its own transaction, so it is visible to the connections the
    // command-line runs open. Parameters bind by position, starting at 0.
    static void fijar(db::Database& d, const std::string& sql, const std::vector<db::Value>& params = {})
    {
        db::Transaction tr(d);
        db::Query q(d, tr);
        q.setSql(sql);
        for (std::size_t i = 0; i < params.size(); ++i)
            q.setParam(i, params[i]);
        q.execute();
        tr.commit();
    }

    // nullopt is passed as a default-constructed db::Value; the B-NULO case expects it to read
    // back as NULL.
    static db::Value valorDe(const Bytes& b) { return b ? db::Value::text(*b) : db::Value(); }

    // The copied column rebuilt with the side's type at its place, and only the cases' rows.
    void preparar(const fs::path& servidor, bool origen)
    {
        // posicion is the column's 1-based place in the fixture's table. resto lists every other
        // column except column 0, because the insert names c.clave in that place.
        auto d = servers_.company(servidor);
        for (const Columna& c : columnas()) {
            const auto& t = fixtures::schema::companyTable(c.tabla);
            std::size_t posicion = 0;
            std::string resto;
            for (std::size_t i = 0; i < t.columns.size(); ++i) {
                if (t.columns[i].name == c.columna)
                    posicion = i + 1;
                else if (i > 0)
                    resto += ", " + t.columns[i].name;
            }
            // Dropping and adding the column moves it to the end of the table; the position
            // statement puts it back where the fixture had it.
            d->execute("alter table " + c.tabla + " drop " + c.columna);
            d->execute("alter table " + c.tabla + " add " + c.columna + " " + (origen ? c.ddlOrigen : c.ddlDestino));
            d->execute("alter table " + c.tabla + " alter " + c.columna + " position " + std::to_string(posicion));
            std::string claves;
            for (const Caso& k : c.casos) {
                // Copies the template row under the case's key by selecting the key literal with
                // the template's other columns. The value is then set as a parameter, so zero
                // bytes and high bytes reach the server exactly as given.
                fijar(*d, "insert into " + c.tabla + " (" + c.clave + resto + ") select " + k.clave + resto + " from " +
                              c.tabla + " where " + c.clave + " = " + c.plantilla);
                fijar(*d, "update " + c.tabla + " set " + c.columna + " = ? where " + c.clave + " = " + k.clave,
                      {origen ? db::Value::text(k.origen) : valorDe(k.destino)});
                claves += (claves.empty() ? "" : ", ") + k.clave;
            }
            // Only the cases' rows remain; the template goes too unless it is itself a case. The
            // second run's "Ya tenían" count depends on this.
            d->execute("delete from " + c.tabla + " where " + c.clave + " not in (" + claves + ")");
        }
        d->disconnect();
    }

    fs::path nuevoDestino()
    {
        // Each data row gets a destination of its own, so one row's run and undo cannot affect
        // another's counts.
        const fs::path dir = tmp_->path() / ("destino" + std::to_string(++n_));
        fixtures::buildServer(dir, opciones(false));
        preparar(dir, false);
        return dir;
    }

    // The column's bytes by key, as the server holds them.
    std::map<std::string, Bytes> bytes(const fs::path& servidor, const Columna& c)
    {
        auto d = servers_.company(servidor);
        db::Query q(*d, d->defaultTransaction());
        q.setSql("select " + c.clave + ", octet_length(" + c.columna + "), cast(" + c.columna + " as " + c.binario +
                 ") from " + c.tabla);
        std::map<std::string, Bytes> r;
        for (q.open(); !q.eof(); q.next()) {
            // Text keys are quoted and numeric ones are not, so they match the Caso literals
            // 'B-NULO' and 5001.
            const std::string clave = q.field(0).type() == db::Value::Type::Text ? "'" + q.field(0).bytes() + "'"
                                                                                  : q.field(0).toString();
            // A NULL column is read as nullopt.
            if (q.field(2).isNull()) {
                r[clave] = std::nullopt;
                continue;
            }
            const std::string b = q.field(2).bytes();
            // The server's OCTET_LENGTH must equal the number of bytes read, so a read that
            // dropped or added trailing zeros or blanks cannot pass as equal; a mismatch throws.
            if (q.field(1).exact().value != std::int64_t(b.size()))
                throw std::runtime_error("OCTET_LENGTH " + q.field(1).toString() + " against " +
                                         std::to_string(b.size()) + " bytes read for " + clave);
            r[clave] = b;
        }
        q.close();
        d->disconnect();
        return r;
    }

    static QString ver(const Bytes& b)
    {
        if (!b)
            return QStringLiteral("NULL");
        QString s = QString::number(b->size()) + QStringLiteral(" bytes: ");
        // Values over 24 bytes show their first 8 and last 12 bytes around "...", so a 40,002-byte
        // value still fits on one line. Anything outside printable ASCII shows as \xNN.
        const std::string muestra = b->size() > 24 ? b->substr(0, 8) + "..." + b->substr(b->size() - 12) : *b;
        for (unsigned char ch : muestra)
            s += ch >= 0x20 && ch < 0x7f ? QString(QChar(ch)) : QStringLiteral("\\x%1").arg(ch, 2, 16, QChar('0'));
        return s;
    }

    // Every case's bytes as expected, each mismatch named.
    static QString diferencias(const std::map<std::string, Bytes>& hay, const Columna& c,
                               const std::function<Bytes(const Caso&)>& esperado)
    {
        QString r;
        for (const Caso& k : c.casos) {
            const auto it = hay.find(k.clave);
            const Bytes e = esperado(k);
            if (it == hay.end())
                r += QString::fromStdString(k.clave) + QStringLiteral(": no row\n");
            else if (it->second != e)
                r += QString::fromStdString(k.clave) + ": " + ver(it->second) + " instead of " + ver(e) + "\n";
        }
        return r;
    }

    // The output is stdout and then stderr, decoded as UTF-8; the exit status is stored only when
    // a pointer is given.
    QString correr(const std::vector<std::string>& args, int* estado = nullptr) const
    {
        const CliRun c = servers_.run(args);
        if (estado)
            *estado = c.estado;
        return QString::fromUtf8(c.outBytes + c.errBytes);
    }

    std::vector<std::string> envio(const fs::path& destino, const std::string& tipo, std::vector<std::string> mas) const
    {
        return servers_.sendArgs(origen_, destino, tipo, mas);
    }

private slots:
    // The origin is built and prepared once and shared by every row; only destinations are rebuilt
    // per row.
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("ENVIO_TEST_SERVER"))
            QFAIL("needs the private test server (scripts/run-tests.sh starts it)");
        tmp_ = std::make_unique<ServerTempDir>();
        QVERIFY(tmp_->isValid());
        origen_ = tmp_->path() / "origen";
        fixtures::buildServer(origen_, opciones(true));
        preparar(origen_, true);
    }

    void copiaYDeshace_data()
    {
        QTest::addColumn<int>("columna");
        QTest::addColumn<bool>("porFila");
        // Two rows per column, one for each engine.
        for (int i = 0; i < int(columnas().size()); ++i) {
            const Columna& c = columnas()[std::size_t(i)];
            const std::string nombre = c.tabla + " " + c.ddlDestino;
            QTest::newRow((nombre + ", block engine").c_str()) << i << false;
            QTest::newRow((nombre + ", per-row engine").c_str()) << i << true;
        }
    }
    void copiaYDeshace()
    {
        QFETCH(int, columna);
        QFETCH(bool, porFila);
        const Columna& c = columnas()[std::size_t(columna)];
        const fs::path destino = nuevoDestino();
        // Checks that preparar left both sides as the cases describe before anything is sent.
        QCOMPARE(diferencias(bytes(origen_, c), c, [](const Caso& k) { return Bytes(k.origen); }), QString());
        const auto antes = bytes(destino, c);
        QCOMPARE(diferencias(antes, c, [](const Caso& k) { return k.destino; }), QString());
        auto escrito = [](const Caso& k) { return k.escrito ? k.escrito : Bytes(k.origen); };
        int cambian = 0, fallan = 0;
        for (const Caso& k : c.casos) {
            // For ARTICULOS: 13 of the 15 cases change (all but B-IGUAL and B-LARGO). Only B-LARGO
            // is refused, its escrito "corto" being the value already there.
            cambian += escrito(k) != k.destino;
            fallan += k.escrito && *k.escrito == k.destino;
        }
        // Both engines write only the rows whose bytes differ.
        const int escritas = cambian;

        // The dry run counts what the real run then does.
        if (!porFila) {
            // The dry run is checked only once, on the block engine; it must leave every byte as
            // it was.
            const QString s = correr(envio(destino, c.tipo, {"--dry-run"}));
            QVERIFY2(cuentaDe(s, QStringLiteral("Cambiarían")) == cambian, qPrintable(s));
            QVERIFY2(cuentaDe(s, QStringLiteral("No caben")) == fallan, qPrintable(s));
            QCOMPARE(bytes(destino, c), antes);
        }

        const std::string diario = (tmp_->path() / ("diario" + std::to_string(++n_) + ".sqlite")).string();
        std::vector<std::string> mas = {"--diario", diario};
        if (porFila)
            mas.push_back("--por-fila");
        int estado = -1;
        const QString run = correr(envio(destino, c.tipo, mas), &estado);
        // The run exits 1 when some value does not fit, and 0 otherwise.
        QVERIFY2(estado == (fallan ? 1 : 0), qPrintable(run));
        QVERIFY2(cuentaDe(run, QStringLiteral("Actualizadas")) == escritas, qPrintable(run));
        // A value that cannot be written is counted as the dry run counts it, never as failed.
        QVERIFY2(cuentaDe(run, QStringLiteral("No caben")) == fallan, qPrintable(run));
        QVERIFY2(cuentaDe(run, QStringLiteral("Fallidas")) == 0, qPrintable(run));
        const auto despues = bytes(destino, c);
        QCOMPARE(diferencias(despues, c, escrito), QString());

        // Nothing left to write: a second run finds every row in place.
        const QString otra = correr(envio(destino, c.tipo, {"--sin-diario"}));
        QVERIFY2(cuentaDe(otra, QStringLiteral("Actualizadas")) == 0, qPrintable(otra));
        // Refused rows still differ from the origin, so they are not counted as already holding
        // it; for ARTICULOS this gives 14.
        QVERIFY2(cuentaDe(otra, QStringLiteral("Ya tenían")) == int(c.casos.size()) - fallan, qPrintable(otra));
        QCOMPARE(bytes(destino, c), despues);

        // Someone changes some rows in a way only their bytes show: the undo leaves those.
        int tocadas = 0;
        {
            auto d = servers_.company(destino);
            // Only cases with tocado are touched; for ARTICULOS that is three, B-BLANCOS-DESTINO,
            // B-CERO-DESTINO and B-MAYUSCULAS.
            for (const Caso& k : c.casos)
                if (k.tocado) {
                    fijar(*d, "update " + c.tabla + " set " + c.columna + " = ? where " + c.clave + " = " + k.clave,
                          {db::Value::text(*k.tocado)});
                    ++tocadas;
                }
        }
        // The undo goes by the execution number that the first run printed, in the journal that
        // run wrote.
        const QRegularExpression id(QStringLiteral("Diario: ejecución (\\d+)"));
        QVERIFY2(id.match(run).hasMatch(), qPrintable(run));
        const QString deshacer =
            correr({"deshacer", id.match(run).captured(1).toStdString(), "--diario", diario}, &estado);
        // The undo exits 1 when it finds rows changed after the run.
        QVERIFY2(estado == (tocadas ? 1 : 0), qPrintable(deshacer));
        // For ARTICULOS, 13 changed minus 3 touched gives 10 restored.
        QVERIFY2(cuentaDe(deshacer, QStringLiteral("Restauradas")) == cambian - tocadas, qPrintable(deshacer));
        QVERIFY2(cuentaDe(deshacer, QStringLiteral("Cambiadas después")) == tocadas, qPrintable(deshacer));
        // This is always 0, because escritas equals cambian.
        QVERIFY2(cuentaDe(deshacer, QStringLiteral("Ya tenían el valor anterior")) == escritas - cambian,
                 qPrintable(deshacer));
        // Touched rows keep the new value, and every other row is back to its value before the
        // run; refused rows were never changed.
        QCOMPARE(diferencias(bytes(destino, c), c, [](const Caso& k) { return k.tocado ? k.tocado : k.destino; }),
                 QString());
    }

    // Removes the temporary directory when the last row has run.
    void cleanupTestCase() { tmp_.reset(); }
};

QTEST_GUILESS_MAIN(TestCopiaExacta)
#include "test_copia_exacta.moc"

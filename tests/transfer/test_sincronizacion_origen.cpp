// The origin rows as FuenteOrigen streams them (an embedded database): packed by the server
// or read as the query gives them, the same keys, the same value bytes and the same count as
// the kind's query returns, for values of every length around a pack's room, with the
// bounds of the document kinds; with digests, the long values fetched afterwards by address
// are those bytes too.
#include <QtTest>

#include <QTemporaryDir>
#include <map>

#include "db/database.h"
#include "db/query.h"
#include "db/transaction.h"
#include "transfer/sincronizacion.h"
#include "transfer/tipos_envio.h"

namespace {

constexpr int Facturas = 3, Articulos = 2, Clientes = 1;

std::string valor(std::size_t n, int semilla)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(i % 53 == 7 ? char(0x80 + (i + semilla) % 128) : char('a' + (i * 7 + semilla) % 26));
    return s;
}

using Filas = std::map<std::string, db::Value>;

} // namespace

class TestSincronizacionOrigen : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    db::Database d_;

    void llenar(const std::string& tabla, const std::vector<std::pair<std::string, db::Value>>& filas)
    {
        d_.execute("delete from " + tabla);
        db::Transaction tr(d_);
        db::Query q(d_, tr);
        q.setSql("insert into " + tabla + " values (?, ?)");
        for (const auto& [k, v] : filas) {
            q.setParam(0, db::Value::text(k));
            q.setParam(1, v);
            q.execute();
        }
        tr.commit();
    }

    // What the kind's own query returns.
    Filas directas(int tipo, const std::string& desde, const std::optional<std::string>& hasta)
    {
        const TipoEnvio& t = tiposEnvio()[std::size_t(tipo)];
        db::Transaction tr(d_);
        db::Query q(d_, tr);
        q.setSql(consultaOrigen(t, hasta.has_value()));
        if (t.usaDesde)
            q.setParam(0, db::Value::exact(std::stoll(desde)));
        if (hasta)
            q.setParam(1, db::Value::exact(std::stoll(*hasta)));
        Filas r;
        for (q.open(); !q.eof(); q.next())
            r[q.asString(0)] = q.field(1);
        return r;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp_.isValid());
        d_.setPath(tmp_.path().toStdString() + "/origen.fdb");
        d_.params().set("User_Name", "SYSDBA");
        d_.create();
        d_.execute("CREATE TABLE FACTURAS (FACT_ID INTEGER NOT NULL PRIMARY KEY, FACT_OBS BLOB SUB_TYPE TEXT CHARACTER SET WIN1252)");
        d_.execute("CREATE TABLE ARTICULO (ARTI_COD VARCHAR(20) NOT NULL PRIMARY KEY, ARTI_OBS VARCHAR(500) CHARACTER SET WIN1252)");
        d_.execute("CREATE TABLE CLIENTES (TERC_NIT VARCHAR(20) NOT NULL, CLIE_FECHA DATE)");
    }

    void mismasFilas_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<QList<int>>("largos"); // -1: null
        QTest::addColumn<int>("cortas");         // and this many rows of `corto` bytes
        QTest::addColumn<int>("corto");
        QTest::addColumn<QString>("desde");
        QTest::addColumn<QString>("hasta");
        // A pack holds 32,000 bytes; a value travels in it up to 31,489 bytes (a key's room
        // kept), longer ones as a BLOB row of their own.
        // Digests from 65 bytes on.
        const QList<int> bordes = {0, 1, 64, 65, 1000, 1001, 31000, 31488, 31489, 31490, 31999, 32000, 40000, 70000, 5};
        QTest::newRow("BLOB, bordes") << Facturas << bordes << 0 << 35 << "0" << "";
        QTest::newRow("BLOB, bordes entre muchas cortas") << Facturas << bordes << 3000 << 35 << "0" << "";
        QTest::newRow("BLOB, con desde y hasta") << Facturas << bordes << 3000 << 35 << "5" << "2500";
        QTest::newRow("BLOB, ninguna") << Facturas << QList<int>{} << 0 << 35 << "0" << "";
        QTest::newRow("BLOB, ninguna tras el desde") << Facturas << bordes << 10 << 35 << "100000" << "";
        QTest::newRow("BLOB, solo largas") << Facturas << QList<int>{40000, 40000, 33000} << 0 << 35 << "0" << "";
        // More addresses than one call asks for.
        QTest::newRow("BLOB, miles de resúmenes") << Facturas << QList<int>{} << 4500 << 100 << "0" << "";
        QTest::newRow("VARCHAR") << Articulos << QList<int>{0, 1, 64, 65, 499, 500, -1} << 2000 << 35 << "0" << "";
        QTest::newRow("DATE") << Clientes << QList<int>{-1, -1} << 50 << 35 << "0" << "";
    }
    void mismasFilas()
    {
        QFETCH(int, tipo);
        QFETCH(QList<int>, largos);
        QFETCH(int, cortas);
        QFETCH(int, corto);
        QFETCH(QString, desde);
        QFETCH(QString, hasta);
        const TipoEnvio& t = tiposEnvio()[std::size_t(tipo)];
        std::vector<std::pair<std::string, db::Value>> filas;
        int clave = 1;
        auto v = [&](int n) -> db::Value {
            if (tipo == Clientes)
                return n < 0 ? db::Value() : db::Value::date({2020, 1 + unsigned(clave % 12), 1 + unsigned(clave % 28)});
            return n < 0 ? db::Value() : db::Value::text(valor(std::size_t(n), clave));
        };
        // Long ones first, in the middle and last, among the short ones.
        for (int n : largos)
            filas.push_back({std::to_string(clave), v(n)}), ++clave;
        for (int i = 0; i < cortas; ++i) {
            filas.push_back({tipo == Articulos ? "A'" + std::to_string(clave) : std::to_string(clave), v(corto)});
            ++clave;
            if (i == cortas / 2)
                for (int n : largos)
                    filas.push_back({std::to_string(clave), v(n)}), ++clave;
        }
        for (int n : largos)
            filas.push_back({std::to_string(clave), v(n)}), ++clave;
        llenar(t.tabla, filas);

        const std::optional<std::string> h = hasta.isEmpty() ? std::nullopt : std::optional<std::string>(hasta.toStdString());
        const Filas esperadas = directas(tipo, desde.toStdString(), h);
        for (const bool resumir : {false, true}) {
            d_.defaultTransaction().startIfIdle();
            FuenteOrigen fuente(d_, tipo, desde.toStdString(), h, resumir);
            QCOMPARE(fuente.total(), esperadas.size());
            std::map<std::string, FilaAEscribir> leidas;
            FilaAEscribir f;
            while (fuente.siguiente(f)) {
                QVERIFY2(!leidas.count(f.clave), f.clave.c_str());
                QVERIFY(!f.esperado);
                leidas[f.clave] = f;
            }
            QVERIFY(!fuente.siguiente(f));
            QCOMPARE(leidas.size(), esperadas.size());
            // Digests exactly for the values past the short ones' room, of their length;
            // equal bytes give equal digests.
            std::vector<FilaAEscribir*> resumidas;
            std::map<std::string, resumen_valores::Resumen> porValor;
            for (auto& [k, x] : leidas) {
                const db::Value& e = esperadas.at(k);
                const bool largo = tipo != Clientes && !e.isNull() && e.bytes().size() > resumen_valores::ResumenDesde;
                QCOMPARE(x.resumen.has_value(), resumir && largo);
                if (!x.resumen)
                    continue;
                QCOMPARE(x.resumen->resumen.largo, std::uint64_t(e.bytes().size()));
                QVERIFY(x.resumen->origen == &fuente);
                const auto [it, nuevo] = porValor.emplace(e.bytes(), x.resumen->resumen);
                QVERIFY(nuevo || it->second == x.resumen->resumen);
                resumidas.push_back(&x);
            }
            for (const auto& [a, ra] : porValor)
                for (const auto& [b, rb] : porValor)
                    QVERIFY(a == b || !(ra == rb));
            fuente.traer(resumidas);
            for (const auto& [k, e] : esperadas) {
                QVERIFY2(leidas.count(k), k.c_str());
                QVERIFY(!leidas[k].resumen);
                QVERIFY2(leidas[k].valor == e,
                         (k + ": " + std::to_string(e.isNull() ? 0 : e.toString().size()) + " bytes").c_str());
            }
            if (d_.defaultTransaction().active())
                d_.defaultTransaction().commit();
        }
    }

    // Only the chosen keys read, by key: each row once, in the order of the keys, with its
    // bytes; keys written otherwise (zeros before an id, blanks) find their row, keys the
    // origin lacks or that are no id find nothing; more keys than one call takes.
    void soloClaves_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<QStringList>("claves");
        QTest::addColumn<QString>("desde");
        QTest::addColumn<QStringList>("leidas");
        QTest::newRow("FACTURAS") << Facturas
                                  << QStringList{"7", "0100", " 250 ", "+3", "abc", "999999", "7", "100", "", "2"}
                                  << "0" << QStringList{"7", "100", "250", "3", "2"};
        QTest::newRow("FACTURAS con desde") << Facturas << QStringList{"7", "0100", "250"} << "200" << QStringList{"250"};
        QStringList muchas;
        for (int i = 6000; i >= 1; --i)
            muchas << QString::number(i);
        QTest::newRow("FACTURAS, miles de claves") << Facturas << muchas << "0" << QStringList{"*"};
        QTest::newRow("VARCHAR") << Articulos << QStringList{"A'10", "A'20   ", "NO-HAY", "A'10", "A'30"} << "0"
                                 << QStringList{"A'10", "A'20", "A'30"};
    }
    void soloClaves()
    {
        QFETCH(int, tipo);
        QFETCH(QStringList, claves);
        QFETCH(QString, desde);
        QFETCH(QStringList, leidas);
        const TipoEnvio& t = tiposEnvio()[std::size_t(tipo)];
        std::vector<std::pair<std::string, db::Value>> filas;
        for (int i = 1; i <= 5000; ++i) {
            const std::string k = tipo == Articulos ? "A'" + std::to_string(i) : std::to_string(i);
            // Every size of value: short, by digest, past a pack; a few null (not read).
            const std::size_t n = i % 97 == 0 ? (tipo == Articulos ? 500 : 40000) : i % 3 == 0 ? 30 : 90 + std::size_t(i % 400);
            filas.push_back({k, i % 17 == 0 ? db::Value() : db::Value::text(valor(n, i))});
        }
        llenar(t.tabla, filas);
        const Filas todas = directas(tipo, desde.toStdString(), std::nullopt);
        if (leidas == QStringList{"*"}) {
            leidas.clear();
            for (const QString& c : claves)
                if (todas.count(c.toStdString()))
                    leidas << c;
        }
        QVERIFY(!leidas.isEmpty());
        std::vector<std::string> elegidas;
        for (const QString& c : claves)
            elegidas.push_back(c.toStdString());
        for (const bool resumir : {false, true}) {
            d_.defaultTransaction().startIfIdle();
            FuenteOrigen fuente(d_, tipo, desde.toStdString(), std::nullopt, resumir);
            fuente.soloClaves(elegidas);
            QVERIFY(fuente.total() >= std::size_t(leidas.size()));
            std::vector<FilaAEscribir> r;
            FilaAEscribir f;
            while (fuente.siguiente(f))
                r.push_back(f);
            std::vector<FilaAEscribir*> resumidas;
            for (auto& x : r)
                if (x.resumen)
                    resumidas.push_back(&x);
            QCOMPARE(resumidas.empty(), !resumir);
            fuente.traer(resumidas);
            QCOMPARE(r.size(), std::size_t(leidas.size()));
            for (std::size_t i = 0; i < r.size(); ++i) {
                QCOMPARE(QString::fromStdString(r[i].clave), leidas[qsizetype(i)]);
                QVERIFY2(r[i].valor == todas.at(r[i].clave), r[i].clave.c_str());
            }
            if (d_.defaultTransaction().active())
                d_.defaultTransaction().commit();
        }
    }
};

QTEST_GUILESS_MAIN(TestSincronizacionOrigen)
#include "test_sincronizacion_origen.moc"

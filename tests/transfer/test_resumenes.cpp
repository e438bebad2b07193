// Re-runs by digest (two embedded databases, origin and destination): long values come from
// the origin as digests and only those whose bytes differ are fetched and written. Edits that
// keep the length and collide under the server's plain HASH are still written; a re-run
// writes nothing and fetches no value; outcomes come in the source's order, rows with values
// and digests mixed; a dry run counts what the real run does.
#include <QtTest>

#include <QTemporaryDir>
#include <map>

#include "db/database.h"
#include "db/query.h"
#include "db/transaction.h"
#include "transfer/escritor_bloques.h"
#include "transfer/sincronizacion.h"
#include "transfer/tipos_envio.h"

namespace {

constexpr int Articulos = 2, Facturas = 3;

struct Conteo : ObservadorEnvio {
    std::vector<std::pair<std::string, ResultadoFila>> filas;
    void fila(const std::string& clave, ResultadoFila r, const std::string&) override { filas.emplace_back(clave, r); }
    std::size_t n(ResultadoFila r) const
    {
        return std::size_t(std::count_if(filas.begin(), filas.end(), [r](const auto& f) { return f.second == r; }));
    }
    ResultadoFila de(const std::string& clave) const
    {
        for (const auto& f : filas)
            if (f.first == clave)
                return f.second;
        throw std::runtime_error("sin resultado: " + clave);
    }
};

// Passes the origin's rows on and counts the values the writer asks the origin for. A
// source is read once: asked again after its end (a journal's cursor would start over), it
// fails the run.
struct Contadora : FuenteFilas, ValoresEnOrigen {
    FuenteOrigen& origen;
    std::size_t resumidas = 0, traidas = 0;
    bool fin = false;
    explicit Contadora(FuenteOrigen& o) : origen(o) {}
    std::size_t total() override { return origen.total(); }
    bool siguiente(FilaAEscribir& fila) override
    {
        if (fin)
            throw std::logic_error("fuente leída después de su fin");
        if (!origen.siguiente(fila))
            return fin = true, false;
        if (fila.resumen) {
            ++resumidas;
            fila.resumen->origen = this;
        }
        return true;
    }
    void traer(const std::vector<FilaAEscribir*>& filas) override
    {
        traidas += filas.size();
        for (auto* f : filas)
            f->resumen->origen = &origen;
        origen.traer(filas);
    }
};

// A note of about `n` bytes, the same for a seed.
std::string nota(std::size_t n, int semilla)
{
    static const char* palabras[] = {"Cliente ", "pago ", "factura ", "saldo ", "pendiente ", "del ", "mes ", "anterior; "};
    std::string s = "Nota " + std::to_string(semilla) + ": ";
    for (std::size_t i = 0; s.size() < n; ++i)
        s += palabras[(i * 3 + std::size_t(semilla)) % 8];
    s.resize(n);
    return s;
}

} // namespace

class TestResumenes : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    db::Database origen_, destino_;
    int destinos_ = 0;

    static void crear(db::Database& d, const std::string& ruta)
    {
        d.setPath(ruta);
        d.params().set("User_Name", "SYSDBA");
        d.create();
        d.execute("CREATE SEQUENCE ESCRITURAS");
        crearArticulo(d);
        d.execute("CREATE TABLE FACTURAS (FACT_ID INTEGER NOT NULL, FACT_OBS BLOB SUB_TYPE TEXT CHARACTER SET WIN1252)");
        d.execute("CREATE TRIGGER T_FAC FOR FACTURAS AFTER UPDATE AS DECLARE N BIGINT; BEGIN N = GEN_ID(ESCRITURAS, 1); END");
    }
    static void crearArticulo(db::Database& d)
    {
        d.execute("CREATE TABLE ARTICULO (ARTI_COD VARCHAR(20) NOT NULL, ARTI_OBS VARCHAR(2000) CHARACTER SET WIN1252)");
        d.execute("CREATE TRIGGER T_ART FOR ARTICULO AFTER UPDATE AS DECLARE N BIGINT; BEGIN N = GEN_ID(ESCRITURAS, 1); END");
    }

    static void llenar(db::Database& d, const std::string& tabla, const std::vector<std::pair<std::string, std::string>>& filas)
    {
        d.execute("delete from " + tabla);
        db::Transaction tr(d);
        db::Query q(d, tr);
        q.setSql("insert into " + tabla + " values (?, ?)");
        for (const auto& [k, v] : filas) {
            q.setParam(0, db::Value::text(k));
            q.setParam(1, db::Value::text(v));
            q.execute();
        }
        tr.commit();
    }

    static db::Value uno(db::Database& d, const std::string& sql, const std::vector<db::Value>& p = {})
    {
        db::Transaction tr(d);
        db::Query q(d, tr);
        q.setSql(sql);
        for (std::size_t i = 0; i < p.size(); ++i)
            q.setParam(i, p[i]);
        q.open();
        db::Value v = q.eof() ? db::Value::text("<ninguna>") : q.field(0);
        q.close();
        tr.commit();
        return v;
    }

    long long escrituras() { return uno(destino_, "select gen_id(ESCRITURAS, 0) from rdb$database").exact().value; }

    struct Corrida {
        Conteo conteo;
        std::size_t resumidas = 0, traidas = 0;
    };
    // One run of the kind from the origin's snapshot.
    Corrida correr(int tipo, bool simulacion = false, std::size_t maxFilas = 0)
    {
        origen_.defaultTransaction().startIfIdle();
        FuenteOrigen fuente(origen_, tipo, "0");
        Contadora cuenta(fuente);
        OpcionesEscritura o;
        o.simulacion = simulacion;
        if (maxFilas)
            o.maxFilas = maxFilas;
        Corrida c;
        sincronizar(cuenta, destino_, tipo, c.conteo, o);
        origen_.defaultTransaction().commit();
        c.resumidas = cuenta.resumidas;
        c.traidas = cuenta.traidas;
        return c;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp_.isValid());
        crear(origen_, tmp_.path().toStdString() + "/origen.fdb");
        crear(destino_, tmp_.path().toStdString() + "/destino.fdb");
    }

    // Each row: the origin's note, the destination's (same length, other bytes), and whether
    // the server's HASH takes the two as one. Long notes, so that both travel by digest.
    void mismoLargoSeEscribe_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<QByteArray>("enOrigen");
        QTest::addColumn<QByteArray>("enDestino");
        QTest::addColumn<bool>("mismoHash");
        const QByteArray base = QByteArray::fromStdString(nota(300, 1));
        for (int tipo : {Articulos, Facturas}) {
            const QByteArray t = tipo == Articulos ? "VARCHAR, " : "BLOB, ";
            QTest::newRow(t + "saldo 10 / 2") << tipo << base + "Saldo 10 pesos" << base + "Saldo 2  pesos" << true;
            QTest::newRow(t + "saldo al comienzo") << tipo << "Saldo 10 pesos " + base << "Saldo 2  pesos " + base << true;
            QTest::newRow(t + "lápiz / tapiz") << tipo << base + "Compra de l\xe1piz." << base + "Compra de tapiz." << true;
            QTest::newRow(t + "allá / alta") << tipo << "Entrega all\xe1: " + base << "Entrega alta: " + base << true;
            QTest::newRow(t + "palabras cambiadas de lugar")
                << tipo << base + " pago factura" << base + " factura pago" << false;
            QTest::newRow(t + "un byte al final") << tipo << base + "x" << base + "y" << false;
            QTest::newRow(t + "blancos por ceros") << tipo << base + "  " << base + QByteArray(2, '\0') << false;
        }
        QTest::newRow("BLOB, 40.000 bytes, un byte en el segundo trozo")
            << Facturas << QByteArray::fromStdString(nota(40000, 2))
            << QByteArray::fromStdString(nota(40000, 2)).replace(35001, 1, "#") << false;
    }
    void mismoLargoSeEscribe()
    {
        QFETCH(int, tipo);
        QFETCH(QByteArray, enOrigen);
        QFETCH(QByteArray, enDestino);
        QFETCH(bool, mismoHash);
        QCOMPARE(enOrigen.size(), enDestino.size());
        QVERIFY(std::size_t(enOrigen.size()) > resumen_valores::ResumenDesde);
        // The fixture shows what it is for: these pairs are one number for HASH.
        if (mismoHash)
            QVERIFY(uno(destino_, "select iif(hash(cast(? as varchar(2000) character set octets)) = "
                                  "hash(cast(? as varchar(2000) character set octets)), 1, 0) from rdb$database",
                        {db::Value::text(enOrigen.toStdString()), db::Value::text(enDestino.toStdString())}) ==
                    db::Value::exact(1));

        const TipoEnvio& t = tiposEnvio()[std::size_t(tipo)];
        const std::string igual = nota(500, 7);
        // The pair under key 2, between rows already equal.
        llenar(origen_, t.tabla, {{"1", igual}, {"2", enOrigen.toStdString()}, {"3", igual}});
        llenar(destino_, t.tabla, {{"1", igual}, {"2", enDestino.toStdString()}, {"3", igual}});
        const long long antes = escrituras();
        const Corrida r = correr(tipo);
        const Conteo& c = r.conteo;
        QCOMPARE(r.resumidas, std::size_t(3));
        QCOMPARE(r.traidas, std::size_t(1));
        QCOMPARE(c.de("2"), ResultadoFila::Actualizada);
        QCOMPARE(c.de("1"), ResultadoFila::YaIgual);
        QCOMPARE(c.de("3"), ResultadoFila::YaIgual);
        QCOMPARE(escrituras(), antes + 1);
        const std::string sql =
            std::string("select ") + t.columnaValor + " from " + t.tabla + " where " + t.columnaClave + " = 2";
        QCOMPARE(uno(destino_, sql).bytes(), enOrigen.toStdString());
    }

    // Long and short values, equal and not, nulls, keys the destination lacks or holds twice,
    // over several blocks: the outcomes in the source's order are the ones a run without
    // digests gives, and a second run writes nothing and fetches no value.
    void reejecucion_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<bool>("simulacion");
        QTest::newRow("VARCHAR") << Articulos << false;
        QTest::newRow("BLOB") << Facturas << false;
        QTest::newRow("BLOB, simulación") << Facturas << true;
    }
    void reejecucion()
    {
        QFETCH(int, tipo);
        QFETCH(bool, simulacion);
        const TipoEnvio& t = tiposEnvio()[std::size_t(tipo)];
        std::vector<std::pair<std::string, std::string>> o, d;
        for (int i = 1; i <= 600; ++i) {
            const std::string k = std::to_string(i);
            const std::string v = i % 5 == 0 ? nota(30, i) : nota(tipo == Facturas && i % 97 == 0 ? 35000 : 200 + i % 300, i);
            o.push_back({k, v});
            if (i % 50 == 7)
                continue; // no destination row
            std::string w = v;
            if (i % 3 == 0)
                w[w.size() / 2] ^= 1; // same length, one bit
            else if (i % 7 == 0)
                w += "!";
            d.push_back({k, w});
            if (i % 200 == 11)
                d.push_back({k, w}); // twice
        }
        llenar(origen_, t.tabla, o);
        llenar(destino_, t.tabla, d);
        // What a run that sends every value finds: the same destination, read without digests.
        Conteo sinResumen;
        {
            origen_.defaultTransaction().startIfIdle();
            FuenteOrigen fuente(origen_, tipo, "0", std::nullopt, false);
            OpcionesEscritura op;
            op.simulacion = true;
            sincronizar(fuente, destino_, tipo, sinResumen, op);
            origen_.defaultTransaction().commit();
        }
        const long long antes = escrituras();
        const Corrida r1 = correr(tipo, simulacion, 64);
        const Conteo& primera = r1.conteo;
        QVERIFY(r1.resumidas > 400);
        QVERIFY(r1.traidas < r1.resumidas);
        QCOMPARE(primera.filas.size(), o.size());
        QCOMPARE(sinResumen.filas.size(), o.size());
        for (std::size_t i = 0; i < o.size(); ++i) {
            const std::string& clave = sinResumen.filas[i].first;
            QCOMPARE(primera.filas[i].first, clave); // the source's order
            const ResultadoFila esperado = simulacion || sinResumen.filas[i].second != ResultadoFila::Cambiaria
                                               ? sinResumen.filas[i].second
                                               : ResultadoFila::Actualizada;
            QVERIFY2(primera.filas[i].second == esperado, clave.c_str());
        }
        QVERIFY(primera.n(simulacion ? ResultadoFila::Cambiaria : ResultadoFila::Actualizada) > 200);
        if (simulacion) {
            QCOMPARE(escrituras(), antes);
            return;
        }
        QCOMPARE(escrituras(), antes + (long long)primera.n(ResultadoFila::Actualizada));
        const Corrida r2 = correr(tipo);
        const Conteo& segunda = r2.conteo;
        QCOMPARE(segunda.n(ResultadoFila::Actualizada), std::size_t(0));
        QCOMPARE(segunda.n(ResultadoFila::YaIgual), primera.n(ResultadoFila::Actualizada) + primera.n(ResultadoFila::YaIgual));
        QCOMPARE(r2.resumidas, r1.resumidas);
        QCOMPARE(r2.traidas, std::size_t(0)); // not even for keys the destination lacks or holds twice
        QCOMPARE(escrituras(), antes + (long long)primera.n(ResultadoFila::Actualizada));
        // Every destination row with a key of the origin holds the origin's bytes.
        for (const auto& [k, v] : o) {
            if (std::stoi(k) % 50 == 7 || std::stoi(k) % 200 == 11)
                continue;
            const std::string sql =
                std::string("select ") + t.columnaValor + " from " + t.tabla + " where " + t.columnaClave + " = " + k;
            QVERIFY2(uno(destino_, sql).bytes() == v, k.c_str());
        }
    }

    // A key the origin gives twice (a table without a key): the later row wins, as row by row,
    // even when its digest equals what the destination holds before the earlier row is
    // written, and whether the two are compared in one call or the later one while the
    // earlier one is still to be written. Rows between them push the later row into another
    // window, or one further on, compared while the earlier one's window is written.
    void claveRepetidaEnElOrigen_data()
    {
        QTest::addColumn<int>("entre");
        QTest::addColumn<bool>("destinoTieneLaUltima");
        QTest::addColumn<bool>("blancos");
        for (int entre : {0, 2500, 4500}) // 4500: two windows later
            for (bool ultima : {true, false}) {
                const QByteArray n = QByteArray::number(entre) + " filas entre ellas, ";
                QTest::newRow(n + (ultima ? "el destino tiene la última" : "el destino tiene la primera"))
                    << entre << ultima << false;
            }
        QTest::newRow("2500 filas entre ellas, la segunda con blancos al final") << 2500 << true << true;
    }
    void claveRepetidaEnElOrigen()
    {
        QFETCH(int, entre);
        QFETCH(bool, destinoTieneLaUltima);
        QFETCH(bool, blancos);
        const TipoEnvio& t = tiposEnvio()[std::size_t(Articulos)];
        const std::string primera = nota(400, 11), ultima = nota(400, 12);
        std::vector<std::pair<std::string, std::string>> o{{"R", primera}}, d;
        for (int i = 0; i < entre; ++i) {
            o.push_back({"E" + std::to_string(i), nota(100, i)});
            d.push_back(o.back());
        }
        o.push_back({blancos ? "R  " : "R", ultima});
        d.push_back({"R", destinoTieneLaUltima ? ultima : primera});
        // A new table reads back in the order it was filled (a refilled one reuses its space).
        origen_.execute("DROP TRIGGER T_ART");
        origen_.execute("DROP TABLE ARTICULO");
        crearArticulo(origen_);
        llenar(origen_, t.tabla, o);
        llenar(destino_, t.tabla, d);
        const Corrida r = correr(Articulos);
        QCOMPARE(r.conteo.filas.size(), o.size());
        QCOMPARE(r.conteo.n(ResultadoFila::Fallida), std::size_t(0));
        QCOMPARE(r.conteo.filas.front().first, std::string("R"));
        QCOMPARE(r.conteo.filas.back().second, ResultadoFila::Actualizada);
        QCOMPARE(r.conteo.n(ResultadoFila::YaIgual), std::size_t(entre) + (destinoTieneLaUltima ? 0 : 1));
        QCOMPARE(uno(destino_, "select arti_obs from articulo where arti_cod = 'R'").bytes(), ultima);
    }
};

QTEST_GUILESS_MAIN(TestResumenes)
#include "test_resumenes.moc"

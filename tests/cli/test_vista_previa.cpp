// What a dry run shows before anything is written, against the private server: the rows that
// would change with their current and new values (exactly those the real run then writes),
// runs narrowed to chosen keys or to a range of documents, and the dry run's exit status.
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "cli/ejecutor.h"
#include "core/cp1252.h"
#include "db/database.h"
#include "db/query.h"
#include "fixtures/fixtures.h"
#include "tests/support/cli_runner.h"
#include "tests/support/company_servers.h"
#include "tests/support/server_temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A CSV field as the report wrote it: its text and whether it was quoted (an empty quoted
// field is an empty text, an empty bare one a null).
struct Campo {
    QString texto;
    bool citado = false;
};
using Registro = std::vector<Campo>;

// Read independently of the program's own reader.
std::vector<Registro> leerCsv(const QString& t)
{
    std::vector<Registro> r;
    Registro actual(1);
    bool dentro = false;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t[i];
        if (dentro) {
            if (c == '"' && i + 1 < t.size() && t[i + 1] == '"') {
                actual.back().texto += '"';
                ++i;
            } else if (c == '"') {
                dentro = false;
            } else {
                actual.back().texto += c;
            }
        } else if (c == '"') {
            dentro = actual.back().citado = true;
        } else if (c == ',') {
            actual.emplace_back();
        } else if (c == '\r' && i + 1 < t.size() && t[i + 1] == '\n') {
            r.push_back(actual);
            actual = Registro(1);
            ++i;
        } else {
            actual.back().texto += c;
        }
    }
    return r;
}

// Long enough that TERCEROS 800000003 grows past 32 KB.
std::string relleno(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s.push_back("a\xf1\xe9\x80 Z"[i % 6]);
    return s;
}

std::string sinBlancosFinales(std::string s)
{
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// A value as the report must show it.
Campo esperado(const db::Value& v)
{
    if (v.isNull())
        return {};
    if (v.type() == db::Value::Type::Text)
        return {fromCp1252(v.bytes()), v.bytes().empty()};
    if (v.type() == db::Value::Type::Date)
        return {QString::asprintf("%04d-%02u-%02u", v.date().year, v.date().month, v.date().day), false};
    return {QString::fromStdString(v.toString()), false};
}

bool operator==(const Campo& a, const Campo& b)
{
    // Quoting only tells null from empty: a non-empty field may be quoted for other reasons.
    return a.texto == b.texto && (!a.texto.isEmpty() || a.citado == b.citado);
}

QString mostrar(const Campo& c) { return c.texto.isEmpty() ? (c.citado ? "\"\"" : "<nulo>") : c.texto.left(60); }

} // namespace

class TestVistaPrevia : public QObject {
    Q_OBJECT

    static constexpr const char* Usuario = "ENVIO_VISTA";
    static constexpr const char* Clave = "Clave_Vista_58";

    CompanyServers servers_{Usuario, Clave};
    std::unique_ptr<ServerTempDir> tmp_;
    fs::path origen_;
    int n_ = 0;

    fixtures::ServerOptions opciones(bool origen) const
    {
        fixtures::ServerOptions o;
        o.companies = {{"001", "Compa\xf1\xed" "a Andina S.A."}};
        o.rowsPerKind = 30;
        o.lookupUsers = {Usuario};
        o.originHalf = origen;
        o.keyEdges = true; // keys with trailing blanks on either side
        return o;
    }
    fs::path nuevoDestino()
    {
        const fs::path dir = tmp_->path() / ("destino" + std::to_string(++n_));
        fixtures::buildServer(dir, opciones(false));
        return dir;
    }
    std::string archivo(const std::string& nombre) { return (tmp_->path() / (std::to_string(++n_) + nombre)).string(); }

    // The copied column by key (blanks at the end of keys left out); keys held twice left out.
    std::map<std::string, db::Value> columna(const fs::path& servidor, const std::string& tabla,
                                             const std::string& clave, const std::string& col)
    {
        auto d = servers_.company(servidor);
        db::Query q(*d, d->defaultTransaction());
        q.setSql("select " + clave + ", " + col + " from " + tabla);
        std::map<std::string, db::Value> r;
        std::set<std::string> dobles;
        for (q.open(); !q.eof(); q.next()) {
            const std::string k = sinBlancosFinales(q.asString(0));
            if (!r.emplace(k, q.field(1)).second)
                dobles.insert(k);
        }
        q.close();
        d->disconnect();
        for (const auto& k : dobles)
            r.erase(k);
        return r;
    }

    std::vector<std::string> envio(const fs::path& destino, const std::string& tipo, std::vector<std::string> mas) const
    {
        return servers_.sendArgs(origen_, destino, tipo, mas);
    }
    CliRun correr(const std::vector<std::string>& args) const { return servers_.run(args); }

    static QString leer(const std::string& ruta)
    {
        QFile f(QString::fromStdString(ruta));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // The report's lines with `resultado`, by key (blanks at the end left out): current and new value.
    static std::map<std::string, std::pair<Campo, Campo>> escritas(const QString& csv, const QString& resultado)
    {
        std::map<std::string, std::pair<Campo, Campo>> r;
        const auto registros = leerCsv(csv);
        if (registros.empty() || registros.front().size() != 5)
            return r;
        for (std::size_t i = 1; i < registros.size(); ++i) {
            const Registro& f = registros[i];
            if (f.size() == 5 && f[1].texto == resultado)
                r[sinBlancosFinales(toCp1252(f[0].texto))] = {f[3], f[4]};
        }
        return r;
    }

    // The changed keys with their values before and after.
    static std::map<std::string, std::pair<Campo, Campo>> cambios(const std::map<std::string, db::Value>& antes,
                                                                  const std::map<std::string, db::Value>& despues)
    {
        std::map<std::string, std::pair<Campo, Campo>> r;
        for (const auto& [k, v] : despues)
            if (antes.count(k) && !(antes.at(k) == v))
                r[k] = {esperado(antes.at(k)), esperado(v)};
        return r;
    }

    static QString diferencias(const std::map<std::string, std::pair<Campo, Campo>>& a,
                               const std::map<std::string, std::pair<Campo, Campo>>& b)
    {
        QString t;
        for (const auto& [k, v] : a)
            if (!b.count(k) || !(b.at(k).first == v.first) || !(b.at(k).second == v.second))
                t += QString::fromStdString(k) + ": " + mostrar(v.first) + " -> " + mostrar(v.second) + " | " +
                     (b.count(k) ? mostrar(b.at(k).first) + " -> " + mostrar(b.at(k).second) : QStringLiteral("missing")) +
                     "\n";
        for (const auto& [k, v] : b)
            if (!a.count(k))
                t += QString::fromStdString(k) + ": extra\n";
        return t;
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("ENVIO_TEST_SERVER"))
            QFAIL("needs the private test server (scripts/run-tests.sh starts it)");
        tmp_ = std::make_unique<ServerTempDir>();
        QVERIFY(tmp_->isValid());
        origen_ = tmp_->path() / "origen";
        fixtures::buildServer(origen_, opciones(true));
        fixtures::createUser(servers_.server(), Usuario, Clave);
        // A text BLOB beyond 32 KB with Windows-1252 bytes, and a date the destination will
        // lose (null in the origin).
        servers_.exec(origen_, "update terceros set terc_obs = ? where terc_nit = '800000003'", {db::Value::text(relleno(51200))});
        servers_.exec(origen_, "update clientes set clie_fecha = null where terc_nit = '800000004'");
    }

    // The preview of a dry run lists every row the real run then writes, with the value it held
    // and the one it got, and no other row; the block engine's own report of the real run says
    // the same. Nulls on either side, an empty text, an equal row, keys with trailing blanks.
    void vistaPrevia_data()
    {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("tabla");
        QTest::addColumn<QString>("clave");
        QTest::addColumn<QString>("col");
        QTest::addColumn<bool>("porFila");
        QTest::newRow("TERCEROS, text BLOB") << "TERCEROS" << "TERCEROS" << "TERC_NIT" << "TERC_OBS" << false;
        QTest::newRow("ARTICULOS, VARCHAR") << "ARTICULOS" << "ARTICULO" << "ARTI_COD" << "ARTI_OBS" << false;
        QTest::newRow("CLIENTES, DATE") << "CLIENTES" << "CLIENTES" << "TERC_NIT" << "CLIE_FECHA" << false;
        QTest::newRow("TERCEROS, per-row engine") << "TERCEROS" << "TERCEROS" << "TERC_NIT" << "TERC_OBS" << true;
        QTest::newRow("CLIENTES, per-row engine") << "CLIENTES" << "CLIENTES" << "TERC_NIT" << "CLIE_FECHA" << true;
    }
    void vistaPrevia()
    {
        QFETCH(QString, tipo);
        QFETCH(QString, tabla);
        QFETCH(QString, clave);
        QFETCH(QString, col);
        QFETCH(bool, porFila);
        const std::string t = tabla.toStdString(), k = clave.toStdString(), c = col.toStdString();
        const bool fecha = t == "CLIENTES";
        const std::string generada = t == "ARTICULO" ? "'ART-00000" : "'80000000";
        const fs::path destino = nuevoDestino();
        const auto origen = columna(origen_, t, k, c);
        servers_.exec(destino, "update " + t + " set " + c + " = null where " + k + " = " + generada + "1'");
        servers_.exec(destino, "update " + t + " set " + c + " = ? where " + k + " = " + generada + "2'",
            {origen.at(generada.substr(1) + "2")}); // already equal
        if (!fecha)
            servers_.exec(destino, "update " + t + " set " + c + " = '' where " + k + " = " + generada + "5'");
        const auto antes = columna(destino, t, k, c);

        std::vector<std::string> mas = {"--sin-diario"};
        if (porFila)
            mas.push_back("--por-fila");
        const std::string vista = archivo("vista.csv"), informe = archivo("real.csv");
        auto conVista = mas;
        conVista.insert(conVista.end(), {"--dry-run", "--report", vista});
        const CliRun simulada = correr(envio(destino, tipo.toStdString(), conVista));
        QVERIFY2(simulada.estado == 1, qPrintable(simulada.todo()));
        QVERIFY(columna(destino, t, k, c) == antes);
        const auto previstas = escritas(leer(vista), QStringLiteral("cambiaría"));
        QCOMPARE(int(previstas.size()), simulada.cuenta("Cambiarían"));

        mas.insert(mas.end(), {"--report", informe});
        const CliRun real = correr(envio(destino, tipo.toStdString(), mas));
        QVERIFY2(real.estado == 0 || real.estado == 1, qPrintable(real.todo()));
        const auto hechas = cambios(antes, columna(destino, t, k, c));
        const QString d = diferencias(hechas, previstas);
        QVERIFY2(d.isEmpty(), qPrintable(d));

        // The fixture's cases are all there: a null before, an empty text before, a null after,
        // a BLOB past 32 KB in full, keys with blanks at the end; the equal row is not.
        QVERIFY(previstas.count(generada.substr(1) + "1") && previstas.at(generada.substr(1) + "1").first.texto.isEmpty());
        QVERIFY(!previstas.count(generada.substr(1) + "2"));
        QVERIFY(previstas.count("BLANCOS-1") && previstas.count("BLANCOS-2"));
        if (!fecha)
            QVERIFY(previstas.at(generada.substr(1) + "5").first.citado);
        if (fecha)
            QVERIFY(previstas.at("800000004").second.texto.isEmpty() && !previstas.at("800000004").second.citado);
        if (t == "TERCEROS")
            QCOMPARE(previstas.at("800000003").second.texto.size(), qsizetype(51200));

        // The real run's report lists what it wrote: the same rows as the preview (the per-row
        // engine writes also rows that already held the value).
        const auto reales = escritas(leer(informe), QStringLiteral("actualizada"));
        if (!porFila) {
            const QString r = diferencias(previstas, reales);
            QVERIFY2(r.isEmpty(), qPrintable(r));
        } else {
            for (const auto& [clave2, v] : previstas)
                QVERIFY(reales.count(clave2) && reales.at(clave2).second == v.second);
        }

        // The terminal shows the first ten, one line each, values shortened.
        QVERIFY2(simulada.out.contains(QStringLiteral("\nFilas que cambiarían (clave: valor actual -> valor nuevo), "
                                                      "las primeras 10 de %1;").arg(previstas.size())),
                 qPrintable(simulada.out));
        const QString muestra = simulada.out.mid(simulada.out.indexOf(QStringLiteral("Filas que cambiarían")));
        QCOMPARE(muestra.count(QStringLiteral(" -> ")), 11); // the heading's and ten rows
        // Observations run past 40 characters: every line is cut.
        for (const QString& l : muestra.split('\n').mid(1, 10))
            QVERIFY2(l.size() < 120 && (fecha || l.count(QStringLiteral("…")) >= 1), qPrintable(l));
        const CliRun sinMuestra = correr(envio(destino, tipo.toStdString(), {"--dry-run", "--muestra", "0"}));
        QVERIFY2(!sinMuestra.out.contains(QStringLiteral("Filas que cambiarían")), qPrintable(sinMuestra.out));
    }

    // A dry run's report cut down to three keys (one with trailing blanks, one with a
    // Windows-1252 letter) and a key the origin lacks: a run with it changes those three rows
    // only and reports the fourth key. The undo of that run narrowed to one key puts back
    // that row only.
    void soloClaves_data()
    {
        QTest::addColumn<bool>("porFila");
        QTest::newRow("block engine") << false;
        QTest::newRow("per-row engine") << true;
    }
    void soloClaves()
    {
        QFETCH(bool, porFila);
        const fs::path destino = nuevoDestino();
        const auto antes = columna(destino, "TERCEROS", "TERC_NIT", "TERC_OBS");
        const std::string vista = archivo("vista.csv");
        const CliRun simulada = correr(envio(destino, "TERCEROS", {"--dry-run", "--report", vista}));
        QCOMPARE(simulada.estado, 1);
        const QStringList lineas = leer(vista).split(QStringLiteral("\r\n"));
        QStringList elegidas = {lineas.front()};
        for (const QString& l : lineas)
            if (l.startsWith(QStringLiteral("\"BLANCOS-1  \",")) || l.startsWith(QStringLiteral("PEÑA-1,")) ||
                l.startsWith(QStringLiteral("800000007,")))
                elegidas << l;
        QCOMPARE(elegidas.size(), 4);
        elegidas << QStringLiteral("NO-EXISTE,cambiaría,,,") << QString();
        const std::string claves = archivo("claves.csv");
        {
            std::ofstream f(claves, std::ios::binary);
            f << elegidas.join(QStringLiteral("\r\n")).toStdString();
        }

        std::vector<std::string> mas = {"--claves", claves};
        if (porFila)
            mas.push_back("--por-fila");
        auto prueba = mas;
        prueba.push_back("--dry-run");
        const CliRun previa = correr(envio(destino, "TERCEROS", prueba));
        QCOMPARE(previa.cuenta("Cambiarían"), 3);
        QCOMPARE(previa.cuenta("Filas leídas"), 3);

        const std::string informe = archivo("informe.csv");
        mas.insert(mas.end(), {"--report", informe});
        const CliRun c = correr(envio(destino, "TERCEROS", mas));
        QVERIFY2(c.estado == 1, qPrintable(c.todo()));
        QCOMPARE(c.cuenta("Actualizadas"), 3);
        QVERIFY2(c.out.contains(QStringLiteral("\nClaves elegidas que no están en el origen:\n  NO-EXISTE\n")),
                 qPrintable(c.todo()));
        QVERIFY2(leer(informe).contains(QStringLiteral("\r\nNO-EXISTE,no está en el origen,,,\r\n")), qPrintable(leer(informe)));
        const auto despues = columna(destino, "TERCEROS", "TERC_NIT", "TERC_OBS");
        std::set<std::string> cambiadas;
        for (const auto& [k, v] : cambios(antes, despues))
            cambiadas.insert(k);
        QCOMPARE(cambiadas, (std::set<std::string>{"800000007", "BLANCOS-1", "PE\xd1" "A-1"}));

        // The undo, narrowed to one of them by a plain list.
        const std::string una = archivo("una.txt");
        {
            std::ofstream f(una, std::ios::binary);
            f << "800000007\n";
        }
        const CliRun deshacer = correr({"deshacer", std::to_string(c.ejecucion()), "--claves", una});
        QVERIFY2(deshacer.estado == 0, qPrintable(deshacer.todo()));
        auto esperadoTras = despues;
        esperadoTras["800000007"] = antes.at("800000007");
        QVERIFY(columna(destino, "TERCEROS", "TERC_NIT", "TERC_OBS") == esperadoTras);
    }

    // Document keys chosen by --claves are numbers, however typed: leading zeros, a sign and
    // blanks around them read as the id; text that is no number is not in the origin; a key
    // Windows-1252 cannot hold is set apart. The undo narrows the same way.
    void clavesDeDocumentos_data()
    {
        QTest::addColumn<bool>("porFila");
        QTest::newRow("block engine") << false;
        QTest::newRow("per-row engine") << true;
    }
    void clavesDeDocumentos()
    {
        QFETCH(bool, porFila);
        const fs::path destino = nuevoDestino();
        const auto antes = columna(destino, "FACTURAS", "FACT_ID", "FACT_OBS");
        const std::string claves = archivo("claves-documentos.txt");
        {
            std::ofstream f(claves, std::ios::binary);
            f << "01003\n  1004  \n+1005\nABC\n\xe6\x97\xa5\xe6\x9c\xac\n";
        }
        std::vector<std::string> mas = {"--claves", claves};
        if (porFila)
            mas.push_back("--por-fila");
        const std::string informe = archivo("informe-documentos.csv");
        mas.insert(mas.end(), {"--report", informe});
        const CliRun c = correr(envio(destino, "FACTURAS", mas));
        QVERIFY2(c.estado == 1, qPrintable(c.todo()));
        QCOMPARE(c.cuenta("Actualizadas"), 3);
        const auto despues = columna(destino, "FACTURAS", "FACT_ID", "FACT_OBS");
        std::set<std::string> cambiadas;
        for (const auto& [k, v] : cambios(antes, despues))
            cambiadas.insert(k);
        QCOMPARE(cambiadas, (std::set<std::string>{"1003", "1004", "1005"}));
        const QString csv = leer(informe);
        QVERIFY2(csv.contains(QStringLiteral("\r\nABC,no está en el origen,,,\r\n")), qPrintable(csv));
        QVERIFY2(csv.contains(QStringLiteral("\r\n日本,no representable en WIN1252,,,\r\n")), qPrintable(csv));

        const std::string una = archivo("una-documento.txt");
        {
            std::ofstream f(una, std::ios::binary);
            f << "001004\n";
        }
        const CliRun deshacer = correr({"deshacer", std::to_string(c.ejecucion()), "--claves", una});
        QVERIFY2(deshacer.estado == 0, qPrintable(deshacer.todo()));
        auto esperadoTras = despues;
        esperadoTras["1004"] = antes.at("1004");
        QVERIFY(columna(destino, "FACTURAS", "FACT_ID", "FACT_OBS") == esperadoTras);
    }

    // --hasta bounds the documents from above, inclusive, beside --desde.
    void hasta_data()
    {
        QTest::addColumn<bool>("porFila");
        QTest::newRow("block engine") << false;
        QTest::newRow("per-row engine") << true;
    }
    void hasta()
    {
        QFETCH(bool, porFila);
        const fs::path destino = nuevoDestino();
        const auto antes = columna(destino, "FACTURAS", "FACT_ID", "FACT_OBS");
        std::vector<std::string> mas = {"--desde", "1001", "--hasta", "1004", "--sin-diario"};
        if (porFila)
            mas.push_back("--por-fila");
        const CliRun c = correr(envio(destino, "FACTURAS", mas));
        QVERIFY2(c.estado == 0, qPrintable(c.todo()));
        QVERIFY2(c.out.contains(QStringLiteral("documentos mayores que 1001 y hasta 1004")), qPrintable(c.out));
        QCOMPARE(c.cuenta("Filas leídas"), 3);
        std::set<std::string> cambiadas;
        for (const auto& [k, v] : cambios(antes, columna(destino, "FACTURAS", "FACT_ID", "FACT_OBS")))
            cambiadas.insert(k);
        QCOMPARE(cambiadas, (std::set<std::string>{"1002", "1003", "1004"}));
    }

    // Like diff: 0 when both sides are equal, 1 when a row would change or a key is missing.
    void estadoDeLaSimulacion_data()
    {
        QTest::addColumn<bool>("porFila");
        QTest::newRow("block engine") << false;
        QTest::newRow("per-row engine") << true;
    }
    void estadoDeLaSimulacion()
    {
        QFETCH(bool, porFila);
        const fs::path destino = nuevoDestino();
        std::vector<std::string> mas = {"--desde", "998"};
        if (porFila)
            mas.push_back("--por-fila");
        auto prueba = mas;
        prueba.push_back("--dry-run");
        const CliRun distinta = correr(envio(destino, "FACTURAS", prueba));
        QVERIFY2(distinta.estado == 1 && distinta.cuenta("Cambiarían") > 0, qPrintable(distinta.todo()));
        QCOMPARE(correr(envio(destino, "FACTURAS", mas)).estado, 0);
        const CliRun igual = correr(envio(destino, "FACTURAS", prueba));
        QVERIFY2(igual.estado == 0 && igual.cuenta("Cambiarían") == 0, qPrintable(igual.todo()));
        QVERIFY(!igual.out.contains(QStringLiteral("Filas que cambiarían")));
        // Below 998 nothing was sent, and 998 itself is missing in the destination.
        const CliRun todas = correr(envio(destino, "FACTURAS", porFila ? std::vector<std::string>{"--dry-run", "--por-fila"}
                                                                         : std::vector<std::string>{"--dry-run"}));
        QCOMPARE(todas.estado, 1);
        QCOMPARE(todas.cuenta("No encontradas"), 1);
    }
};

QTEST_GUILESS_MAIN(TestVistaPrevia)
#include "test_vista_previa.moc"

// The block writer's byte format on its own, without a server: what is packed reads back
// whole, the sizes it announces are the bytes it writes, bad bytes are refused, and old values
// come back to their column's type.
#include <QtTest>

#include "db/column_info.h"
#include "transfer/formato_bloques.h"

namespace f = formato_bloques;
// These declarations let QTest data columns and QFETCH carry the packed row, the value and the
// column kind.
Q_DECLARE_METATYPE(f::FilaEmpaquetada)
Q_DECLARE_METATYPE(db::Value)
Q_DECLARE_METATYPE(db::ColumnInfo::Kind)

class TestFormatoBloques : public QObject {
    Q_OBJECT

private slots:
    // The rows cover nulls, empty values, an empty key, raw bytes with a NUL and quotes, the
    // NoCabe mark, and a value that fills a pack exactly.
    void idaYVuelta_data()
    {
        QTest::addColumn<f::FilaEmpaquetada>("fila");
        // The explicit length of 7 keeps the bytes after the embedded NUL, which the constructor
        // would drop without it.
        const std::string binario("a\0b\x80\xff'\"", 7);
        QTest::newRow("nulo sin esperado") << f::FilaEmpaquetada{"K1", f::Nulo, "", f::SinEsperado, ""};
        QTest::newRow("valor") << f::FilaEmpaquetada{"ART-000001", f::Valor, "Observaci\xf3n", f::SinEsperado, ""};
        QTest::newRow("valor vacio") << f::FilaEmpaquetada{"K", f::Valor, "", f::SinEsperado, ""};
        QTest::newRow("clave vacia") << f::FilaEmpaquetada{"", f::Valor, "x", f::SinEsperado, ""};
        QTest::newRow("bytes cualesquiera") << f::FilaEmpaquetada{binario, f::Valor, binario, f::Valor, binario};
        QTest::newRow("no cabe") << f::FilaEmpaquetada{"K", f::NoCabe, "", f::Nulo, ""};
        QTest::newRow("esperado nulo") << f::FilaEmpaquetada{"O'B", f::Valor, "nuevo", f::Nulo, ""};
        QTest::newRow("esperado vacio") << f::FilaEmpaquetada{"K", f::Nulo, "", f::Valor, ""};
        QTest::newRow("marcas en el valor") << f::FilaEmpaquetada{"V00005", f::Valor, "N-X00001V", f::Valor, "-"};
        // A row with key "K" is made of two length fields, the key byte, the value mark and the
        // expected mark, which is 2 × Digitos + 3 bytes (as in "00001KV00009abc-" below), plus the
        // value. A value of Pack − 2 × Digitos − 3 bytes therefore brings tamano to exactly Pack.
        QTest::newRow("llena un pack")
            << f::FilaEmpaquetada{"K", f::Valor, std::string(f::Pack - 2 * f::Digitos - 3, 'z'), f::SinEsperado, ""};
    }
    void idaYVuelta()
    {
        QFETCH(f::FilaEmpaquetada, fila);
        std::string pack;
        f::empaquetar(fila, pack);
        // tamano must predict exactly the bytes that empaquetar appends. A block writer that sizes
        // its packs ahead depends on this.
        QCOMPARE(pack.size(), f::tamano(fila));
        QVERIFY(f::cabeEnPack(fila));
        const auto leidas = f::desempaquetar(pack);
        QCOMPARE(leidas.size(), std::size_t(1));
        QVERIFY(leidas[0] == fila);

        // The same row after another: each read from where the one before ended.
        const f::FilaEmpaquetada otra{"SIG", f::Valor, "despu\xe9s", f::SinEsperado, ""};
        // All three rows go into one string, and desempaquetar reads each from where the last one
        // ended. An off-by-one size in the middle row would misread the third.
        std::string dos;
        f::empaquetar(otra, dos);
        f::empaquetar(fila, dos);
        f::empaquetar(otra, dos);
        const auto tres = f::desempaquetar(dos);
        QCOMPARE(tres.size(), std::size_t(3));
        QVERIFY(tres[0] == otra);
        QVERIFY(tres[1] == fila);
        QVERIFY(tres[2] == otra);
    }

    // One byte past a pack's room is no longer packable; the length field never overflows.
    void limitesDelPack()
    {
        f::FilaEmpaquetada justa{"K", f::Valor, std::string(f::Pack - 2 * f::Digitos - 3, 'z'), f::SinEsperado, ""};
        QCOMPARE(f::tamano(justa), f::Pack);
        QVERIFY(f::cabeEnPack(justa));
        justa.valor.push_back('z');
        QVERIFY(!f::cabeEnPack(justa));
        // A length field of Digitos decimal digits holds at most 10^Digitos − 1. A value of
        // 10^Digitos bytes cannot be written, so empaquetar must throw rather than write a field
        // that wraps.
        f::FilaEmpaquetada enorme{"K", f::Valor, std::string(f::potencia10(f::Digitos), 'z'), f::SinEsperado, ""};
        std::string pack;
        QVERIFY_THROWS_EXCEPTION(std::length_error, f::empaquetar(enorme, pack));
    }

    void packMalFormado_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Each input breaks the layout at one spot. "00005KEYN-" has a key of five bytes that
        // swallows both marks. "00001KV00009abc-" announces 9 value bytes but only 4 follow.
        // "00001KN-0" is a whole row followed by a stray byte.
        QTest::newRow("largo corto") << QByteArray("0001");
        QTest::newRow("largo no decimal") << QByteArray("00a01KN-");
        QTest::newRow("clave cortada") << QByteArray("00005KEYN-");
        QTest::newRow("sin marca de valor") << QByteArray("00001K");
        QTest::newRow("marca de valor desconocida") << QByteArray("00001KQ-");
        QTest::newRow("sin marca de esperado") << QByteArray("00001KN");
        QTest::newRow("marca de esperado desconocida") << QByteArray("00001KNX");
        QTest::newRow("valor cortado") << QByteArray("00001KV00009abc-");
        QTest::newRow("resto tras una fila") << QByteArray("00001KN-0");
    }
    void packMalFormado()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, f::desempaquetar(std::string_view(bytes.constData(), bytes.size())));
    }

    void viejos()
    {
        // The old values include one whose bytes look like marks and length fields, and one of
        // ViejoMaximo bytes. They must come back in order, with null and empty kept apart.
        const std::vector<std::optional<std::string>> valores = {
            "antes", std::nullopt, "", std::string("\0\x80V00003N", 9), std::string(f::ViejoMaximo, 'v'), std::nullopt};
        std::string o;
        for (const auto& v : valores)
            f::empaquetarViejo(v, o);
        f::LectorViejos l(o);
        for (const auto& v : valores) {
            QVERIFY(!l.alFinal());
            QVERIFY(l.siguiente() == v);
        }
        QVERIFY(l.alFinal());
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, l.siguiente());
        // "V0001" is a value mark followed by a length field cut short. "Q" is no known mark.
        f::LectorViejos malo("V0001");
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, malo.siguiente());
        f::LectorViejos marca("Q");
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, marca.siguiente());
    }

    // The server's text of an old value, back to the column's type for the journal.
    void valorDeTexto_data()
    {
        QTest::addColumn<db::ColumnInfo::Kind>("tipo");
        QTest::addColumn<int>("escala");
        QTest::addColumn<QByteArray>("texto");
        QTest::addColumn<db::Value>("valor");
        using K = db::ColumnInfo::Kind;
        // The column kind decides the conversion. Text and blob stay text even when they read like
        // a date. Exact applies the scale: "12.50" at −2 gives 1250 and "-0.05" gives −5. Text
        // that is not a date ("ayer") falls back to text.
        QTest::newRow("texto") << K::Text << 0 << QByteArray("12.50") << db::Value::text("12.50");
        QTest::newRow("blob") << K::Blob << 0 << QByteArray("2024-01-02") << db::Value::text("2024-01-02");
        QTest::newRow("fecha") << K::Date << 0 << QByteArray("2024-01-02") << db::Value::date({2024, 1, 2});
        QTest::newRow("hora") << K::Time << 0 << QByteArray("13:14:15.1230") << db::Value::time({13, 14, 15, 1230});
        QTest::newRow("instante") << K::Timestamp << 0 << QByteArray("2024-01-02 13:14:15.0000")
                                  << db::Value::timestamp({{2024, 1, 2}, {13, 14, 15, 0}});
        QTest::newRow("numerico") << K::Exact << -2 << QByteArray("12.50") << db::Value::exact(1250, -2);
        QTest::newRow("negativo") << K::Exact << -2 << QByteArray("-0.05") << db::Value::exact(-5, -2);
        QTest::newRow("entero") << K::Exact << 0 << QByteArray("-9223372036854775808")
                                << db::Value::exact(INT64_MIN, 0);
        QTest::newRow("fecha ilegible") << K::Date << 0 << QByteArray("ayer") << db::Value::text("ayer");
    }
    void valorDeTexto()
    {
        QFETCH(db::ColumnInfo::Kind, tipo);
        QFETCH(int, escala);
        QFETCH(QByteArray, texto);
        QFETCH(db::Value, valor);
        db::ColumnInfo c;
        c.kind = tipo;
        c.scale = escala;
        QVERIFY(f::valorDeTexto(texto.toStdString(), c) == valor);
    }

    // Digest lookups: a row asked takes the bytes said; the answers read back mark by mark,
    // a digest as its length and two folds, anything else refused.
    void consultaDeResumenes()
    {
        // The keys are empty, quoted and 500 bytes long. The leading "x" shows that
        // empaquetarConsulta appends, so the string grows by exactly tamanoConsulta. The key
        // follows its Digitos-wide length, and the number ends the entry zero-padded, 1234567 as
        // "0001234567".
        for (const std::string& clave : std::vector<std::string>{"", "A'1", std::string(500, 'k')}) {
            std::string p = "x";
            f::empaquetarConsulta(clave, 1234567, p);
            QCOMPARE(p.size(), 1 + f::tamanoConsulta(clave));
            QCOMPARE(p.substr(1 + f::Digitos, clave.size()), clave);
            QCOMPARE(p.substr(p.size() - resumen_valores::DigitosLargo), std::string("0001234567"));
        }
        std::string p;
        // 10000000000 has 11 digits, one more than the 10-character field shown above can hold.
        QVERIFY_THROWS_EXCEPTION(std::length_error, f::empaquetarConsulta("k", 10000000000ull, p));
    }
    void respuestas_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("marcas"); // empty with `mala`
        QTest::addColumn<bool>("mala");
        // h is the H mark, then a 10-digit length (1000), then two 11-digit folds (79999999999 and
        // 1).
        const QByteArray h = "H" "0000001000" "79999999999" "00000000001";
        QTest::newRow("ninguna") << QByteArray() << QByteArray() << false;
        // The five one-byte marks, the digest and a final N give seven answers, one per mark.
        QTest::newRow("todas las marcas") << "-SDLN" + h + "N" << QByteArray("-SDLNHN") << false;
        QTest::newRow("resumen corto") << h.left(h.size() - 1) << QByteArray() << true;
        // Position 5 lies inside the 10-digit length field, so the digest has a letter where a
        // digit should be.
        QTest::newRow("resumen con letras") << QByteArray(h).replace(5, 1, "x") << QByteArray() << true;
        QTest::newRow("marca desconocida") << QByteArray("-V") << QByteArray() << true;
    }
    void respuestas()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, marcas);
        QFETCH(bool, mala);
        std::vector<f::Respuesta> r;
        if (mala) {
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, f::leerRespuestas(bytes.toStdString(), r));
            return;
        }
        f::leerRespuestas(bytes.toStdString(), r);
        // leerRespuestas yields one answer per mark, in order. The digest is checked only on the
        // answers that carry one.
        QCOMPARE(r.size(), std::size_t(marcas.size()));
        for (std::size_t i = 0; i < r.size(); ++i) {
            QCOMPARE(r[i].marca, marcas[qsizetype(i)]);
            if (r[i].marca == f::ConResumen)
                QVERIFY(r[i].resumen == (resumen_valores::Resumen{1000, 79999999999, 1}));
        }
    }
};

QTEST_GUILESS_MAIN(TestFormatoBloques)
#include "test_formato_bloques.moc"

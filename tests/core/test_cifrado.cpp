/*
 * Checks a byte scrambling in which, as the hand-worked rows show, each byte gets the text's
 * length, its 1-based position and one key-table element added, keeping the low 8 bits; Descifrar
 * subtracts them again. ElementoClave picks that element by cycling through indices 1 to size-1,
 * so index 0 never takes part. The one-argument Cifrar and Descifrar use claveInterna(). The tests
 * cover worked values, round trips over every byte at every position, zero bytes kept, and that
 * length and position each shift every byte.
 */
#include <QtTest>

#include <array>
#include <climits>

#include "core/cifrado.h"

namespace {

// Both helpers pass the size explicitly, so zero bytes inside the data survive the conversion.
QByteArray qb(const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); }
std::string sb(const QByteArray& b) { return std::string(b.constData(), size_t(b.size())); }

// All 256 byte values in ascending order, zero first.
std::string todosLosBytes()
{
    std::string s;
    for (int b = 0; b < 256; ++b)
        s.push_back(char(b));
    return s;
}

// Gives a − b of two bytes mod 256, in 0..255; the added 256 keeps the sum non-negative before the
// %. Example: a = 0x01, b = 0xFF gives 1 − 255 + 256 = 2.
int diferencia(char a, char b) { return (static_cast<unsigned char>(a) - static_cast<unsigned char>(b) + 256) % 256; }

} // namespace

class TestCifrado : public QObject {
    Q_OBJECT
private slots:
    void elementoClave_data()
    {
        QTest::addColumn<QList<int>>("tabla");
        QTest::addColumn<int>("posicion");
        QTest::addColumn<int>("esperado");
        const QList<int> cuatro{100, 11, 22, 33};
        for (int p = 1; p <= 9; ++p) {
            // Expected elements cycle through indices 1, 2, 3: p % 3 is 1, 2, 0 for p = 1, 2, 3,
            // and indices maps these to 1, 2, 3, so 100 at index 0 is never expected.
            const int indices[] = {3, 1, 2};
            QTest::addRow("four elements, position %d", p) << cuatro << p << cuatro[indices[p % 3]];
        }
        // With two elements only index 1 is left to cycle through, so every position gives 6.
        QTest::newRow("two elements, position 1") << QList<int>{5, 6} << 1 << 6;
        QTest::newRow("two elements, position 2") << QList<int>{5, 6} << 2 << 6;
        QTest::newRow("five elements, position 4") << QList<int>{0, 1, 2, 3, 4} << 4 << 4;
        QTest::newRow("five elements, position 5") << QList<int>{0, 1, 2, 3, 4} << 5 << 1;
        // INT_MAX % 3 is 1, so 11 is expected, as for positions 1 and 4.
        QTest::newRow("large position") << cuatro << INT_MAX << cuatro[INT_MAX % 3];
    }

    void elementoClave()
    {
        QFETCH(QList<int>, tabla);
        QFETCH(int, posicion);
        QFETCH(int, esperado);
        std::vector<std::int32_t> t(tabla.begin(), tabla.end());
        QCOMPARE(ElementoClave(posicion, t), esperado);
    }

    void elementoClaveRechazaEntradasInvalidas()
    {
        // A one-element or empty table has no element beyond index 0, and positions start at 1, so
        // position 0 is out of range.
        const std::array<std::int32_t, 1> uno{7};
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ElementoClave(1, uno));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ElementoClave(1, {}));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, ElementoClave(0, claveInterna()));
    }

    void tablaInterna()
    {
        QCOMPARE(claveInterna().size(), size_t(4));
        // Positions 1 and 4 share an element, 3 and 6 take the one at index 3.
        QCOMPARE(ElementoClave(1, claveInterna()), ElementoClave(4, claveInterna()));
        QCOMPARE(ElementoClave(3, claveInterna()), claveInterna()[3]);
        QCOMPARE(ElementoClave(6, claveInterna()), claveInterna()[3]);
    }

    // Values worked out by hand: byte + length + position + element, low 8 bits.
    void valoresConocidos_data()
    {
        QTest::addColumn<QList<int>>("tabla");
        QTest::addColumn<QByteArray>("claro");
        QTest::addColumn<QByteArray>("cifrado");
        // Worked: 'A' is 65 and the length is 4; position 1 takes element 1, 65+4+1+1 = 71 'G';
        // position 4 takes index 1 again, 65+4+4+1 = 74 'J'.
        QTest::newRow("small key")
            << QList<int>{7, 1, 2, 3} << QByteArray("AAAA") << QByteArray("GIKJ");
        // 0x7FFFFFFF ends in 0xFF, -1 too, INT_MIN in 0x00.
        QTest::newRow("sums wrap above 255")
            << QList<int>{0, INT_MAX, -1, INT_MIN} << QByteArray("\xFF\xFF\xFF", 3)
            << QByteArray("\x02\x03\x05", 3);
        QTest::newRow("zero bytes in and out")
            << QList<int>{0, 254, 0, 0} << QByteArray("\0\0", 2) << QByteArray("\x01\x04", 2);
        // 0xFE + length 1 + position 1 + element 0 = 256, whose low byte is 0.
        QTest::newRow("scrambled to a zero byte")
            << QList<int>{0, 0, 0, 0} << QByteArray("\xFE", 1) << QByteArray("\0", 1);
        QTest::newRow("empty") << QList<int>{0, 1, 2, 3} << QByteArray() << QByteArray();
    }

    void valoresConocidos()
    {
        QFETCH(QList<int>, tabla);
        QFETCH(QByteArray, claro);
        QFETCH(QByteArray, cifrado);
        std::vector<std::int32_t> t(tabla.begin(), tabla.end());
        // Both directions against the same row, so Descifrar must undo each worked value.
        QCOMPARE(qb(Cifrar(sb(claro), t)), cifrado);
        QCOMPARE(qb(Descifrar(sb(cifrado), t)), claro);
    }

    void idaYVuelta_data()
    {
        QTest::addColumn<QByteArray>("texto");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("letters") << QByteArray("masterkey");
        QTest::newRow("digits") << QByteArray("0123456789");
        QTest::newRow("above 127") << QByteArray("contrase\xF1" "a\x80\xFF");
        QTest::newRow("zero bytes inside") << QByteArray("a\0b\0\0c", 6);
        QTest::newRow("only zero bytes") << QByteArray(17, '\0');
        QTest::newRow("every byte value") << qb(todosLosBytes());
        const std::string todos = todosLosBytes();
        QTest::newRow("every byte value, reversed") << qb(std::string(todos.rbegin(), todos.rend()));
        // 70000 is above 65535; its low byte, 112, is what the length adds.
        QTest::newRow("long") << QByteArray(70000, '\xAB');
    }

    void idaYVuelta()
    {
        QFETCH(QByteArray, texto);
        const std::string t = sb(texto);
        const std::string c = Cifrar(t);
        QCOMPARE(c.size(), t.size());
        QCOMPARE(qb(Descifrar(c)), texto);
        // Applied in the other order the two must still be inverses, on any bytes.
        const std::string d = Descifrar(t);
        QCOMPARE(d.size(), t.size());
        QCOMPARE(qb(Cifrar(d)), texto);
        // Positions 1 and 4 share an element but differ by 3, so they cannot both be shifted by a
        // multiple of 256; only texts longer than three bytes are required to change.
        if (t.size() > 3)
            QVERIFY(c != t);
    }

    // Every byte value at every position of texts up to 12 bytes.
    void idaYVueltaCadaByteEnCadaPosicion()
    {
        // Counts 1+2+…+12 = 78 positions times 256 bytes, 19968 texts; a failure is reported with
        // its 1-based position.
        for (size_t largo = 1; largo <= 12; ++largo) {
            for (size_t pos = 0; pos < largo; ++pos) {
                for (int b = 0; b < 256; ++b) {
                    std::string t(largo, 'x');
                    t[pos] = char(b);
                    const std::string c = Cifrar(t);
                    if (c.size() != largo || Descifrar(c) != t)
                        QFAIL(qPrintable(QString("length %1, position %2, byte %3")
                                             .arg(largo).arg(pos + 1).arg(b)));
                }
            }
        }
    }

    // A scrambled value holding zero bytes keeps its length when stored and copied.
    void ceroEnElCifradoSobrevive()
    {
        const std::string claro = "clave";
        std::string t = claro;
        // Choose the first byte so that its scrambled form is zero.
        const auto k = static_cast<unsigned>(ElementoClave(1, claveInterna()));
        // Makes t[0] + length 5 + position 1 + k a multiple of 256, so the first scrambled byte is
        // zero.
        t[0] = char((0u - unsigned(t.size()) - 1u - k) & 0xFFu);
        const std::string cifrado = Cifrar(t);
        QCOMPARE(cifrado[0], '\0');
        struct Credenciales {
            std::string clave;
        } guardadas{cifrado};
        const Credenciales copia = guardadas;
        QCOMPARE(copia.clave.size(), t.size());
        QCOMPARE(Descifrar(copia.clave), t);
    }

    void posicionEntraEnCadaByte()
    {
        // Seven bytes with a four-element table: positions 1, 4 and 7 all take index 1.
        const std::string c = Cifrar(std::string(7, 'A'));
        // Positions 1 and 4 (and 4 and 7) share the key element: only the position differs.
        QCOMPARE(diferencia(c[3], c[0]), 3);
        QCOMPARE(diferencia(c[6], c[3]), 3);
        QVERIFY(c[0] != c[3]);
    }

    void largoEntraEnCadaByte()
    {
        const std::string corto = Cifrar("abcdef");
        const std::string largo = Cifrar("abcdefg");
        // Same bytes at the same positions and a length one greater, so every scrambled byte is
        // exactly one higher mod 256.
        for (size_t i = 0; i < corto.size(); ++i)
            QCOMPARE(diferencia(largo[i], corto[i]), 1);
    }

    void elementoCeroSinEfecto()
    {
        // Tables differing only at index 0 must scramble alike, since that element is never
        // chosen.
        const std::array<std::int32_t, 4> a{0, 5, -9, 77};
        const std::array<std::int32_t, 4> b{INT_MIN, 5, -9, 77};
        const std::string t = todosLosBytes();
        QCOMPARE(Cifrar(t, a), Cifrar(t, b));
        QCOMPARE(Descifrar(t, a), Descifrar(t, b));
        std::array<std::int32_t, 4> interna;
        std::copy(claveInterna().begin(), claveInterna().end(), interna.begin());
        interna[0] += 12345;
        QCOMPARE(Cifrar(t, interna), Cifrar(t));
    }

    void tablaInternaEsLaDeLasFormasConClave()
    {
        const std::string t = "Usuario\xF1\x01";
        QCOMPARE(Cifrar(t), Cifrar(t, claveInterna()));
        QCOMPARE(Descifrar(t), Descifrar(t, claveInterna()));
    }
};

QTEST_GUILESS_MAIN(TestCifrado)
#include "test_cifrado.moc"

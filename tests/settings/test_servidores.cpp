/*
 * Tests leerservidores, which reads SERVIDORES.cfg from a given directory and returns one string
 * per line. The data rows pin down line splitting: CR LF, LF, a lone CR, and a zero byte that ends
 * an entry's content. They also cover a 255-byte cap per entry, with the rest of a long line
 * dropped up to its terminator. Other tests cover missing or unreadable files, a directory given
 * in Windows-1252 bytes, long files, binary content and the file-size cap
 * kTamanoMaximoListaServidores. init removes the file, so every test starts without one.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include "settings/servidores.h"

namespace {

// Converted with explicit sizes so zero and high bytes are compared exactly and QCOMPARE can print
// both lists.
QList<QByteArray> comoLista(const std::vector<std::string>& v)
{
    QList<QByteArray> out;
    for (const auto& s : v)
        out.append(QByteArray(s.data(), qsizetype(s.size())));
    return out;
}

} // namespace

class TestServidores : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Returns the directory, which is what leerservidores takes, not the file path.
    std::string escribir(const QByteArray& contenido)
    {
        QFile f(dir_.filePath("SERVIDORES.cfg"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write the server list");
        f.write(contenido);
        f.close();
        return dir_.path().toStdString();
    }

private slots:
    void init() { QFile::remove(dir_.filePath("SERVIDORES.cfg")); }

    void lineas_data()
    {
        QTest::addColumn<QByteArray>("contenido");
        QTest::addColumn<QList<QByteArray>>("esperado");
        const QByteArray l255(255, 'x');
        using L = QList<QByteArray>;

        QTest::newRow("CR LF") << QByteArray("A\r\nB\r\n") << L{"A", "B"};
        QTest::newRow("LF alone") << QByteArray("A\nB\n") << L{"A", "B"};
        QTest::newRow("last line open is an entry") << QByteArray("A\r\nB") << L{"A", "B"};
        QTest::newRow("single open line") << QByteArray("srv:/d") << L{"srv:/d"};
        // Empty lines are kept as empty entries, yet an empty file gives no entries at all.
        QTest::newRow("two empty lines then A")
            << QByteArray("\r\n\r\nA\r\n") << L{"", "", "A"};
        QTest::newRow("empty first line, LF") << QByteArray("\nA\n") << L{"", "A"};
        QTest::newRow("terminator only") << QByteArray("\r\n") << L{""};
        // A lone CR ends the line and the next byte starts the next entry.
        QTest::newRow("lone CR keeps the next byte")
            << QByteArray("A\rBC\r\n") << L{"A", "BC"};
        QTest::newRow("lone CR at end") << QByteArray("A\r") << L{"A"};
        // The first CR ends "A" and the CR LF that follows ends an empty line. In the next row LF
        // ends "A" and the lone CR ends an empty line.
        QTest::newRow("CR CR LF") << QByteArray("A\r\r\nB\n") << L{"A", "", "B"};
        QTest::newRow("LF CR") << QByteArray("A\n\rB\n") << L{"A", "", "B"};
        // The zero byte ends the entry's content, and the bytes after it up to CR LF are dropped.
        // The size 10 keeps the zero inside the array.
        QTest::newRow("zero byte cuts the line")
            << QByteArray("AB\0CD\r\nE\r\n", 10) << L{"AB", "E"};
        QTest::newRow("zero byte first") << QByteArray("\0CD\nE\n", 6) << L{"", "E"};
        QTest::newRow("zero byte in open last line") << QByteArray("A\n\0B", 4) << L{"A", ""};
        QTest::newRow("spaces kept") << QByteArray(" A \r\n\tB\t\n") << L{" A ", "\tB\t"};
        QTest::newRow("duplicates kept in order")
            << QByteArray("A\nB\nA\nA\n") << L{"A", "B", "A", "A"};
        QTest::newRow("high bytes as they are")
            << QByteArray("servidor-a\xF1o:/d\x80\xFF\n") << L{"servidor-a\xF1o:/d\x80\xFF"};
        QTest::newRow("255-byte line whole") << l255 + "\r\nB\r\n" << L{l255, "B"};
        // The 256th byte and everything after it up to the terminator are dropped, so "Y" never
        // starts an entry.
        QTest::newRow("256-byte line cut") << l255 + "Y\r\nB\r\n" << L{l255, "B"};
        QTest::newRow("long line cut, rest dropped up to LF")
            << l255 + QByteArray(1000, 'z') + "\nB\n" << L{l255, "B"};
        QTest::newRow("long open last line") << l255 + QByteArray(10, 'z') << L{l255};
        // Beyond the cap the zero byte changes nothing: the entry is still the first 255 bytes.
        QTest::newRow("zero byte after 255 bytes") << l255 + QByteArray("\0Q\n", 3) << L{l255};
        QTest::newRow("server forms")
            << QByteArray("host:/dir\r\nhost/3050:/dir\r\n/srv/tavlora\r\n")
            << L{"host:/dir", "host/3050:/dir", "/srv/tavlora"};
        QTest::newRow("empty file") << QByteArray() << L{};
    }

    void lineas()
    {
        QFETCH(QByteArray, contenido);
        QFETCH(QList<QByteArray>, esperado);
        QCOMPARE(comoLista(leerservidores(escribir(contenido))), esperado);
    }

    void archivoFaltante()
    {
        // A missing file or a missing directory gives an empty list and raises nothing.
        QCOMPARE(leerservidores(dir_.path().toStdString()).size(), size_t(0));
        QCOMPARE(leerservidores(dir_.filePath("no-such-dir").toStdString()).size(), size_t(0));
    }

    // A path that opens but cannot be read (root ignores file modes, so use a directory).
    void archivoIlegible()
    {
        QVERIFY(QDir(dir_.path()).mkdir("SERVIDORES.cfg"));
        const auto lista = leerservidores(dir_.path().toStdString());
        // Removed before the comparison, so a failing check cannot leave a directory where later
        // tests write the file.
        QDir(dir_.path()).rmdir("SERVIDORES.cfg");
        QCOMPARE(lista.size(), size_t(0));
    }

    // The directory is used as stored: a trailing separator is not removed.
    void directorioConSeparadorFinal()
    {
        escribir("A\n");
        // The trailing separator gives "//SERVIDORES.cfg", which still names the same file.
        QCOMPARE(comoLista(leerservidores(dir_.path().toStdString() + "/")), QList<QByteArray>{"A"});
    }

    // The directory comes from the registry as Windows-1252 bytes; its folder is named in UTF-8.
    void directorioNoAscii()
    {
        const QString carpeta = dir_.filePath(QString::fromUtf8("instalación ë€"));
        QVERIFY(QDir().mkpath(carpeta));
        QFile f(carpeta + "/SERVIDORES.cfg");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("srv:/compa\xf1\xed" "a\r\n");
        f.close();
        // The folder is created under a UTF-8 name but passed here as Windows-1252 bytes, so the
        // file is found only if the path is converted before opening. The content bytes come back
        // unconverted.
        const std::string cp1252 = dir_.path().toStdString() + "/instalaci\xf3n \xeb\x80";
        QCOMPARE(comoLista(leerservidores(cp1252)), QList<QByteArray>{"srv:/compa\xf1\xed" "a"});
    }

    // A terminator split across the reader's blocks still counts once.
    void lineasEnBloquesGrandes()
    {
        QByteArray contenido;
        QList<QByteArray> esperado;
        // Builds more than 300000 bytes of numbered lines, recording each one, so the whole list
        // must come back in order with no split or extra entries.
        for (int i = 0; contenido.size() < 300000; ++i) {
            const QByteArray linea = "srv" + QByteArray::number(i) + ":/datos";
            contenido += linea + "\r\n";
            esperado.append(linea);
        }
        QCOMPARE(comoLista(leerservidores(escribir(contenido))), esperado);
    }

    void archivoBinario()
    {
        QByteArray contenido;
        // 300 rounds of 256 bytes, 76800 bytes in all. Because 7 is odd, b * 7 mod 256 takes every
        // byte value once per round, zero, CR and LF included.
        for (int vuelta = 0; vuelta < 300; ++vuelta)
            for (int b = 0; b < 256; ++b)
                contenido.append(char((b * 7 + vuelta) & 0xFF));
        const auto lista = leerservidores(escribir(contenido));
        QVERIFY(!lista.empty());
        // Only the invariants are checked: no entry over 255 bytes, and none holding a zero, CR or
        // LF.
        for (const auto& e : lista) {
            QVERIFY(e.size() <= 255);
            QVERIFY(e.find('\0') == std::string::npos);
            QVERIFY(e.find('\r') == std::string::npos);
            QVERIFY(e.find('\n') == std::string::npos);
        }
    }

    // A line of almost a megabyte, in a file exactly as large as the cap allows.
    void lineaDeUnMegabyte()
    {
        // The cap minus 3 bytes of 'm' plus "\nB\n" is exactly the cap; the long line is cut to
        // 255 bytes.
        const QByteArray contenido = QByteArray(int(kTamanoMaximoListaServidores) - 3, 'm') + "\nB\n";
        QCOMPARE(size_t(contenido.size()), kTamanoMaximoListaServidores);
        const auto lista = leerservidores(escribir(contenido));
        QCOMPARE(comoLista(lista), (QList<QByteArray>{QByteArray(255, 'm'), "B"}));
    }

    // Only a regular file within the cap is read; anything else is an unreadable list, at
    // once: a FIFO without a writer, an endless device, one byte too many.
    void soloArchivosComunes_data()
    {
        QTest::addColumn<QString>("como");
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("/dev/zero") << "zero";
        QTest::newRow("over the cap") << "grande";
    }
    void soloArchivosComunes()
    {
        QFETCH(QString, como);
        const QString ruta = dir_.filePath("SERVIDORES.cfg");
        if (como == "fifo")
            QCOMPARE(mkfifo(QFile::encodeName(ruta).constData(), 0600), 0);
        else if (como == "zero")
            QVERIFY(QFile::link("/dev/zero", ruta));
        else
            escribir("A\n" + QByteArray(int(kTamanoMaximoListaServidores) - 1, 'x'));
        // Every case yields an empty list, never the lines read before the problem.
        QCOMPARE(leerservidores(dir_.path().toStdString()).size(), size_t(0));
    }
};

QTEST_GUILESS_MAIN(TestServidores)
#include "test_servidores.moc"

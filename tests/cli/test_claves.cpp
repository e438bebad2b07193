// The password file: its first line, without the line end; anything but a small regular file
// is refused with a clear error before a byte of it is read.
#include <QtTest>

#include <fstream>
#include <sys/stat.h>

#include "cli/claves.h"
#include "cli/opciones.h"

// Each data row writes its own file into a temporary directory that lives as long as the test
// object, so nothing is left behind between runs.
class TestClaves : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;

    // Writes in binary mode, so CR and LF reach the file as given. The unnamed ofstream is flushed
    // and closed at the end of its statement, before the path is returned, so the file is complete
    // when it is read.
    std::string archivo(const QString& nombre, const std::string& contenido)
    {
        const std::string ruta = tmp_.filePath(nombre).toStdString();
        std::ofstream(ruta, std::ios::binary) << contenido;
        return ruta;
    }

private slots:
    void initTestCase() { QVERIFY(tmp_.isValid()); }

    void primeraLinea_data()
    {
        QTest::addColumn<QByteArray>("contenido");
        QTest::addColumn<QByteArray>("clave");
        // The last row is exactly TamanoMaximoArchivoClave bytes with no line end and must come
        // back whole; the "one byte over the limit" row of rechazado is the other side of that
        // boundary.
        QTest::newRow("one line") << QByteArray("Secreto_1\n") << QByteArray("Secreto_1");
        QTest::newRow("no line end") << QByteArray("Secreto_2") << QByteArray("Secreto_2");
        QTest::newRow("CR LF, a second line") << QByteArray("Secreto_3\r\notra\r\n") << QByteArray("Secreto_3");
        QTest::newRow("blanks kept") << QByteArray(" con blancos \n") << QByteArray(" con blancos ");
        QTest::newRow("empty file") << QByteArray() << QByteArray();
        QTest::newRow("Windows-1252 bytes") << QByteArray("a\xf1o\x80\n") << QByteArray("a\xf1o\x80");
        QTest::newRow("at the size limit") << QByteArray(qsizetype(TamanoMaximoArchivoClave), 'k')
                                           << QByteArray(qsizetype(TamanoMaximoArchivoClave), 'k');
    }
    void primeraLinea()
    {
        QFETCH(QByteArray, contenido);
        QFETCH(QByteArray, clave);
        // The data tag is the file name, so rows never overwrite each other's files.
        const std::string ruta = archivo(QTest::currentDataTag(), contenido.toStdString());
        QCOMPARE(QByteArray::fromStdString(leerPrimeraLinea(ruta)), clave);
    }

    void rechazado_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::newRow("missing") << "falta";
        QTest::newRow("a directory") << "directorio";
        QTest::newRow("a device that never ends") << "dispositivo";
        QTest::newRow("a FIFO with no writer") << "fifo";
        QTest::newRow("one byte over the limit") << "grande";
    }
    void rechazado()
    {
        QFETCH(QString, caso);
        std::string ruta;
        if (caso == "falta")
            ruta = tmp_.filePath("no-existe").toStdString();
        else if (caso == "directorio")
            ruta = tmp_.path().toStdString();
        else if (caso == "dispositivo")
            ruta = "/dev/zero";
        else if (caso == "fifo") {
            ruta = tmp_.filePath("fifo").toStdString();
            // Nothing ever opens the FIFO for writing, so this row finishes only if the path is
            // refused without waiting on the FIFO; /dev/zero likewise finishes only if it is
            // refused before its endless bytes are read.
            QCOMPARE(::mkfifo(ruta.c_str(), 0600), 0);
        } else
            ruta = archivo("grande", std::string(TamanoMaximoArchivoClave + 1, 'k'));
        // A return without a throw fails the row. Any exception other than ErrorDeUso also fails
        // it, because it is not caught.
        try {
            leerPrimeraLinea(ruta);
            QFAIL("read");
        } catch (const ErrorDeUso& e) {
            // A substring search, so the message may carry more text around the quoted path.
            QVERIFY2(std::string(e.what()).find("no se puede leer el archivo de clave " + ruta) != std::string::npos,
                     e.what());
        }
    }
};

QTEST_GUILESS_MAIN(TestClaves)
#include "test_claves.moc"

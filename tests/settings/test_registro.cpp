/*
 * Tests diraplicacion and RegistroLectura, which read a value from a .reg export file whose path
 * comes from ENVIO_REGISTRY. init points that variable at a fresh path in the temporary directory
 * and clears the recorder; each test then writes the file with escribir before calling. A missing
 * key yields an empty string plus exactly one missing-key message per call, while a present key
 * with no usable value yields an empty string silently. Text values come back as Windows-1252
 * bytes. A value of a non-text type throws ErrorRegistro and shows no message.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include "settings/diraplicacion.h"
#include "settings/registro.h"
#include "tests/support/message_recorder.h"

namespace {

// Every missing-key message is compared against this whole text, so any change in wording or in
// the key path fails the tests.
const QString kClaveFaltante = QStringLiteral(
    "No se encontró la Clave HKEY_LOCAL_MACHINE\\Software\\Orvane\\Tavlora2012\\Directorio");

// Without this header the file does not count as a registry file; the row that omits it expects
// the missing-key message.
const QByteArray kCabecera = "Windows Registry Editor Version 5.00\r\n\r\n";
const QByteArray kSeccion = "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Tavlora2012]\r\n";

// hex(2) bytes of a text: UTF-16LE, comma separated, with its terminating zero.
QByteArray hexUtf16(const QString& s, bool conCero = true)
{
    // Renders text the way a .reg file lists hex(2) data: each UTF-16 code unit as low byte then
    // high byte, in lowercase hex. For example "/e" gives "2f,00,65,00", and conCero appends
    // ",00,00".
    QByteArray out;
    auto agregar = [&out](unsigned v) {
        if (!out.isEmpty())
            out += ',';
        // Pads single digits, so 0 becomes "00" and 0xf becomes "0f".
        out += QByteArray::number(v, 16).rightJustified(2, '0');
    };
    for (QChar c : s) {
        agregar(c.unicode() & 0xFF);
        agregar(c.unicode() >> 8);
    }
    if (conCero) {
        agregar(0);
        agregar(0);
    }
    return out;
}

QByteArray utf16ConBom(const QByteArray& utf8)
{
    const QString s = QString::fromUtf8(utf8);
    // Writes the UTF-16LE byte-order mark and then the string's code units, two bytes each, as
    // taken from utf16().
    QByteArray out("\xFF\xFE", 2);
    out.append(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
    return out;
}

} // namespace

class TestRegistro : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Collects the messages, beeps and errors the code under test reports; init clears it, so each
    // row counts only its own.
    MessageRecorder recorder_;
    QString ruta_;

    void escribir(const QByteArray& contenido)
    {
        QFile f(ruta_);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write the registry file");
        f.write(contenido);
    }

private slots:
    // Unset at the end so nothing later in the process reads a path inside the removed temporary
    // directory.
    void cleanupTestCase() { qunsetenv("ENVIO_REGISTRY"); }
    void init()
    {
        recorder_.clear();
        // Every test reuses this path. Removing the file first means a test that writes nothing
        // sees a missing file. The variable is set again each time because some tests change it.
        ruta_ = dir_.filePath("registry.reg");
        QFile::remove(ruta_);
        qputenv("ENVIO_REGISTRY", ruta_.toLocal8Bit());
    }

    void directorio_data()
    {
        QTest::addColumn<QByteArray>("contenido");
        QTest::addColumn<QByteArray>("esperado");
        // Number of missing-key messages expected: 1 when the key cannot be opened, 0 when it
        // opens, even if the value is missing, empty or deleted.
        QTest::addColumn<int>("mensajes");

        const QByteArray h = kCabecera + kSeccion;
        QTest::newRow("plain string") << h + "\"Directorio\"=\"/opt/tavlora\"\r\n"
                                      << QByteArray("/opt/tavlora") << 0;
        QTest::newRow("LF only, no trailing newline")
            << QByteArray("Windows Registry Editor Version 5.00\n"
                          "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Tavlora2012]\n"
                          "\"Directorio\"=\"/opt/t\"")
            << QByteArray("/opt/t") << 0;
        QTest::newRow("UTF-8 BOM") << "\xEF\xBB\xBF" + h + "\"Directorio\"=\"/opt/b\"\r\n"
                                   << QByteArray("/opt/b") << 0;
        QTest::newRow("UTF-16 export from regedit")
            << utf16ConBom(h + "\"Directorio\"=\"/opt/a\xC3\xB1o\"\r\n")
            << QByteArray("/opt/a\xF1o") << 0;
        QTest::newRow("key path in other letter case")
            << kCabecera + "[hkey_local_machine\\SOFTWARE\\orvane\\TAVLORA2012]\r\n"
                           "\"Directorio\"=\"/x\"\r\n"
            << QByteArray("/x") << 0;
        QTest::newRow("value name in other letter case")
            << h + "\"DIRECTORIO\"=\"/y\"\r\n" << QByteArray("/y") << 0;
        // Inside quotes a doubled backslash becomes one backslash and a backslash before a quote
        // becomes the quote.
        QTest::newRow("escapes")
            << h + "\"Directorio\"=\"C:\\\\Tavlora \\\"2012\\\"\"\r\n"
            << QByteArray("C:\\Tavlora \"2012\"") << 0;
        // A backslash followed by any other character is kept as it stands.
        QTest::newRow("backslash not part of an escape kept")
            << h + "\"Directorio\"=\"C:\\Tav\"\r\n" << QByteArray("C:\\Tav") << 0;
        QTest::newRow("accents become Windows-1252 bytes")
            << h + "\"Directorio\"=\"/opt/a\xC3\xB1o/\xE2\x82\xAC\"\r\n"
            << QByteArray("/opt/a\xF1o/\x80") << 0;
        QTest::newRow("spaces kept") << h + "\"Directorio\"=\" /opt/t \"\r\n"
                                     << QByteArray(" /opt/t ") << 0;
        // hex(2) data is returned as stored; the %...% parts are not expanded.
        QTest::newRow("expandable string as stored")
            << h + "\"Directorio\"=hex(2):" + hexUtf16("%ProgramFiles%\\Tavlora") + "\r\n"
            << QByteArray("%ProgramFiles%\\Tavlora") << 0;
        {
            // regedit wraps long byte lists with '\' and indents the next lines.
            QByteArray bytes = hexUtf16("%SystemDrive%\\Orvane\\Tavlora2012\\Programas");
            // Inserts a backslash, a line break and a two-space indent every 75 bytes starting at
            // byte 70, so the reader must join continuation lines. The following "Otro" line
            // checks that the join stops after the last byte line.
            for (int corte = 70; corte < bytes.size(); corte += 75)
                bytes.insert(corte, "\\\r\n  ");
            QTest::newRow("expandable string on several lines")
                << h + "\"Directorio\"=hex(2):" + bytes + "\r\n\"Otro\"=\"z\"\r\n"
                << QByteArray("%SystemDrive%\\Orvane\\Tavlora2012\\Programas") << 0;
        }
        QTest::newRow("expandable string without its zero")
            << h + "\"Directorio\"=hex(2):" + hexUtf16("/e", false) + "\r\n"
            << QByteArray("/e") << 0;
        // Decoding stops at the first zero code unit, so the second string after it is dropped.
        QTest::newRow("expandable string up to its first zero")
            << h + "\"Directorio\"=hex(2):" + hexUtf16("/a") + "," + hexUtf16("/b") + "\r\n"
            << QByteArray("/a") << 0;
        QTest::newRow("string stored as hex(1)")
            << h + "\"Directorio\"=hex(1):" + hexUtf16("/h1") + "\r\n" << QByteArray("/h1") << 0;
        QTest::newRow("value missing") << h + "\"Otro\"=\"/opt\"\r\n" << QByteArray() << 0;
        // An empty value gives an empty string with no message, because the key itself exists.
        QTest::newRow("empty value") << h + "\"Directorio\"=\"\"\r\n" << QByteArray() << 0;
        QTest::newRow("empty section") << h << QByteArray() << 0;
        // A listed subkey makes its parent key exist, so opening succeeds silently, but the
        // subkey's values do not belong to the parent.
        QTest::newRow("only a subkey listed: the key exists")
            << kCabecera + "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Tavlora2012\\Sub]\r\n"
                           "\"Directorio\"=\"/sub\"\r\n"
            << QByteArray() << 0;
        QTest::newRow("value in another key")
            << kCabecera + "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Tavlora2011]\r\n"
                           "\"Directorio\"=\"/old\"\r\n"
            << QByteArray() << 1;
        QTest::newRow("same path under another root")
            << kCabecera + "[HKEY_CURRENT_USER\\Software\\Orvane\\Tavlora2012]\r\n"
                           "\"Directorio\"=\"/cu\"\r\n"
            << QByteArray() << 1;
        QTest::newRow("deleted key")
            << kCabecera + "[-HKEY_LOCAL_MACHINE\\Software\\Orvane\\Tavlora2012]\r\n"
                           "\"Directorio\"=\"/del\"\r\n"
            << QByteArray() << 1;
        // "=-" deletes the value, so the earlier definition no longer counts.
        QTest::newRow("deleted value")
            << h + "\"Directorio\"=\"/a\"\r\n\"Directorio\"=-\r\n" << QByteArray() << 0;
        // Sections with the same key path merge and a later definition overrides an earlier one;
        // the value under another key in between is ignored.
        QTest::newRow("last definition wins, sections merge")
            << h + "\"Directorio\"=\"/a\"\r\n[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n"
                   "\"Directorio\"=\"/other\"\r\n" + kSeccion + "\"Directorio\"=\"/b\"\r\n"
            << QByteArray("/b") << 0;
        QTest::newRow("default value and comments do not interfere")
            << h + "; comment\r\n@=\"/default\"\r\n\"Directorio\"=\"/d\"\r\n"
            << QByteArray("/d") << 0;
        // Each malformed line is skipped without stopping the parse. A value before any section
        // header belongs to no key, and only "/ok" survives.
        QTest::newRow("broken lines skipped")
            << kCabecera + "garbage\r\n[HKEY_LOCAL_MACHINE\\Software\r\n\"Directorio\r\n"
                           "\"Directorio\"=\"/before-any-section\"\r\n" + kSeccion
                   + "\"Directorio\"\r\n\"x\"=hex(2):zz,00\r\n\"y\"=dword:nothex\r\n=\"\"\r\n"
                     "\"z\"=\"unterminated\r\n\"Directorio\"=\"/ok\"\r\n\"w\"=\"a\"b\"\r\n"
                     "\"v\"=hex(2):41,00,\\\r\n"
            << QByteArray("/ok") << 0;
        QTest::newRow("broken value line is a missing value")
            << h + "\"Directorio\"=\"/unterminated\r\n" << QByteArray() << 0;
        // A header missing its closing bracket opens no key, so the values after it are ignored
        // and the key counts as missing.
        QTest::newRow("broken section header drops its values")
            << kCabecera + "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Tavlora2012\r\n"
                           "\"Directorio\"=\"/x\"\r\n"
            << QByteArray() << 1;
        QTest::newRow("section and value commented out, as in the installed example")
            << kCabecera + "; [HKEY_LOCAL_MACHINE\\Software\\Orvane\\Tavlora2012]\r\n"
                           ";\"Directorio\"=\"/srv/tavlora\"\r\n"
            << QByteArray() << 1;
        QTest::newRow("no header: not a registry file")
            << kSeccion + "\"Directorio\"=\"/opt\"\r\n" << QByteArray() << 1;
        QTest::newRow("empty file") << QByteArray() << QByteArray() << 1;
        // Nine bytes including a zero, so the size is given explicitly.
        QTest::newRow("binary file") << QByteArray("\x00\x01\xFF\xFE\x80[\"=\\", 9)
                                     << QByteArray() << 1;
    }

    void directorio()
    {
        QFETCH(QByteArray, contenido);
        QFETCH(QByteArray, esperado);
        QFETCH(int, mensajes);
        escribir(contenido);
        const std::string dir = diraplicacion();
        // Built with an explicit size so the result is compared byte for byte, high bytes
        // included.
        QCOMPARE(QByteArray(dir.data(), qsizetype(dir.size())), esperado);
        QCOMPARE(recorder_.messages().size(), mensajes);
        for (const QString& m : recorder_.messages())
            QCOMPARE(m, kClaveFaltante);
        // No row may beep or report an error; a missing key is reported only as a message.
        QCOMPARE(recorder_.beeps(), 0);
        QVERIFY(recorder_.errors().isEmpty());
    }

    void claveFaltanteUnMensajePorLlamada_data()
    {
        QTest::addColumn<QString>("como");
        QTest::newRow("file missing") << "missing";
        QTest::newRow("path is a directory") << "directory";
        QTest::newRow("section missing") << "section";
    }

    void claveFaltanteUnMensajePorLlamada()
    {
        QFETCH(QString, como);
        if (como == "directory")
            QVERIFY(QDir().mkpath(ruta_));
        else if (como == "section")
            escribir(kCabecera + "[HKEY_LOCAL_MACHINE\\Software]\r\n\"Directorio\"=\"/no\"\r\n");
        // Each of three calls adds exactly one message, so a missing key is reported on every call
        // and is never remembered between calls.
        for (int llamada = 1; llamada <= 3; ++llamada) {
            QCOMPARE(diraplicacion(), std::string());
            QCOMPARE(recorder_.messages().size(), llamada);
            QCOMPARE(recorder_.messages().back(), kClaveFaltante);
        }
        // Removed here because init's QFile::remove cannot delete a directory, and escribir would
        // then fail to open this path in a later test.
        if (como == "directory")
            QVERIFY(QDir().rmdir(ruta_));
    }

    // A registry path that is not a regular file, or a file over 16 MiB, is a key that does
    // not open, at once and with the usual message: a FIFO without a writer, an endless device.
    void soloArchivosComunes_data()
    {
        QTest::addColumn<QString>("como");
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("/dev/zero") << "zero";
        QTest::newRow("over 16 MiB") << "grande";
        QTest::newRow("16 MiB") << "limite";
    }
    void soloArchivosComunes()
    {
        QFETCH(QString, como);
        const QByteArray contenido = kCabecera + kSeccion + "\"Directorio\"=\"/grande\"\r\n;";
        // 16 << 20 is 16777216 bytes, which is 16 MiB.
        const int limite = 16 << 20;
        if (como == "fifo")
            QCOMPARE(mkfifo(QFile::encodeName(ruta_).constData(), 0600), 0);
        else if (como == "zero")
            qputenv("ENVIO_REGISTRY", "/dev/zero");
        else
            escribir(contenido + QByteArray(limite - int(contenido.size()) + (como == "grande"), ' '));
        const std::string dir = diraplicacion();
        // A file of exactly the limit is still read in full.
        if (como == "limite") {
            QCOMPARE(dir, std::string("/grande"));
            QVERIFY(recorder_.messages().isEmpty());
            return;
        }
        QCOMPARE(dir, std::string());
        QCOMPARE(recorder_.messages(), QStringList{kClaveFaltante});
    }

    // Nothing is cached: a changed file is read anew.
    void cadaLlamadaLeeDeNuevo()
    {
        escribir(kCabecera + kSeccion + "\"Directorio\"=\"/uno\"\r\n");
        QCOMPARE(diraplicacion(), std::string("/uno"));
        escribir(kCabecera + kSeccion + "\"Directorio\"=\"/dos\"\r\n");
        QCOMPARE(diraplicacion(), std::string("/dos"));
    }

    void tipoNoTexto_data()
    {
        QTest::addColumn<QByteArray>("valor");
        QTest::newRow("dword") << QByteArray("dword:00000001");
        QTest::newRow("binary") << QByteArray("hex:2f,00,6f,00");
        QTest::newRow("empty binary") << QByteArray("hex:");
        QTest::newRow("multi-string") << QByteArray("hex(7):2f,00,00,00,00,00");
        QTest::newRow("qword") << QByteArray("hex(b):01,00,00,00,00,00,00,00");
        QTest::newRow("none") << QByteArray("hex(0):");
    }

    void tipoNoTexto()
    {
        QFETCH(QByteArray, valor);
        // Each row stores a non-text type under the name being read.
        escribir(kCabecera + kSeccion + "\"Directorio\"=" + valor + "\r\n");
        try {
            diraplicacion();
            QFAIL("a value that is not text must raise an error");
        } catch (const ErrorRegistro& e) {
            // No message is shown, because the key and the value both exist; only the type is
            // wrong.
            QCOMPARE(QByteArray(e.what()), QByteArray("Invalid data type for 'Directorio'"));
        }
        QVERIFY(recorder_.messages().isEmpty());
    }

    // Other values of another kind in the key do not matter.
    void otrosValoresNoTexto()
    {
        // A dword value before the text one does not stop the text value from being read.
        escribir(kCabecera + kSeccion + "\"Version\"=dword:0000000c\r\n\"Directorio\"=\"/ok\"\r\n");
        QCOMPARE(diraplicacion(), std::string("/ok"));
    }

    void lineaDeUnMegabyte()
    {
        // A 1 MiB string value, followed by a 1 MiB hex(2) line under another name.
        escribir(kCabecera + kSeccion + "\"Directorio\"=\"" + QByteArray(1 << 20, 'd') + "\"\r\n"
                 + "\"Otro\"=hex(2):" + QByteArray(1 << 20, '4') + "\r\n");
        // The result has exactly 1 << 20 bytes, 1048576, so no line-length limit cuts the value.
        QCOMPARE(diraplicacion().size(), size_t(1 << 20));
    }

    void rutaPorDefecto_data()
    {
        QTest::addColumn<QByteArray>("entorno");
        QTest::addColumn<QString>("esperada");
        QTest::newRow("unset") << QByteArray() << "/etc/envio/registry.reg";
        QTest::newRow("set") << QByteArray("/tmp/r.reg") << "/tmp/r.reg";
    }

    void rutaPorDefecto()
    {
        QFETCH(QByteArray, entorno);
        QFETCH(QString, esperada);
        if (entorno.isNull())
            qunsetenv("ENVIO_REGISTRY");
        else
            qputenv("ENVIO_REGISTRY", entorno);
        // With the variable unset, the fixed default path is returned; otherwise the variable's
        // value is returned unchanged.
        QCOMPARE(QString::fromStdString(RegistroLectura::rutaPorDefecto()), esperada);
    }

    // The reader itself: a key must be opened before a value is read.
    void sinClaveAbierta()
    {
        escribir(kCabecera + kSeccion + "\"Directorio\"=\"/x\"\r\n");
        // Built directly on the file path, so ENVIO_REGISTRY plays no part here.
        RegistroLectura r(ruta_.toStdString());
        // With no key opened yet, reading gives an empty string.
        QCOMPARE(r.leerTexto("Directorio"), QString());
        // A failed open leaves no key open, so the next read is empty again.
        QVERIFY(!r.abrirClave("\\Software\\Nada"));
        QCOMPARE(r.leerTexto("Directorio"), QString());
        QVERIFY(r.abrirClave("\\Software\\Orvane\\Tavlora2012"));
        // The key path starts with a backslash and no root, and resolves to the section under
        // HKEY_LOCAL_MACHINE. Value names match in any letter case.
        QCOMPARE(r.leerTexto("directorio"), QString("/x"));
        QVERIFY(r.abrirClave("\\Software\\Orvane")); // a parent of a listed key
        // Switching to the parent key drops the child's values.
        QCOMPARE(r.leerTexto("Directorio"), QString());
    }
};

QTEST_GUILESS_MAIN(TestRegistro)
#include "test_registro.moc"

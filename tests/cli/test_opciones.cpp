/*
 * Checks the command-line layer of envio-cli: argument parsing, usage errors and help texts, where
 * passwords come from, the progress line, the summary, the CSV report and key files. Most slots
 * turn a space-separated line into argv with partes, usually completa() plus extra options, then
 * either inspect the OpcionesCli from analizarArgumentos or call ejecutarCli with string streams
 * and an EntornoCli, checking the returned status and what went to out and err. The others call
 * the formatting, summary and file helpers directly with hand-built input. Each slot ending in
 * _data fills the rows QtTest feeds to the slot of the same name without the suffix.
 */
#include <QtTest>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/archivo_claves.h"
#include "cli/claves.h"
#include "cli/ejecutor.h"
#include "cli/opciones.h"
#include "cli/progreso.h"
#include "cli/resumen.h"
#include "cli/resumen_deshacer.h"

// Registers db::Value with Qt's meta-type system, which QTest::addColumn and QFETCH need for the
// two value columns of lineaEscrita_data.
Q_DECLARE_METATYPE(db::Value)

// The runner's parts that need no database: the command line, password sources, the
// progress line, the summary and the CSV report.
class TestCliOpciones : public QObject {
    Q_OBJECT

    static std::vector<std::string> partes(const QString& linea)
    {
        // Splits on single spaces and drops empty pieces, so no argument built here can hold a
        // blank and an empty line gives no arguments; "--origen-servidor= " yields the token
        // "--origen-servidor=" with an empty value after the '='.
        std::vector<std::string> r;
        for (const QString& p : linea.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            r.push_back(p.toStdString());
        return r;
    }
    static QString completa()
    {
        // The six connection options as 12 tokens, with a trailing blank so callers append
        // directly; after "--tipo 2" (tokens 13 and 14) a stray word is token 15, the position the
        // error messages report. Its first 26 characters are "--origen-servidor srvA:/a ", which
        // is what mid(26) cuts off.
        return QStringLiteral("--origen-servidor srvA:/a --origen-usuario ana --origen-compania 001 "
                              "--destino-servidor srvB:/b --destino-usuario beto --destino-compania 002 ");
    }

private slots:
    void completaYValores()
    {
        // Mixes the "--opcion valor" and "--opcion=valor" forms in one line; both must fill the
        // same fields.
        const OpcionesCli o = analizarArgumentos(
            partes(completa() + "--tipo FACTURAS --desde=100 --dry-run --report /tmp/x.csv "
                                "--origen-clave-archivo /tmp/a --destino-clave-archivo=/tmp/b"));
        QCOMPARE(o.origen.servidor, std::string("srvA:/a"));
        QCOMPARE(o.origen.usuario, std::string("ana"));
        QCOMPARE(o.origen.compania, std::string("001"));
        QCOMPARE(o.destino.servidor, std::string("srvB:/b"));
        QCOMPARE(o.destino.usuario, std::string("beto"));
        QCOMPARE(o.destino.compania, std::string("002"));
        // FACTURAS is index 3, the same number the next line passes as --tipo 3.
        QCOMPARE(o.tipo, 3);
        QCOMPARE(o.desde, std::string("100"));
        QVERIFY(o.simulacion);
        QCOMPARE(o.informe, std::optional<std::string>("/tmp/x.csv"));
        QCOMPARE(o.origen.archivoClave, std::optional<std::string>("/tmp/a"));
        QCOMPARE(o.destino.archivoClave, std::optional<std::string>("/tmp/b"));

        // --muestra 0 is a valid count when given together with --dry-run.
        const OpcionesCli rango =
            analizarArgumentos(partes(completa() + "--tipo 3 --desde 100 --hasta 200 --claves k.txt --dry-run --muestra 0"));
        QCOMPARE(rango.hasta, std::optional<std::string>("200"));
        QCOMPARE(rango.archivoClaves, std::optional<std::string>("k.txt"));
        QCOMPARE(rango.muestra, std::size_t(0));

        // With only --tipo, desde defaults to "0", muestra to 10, simulacion to false, and every
        // optional field stays empty.
        const OpcionesCli minima = analizarArgumentos(partes(completa() + "--tipo 0"));
        QCOMPARE(minima.desde, std::string("0"));
        QVERIFY(!minima.hasta && !minima.archivoClaves);
        QCOMPARE(minima.muestra, std::size_t(10));
        QVERIFY(!minima.simulacion);
        QVERIFY(!minima.informe && !minima.origen.archivoClave && !minima.destino.archivoClave);
    }

    void tipo_data()
    {
        // Names match case-insensitively and an underscore stands for a blank; a number is
        // accepted only as one digit from 0 to 8, so "9", "-1" and "02" give -1, as do a bare
        // prefix of a name and the empty text.
        QTest::addColumn<QString>("texto");
        QTest::addColumn<int>("indice");
        QTest::newRow("nombre") << "ARTICULOS" << 2;
        QTest::newRow("minusculas") << "articulos" << 2;
        QTest::newRow("indice") << "2" << 2;
        QTest::newRow("primero") << "0" << 0;
        QTest::newRow("ultimo") << "8" << 8;
        QTest::newRow("con blancos") << "NOTAS DB CLIENTE" << 7;
        QTest::newRow("guion bajo por blanco") << "notas_cr_cliente" << 8;
        QTest::newRow("fuera de rango") << "9" << -1;
        QTest::newRow("negativo") << "-1" << -1;
        QTest::newRow("dos cifras") << "02" << -1;
        QTest::newRow("desconocido") << "PEDIDOS" << -1;
        QTest::newRow("prefijo") << "ARTICULO" << -1;
        QTest::newRow("vacio") << "" << -1;
    }
    void tipo()
    {
        QFETCH(QString, texto);
        QFETCH(int, indice);
        QCOMPARE(tipoPorNombre(texto.toStdString()), indice);
    }

    // Every bad command line ends with status 2 and a reason, and never repeats a value that
    // might be a password.
    void errorDeUso_data()
    {
        // motivo need only be a part of what reaches err, so a row can check just a piece of a
        // longer message.
        QTest::addColumn<QString>("linea");
        QTest::addColumn<QString>("motivo");
        QTest::newRow("vacia") << "" << "falta la opción --origen-servidor";
        QTest::newRow("sin tipo") << completa() << "falta la opción --tipo";
        QTest::newRow("sin destino") << "--origen-servidor a --origen-usuario u --origen-compania 001 --tipo 2"
                                     << "falta la opción --destino-servidor";
        QTest::newRow("tipo desconocido") << completa() + "--tipo PEDIDOS" << "tipo desconocido";
        QTest::newRow("desde no entero") << completa() + "--tipo 3 --desde 1x" << "--desde debe ser un número";
        QTest::newRow("desde vacio") << completa() + "--tipo 3 --desde=" << "--desde debe ser un número";
        QTest::newRow("hasta no entero") << completa() + "--tipo 3 --hasta 2OO" << "--hasta debe ser un número";
        // 2147483648 is one above the largest 32-bit signed int; the message quotes the value
        // given.
        QTest::newRow("hasta fuera de rango") << completa() + "--tipo 3 --hasta 2147483648"
                                              << "--hasta debe estar entre -2147483648 y 2147483647: \"2147483648\"";
        // -2147483649 is one below the smallest 32-bit signed int; written with '=', its leading
        // '-' is read as part of the value.
        QTest::newRow("desde fuera de rango") << completa() + "--tipo 3 --desde=-2147483649"
                                              << "--desde debe estar entre -2147483648 y 2147483647";
        // --hasta must be strictly above --desde: equal bounds, 100 and 100, are refused.
        QTest::newRow("hasta no mayor") << completa() + "--tipo 3 --desde 100 --hasta 100"
                                        << "--hasta debe ser mayor que --desde";
        // ARTICULOS is not a document type, so --hasta is refused with it.
        QTest::newRow("hasta sin documentos") << completa() + "--tipo ARTICULOS --hasta 100"
                                              << "--hasta solo se usa con los tipos de documentos";
        QTest::newRow("claves vacio") << completa() + "--tipo 2 --claves=" << "falta el nombre de un archivo";
        // A line starting with diario follows that order's rules, where --claves is not taken.
        QTest::newRow("claves en diario") << "diario --claves k.txt" << "--claves no se usa con la orden diario";
        QTest::newRow("muestra sin dry-run") << completa() + "--tipo 2 --muestra 5" << "--muestra solo se usa con --dry-run";
        QTest::newRow("muestra no numero") << completa() + "--tipo 2 --dry-run --muestra diez"
                                           << "--muestra debe ser un número";
        // The keys file is opened while the line is judged, so an unreadable --claves file is a
        // usage error too.
        QTest::newRow("claves ilegible") << completa() + "--tipo 2 --claves /no/existe.txt"
                                         << "no se puede leer el archivo de claves /no/existe.txt";
        // --tipo as the last token has no value to take.
        QTest::newRow("sin valor al final") << completa() + "--tipo" << "falta el valor de la opción --tipo";
        QTest::newRow("repetida") << completa() + "--tipo 2 --tipo 3" << "--tipo aparece más de una vez";
        QTest::newRow("desconocida") << completa() + "--tipo 2 --rapido" << "opción desconocida: --rapido";
        QTest::newRow("dry-run con valor") << completa() + "--tipo 2 --dry-run=si" << "no lleva valor";
        QTest::newRow("json con valor") << completa() + "--tipo 2 --json=si" << "no lleva valor";
        QTest::newRow("faltantes-fallan en diario") << "diario --faltantes-fallan"
                                                    << "--faltantes-fallan no se usa con la orden diario";
        QTest::newRow("version con valor") << "--version=1" << "no lleva valor";
        QTest::newRow("informe vacio") << completa() + "--tipo 2 --report=" << "falta el nombre de un archivo";
        // errorDeUso checks that Secreto_77, passed in these rows as a password or a stray word,
        // never appears in err, whatever reason is given.
        QTest::newRow("clave origen") << completa() + "--tipo 2 --origen-clave Secreto_77"
                                      << "las claves no se aceptan en la línea de órdenes";
        QTest::newRow("clave con igual") << completa() + "--tipo 2 --destino-clave=Secreto_77"
                                         << "las claves no se aceptan";
        QTest::newRow("password") << completa() + "--tipo 2 --password=Secreto_77" << "las claves no se aceptan";
        // The stray word is token 15: 12 from completa, then --tipo and 2.
        QTest::newRow("palabra suelta") << completa() + "--tipo 2 Secreto_77" << "argumento inesperado en la posición 15";
        QTest::newRow("opcion con valor desconocida") << completa() + "--tipo 2 --x=Secreto_77"
                                                      << "opción desconocida: --x.";
        // A value beginning with '-' is the next option, not the value of this one.
        QTest::newRow("informe sin valor antes de otra opcion") << completa() + "--tipo 2 --report --dry-run"
                                                                << "falta el valor de la opción --report";
        QTest::newRow("alias sin valor antes de otra opcion") << completa() + "--tipo 2 --informe --simulacion"
                                                              << "falta el valor de la opción --informe";
        // Without '=', "-5" is read as the next option, so the message points to the --desde=VALOR
        // form.
        QTest::newRow("valor con guion") << completa() + "--tipo 2 --desde -5" << "se escribe --desde=VALOR";
        // The leading '-' keeps -Secreto_77 from being read as the file name, and the error names
        // only the option.
        QTest::newRow("archivo de clave con guion") << completa() + "--tipo 2 --origen-clave-archivo -Secreto_77"
                                                    << "falta el valor de la opción --origen-clave-archivo";
        QTest::newRow("servidor sin valor") << "--origen-servidor --origen-usuario u" << "falta el valor de la opción --origen-servidor";
        // mid(26) drops "--origen-servidor srvA:/a " from completa, so the option appears once,
        // with an empty value after '='.
        QTest::newRow("servidor vacio") << "--origen-servidor= " + completa().mid(26) + "--tipo 2"
                                        << "falta el valor de la opción --origen-servidor";
        // An alias is the same option.
        QTest::newRow("informe dos veces por su alias") << completa() + "--tipo 2 --report a.csv --informe b.csv"
                                                        << "--informe aparece más de una vez (es otro nombre de --report)";
        // The message names the later spelling; when that is an alias, the canonical name follows
        // in brackets, as the --informe row before shows.
        QTest::newRow("simulacion dos veces") << completa() + "--tipo 2 --simulacion --dry-run"
                                              << "--dry-run aparece más de una vez";
        // -h and --ayuda count as one option given twice.
        QTest::newRow("ayuda dos veces") << "-h --ayuda" << "--ayuda aparece más de una vez";
        // A single-dash word is taken as a stray argument, not as an unknown option, so its text
        // is not echoed.
        QTest::newRow("opcion corta desconocida") << completa() + "--tipo 2 -Secreto_77" << "argumento inesperado en la posición 15";
        QTest::newRow("doble guion solo") << completa() + "--tipo 2 --" << "argumento inesperado en la posición 15";
        // Even before any option, a stray word is reported by position only.
        QTest::newRow("palabra al principio") << "Secreto_77 " + completa() + "--tipo 2"
                                              << "argumento inesperado en la posición 1";
        // The nearest name is suggested; where a stray word stands is told by what precedes it.
        QTest::newRow("opcion mal escrita") << completa() + "--tipo 2 --dry-rn"
                                            << "opción desconocida: --dry-rn (¿quiso decir --dry-run?).";
        // Suggestions are drawn from aliases too, and a beginning such as --espera-bloq leads to
        // the full name.
        QTest::newRow("alias mal escrito") << completa() + "--tipo 2 --simulacio"
                                           << "opción desconocida: --simulacio (¿quiso decir --simulacion?).";
        QTest::newRow("comienzo de una opcion") << completa() + "--tipo 2 --espera-bloq"
                                                << "opción desconocida: --espera-bloq (¿quiso decir --espera-bloqueo?).";
        // The link's bounds and settings take only their own values.
        QTest::newRow("espera de red no numerica") << completa() + "--tipo 2 --espera-red pronto"
                                                   << "el valor de --espera-red debe ser un número de segundos entre 0 y 86400";
        // --espera-red takes 0 to 86400 seconds while --espera-conexion starts at 1, so 0 is
        // refused only for the latter.
        QTest::newRow("espera de conexion cero") << completa() + "--tipo 2 --espera-conexion 0"
                                                 << "el valor de --espera-conexion debe ser un número de segundos entre 1 y 86400";
        QTest::newRow("espera de red enorme") << completa() + "--tipo 2 --espera-red 86401" << "entre 0 y 86400: \"86401\"";
        QTest::newRow("cifrado desconocido") << completa() + "--tipo 2 --cifrado nunca"
                                             << "el valor de --cifrado debe ser requerido o preferido";
        QTest::newRow("compresion desconocida") << completa() + "--tipo 2 --compresion tal"
                                                << "el valor de --compresion debe ser si o no";
        // These link options belong to the runs that connect, and diario rejects them by name.
        QTest::newRow("espera de red en diario") << "diario --espera-red 3"
                                                 << "la opción --espera-red no se usa con la orden diario.";
        // Suggestions come only from the options of the order being parsed: --forza is near
        // --forzar, which deshacer takes and diario does not.
        QTest::newRow("opcion de otra orden no se sugiere") << "diario --forza" << "opción desconocida: --forza.";
        QTest::newRow("opcion de la orden") << "deshacer 3 --forza"
                                            << "opción desconocida: --forza (¿quiso decir --forzar?).";
        // An unknown type name is compared with the type names written with underscores; when none
        // is near, the message points to --help instead.
        QTest::newRow("tipo mal escrito") << completa() + "--tipo FACTURA" << "tipo desconocido: \"FACTURA\" (¿FACTURAS?).";
        QTest::newRow("tipo de varias palabras")
            << completa() + "--tipo notas_db_clente" << "tipo desconocido: \"notas_db_clente\" (¿NOTAS_DB_CLIENTE?).";
        QTest::newRow("tipo sin parecido") << completa() + "--tipo PEDIDOS" << "tipo desconocido: \"PEDIDOS\" (véase --help).";
        // An unknown first word is taken as a mistyped order and compared with the order names.
        QTest::newRow("orden mal escrita") << "diaro" << "orden desconocida en la posición 1 (¿quiso decir diario?).";
        // An order is recognised only as the first token; later it is refused by name.
        QTest::newRow("orden fuera de lugar") << completa() + "--tipo 2 diario" << "la orden diario va en primer lugar";
        // A stray word is placed by the token before it, either an option without value or an
        // option and its value; the word itself is not repeated.
        QTest::newRow("palabra suelta tras una opcion sin valor") << completa() + "--tipo 2 --dry-run Secreto_77"
                                                                  << "posición 16, después de --dry-run (no se repite";
        QTest::newRow("palabra suelta tras un valor") << completa() + "--tipo 2 Secreto_77"
                                                      << "posición 15, después de --tipo 2 (no se repite";
        // deshacer needs an execution number and plan a file name, each as the word right after
        // the order.
        QTest::newRow("deshacer sin numero") << "deshacer"
                                             << "falta el número de la ejecución: envio-cli deshacer ID";
        QTest::newRow("deshacer sin numero, con opciones") << "deshacer --dry-run"
                                                           << "falta el número de la ejecución";
        QTest::newRow("plan sin archivo") << "plan" << "falta el archivo del plan: envio-cli plan ARCHIVO.";
        QTest::newRow("plan sin valor") << "plan noche.toml --trabajos" << "falta el valor de la opción --trabajos";
    }
    void errorDeUso()
    {
        // Each row runs the whole CLI with a default EntornoCli; the status must be
        // SalidaErrorDeUso and nothing may reach out.
        QFETCH(QString, linea);
        QFETCH(QString, motivo);
        std::ostringstream out, err;
        EntornoCli entorno;
        QCOMPARE(ejecutarCli(partes(linea), out, err, entorno), int(SalidaErrorDeUso));
        const QString texto = QString::fromStdString(err.str());
        QVERIFY2(texto.contains(motivo), qPrintable(texto));
        // The help pointed to is that of the order the line begins with: that one lists what it takes.
        const QString primera = linea.section(QLatin1Char(' '), 0, 0);
        // The hint names an order only when the line's first word is one; "diaro", a line with
        // diario later on, and an empty line, whose first word is empty, all get the general hint.
        const QString ayuda = QStringList{QStringLiteral("diario"), QStringLiteral("deshacer"), QStringLiteral("plan")}.contains(primera)
                                  ? QStringLiteral("\nUse envio-cli %1 --help para ver las opciones.\n").arg(primera)
                                  : QStringLiteral("\nUse envio-cli --help para ver las opciones.\n");
        QVERIFY2(texto.endsWith(ayuda), qPrintable(texto));
        QVERIFY(!texto.contains(QStringLiteral("Secreto_77")));
        QVERIFY(out.str().empty());
    }

    // Written with '=', a value may begin with '-'.
    void valorConGuionPegado()
    {
        // With '=' a value is taken as given even when it starts with '-', for a number and for a
        // file name alike.
        const OpcionesCli o =
            analizarArgumentos(partes(completa() + "--tipo=FACTURAS --desde=-5 --report=-informe.csv --dry-run"));
        QCOMPARE(o.informe, std::optional<std::string>("-informe.csv"));
        QCOMPARE(o.desde, std::string("-5"));
        QVERIFY(o.simulacion);
        // --informe and --simulacion fill the same fields as --report and --dry-run.
        const OpcionesCli alias = analizarArgumentos(partes(completa() + "--tipo 3 --informe x.csv --simulacion"));
        QCOMPARE(alias.informe, std::optional<std::string>("x.csv"));
        QVERIFY(alias.simulacion);
    }

    // A code that would point the company path elsewhere is a usage error, whichever side;
    // the code itself is not repeated.
    void companiaInvalida_data()
    {
        // Separators, "..", a lone "." and control characters get the character message even in a
        // long code such as "../../servidor1/datos/002"; codes over 3 characters, including one of
        // 70000, and the empty code get their own messages.
        QTest::addColumn<QByteArray>("codigo");
        QTest::addColumn<QString>("motivo");
        const QString caracteres = QStringLiteral("no es válido: no puede contener \"/\", \"\\\", \":\", \"..\" ni caracteres de control");
        QTest::newRow("subir dos niveles") << QByteArray("../../servidor1/datos/002") << caracteres;
        QTest::newRow("subir") << QByteArray("..") << caracteres;
        QTest::newRow("punto") << QByteArray(".") << caracteres;
        QTest::newRow("puntos dentro") << QByteArray("a..") << caracteres;
        QTest::newRow("barra") << QByteArray("0/1") << caracteres;
        QTest::newRow("barra invertida") << QByteArray("0\\1") << caracteres;
        QTest::newRow("dos puntos") << QByteArray("1:x") << caracteres;
        QTest::newRow("tabulador") << QByteArray("0\t1") << caracteres;
        QTest::newRow("escape") << QByteArray("\x1b[2") << caracteres;
        QTest::newRow("control C1") << QByteArray("0\xc2\x85") << caracteres;
        QTest::newRow("cuatro") << QByteArray("0001") << QStringLiteral("tiene más de 3 caracteres");
        QTest::newRow("muy largo") << QByteArray(70000, '7') << QStringLiteral("tiene más de 3 caracteres");
        QTest::newRow("vacio") << QByteArray() << QStringLiteral("está vacío");
    }
    void companiaInvalida()
    {
        QFETCH(QByteArray, codigo);
        QFETCH(QString, motivo);
        // Each code is tried on both sides in turn, and the message must name the side.
        for (const char* lado : {"origen", "destino"}) {
            std::vector<std::string> args = partes(completa() + "--tipo 2");
            const std::string opcion = std::string("--") + lado + "-compania";
            // Overwrites the token right after the option, so the line keeps its shape and only
            // that company code changes.
            for (std::size_t i = 0; i < args.size(); ++i)
                if (args[i] == opcion)
                    args[i + 1] = codigo.toStdString();
            std::ostringstream out, err;
            QCOMPARE(ejecutarCli(args, out, err, EntornoCli{}), int(SalidaErrorDeUso));
            const QString texto = QString::fromStdString(err.str());
            QVERIFY2(texto.contains(QStringLiteral("El código de la compañía %1 ").arg(QLatin1String(lado)) + motivo),
                     qPrintable(texto));
            if (codigo.size() > 3) // shorter ones may be part of the message itself
                QVERIFY(!texto.contains(QString::fromUtf8(codigo)));
            QVERIFY(out.str().empty());
        }
    }

    // Codes merely unknown go through unchanged, also letters beyond ASCII.
    void companiaDesconocidaSeUsaTalCual_data()
    {
        // Codes are put straight into argv, not through partes, so "0 1" keeps its blank. "Ñ01"
        // takes 4 bytes in UTF-8 yet is accepted, so the 3-character limit does not count bytes;
        // one dot inside is allowed, unlike "..".
        QTest::addColumn<QString>("codigo");
        QTest::newRow("desconocido") << "404";
        QTest::newRow("letras") << "ZZ";
        QTest::newRow("enie") << QStringLiteral("Ñ01");
        QTest::newRow("blanco") << "0 1";
        QTest::newRow("un punto dentro") << "0.1";
    }
    void companiaDesconocidaSeUsaTalCual()
    {
        QFETCH(QString, codigo);
        std::vector<std::string> args = partes(completa() + "--tipo 2");
        args.push_back("--origen-compania");
        // Tokens 4 and 5 are "--origen-compania 001"; removing them and appending the option and
        // the code leaves the option given once, at the end.
        args.erase(args.begin() + 4, args.begin() + 6);
        args.push_back(codigo.toStdString());
        QCOMPARE(analizarArgumentos(args).origen.compania, codigo.toStdString());
    }

    // A refused line touches nothing: an existing report keeps its content, a new one is not
    // created.
    void lineaRechazadaNoEscribe_data()
    {
        // Each row is refused by a different check: the type name, the company code, the password
        // file.
        QTest::addColumn<QString>("resto");
        QTest::newRow("tipo desconocido") << "--tipo PEDIDOS";
        QTest::newRow("compania") << "--tipo 2 --destino-compania=..";
        QTest::newRow("archivo de clave que no existe") << "--tipo 2 --origen-clave-archivo /no/existe";
    }
    void lineaRechazadaNoEscribe()
    {
        QFETCH(QString, resto);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const std::string existente = tmp.filePath(QStringLiteral("viejo.csv")).toStdString();
        std::ofstream(existente, std::ios::binary) << "contenido anterior\n";
        const std::string nuevo = tmp.filePath(QStringLiteral("nuevo.csv")).toStdString();
        // The replacement below removes 23 characters, exactly "--destino-compania 002 ", so the
        // option, its value and the blank after it leave completa.
        std::string linea = completa().toStdString() + resto.toStdString();
        // --destino-compania given twice otherwise.
        if (resto.contains(QStringLiteral("--destino-compania")))
            linea.replace(linea.find("--destino-compania 002 "), 23, "");
        // The same refused line runs once with a report path that exists and once with one that
        // does not.
        for (const std::string& informe : {existente, nuevo}) {
            std::ostringstream out, err;
            auto args = partes(QString::fromStdString(linea));
            args.push_back("--report");
            args.push_back(informe);
            QCOMPARE(ejecutarCli(args, out, err, EntornoCli{}), int(SalidaErrorDeUso));
        }
        // Read back whole and in binary, so any change to the bytes shows in the comparison.
        std::ifstream f(existente, std::ios::binary);
        std::string contenido((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        QCOMPARE(contenido, std::string("contenido anterior\n"));
        QVERIFY(!std::filesystem::exists(nuevo));
    }

    void informeNoEscribible()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        // A directory and a path under a missing directory are both refused as usage errors that
        // mention the report.
        for (const QString& ruta : {tmp.path(), tmp.filePath(QStringLiteral("no/existe.csv"))}) {
            auto args = partes(completa() + "--tipo 2");
            args.push_back("--report");
            args.push_back(ruta.toStdString());
            std::ostringstream out, err;
            QCOMPARE(ejecutarCli(args, out, err, EntornoCli{}), int(SalidaErrorDeUso));
            QVERIFY2(QString::fromStdString(err.str()).contains(QStringLiteral("el informe")),
                     qPrintable(QString::fromStdString(err.str())));
        }
    }

    void ayuda_data()
    {
        // --help wins even after a complete run line, ends with SalidaBien and writes only to out.
        QTest::addColumn<QString>("linea");
        QTest::newRow("--help") << "--help";
        QTest::newRow("-h") << "-h";
        QTest::newRow("con otras opciones") << completa() + "--help";
    }
    void ayuda()
    {
        QFETCH(QString, linea);
        std::ostringstream out, err;
        QCOMPARE(ejecutarCli(partes(linea), out, err, EntornoCli{}), int(SalidaBien));
        const QString texto = QString::fromStdString(out.str());
        // Each word must appear in the main help: the options, both password variables, a type
        // name with blanks and the exit status section.
        for (const char* palabra : {"--origen-servidor", "--destino-compania", "--tipo", "--desde", "--dry-run",
                                    "--report", "ENVIO_ORIGEN_CLAVE", "ENVIO_DESTINO_CLAVE",
                                    "--origen-clave-archivo", "NOTAS CR CLIENTE", "Estado de salida", "--hasta",
                                    "--claves", "--muestra", "como diff", "--json", "--faltantes-fallan"})
            QVERIFY2(texto.contains(QLatin1String(palabra)), palabra);
        QVERIFY(texto.contains(QStringLiteral("compañía")));
        QVERIFY(err.str().empty());
    }

    // Every help fits 80 columns, and each lists the options of its own order only.
    void ayudaDeCadaOrden_data()
    {
        // An empty order means the main run; each row lists texts its help must contain and texts
        // from other orders it must not.
        QTest::addColumn<QString>("orden");
        QTest::addColumn<QStringList>("tiene");
        QTest::addColumn<QStringList>("noTiene");
        QTest::newRow("envio") << "" << QStringList{"--tipo TIPO", "--por-fila", "--help", "diario ", "deshacer ",
                                                    "NOTAS CR CLIENTE", "Estado de salida:\n  0 "}
                               << QStringList{"--purgar", "--forzar"};
        QTest::newRow("diario") << "diario" << QStringList{"Uso: envio-cli diario", "--purgar DIAS", "--report", "--help"}
                                << QStringList{"--tipo", "--forzar", "--dry-run", "--destino-servidor"};
        QTest::newRow("deshacer")
            << "deshacer" << QStringList{"Uso: envio-cli deshacer ID", "--forzar", "--dry-run", "--destino-servidor"}
            << QStringList{"--tipo", "--purgar", "--origen-servidor", "--por-fila"};
    }
    void ayudaDeCadaOrden()
    {
        QFETCH(QString, orden);
        QFETCH(QStringList, tiene);
        QFETCH(QStringList, noTiene);
        const QString texto = QString::fromStdString(textoAyuda(orden.toStdString()));
        // QString::size counts UTF-16 units, so an accented letter counts once toward the 80.
        for (const QString& linea : texto.split(QLatin1Char('\n')))
            QVERIFY2(linea.size() <= 80, qPrintable(QString::number(linea.size()) + QStringLiteral(": ") + linea));
        for (const QString& t : tiene)
            QVERIFY2(texto.contains(t), qPrintable(t));
        for (const QString& t : noTiene)
            QVERIFY2(!texto.contains(t), qPrintable(t));
        // The text must end with exactly one newline, with no blank line after the last.
        QVERIFY(texto.endsWith(QLatin1Char('\n')) && !texto.endsWith(QStringLiteral("\n\n")));
        // "envio-cli ORDEN --help" prints that order's.
        std::vector<std::string> linea;
        // The main run's help is asked for with --help alone, no order word before it.
        if (!orden.isEmpty())
            linea.push_back(orden.toStdString());
        linea.push_back("--help");
        std::ostringstream out, err;
        QCOMPARE(ejecutarCli(linea, out, err, EntornoCli{}), int(SalidaBien));
        // ejecutarCli must print, unchanged, the same text textoAyuda gives for that order.
        QCOMPARE(QString::fromStdString(out.str()), texto);
    }

    // --version answers alone, before any other check: a version query never needs the
    // connection options.
    void version_data()
    {
        QTest::addColumn<QString>("linea");
        QTest::newRow("sola") << "--version";
        QTest::newRow("con otras opciones") << completa() + "--version";
    }
    void version()
    {
        QFETCH(QString, linea);
        std::ostringstream out, err;
        // The version text comes from EntornoCli, so the test fixes it and expects it after the
        // program name, alone on one line.
        EntornoCli entorno;
        entorno.version = "9.8.7 (prueba)";
        QCOMPARE(ejecutarCli(partes(linea), out, err, entorno), int(SalidaBien));
        QCOMPARE(out.str(), std::string("envio-cli 9.8.7 (prueba)\n"));
        QVERIFY(err.str().empty());
        // textoAyuda with no argument is the main help, which must mention --version.
        QVERIFY(textoAyuda().find("--version") != std::string::npos);
    }

    // File first, then the variable, then the terminal, else none.
    void fuentesDeClave()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const std::string archivo = tmp.filePath(QStringLiteral("clave")).toStdString();
        // Only the first line is the password, with its CR removed; the second line must be
        // ignored.
        std::ofstream(archivo, std::ios::binary) << "Del_archivo\r\nsegunda linea\n";
        // Owner-only access, so the reads before the permission change give no warning.
        std::filesystem::permissions(archivo, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

        std::map<std::string, std::string> variables{{"ENVIO_ORIGEN_CLAVE", "De_la_variable"}};
        QStringList preguntas;
        FuentesClave f;
        // The environment lookup is injected: a name absent from the map gives nullopt, a present
        // one its value even when empty.
        f.variable = [&](const std::string& n) -> std::optional<std::string> {
            auto it = variables.find(n);
            return it == variables.end() ? std::nullopt : std::optional(it->second);
        };
        // Input is reported as a terminal; preguntar records each prompt and answers with a fixed
        // text.
        f.entradaEsTerminal = true;
        f.preguntar = [&](const std::string& p) {
            preguntas << QString::fromStdString(p);
            return std::string("De_la_terminal");
        };
        QStringList avisos;
        auto aviso = [&](const std::string& t) { avisos << QString::fromStdString(t); };

        QCOMPARE(obtenerClave(archivo, "ENVIO_ORIGEN_CLAVE", "P? ", f, aviso), std::string("Del_archivo"));
        QVERIFY(avisos.isEmpty());
        // With no file, the variable is used and the terminal is not asked.
        QCOMPARE(obtenerClave(std::nullopt, "ENVIO_ORIGEN_CLAVE", "P? ", f, aviso), std::string("De_la_variable"));
        QVERIFY(preguntas.isEmpty());
        // A variable set to nothing is an empty password, not a reason to ask.
        variables["ENVIO_DESTINO_CLAVE"] = "";
        QCOMPARE(obtenerClave(std::nullopt, "ENVIO_DESTINO_CLAVE", "P? ", f, aviso), std::string());
        variables.clear();
        // With the variable gone and a terminal, the prompt is shown once, with the text given.
        QCOMPARE(obtenerClave(std::nullopt, "ENVIO_ORIGEN_CLAVE", "P? ", f, aviso), std::string("De_la_terminal"));
        QCOMPARE(preguntas, QStringList{QStringLiteral("P? ")});
        // Without a terminal there is no one to ask: the password is empty and no prompt is
        // recorded.
        f.entradaEsTerminal = false;
        QCOMPARE(obtenerClave(std::nullopt, "ENVIO_ORIGEN_CLAVE", "P? ", f, aviso), std::string());
        QCOMPARE(preguntas.size(), 1);

        // A file others may read still works, with a warning that does not show its content.
        std::filesystem::permissions(archivo, std::filesystem::perms::others_read, std::filesystem::perm_options::add);
        // Here the variable name X is not in the map; the file's first line is returned all the
        // same, with one warning.
        QCOMPARE(obtenerClave(archivo, "X", "P? ", f, aviso), std::string("Del_archivo"));
        QCOMPARE(avisos.size(), 1);
        QVERIFY(avisos[0].contains(QString::fromStdString(archivo)));
        QVERIFY(!avisos[0].contains(QStringLiteral("Del_archivo")));

        // A missing file is a usage error rather than a fall back to the variable or the terminal.
        QVERIFY_THROWS_EXCEPTION(ErrorDeUso, obtenerClave(archivo + ".no", "X", "P? ", f, aviso));
        // Truncating the file to nothing gives an empty password rather than an error.
        std::ofstream(archivo, std::ios::binary | std::ios::trunc);
        QCOMPARE(obtenerClave(archivo, "X", "P? ", f, aviso), std::string());
    }

    void lineaProgreso_data()
    {
        // The last argument of lineaProgreso, 10, is the bar width. In "mitad", 100 of 200 rows in
        // 2 s is 50 rows/s, so the 100 left take 2 s and 5 of 10 cells fill. In "minutos", 19990
        // rows at 10 rows/s is 1999 s, 33:19; in "horas", 3999 s is 1:06:39. With 0 rows done at 0
        // s no rate or estimate is shown, and 0 of 0 draws a full bar.
        QTest::addColumn<qulonglong>("hechas");
        QTest::addColumn<qulonglong>("total");
        QTest::addColumn<double>("segundos");
        QTest::addColumn<QString>("linea");
        QTest::newRow("al empezar") << 0ull << 200ull << 0.0 << "[..........] 0/200 filas";
        QTest::newRow("mitad") << 100ull << 200ull << 2.0 << "[#####.....] 100/200 filas  50 filas/s  quedan 0:02";
        QTest::newRow("minutos") << 10ull << 20000ull << 1.0
                                 << "[..........] 10/20000 filas  10 filas/s  quedan 33:19";
        QTest::newRow("horas") << 1ull << 4000ull << 1.0 << "[..........] 1/4000 filas  1 filas/s  quedan 1:06:39";
        QTest::newRow("completo") << 200ull << 200ull << 4.0 << "[##########] 200/200 filas  50 filas/s  quedan 0:00";
        QTest::newRow("sin filas") << 0ull << 0ull << 0.0 << "[##########] 0/0 filas";
    }
    void lineaProgreso()
    {
        QFETCH(qulonglong, hechas);
        QFETCH(qulonglong, total);
        QFETCH(double, segundos);
        QFETCH(QString, linea);
        QCOMPARE(QString::fromStdString(::lineaProgreso(hechas, total, segundos, 10)), linea);
    }

    // The bar passes every event on, and ends its line.
    void barraReenvia()
    {
        Resumen r;
        std::ostringstream terminal;
        // ProgresoTerminal draws on the terminal stream and passes inicio, paso, fila and terminar
        // on to the Resumen given, which holds the counts checked below.
        ProgresoTerminal barra(terminal, r);
        barra.inicio(3);
        for (int i = 0; i < 3; ++i)
            barra.paso();
        barra.fila("A", ResultadoFila::Actualizada, {});
        barra.fila("B", ResultadoFila::NoEncontrada, {});
        barra.fila("C", ResultadoFila::Fallida, "no");
        barra.terminar();
        // inicio(3) and the three paso calls must reach the Resumen as a total and a read count of
        // 3.
        QCOMPARE(r.total(), std::size_t(3));
        QCOMPARE(r.leidas(), std::size_t(3));
        QCOMPARE(r.actualizadas(), std::size_t(1));
        QCOMPARE(r.noEncontradas().size(), std::size_t(1));
        QCOMPARE(r.fallidas().size(), std::size_t(1));
        const QString t = QString::fromStdString(terminal.str());
        // The drawing starts with a carriage return so each redraw overwrites the last, and
        // terminar ends the line.
        QVERIFY(t.startsWith(QLatin1Char('\r')));
        QVERIFY(t.contains(QStringLiteral("3/3 filas")));
        QVERIFY(t.endsWith(QLatin1Char('\n')));
    }

    void campoCsv_data()
    {
        // A field is quoted when it holds a comma, a quote, CR or LF, or starts or ends with a
        // blank, and quotes inside are doubled; an apostrophe inside needs nothing.
        QTest::addColumn<QByteArray>("texto");
        QTest::addColumn<QByteArray>("campo");
        QTest::newRow("simple") << QByteArray("ART-000001") << QByteArray("ART-000001");
        QTest::newRow("vacio") << QByteArray() << QByteArray();
        QTest::newRow("coma") << QByteArray("a,b") << QByteArray("\"a,b\"");
        QTest::newRow("comillas") << QByteArray("dijo \"no\"") << QByteArray("\"dijo \"\"no\"\"\"");
        QTest::newRow("apostrofo") << QByteArray("O'B") << QByteArray("O'B");
        QTest::newRow("varias lineas") << QByteArray("uno\n-dos") << QByteArray("\"uno\n-dos\"");
        QTest::newRow("retorno") << QByteArray("a\rb") << QByteArray("\"a\rb\"");
        QTest::newRow("blanco inicial") << QByteArray(" x") << QByteArray("\" x\"");
        QTest::newRow("blanco final") << QByteArray("x ") << QByteArray("\"x \"");
        // What a spreadsheet would run as a formula is kept as text.
        QTest::newRow("igual") << QByteArray("=1+2") << QByteArray("'=1+2");
        QTest::newRow("mas") << QByteArray("+1") << QByteArray("'+1");
        QTest::newRow("menos") << QByteArray("-2+3") << QByteArray("'-2+3");
        QTest::newRow("arroba") << QByteArray("@SUM(A1)") << QByteArray("'@SUM(A1)");
        QTest::newRow("tabulador") << QByteArray("\t=1") << QByteArray("'\t=1");
        // A leading CR gets both treatments: the apostrophe first, then quotes because of the CR.
        QTest::newRow("retorno inicial") << QByteArray("\r=1") << QByteArray("\"'\r=1\"");
        QTest::newRow("formula con coma") << QByteArray("=HYPERLINK(\"x\",1)")
                                          << QByteArray("\"'=HYPERLINK(\"\"x\"\",1)\"");
        // Only the first character sets off the guard; signs further in are left alone.
        QTest::newRow("signo dentro") << QByteArray("A-1=2") << QByteArray("A-1=2");
        // A leading apostrophe is doubled, so that taking one off gives any value back.
        QTest::newRow("apostrofo inicial") << QByteArray("'=1") << QByteArray("''=1");
    }
    void campoCsv()
    {
        QFETCH(QByteArray, texto);
        QFETCH(QByteArray, campo);
        QCOMPARE(QByteArray::fromStdString(::campoCsv(texto.toStdString())), campo);
    }

    // Keys and messages are Windows-1252 in the databases and UTF-8 on the terminal.
    void resumenEInforme()
    {
        // Five rows are read: two updated, two missing in the destination and one failed.
        Resumen r;
        r.inicio(5);
        for (int i = 0; i < 5; ++i)
            r.paso();
        // The key and message bytes here are Windows-1252; the summary and report checks below
        // expect the same text in UTF-8.
        r.fila("PE\xd1" "A-1", ResultadoFila::Actualizada, {});
        r.fila("1003", ResultadoFila::Fallida, "exception 1\n-RECHAZO\n-Art\xed" "culo bloqueado");
        r.fila("SOLO,\"ORIGEN\"", ResultadoFila::NoEncontrada, {});
        r.fila("998", ResultadoFila::NoEncontrada, {});
        r.fila("7", ResultadoFila::Actualizada, {});
        QCOMPARE(r.estadoSalida(), 1);

        std::ostringstream out;
        // With the last argument 1, only the first of the two missing keys is listed and the other
        // is counted in the "... y 1 más" line.
        escribirResumen(out, r, false, 1);
        const QString t = QString::fromStdString(out.str());
        QVERIFY2(t.contains(QStringLiteral("Filas leídas en el origen:            5")), qPrintable(t));
        QVERIFY(t.contains(QStringLiteral("Actualizadas:                         2")));
        QVERIFY(t.contains(QStringLiteral("No encontradas en el destino:         2")));
        QVERIFY(t.contains(QStringLiteral("Fallidas:                             1")));
        // A multi-line message keeps its lines, each continuation indented under the key.
        QVERIFY(t.contains(QStringLiteral("  1003: exception 1\n      -RECHAZO\n      -Artículo bloqueado\n")));
        QVERIFY(t.contains(QStringLiteral("  SOLO,\"ORIGEN\"\n  ... y 1 más (véase --report)\n")));
        QVERIFY(!t.contains(QStringLiteral("se detuvo")));

        std::ostringstream csv;
        escribirInformeCsv(csv, r);
        // The report has CRLF line ends and lists only rows with a problem, in the order given;
        // the updated rows are absent, the key with a comma and quotes is quoted by the CSV rules,
        // and the message's own LF newlines stay inside its quoted field.
        QCOMPARE(QString::fromStdString(csv.str()),
                 QStringLiteral("clave,resultado,mensaje,valor_actual,valor_nuevo\r\n"
                                "1003,fallida,\"exception 1\n-RECHAZO\n-Artículo bloqueado\",,\r\n"
                                "\"SOLO,\"\"ORIGEN\"\"\",no encontrada,,,\r\n"
                                "998,no encontrada,,,\r\n"));
    }

    // A written row's line: null is an empty field, empty text a quoted one, Windows-1252 as
    // UTF-8, and the formula guard on values too.
    void lineaEscrita_data()
    {
        // Columns are the current value, the new value and the expected report line for key K.
        QTest::addColumn<db::Value>("actual");
        QTest::addColumn<db::Value>("nuevo");
        QTest::addColumn<QString>("linea");
        // A null current value leaves an empty field, and Windows-1252 text is written as UTF-8.
        QTest::newRow("nulo a texto") << db::Value() << db::Value::text("Se\xf1or") << "K,cambiaría,,,Señor\r\n";
        // Empty text is written as "" so it can be told apart from a null.
        QTest::newRow("vacio a nulo") << db::Value::text("") << db::Value() << "K,cambiaría,,\"\",\r\n";
        // Dates are written year-month-day with zero padding.
        QTest::newRow("fecha") << db::Value::date({2026, 1, 31}) << db::Value::date({2026, 12, 1})
                               << "K,cambiaría,,2026-01-31,2026-12-01\r\n";
        // The formula guard applies to values as well as keys, and a CRLF inside a value makes it
        // quoted.
        QTest::newRow("formula y lineas") << db::Value::text("=1+1") << db::Value::text("a\r\nb")
                                          << "K,cambiaría,,'=1+1,\"a\r\nb\"\r\n";
    }
    void lineaEscrita()
    {
        QFETCH(db::Value, actual);
        QFETCH(db::Value, nuevo);
        QFETCH(QString, linea);
        QCOMPARE(QString::fromStdString(lineaEscritaCsv("K", "cambiaría", actual, nuevo)), linea);
    }

    // --claves: one key a line, or a report's clave column with its quoting and guard undone.
    void archivoDeClaves_data()
    {
        // Each row gives the file's bytes, the keys expected in UTF-8, and a part of the error
        // text when the file is refused.
        QTest::addColumn<QByteArray>("texto");
        QTest::addColumn<QList<QByteArray>>("claves"); // as typed (UTF-8); empty: refused
        QTest::addColumn<QString>("error");
        using L = QList<QByteArray>;
        // Plain lines: CRLF and LF both end a line, empty lines are skipped, and blanks at either
        // end of a key are kept.
        QTest::newRow("lineas") << QByteArray("A1\nB 2 \r\n\n Ñ\n") << L{"A1", "B 2 ", " \xc3\x91"} << QString();
        QTest::newRow("sin fin de linea") << QByteArray("\xef\xbb\xbf" "7") << L{"7"} << QString();
        // Text outside Windows-1252 is not refused when the keys are read.
        QTest::newRow("fuera de Windows-1252") << QByteArray("\xe4\xb8\xad") << L{"\xe4\xb8\xad"} << QString();
        // A file that begins with the report header is read as a report: only the clave column is
        // kept, quoting is undone even across a quoted CRLF, one leading apostrophe is removed so
        // '=1 gives =1 and ''a gives 'a, and the row with an empty key is skipped.
        QTest::newRow("informe")
            << QByteArray("clave,resultado,mensaje,valor_actual,valor_nuevo\r\n"
                          "\"O,B \",cambiaría,,x,\"y\r\nz\"\r\n"
                          "'=1,cambiaría,,,\r\n"
                          "''a,no encontrada,,,\r\n"
                          ",detenido,perdida,,\r\n"
                          "Pe\xc3\xb1" "a,fallida,\"dijo \"\"no\"\"\",,\r\n")
            << L{"O,B ", "=1", "'a", "Pe\xc3\xb1" "a"} << QString();
        // The older three-column header is recognised as a report too.
        QTest::newRow("informe antiguo") << QByteArray("clave,resultado,mensaje\n9,no encontrada,\n") << L{"9"}
                                         << QString();
        // A file with no key at all is refused rather than read as an empty list.
        QTest::newRow("vacio") << QByteArray("\r\n\n") << L{} << QStringLiteral("no tiene ninguna clave");
        // A line of blanks only would be an invisible key: skipped as an empty one.
        QTest::newRow("lineas en blanco") << QByteArray("A\n   \n\t\nB\n") << L{"A", "B"} << QString();
        QTest::newRow("solo blancos") << QByteArray("  \n \t \r\n") << L{} << QStringLiteral("no tiene ninguna clave");
        QTest::newRow("informe con clave en blanco")
            << QByteArray("clave,resultado,mensaje,valor_actual,valor_nuevo\r\n   ,cambiaría,,,\r\nK,cambiaría,,,\r\n")
            << L{"K"} << QString();
        // Bytes that are not valid UTF-8 are refused.
        QTest::newRow("no UTF-8") << QByteArray("A\xf1\n") << L{} << QStringLiteral("no está en UTF-8");
    }
    void archivoDeClaves()
    {
        QFETCH(QByteArray, texto);
        QFETCH(QList<QByteArray>, claves);
        QFETCH(QString, error);
        // A row passes either when the keys match and no error was expected, or when ErrorDeUso is
        // thrown with a message containing the expected, non-empty text.
        try {
            const auto leidas = clavesDeTexto(texto.toStdString(), "k.txt");
            QList<QByteArray> r;
            for (const auto& k : leidas)
                r << QByteArray::fromStdString(k);
            QCOMPARE(r, claves);
            QVERIFY2(error.isEmpty(), "accepted");
        } catch (const ErrorDeUso& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(error) && !error.isEmpty(), e.what());
        }
    }

    // A file that is no regular file, or too large, is refused.
    void archivoDeClavesNoComun()
    {
        // A device, a directory and a missing path are all refused with the same message.
        for (const char* ruta : {"/dev/null", "/tmp", "/no/existe/claves.txt"}) {
            try {
                leerArchivoClaves(ruta);
                QFAIL(ruta);
            } catch (const ErrorDeUso& e) {
                QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("no se puede leer el archivo de claves")),
                         e.what());
            }
        }
        QTemporaryDir dir;
        const std::string grande = (dir.path() + "/grande.txt").toStdString();
        {
            std::ofstream f(grande, std::ios::binary);
            // Seeking to 16 MiB plus 1 and writing one byte gives a file of 16777218 bytes without
            // writing the rest; it must be refused as too large.
            f.seekp((16 << 20) + 1);
            f.put('\n');
        }
        QVERIFY_THROWS_EXCEPTION(ErrorDeUso, leerArchivoClaves(grande));
    }

    // --json for the three orders, --faltantes-fallan for those that write.
    void jsonYFaltantes_data()
    {
        // --json is taken by the run, diario and deshacer; --faltantes-fallan only by the run and
        // deshacer, as diario refuses it.
        QTest::addColumn<QString>("linea");
        QTest::addColumn<bool>("json");
        QTest::addColumn<bool>("faltantesFallan");
        QTest::newRow("run") << completa() + "--tipo 2 --json --faltantes-fallan" << true << true;
        QTest::newRow("run, plain") << completa() + "--tipo 2" << false << false;
        QTest::newRow("diario") << "diario --json" << true << false;
        QTest::newRow("deshacer") << "deshacer 7 --faltantes-fallan --json" << true << true;
    }
    void jsonYFaltantes()
    {
        QFETCH(QString, linea);
        QFETCH(bool, json);
        QFETCH(bool, faltantesFallan);
        const OpcionesCli o = analizarArgumentos(partes(linea));
        QCOMPARE(o.json, json);
        QCOMPARE(o.faltantesFallan, faltantesFallan);
    }

    // Which rows make the status 1: missing keys only when asked.
    void estadoPorFila_data()
    {
        // The same row must give the same status in a run's Resumen and in an undo's
        // ResumenDeshacer; results travel as int and are cast back to ResultadoFila.
        QTest::addColumn<int>("resultado");
        QTest::addColumn<bool>("faltantesFallan");
        QTest::addColumn<int>("estado");
        const auto fila = [](const char* nombre, ResultadoFila r, bool faltan, int estado) {
            QTest::newRow(nombre) << int(r) << faltan << estado;
        };
        fila("updated", ResultadoFila::Actualizada, true, 0);
        fila("already equal", ResultadoFila::YaIgual, true, 0);
        // A missing key sets status 1 only with faltantesFallan; failed rows, rows that would not
        // fit, rows changed since and rows in doubt do so even without it.
        fila("missing", ResultadoFila::NoEncontrada, false, 0);
        fila("missing, --faltantes-fallan", ResultadoFila::NoEncontrada, true, 1);
        fila("failed", ResultadoFila::Fallida, false, 1);
        fila("would not fit", ResultadoFila::NoCabe, false, 1);
        fila("changed since", ResultadoFila::CambiadaDespues, false, 1);
        fila("in doubt", ResultadoFila::EnDuda, false, 1);
    }
    void estadoPorFila()
    {
        QFETCH(int, resultado);
        QFETCH(bool, faltantesFallan);
        QFETCH(int, estado);
        Resumen r;
        r.fila("K", ResultadoFila(resultado), "m");
        QCOMPARE(r.estadoSalida(faltantesFallan), estado);
        ResumenDeshacer d;
        d.fila("K", ResultadoFila(resultado), "m");
        QCOMPARE(d.estadoSalida(faltantesFallan), estado);
    }

    void estadoSalida()
    {
        // Updated and already-equal rows leave the status at 0.
        Resumen limpio;
        limpio.fila("1", ResultadoFila::Actualizada, {});
        limpio.fila("2", ResultadoFila::YaIgual, {});
        QCOMPARE(limpio.estadoSalida(), 0);

        // A dry run says, like diff, whether the sides differ.
        Resumen iguales;
        iguales.fila("2", ResultadoFila::YaIgual, {});
        QCOMPARE(iguales.estadoSalida(), 0);
        Resumen distintos = iguales;
        // Cambiaria, a row the dry run would change, gives status 1.
        distintos.fila("3", ResultadoFila::Cambiaria, {});
        QCOMPARE(distintos.estadoSalida(), 1);
        Resumen faltaOrigen = iguales;
        // A key missing in the origin also gives status 1.
        faltaOrigen.faltaEnOrigen("X");
        QCOMPARE(faltaOrigen.estadoSalida(), 1);

        Resumen detenido;
        // A stop with an empty key gives status 1, and the summary tells how far the run got, here
        // 0 of 0 rows, with the reason.
        detenido.detener("", "Lost connection");
        QCOMPARE(detenido.estadoSalida(), 1);
        std::ostringstream out;
        escribirResumen(out, detenido, false);
        QVERIFY(QString::fromStdString(out.str()).contains(QStringLiteral("se detuvo después de 0 de 0 filas: Lost connection")));

        Resumen edicion;
        // falloQueDetiene both records a failed row and marks the run as stopped.
        edicion.falloQueDetiene("NULO-1", "validation error");
        QCOMPARE(edicion.estadoSalida(), 1);
        QCOMPARE(edicion.fallidas().size(), std::size_t(1));
        QVERIFY(edicion.detenido());
    }
};

QTEST_GUILESS_MAIN(TestCliOpciones)
#include "test_opciones.moc"

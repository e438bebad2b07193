// envio-cli(1) as the build makes it, read with man: the options and orders it shows are
// exactly those of envio-cli --help and of each order's help, each order has its section, the
// kinds are a table and every exit status is there.
#include <QtTest>

#include <QProcess>
#include <QRegularExpression>
#include <QSet>

namespace {

QString correr(const QString& programa, const QStringList& args, QString* err = nullptr)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    p.setProcessEnvironment(env);
    p.start(programa, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("<%1 falló>").arg(programa);
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString envioCli(const QStringList& args)
{
    return correr(QStringLiteral(ENVIO_BINARY_DIR "/envio-cli"), args);
}

// The lines of one section: from the line that begins with `titulo` to the next line that
// begins a section (help: a heading at column 0 after a blank; page: an upper-case heading).
QStringList seccion(const QString& texto, const QString& titulo, const QRegularExpression& siguiente)
{
    QStringList r;
    bool dentro = false;
    for (const QString& l : texto.split(QLatin1Char('\n'))) {
        if (l.startsWith(titulo)) {
            dentro = true;
            continue;
        }
        if (dentro && siguiente.match(l).hasMatch())
            break;
        if (dentro)
            r << l;
    }
    return r;
}

const QRegularExpression kFinDeAyuda(QStringLiteral("^$"));
const QRegularExpression kSeccionDePagina(QStringLiteral("^[A-ZÁÉÍÓÚÑ][A-ZÁÉÍÓÚÑ -]+$"));

// Option names (aliases too) at the head of item lines: "  -h, --help, --ayuda   texto"
// in the help, the same seven columns in at the page.
QSet<QString> opciones(const QStringList& lineas, int sangria)
{
    const QRegularExpression cabeza(QStringLiteral("^ {%1}(?:-[a-zA-Z], )?(--[a-z][a-z0-9-]*)(?: [A-Z]+)?"
                                                   "(?:, (--[a-z][a-z0-9-]*))?(?: |$)")
                                        .arg(sangria));
    QSet<QString> r;
    for (const QString& l : lineas) {
        const auto m = cabeza.match(l);
        if (!m.hasMatch())
            continue;
        r << m.captured(1);
        if (!m.captured(2).isEmpty())
            r << m.captured(2);
    }
    return r;
}

} // namespace

class TestManual : public QObject {
    Q_OBJECT

    QString pagina_; // as man shows it, 80 columns
    QString ayuda_;  // envio-cli --help
    QStringList ordenes_;

private slots:
    void initTestCase()
    {
        QString avisos;
        pagina_ = correr(QStringLiteral("man"),
                         {QStringLiteral("--warnings"), QStringLiteral("-l"), QStringLiteral(ENVIO_BINARY_DIR "/doc/envio-cli.1")},
                         &avisos);
        QVERIFY2(pagina_.contains(QStringLiteral("NOMBRE")), qPrintable(pagina_));
        QVERIFY2(avisos.isEmpty(), qPrintable(avisos));
        ayuda_ = envioCli({QStringLiteral("--help")});
        for (const QString& l : seccion(ayuda_, QStringLiteral("Órdenes"), kFinDeAyuda))
            ordenes_ << l.trimmed().section(QLatin1Char(' '), 0, 0);
        QVERIFY2(ordenes_.contains(QStringLiteral("diario")) && ordenes_.contains(QStringLiteral("deshacer")),
                 qPrintable(ordenes_.join(',')));
    }

    // The transfer's options, and then each order's in its own section.
    void opciones_data()
    {
        QTest::addColumn<QString>("orden");
        QTest::newRow("envio") << QString();
        for (const QString& o : ordenes_)
            QTest::newRow(qPrintable(o)) << o;
    }
    void opciones()
    {
        QFETCH(QString, orden);
        const QString ayuda = orden.isEmpty() ? ayuda_ : envioCli({orden, QStringLiteral("--help")});
        const QSet<QString> enAyuda = ::opciones(seccion(ayuda, QStringLiteral("Opciones"), kFinDeAyuda), 2);
        QVERIFY(enAyuda.contains(QStringLiteral("--help")));
        const QString titulo = orden.isEmpty() ? QStringLiteral("OPCIONES") : QStringLiteral("ENVIO-CLI ") + orden.toUpper();
        const QStringList lineas = seccion(pagina_, titulo, kSeccionDePagina);
        QVERIFY2(!lineas.isEmpty(), qPrintable(titulo));
        const QSet<QString> enPagina = ::opciones(lineas, 7);
        QCOMPARE(enPagina.values().size(), enAyuda.values().size());
        QCOMPARE(enPagina, enAyuda);
    }

    // Every kind on a line of its own, as the table lays it out.
    void tipos()
    {
        const QStringList filas = seccion(ayuda_, QStringLiteral("Tipos"), kFinDeAyuda);
        QCOMPARE(filas.size(), 9);
        const QStringList lineas = seccion(pagina_, QStringLiteral("TIPOS"), kSeccionDePagina);
        for (const QString& fila : filas) {
            const QStringList celdas = fila.trimmed().split(QRegularExpression(QStringLiteral(" {2,}")));
            QString patron = QStringLiteral("^ +") + QRegularExpression::escape(celdas.join(QStringLiteral("\x01")));
            patron.replace(QStringLiteral("\x01"), QStringLiteral(" {2,}"));
            const QRegularExpression linea(patron + QStringLiteral(" *$"));
            QVERIFY2(!lineas.filter(linea).isEmpty(), qPrintable(fila + QStringLiteral("\n") + lineas.join('\n')));
        }
    }

    // Each status of the help, with its words, in the page's list (the orders' in their sections).
    void estados_data()
    {
        opciones_data();
    }
    void estados()
    {
        QFETCH(QString, orden);
        const QString ayuda = orden.isEmpty() ? ayuda_ : envioCli({orden, QStringLiteral("--help")});
        const QStringList enAyuda = seccion(ayuda, QStringLiteral("Estado de salida"), kFinDeAyuda);
        QVERIFY(enAyuda.size() >= 3);
        const QString titulo = orden.isEmpty() ? QStringLiteral("ESTADO DE SALIDA") : QStringLiteral("ENVIO-CLI ") + orden.toUpper();
        const QString enPagina = seccion(pagina_, titulo, kSeccionDePagina).join(QLatin1Char(' ')).simplified();
        QString texto;
        for (const QString& l : enAyuda) {
            const auto m = QRegularExpression(QStringLiteral("^  ([0-9]+) +(.*)$")).match(l);
            texto += m.hasMatch() ? QStringLiteral("\n") + m.captured(1) + QLatin1Char(' ') + m.captured(2)
                                  : QLatin1Char(' ') + l.trimmed();
        }
        for (const QString& estado : texto.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            QVERIFY2(enPagina.contains(estado.simplified()), qPrintable(estado + QStringLiteral("\n") + enPagina));
    }

    void ancho()
    {
        for (const QString& l : pagina_.split(QLatin1Char('\n')))
            QVERIFY2(l.size() <= 80, qPrintable(l));
        // The journal and the engine of today are described.
        QVERIFY(pagina_.contains(QStringLiteral("diario.sqlite")));
        QVERIFY(pagina_.contains(QStringLiteral("--por-fila")));
    }
};

QTEST_GUILESS_MAIN(TestManual)
#include "test_manual.moc"

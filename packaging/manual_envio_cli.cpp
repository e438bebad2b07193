// Writes envio-cli(1) from the program's own help: `envio-cli --help` and, for each order it
// lists, `envio-cli ORDEN --help`, so that the page says exactly what the program takes.
// Usage: manual_envio_cli ENVIO_CLI SECCIONES_EXTRA VERSION FECHA > envio-cli.1
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>

namespace {

QString ayuda(const QString& programa, const QStringList& args)
{
    QProcess p;
    p.start(programa, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "manual_envio_cli: %s %s falló\n", qPrintable(programa), qPrintable(args.join(' ')));
        std::exit(1);
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Text as roff reads it: backslashes and hyphens kept, no line taken for a request.
QString roff(QString t)
{
    t.replace(QLatin1Char('\\'), QStringLiteral("\\e"));
    t.replace(QLatin1Char('-'), QStringLiteral("\\-"));
    if (t.startsWith(QLatin1Char('.')) || t.startsWith(QLatin1Char('\'')))
        t.prepend(QStringLiteral("\\&"));
    return t;
}

// An item's head: option names in bold, value names in italics.
QString cabeza(const QString& t)
{
    QString r;
    static const QRegularExpression palabra(QStringLiteral("(-{1,2}[a-zA-Z][a-zA-Z0-9-]*|[A-Z][A-Z_]+|[^-A-Z]+|.)"));
    for (auto it = palabra.globalMatch(t); it.hasNext();) {
        const QString w = it.next().captured(1);
        if (w.startsWith(QLatin1Char('-')))
            r += QStringLiteral("\\fB") + roff(w) + QStringLiteral("\\fR");
        else if (w.size() > 1 && w == w.toUpper() && w.at(0).isLetter())
            r += QStringLiteral("\\fI") + roff(w) + QStringLiteral("\\fR");
        else
            r += roff(w);
    }
    return r;
}

// One help text, cut at its blank lines and headings ("Opciones:").
struct Bloque {
    QString titulo;        // the heading; empty for a paragraph or the usage
    QStringList lineas;    // as printed
};

QList<Bloque> bloques(const QString& texto)
{
    QList<Bloque> r;
    Bloque actual;
    const auto cerrar = [&] {
        if (!actual.lineas.isEmpty() || !actual.titulo.isEmpty())
            r << actual;
        actual = {};
    };
    for (const QString& linea : texto.split(QLatin1Char('\n'))) {
        if (linea.trimmed().isEmpty()) {
            cerrar();
            continue;
        }
        if (actual.lineas.isEmpty() && actual.titulo.isEmpty() && !linea.startsWith(QLatin1Char(' ')) &&
            linea.endsWith(QLatin1Char(':'))) {
            actual.titulo = linea.chopped(1);
            continue;
        }
        actual.lineas << linea;
    }
    cerrar();
    return r;
}

// "  cabeza   texto" lines, the text going on in deeper lines: .TP items.
QString items(const QStringList& lineas)
{
    QString r, texto;
    static const QRegularExpression inicio(QStringLiteral("^ {2}(\\S.*?)(?: {2,}(\\S.*))?$"));
    const auto cerrar = [&] {
        if (!texto.isEmpty())
            r += roff(texto.simplified()) + QLatin1Char('\n');
        texto.clear();
    };
    for (const QString& linea : lineas) {
        const auto m = inicio.match(linea);
        if (m.hasMatch()) {
            cerrar();
            r += QStringLiteral(".TP\n") + cabeza(m.captured(1)) + QLatin1Char('\n');
            texto = m.captured(2);
        } else {
            texto += QLatin1Char(' ') + linea.trimmed();
        }
    }
    cerrar();
    return r;
}

// "  0  NOMBRE   nota" lines: a table.
QString tabla(const QStringList& lineas)
{
    QString r = QStringLiteral(".TS\nl l l.\n");
    for (const QString& linea : lineas) {
        QStringList celdas = linea.trimmed().split(QRegularExpression(QStringLiteral(" {2,}")));
        while (celdas.size() < 3)
            celdas << QString();
        for (QString& c : celdas)
            c = roff(c);
        r += celdas.mid(0, 3).join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return r + QStringLiteral(".TE\n");
}

QString parrafo(const QStringList& lineas) { return QStringLiteral(".PP\n") + roff(lineas.join(' ').simplified()) + '\n'; }

// The usage lines kept as printed, without "Uso: " (five columns, also taken from the lines
// that go on below it).
QString uso(const QStringList& lineas)
{
    QString r = QStringLiteral(".nf\n");
    for (const QString& l : lineas)
        r += cabeza(l.startsWith(QStringLiteral("Uso: ")) || l.startsWith(QStringLiteral("     ")) ? l.mid(5) : l) + '\n';
    return r + QStringLiteral(".fi\n");
}

QString titulo(const QString& t) { return QLatin1Char('"') + roff(t) + QLatin1Char('"'); }

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() != 5) {
        std::fprintf(stderr, "uso: manual_envio_cli ENVIO_CLI SECCIONES_EXTRA VERSION FECHA\n");
        return 2;
    }
    const QString programa = a[1];
    QFile extra(a[2]);
    if (!extra.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "manual_envio_cli: no se puede leer %s\n", qPrintable(a[2]));
        return 1;
    }

    const QList<Bloque> general = bloques(ayuda(programa, {QStringLiteral("--help")}));
    QString sinopsis, descripcion, opciones, tipos, estados, ordenes;
    QStringList palabras;
    for (const Bloque& b : general) {
        if (b.titulo.isEmpty() && !b.lineas.isEmpty() && b.lineas.first().startsWith(QStringLiteral("Uso: ")))
            sinopsis += uso(b.lineas);
        else if (b.titulo.isEmpty())
            descripcion += parrafo(b.lineas);
        else if (b.titulo.startsWith(QStringLiteral("Opciones")))
            opciones += items(b.lineas);
        else if (b.titulo.startsWith(QStringLiteral("Tipos")))
            tipos += QStringLiteral(".PP\n") + roff(b.titulo) + QStringLiteral(":\n") + tabla(b.lineas);
        else if (b.titulo.startsWith(QStringLiteral("Estado de salida")))
            estados += items(b.lineas);
        else if (b.titulo.startsWith(QStringLiteral("Órdenes"))) {
            ordenes += QStringLiteral(".PP\n") + roff(b.titulo) + QStringLiteral(":\n") + items(b.lineas);
            for (const QString& l : b.lineas)
                if (l.startsWith(QStringLiteral("  ")) && l.at(2) != QLatin1Char(' '))
                    palabras << l.trimmed().section(QLatin1Char(' '), 0, 0);
        } else
            descripcion += QStringLiteral(".PP\n") + roff(b.titulo) + QStringLiteral(":\n") + items(b.lineas);
    }

    QString porOrden;
    for (const QString& palabra : palabras) {
        porOrden += QStringLiteral(".SH ") + titulo(QStringLiteral("ENVIO-CLI ") + palabra.toUpper()) + QLatin1Char('\n');
        for (const Bloque& b : bloques(ayuda(programa, {palabra, QStringLiteral("--help")}))) {
            if (b.titulo.isEmpty() && !b.lineas.isEmpty() && b.lineas.first().startsWith(QStringLiteral("Uso: ")))
                porOrden += uso(b.lineas);
            else if (b.titulo.isEmpty())
                porOrden += parrafo(b.lineas);
            else
                porOrden += QStringLiteral(".SS ") + titulo(b.titulo) + QLatin1Char('\n') + items(b.lineas);
        }
    }

    QString pagina = QStringLiteral("'\\\" t\n.\\\" Made from envio-cli --help by manual_envio_cli; do not edit.\n") +
                     QStringLiteral(".TH ENVIO\\-CLI 1 \"%1\" \"envio %2\" \"Órdenes de usuario\"\n").arg(a[4], roff(a[3])) +
                     QStringLiteral(".nh\n.SH NOMBRE\nenvio\\-cli \\- copia una columna de registros entre compañías, sin ventana\n") +
                     QStringLiteral(".SH SINOPSIS\n") + sinopsis + QStringLiteral(".SH DESCRIPCIÓN\n") + descripcion +
                     ordenes + QStringLiteral(".SH OPCIONES\n") + opciones + QStringLiteral(".SH TIPOS\n") + tipos +
                     porOrden + QStringLiteral(".SH \"ESTADO DE SALIDA\"\n") + estados +
                     QString::fromUtf8(extra.readAll());
    const QByteArray bytes = pagina.toUtf8();
    if (std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout) != std::size_t(bytes.size()) ||
        std::fflush(stdout) != 0)
        return 1;
    return 0;
}

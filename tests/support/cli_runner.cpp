/*
 * Runs envio-cli for tests in one of two ways: in this process through ejecutarCli with captured
 * streams and a fixed environment, or as a child QProcess of the built program. Either way the
 * result is gathered into a CliRun. Both ways point XDG_STATE_HOME at one temporary directory,
 * shared by every run of the test program unless the caller supplies its own value. CliRun's
 * helpers then read counts, the journal run id and the JSON form back out of the captured standard
 * output.
 */
#include "tests/support/cli_runner.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <optional>
#include <sstream>
#include <stdexcept>

#include "cli/ejecutor.h"

int CliRun::cuenta(const QString& rotulo) const
{
    // The label is escaped so its characters match literally. After it, any text up to a colon on
    // the same line may follow, then blanks and the digits: rotulo "Escritas" matches "Escritas en
    // destino:   12" and gives 12. Only the first match in out counts.
    const auto m = QRegularExpression(QRegularExpression::escape(rotulo) + QStringLiteral("[^:\\n]*:\\s+(\\d+)")).match(out);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

std::int64_t CliRun::ejecucion() const
{
    // Either phrasing the summary can use ends in the id, and the first match in out wins.
    const auto m = QRegularExpression(QStringLiteral("Diario: (?:ejecución|esta reversión es la ejecución) (\\d+)"))
                       .match(out);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

QJsonObject CliRun::json() const
{
    QJsonParseError error;
    const QJsonDocument d = QJsonDocument::fromJson(outBytes, &error);
    // The output is accepted only when it parses as one object and is exactly one line ending in a
    // newline. Pretty-printed or multi-line output gives an empty object even though it parses.
    if (error.error != QJsonParseError::NoError || !d.isObject() || !outBytes.endsWith('\n') ||
        outBytes.count('\n') != 1)
        return {};
    return d.object();
}

QString privateStateHome()
{
    // Being a function-local static, the directory is created on the first call and kept for the
    // whole program. Every run shares it, and it is removed when the program exits.
    static QTemporaryDir estado;
    return estado.path();
}

CliRun runCli(const std::vector<std::string>& args, const std::map<std::string, std::string>& variables,
              bool errorIsTerminal)
{
    EntornoCli entorno;
    entorno.errorEsTerminal = errorIsTerminal;
    const std::string estado = privateStateHome().toStdString();
    // The lambda captures copies of the map and the path, so it does not depend on the caller's
    // objects. Any name not in variables reads as unset, except XDG_STATE_HOME, which falls back
    // to the private directory.
    entorno.variable = [variables, estado](const std::string& n) -> std::optional<std::string> {
        auto it = variables.find(n);
        if (it == variables.end() && n == "XDG_STATE_HOME")
            return estado;
        return it == variables.end() ? std::nullopt : std::optional(it->second);
    };
    // Never asked: a test must not wait for a terminal.
    entorno.preguntarClave = [](const std::string&) -> std::string { throw std::logic_error("password asked"); };
    std::ostringstream out, err;
    CliRun c;
    // The exit status is whatever ejecutarCli returns, and the streams are read only after it has
    // finished.
    c.estado = ejecutarCli(args, out, err, entorno);
    c.outBytes = QByteArray::fromStdString(out.str());
    c.errBytes = QByteArray::fromStdString(err.str());
    c.out = QString::fromUtf8(c.outBytes);
    c.err = QString::fromUtf8(c.errBytes);
    return c;
}

QString cliProgram() { return QCoreApplication::applicationDirPath() + QStringLiteral("/../envio-cli"); }

QProcessEnvironment cliEnvironment(const std::map<QString, QString>& variables)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_STATE_HOME"), privateStateHome());
    for (const auto& [nombre, valor] : variables)
        env.insert(nombre, valor);
    return env;
}

QStringList toArguments(const std::vector<std::string>& args)
{
    QStringList lista;
    for (const auto& a : args)
        lista << QString::fromStdString(a);
    return lista;
}

QProcess* startCliProcess(const QStringList& prefix, const QStringList& args, const QProcessEnvironment& env,
                          QObject* parent)
{
    auto* p = new QProcess(parent);
    p->setProcessEnvironment(env);
    p->setStandardInputFile(QProcess::nullDevice());
    QStringList a = prefix;
    a << cliProgram() << args;
    // The first element of prefix is the program started, or the CLI itself when prefix is empty;
    // the rest become its arguments. For example, prefix {setpriv, --x} starts setpriv with --x,
    // then the CLI path, then args.
    p->start(a.takeFirst(), a);
    return p;
}

CliRun runCliProcess(const QStringList& args, const QProcessEnvironment& env, const QString& workingDirectory,
                     const QString& stdoutFile)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
    if (!stdoutFile.isEmpty())
        p.setStandardOutputFile(stdoutFile);
    p.start(cliProgram(), args);
    CliRun r;
    // On a timeout or an abnormal exit the CliRun is returned as constructed, so estado stays -1
    // and the output stays empty.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.estado = p.exitCode();
    // When stdoutFile is given, the output went to that file and outBytes comes back empty.
    r.outBytes = p.readAllStandardOutput();
    r.errBytes = p.readAllStandardError();
    r.out = QString::fromUtf8(r.outBytes);
    r.err = QString::fromUtf8(r.errBytes);
    return r;
}

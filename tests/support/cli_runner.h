#pragma once
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What one envio-cli run left: its exit status (-1 when it did not end by itself within the
// time allowed) and its output, as text and as the bytes it wrote.
struct CliRun {
    int estado = -1;
    QString out, err;
    QByteArray outBytes, errBytes;

    // A count of the summary, by the start of its label; -1 when missing.
    int cuenta(const QString& rotulo) const;
    // The run id the summary gives for the journal; -1 when none.
    std::int64_t ejecucion() const;
    QString todo() const { return out + "\n---\n" + err; }
    // --json: standard output is one JSON object on one line; empty when it is not.
    QJsonObject json() const;
};

// The state directory every run of the test program gets unless it is given another: a
// temporary directory, so that no test run writes the journal of the user running the tests.
QString privateStateHome();

// envio-cli in this process: `variables` is its whole environment, XDG_STATE_HOME
// privateStateHome() unless given; a password is never asked.
CliRun runCli(const std::vector<std::string>& args, const std::map<std::string, std::string>& variables,
              bool errorIsTerminal = false);

// The built envio-cli beside the test programs.
QString cliProgram();
// The test's environment with XDG_STATE_HOME set to privateStateHome() and `variables` added.
QProcessEnvironment cliEnvironment(const std::map<QString, QString>& variables = {});
// envio-cli as a process of its own started with `prefix` (a wrapper such as setpriv, empty for
// none), stdin not a terminal; the caller waits for it. Owned by `parent`.
QProcess* startCliProcess(const QStringList& prefix, const QStringList& args, const QProcessEnvironment& env,
                          QObject* parent);
// The same, waited for (two minutes at most), in `workingDirectory` when given, stdout to
// `stdoutFile` when given.
CliRun runCliProcess(const QStringList& args, const QProcessEnvironment& env, const QString& workingDirectory = {},
                     const QString& stdoutFile = {});
QStringList toArguments(const std::vector<std::string>& args);

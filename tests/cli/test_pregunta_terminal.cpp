#include <QtTest>

#include <csignal>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tests/support/cli_runner.h"

// The built envio-cli on a pseudo-terminal, waiting at its no-echo password prompt: whatever
// signal ends it there, the terminal gets its echo back; and the waiting process has no core
// file to leave.
class TestPreguntaTerminal : public QObject {
    Q_OBJECT

    // Reads the terminal until `texto` shows up or 30 s pass.
    static bool esperar(int maestro, const std::string& texto)
    {
        std::string visto;
        QElapsedTimer reloj;
        reloj.start();
        while (reloj.elapsed() < 30000) {
            pollfd p{maestro, POLLIN, 0};
            if (poll(&p, 1, 200) > 0) {
                char buf[512];
                const ssize_t n = read(maestro, buf, sizeof buf);
                if (n <= 0)
                    return false;
                visto.append(buf, std::size_t(n));
                if (visto.find(texto) != std::string::npos)
                    return true;
            }
        }
        return false;
    }

    static bool conEco(int maestro)
    {
        termios t{};
        return tcgetattr(maestro, &t) == 0 && (t.c_lflag & ECHO);
    }

    static std::string limiteCore(pid_t pid)
    {
        std::ifstream f("/proc/" + std::to_string(pid) + "/limits");
        std::string linea;
        while (std::getline(f, linea))
            if (linea.rfind("Max core file size", 0) == 0)
                return linea;
        return {};
    }

private slots:
    void ecoVuelveConLaSenal_data()
    {
        QTest::addColumn<int>("senal");
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGQUIT") << int(SIGQUIT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }
    void ecoVuelveConLaSenal()
    {
        QFETCH(int, senal);
        const QByteArray programa = cliProgram().toLocal8Bit();
        const QByteArray estadoPrivado = privateStateHome().toLocal8Bit();
        QVERIFY(QFileInfo(QString::fromLocal8Bit(programa)).isExecutable());

        int maestro = -1;
        const pid_t pid = forkpty(&maestro, nullptr, nullptr, nullptr);
        QVERIFY(pid >= 0);
        if (pid == 0) {
            // Nothing is connected before both passwords are known: no server is needed.
            unsetenv("ENVIO_ORIGEN_CLAVE");
            unsetenv("ENVIO_DESTINO_CLAVE");
            setenv("XDG_STATE_HOME", estadoPrivado.constData(), 1);
            execl(programa.constData(), "envio-cli", "--origen-servidor", "127.0.0.1/1:/x", "--origen-usuario", "ana",
                  "--origen-compania", "001", "--destino-servidor", "127.0.0.1/1:/y", "--destino-usuario", "ana",
                  "--destino-compania", "002", "--tipo", "0", static_cast<char*>(nullptr));
            _exit(127);
        }
        QVERIFY(conEco(maestro));
        QVERIFY(esperar(maestro, "Clave de ana en el servidor origen: "));
        // The prompt has turned the echo off by the time its question is out.
        QTRY_VERIFY(!conEco(maestro));
        const std::string limite = limiteCore(pid);
        QVERIFY2(QString::fromStdString(limite).simplified().startsWith(QStringLiteral("Max core file size 0 0")),
                 limite.c_str());

        QCOMPARE(kill(pid, senal), 0);
        int estado = 0;
        QCOMPARE(waitpid(pid, &estado, 0), pid);
        QVERIFY(WIFSIGNALED(estado));
        QCOMPARE(WTERMSIG(estado), senal);
        QVERIFY(!WCOREDUMP(estado));
        QVERIFY2(conEco(maestro), "the terminal was left without echo");
        close(maestro);
    }
};

QTEST_GUILESS_MAIN(TestPreguntaTerminal)
#include "test_pregunta_terminal.moc"

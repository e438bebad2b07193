#include <QtTest>

#include <cstdlib>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/client_environment.h"
#include "core/no_core_dumps.h"
#include "core/wipe.h"

// What both programs do to themselves at start.
class TestProcessGuard : public QObject {
    Q_OBJECT

    // Runs `body` in a child process and gives its exit status (-1 when it did not exit).
    template <class F>
    static int inChild(F body)
    {
        const pid_t pid = fork();
        if (pid == 0)
            _exit(body());
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private slots:
    void nonDumpable()
    {
        // The test process itself is dumpable: the change below is the function's doing.
        QCOMPARE(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
        const int status = inChild([] {
            if (!makeProcessNonDumpable())
                return 1;
            if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0)
                return 2;
            rlimit core{};
            if (getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0 || core.rlim_max != 0)
                return 3;
            return 0;
        });
        QCOMPARE(status, 0);
    }

    void clientCredentialVariablesDropped()
    {
        qputenv("ISC_USER", "SYSDBA");
        qputenv("ISC_PASSWORD", "masterkey");
        qputenv("ENVIO_SOP_CLAVE", "propia");
        QCOMPARE(dropClientCredentialVariables(), 2);
        QVERIFY(!std::getenv("ISC_USER"));
        QVERIFY(!std::getenv("ISC_PASSWORD"));
        // Our own settings stay.
        QCOMPARE(qgetenv("ENVIO_SOP_CLAVE"), QByteArray("propia"));
        QCOMPARE(dropClientCredentialVariables(), 0);
        // Set to nothing still counts as set for the client.
        qputenv("ISC_PASSWORD", "");
        QCOMPARE(dropClientCredentialVariables(), 1);
        QVERIFY(!std::getenv("ISC_PASSWORD"));
        qunsetenv("ENVIO_SOP_CLAVE");
    }

    void wipeEmpties()
    {
        std::string secret = "Secreto_77";
        wipe(secret);
        QVERIFY(secret.empty());
        std::string empty;
        wipe(empty);
        QVERIFY(empty.empty());
    }
};

QTEST_GUILESS_MAIN(TestProcessGuard)
#include "test_process_guard.moc"

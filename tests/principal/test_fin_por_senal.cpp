// SIGTERM, SIGINT and SIGHUP end the window as its close box does, with a non-zero status, and
// not the client library's way (shutting the connections and leaving the window on them).
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <csignal>
#include <map>
#include <unistd.h>

#include "core/cifrado.h"
#include "db/database.h"
#include "db/query.h"
#include "fixtures/fixtures.h"
#include "principal/busqueda_compania.h"
#include "principal/fin_por_senal.h"
#include "principal/fprincipal.h"
#include "tests/support/message_recorder.h"
#include "tests/support/server_temp_dir.h"

using db::Value;

namespace {

const std::string kUser = "OPERADOR";
const std::string kPassword = "Clave1";
constexpr int kFacturas = 3;

// Whether the process has a handler of its own for `signal` (its SigCgt mask).
bool catches(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

} // namespace

class TestFinPorSenal : public QObject {
    Q_OBJECT

    fixtures::TestServer server_ = fixtures::TestServer::fromEnvironment();
    ServerTempDir tmp_;
    std::map<std::string, std::string> entries_;
    std::string registry_;

    std::string companyPath(const std::string& server) const { return entries_.at(server) + "/datos/001/tavlora.fdb"; }

    std::vector<std::pair<std::string, Value>> read(const std::string& server, const std::string& sql) const
    {
        db::Database d;
        d.setPath(companyPath(server));
        d.params().set("User_Name", "SYSDBA");
        d.params().set("password", server_.sysdbaPassword);
        db::Query q(d, d.defaultTransaction());
        q.setSql(sql);
        if (sql.find('?') != std::string::npos)
            q.setParam(0, Value::exact(0));
        std::vector<std::pair<std::string, Value>> rows;
        for (q.open(); !q.eof(); q.next())
            rows.emplace_back(q.asString(0), q.field(1));
        return rows;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp_.isValid());
        fixtures::createUser(server_, kUser, kPassword);
        fixtures::ServerOptions o;
        o.rowsPerKind = 30;
        fixtures::buildServer(tmp_.path() / "A", o);
        entries_["A"] = server_.entry(tmp_.path() / "A");
        o.originHalf = false;
        fixtures::buildServer(tmp_.path() / "B", o);
        entries_["B"] = server_.entry(tmp_.path() / "B");
        registry_ = (tmp_.path() / "registry.reg").string();
        fixtures::buildInstallation(tmp_.path() / "instalacion", {entries_["A"], entries_["B"]}, registry_);
        qputenv("ENVIO_REGISTRY", QByteArray::fromStdString(registry_));
    }

    // The program itself, waiting in its sign-in window after its first connection: each
    // signal ends it promptly, through its own ending, with 128 + the signal's number.
    void endsTheProgram_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void endsTheProgram()
    {
        QFETCH(int, signal);
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../envio");
        QVERIFY2(QFile::exists(program), "build the envio program first");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ENVIO_REGISTRY"), QString::fromStdString(registry_));
        p.setProcessEnvironment(env);
        p.start(program, {});
        QVERIFY(p.waitForStarted());
        // SIGHUP is ours alone: once it is caught, ours are in place over the library's.
        QTRY_VERIFY_WITH_TIMEOUT(catches(p.processId(), SIGHUP), 20000);
        QTest::qWait(300); // the sign-in window up
        QCOMPARE(p.state(), QProcess::Running);
        ::kill(pid_t(p.processId()), signal);
        QVERIFY2(p.waitForFinished(10000), "the program did not end");
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 128 + signal);
    }

    // A signal in the middle of a send: the row in flight is committed whole, the next one is
    // never started, no completion message, the window closed, the status 128 + SIGTERM; and the
    // connections are still sound (the client library's handler did not shut them).
    void duringASend()
    {
        const std::string sql = "select fact_id, fact_obs from facturas where fact_obs is not null and fact_id > ?";
        const auto origin = read("A", sql);
        const auto before = read("B", "select fact_id, fact_obs from facturas");
        QVERIFY(origin.size() > 20);

        MessageRecorder boxes;
        Tfprincipal w;
        FinPorSenal fin(60); // after the window's first connection, as the program does
        w.FPrimeraVez = false;
        w.FServidorOrigen = entries_["A"];
        w.FServidorDestino = entries_["B"];
        w.FUsuarioOrigen = w.FUsuarioDestino = kUser;
        w.FClaveOrigen = w.FClaveDestino = Cifrar(kPassword);
        w.LCiaOri->setKeyValue("001");
        w.LCiaDes->setKeyValue("001");
        w.Tipo->setCurrentIndex(kFacturas);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        boxes.clear();

        constexpr int kAt = 10; // the signal comes while the 10th row is handled
        connect(w.ProgressBar1, &QProgressBar::valueChanged, this, [](int v) {
            if (v == kAt)
                ::kill(::getpid(), SIGTERM);
        });
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(60000);
        QTimer::singleShot(0, &w, [&] { QTest::mouseClick(w.SpeedButton1, Qt::LeftButton); });
        const int code = QCoreApplication::exec();
        guard.stop();

        QCOMPARE(code, 128 + SIGTERM);
        QCOMPARE(FinPorSenal::senal(), int(SIGTERM));
        QVERIFY(!w.isVisible());
        QCOMPARE(boxes.texts(), QStringList());
        QCOMPARE(w.ProgressBar1->value(), kAt);

        // The first kAt origin rows written (those whose key the destination holds), no other.
        std::map<std::string, Value> expected(before.begin(), before.end());
        for (int i = 0; i < kAt; ++i)
            if (auto it = expected.find(origin[size_t(i)].first); it != expected.end())
                it->second = origin[size_t(i)].second;
        const auto after = read("B", "select fact_id, fact_obs from facturas");
        QCOMPARE(after.size(), expected.size());
        int written = 0;
        for (const auto& [key, value] : after) {
            QVERIFY2(value == expected.at(key), key.c_str());
            written += !(value == std::map<std::string, Value>(before.begin(), before.end()).at(key));
        }
        QVERIFY(written > 0);

        // The window's own connections still answer.
        db::Query q(w.DBEnvio, w.DBEnvio.defaultTransaction());
        q.setSql("select count(*) from facturas");
        q.open();
        QCOMPARE(q.asString(0), std::to_string(after.size()));
    }
};

QTEST_MAIN(TestFinPorSenal)
#include "test_fin_por_senal.moc"

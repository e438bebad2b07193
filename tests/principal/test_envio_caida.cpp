// The server goes away in the middle of a transfer over TCP: the operator sees the error,
// every row before it stays committed, none is half written, and a new press after the
// server is back completes the copy. The test runs a server of its own, to kill it.
#include <QToolButton>
#include <QtTest>

#include <csignal>
#include <unistd.h>

#include "core/guard.h"
#include "core/cifrado.h"
#include "ctrlacceso/facceso.h"
#include "db/database.h"
#include "db/query.h"
#include "fixtures/fixtures.h"
#include "principal/busqueda_compania.h"
#include "transfer/conexion_companias.h"
#include "principal/fprincipal.h"
#include "transfer/transferencia.h"
#include "tests/support/killable_server.h"
#include "tests/support/message_recorder.h"
#include "tests/support/server_temp_dir.h"

#include <QComboBox>
#include <QLineEdit>

namespace {

// Kills the server before the work of one row, as if it fell over right then.
class KillAtRow : public ObservadorEnvio {
public:
    KillAtRow(int row, pid_t pid) : row_(row), pid_(pid) {}
    void paso() override
    {
        if (++seen_ == row_)
            ::kill(pid_, SIGKILL);
    }

private:
    int row_, seen_ = 0;
    pid_t pid_;
};

} // namespace

class TestEnvioCaida : public QObject {
    Q_OBJECT
    ServerTempDir tmp;
    KillableServer server{tmp.path() / "server"};

    std::string entry(const char* side) const
    {
        return server.entry(tmp.path() / side);
    }
    std::vector<std::pair<std::string, db::Value>> recibos(const char* side)
    {
        db::Database d;
        d.setPath(entry(side) + "/datos/001/tavlora.fdb");
        d.params().set("User_Name", "SYSDBA");
        d.params().set("password", server.sysdbaPassword());
        db::Query q(d, d.defaultTransaction());
        q.setSql("SELECT RECA_ID, RECA_OBS FROM RECIBOS_CAJA");
        std::vector<std::pair<std::string, db::Value>> out;
        for (q.open(); !q.eof(); q.next())
            out.emplace_back(q.asString(0), q.field(1));
        return out;
    }
    void signIn(Tfprincipal& w)
    {
        w.FServidorOrigen = entry("A");
        w.FServidorDestino = entry("B");
        w.FUsuarioOrigen = w.FUsuarioDestino = "SYSDBA";
        w.FClaveOrigen = w.FClaveDestino = Cifrar(server.sysdbaPassword());
    }

private slots:
    void initTestCase()
    {
        fixtures::ServerOptions a, b;
        a.rowsPerKind = b.rowsPerKind = 150;
        b.originHalf = false;
        fixtures::buildServer(tmp.path() / "A", a);
        fixtures::buildServer(tmp.path() / "B", b);
        server.start();
    }

    void serverKilledMidTransfer()
    {
        MessageRecorder rec;
        const auto origin = recibos("A");
        const auto before = recibos("B");
        Tfprincipal w;
        signIn(w);
        w.LCiaOri->setKeyValue("001");
        w.LCiaDes->setKeyValue("001");
        w.Tipo->setCurrentIndex(4);
        w.Desde->setText("0");
        rec.clear();

        // The window's send action, with an observer that pulls the plug at row 60.
        const int killAt = 60;
        KillAtRow killer(killAt, server.pid());
        guarded([&] {
            conectarCompanias(w.DbCia, w.DBEnvio, {w.FServidorOrigen, "SYSDBA", w.FClaveOrigen, "001"},
                              {w.FServidorDestino, "SYSDBA", w.FClaveDestino, "001"});
            Transferencia(w.QAuditor, *w.CDestino).ejecutar(4, "0", killer);
        });
        QCOMPARE(rec.messages().size(), 1);
        QVERIFY2(rec.messages()[0].startsWith("Se presento el siguiente error: "), qPrintable(rec.messages()[0]));

        // A killed server may linger as a zombie with nobody to reap it: it is gone all the same.
        server.start();
        const auto after = recibos("B");
        QCOMPARE(after.size(), before.size());
        // Origin rows in the order sent (the non-null observations); rows 1..59 were done.
        std::vector<std::pair<std::string, db::Value>> sent;
        for (const auto& r : origin)
            if (!r.second.isNull())
                sent.push_back(r);
        std::map<std::string, db::Value> done, untouched;
        for (size_t i = 0; i < sent.size(); ++i)
            (i + 1 < size_t(killAt) ? done : untouched)[sent[i].first] = sent[i].second;
        for (size_t i = 0; i < after.size(); ++i) {
            const std::string& key = after[i].first;
            if (done.count(key))
                QVERIFY2(after[i].second == done[key], key.c_str());
            else
                QVERIFY2(after[i].second == before[i].second, key.c_str());
        }

        // A new press, once the server is back, completes the copy.
        rec.clear();
        signIn(w);
        w.show();
        QTest::mouseClick(w.SpeedButton1, Qt::LeftButton);
        QCOMPARE(rec.texts(), QStringList{QStringLiteral("Proceso de envio de información concluído.")});
        const auto final_ = recibos("B");
        std::map<std::string, db::Value> all(done);
        all.insert(untouched.begin(), untouched.end());
        for (size_t i = 0; i < final_.size(); ++i) {
            const std::string& key = final_[i].first;
            QVERIFY2(final_[i].second == (all.count(key) ? all[key] : before[i].second), key.c_str());
        }
    }

    void cleanupTestCase()
    {
        server.stop();
    }
};

QTEST_MAIN(TestEnvioCaida)
#include "test_envio_caida.moc"

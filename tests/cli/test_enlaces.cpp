// envio-cli over links that fail as real ones do, against the private server, as real
// processes: a link that goes silent in the middle of a run (the latency proxy frozen), a
// server that never answers a connection, and signals at random moments. Each ends within its
// bound, with whole blocks written, the journal agreeing, and a later run completing.
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/ejecutor.h"
#include "db/database.h"
#include "db/query.h"
#include "fixtures/fixtures.h"
#include "fixtures/schema.h"
#include "journal/diario.h"
#include "journal/sqlite.h"
#include "tests/support/cli_runner.h"
#include "tests/support/fake_listener.h"
#include "tests/support/journal_samples.h"
#include "tests/support/killable_server.h"
#include "tests/support/latency_proxy.h"
#include "tests/support/server_temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* Usuario = "ENVIO_ENLACES";
constexpr const char* Clave = "Clave_Enlaces_27";
constexpr int FilasLargas = 1200; // RECIBOS rows with 900-byte values: a few dozen blocks
// More origin than the block engine reads ahead (8 MB): behind a frozen origin it has to stall.
constexpr int FilasMuchas = 12000;

// The ports this test's proxies take: after the private server's own.
int puertoBase()
{
    const int servidor = qEnvironmentVariableIntValue("ENVIO_TEST_PORT");
    return (servidor > 0 ? servidor : 3050) + 10;
}

// A process of envio-cli of our own making: the exact way it ended, as waitpid tells it.
struct Fin {
    bool termino = false;  // ended within the time allowed
    bool porSenal = false; // killed by a signal (never handled)
    int estado = -1;       // exit status, or the signal that killed it
    QString out, err;
    double segundos = 0;
};

class Hijo {
public:
    Hijo(const QStringList& args, const QProcessEnvironment& env, const fs::path& dir)
        : out_(dir / "out.txt"), err_(dir / "err.txt")
    {
        std::vector<std::string> a{cliProgram().toStdString()}, e;
        for (const QString& s : args)
            a.push_back(s.toStdString());
        for (const QString& s : env.toStringList())
            e.push_back(s.toStdString());
        std::vector<char*> av, ev;
        for (auto& s : a)
            av.push_back(s.data());
        av.push_back(nullptr);
        for (auto& s : e)
            ev.push_back(s.data());
        ev.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // As a shell or systemd starts it: the three signals at their default, none blocked
        // (a test runner in the background may have them ignored, and that is inherited).
        posix_spawnattr_t at;
        posix_spawnattr_init(&at);
        sigset_t porDefecto, ninguna;
        sigemptyset(&porDefecto);
        sigaddset(&porDefecto, SIGINT);
        sigaddset(&porDefecto, SIGTERM);
        sigaddset(&porDefecto, SIGHUP);
        sigemptyset(&ninguna);
        posix_spawnattr_setsigdefault(&at, &porDefecto);
        posix_spawnattr_setsigmask(&at, &ninguna);
        posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        reloj_.start();
        if (posix_spawn(&pid_, av[0], &fa, &at, av.data(), ev.data()) != 0)
            pid_ = -1;
        posix_spawnattr_destroy(&at);
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Hijo()
    {
        if (pid_ > 0 && !fin_) {
            ::kill(pid_, SIGKILL);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
    }
    pid_t pid() const { return pid_; }
    bool vivo()
    {
        if (fin_ || pid_ <= 0)
            return false;
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            guardar(st);
            return false;
        }
        return true;
    }
    void senal(int s) { ::kill(pid_, s); }
    Fin esperar(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (vivo() && t.elapsed() < ms)
            QThread::msleep(20);
        if (!fin_) {
            ::kill(pid_, SIGKILL);
            int st = 0;
            ::waitpid(pid_, &st, 0);
            fin_ = Fin{};
        }
        Fin f = *fin_;
        f.out = leer(out_);
        f.err = leer(err_);
        return f;
    }

private:
    static QString leer(const fs::path& p)
    {
        QFile f(QString::fromStdString(p.string()));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    void guardar(int st)
    {
        Fin f;
        f.termino = true;
        f.segundos = double(reloj_.elapsed()) / 1000.0;
        if (WIFSIGNALED(st)) {
            f.porSenal = true;
            f.estado = WTERMSIG(st);
        } else {
            f.estado = WEXITSTATUS(st);
        }
        fin_ = f;
    }
    fs::path out_, err_;
    pid_t pid_ = -1;
    QElapsedTimer reloj_;
    std::optional<Fin> fin_;
};

int cuenta(const QString& texto, const QString& rotulo)
{
    const auto m = QRegularExpression(QRegularExpression::escape(rotulo) + QStringLiteral(":\\s+(\\d+)")).match(texto);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

std::int64_t ejecucionDe(const QString& out)
{
    const auto m = QRegularExpression(QStringLiteral("Diario: (?:ejecución|esta reversión es la ejecución) (\\d+)"))
                       .match(out);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

} // namespace

class TestEnlaces : public QObject {
    Q_OBJECT

    fixtures::TestServer server_;
    int puertoServidor_ = 0;
    std::unique_ptr<ServerTempDir> tmp_;
    fs::path origen_, origenGrande_;
    std::unique_ptr<KillableServer> plano_; // a server that does not encrypt, once asked for
    int n_ = 0;

    fixtures::ServerOptions opciones(bool origen) const
    {
        fixtures::ServerOptions o;
        o.companies = {{"001", "Compa\xf1\xed" "a Andina S.A."}};
        o.rowsPerKind = 10;
        o.lookupUsers = {Usuario};
        o.originHalf = origen;
        return o;
    }

    std::unique_ptr<db::Database> compania(const fs::path& servidor) const
    {
        auto d = std::make_unique<db::Database>();
        d->setPath(server_.entry(servidor / "datos" / "001" / "tavlora.fdb"));
        d->params().set("User_Name", "SYSDBA");
        d->params().set("password", server_.sysdbaPassword);
        d->connect();
        return d;
    }

    // Every RECIBOS row of this side back to a value of its own, unlike the other side's (the
    // per-row engine writes and counts a row even when it already holds the value).
    void reponer(const fs::path& servidor, bool origen) const
    {
        auto d = compania(servidor);
        d->execute(std::string("update RECIBOS_CAJA set RECA_OBS = '") + (origen ? "Origen " : "Destino ") +
                   "' || RECA_ID where RECA_ID < 500000");
        d->execute(std::string("update RECIBOS_CAJA set RECA_OBS = rpad('") + (origen ? "Origen " : "Destino ") +
                   "' || RECA_ID || ' ', 900, 'abcdefghij') where RECA_ID >= 500000");
        d->disconnect();
    }

    // Many RECIBOS rows with long values, different on each side: a run of several blocks.
    void crecer(const fs::path& servidor, bool origen, int filas = FilasLargas) const
    {
        const auto& t = fixtures::schema::companyTable("RECIBOS_CAJA");
        std::string columnas = t.columns[0].name, valores = ":i";
        for (std::size_t i = 1; i < t.columns.size(); ++i) {
            columnas += ", " + t.columns[i].name;
            valores += ", " + t.columns[i].name;
        }
        auto d = compania(servidor);
        d->execute("execute block as declare i integer = 500000; begin while (i < " + std::to_string(500000 + filas) +
                   ") do begin insert into RECIBOS_CAJA (" + columnas + ") select " + valores +
                   " from RECIBOS_CAJA where RECA_ID = 100; i = i + 1; end end");
        d->execute(std::string("update RECIBOS_CAJA set RECA_OBS = rpad('") + (origen ? "Origen " : "Destino ") +
                   "' || RECA_ID || ' ', 900, 'abcdefghij') where RECA_ID >= 500000");
        d->disconnect();
    }

    fs::path nuevoDestino(int filas = FilasLargas)
    {
        const fs::path dir = tmp_->path() / ("destino" + std::to_string(++n_));
        fixtures::buildServer(dir, opciones(false));
        crecer(dir, false, filas);
        return dir;
    }
    // An origin of FilasMuchas long rows, built the first time a test needs it.
    const fs::path& origenGrande()
    {
        if (origenGrande_.empty()) {
            origenGrande_ = tmp_->path() / "origen-grande";
            fixtures::buildServer(origenGrande_, opciones(true));
            crecer(origenGrande_, true, FilasMuchas);
        }
        return origenGrande_;
    }

    std::map<std::int64_t, std::string> recibos(const fs::path& servidor) const
    {
        auto d = compania(servidor);
        db::Query q(*d, d->defaultTransaction());
        q.setSql("select RECA_ID, RECA_OBS from RECIBOS_CAJA");
        std::map<std::int64_t, std::string> r;
        for (q.open(); !q.eof(); q.next())
            r[std::stoll(q.asString(0))] = q.field(1).isNull() ? "<null>" : q.asString(1);
        q.close();
        d->disconnect();
        return r;
    }

    static std::size_t distintas(const std::map<std::int64_t, std::string>& a, const std::map<std::int64_t, std::string>& b)
    {
        std::size_t n = 0;
        for (const auto& [k, v] : a)
            n += b.count(k) == 0 || b.at(k) != v;
        return n;
    }

    // "127.0.0.1/PORT:dir" through a proxy, or the server's own entry.
    std::string entrada(const fs::path& dir, const LatencyProxy* proxy) const
    {
        return proxy ? proxy->entry(server_, dir) : server_.entry(dir);
    }

    QStringList envio(const fs::path& destino, const std::string& diario, const LatencyProxy* porOrigen,
                      const LatencyProxy* porDestino, QStringList mas = {}, const fs::path& origen = {}) const
    {
        return QStringList{QStringLiteral("--origen-servidor"),
                           QString::fromStdString(entrada(origen.empty() ? origen_ : origen, porOrigen)),
                           QStringLiteral("--origen-usuario"), QString::fromLatin1(Usuario),
                           QStringLiteral("--origen-compania"), QStringLiteral("001"),
                           QStringLiteral("--destino-servidor"), QString::fromStdString(entrada(destino, porDestino)),
                           QStringLiteral("--destino-usuario"), QString::fromLatin1(Usuario),
                           QStringLiteral("--destino-compania"), QStringLiteral("001"),
                           QStringLiteral("--tipo"), QStringLiteral("RECIBOS"),
                           QStringLiteral("--diario"), QString::fromStdString(diario)} +
               mas;
    }

    static QProcessEnvironment entorno()
    {
        return cliEnvironment({{QStringLiteral("ENVIO_ORIGEN_CLAVE"), QString::fromLatin1(Clave)},
                               {QStringLiteral("ENVIO_DESTINO_CLAVE"), QString::fromLatin1(Clave)}});
    }

    fs::path dirDe(const std::string& nombre) const
    {
        const fs::path d = tmp_->path() / ("proc-" + nombre + std::to_string(n_));
        fs::create_directories(d);
        return d;
    }

    Fin correr(const QStringList& args, const std::string& nombre) const
    {
        Hijo h(args, entorno(), dirDe(nombre));
        return h.esperar(180000);
    }

    // Waits until the destination holds `minimo` rows that differ from `antes`.
    bool esperarCambios(const fs::path& destino, const std::map<std::int64_t, std::string>& antes, std::size_t minimo,
                        Hijo& h) const
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000 && h.vivo()) {
            if (distintas(antes, recibos(destino)) >= minimo)
                return true;
            QThread::msleep(50);
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("ENVIO_TEST_SERVER"))
            QFAIL("needs the private test server (scripts/run-tests.sh starts it)");
        server_ = fixtures::TestServer::fromEnvironment();
        puertoServidor_ = std::stoi(server_.address.substr(server_.address.find('/') + 1));
        QVERIFY2(QFileInfo(LatencyProxy::program()).isExecutable(), qPrintable(LatencyProxy::program()));
        tmp_ = std::make_unique<ServerTempDir>();
        QVERIFY(tmp_->isValid());
        origen_ = tmp_->path() / "origen";
        fixtures::buildServer(origen_, opciones(true));
        crecer(origen_, true);
        fixtures::createUser(server_, Usuario, Clave);
    }

    void cleanupTestCase()
    {
        if (plano_)
            plano_->stop();
    }

    // A link that goes silent in the middle of a run: the watch cuts it after --espera-red, the
    // run stops with exit 1 within a few seconds of the bound, saying which side and why; the
    // destination holds exactly what the summary and the journal say; a later run completes,
    // and undoing both leaves the destination as it was, byte for byte.
    void enlaceCongelado_data()
    {
        QTest::addColumn<QString>("lado");
        QTest::addColumn<bool>("porFila");
        QTest::newRow("destination, block engine") << "destino" << false;
        QTest::newRow("origin, block engine") << "origen" << false;
        QTest::newRow("destination, per-row engine") << "destino" << true;
        QTest::newRow("origin, per-row engine") << "origen" << true;
    }
    void enlaceCongelado()
    {
        QFETCH(QString, lado);
        QFETCH(bool, porFila);
        // The block engine reads up to 8 MB of the origin ahead: it stalls behind a frozen origin
        // only where there is more than that. Behind a frozen destination, a few dozen blocks on
        // several connections can end before the freeze falls: it gets the large fixture too.
        const bool grande = !porFila;
        const fs::path origen = grande ? origenGrande() : origen_;
        const fs::path destino = nuevoDestino(grande ? FilasMuchas : FilasLargas);
        const auto antes = recibos(destino);
        const auto deOrigen = recibos(origen);
        const std::string diario = (tmp_->path() / ("diario" + std::to_string(n_) + ".sqlite")).string();
        const int base = puertoBase();
        // The block engine's whole run is a few dozen calls: slower hops keep it going long
        // after its first commit, where the freeze falls.
        const int retardo = porFila ? 2 : 10;
        LatencyProxy pOrigen(base + 1, puertoServidor_, retardo), pDestino(base + 3, puertoServidor_, retardo);
        const LatencyProxy& congelado = lado == QLatin1String("destino") ? pDestino : pOrigen;
        constexpr int Espera = 3;
        // The watch grants the destination's calls the lock wait on top of the bound.
        QStringList mas{QStringLiteral("--espera-red"), QString::number(Espera), QStringLiteral("--espera-bloqueo"),
                        QStringLiteral("1")};
        if (porFila)
            mas << QStringLiteral("--por-fila");

        Hijo h(envio(destino, diario, &pOrigen, &pDestino, mas, origen), entorno(), dirDe("congelado"));
        QVERIFY2(esperarCambios(destino, antes, 1, h), "the run never wrote");
        congelado.command("freeze");
        // The bound counts from the moment the run stopped getting anywhere. A frozen destination
        // stops it at once; behind a frozen origin it still writes the rows it already holds
        // (the client library and the engine read ahead), and stalls when it needs the next
        // ones: the start of the first second without traffic to the destination.
        QElapsedTimer t;
        t.start();
        qint64 quieto = lado == QLatin1String("destino") ? 0 : -1, ultimoCambio = 0;
        QString trafico = pDestino.command("stats");
        while (h.vivo() && t.elapsed() < 60000) {
            QThread::msleep(100);
            if (quieto >= 0)
                continue;
            const QString ahora = pDestino.command("stats");
            if (ahora != trafico) {
                trafico = ahora;
                ultimoCambio = t.elapsed();
            } else if (t.elapsed() - ultimoCambio >= 1000) {
                quieto = ultimoCambio;
            }
        }
        const Fin f = h.esperar(0);
        const double segundos = double(t.elapsed() - std::max<qint64>(quieto, 0)) / 1000.0;
        congelado.command("thaw");
        QVERIFY2(f.termino && !f.porSenal, qPrintable(f.out + f.err));
        QCOMPARE(f.estado, int(SalidaFilasConProblemas));
        QVERIFY2(quieto >= 0, "the run never stalled");
        QVERIFY2(segundos < Espera + 1 + 5, qPrintable(QString::number(segundos)));
        const QString porque = QStringLiteral("el servidor %1 no respondió en %2 s (--espera-red)").arg(lado).arg(Espera);
        QVERIFY2(f.out.contains(porque), qPrintable(f.out + f.err));

        // Whole blocks (or rows): the destination changed exactly where the summary says.
        const auto despues = recibos(destino);
        const std::size_t cambiadas = distintas(antes, despues);
        QVERIFY(cambiadas > 0);
        for (const auto& [k, v] : despues)
            if (v != antes.at(k))
                QCOMPARE(v, deOrigen.at(k));
        const std::int64_t primera = ejecucionDe(f.out);
        QVERIFY(primera > 0);
        {
            // A commit whose reply the frozen link swallowed may have been written: the journal
            // holds it as in doubt, never as confirmed or missing.
            auto d = Diario::abrir(diario, false);
            const auto e = d->ejecucion(primera);
            QVERIFY(e);
            QCOMPARE(e->estado, EstadoEjecucion::Detenida);
            const int actualizadas = cuenta(f.out, QStringLiteral("Actualizadas"));
            QVERIFY2(int(cambiadas) >= actualizadas && int(cambiadas) <= actualizadas + e->filasDudosas,
                     qPrintable(QStringLiteral("%1 changed, %2 reported, %3 in doubt")
                                    .arg(cambiadas)
                                    .arg(actualizadas)
                                    .arg(e->filasDudosas)));
            QVERIFY(e->filasAnotadas >= std::int64_t(cambiadas));
        }

        // Thawed, a later run completes; undoing both gives back the destination as it was.
        const Fin otra = correr(envio(destino, diario, nullptr, nullptr, {}, origen), "otra");
        QVERIFY2(otra.estado == SalidaBien, qPrintable(otra.out + otra.err));
        const auto completa = recibos(destino);
        for (const auto& [k, v] : deOrigen)
            if (k >= 500000)
                QCOMPARE(completa.at(k), v);
        const std::int64_t segunda = ejecucionDe(otra.out);
        for (const std::int64_t id : {segunda, primera}) {
            const Fin u = correr({QStringLiteral("deshacer"), QString::number(id), QStringLiteral("--diario"),
                                  QString::fromStdString(diario)},
                                 "deshacer");
            QVERIFY2(u.estado == SalidaBien, qPrintable(u.out + u.err));
        }
        QVERIFY(recibos(destino) == antes);
    }

    // Each side keeps its own bound (a plan's servers): a frozen destination allowed 8 s is cut
    // after its own 8 s (and the lock wait), not after the origin's 3 s, and the reason names
    // its bound.
    void esperaRedPorLado()
    {
        const fs::path destino = nuevoDestino();
        const auto antes = recibos(destino);
        const int base = puertoBase();
        LatencyProxy pOrigen(base + 1, puertoServidor_, 10), pDestino(base + 3, puertoServidor_, 10);
        const fs::path dir = dirDe("por-lado");
        const std::string clave = (dir / "clave").string();
        std::ofstream(clave) << Clave << "\n";
        fs::permissions(clave, fs::perms::owner_read | fs::perms::owner_write);
        const auto servidor = [&](const char* nombre, const fs::path& d, const LatencyProxy& p, int espera) {
            return std::string("[servidores.") + nombre + "]\nservidor = \"" + entrada(d, &p) + "\"\nusuario = \"" +
                   Usuario + "\"\nclave-archivo = \"" + clave + "\"\nespera-red = " + std::to_string(espera) + "\n\n";
        };
        const std::string plan = (dir / "plan.toml").string();
        std::ofstream(plan) << "[opciones]\nespera-bloqueo = 1\n\n" + servidor("norte", origen_, pOrigen, 3) +
                                   servidor("sur", destino, pDestino, 8) +
                                   "[[pares]]\norigen = \"norte\"\norigen-compania = \"001\"\ndestino = \"sur\"\n"
                                   "destino-compania = \"001\"\ntipos = [4]\n";
        const std::string diario = (dir / "diario.sqlite").string();

        Hijo h({QStringLiteral("plan"), QString::fromStdString(plan), QStringLiteral("--diario"),
                QString::fromStdString(diario)},
               entorno(), dirDe("por-lado-proc"));
        QVERIFY2(esperarCambios(destino, antes, 1, h), "the run never wrote");
        pDestino.command("freeze");
        QElapsedTimer t;
        t.start();
        while (h.vivo() && t.elapsed() < 60000)
            QThread::msleep(100);
        const Fin f = h.esperar(0);
        const double segundos = double(t.elapsed()) / 1000.0;
        pDestino.command("thaw");
        QVERIFY2(f.termino && !f.porSenal, qPrintable(f.out + f.err));
        QVERIFY2(f.estado != SalidaBien, qPrintable(f.out + f.err));
        QVERIFY2(f.out.contains(QStringLiteral("el servidor destino no respondió en 8 s (--espera-red)")),
                 qPrintable(f.out + f.err));
        QVERIFY2(segundos > 7 && segundos < 8 + 1 + 5, qPrintable(QString::number(segundos)));
    }

    // With --reintentos, a link cut by the watch is attached again after a pause and the run
    // goes on where it stopped: one run in the journal, every row counted once, the
    // destination equal to the origin.
    void reintentoTrasCongelar_data()
    {
        QTest::addColumn<QString>("lado");
        QTest::addColumn<bool>("porFila");
        QTest::newRow("destination, block engine") << "destino" << false;
        QTest::newRow("origin, block engine") << "origen" << false;
        QTest::newRow("destination, per-row engine") << "destino" << true;
    }
    void reintentoTrasCongelar()
    {
        QFETCH(QString, lado);
        QFETCH(bool, porFila);
        // The block engine reads up to 8 MB of the origin ahead: it stalls behind a frozen origin
        // only where there is more than that. Behind a frozen destination, a few dozen blocks on
        // several connections can end before the freeze falls: it gets the large fixture too.
        const bool grande = !porFila;
        const fs::path origen = grande ? origenGrande() : origen_;
        const fs::path destino = nuevoDestino(grande ? FilasMuchas : FilasLargas);
        const auto antes = recibos(destino);
        const auto deOrigen = recibos(origen);
        const std::string diario = (tmp_->path() / ("diario" + std::to_string(n_) + ".sqlite")).string();
        const int base = puertoBase();
        // The block engine's whole run is a few dozen calls: slower hops keep it going long
        // after its first commit, where the freeze falls.
        const int retardo = porFila ? 2 : 10;
        LatencyProxy pOrigen(base + 11, puertoServidor_, retardo), pDestino(base + 13, puertoServidor_, retardo);
        const LatencyProxy& congelado = lado == QLatin1String("destino") ? pDestino : pOrigen;
        QStringList mas{QStringLiteral("--espera-red"), QStringLiteral("3"), QStringLiteral("--espera-bloqueo"),
                        QStringLiteral("1"), QStringLiteral("--reintentos"), QStringLiteral("1")};
        if (porFila)
            mas << QStringLiteral("--por-fila");
        Hijo h(envio(destino, diario, &pOrigen, &pDestino, mas, origen), entorno(), dirDe("reintento"));
        QVERIFY2(esperarCambios(destino, antes, 1, h), "the run never wrote");
        congelado.command("freeze");
        // Cut after about 4 s, then a pause of 5 s: thawed in between.
        QThread::msleep(6000);
        congelado.command("thaw");
        const Fin f = h.esperar(120000);
        QVERIFY2(f.termino && !f.porSenal, qPrintable(f.out + f.err));
        QVERIFY2(f.estado == SalidaBien, qPrintable(f.out + f.err));
        QVERIFY2(f.err.contains(QStringLiteral("intento 2 de 2")), qPrintable(f.err));
        const auto despues = recibos(destino);
        std::size_t distintasDelOrigen = 0;
        for (const auto& [k, v] : deOrigen)
            distintasDelOrigen += despues.count(k) && despues.at(k) != v;
        QCOMPARE(distintasDelOrigen, std::size_t(0));
        // Every row once: read as many as the origin offers, none twice.
        const int leidas = cuenta(f.out, QStringLiteral("Filas leídas en el origen"));
        const int actualizadas = cuenta(f.out, QStringLiteral("Actualizadas"));
        const int iguales = cuenta(f.out, QStringLiteral("Ya tenían el valor"));
        const int faltan = cuenta(f.out, QStringLiteral("No encontradas en el destino"));
        QCOMPARE(leidas, actualizadas + iguales + faltan);
        // A block whose commit reply the frozen link swallowed is found written on the next
        // attempt ("ya tenían el valor"); every other row was written once.
        QCOMPARE(std::size_t(actualizadas + iguales), distintas(antes, despues));
        auto d = Diario::abrir(diario, false);
        QCOMPARE(d->ejecuciones().size(), std::size_t(1));
    }

    // The undo over a link that goes silent stops the same way; asked again, it completes.
    void deshacerCongelado()
    {
        const fs::path destino = nuevoDestino();
        const auto antes = recibos(destino);
        const std::string diario = (tmp_->path() / ("diario" + std::to_string(n_) + ".sqlite")).string();
        const Fin envioCompleto = correr(envio(destino, diario, nullptr, nullptr), "envio");
        QVERIFY2(envioCompleto.estado == SalidaBien, qPrintable(envioCompleto.out + envioCompleto.err));
        const std::int64_t id = ejecucionDe(envioCompleto.out);
        const auto enviado = recibos(destino);

        const int base = puertoBase();
        // Slow enough that the undo is seen writing before it ends.
        LatencyProxy pDestino(base + 5, puertoServidor_, 15);
        const QStringList deshacer{QStringLiteral("deshacer"), QString::number(id), QStringLiteral("--diario"),
                                   QString::fromStdString(diario), QStringLiteral("--destino-servidor"),
                                   QString::fromStdString(entrada(destino, &pDestino)), QStringLiteral("--espera-red"),
                                   QStringLiteral("3"), QStringLiteral("--espera-bloqueo"), QStringLiteral("1"),
                                   // The same server, reached under another name.
                                   QStringLiteral("--forzar")};
        Hijo h(deshacer, entorno(), dirDe("deshacer-congelado"));
        if (!esperarCambios(destino, enviado, 1, h)) {
            const Fin f = h.esperar(1000);
            QFAIL(qPrintable(QStringLiteral("the undo never wrote: ") + f.out + f.err));
        }
        pDestino.command("freeze");
        QElapsedTimer t;
        t.start();
        const Fin f = h.esperar(60000);
        pDestino.command("thaw");
        QVERIFY2(f.termino && !f.porSenal && f.estado == SalidaFilasConProblemas, qPrintable(f.out + f.err));
        QVERIFY2(t.elapsed() < 12000, qPrintable(QString::number(t.elapsed())));
        QVERIFY2(f.out.contains(QStringLiteral("el servidor destino no respondió en 3 s")), qPrintable(f.out + f.err));
        const int restauradas = cuenta(f.out, QStringLiteral("Restauradas"));
        const int vueltas = int(distintas(enviado, recibos(destino)));
        // At most the one block whose commit reply the frozen link swallowed on top.
        QVERIFY2(vueltas >= restauradas && restauradas > 0, qPrintable(f.out));

        const Fin otra = correr({QStringLiteral("deshacer"), QString::number(id), QStringLiteral("--diario"),
                                 QString::fromStdString(diario)},
                                "deshacer-otra");
        QVERIFY2(otra.estado == SalidaBien, qPrintable(otra.out + otra.err));
        QVERIFY(recibos(destino) == antes);
    }

    // A signal at a random moment of an undo: 128 + the signal, never a crash; what it put back
    // is what it says, its own journal run ended; asked again, the undo finishes the job and
    // the destination is as it was, byte for byte.
    void senalAlDeshacer_data()
    {
        QTest::addColumn<int>("senal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void senalAlDeshacer()
    {
        QFETCH(int, senal);
        const fs::path destino = nuevoDestino();
        const auto antes = recibos(destino);
        const std::string diario = (tmp_->path() / ("diario" + std::to_string(n_) + ".sqlite")).string();
        const int base = puertoBase();
        LatencyProxy pDestino(base + 11, puertoServidor_, 2);
        const Fin envioCompleto = correr(envio(destino, diario, nullptr, &pDestino), "envio");
        QVERIFY2(envioCompleto.estado == SalidaBien, qPrintable(envioCompleto.out + envioCompleto.err));
        const std::int64_t id = ejecucionDe(envioCompleto.out);
        const auto enviado = recibos(destino);
        const QStringList deshacer{QStringLiteral("deshacer"), QString::number(id), QStringLiteral("--diario"),
                                   QString::fromStdString(diario)};

        for (int vez = 0; vez < 4; ++vez) {
            if (Diario::abrir(diario, false)->ejecucion(id)->deshechaPor)
                break; // an earlier undo got to the end before its signal
            Hijo h(deshacer, entorno(), dirDe("deshacer-senal"));
            // Somewhere between before the attach and the middle of the writes.
            QThread::msleep(std::uint64_t(QRandomGenerator::global()->bounded(600)));
            if (!h.vivo())
                break; // the whole undo was done already
            h.senal(senal);
            const Fin f = h.esperar(60000);
            const QString donde = QStringLiteral("vez %1: ").arg(vez) + f.out + f.err;
            QVERIFY2(f.termino, qPrintable(donde));
            if (f.porSenal) {
                QCOMPARE(f.estado, senal);
                QVERIFY2(f.out.isEmpty(), qPrintable(donde));
                continue;
            }
            if (f.estado == SalidaBien) {
                // The signal landed after the last row was back: a finished undo stays finished,
                // complete and said to be.
                QVERIFY2(!(f.out + f.err).contains(QStringLiteral("interrumpido")), qPrintable(donde));
                QVERIFY2(Diario::abrir(diario, false)->ejecucion(id)->deshechaPor, qPrintable(donde));
                QVERIFY(recibos(destino) == antes);
                break;
            }
            QVERIFY2(f.estado == 128 + senal, qPrintable(donde));
            QVERIFY2((f.out + f.err).contains(QStringLiteral("interrumpido por una señal")), qPrintable(donde));
            const int restauradas = cuenta(f.out, QStringLiteral("Restauradas"));
            if (restauradas >= 0) {
                // What it says it put back is back; nothing is left half-written.
                std::size_t devueltas = 0;
                const auto ahora = recibos(destino);
                for (const auto& [k, v] : ahora)
                    devueltas += enviado.at(k) != v && v == antes.at(k);
                QVERIFY2(devueltas >= std::size_t(restauradas), qPrintable(donde));
                QCOMPARE(devueltas, distintas(enviado, ahora));
            }
            auto d = Diario::abrir(diario, false);
            for (const auto& e : d->ejecuciones())
                QVERIFY2(e.estado != EstadoEjecucion::EnCurso, qPrintable(donde));
        }
        // A signal that came once every row was back leaves the run undone: nothing to ask again.
        if (!Diario::abrir(diario, false)->ejecucion(id)->deshechaPor) {
            const Fin otra = correr(deshacer, "deshacer-final");
            QVERIFY2(otra.estado == SalidaBien, qPrintable(otra.out + otra.err));
        }
        QVERIFY(recibos(destino) == antes);
    }

    // A signal during a purge: 128 + the signal (or the purge was done), never a crash, and the
    // journal whole afterwards: every run either kept with all its rows or forgotten.
    void senalAlPurgar()
    {
        const std::string diario = (tmp_->path() / ("purga" + std::to_string(++n_) + ".sqlite")).string();
        {
            auto d = Diario::abrir(diario, true);
            DatosEjecucion datos = sampleRun();
            const std::string relleno(2000, 'x');
            for (int r = 0; r < 6; ++r) {
                const auto id = d->empezar(datos);
                for (int b = 1; b <= 20; ++b) {
                    std::vector<Sobrescritura> filas;
                    for (int i = 0; i < 250; ++i)
                        filas.push_back({std::to_string(b * 1000 + i), db::Value::text(relleno), db::Value::text("n")});
                    d->anotarBloque(id, b, filas, b - 1);
                }
                d->terminar(id, EstadoEjecucion::Terminada, {5000, 5000, 0, 0, 0, 0}, 20);
            }
        }
        {
            sqlite::Conexion c(diario, false);
            c.ejecutar("update ejecuciones set inicio = '2020-01-01T00:00:00Z' where id <= 4");
        }
        Hijo h({QStringLiteral("diario"), QStringLiteral("--purgar"), QStringLiteral("30"), QStringLiteral("--diario"),
                QString::fromStdString(diario)},
               entorno(), dirDe("purga"));
        QThread::msleep(std::uint64_t(QRandomGenerator::global()->bounded(150)));
        h.senal(SIGTERM);
        const Fin f = h.esperar(60000);
        QVERIFY2(f.termino, qPrintable(f.out + f.err));
        QVERIFY2(f.porSenal ? f.estado == SIGTERM : (f.estado == 128 + SIGTERM || f.estado == SalidaBien),
                 qPrintable(QString::number(f.estado) + ": " + f.out + f.err));
        auto d = Diario::abrir(diario, false);
        QVERIFY(d);
        for (std::int64_t id = 5; id <= 6; ++id) {
            const auto e = d->ejecucion(id);
            QVERIFY(e);
            QCOMPARE(e->filasAnotadas, std::int64_t(5000));
            QCOMPARE(d->comprobarFilas(id).danadas, std::int64_t(0));
        }
        for (const auto& e : d->ejecuciones())
            QVERIFY(e.id >= 5 || e.filasAnotadas == 5000);
        // Asked again, the purge finishes.
        const Fin otra = correr({QStringLiteral("diario"), QStringLiteral("--purgar"), QStringLiteral("30"),
                                 QStringLiteral("--diario"), QString::fromStdString(diario)},
                                "purga-otra");
        QVERIFY2(otra.estado == SalidaBien, qPrintable(otra.out + otra.err));
        QCOMPARE(Diario::abrir(diario, false)->ejecuciones().size(), std::size_t(2));
    }

    // A server that takes no connection, or takes it and never speaks: the sign-in ends within
    // --espera-conexion (and a few seconds), exit 3, saying so; nothing else is waited for.
    void conexionSinRespuesta_data()
    {
        QTest::addColumn<int>("modo");
        QTest::newRow("never answers the connection") << int(FakeListener::Mode::NeverAnswers);
        QTest::newRow("connects, never speaks") << int(FakeListener::Mode::Listens);
    }
    void conexionSinRespuesta()
    {
        QFETCH(int, modo);
        FakeListener oyente{FakeListener::Mode(modo)};
        const fs::path destino = tmp_->path() / "origen";
        QStringList args = envio(destino, (tmp_->path() / "diario-conexion.sqlite").string(), nullptr, nullptr,
                                 {QStringLiteral("--espera-conexion"), QStringLiteral("2")});
        args[args.indexOf(QStringLiteral("--destino-servidor")) + 1] =
            QStringLiteral("127.0.0.1/%1:/no/importa").arg(oyente.port());
        QElapsedTimer t;
        t.start();
        const Fin f = correr(args, "conexion");
        QVERIFY2(f.termino && !f.porSenal, qPrintable(f.out + f.err));
        QCOMPARE(f.estado, int(SalidaSinConexion));
        QVERIFY2(t.elapsed() < 2000 + 8000, qPrintable(QString::number(t.elapsed())));
        QVERIFY2(f.err.contains(QStringLiteral("no se pudo conectar")), qPrintable(f.err));
    }

    // A server that does not encrypt its links: refused by default (status 3, nothing written,
    // the way to allow it said), run with --cifrado preferido, which says the links were not
    // encrypted. The private test server requires encryption: there both links say encrypted.
    void cifrado_data()
    {
        QTest::addColumn<QString>("modo");
        QTest::addColumn<bool>("servidorCifra");
        QTest::newRow("required, server that encrypts") << "requerido" << true;
        QTest::newRow("preferred, server that encrypts") << "preferido" << true;
        QTest::newRow("default (required), plain server") << "" << false;
        QTest::newRow("required, plain server") << "requerido" << false;
        QTest::newRow("preferred, plain server") << "preferido" << false;
    }
    void cifrado()
    {
        QFETCH(QString, modo);
        QFETCH(bool, servidorCifra);
        fixtures::TestServer servidor = server_;
        if (!servidorCifra) {
            if (!plano_) {
                plano_ = std::make_unique<KillableServer>(tmp_->path() / "servidor-plano", "WireCrypt = Disabled");
                plano_->start();
                if (QTest::currentTestFailed())
                    return;
            }
            servidor.address = "localhost/" + std::to_string(plano_->port());
            servidor.sysdbaPassword = plano_->sysdbaPassword();
            servidor.securityDatabase = tmp_->path() / "servidor-plano" / "security3.fdb";
            fixtures::createUser(servidor, Usuario, Clave);
        }
        const fs::path destino = nuevoDestino();
        const auto antes = recibos(destino);
        const std::string diario = (tmp_->path() / ("diario" + std::to_string(n_) + ".sqlite")).string();
        QStringList args{QStringLiteral("--origen-servidor"), QString::fromStdString(servidor.entry(origen_)),
                         QStringLiteral("--origen-usuario"), QString::fromLatin1(Usuario),
                         QStringLiteral("--origen-compania"), QStringLiteral("001"),
                         QStringLiteral("--destino-servidor"), QString::fromStdString(servidor.entry(destino)),
                         QStringLiteral("--destino-usuario"), QString::fromLatin1(Usuario),
                         QStringLiteral("--destino-compania"), QStringLiteral("001"),
                         QStringLiteral("--tipo"), QStringLiteral("RECIBOS"),
                         QStringLiteral("--diario"), QString::fromStdString(diario), QStringLiteral("--json")};
        if (!modo.isEmpty())
            args << QStringLiteral("--cifrado") << modo;
        const Fin f = correr(args, "cifrado");
        QVERIFY2(f.termino && !f.porSenal, qPrintable(f.out + f.err));
        const QJsonObject j = QJsonDocument::fromJson(f.out.toUtf8()).object();
        QVERIFY2(!j.isEmpty(), qPrintable(f.out + f.err));
        if (!servidorCifra && modo != QLatin1String("preferido")) {
            QCOMPARE(f.estado, int(SalidaSinConexion));
            QVERIFY2(f.err.contains(QStringLiteral("no cifra la conexión")), qPrintable(f.err));
            QVERIFY2(f.err.contains(QStringLiteral("--cifrado preferido")), qPrintable(f.err));
            QVERIFY(recibos(destino) == antes);
            QVERIFY(j.value("destino").toObject().value("enlace").toObject().value("cifrado").isNull());
            return;
        }
        QCOMPARE(f.estado, int(SalidaBien));
        for (const char* lado : {"origen", "destino"}) {
            const QJsonObject e = j.value(lado).toObject().value("enlace").toObject();
            QVERIFY2(e.value("remoto").isBool() && e.value("remoto").toBool(), lado);
            QVERIFY2(e.value("cifrado").isBool() && e.value("cifrado").toBool() == servidorCifra, lado);
        }
        QCOMPARE(f.err.contains(QStringLiteral("no está cifrada")), !servidorCifra);
    }

    // SIGTERM, SIGINT and SIGHUP at random moments of runs over TCP, many times: never a crash,
    // always 128 + the signal, the destination holding exactly what the run reported and the
    // journal recorded; a run afterwards completes.
    void senalesAlAzar_data()
    {
        QTest::addColumn<int>("senal");
        QTest::addColumn<bool>("porFila");
        QTest::newRow("SIGTERM, block engine") << int(SIGTERM) << false;
        QTest::newRow("SIGINT, block engine") << int(SIGINT) << false;
        QTest::newRow("SIGTERM, per-row engine") << int(SIGTERM) << true;
        QTest::newRow("SIGINT, per-row engine") << int(SIGINT) << true;
        QTest::newRow("SIGHUP, block engine") << int(SIGHUP) << false;
    }
    void senalesAlAzar()
    {
        QFETCH(int, senal);
        QFETCH(bool, porFila);
        const fs::path destino = nuevoDestino();
        const auto original = recibos(destino);
        const std::string diario = (tmp_->path() / ("diario" + std::to_string(n_) + ".sqlite")).string();
        const int base = puertoBase();
        // A little delay each way stretches the run over many blocks.
        LatencyProxy pOrigen(base + 7, puertoServidor_, 1), pDestino(base + 9, puertoServidor_, 1);
        const QStringList extra = porFila ? QStringList{QStringLiteral("--por-fila")} : QStringList{};
        const QStringList args = envio(destino, diario, &pOrigen, &pDestino, extra);
        reponer(destino, false);

        // How long a whole run takes here: signals fall within its first 80 %.
        QElapsedTimer reloj;
        reloj.start();
        const Fin entera = correr(args, "entera");
        QVERIFY2(entera.estado == SalidaBien, qPrintable(entera.out + entera.err));
        const int duracion = int(reloj.elapsed());
        const Fin atras = correr({QStringLiteral("deshacer"), QString::number(ejecucionDe(entera.out)),
                                  QStringLiteral("--diario"), QString::fromStdString(diario)},
                                 "atras");
        QVERIFY2(atras.estado == SalidaBien, qPrintable(atras.out + atras.err));

        constexpr int Veces = 8;
        int sinSenal = 0;
        for (int vez = 0; vez < Veces; ++vez) {
            // Every run starts with every row to write, so that it lasts as long as the first.
            reponer(destino, false);
            const auto antes = recibos(destino);
            const int demora = int(QRandomGenerator::global()->bounded(duracion * 7 / 10 + 1));
            Hijo h(args, entorno(), dirDe("senal"));
            QThread::msleep(std::uint64_t(demora));
            // A run faster than the first may be over before its moment: then it must have
            // ended finished and complete, as a late signal's run does (checked below).
            const bool aTiempo = h.vivo();
            if (aTiempo)
                h.senal(senal);
            else
                ++sinSenal;
            const Fin f = h.esperar(60000);
            const QString donde = QStringLiteral("vez %1, %2 ms%3: ").arg(vez).arg(demora).arg(aTiempo ? "" : ", ended before its signal") + f.out + f.err;
            QVERIFY2(f.termino, qPrintable(donde));
            const std::size_t cambiadas = distintas(antes, recibos(destino));
            if (f.porSenal) {
                // Only before anything began (the program still being loaded, or its passwords
                // being read): the signal's own end, never a crash, nothing written.
                QVERIFY2(f.estado == senal, qPrintable(donde));
                QVERIFY2(f.out.isEmpty(), qPrintable(donde));
                QVERIFY2(f.err.isEmpty() || f.err.contains(QStringLiteral("interrumpido por una señal")), qPrintable(donde));
                QCOMPARE(cambiadas, std::size_t(0));
                continue;
            }
            if (f.estado == SalidaBien && (!aTiempo || demora >= duracion * 4 / 10)) {
                // Late in the run, a faster run may have written its last row before the signal:
                // a finished run stays finished, complete and said to be. (Early on, a signal
                // must stop it: that is what the first 40 % of the moments check.)
                QVERIFY2(!(f.out + f.err).contains(QStringLiteral("interrumpido")), qPrintable(donde));
                QCOMPARE(cuenta(f.out, QStringLiteral("Actualizadas")), int(cambiadas));
                const auto ahora = recibos(destino);
                for (const auto& [k, v] : recibos(origen_))
                    if (k >= 500000)
                        QCOMPARE(ahora.at(k), v);
                continue;
            }
            QCOMPARE(f.estado, 128 + senal);
            const std::int64_t id = ejecucionDe(f.out);
            // Said, whenever it came: in the summary when it stopped the engine, else on stderr.
            QVERIFY2((f.out + f.err).contains(QStringLiteral("interrumpido por una señal")), qPrintable(donde));
            if (id > 0) {
                // It got as far as the engine: what it reports is what the destination holds.
                QCOMPARE(cuenta(f.out, QStringLiteral("Actualizadas")), int(cambiadas));
                auto d = Diario::abrir(diario, false);
                const auto e = d->ejecucion(id);
                QVERIFY(e);
                QCOMPARE(e->filasAnotadas, std::int64_t(cambiadas));
                QVERIFY(e->estado != EstadoEjecucion::EnCurso);
            } else {
                QCOMPARE(cambiadas, std::size_t(0));
            }
        }
        // Most moments must fall inside a run, or the signals above checked nothing.
        QVERIFY2(sinSenal <= Veces / 2, qPrintable(QStringLiteral("%1 of %2 runs ended before their signal").arg(sinSenal).arg(Veces)));
        const Fin ultima = correr(args, "ultima");
        QVERIFY2(ultima.estado == SalidaBien, qPrintable(ultima.out + ultima.err));
        const auto final = recibos(destino);
        for (const auto& [k, v] : recibos(origen_))
            if (k >= 500000)
                QCOMPARE(final.at(k), v);
    }
};

QTEST_GUILESS_MAIN(TestEnlaces)
#include "test_enlaces.moc"

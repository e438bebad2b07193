// envio-bench: the send action's engine against a plain loop on the client API, and the
// engine's peak memory on a small and a large origin. Figures are printed, never asserted.
//
//   envio-bench prepare DIR ROWS [KIND] [--async] [--notas corta|1k|mixta]
//       a fixture server in DIR (companies 001 = origin, 002 = destination), then ROWS more
//       rows of KIND in both companies; --async turns forced writes off on the two; --notas:
//       the added rows' values: corta (the fixture's, ~35 bytes; the default), 1k (office-like
//       notes of 900-1,100 bytes, one row in 1,000 of 40 KB), mixta (half of 1,001-1,500
//       bytes, half short)
//   envio-bench compare ENTRY [KIND] [ROUNDS]
//       ENTRY: a local directory (embedded) or host/port:directory; rounds run
//       engine, loop, loop, engine, ... with the destination reset before each run
//   envio-bench memory ENTRY_SMALL ENTRY_LARGE [KIND]
//       one engine run on each, each in a child process; prints both peaks
//   envio-bench engine-once ENTRY [KIND]      (the child of memory)
//   envio-bench loop-once ENTRY [KIND]        (one plain loop run, for profiling)
//   envio-bench reset ENTRY [KIND] [--every N] [--desde B]
//       resets the destination (only keys that are multiples of N with --every), prints the
//       rows a send with bound B (default 0) copies
//   envio-bench check ENTRY [KIND]    fails unless the destination was fully written
//   envio-bench first-key             the first key of the rows prepare adds
//   envio-bench carga ENTRY blob|varchar BYTES
//       BYTES sent to the destination company in one call with a BLOB parameter, or in calls
//       of two 32,000-byte VARCHAR parameters (what the block writer sends today); prints the
//       seconds after sign-in. Round trips: the caller counts them at a proxy, against BYTES 0
// (reset and check frame a run of another program, such as envio-cli, timed by the caller)
//
// The password of a server entry comes from ENVIO_BENCH_PASSWORD_FILE (the private server's
// file); user SYSDBA. Embedded access sends none.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <firebird/Interface.h>

#include "bench/plain_loop.h"
#include "core/cifrado.h"
#include "db/database.h"
#include "db/editable_row.h"
#include "db/query.h"
#include "db/transaction.h"
#include "fixtures/fixtures.h"
#include "fixtures/rows.h"
#include "fixtures/schema.h"
#include "transfer/conexion_companias.h"
#include "transfer/tipos_envio.h"
#include "transfer/transferencia.h"

namespace fs = std::filesystem;

namespace {

const char* const OriginCode = "001";
const char* const DestinationCode = "002";
const char* const User = "SYSDBA";
// Keys of the added rows start here, clear of the fixture's own rows.
constexpr long long FirstKey = 100000;

std::string password()
{
    const char* file = std::getenv("ENVIO_BENCH_PASSWORD_FILE");
    if (!file || !*file)
        return {};
    std::ifstream in(file, std::ios::binary);
    std::string p((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof())
        throw std::runtime_error(std::string("cannot read ") + file);
    while (!p.empty() && (p.back() == '\n' || p.back() == '\r'))
        p.pop_back();
    return p;
}

bool embedded(const std::string& entry) { return entry.find(':') == std::string::npos; }

// A document kind, by caption or index; only kinds with an integer key and a lower bound.
int kindIndex(const std::string& name)
{
    const auto& kinds = tiposEnvio();
    for (std::size_t i = 0; i < kinds.size(); ++i)
        if (name == kinds[i].caption || name == std::to_string(i)) {
            if (!kinds[i].usaDesde || !fixtures::kindTables()[i].integerKey)
                throw std::invalid_argument("not a document kind: " + name);
            return int(i);
        }
    throw std::invalid_argument("unknown kind: " + name);
}

const fixtures::KindTable& tableOf(int kind) { return fixtures::kindTables()[std::size_t(kind)]; }

void connect(db::Database& d, const std::string& path, const std::string& pass)
{
    d.setPath(path);
    d.params().set("User_Name", User);
    d.params().set("password", pass);
    d.connect();
}

enum class Notas { Corta, UnK, Mixta };

Notas leerNotas(const std::string& s)
{
    if (s == "corta")
        return Notas::Corta;
    if (s == "1k")
        return Notas::UnK;
    if (s == "mixta")
        return Notas::Mixta;
    throw std::invalid_argument("--notas takes corta, 1k or mixta: " + s);
}

// Office-like text of n bytes (Windows-1252), the same for the same seed: words, figures and
// punctuation, so that it compresses as real notes do.
std::string textoDeOficina(std::size_t n, unsigned long long semilla)
{
    static const char* const palabras[] = {
        "Cliente", "solicita", "entrega", "en", "la", "bodega", "principal", "antes", "del", "viernes", "factura",
        "pendiente", "de", "pago", "saldo", "pesos", "descuento", "por", "pronto", "pago", "según", "acuerdo",
        "comercial", "revisar", "con", "el", "área", "contable", "cartera", "vencida", "despacho", "parcial",
        "mercancía", "devuelta", "nota", "crédito", "aplicada", "al", "pedido", "número", "observación", "sin",
        "novedad", "transportadora", "guía", "recibido", "conforme", "firma", "sello", "cheque", "consignación",
        "banco", "cuenta", "corriente", "retención", "fuente", "IVA", "incluido", "precio", "unitario", "cantidad",
        "referencia", "lote", "garantía", "técnico", "visita", "programada", "llamar", "señora", "señor", "Núñez",
        "Peña", "Ibáñez", "oficina", "sucursal", "norte", "sur", "centro", "año", "mes", "día", "hora", "mañana",
        "tarde", "urgente", "prioridad", "alta", "baja", "estado", "aprobado", "rechazado", "anulado", "cerrado"};
    const std::size_t k = sizeof palabras / sizeof *palabras;
    unsigned long long x = semilla * 6364136223846793005ULL + 1442695040888963407ULL;
    auto azar = [&x] {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 29;
        return x;
    };
    std::string s;
    s.reserve(n + 16);
    while (s.size() < n) {
        const unsigned long long r = azar();
        if (r % 11 == 0)
            s += std::to_string(r % 100000);
        else
            s += fixtures::rows::cp(palabras[r % k]);
        s += (r % 13 == 0) ? ". " : (r % 7 == 0) ? ", " : " ";
    }
    s.resize(n);
    return s;
}

// A row's value: the fixture's observation, or a note whose length and words come from the
// key and the side (origin and destination always differ).
std::string nota(Notas notas, const std::string& table, const std::string& code, bool originHalf, long long key)
{
    const unsigned long long semilla = (unsigned long long)key * 2 + (originHalf ? 1 : 0);
    const std::string corta = fixtures::observation(table, code, originHalf, std::to_string(key));
    switch (notas) {
    case Notas::Corta: return corta;
    case Notas::UnK:
        if (key % 1000 == 500)
            return textoDeOficina(40000, semilla);
        return textoDeOficina(900 + std::size_t(key * 7919 % 201), semilla);
    case Notas::Mixta:
        if (key % 2 == 0)
            return corta;
        return textoDeOficina(1001 + std::size_t(key * 7919 % 500), semilla);
    }
    return corta;
}

// ROWS more rows of the kind's table in one company, with one prepared insert in one
// transaction; values as the fixture builder makes them, or notes.
void addRows(const fs::path& file, int kind, const std::string& code, bool originHalf, long long count, Notas notas)
{
    const fixtures::KindTable& k = tableOf(kind);
    const fixtures::schema::Table& t = fixtures::schema::companyTable(k.table);
    db::Database d;
    connect(d, file.string(), {});
    db::Transaction tr(d);
    tr.start();
    {
        db::Query q(d, tr);
        q.setSql(fixtures::schema::insertSql(t));
        for (long long r = 0; r < count; ++r) {
            const long long key = FirstKey + r;
            for (std::size_t c = 0; c < t.columns.size(); ++c) {
                if (c == 0)
                    q.setParam(c, db::Value::exact(key));
                else if (c == std::size_t(k.copiedPosition))
                    q.setParam(c, db::Value::text(nota(notas, k.table, code, originHalf, key)));
                else
                    q.setParam(c, fixtures::rows::filler(t.columns[c], c, std::size_t(r + 1)));
            }
            q.execute();
        }
    }
    tr.commit();
    d.disconnect();
}

// Forced writes on or off, through the client API (the layer has no such parameter).
void forcedWrites(const fs::path& file, bool on)
{
    using namespace Firebird;
    IMaster* master = fb_get_master_interface();
    ThrowStatusWrapper st(master->getStatus());
    try {
        IXpbBuilder* b = master->getUtilInterface()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
        b->insertString(&st, isc_dpb_user_name, User);
        b->insertInt(&st, isc_dpb_force_write, on ? 1 : 0);
        IProvider* p = master->getDispatcher();
        IAttachment* a = p->attachDatabase(&st, file.c_str(), b->getBufferLength(&st), b->getBuffer(&st));
        a->detach(&st);
        p->release();
        b->dispose();
        st.dispose();
    } catch (const FbException& e) {
        char text[1024];
        master->getUtilInterface()->formatStatus(text, sizeof text, e.getStatus());
        st.dispose();
        throw std::runtime_error(text);
    }
}

int prepare(const fs::path& dir, long long rows, int kind, bool async, Notas notas)
{
    const auto t0 = std::chrono::steady_clock::now();
    fixtures::ServerOptions options;
    options.companies = {{OriginCode, fixtures::rows::cp("Compañía Andina S.A.")},
                         {DestinationCode, fixtures::rows::cp("Distribuidora Núñez Ltda.")}};
    options.rowsPerKind = 10;
    fixtures::buildServer(dir, options);
    for (const char* code : {OriginCode, DestinationCode}) {
        const fs::path file = dir / "datos" / code / "tavlora.fdb";
        // Bulk rows go in with forced writes off (a flush per page write is slow), then the
        // databases get them back unless asked otherwise.
        forcedWrites(file, false);
        addRows(file, kind, code, code == std::string(OriginCode), rows, notas);
        forcedWrites(file, !async);
        fixtures::handToServer(file, fs::perms(0660));
    }
    std::printf("prepared %s: %lld rows of %s in %s and %s (%.1f s)%s\n", dir.c_str(), rows, tableOf(kind).table.c_str(),
                OriginCode, DestinationCode,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                async ? ", forced writes off" : "");
    return 0;
}

// What the window's progress bar hears, as a counter, and the outcome of every row.
struct Counter : ObservadorEnvio {
    std::size_t total = 0, steps = 0, updated = 0, missing = 0, failed = 0;
    std::string firstFailure;
    void inicio(std::size_t t) override { total = t; }
    void paso() override { ++steps; }
    void fila(const std::string& key, ResultadoFila r, const std::string& message) override
    {
        if (r == ResultadoFila::Actualizada)
            ++updated;
        else if (r == ResultadoFila::NoEncontrada)
            ++missing;
        else {
            ++failed;
            if (firstFailure.empty())
                firstFailure = key + ": " + message;
        }
    }
};

struct Run {
    std::size_t read = 0, updated = 0;
    double seconds = 0;
};

// The send action's work as the window does it: its connections and components set up as
// the window sets them, the connection step, then the engine with a stepping observer.
Run runEngine(const std::string& entry, int kind, const std::string& pass)
{
    db::Database DbCia, DBEnvio;
    DBEnvio.setTransactionSettings({db::Isolation::ReadCommitted, true});
    Run run;
    {
        db::Query QAuditor{DbCia, DbCia.defaultTransaction()};
        db::RowProvider PDestino(DBEnvio);
        db::EditableRow CDestino;
        CDestino.setProvider(&PDestino);
        Counter counter;

        const auto t0 = std::chrono::steady_clock::now();
        const std::string scrambled = Cifrar(pass);
        conectarCompanias(DbCia, DBEnvio, {entry, User, scrambled, OriginCode},
                          {entry, User, scrambled, DestinationCode});
        Transferencia(QAuditor, CDestino).ejecutar(kind, "0", counter);
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

        if (counter.failed)
            throw std::runtime_error("engine: " + std::to_string(counter.failed) + " rows failed, first " +
                                     counter.firstFailure);
        if (counter.steps != counter.total)
            throw std::runtime_error("engine: " + std::to_string(counter.steps) + " steps for " +
                                     std::to_string(counter.total) + " rows");
        run.read = counter.total;
        run.updated = counter.updated;
    }
    DbCia.disconnect();
    DBEnvio.disconnect();
    return run;
}

Run runLoop(const std::string& entry, int kind, const std::string& pass)
{
    const fixtures::KindTable& k = tableOf(kind);
    bench::PlainLoopTask task;
    task.origin = rutaCompania(entry, OriginCode);
    task.destination = rutaCompania(entry, DestinationCode);
    task.user = User;
    task.password = pass;
    task.table = k.table;
    task.keyColumn = k.keyColumn;
    task.copiedColumn = k.copiedColumn;
    task.lowerBound = 0;
    const bench::PlainLoopResult r = bench::runPlainLoop(task);
    return {r.read, r.updated, r.seconds};
}

const std::string& resetText()
{
    static const std::string text = fixtures::rows::cp("Observación destino restablecida");
    return text;
}

long long count(db::Database& d, const std::string& sql, const std::vector<db::Value>& params = {})
{
    db::Transaction tr(d);
    db::Query q(d, tr);
    q.setSql(sql);
    for (std::size_t i = 0; i < params.size(); ++i)
        q.setParam(i, params[i]);
    q.open();
    const long long n = q.field(0).exact().value;
    q.close();
    tr.commit();
    return n;
}

// Every destination row that holds a value gets the same other value, so that each run
// writes every row anew; then a full read clears the old versions outside the timed part.
// every > 1: only rows whose key is a multiple of it (one row in `every` differs).
void resetDestination(const std::string& entry, int kind, const std::string& pass, long long every = 1)
{
    const fixtures::KindTable& k = tableOf(kind);
    db::Database d;
    connect(d, rutaCompania(entry, DestinationCode), pass);
    {
        db::Transaction tr(d);
        tr.start();
        db::Query q(d, tr);
        q.setSql("UPDATE " + k.table + " SET " + k.copiedColumn + " = ? WHERE " + k.copiedColumn + " IS NOT NULL" +
                 (every > 1 ? " AND MOD(" + k.keyColumn + ", ?) = 0" : std::string()));
        q.setParam(0, db::Value::text(resetText()));
        if (every > 1)
            q.setParam(1, db::Value::exact(every));
        q.execute();
        q.close();
        tr.commit();
    }
    count(d, "SELECT COUNT(*) FROM " + k.table + " WHERE " + k.copiedColumn + " IS NOT NULL");
    d.disconnect();
}

// After a run no added row may still hold the reset value, and sample rows (one of them a
// long note when there are such) hold the origin's bytes.
void checkDestination(const std::string& entry, int kind, const std::string& pass, const char* who)
{
    const fixtures::KindTable& k = tableOf(kind);
    db::Database d, o;
    connect(d, rutaCompania(entry, DestinationCode), pass);
    connect(o, rutaCompania(entry, OriginCode), pass);
    const long long left = count(d, "SELECT COUNT(*) FROM " + k.table + " WHERE " + k.keyColumn + " >= ? AND " +
                                        k.copiedColumn + " = ?",
                                 {db::Value::exact(FirstKey), db::Value::text(resetText())});
    auto valor = [&](db::Database& x, long long key) {
        db::Transaction tr(x);
        db::Query q(x, tr);
        q.setSql("SELECT " + k.copiedColumn + " FROM " + k.table + " WHERE " + k.keyColumn + " = ?");
        q.setParam(0, db::Value::exact(key));
        q.open();
        db::Value v = q.eof() ? db::Value::text("<none>") : q.field(0);
        q.close();
        tr.commit();
        return v;
    };
    long long distintas = 0;
    for (long long key : {FirstKey + 7, FirstKey + 500, FirstKey + 1001})
        distintas += !(valor(d, key) == valor(o, key));
    d.disconnect();
    o.disconnect();
    if (left != 0 || distintas != 0)
        throw std::runtime_error(std::string(who) + ": the destination was not fully written (" +
                                 std::to_string(left) + " rows left unchanged, " + std::to_string(distintas) +
                                 " sample rows differ from the origin)");
}

int compare(const std::string& entry, int kind, int rounds)
{
    const std::string pass = embedded(entry) ? std::string() : password();
    const char* mode = embedded(entry) ? "embedded" : "tcp";
    std::printf("== %s (%s), kind %s, table %s\n", mode, entry.c_str(), tiposEnvio()[std::size_t(kind)].caption,
                tableOf(kind).table.c_str());
    Run engine, loop;
    std::size_t rowsEngine = 0, rowsLoop = 0;
    for (int i = 0; i < rounds * 2; ++i) {
        // engine, loop, loop, engine, ...: a drift over time falls on both alike.
        const bool isEngine = (i % 4 == 0 || i % 4 == 3);
        resetDestination(entry, kind, pass);
        const Run r = isEngine ? runEngine(entry, kind, pass) : runLoop(entry, kind, pass);
        checkDestination(entry, kind, pass, isEngine ? "engine" : "plain loop");
        std::printf("  %-10s run %d: %zu rows read, %zu updated in %.2f s = %.0f rows/s\n",
                    isEngine ? "engine" : "plain loop", i + 1, r.read, r.updated, r.seconds, double(r.updated) / r.seconds);
        std::fflush(stdout);
        Run& sum = isEngine ? engine : loop;
        sum.read += r.read;
        sum.updated += r.updated;
        sum.seconds += r.seconds;
        (isEngine ? rowsEngine : rowsLoop) = r.updated;
    }
    if (rowsEngine != rowsLoop)
        throw std::runtime_error("the engine and the plain loop updated different numbers of rows");
    const double e = double(engine.updated) / engine.seconds, l = double(loop.updated) / loop.seconds;
    std::printf("RESULT %s: engine %.0f rows/s, plain loop %.0f rows/s, ratio %.3f (goal >= 0.9: %s)\n", mode, e, l,
                e / l, e / l >= 0.9 ? "met" : "NOT met");
    return 0;
}

int resetOnly(const std::string& entry, int kind, long long every, long long bound)
{
    const std::string pass = embedded(entry) ? std::string() : password();
    resetDestination(entry, kind, pass, every);
    const fixtures::KindTable& k = tableOf(kind);
    db::Database d;
    connect(d, rutaCompania(entry, OriginCode), pass);
    std::printf("%lld\n", count(d, "SELECT COUNT(*) FROM " + k.table + " WHERE " + k.copiedColumn +
                                       " IS NOT NULL AND " + k.keyColumn + " > ?",
                                 {db::Value::exact(bound)}));
    d.disconnect();
    return 0;
}

int checkOnly(const std::string& entry, int kind)
{
    checkDestination(entry, kind, embedded(entry) ? std::string() : password(), "run");
    return 0;
}

long peakKb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

int once(const std::string& entry, int kind, bool engine)
{
    const std::string pass = embedded(entry) ? std::string() : password();
    const Run r = engine ? runEngine(entry, kind, pass) : runLoop(entry, kind, pass);
    std::printf("%zu %zu %.2f %ld\n", r.read, r.updated, r.seconds, peakKb());
    return 0;
}

// One engine run in a child process: rows, time, and its peak memory two ways.
struct ChildPeak {
    std::size_t read = 0, updated = 0;
    double seconds = 0;
    long hwmKb = 0, maxrssKb = 0;
};

ChildPeak runChild(const std::string& entry, const std::string& kind)
{
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl("/proc/self/exe", "envio-bench", "engine-once", entry.c_str(), kind.c_str(), (char*)nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    close(out[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the engine run on " + entry + " failed");
    ChildPeak c;
    if (std::sscanf(text.c_str(), "%zu %zu %lf %ld", &c.read, &c.updated, &c.seconds, &c.hwmKb) != 4)
        throw std::runtime_error("unexpected output of the engine run: " + text);
    c.maxrssKb = usage.ru_maxrss;
    return c;
}

int memory(const std::string& small, const std::string& large, const std::string& kind)
{
    const char* mode = embedded(small) ? "embedded" : "tcp";
    std::printf("== peak memory of the engine, %s\n", mode);
    std::fflush(stdout);
    const ChildPeak a = runChild(small, kind);
    const ChildPeak b = runChild(large, kind);
    // VmHWM restarts at exec; ru_maxrss also counts the forked copy of this process before
    // it, so it never reads below this parent's own size.
    for (const ChildPeak* c : {&a, &b})
        std::printf("  %7zu rows: %zu updated in %.1f s, peak RSS (VmHWM) %.1f MB (ru_maxrss %.1f MB)\n", c->read,
                    c->updated, c->seconds, c->hwmKb / 1024.0, c->maxrssKb / 1024.0);
    const double diff = (b.hwmKb - a.hwmKb) / 1024.0;
    std::printf("RESULT memory %s: %zu rows %.1f MB, %zu rows %.1f MB, difference %.1f MB (goal <= 20 MB: %s)\n", mode,
                a.read, a.hwmKb / 1024.0, b.read, b.hwmKb / 1024.0, diff, diff <= 20 ? "met" : "NOT met");
    return 0;
}

// What a destination call costs by the way its bytes travel: one BLOB parameter against
// packed VARCHAR parameters. The server reads every byte (the length of each piece).
int carga(const std::string& entry, const std::string& modo, long long bytes)
{
    if (modo != "blob" && modo != "varchar")
        return 2;
    db::Database d;
    connect(d, rutaCompania(entry, DestinationCode), embedded(entry) ? std::string() : password());
    db::Transaction tr(d);
    db::Query q(d, tr);
    if (modo == "blob")
        q.setSql("EXECUTE BLOCK (B BLOB SUB_TYPE BINARY = ?) RETURNS (N BIGINT) AS BEGIN "
                 "N = OCTET_LENGTH(B); SUSPEND; END");
    else
        q.setSql("EXECUTE BLOCK (A VARCHAR(32000) CHARACTER SET OCTETS = ?, B VARCHAR(32000) CHARACTER SET OCTETS = ?) "
                 "RETURNS (N BIGINT) AS BEGIN N = COALESCE(OCTET_LENGTH(A), 0) + COALESCE(OCTET_LENGTH(B), 0); "
                 "SUSPEND; END");
    q.prepare();
    std::string datos(std::size_t(bytes), '\0');
    for (std::size_t i = 0; i < datos.size(); ++i)
        datos[i] = char('a' + (i * 7) % 26);
    const auto t0 = std::chrono::steady_clock::now();
    long long leidos = 0, llamadas = 0;
    if (modo == "blob") {
        if (bytes > 0) {
            q.setParam(0, db::Value::text(datos));
            leidos = q.executeRow().at(0).exact().value;
            llamadas = 1;
        }
    } else {
        constexpr std::size_t pack = 32000;
        for (std::size_t at = 0; at < datos.size(); at += 2 * pack, ++llamadas) {
            const std::string a = datos.substr(at, pack);
            const std::string b = at + pack < datos.size() ? datos.substr(at + pack, pack) : std::string();
            q.setParam(0, db::Value::text(a));
            q.setParam(1, b.empty() ? db::Value() : db::Value::text(b));
            leidos += q.executeRow().at(0).exact().value;
        }
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    tr.commit();
    d.disconnect();
    if (leidos != bytes)
        throw std::runtime_error("the server read " + std::to_string(leidos) + " bytes of " + std::to_string(bytes));
    std::printf("%s %lld bytes: %lld calls, %.3f s\n", modo.c_str(), bytes, llamadas, secs);
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: envio-bench prepare DIR ROWS [KIND] [--async] [--notas corta|1k|mixta]\n"
                         "       envio-bench compare ENTRY [KIND] [ROUNDS]\n"
                         "       envio-bench memory ENTRY_SMALL ENTRY_LARGE [KIND]\n"
                         "       envio-bench engine-once ENTRY [KIND]\n"
                         "       envio-bench loop-once ENTRY [KIND]\n"
                         "       envio-bench reset ENTRY [KIND] [--every N] [--desde B]\n"
                         "       envio-bench check ENTRY [KIND]\n"
                         "       envio-bench first-key\n"
                         "       envio-bench carga ENTRY blob|varchar BYTES\n");
    return 2;
}

int run(const std::vector<std::string>& a)
{
    if (a.empty())
        return usage();
    const std::string& cmd = a[0];
    auto arg = [&](std::size_t i, const char* fallback) { return i < a.size() ? a[i] : std::string(fallback); };
    if (cmd == "prepare" && a.size() >= 3) {
        bool async = false;
        Notas notas = Notas::Corta;
        std::vector<std::string> rest;
        for (std::size_t i = 1; i < a.size(); ++i) {
            if (a[i] == "--notas" && i + 1 < a.size())
                notas = leerNotas(a[++i]);
            else
                (a[i] == "--async" ? (void)(async = true) : rest.push_back(a[i]));
        }
        if (rest.size() < 2)
            return usage();
        return prepare(rest[0], std::stoll(rest[1]), kindIndex(rest.size() > 2 ? rest[2] : "RECIBOS"), async, notas);
    }
    if (cmd == "compare" && a.size() >= 2)
        return compare(a[1], kindIndex(arg(2, "RECIBOS")), std::stoi(arg(3, "2")));
    if (cmd == "memory" && a.size() >= 3) {
        kindIndex(arg(3, "RECIBOS"));
        return memory(a[1], a[2], arg(3, "RECIBOS"));
    }
    if (cmd == "reset" && a.size() >= 2) {
        long long every = 1, bound = 0;
        std::vector<std::string> rest;
        for (std::size_t i = 1; i < a.size(); ++i) {
            if ((a[i] == "--every" || a[i] == "--desde") && i + 1 < a.size()) {
                (a[i] == "--every" ? every : bound) = std::stoll(a[i + 1]);
                ++i;
            } else {
                rest.push_back(a[i]);
            }
        }
        if (rest.empty() || rest.size() > 2 || every < 1)
            return usage();
        return resetOnly(rest[0], kindIndex(rest.size() > 1 ? rest[1] : "RECIBOS"), every, bound);
    }
    if (cmd == "first-key" && a.size() == 1) {
        std::printf("%lld\n", FirstKey);
        return 0;
    }
    if (cmd == "carga" && a.size() == 4)
        return carga(a[1], a[2], std::stoll(a[3]));
    if (cmd == "check" && a.size() >= 2)
        return checkOnly(a[1], kindIndex(arg(2, "RECIBOS")));
    if ((cmd == "engine-once" || cmd == "loop-once") && a.size() >= 2)
        return once(a[1], kindIndex(arg(2, "RECIBOS")), cmd == "engine-once");
    return usage();
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        // Client and engine texts are Windows-1252 bytes, printed as they come.
        std::fprintf(stderr, "envio-bench: %s\n", e.what());
    }
    return 1;
}

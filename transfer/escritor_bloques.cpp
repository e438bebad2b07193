#include "transfer/escritor_bloques.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <optional>
#include <utility>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "core/cp1252.h"
#include "db/column_info.h"
#include "db/database.h"
#include "db/error.h"
#include "db/failure.h"
#include "db/query.h"
#include "db/transaction.h"
#include "transfer/diario_escrituras.h"
#include "transfer/espera_bloqueo.h"
#include "transfer/formato_bloques.h"
#include "transfer/parada.h"
#include "transfer/psql_bloques.h"
#include "transfer/tipos_envio.h"

ColumnaDestino columnaDeTipo(int tipo)
{
    const TipoEnvio& t = tiposEnvio().at(std::size_t(tipo));
    return {t.tabla, t.columnaClave, t.columnaValor};
}

namespace {

namespace f = formato_bloques;
namespace q = psql_bloques;

// Values of the one-row path held by one block, so that memory stays bounded by the block.
constexpr std::size_t BytesLentos = 8u << 20;

static_assert(OpcionesEscritura{}.maxBytes <= f::BytesPorLlamada, "a call's share of a block fits one call");
static_assert(OpcionesEscritura{}.maxFilas <= f::Resultados, "a block's rows fit one call's results");

bool identificadorSimple(const std::string& s)
{
    if (s.empty() || s.size() > 31 || !((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')))
        return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$'))
            return false;
    return true;
}

struct Pendiente {
    FilaAEscribir fila;
    f::FilaEmpaquetada e; // what the packed statement reads, or the one-row path its parameters
    std::size_t tamano = 0;
    bool lenta = false;   // does not fit a pack: goes by the one-row path
    bool hecha = false;
    bool apartada = false; // held by another transaction: tried again at the end of the run
    std::size_t orden = 0; // its place among the rows read, while rows may be set aside
    ResultadoFila resultado = ResultadoFila::Fallida;
    std::string mensaje;
};

// The packed parameters of one call, filled front to back as the statement reads them: a row
// goes into the current pack, or the next one when it does not fit there.
struct Llenado {
    std::size_t pack = 0, usado = 0, filas = 0;
    bool cabe(std::size_t n) const
    {
        return n <= f::Pack && filas < f::Resultados && (usado + n <= f::Pack || pack + 1 < f::PacksPorLlamada);
    }
    void poner(std::size_t n)
    {
        if (usado + n > f::Pack) {
            ++pack;
            usado = 0;
        }
        usado += n;
        ++filas;
    }
};

std::string textoDe(const db::Value& v) { return v.type() == db::Value::Type::Text ? v.bytes() : v.toString(); }

} // namespace

namespace {

// One connection the blocks are written through, with its transactions and statements.
// tr: the blocks that take more than one statement, a dry run's, and every block with a
// journal (it must hear the old values before the commit); committed by the block.
// trSolo: without a journal, a block that one packed call handles whole, committed with that
// call (autocommit: no round trip of its own).
struct Carril {
    db::Database* db = nullptr;
    std::shared_ptr<db::Database> propia; // an extra connection (otroDestino), closed last
    std::unique_ptr<db::Transaction> tr, trSolo;
    std::unique_ptr<db::Query> empaquetada, empaquetadaSola, porFila;
    db::TransactionSettings ajustesTr; // what tr was started with
    bool libre = true;
    ~Carril()
    {
        // Statements and transactions before their connection.
        porFila.reset();
        empaquetadaSola.reset();
        empaquetada.reset();
        trSolo.reset();
        tr.reset();
    }
};

// A block on its way: its rows, what its calls wrote, and where it failed if it did.
struct Bloque {
    Carril* carril = nullptr;
    std::vector<Pendiente> filas;
    std::vector<Pendiente> hechas; // committed by the single call that came first
    std::vector<Sobrescritura> escritas;
    // Llamada: the single autocommitted call (no answer: its rows are in doubt); Resto: the
    // calls of the block's transaction (nothing committed); Diario: the journal refused it
    // (rolled back); Confirmacion: its commit.
    enum class Fase { Llamada, Resto, Diario, Confirmacion, Hecha } fase = Fase::Llamada;
    std::string primera; // the first key, for claveEnCurso while the rows are away
    std::exception_ptr error;
    std::future<void> tarea;
    // Set while a task of the block runs on its connection (its calls, then its commit);
    // error and fase are read only when it is clear.
    std::atomic<bool> ocupado{false};
    // Writer's thread only: written ahead in the journal and its commit under way (or
    // nothing of the kind to do); the journal heard it (despuesDeConfirmar is due).
    // A failure already known stops the blocks behind it from being written ahead.
    bool adelantado = false, enDiario = false, detiene = false;
};

} // namespace

struct EscritorBloques::Impl {
    db::Database& destino;
    ColumnaDestino columna;
    OpcionesEscritura opciones;
    db::ColumnInfo info;
    std::string claveEnCurso;
    Carril principal; // also where digests are compared
    std::unique_ptr<db::Query> resumenes;
    // The first connection: digest lookups (the windows' threads, several at once) and the
    // blocks when there is no other connection.
    std::mutex usoPrincipal;
    // Extra connections: while any is open, the blocks go through them, several at once.
    std::vector<std::unique_ptr<Carril>> carriles;
    bool carrilesPedidos = false;
    std::deque<std::unique_ptr<Bloque>> enVuelo; // in the source's order
    std::unordered_map<std::string, int> clavesEnVuelo;
    // Rows read and compared by digest, waiting for their block; a row read past the last
    // window's room.
    std::deque<Pendiente> listas;
    std::optional<FilaAEscribir> sobrante;
    // Keys read and not yet reported (committed, or done without a write), by count.
    std::unordered_map<std::string, int> sinConfirmar;
    struct Ventana;
    // The next windows, their digests and values on the way: the origin and the destination
    // keep working on them while the blocks before are written.
    static constexpr std::size_t VentanasAdelante = 2;
    std::deque<std::unique_ptr<Ventana>> enCamino;
    std::exception_ptr errorSiguiente; // reading or comparing the next window failed
    bool agotada = false;              // the source said it has no more rows
    // The run's lock waits: rows held by other transactions, set aside in the source's order,
    // and whether they are being tried again now.
    EsperaBloqueo espera;
    std::vector<Pendiente> apartadas;
    bool reintentando = false;
    // Where each key was last read: a row set aside whose key comes again later is not
    // tried again, where it would write its older value over the later row's.
    std::unordered_map<std::string, std::size_t> ultimaLectura;
    std::size_t leidas = 0;
    // A block failed after the journal heard it: the blocks after it still end whole, but
    // the journal no longer hears their confirmation, which would cover the failed one too;
    // an undo checks their rows as rows whose commit was never seen.
    bool diarioDetenido = false;
    // Tasks on the connections tell the writer each time one ends.
    std::mutex mCambios;
    std::condition_variable hayCambio;
    unsigned cambios = 0;

    Impl(db::Database& d, ColumnaDestino c, OpcionesEscritura o)
        : destino(d), columna(std::move(c)), opciones(o), espera(d.transactionSettings(), !o.simulacion)
    {
        principal.db = &destino;
    }

    int modo() const
    {
        return (opciones.simulacion ? q::ModoSimulacion : 0) | (opciones.diario ? q::ModoDiario : 0);
    }
    bool conSolo() const { return !opciones.simulacion && !opciones.diario; }

    db::Transaction& iniciada(Carril& c, std::unique_ptr<db::Transaction>& t, bool autocommit)
    {
        if (!t)
            t = std::make_unique<db::Transaction>(*c.db);
        if (!t->active()) {
            db::TransactionSettings ajustes = espera.ajustes(reintentando);
            ajustes.isolation = db::Isolation::ReadCommitted;
            ajustes.autocommit = autocommit;
            t->start(ajustes);
            if (&t == &c.tr)
                c.ajustesTr = ajustes;
        }
        return *t;
    }
    db::Query& sentencia(Carril& c, std::unique_ptr<db::Query>& s, std::unique_ptr<db::Transaction>& t,
                         bool autocommit, std::string (*texto)(const ColumnaDestino&, const db::ColumnInfo&))
    {
        db::Transaction& x = iniciada(c, t, autocommit);
        if (!s) {
            s = std::make_unique<db::Query>(*c.db, x);
            s->setSql(texto(columna, info));
        }
        return *s;
    }
    db::Query& sentenciaEmpaquetada(Carril& c) { return sentencia(c, c.empaquetada, c.tr, false, q::sentenciaEmpaquetada); }
    db::Query& sentenciaSola(Carril& c) { return sentencia(c, c.empaquetadaSola, c.trSolo, true, q::sentenciaEmpaquetada); }
    db::Query& sentenciaFila(Carril& c) { return sentencia(c, c.porFila, c.tr, false, q::sentenciaFila); }
    db::Query& sentenciaResumenes()
    {
        return sentencia(principal, resumenes, principal.tr, false, q::sentenciaResumenes);
    }
    // The statement a block starts with, prepared before the first block.
    void prepararCarril(Carril& c) { (conSolo() ? sentenciaSola(c) : sentenciaEmpaquetada(c)).prepare(); }

    // Whether a digest of the origin can be held against this column's: the same bytes mean
    // the same text only within one character set.
    bool comparable(const ResumenDeFila& r) const { return (info.text() || info.blob()) && r.juego == info.charset; }

    // The destination's answer for each row, by digest, in one call.
    std::vector<f::Respuesta> consultar(const std::vector<const FilaAEscribir*>& filas)
    {
        std::string pack[f::PacksPorLlamada];
        Llenado l;
        for (const FilaAEscribir* fila : filas) {
            const std::size_t n = f::tamanoConsulta(fila->clave);
            if (!l.cabe(n))
                throw std::logic_error("consulta de resúmenes mayor que una llamada");
            l.poner(n);
            f::empaquetarConsulta(fila->clave, fila->resumen->resumen.largo, pack[l.pack]);
        }
        std::lock_guard<std::mutex> uso(usoPrincipal);
        db::Query& s = sentenciaResumenes();
        for (std::size_t i = 0; i < f::PacksPorLlamada; ++i)
            s.setParam(i, pack[i].empty() ? db::Value() : db::Value::text(pack[i]));
        std::vector<f::Respuesta> r;
        for (s.open(); !s.eof(); s.next())
            if (!s.field(0).isNull())
                f::leerRespuestas(s.field(0).bytes(), r);
        s.close();
        if (r.size() != filas.size())
            throw std::runtime_error(toCp1252(QStringLiteral("el destino no comparó todas las filas del bloque")));
        return r;
    }

    // Rows read and compared, whose values the origin is fetching meanwhile (a thread of
    // its own: the origin's round trips run while the destination writes the window before).
    struct Ventana {
        std::vector<FilaAEscribir> filas;
        std::vector<char> hecha; // the outcome a row has without its value: equal, no single row
        std::future<void> traida; // last: waited for before the rows go
    };

    // A row whose key another row read before it may still write (not yet committed, or in
    // the same window) is never taken as equal from a digest read before that write: it is
    // fetched and written, so that the later row wins as it would row by row. Keys as the
    // destination compares them: blanks at the end do not count.
    bool pendiente(const std::string& k) const { return sinConfirmar.count(claveComparada(k)) != 0; }
    void anotar(const std::string& k) { ++sinConfirmar[claveComparada(k)]; }
    void confirmada(const std::string& k)
    {
        const auto i = sinConfirmar.find(claveComparada(k));
        if (i != sinConfirmar.end() && --i->second == 0)
            sinConfirmar.erase(i);
    }

    // Reads the next rows: rows that came with a digest are compared with the destination's,
    // a call for all of them, and the values of those that differ are asked of the origin on
    // another thread; an equal one is already done. Rows with values pass as they are.
    std::unique_ptr<Ventana> abrirVentana(FuenteFilas& fuente)
    {
        auto v = std::make_unique<Ventana>();
        std::vector<FilaAEscribir>& ventana = v->filas;
        std::vector<char> comparar;
        Llenado consulta;
        std::size_t bytes = 0;
        FilaAEscribir fila;
        while (ventana.size() < f::Resultados && bytes < BytesLentos) {
            if (sobrante) {
                fila = std::move(*sobrante);
                sobrante.reset();
            } else if (agotada || !fuente.siguiente(fila)) {
                agotada = true; // a source is never asked again after its end
                break;
            }
            const bool resumida = fila.resumen && comparable(*fila.resumen);
            if (resumida) {
                const std::size_t n = f::tamanoConsulta(fila.clave);
                if (!consulta.cabe(n)) {
                    sobrante = std::move(fila);
                    break;
                }
                consulta.poner(n);
            } else if (!fila.resumen && ventana.empty()) {
                anotar(fila.clave);
                ventana.push_back(std::move(fila));
                v->hecha.assign(1, 0);
                return v;
            }
            comparar.push_back(resumida && !pendiente(fila.clave));
            anotar(fila.clave);
            bytes += fila.clave.size() + (fila.valor.type() == db::Value::Type::Text ? fila.valor.bytes().size() : 0);
            ventana.push_back(std::move(fila));
            fila = FilaAEscribir{};
        }
        if (ventana.empty())
            return nullptr;
        std::vector<const FilaAEscribir*> comparadas;
        for (std::size_t i = 0; i < ventana.size(); ++i)
            if (comparar[i])
                comparadas.push_back(&ventana[i]);
        v->hecha.assign(ventana.size(), 0);
        // The lookup and the fetch on a thread of their own: the writer goes on with the
        // blocks before (the first connection is shared, one user at a time).
        Ventana* x = v.get();
        x->traida = std::async(std::launch::async, [this, x, c = std::move(comparadas)] { compararYTraer(*x, c); });
        return v;
    }

    // The destination's digests for the rows to compare, then the values that differ asked of
    // the origin.
    void compararYTraer(Ventana& v, const std::vector<const FilaAEscribir*>& comparadas)
    {
        std::vector<FilaAEscribir>& ventana = v.filas;
        std::vector<char>& hecha = v.hecha;
        if (!comparadas.empty()) {
            const std::vector<f::Respuesta> r = consultar(comparadas);
            for (std::size_t i = 0, k = 0; i < ventana.size(); ++i)
                if (k < comparadas.size() && comparadas[k] == &ventana[i]) {
                    // Equal only on the same length and both folds; anything else is written.
                    if (r[k].marca == f::ConResumen && r[k].resumen == ventana[i].resumen->resumen)
                        hecha[i] = q::Igual;
                    else if (r[k].marca == f::NingunaFila)
                        hecha[i] = q::SinFila;
                    else if (r[k].marca == f::VariasFilas)
                        hecha[i] = q::Repetida;
                    ++k;
                }
        }
        std::map<ValoresEnOrigen*, std::vector<FilaAEscribir*>> traer;
        for (std::size_t i = 0; i < ventana.size(); ++i)
            if (ventana[i].resumen && !hecha[i]) {
                if (!ventana[i].resumen->origen)
                    throw std::logic_error("fila resumida sin origen");
                traer[ventana[i].resumen->origen].push_back(&ventana[i]);
            }
        // The rows stay where they are (the vector is not touched until the fetch is waited for).
        for (const auto& [origen, filas] : traer)
            origen->traer(filas);
    }

    // The window's values are in: its rows go to `listas`, in the source's order.
    void cerrarVentana(Ventana& v)
    {
        if (v.traida.valid())
            v.traida.get();
        for (std::size_t i = 0; i < v.filas.size(); ++i) {
            if (v.hecha[i]) {
                Pendiente p;
                p.fila = std::move(v.filas[i]);
                resultado(p, v.hecha[i]);
                listas.push_back(std::move(p));
            } else {
                listas.push_back(preparar(std::move(v.filas[i])));
            }
        }
    }

    // A fetch still under way must end before its rows (and maybe its origin) go.
    void esperarTraida() noexcept
    {
        for (auto& v : enCamino)
            if (v->traida.valid())
                v->traida.wait();
    }

    bool siguiente(FuenteFilas& fuente, Pendiente& p)
    {
        if (listas.empty()) {
            if (enCamino.empty()) {
                if (errorSiguiente)
                    std::rethrow_exception(std::exchange(errorSiguiente, nullptr));
                if (auto v = abrirVentana(fuente))
                    enCamino.push_back(std::move(v));
                else
                    return false;
            }
            std::unique_ptr<Ventana> v = std::move(enCamino.front());
            enCamino.pop_front();
            cerrarVentana(*v);
            // The next windows are compared and their values fetched while this one is
            // written; if that fails, the windows before are written first, as they came.
            while (!errorSiguiente && enCamino.size() < VentanasAdelante) {
                try {
                    auto w = abrirVentana(fuente);
                    if (!w)
                        break;
                    enCamino.push_back(std::move(w));
                } catch (...) {
                    errorSiguiente = std::current_exception();
                }
            }
        }
        p = std::move(listas.front());
        listas.pop_front();
        if (espera.activa())
            ultimaLectura[claveComparada(p.fila.clave)] = p.orden = ++leidas;
        return true;
    }

    Pendiente preparar(FilaAEscribir fila) const
    {
        Pendiente p;
        p.fila = std::move(fila);
        p.e.clave = p.fila.clave;
        if (!p.fila.valor.isNull()) {
            p.e.valor = textoDe(p.fila.valor);
            p.e.marcaValor = f::Valor;
            if (info.text() && !info.fits(p.e.valor)) {
                p.e.marcaValor = f::NoCabe;
                p.mensaje = mensajeNoCabe(info.charactersOf(p.e.valor), info.characters);
            }
        }
        if (p.fila.esperado) {
            p.e.marcaEsperado = p.fila.esperado->isNull() ? f::Nulo : f::Valor;
            if (p.e.marcaEsperado == f::Valor)
                p.e.esperado = textoDe(*p.fila.esperado);
        }
        p.tamano = f::tamano(p.e);
        p.lenta = p.tamano > opciones.maxBytes || !f::cabeEnPack(p.e);
        return p;
    }

    void resultado(Pendiente& p, char r)
    {
        p.hecha = true;
        p.mensaje.clear();
        switch (r) {
        case q::SinFila: p.resultado = ResultadoFila::NoEncontrada; break;
        case q::Igual: p.resultado = ResultadoFila::YaIgual; break;
        case q::Cambiada: p.resultado = ResultadoFila::CambiadaDespues; break;
        case q::Escrita: p.resultado = opciones.simulacion ? ResultadoFila::Cambiaria : ResultadoFila::Actualizada; break;
        case q::Repetida:
            p.resultado = ResultadoFila::Fallida;
            p.mensaje = toCp1252(QStringLiteral("la clave está repetida en el destino: no se escribió ninguna de sus filas"));
            break;
        case q::Larga:
            p.resultado = ResultadoFila::NoCabe;
            p.mensaje = mensajeNoCabe(info.charactersOf(p.e.valor), info.characters);
            break;
        case q::Bloqueada:
            // With a budget the packed calls never wait: the row is held right now, and waits
            // for the end. Without one, again on its own, for the server's words and what
            // they mean (a wait may also end because the holder committed).
            if (espera.apartar(db::WriteFailure::StillLocked, reintentando)) {
                p.apartada = true;
                break;
            }
            p.hecha = false;
            p.lenta = true;
            break;
        case q::Carrera:
            p.resultado = ResultadoFila::Fallida;
            p.mensaje = toCp1252(QStringLiteral("la fila cambió en el destino mientras se escribía; vuelva a ejecutar el envío"));
            break;
        default: // Rechazada, ViejoLargo: again on its own, for the server's message or the whole old value
            p.hecha = false;
            p.lenta = true;
            break;
        }
    }

    // Packed calls for the rows, in order, until every one has a result (una: a single call,
    // the rows it did not reach left as they are).
    void llamarEmpaquetada(db::Query& s, std::vector<Pendiente*>& filas, std::vector<Sobrescritura>& escritas, bool una)
    {
        std::size_t desde = 0;
        while (desde < filas.size()) {
            std::string pack[f::PacksPorLlamada];
            std::size_t hasta = desde;
            Llenado l;
            while (hasta < filas.size() && l.cabe(filas[hasta]->tamano)) {
                l.poner(filas[hasta]->tamano);
                f::empaquetar(filas[hasta++]->e, pack[l.pack]);
            }
            for (std::size_t i = 0; i < f::PacksPorLlamada; ++i)
                s.setParam(i, pack[i].empty() ? db::Value() : db::Value::text(pack[i]));
            s.setParam(f::PacksPorLlamada, db::Value::exact(modo()));
            std::string r, o;
            auto juntar = [&](const db::Value& x, std::string& a) {
                if (!x.isNull())
                    a += x.bytes();
            };
            if (opciones.diario) {
                // The old values may take several result rows, fetched together.
                for (s.open(); !s.eof(); s.next()) {
                    juntar(s.field(0), r);
                    juntar(s.field(1), o);
                }
                s.close();
            } else {
                const std::vector<db::Value> fila = s.executeRow();
                juntar(fila.at(0), r);
                juntar(fila.at(1), o);
            }
            if (r.empty() || r.size() > hasta - desde)
                throw std::runtime_error(toCp1252(QStringLiteral("el destino no escribió ninguna fila del bloque")));
            f::LectorViejos viejos(o);
            for (std::size_t i = 0; i < r.size(); ++i) {
                Pendiente& p = *filas[desde + i];
                resultado(p, r[i]);
                if (r[i] == q::Escrita && opciones.diario) {
                    const std::optional<std::string> v = viejos.siguiente();
                    escritas.push_back({p.fila.clave, v ? f::valorDeTexto(*v, info) : db::Value(), p.fila.valor});
                }
            }
            desde += r.size();
            if (una)
                return;
        }
    }

    void llamarFila(Carril& c, Pendiente& p, std::vector<Sobrescritura>& escritas)
    {
        const bool valorLargo = p.e.valor.size() > f::VarcharMaximo;
        const bool esperadoLargo = p.e.esperado.size() > f::VarcharMaximo;
        if (p.fila.clave.size() > f::VarcharMaximo) { // longer than any key column
            resultado(p, q::SinFila);
            return;
        }
        const char fv = p.e.marcaValor == f::Valor && valorLargo ? q::ValorBlob : p.e.marcaValor;
        const char fe = p.e.marcaEsperado == f::Valor && esperadoLargo ? q::ValorBlob : p.e.marcaEsperado;
        db::Query& s = sentenciaFila(c);
        s.setParam(0, db::Value::text(p.fila.clave));
        s.setParam(1, db::Value::text(std::string(1, fv)));
        s.setParam(2, fv == f::Valor ? db::Value::text(p.e.valor) : db::Value());
        s.setParam(3, fv == q::ValorBlob ? db::Value::text(p.e.valor) : db::Value());
        s.setParam(4, db::Value::text(std::string(1, fe)));
        s.setParam(5, fe == f::Valor ? db::Value::text(p.e.esperado) : db::Value());
        s.setParam(6, fe == q::ValorBlob ? db::Value::text(p.e.esperado) : db::Value());
        s.setParam(7, db::Value::exact(modo()));
        const auto inicio = std::chrono::steady_clock::now();
        try {
            const std::vector<db::Value> fila = s.executeRow();
            const std::string r = fila.at(0).isNull() ? std::string() : fila[0].bytes();
            resultado(p, r.empty() ? q::Carrera : r[0]);
            if (!p.hecha) { // refused again without an error: should not happen, say so
                p.hecha = true;
                p.resultado = ResultadoFila::Fallida;
                p.mensaje = toCp1252(QStringLiteral("el destino rechazó la fila"));
            }
            if ((p.resultado == ResultadoFila::Actualizada || p.resultado == ResultadoFila::Cambiaria) &&
                opciones.diario)
                escritas.push_back({p.fila.clave, fila.at(1), p.fila.valor});
        } catch (const db::Error& e) {
            if (db::isConnectionLost(e.code()))
                throw;
            p.hecha = true;
            p.resultado = ResultadoFila::Fallida;
            p.mensaje = e.what();
            if (db::isLockConflict(e.code())) {
                const auto t = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);
                const db::WriteFailure f = db::classifyWriteFailure(e, *c.db, c.ajustesTr, t);
                espera.gastar(c.ajustesTr, t);
                if (espera.apartar(f, reintentando))
                    p.apartada = true;
                else if (const std::string m = espera.mensaje(f, c.ajustesTr); !m.empty())
                    p.mensaje = m + "\n" + e.what();
            }
        }
    }

    // The link went before the answer to a commit (or to a call that commits itself) came:
    // the rows it would have written may be written or not. They are told as such, never as
    // written or failed; the next run finds them equal or writes them.
    // `sinConfirmarBloque`: the rows written in the block wait for that commit too.
    void enDudaSiSinRespuesta(const db::Error& e, std::vector<Pendiente>& filas, ObservadorEnvio& observador,
                              bool sinConfirmarBloque)
    {
        if (!db::isConnectionLost(e.code()))
            return;
        for (auto& p : filas)
            if (!p.hecha || (sinConfirmarBloque && p.resultado == ResultadoFila::Actualizada)) {
                p.resultado = ResultadoFila::EnDuda;
                p.mensaje = toCp1252(QStringLiteral("el destino no respondió al confirmar el bloque: no se sabe si la "
                                                    "fila quedó escrita (el próximo envío lo resuelve)"));
            }
        informar(filas, observador);
    }

    void informar(std::vector<Pendiente>& filas, ObservadorEnvio& observador)
    {
        for (auto& p : filas) {
            if (p.apartada) { // told when it is tried again; its key stays unconfirmed
                apartadas.push_back(std::move(p));
                continue;
            }
            confirmada(p.fila.clave);
            observador.paso();
            observador.fila(p.fila.clave, p.resultado, p.mensaje);
        }
        filas.clear();
    }

    // A block's calls, on its connection: on another thread when there are several. Without
    // a journal the block commits itself here; with one, terminarBloque commits it.
    void escribirBloque(Bloque& b) noexcept
    {
        try {
            llamadasDelBloque(b);
        } catch (...) {
            b.error = std::current_exception();
        }
    }
    void llamadasDelBloque(Bloque& b)
    {
        Carril& c = *b.carril;
        std::vector<Pendiente>& filas = b.filas;
        b.fase = Bloque::Fase::Llamada;
        if (conSolo() && std::none_of(filas.begin(), filas.end(), [](const Pendiente& p) { return p.lenta; })) {
            std::vector<Pendiente*> todas;
            for (auto& p : filas)
                if (!p.hecha)
                    todas.push_back(&p);
            if (!todas.empty())
                llamarEmpaquetada(sentenciaSola(c), todas, b.escritas, true);
            // Committed with the call. What it handed back (refused rows, for the server's
            // message) is a transaction of its own.
            std::vector<Pendiente> resto;
            for (auto& p : filas)
                (p.hecha ? b.hechas : resto).push_back(std::move(p));
            filas = std::move(resto);
            if (filas.empty()) {
                b.fase = Bloque::Fase::Hecha;
                return;
            }
        }
        b.fase = Bloque::Fase::Resto;
        std::vector<Pendiente*> empaquetables;
        for (auto& p : filas)
            if (!p.lenta && !p.hecha)
                empaquetables.push_back(&p);
        if (!empaquetables.empty())
            llamarEmpaquetada(sentenciaEmpaquetada(c), empaquetables, b.escritas, false);
        for (auto& p : filas)
            if (!p.hecha)
                llamarFila(c, p, b.escritas);
        if (conSolo() && escrita(filas)) {
            b.fase = Bloque::Fase::Confirmacion;
            c.tr->commitRetaining();
        }
        b.fase = Bloque::Fase::Hecha;
    }

    static bool escrita(const std::vector<Pendiente>& filas)
    {
        return std::any_of(filas.begin(), filas.end(),
                           [](const Pendiente& p) { return p.resultado == ResultadoFila::Actualizada; });
    }

    // The journal's step before the commit, here, in the source's order; then the commit,
    // on the block's connection: on its thread when there are several, so that the writer
    // goes on dispatching the next blocks' calls while it is under way. Every block is one
    // destination transaction.
    void adelantar(Bloque& b)
    {
        b.adelantado = true;
        if (b.tarea.valid())
            b.tarea.get();
        b.detiene = b.error != nullptr;
        if (b.error || b.filas.empty() || conSolo())
            return;
        if (opciones.diario && !b.escritas.empty()) {
            // The journal hears what is (a dry run: would be) overwritten before the commit; if
            // it refuses, the block is rolled back and the run stops.
            try {
                opciones.diario->antesDeConfirmar(b.escritas);
            } catch (...) {
                b.error = std::current_exception();
                b.fase = Bloque::Fase::Diario;
                b.detiene = true;
                if (!opciones.simulacion) {
                    try {
                        b.carril->tr->rollback();
                    } catch (const std::exception&) {
                    }
                }
                return;
            }
            b.enDiario = true;
        }
        if (opciones.simulacion || !escrita(b.filas))
            return;
        b.fase = Bloque::Fase::Confirmacion;
        if (carriles.empty()) {
            confirmar(b);
            return;
        }
        b.ocupado = true;
        b.tarea = std::async(std::launch::async, [this, &b] {
            confirmar(b);
            terminada(b);
        });
    }
    void confirmar(Bloque& b) noexcept
    {
        try {
            b.carril->tr->commitRetaining();
            b.fase = Bloque::Fase::Hecha;
        } catch (...) {
            b.error = std::current_exception();
        }
    }
    // A task of the block ended on its connection.
    void terminada(Bloque& b)
    {
        {
            std::lock_guard<std::mutex> l(mCambios);
            b.ocupado = false;
            ++cambios;
        }
        hayCambio.notify_all();
    }

    // The block's end, here, in the source's order: its rows to the observer once it is
    // committed (or, in a dry run, read); the journal hears the commit.
    void terminarBloque(Bloque& b, ObservadorEnvio& observador)
    {
        claveEnCurso = b.primera;
        if (!b.adelantado)
            adelantar(b);
        if (b.tarea.valid())
            b.tarea.get();
        try {
            if (b.error)
                std::rethrow_exception(b.error);
        } catch (const db::Error& e) {
            diarioDetenido = diarioDetenido || b.enDiario;
            if (b.fase == Bloque::Fase::Llamada) {
                enDudaSiSinRespuesta(e, b.filas, observador, false);
            } else {
                informar(b.hechas, observador);
                if (b.fase == Bloque::Fase::Confirmacion)
                    enDudaSiSinRespuesta(e, b.filas, observador, true);
            }
            throw;
        } catch (...) {
            diarioDetenido = diarioDetenido || b.enDiario;
            informar(b.hechas, observador);
            if (!b.filas.empty())
                claveEnCurso = b.filas.front().fila.clave;
            throw;
        }
        informar(b.hechas, observador);
        if (b.filas.empty())
            return;
        claveEnCurso = b.filas.front().fila.clave;
        if (b.enDiario && !diarioDetenido)
            opciones.diario->despuesDeConfirmar();
        informar(b.filas, observador);
    }

    // The extra connections, opened at once (each an attach and a prepare), when the first
    // block is due: a run that writes nothing opens none. Those that fail to open are left
    // out; with none the blocks go one at a time through the first connection.
    void abrirCarriles()
    {
        carrilesPedidos = true;
        if (!opciones.otroDestino || opciones.conexionesExtra == 0)
            return;
        std::vector<std::future<std::unique_ptr<Carril>>> abriendo;
        for (std::size_t i = 0; i < opciones.conexionesExtra; ++i)
            abriendo.push_back(std::async(std::launch::async, [this] {
                auto c = std::make_unique<Carril>();
                c->propia = opciones.otroDestino->abrir();
                if (!c->propia)
                    return std::unique_ptr<Carril>();
                c->db = c->propia.get();
                prepararCarril(*c);
                return c;
            }));
        for (auto& a : abriendo) {
            try {
                if (auto c = a.get())
                    carriles.push_back(std::move(c));
            } catch (const std::exception&) {
                // Fewer calls at once; the run itself tells a lost link.
            }
        }
    }

    void terminarPrimero(ObservadorEnvio& observador)
    {
        // Out of the queue first: a block that fails is not ended a second time.
        std::unique_ptr<Bloque> b = std::move(enVuelo.front());
        enVuelo.pop_front();
        if (b->tarea.valid())
            b->tarea.wait();
        for (const auto* filas : {&b->hechas, &b->filas})
            for (const auto& p : *filas)
                sacarEnVuelo(p.fila.clave);
        terminarBloque(*b, observador);
        b->carril->libre = true;
    }
    // Moves the blocks under way on, in the source's order: a block whose calls are done is
    // written ahead and its commit started once the block before it was (and, with a
    // journal, confirmed); the first block, once committed, is told and leaves. Until `listo`
    // holds, waiting for the connections.
    template <class Listo> void esperarHasta(ObservadorEnvio& observador, Listo listo)
    {
        while (true) {
            unsigned visto;
            {
                std::lock_guard<std::mutex> l(mCambios);
                visto = cambios;
            }
            bool movido = true;
            while (movido) {
                movido = false;
                while (!enVuelo.empty() && enVuelo.front()->adelantado && !enVuelo.front()->ocupado) {
                    terminarPrimero(observador);
                    movido = true;
                }
                for (auto& b : enVuelo) {
                    if (!b->adelantado) {
                        if (b->ocupado)
                            break;
                        adelantar(*b);
                        movido = true;
                    }
                    // The journal hears one block at a time: the next one once this one is
                    // confirmed.
                    if (b->detiene || b->enDiario)
                        break;
                }
            }
            if (listo())
                return;
            std::unique_lock<std::mutex> l(mCambios);
            hayCambio.wait(l, [&] { return cambios != visto; });
        }
    }

    void sacarEnVuelo(const std::string& k)
    {
        const auto i = clavesEnVuelo.find(claveComparada(k));
        if (i != clavesEnVuelo.end() && --i->second == 0)
            clavesEnVuelo.erase(i);
    }

    void bloque(std::vector<Pendiente>& filas, ObservadorEnvio& observador)
    {
        claveEnCurso = filas.front().fila.clave;
        if (opciones.parada)
            opciones.parada->comprobar();
        if (!carrilesPedidos && std::any_of(filas.begin(), filas.end(), [](const Pendiente& p) { return !p.hecha; }))
            abrirCarriles();
        auto b = std::make_unique<Bloque>();
        b->filas = std::move(filas);
        b->primera = claveEnCurso;
        filas.clear();
        if (carriles.empty()) {
            std::lock_guard<std::mutex> uso(usoPrincipal);
            b->carril = &principal;
            escribirBloque(*b);
            terminarBloque(*b, observador);
            return;
        }
        // Two blocks that share a key are never under way together: the later row wins.
        bool cruza = false;
        for (const auto& p : b->filas)
            cruza = cruza || clavesEnVuelo.count(claveComparada(p.fila.clave)) != 0;
        if (cruza)
            esperarHasta(observador, [this] { return enVuelo.empty(); });
        else
            esperarHasta(observador, [this] {
                return std::any_of(carriles.begin(), carriles.end(), [](const auto& c) { return c->libre; });
            });
        for (auto& c : carriles)
            if (c->libre) {
                b->carril = c.get();
                break;
            }
        b->carril->libre = false;
        for (const auto& p : b->filas)
            ++clavesEnVuelo[claveComparada(p.fila.clave)];
        Bloque& x = *b;
        enVuelo.push_back(std::move(b));
        x.ocupado = true;
        x.tarea = std::async(std::launch::async, [this, &x] {
            escribirBloque(x);
            terminada(x);
        });
        claveEnCurso = enVuelo.front()->primera;
    }

    // After a failure: the blocks still under way end whole, in order (committed and told,
    // or rolled back); their own failures are told with their rows and go no further.
    void abandonarEnVuelo(ObservadorEnvio& observador) noexcept
    {
        while (!enVuelo.empty()) {
            Bloque& b = *enVuelo.front();
            if (b.tarea.valid())
                b.tarea.wait();
            try {
                terminarBloque(b, observador);
            } catch (...) {
                if (b.carril->tr && b.carril->tr->active()) {
                    try {
                        b.carril->tr->rollback();
                    } catch (const std::exception&) {
                    }
                }
            }
            enVuelo.pop_front();
        }
        clavesEnVuelo.clear();
    }

    void escribir(FuenteFilas& fuente, ObservadorEnvio& observador)
    {
        for (const auto* nombre : {&columna.tabla, &columna.columnaClave, &columna.columnaValor})
            if (!identificadorSimple(*nombre))
                throw std::invalid_argument("nombre de tabla o columna no válido: " + *nombre);
        const std::optional<db::ColumnInfo> c = db::readColumnInfo(
            destino, conSolo() ? iniciada(principal, principal.trSolo, true) : iniciada(principal, principal.tr, false),
            columna.tabla, columna.columnaValor);
        if (!c)
            throw std::runtime_error(toCp1252(QStringLiteral("no existe la columna ")) + columna.tabla + "." + columna.columnaValor +
                                     toCp1252(QStringLiteral(" en la base de datos destino")));
        info = *c;
        if (opciones.diario)
            opciones.diario->columna(info);
        // With other connections the blocks go through them: the first one prepares its block
        // statement only if none opens (a run that writes nothing prepares none).
        if (!opciones.otroDestino)
            prepararCarril(principal);

        observador.inicio(fuente.total());
        std::vector<Pendiente> filas;
        std::size_t bytes = 0, bytesLentos = 0;
        Llenado llenado;
        // With a journal the calls a block takes double from one up to llamadasPorBloque: the
        // first rows are committed (and journaled) early, and a row held by another
        // transaction keeps few rows waiting with it; a long run shares each commit widely.
        const std::size_t maxLlamadas = conSolo() ? 1 : std::max<std::size_t>(1, opciones.llamadasPorBloque);
        std::size_t llamadas = 1, llamada = 1;
        Pendiente p;
        while (siguienteOEscritas(fuente, p, filas, observador)) {
            // A block ends where its last packed call is full, or at the options' limits. A
            // row already done (equal by digest) takes no room in a call.
            const std::size_t n = p.lenta || p.hecha ? 0 : p.tamano;
            const bool llena = !p.lenta && !p.hecha && !llenado.cabe(n);
            if (!filas.empty() && ((llena && llamada >= llamadas) || bytes + n > opciones.maxBytes * llamadas ||
                                   filas.size() >= opciones.maxFilas || bytesLentos >= BytesLentos)) {
                bloque(filas, observador);
                bytes = bytesLentos = 0;
                llenado = {};
                llamada = 1;
                llamadas = std::min(maxLlamadas, 2 * llamadas);
            } else if (llena) { // the block's next call, packed as llamarEmpaquetada packs it
                llenado = {};
                ++llamada;
            }
            bytes += n;
            if (p.lenta)
                bytesLentos += p.e.valor.size() + p.e.esperado.size();
            else if (!p.hecha)
                llenado.poner(n);
            filas.push_back(std::move(p));
            p = Pendiente{};
        }
        if (!filas.empty())
            bloque(filas, observador);
        esperarHasta(observador, [this] { return enVuelo.empty(); });
        reintentarApartadas(observador);
        claveEnCurso.clear();
        std::vector<Carril*> todos{&principal};
        for (auto& x : carriles)
            todos.push_back(x.get());
        // Each connection's last commit (and then its detach) in parallel.
        std::vector<std::future<void>> fin;
        for (Carril* x : todos)
            fin.push_back(std::async(std::launch::async, [x] {
                for (auto* t : {x->tr.get(), x->trSolo.get()})
                    if (t && t->active())
                        t->commit();
            }));
        for (auto& f : fin)
            f.get();
        cerrarCarriles();
    }

    // The next row; when reading it fails (the origin's link went), the rows already read are
    // written first, as the per-row engine writes every row it read, and then the failure goes on.
    bool siguienteOEscritas(FuenteFilas& fuente, Pendiente& p, std::vector<Pendiente>& filas, ObservadorEnvio& observador)
    {
        try {
            return siguiente(fuente, p);
        } catch (...) {
            const std::exception_ptr fallo = std::current_exception();
            try {
                if (!filas.empty())
                    bloque(filas, observador);
                esperarHasta(observador, [this] { return enVuelo.empty(); });
            } catch (...) {
                // The first failure is the one that stopped the run.
            }
            std::rethrow_exception(fallo);
        }
    }

    // The rows set aside, once more each in the source's order: a block of its own on the first
    // connection, its transaction started anew with what is left of the run's budget.
    void reintentarApartadas(ObservadorEnvio& observador)
    {
        reintentando = true;
        std::vector<Pendiente> filas = std::move(apartadas);
        apartadas.clear();
        for (Pendiente& p : filas) {
            claveEnCurso = p.fila.clave;
            if (opciones.parada)
                opciones.parada->comprobar();
            if (ultimaLectura[claveComparada(p.fila.clave)] != p.orden) {
                p.apartada = false;
                p.hecha = true;
                p.resultado = ResultadoFila::Fallida;
                p.mensaje = mensajeRelevada();
                std::vector<Pendiente> una;
                una.push_back(std::move(p));
                informar(una, observador);
                continue;
            }
            if (principal.tr && principal.tr->active())
                principal.tr->commit();
            p.apartada = p.hecha = false;
            p.lenta = true; // the one-row statement: a refusal comes back with its words
            p.mensaje.clear();
            Bloque b;
            b.carril = &principal;
            b.primera = p.fila.clave;
            b.filas.push_back(std::move(p));
            escribirBloque(b);
            terminarBloque(b, observador);
        }
    }

    void cerrarCarriles() noexcept
    {
        std::vector<std::future<void>> cierre;
        for (auto& x : carriles)
            cierre.push_back(std::async(std::launch::async, [c = std::move(x)]() mutable { c.reset(); }));
        carriles.clear();
        for (auto& f : cierre)
            f.wait();
    }

    // What is left of a failed run: the blocks under way end whole, the current one rolls
    // back, on every connection that still can. After a lost link the extra connections to
    // that server are cut instead (and the first one too when it sat idle): a rollback there
    // would wait on the silent server; the server drops what they held.
    void abandonar(ObservadorEnvio* observador, bool perdido) noexcept
    {
        esperarTraida();
        if (perdido && !carriles.empty()) {
            for (auto& x : carriles)
                x->db->cut();
            destino.cut();
        }
        const std::string clave = claveEnCurso;
        if (observador)
            abandonarEnVuelo(*observador);
        claveEnCurso = clave;
        std::vector<Carril*> todos{&principal};
        for (auto& x : carriles)
            todos.push_back(x.get());
        for (Carril* x : perdido && !carriles.empty() ? std::vector<Carril*>{} : todos)
            for (auto* t : {x->tr.get(), x->trSolo.get()})
                if (t && t->active()) {
                    try {
                        t->rollback();
                    } catch (const std::exception&) {
                    }
                }
        cerrarCarriles();
    }
};

EscritorBloques::EscritorBloques(db::Database& destino, ColumnaDestino columna, OpcionesEscritura opciones)
    : d_(std::make_unique<Impl>(destino, std::move(columna), opciones))
{
}

EscritorBloques::~EscritorBloques() = default;

void EscritorBloques::escribir(FuenteFilas& fuente, ObservadorEnvio& observador)
{
    try {
        d_->escribir(fuente, observador);
    } catch (...) {
        bool perdido = false;
        try {
            throw;
        } catch (const db::Error& e) {
            perdido = db::isConnectionLost(e.code());
        } catch (...) {
        }
        // The current block never half stays: roll it back if the connection still can.
        d_->abandonar(&observador, perdido);
        throw;
    }
}

const std::string& EscritorBloques::claveEnCurso() const { return d_->claveEnCurso; }

/*
 * Reads a TOML plan file into a Plan: one TrabajoPlan per kind of each [[pares]] table. Each run
 * gets command-line words built from its pair, its two servers and [opciones], parsed by
 * analizarArgumentos as a single run's would be. Lector checks every table against a list of
 * Campo: unknown keys, wrong forms and missing required keys. Every error is an ErrorDeUso that
 * starts with the file and line. Link settings (timeouts, encryption, compression) are checked by
 * comprobarEnlace and set on each side of the parsed options, so each side keeps its own server's
 * values. Password files, named by path or by systemd credential, are read once while loading, so
 * an unfit file stops the plan before anything connects.
 */
#include "cli/plan.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>

#include "cli/claves.h"
#include "core/regular_file.h"
#include "transfer/tipos_envio.h"

namespace {

// Passed to readRegularFile as the largest file accepted; the message divides it twice by 1024 to
// say 1 MB.
constexpr std::size_t TamanoMaximoPlan = 1024 * 1024;

// What a key's value may be.
enum class Forma {
    Texto,
    Entero,
    TextoOEntero, // a bound: 100 or "100"
    Booleano,
    SiNo,         // true/false, or "si"/"no" as the command line takes it
    Lista,        // of kinds, each a caption or an index
    Tabla,
    Tablas, // [[...]]
};

// One allowed key of a table: its name, the form its value must have, and whether the table must
// have it.
struct Campo {
    const char* nombre;
    Forma forma;
    bool obligatorio = false;
};

// Keys that ask the same of every run, at the plan's top ([opciones]) and in a server or pair.
const std::vector<Campo> camposOpciones = {
    {"trabajos", Forma::Entero},       {"detener-al-fallar", Forma::Booleano}, {"diario", Forma::Texto},
    {"por-fila", Forma::Booleano},     {"espera-bloqueo", Forma::Entero},      {"reintentos", Forma::Entero},
    {"faltantes-fallan", Forma::Booleano}, {"espera-conexion", Forma::Entero}, {"espera-red", Forma::Entero},
    {"cifrado", Forma::Texto},         {"compresion", Forma::SiNo},
};
// servidor and usuario are the identity of one side of a run; the link keys here apply only to
// that server's side.
const std::vector<Campo> camposServidor = {
    {"servidor", Forma::Texto, true}, {"usuario", Forma::Texto, true}, {"clave-archivo", Forma::Texto},
    {"clave-credencial", Forma::Texto}, {"espera-conexion", Forma::Entero}, {"espera-red", Forma::Entero},
    {"cifrado", Forma::Texto},         {"compresion", Forma::SiNo},
};
// Only nombre, desde, hasta and the last five keys can reach a run's words through tomar; the rest
// name servers, companies and kinds.
const std::vector<Campo> camposPar = {
    {"nombre", Forma::Texto},
    {"origen", Forma::Texto, true},
    {"origen-compania", Forma::Texto, true},
    {"destino", Forma::Texto, true},
    {"destino-compania", Forma::Texto, true},
    {"tipos", Forma::Lista, true},
    {"desde", Forma::TextoOEntero},
    {"hasta", Forma::TextoOEntero},
    {"claves", Forma::Texto},
    {"por-fila", Forma::Booleano},
    {"espera-bloqueo", Forma::Entero},
    {"reintentos", Forma::Entero},
    {"faltantes-fallan", Forma::Booleano},
};
// [opciones] may be left out; the other two are required.
const std::vector<Campo> camposRaiz = {
    {"opciones", Forma::Tabla}, {"servidores", Forma::Tabla, true}, {"pares", Forma::Tablas, true}};

// The wording of each form, used in messages of the form "K en DONDE debe ser ...".
const char* nombreForma(Forma f)
{
    switch (f) {
    case Forma::Texto: return "un texto entre comillas";
    case Forma::Entero: return "un número entero";
    case Forma::TextoOEntero: return "un número entero o un texto";
    case Forma::Booleano: return "true o false";
    case Forma::SiNo: return "true, false, \"si\" o \"no\"";
    case Forma::Lista: return "una lista de tipos ([\"ARTICULOS\", \"FACTURAS\"])";
    case Forma::Tabla: return "una tabla";
    case Forma::Tablas: return "una lista de tablas, cada una [[pares]]";
    }
    return "";
}

class Lector {
public:
    explicit Lector(std::string archivo) : archivo_(std::move(archivo)) {}

    // Always throws; the line is taken from the start of the region, so a region with no line
    // gives a message with no line.
    [[noreturn]] void fallar(const toml::source_region& donde, const std::string& texto) const
    {
        throw ErrorDeUso(enLinea(donde.begin.line) + texto);
    }
    std::string enLinea(std::size_t linea) const
    {
        return archivo_ + (linea > 0 ? ", línea " + std::to_string(linea) : std::string()) + ": ";
    }

    // Every key of `t` known and of its form, every required one there. `donde` names the
    // table in messages ("[servidores.norte]"); `cabecera` is where a missing key is said.
    void comprobar(const toml::table& t, const std::vector<Campo>& campos, const std::string& donde,
                   const toml::source_region& cabecera) const
    {
        for (auto&& [clave, valor] : t) {
            const std::string k(clave.str());
            const auto campo = std::find_if(campos.begin(), campos.end(),
                                            [&](const Campo& c) { return k == c.nombre; });
            if (campo == campos.end()) {
                // A key that pareceClave takes for a password, unless it starts with "clave-",
                // gets a message saying where a password goes, rather than the unknown-key one.
                if (pareceClave(k) && k.rfind("clave-", 0) != 0)
                    fallar(clave.source(), "una clave no se escribe en el plan (" + k + " en " + donde +
                                               "): use clave-archivo = \"ARCHIVO\" o clave-credencial = \"NOMBRE\" "
                                               "(una credencial de systemd).");
                std::vector<std::string> nombres;
                for (const Campo& c : campos)
                    nombres.push_back(c.nombre);
                // masParecida picks a near key name to suggest; an empty result leaves the
                // suggestion out.
                const std::string parecida = masParecida(k, nombres);
                fallar(clave.source(), "clave desconocida " + k + " en " + donde +
                                           (parecida.empty() ? std::string(".") : " (¿quiso decir " + parecida + "?)."));
            }
            // Reached only for known keys, so `campo` is valid here.
            if (!deForma(valor, campo->forma))
                fallar(valor.source(), k + " en " + donde + " debe ser " + nombreForma(campo->forma) + ".");
        }
        // Runs after every present key is checked, so an unknown or ill-formed key is reported
        // before a missing one.
        for (const Campo& c : campos)
            if (c.obligatorio && !t.contains(c.nombre))
                fallar(cabecera, "falta " + std::string(c.nombre) + " en " + donde + ".");
    }

    // Only the TOML type is checked here. A SiNo string's words are checked in comprobarEnlace,
    // and each element of a Lista where the kinds are read.
    static bool deForma(const toml::node& v, Forma f)
    {
        switch (f) {
        case Forma::Texto: return v.is_string();
        case Forma::Entero: return v.is_integer();
        case Forma::TextoOEntero: return v.is_string() || v.is_integer();
        case Forma::Booleano: return v.is_boolean();
        case Forma::SiNo: return v.is_boolean() || v.is_string();
        case Forma::Lista: return v.is_array();
        case Forma::Tabla: return v.is_table();
        case Forma::Tablas: return v.is_array_of_tables();
        }
        return false;
    }

private:
    std::string archivo_;
};

// A value as the command line would carry it.
std::string comoPalabra(const toml::node& v)
{
    // Booleans become "si"/"no" as the command line takes them; any other node gives an empty
    // word.
    if (v.is_string())
        return v.as_string()->get();
    if (v.is_integer())
        return std::to_string(v.as_integer()->get());
    if (v.is_boolean())
        return v.as_boolean()->get() ? "si" : "no";
    return {};
}

// The words of a key that names an option: --key=value, or --key alone for a flag that is true.
void anadirOpcion(std::vector<std::string>& args, const std::string& clave, const toml::node& v, Forma f)
{
    // A true flag becomes a bare --key and a false one adds nothing. Since tomar still marks it
    // given, a pair's `por-fila = false` keeps [opciones]' `por-fila = true` out of that run.
    if (f == Forma::Booleano) {
        if (v.as_boolean()->get())
            args.push_back("--" + clave);
        return;
    }
    // For example `reintentos = 3` gives "--reintentos=3".
    args.push_back("--" + clave + "=" + comoPalabra(v));
}

// A link setting of a server or of [opciones], checked here: it reaches its side of each run
// without the command line's checks.
void comprobarEnlace(const Lector& l, const toml::table& t, const std::string& donde)
{
    for (const char* k : {"espera-conexion", "espera-red"})
        if (const toml::node* v = t.get(k)) {
            // as_integer cannot be null here: comprobar has already required an integer for these
            // keys.
            const auto n = v->as_integer()->get();
            // Bounds: espera-conexion from 1 to 86400 seconds, espera-red from 0 to 86400.
            const int minimo = std::string(k) == "espera-conexion" ? 1 : 0;
            if (n < minimo || n > 86400)
                l.fallar(v->source(), std::string(k) + " en " + donde + " debe ser un número de segundos entre " +
                                          std::to_string(minimo) + " y 86400.");
        }
    if (const toml::node* v = t.get("cifrado")) {
        const std::string c = v->as_string()->get();
        if (c != "requerido" && c != "preferido")
            l.fallar(v->source(), "cifrado en " + donde + " debe ser \"requerido\" o \"preferido\".");
    }
    // A boolean compresion needs no check; a string must be "si", "sí" or "no".
    if (const toml::node* v = t.get("compresion"); v && v->is_string()) {
        const std::string c = v->as_string()->get();
        if (c != "si" && c != "sí" && c != "no")
            l.fallar(v->source(), "compresion en " + donde + " debe ser true, false, \"si\" o \"no\".");
    }
}

// One [servidores.NOMBRE] table. `tabla` points into the parsed document, which lives until
// leerPlan returns, and is read again for each run's link settings.
struct Servidor {
    const toml::table* tabla = nullptr;
    std::string entrada, usuario;
    std::optional<std::string> archivoClave;
};

} // namespace

// `linea` carries what the command line says for every run: a dry run and a journal file.
Plan leerPlan(const std::string& archivo, const OpcionesCli& linea,
              const std::function<std::optional<std::string>(const std::string&)>& variable)
{
    namespace fs = std::filesystem;
    const Lector l(archivo);
    const auto contenido = readRegularFile(archivo, TamanoMaximoPlan);
    if (!contenido)
        throw ErrorDeUso("no se puede leer el plan " + archivo + " (debe ser un archivo regular de hasta " +
                         std::to_string(TamanoMaximoPlan / 1024 / 1024) + " MB).");
    toml::table raiz;
    try {
        // A TOML syntax error becomes a usage error at the place toml++ reports.
        raiz = toml::parse(*contenido, archivo);
    } catch (const toml::parse_error& e) {
        l.fallar(e.source(), "no es un plan TOML válido: " + std::string(e.description()) + ".");
    }
    // An empty region gives root-level messages no line.
    l.comprobar(raiz, camposRaiz, "el plan", {});

    // Paths in the file are the file's, wherever the plan is run from.
    const fs::path carpeta = fs::path(archivo).parent_path();
    // Relative paths are joined to the plan's folder: with the plan at conf/plan.toml, "norte.key"
    // becomes "conf/norte.key". A plan named without a folder leaves them as written.
    const auto ruta = [&](const std::string& p) {
        return fs::path(p).is_absolute() || carpeta.empty() ? p : (carpeta / p).string();
    };

    Plan plan;
    plan.archivo = archivo;

    // [opciones]: the plan's own settings, and what every run asks unless its server or pair says otherwise.
    const toml::table vacia;
    // A missing [opciones] is treated as an empty table, so that later lookups need no null
    // checks.
    const toml::table& opciones = raiz["opciones"].as_table() ? *raiz["opciones"].as_table() : vacia;
    l.comprobar(opciones, camposOpciones, "[opciones]", opciones.source());
    if (const auto* t = opciones.get("trabajos")) {
        const auto n = t->as_integer()->get();
        // MaximoTrabajos bounds how many runs go at once.
        if (n < 1 || n > MaximoTrabajos)
            l.fallar(t->source(), "trabajos en [opciones] debe estar entre 1 y " + std::to_string(MaximoTrabajos) + ".");
        plan.trabajosALaVez = unsigned(n);
    }
    comprobarEnlace(l, opciones, "[opciones]");
    if (const auto* d = opciones.get("detener-al-fallar"))
        plan.detenerAlFallar = d->as_boolean()->get();

    // [servidores.NOMBRE]
    std::map<std::string, Servidor> servidores;
    // comprobar has already required servidores to be a table, so the pointer is not null.
    const toml::table& tablaServidores = *raiz["servidores"].as_table();
    for (auto&& [clave, valor] : tablaServidores) {
        const std::string nombre(clave.str());
        const std::string donde = "[servidores." + nombre + "]";
        if (!valor.is_table())
            l.fallar(valor.source(), "servidores." + nombre + " debe ser una tabla (" + donde + ").");
        const toml::table& t = *valor.as_table();
        l.comprobar(t, camposServidor, donde, t.source());
        comprobarEnlace(l, t, donde);
        Servidor s;
        s.tabla = &t;
        // comprobar has already required both keys as strings; the value_or only guards the
        // conversion.
        s.entrada = t["servidor"].value<std::string>().value_or("");
        s.usuario = t["usuario"].value<std::string>().value_or("");
        if (s.entrada.empty())
            l.fallar(t["servidor"].node()->source(), "servidor en " + donde + " está vacío.");
        if (s.usuario.empty())
            l.fallar(t["usuario"].node()->source(), "usuario en " + donde + " está vacío.");
        const auto* archivoClave = t.get("clave-archivo");
        const auto* credencial = t.get("clave-credencial");
        // A server names its password one way or the other, never both.
        if (archivoClave && credencial)
            l.fallar(credencial->source(), "clave-archivo y clave-credencial no van juntas (" + donde + ").");
        if (archivoClave) {
            s.archivoClave = ruta(archivoClave->as_string()->get());
            // Both the given text and the joined path are checked for emptiness.
            if (s.archivoClave->empty() || archivoClave->as_string()->get().empty())
                l.fallar(archivoClave->source(), "clave-archivo en " + donde + " está vacío.");
        }
        if (credencial) {
            // systemd hands each LoadCredential= to the service as a file of that name in its own directory.
            const std::string c = credencial->as_string()->get();
            // Only a bare file name is accepted, so the path cannot leave the credentials
            // directory.
            if (c.empty() || c == "." || c == ".." || c.find('/') != std::string::npos)
                l.fallar(credencial->source(), "clave-credencial en " + donde +
                                                   " debe ser el nombre de una credencial de systemd, sin \"/\".");
            const auto directorio = variable("CREDENTIALS_DIRECTORY");
            if (!directorio || directorio->empty())
                l.fallar(credencial->source(), "clave-credencial en " + donde +
                                                   " necesita CREDENTIALS_DIRECTORY (systemd lo define con "
                                                   "LoadCredential=); fuera de systemd use clave-archivo.");
            // The credential is then read like any password file, from the directory given by the
            // environment.
            s.archivoClave = (fs::path(*directorio) / c).string();
        }
        if (s.archivoClave) {
            // Read now, so that a missing or unfit file stops the plan before anything connects.
            try {
                // Only to prove the file can be read; the copy is zeroed and nothing of it is
                // kept.
                std::string clave = leerPrimeraLinea(*s.archivoClave);
                std::fill(clave.begin(), clave.end(), '\0');
            } catch (const ErrorDeUso& e) {
                // The error points at whichever key named the file.
                l.fallar((archivoClave ? archivoClave : credencial)->source(), e.what());
            }
        }
        servidores[nombre] = s;
    }
    if (servidores.empty())
        l.fallar(tablaServidores.source(), "el plan no tiene ningún servidor ([servidores.NOMBRE]).");

    // [[pares]]
    const toml::array* pares = raiz["pares"].as_array();
    if (!pares)
        l.fallar(raiz["pares"].node()->source(), "pares debe escribirse como [[pares]], una tabla por par.");
    if (pares->empty())
        l.fallar(pares->source(), "el plan no tiene ningún par ([[pares]]).");
    // MaximoPares caps how many pairs one plan may hold.
    if (pares->size() > MaximoPares)
        l.fallar(pares->source(), "el plan tiene más de " + std::to_string(MaximoPares) + " pares.");
    std::set<std::string> nombres;
    for (std::size_t i = 0; i < pares->size(); ++i) {
        const toml::node& nodo = *pares->get(i);
        const std::string donde = "el par " + std::to_string(i + 1) + " ([[pares]])";
        if (!nodo.is_table())
            l.fallar(nodo.source(), "cada par debe ser una tabla [[pares]].");
        const toml::table& p = *nodo.as_table();
        l.comprobar(p, camposPar, donde, p.source());
        // The pair's header line, given to every run of the pair and used as the default line of
        // its errors.
        const int lineaPar = int(p.source().begin.line);

        // One-based default: the third pair is "par 3".
        std::string nombre = "par " + std::to_string(i + 1);
        if (const auto* n = p.get("nombre")) {
            nombre = n->as_string()->get();
            if (nombre.empty())
                l.fallar(n->source(), "nombre en " + donde + " está vacío.");
        }
        // Names must be unique across the plan, so `nombre = "par 2"` on another pair also clashes
        // with an unnamed second pair.
        if (!nombres.insert(nombre).second)
            l.fallar(p.get("nombre") ? p.get("nombre")->source() : p.source(),
                     "dos pares se llaman \"" + nombre + "\".");

        // Resolves a side's server name in [servidores], suggesting a near name when there is
        // none.
        const auto lado = [&](const char* clave) -> const Servidor& {
            const toml::node* n = p.get(clave);
            const std::string s = n->as_string()->get();
            const auto it = servidores.find(s);
            if (it == servidores.end()) {
                std::vector<std::string> conocidos;
                for (const auto& [k, v] : servidores)
                    conocidos.push_back(k);
                const std::string parecido = masParecida(s, conocidos);
                l.fallar(n->source(), std::string(clave) + " en " + donde + ": no hay ningún servidor \"" + s +
                                          "\" en [servidores]" +
                                          (parecido.empty() ? std::string(".") : " (¿" + parecido + "?)."));
            }
            return it->second;
        };
        const Servidor& origen = lado("origen");
        const Servidor& destino = lado("destino");

        const toml::array& tipos = *p.get("tipos")->as_array();
        if (tipos.empty())
            l.fallar(p.get("tipos")->source(), "tipos en " + donde + " no tiene ningún tipo.");
        bool conLimite = false;
        // A first pass only decides whether any known kind of the pair takes a bound. Words that
        // tipoPorNombre does not know add nothing.
        for (const toml::node& tipo : tipos) {
            const int indice = tipoPorNombre(comoPalabra(tipo));
            conLimite = conLimite || (indice >= 0 && tiposEnvio()[std::size_t(indice)].usaDesde);
        }
        // A bound on a pair with no document kind is an error, not something silently dropped.
        for (const char* k : {"desde", "hasta"})
            if (const toml::node* n = p.get(k); n && !conLimite)
                l.fallar(n->source(), std::string(k) + " en " + donde +
                                          " solo se usa con los tipos de documentos, y este par no tiene ninguno.");
        std::set<int> vistos;
        // The second pass checks each element and makes one run per kind.
        for (const toml::node& tipo : tipos) {
            if (!tipo.is_string() && !tipo.is_integer())
                l.fallar(tipo.source(), "cada tipo de " + donde + " debe ser un nombre entre comillas o un número.");
            const std::string palabra = comoPalabra(tipo);
            const int indice = tipoPorNombre(palabra);
            // Repeats are found by index, so two words for the same kind count as a repeat.
            if (indice >= 0 && !vistos.insert(indice).second)
                l.fallar(tipo.source(), "el tipo " + palabra + " aparece dos veces en " + donde + ".");

            TrabajoPlan t;
            t.par = i;
            t.nombrePar = nombre;
            t.linea = lineaPar;
            // The key Turnos keeps two runs apart by: destination server entry and company, joined
            // by a newline.
            t.destino = destino.entrada + "\n" + p.get("destino-compania")->as_string()->get();
            auto& a = t.argumentos;
            a = {"--origen-servidor=" + origen.entrada, "--origen-usuario=" + origen.usuario,
                 "--origen-compania=" + p.get("origen-compania")->as_string()->get(),
                 "--destino-servidor=" + destino.entrada, "--destino-usuario=" + destino.usuario,
                 "--destino-compania=" + p.get("destino-compania")->as_string()->get(), "--tipo=" + palabra};
            if (origen.archivoClave)
                a.push_back("--origen-clave-archivo=" + *origen.archivoClave);
            if (destino.archivoClave)
                a.push_back("--destino-clave-archivo=" + *destino.archivoClave);
            // The pair's own keys first, then its servers', then [opciones]: the nearest says.
            std::set<std::string> dadas;
            const auto tomar = [&](const toml::table& de, const std::vector<Campo>& campos) {
                for (const Campo& c : campos) {
                    const std::string k = c.nombre;
                    const toml::node* v = de.get(k);
                    // Skipped here because they name servers, companies, kinds or passwords, which
                    // are already in the words, or belong to the plan itself.
                    if (!v || dadas.count(k) || k == "nombre" || k == "origen" || k == "destino" ||
                        k == "tipos" || k.rfind("origen-", 0) == 0 || k.rfind("destino-", 0) == 0 ||
                        k == "servidor" || k == "usuario" || k.rfind("clave-", 0) == 0 || k == "trabajos" ||
                        k == "detener-al-fallar" || k == "diario")
                        continue;
                    dadas.insert(k);
                    // A bound is for the document kinds; the pair's other kinds go whole.
                    if ((k == "desde" || k == "hasta") && indice >= 0 && !tiposEnvio()[std::size_t(indice)].usaDesde)
                        continue;
                    if (k == "claves") {
                        // A claves path is joined to the plan's folder like every other file path.
                        a.push_back("--claves=" + ruta(v->as_string()->get()));
                        continue;
                    }
                    anadirOpcion(a, k, *v, c.forma);
                }
            };
            tomar(p, camposPar);
            // A link's bounds and wire are its server's (else [opciones]', else the run's
            // default): set on each side once the words are read, never folded into one.
            for (const char* k : {"espera-conexion", "espera-red", "cifrado", "compresion"})
                dadas.insert(k);
            tomar(opciones, camposOpciones);
            // The command line's dry run applies to every run of the plan.
            if (linea.simulacion)
                a.push_back("--dry-run");
            // A --diario on the command line wins over [opciones]' diario, and only the plan's own
            // path is joined to its folder.
            if (linea.archivoDiario)
                a.push_back("--diario=" + *linea.archivoDiario);
            else if (const auto* d = opciones.get("diario"))
                a.push_back("--diario=" + ruta(d->as_string()->get()));
            try {
                t.opciones = analizarArgumentos(a);
            } catch (const ErrorDeUso& e) {
                // The command line's words for an option are the plan's keys: the message
                // names the key, and the line is the key's when the pair gives it.
                std::string texto = e.what();
                // The pair's line, unless the message names a key that the pair itself gives.
                std::size_t lineaError = std::size_t(lineaPar);
                for (const auto* campos : {&camposPar, &camposOpciones, &camposServidor})
                    for (const Campo& c : *campos) {
                        const std::string opcion = std::string("--") + c.nombre;
                        // Each "--key" in the message becomes the plan's key name. A match
                        // followed by a letter, digit or '-' is part of a longer option and is
                        // skipped, so "--espera" is never cut out of "--espera-red".
                        for (auto pos = texto.find(opcion); pos != std::string::npos; pos = texto.find(opcion, pos)) {
                            const std::size_t fin = pos + opcion.size();
                            if (fin < texto.size() &&
                                (std::isalnum(static_cast<unsigned char>(texto[fin])) || texto[fin] == '-')) {
                                pos = fin;
                                continue;
                            }
                            texto.replace(pos, opcion.size(), c.nombre);
                            // When several keys are named, the last one the pair gives sets the
                            // line.
                            if (const toml::node* n = p.get(c.nombre))
                                lineaError = n->source().begin.line;
                        }
                    }
                throw ErrorDeUso(l.enLinea(lineaError) + nombre + ", " + palabra + ": " + texto);
            }
            // Each side takes its own server's link settings, else [opciones]'; a key neither
            // gives leaves the run's default.
            for (const auto& par : {std::pair{&t.opciones.origen, &origen}, std::pair{&t.opciones.destino, &destino}}) {
                auto* const lado = par.first;
                const auto* const servidor = par.second;
                const auto valor = [&](const char* k) -> const toml::node* {
                    const toml::node* v = servidor->tabla->get(k);
                    return v ? v : opciones.get(k);
                };
                if (const toml::node* v = valor("espera-conexion"))
                    lado->esperaConexion = unsigned(v->as_integer()->get());
                if (const toml::node* v = valor("espera-red"))
                    lado->esperaRed = unsigned(v->as_integer()->get());
                if (const toml::node* v = valor("cifrado"))
                    lado->cifradoRequerido = v->as_string()->get() == "requerido";
                if (const toml::node* v = valor("compresion"))
                    lado->compresion = comoPalabra(*v) != "no";
            }
            plan.trabajos.push_back(std::move(t));
        }
    }
    // The count of [[pares]] tables, which can be fewer than the runs when a pair names several
    // kinds.
    plan.pares = pares->size();
    return plan;
}

/*
 * Parses envio-cli's command line into OpcionesCli and builds its help text from the same two
 * tables. ordenes() lists the orders, the transfer being the entry with an empty word. opciones()
 * lists each option with its scope bits, its required-in bits and a setter. leerArgumentos reads
 * an optional leading order word, then options and positional arguments, keeping raw texts in a
 * Lectura. Values are checked, converted and cross-checked only once the whole line is read, and
 * each failure is thrown as ErrorDeUso, which analizarArgumentos tags with the order word.
 * textoAyuda lays the same tables out as help of at most 80 columns, so a new table row changes
 * parsing and help together.
 */
#include "cli/opciones.h"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

#include "cli/texto_operador.h"
#include "core/user_error.h"
#include "transfer/conexion_companias.h"
#include "transfer/tipos_envio.h"
#include "transfer/transferencia.h"

namespace {

// A bound that is not taken: a whole number out of range says so, rather than "not a number".
std::string valorDeLimiteNoValido(const std::string& opcion, const std::string& texto)
{
    // Trims blanks at both ends and drops one leading sign, so " -99999999999 " is tested as
    // "99999999999". That text is all digits, hence too large for an int, and the message gives
    // the range. "12a" or an empty text get "not a whole number"; the message always quotes the
    // text as given.
    const auto inicio = texto.find_first_not_of(' ');
    std::string t = inicio == std::string::npos ? std::string() : texto.substr(inicio);
    // On an all-blank text t is already empty: find_last_not_of gives npos, npos + 1 wraps to 0
    // and erase(0) leaves it empty.
    t.erase(t.find_last_not_of(' ') + 1);
    if (!t.empty() && (t[0] == '-' || t[0] == '+'))
        t.erase(0, 1);
    if (!t.empty() && t.find_first_not_of("0123456789") == std::string::npos)
        return "el valor de " + opcion + " debe estar entre -2147483648 y 2147483647: \"" + texto + "\".";
    return "el valor de " + opcion + " debe ser un número entero: \"" + texto + "\".";
}

// Which orders an option belongs to, as bits. The transfer is the order without a word.
enum Ambito : unsigned {
    // Each order has one bit and an option's ambito is an OR of them, so one AND tells whether an
    // option belongs to an order; ~0u belongs to every order.
    EnEnvio = 1u << 0,
    EnDiario = 1u << 1,
    EnDeshacer = 1u << 2,
    EnPlan = 1u << 3,
};

// An order: the leading word and how many words follow it. The transfer has no word.
struct Orden {
    // Empty for the transfer. buscarOrden therefore never matches it, and leerArgumentos reaches
    // it only as the default through ordenes().front().
    const char* palabra;
    unsigned ambito;
    // Bounds on the positional arguments after the word. The transfer takes none, so any stray
    // word there is unexpected; plan takes exactly one, its file.
    std::size_t minimoArgumentos, maximoArgumentos;
    const char* uso;         // what follows the word in the usage line
    const char* resumen;     // one line in the list of orders
    const char* descripcion; // a paragraph for the order's own help
    // Each line must end in '\n' and hold a blank after the number, since lineasDeEstados splits
    // on both.
    const char* estados;     // its exit statuses, one "N texto" a line
};

const std::vector<Orden>& ordenes()
{
    // The transfer must stay first, because leerArgumentos and textoAyuda take front() as the
    // order without a word. A word beginning with '-' could never be reached, since such a first
    // argument is never looked up as an order.
    static const std::vector<Orden> tabla = {
        {"", EnEnvio, 0, 0, "", "", "", ""},
        {"diario", EnDiario, 0, 1, "[ID] [--report ARCHIVO] [--purgar DIAS] [--diario ARCHIVO]",
         "lista las ejecuciones guardadas, o muestra una",
         "Sin ID lista las ejecuciones del diario, la más reciente primero: número, fecha, tipo, filas "
         "escritas, estado, si se deshizo, compañías y servidores. Con ID muestra esa ejecución y sus "
         "primeras filas; --report escribe todas sus filas en CSV (valor anterior y valor escrito). "
         "--purgar olvida las ejecuciones de hace más de DIAS días y sobrescribe sus bytes.",
         "0 todo bien\n"
         "1 el diario no se pudo leer o escribir, o no tiene esa ejecución\n"
         "2 error de uso, o la salida estándar no se pudo escribir\n"
         "129 interrumpido por SIGHUP\n"
         "130 interrumpido por SIGINT (Ctrl+C)\n"
         "143 interrumpido por SIGTERM; con cualquiera de las tres se detiene en la siguiente "
         "paso, y una segunda señal termina en el acto\n"},
        {"deshacer", EnDeshacer, 0, 1,
         "ID|--plan ID [--dry-run] [--report ARCHIVO] [--forzar] [--diario ARCHIVO] [--claves ARCHIVO] "
         "[--destino-usuario USUARIO] "
         "[--destino-clave-archivo ARCHIVO] [--destino-servidor SERVIDOR] [--destino-compania COMPANIA]",
         "devuelve los valores que sobrescribió una ejecución",
         "Devuelve a cada fila que escribió la ejecución ID el valor que tenía, solo donde el destino aún "
         "tiene el valor que se escribió; las demás filas se dejan y se informan como \"cambiada después de "
         "la ejecución\". Servidor, compañía y usuario son por omisión los de la ejecución; otro servidor u "
         "otra compañía se rechazan sin --forzar. La reversión es una ejecución más del diario, y también se "
         "puede deshacer. Con --plan ID deshace todas las ejecuciones de ese plan, de la última a la primera, "
         "con las claves que da el archivo del plan.",
         "0 todo bien\n"
         "1 alguna fila no se pudo devolver o cambió después de la ejecución (o no existe en el destino, con "
         "--faltantes-fallan), o el diario no se pudo leer\n"
         "2 error de uso, o la salida estándar no se pudo escribir\n"
         "3 no se pudo conectar o iniciar sesión\n"
         "129 interrumpido por SIGHUP\n"
         "130 interrumpido por SIGINT (Ctrl+C)\n"
         "143 interrumpido por SIGTERM; con cualquiera de las tres se detiene en la siguiente fila o "
         "bloque, y una segunda señal termina en el acto\n"},
        {"plan", EnPlan, 1, 1, "ARCHIVO [--trabajos N] [--detener-al-fallar] [--comprobar] [--dry-run] [--json] "
         "[--diario ARCHIVO]",
         "hace todos los envíos de un plan (TOML), varios a la vez",
         "Lee el plan ARCHIVO (TOML): servidores con su usuario y el archivo o la credencial de systemd de su "
         "clave, y pares de compañías con sus tipos y las opciones de un envío (con el nombre de la opción sin "
         "los guiones: desde, hasta, por-fila...). Todo el plan se comprueba antes de conectar nada. Cada tipo "
         "de cada par es un envío como los de envio-cli, con su ejecución en el diario; se hacen varios a la "
         "vez, pero nunca dos que escriben en la misma compañía destino.",
         "0 todo bien, o el plan es correcto (--comprobar)\n"
         "1 algún envío terminó con 1, o no se hizo por --detener-al-fallar\n"
         "2 error de uso, o el plan no es correcto (nada se conectó)\n"
         "3 algún envío no pudo conectar o iniciar sesión (y ninguno terminó peor)\n"
         "129 interrumpido por SIGHUP\n"
         "130 interrumpido por SIGINT (Ctrl+C)\n"
         "143 interrumpido por SIGTERM; cada envío en curso se detiene en su siguiente fila o bloque y no "
         "empieza ninguno más; una segunda señal termina en el acto\n"},
    };
    return tabla;
}

// What is being filled in while the line is read.
struct Lectura {
    // The options being filled; setters whose value needs no check write into it directly.
    OpcionesCli& o;
    // Raw texts of the options that need a check or a conversion, judged only after the whole line
    // is read. This lets --muestra come before --dry-run, and lets --help or --version return
    // before any value is judged.
    std::optional<std::string> tipo;
    std::optional<std::string> espera;
    std::optional<std::string> muestra;
    std::optional<std::string> esperaConexion, esperaRed;
    std::optional<std::string> cifrado, compresion, reintentos;
    std::optional<std::string> trabajos;
};

// One row per option. A Spanish alias is the same option: giving both is giving it twice.
struct Opcion {
    // Matched exactly, as are alias and corta. Repetition is found by row, so --report and
    // --informe together count as one option given twice.
    const char* nombre;
    const char* alias = nullptr;
    const char* corta = nullptr;
    const char* valor = nullptr; // the value's name in the help; null when it takes none
    std::string ayuda;           // may hold several lines
    // Stores the value, empty for a flag, into the Lectura; it checks nothing.
    std::function<void(Lectura&, const std::string& valor)> guardar;
    // Defaults to the transfer only; ~0u puts --help and --version in every order.
    unsigned ambito = EnEnvio;
    // Only the transfer's rows set this; a required option not given stops the line with "falta la
    // opción". An empty value is caught later, by hand for four names, by comprobarCompania for
    // companies and by tipoPorNombre for the type.
    unsigned obligatoriaEn = 0; // orders that cannot run without it (and its value not empty)
};

const std::vector<Opcion>& opciones()
{
    using L = Lectura;
    using S = const std::string&;
    // Row order is the order of the help's option list. Each nombre, alias and corta must be
    // distinct, since buscarOpcion returns the first row that matches.
    static const std::vector<Opcion> tabla = {
        {"--origen-servidor", nullptr, nullptr, "SERVIDOR",
         "servidor origen, tal como aparece en SERVIDORES.cfg\n"
         "(\"equipo:/dir\", \"equipo/puerto:/dir\" o un directorio local)",
         [](L& l, S v) { l.o.origen.servidor = v; }, EnEnvio, EnEnvio},
        {"--origen-usuario", nullptr, nullptr, "USUARIO", "usuario de la base de datos en el servidor origen",
         [](L& l, S v) { l.o.origen.usuario = v; }, EnEnvio, EnEnvio},
        {"--origen-compania", nullptr, nullptr, "COMPANIA", "código de la compañía origen (por ejemplo 001)",
         [](L& l, S v) { l.o.origen.compania = v; }, EnEnvio, EnEnvio},
        {"--destino-servidor", nullptr, nullptr, "SERVIDOR", "servidor destino",
         [](L& l, S v) { l.o.destino.servidor = v; }, EnEnvio | EnDeshacer, EnEnvio},
        {"--destino-usuario", nullptr, nullptr, "USUARIO", "usuario en el servidor destino",
         [](L& l, S v) { l.o.destino.usuario = v; }, EnEnvio | EnDeshacer, EnEnvio},
        {"--destino-compania", nullptr, nullptr, "COMPANIA", "código de la compañía destino",
         [](L& l, S v) { l.o.destino.compania = v; }, EnEnvio | EnDeshacer, EnEnvio},
        {"--tipo", nullptr, nullptr, "TIPO",
         "qué se envía, por su nombre o su número (véase Tipos); un nombre con blancos va entre "
         "comillas o con _: NOTAS_DB_CLIENTE",
         [](L& l, S v) { l.tipo = v; }, EnEnvio, EnEnvio},
        {"--desde", nullptr, nullptr, "N", "solo documentos con número mayor que N (por omisión 0)",
         [](L& l, S v) { l.o.desde = v; }},
        {"--hasta", nullptr, nullptr, "N",
         "solo documentos con número menor o igual que N (con --desde:\n"
         "--desde 100 --hasta 200 envía del 101 al 200)",
         [](L& l, S v) { l.o.hasta = v; }},
        {"--claves", nullptr, nullptr, "ARCHIVO",
         "solo las claves de ARCHIVO: una por línea (UTF-8), o un informe\n"
         "de --report (su columna clave); se comparan como en el destino\n"
         "(sin los blancos finales). Las que no están en el origen (en\n"
         "deshacer: en la ejecución) se informan",
         [](L& l, S v) { l.o.archivoClaves = v; }, EnEnvio | EnDeshacer},
        {"--dry-run", "--simulacion", nullptr, nullptr,
         "lee ambos lados y dice cuántas filas cambiarían, cuántas ya\n"
         "tienen el valor, cuántas no caben en el destino y cuántas\n"
         "claves faltan, y muestra las primeras que cambiarían; no\n"
         "escribe nada. Sale con 0 si nada cambiaría y 1 si algo\n"
         "cambiaría o no se podría escribir",
         [](L& l, S) { l.o.simulacion = true; }, EnEnvio | EnDeshacer | EnPlan},
        {"--report", "--informe", nullptr, "ARCHIVO",
         "escribe en ARCHIVO (CSV) una línea por cada fila escrita (con\n"
         "--dry-run: que se escribiría) con su valor actual y el nuevo,\n"
         "una por cada clave fallida, que falta o no cabe, y la causa\n"
         "si el envío se detuvo",
         [](L& l, S v) { l.o.informe = v; }, EnEnvio | EnDiario | EnDeshacer},
        {"--muestra", nullptr, nullptr, "N",
         "cuántas filas que cambiarían muestra --dry-run (por omisión 10;\n"
         "0 = ninguna)",
         [](L& l, S v) { l.muestra = v; }},
        {"--por-fila", nullptr, nullptr, nullptr,
         "usa el motor de la ventana: una fila por transacción, cada\n"
         "una escrita aunque ya tenga el valor (más lento a distancia)",
         [](L& l, S) { l.o.porFila = true; }},
        {"--espera-bloqueo", nullptr, nullptr, "SEGUNDOS",
         "segundos que se espera una fila bloqueada en el destino antes\n"
         "de darla por fallida (por omisión 30; 0 = no esperar)",
         [](L& l, S v) { l.espera = v; }, EnEnvio | EnDeshacer},
        {"--espera-conexion", nullptr, nullptr, "SEGUNDOS",
         "segundos que puede tardar cada conexión o inicio de sesión\n"
         "(por omisión 30)",
         [](L& l, S v) { l.esperaConexion = v; }, EnEnvio | EnDeshacer},
        {"--espera-red", nullptr, nullptr, "SEGUNDOS",
         "segundos sin respuesta de un servidor tras los que se corta\n"
         "su conexión y el envío se detiene como al perderla (por\n"
         "omisión 120; 0 = esperar siempre); en el destino se suma\n"
         "--espera-bloqueo",
         [](L& l, S v) { l.esperaRed = v; }, EnEnvio | EnDeshacer},
        {"--cifrado", nullptr, nullptr, "MODO",
         "requerido (por omisión): una conexión por red que el servidor\n"
         "no cifra se rechaza (estado 3); preferido: se cifra cuando el\n"
         "servidor lo acepta, y si no se avisa",
         [](L& l, S v) { l.cifrado = v; }, EnEnvio | EnDeshacer},
        {"--compresion", nullptr, nullptr, "SI|NO",
         "si (por omisión): comprime lo que viaja por red (menos bytes,\n"
         "algo más de CPU); no: sin comprimir, para una red rápida",
         [](L& l, S v) { l.compresion = v; }, EnEnvio | EnDeshacer},
        {"--reintentos", nullptr, nullptr, "N",
         "tras perder o cortar la conexión, vuelve a conectar hasta N\n"
         "veces (pausas de 5, 10, 20... s, hasta 60) y sigue donde\n"
         "quedó (por omisión 0)",
         [](L& l, S v) { l.reintentos = v; }, EnEnvio | EnDeshacer},
        {"--origen-clave-archivo", nullptr, nullptr, "ARCHIVO", "la clave del origen es la primera línea de ARCHIVO",
         [](L& l, S v) { l.o.origen.archivoClave = v; }},
        {"--destino-clave-archivo", nullptr, nullptr, "ARCHIVO", "la clave del destino es la primera línea de ARCHIVO",
         [](L& l, S v) { l.o.destino.archivoClave = v; }, EnEnvio | EnDeshacer},
        {"--diario", nullptr, nullptr, "ARCHIVO",
         "el diario es ARCHIVO y no ~/.local/state/envio/diario.sqlite",
         [](L& l, S v) { l.o.archivoDiario = v; }, EnEnvio | EnDiario | EnDeshacer | EnPlan},
        {"--sin-diario", nullptr, nullptr, nullptr,
         "no guarda los valores que se sobrescriben (no se podrá deshacer)",
         [](L& l, S) { l.o.sinDiario = true; }},
        {"--plan", nullptr, nullptr, "ID",
         "deshacer: todas las ejecuciones del plan ID (envio-cli plan),\n"
         "de la última a la primera",
         [](L& l, S v) { l.o.deshacerPlan = v; }, EnDeshacer},
        {"--forzar", nullptr, nullptr, nullptr,
         "deshacer: también en otro destino que el de la ejecución, o de nuevo",
         [](L& l, S) { l.o.forzar = true; }, EnDeshacer},
        {"--purgar", nullptr, nullptr, "DIAS", "diario: olvida las ejecuciones de hace más de DIAS días",
         [](L& l, S v) { l.o.purgar = v; }, EnDiario},
        {"--json", nullptr, nullptr, nullptr,
         "el resumen en JSON (un objeto) en la salida\n"
         "estándar, en vez del texto; véase el README",
         [](L& l, S) { l.o.json = true; }, EnEnvio | EnDiario | EnDeshacer | EnPlan},
        {"--trabajos", nullptr, nullptr, "N",
         "plan: cuántos envíos a la vez, de 1 a 16 (por omisión el\n"
         "del plan, o 2)",
         [](L& l, S v) { l.trabajos = v; }, EnPlan},
        {"--detener-al-fallar", nullptr, nullptr, nullptr,
         "plan: tras un envío que falla no empieza ninguno más (los\n"
         "que están en curso terminan)",
         [](L& l, S) { l.o.detenerAlFallar = true; }, EnPlan},
        {"--comprobar", nullptr, nullptr, nullptr,
         "plan: solo comprueba el plan y lista sus envíos, sin conectar",
         [](L& l, S) { l.o.comprobar = true; }, EnPlan},
        {"--faltantes-fallan", nullptr, nullptr, nullptr,
         "una clave que no existe en el destino da\n"
         "estado de salida 1 (por omisión solo se cuenta)",
         [](L& l, S) { l.o.faltantesFallan = true; }, EnEnvio | EnDeshacer},
        {"--help", "--ayuda", "-h", nullptr, "muestra esta ayuda", [](L& l, S) { l.o.ayuda = true; },
         ~0u},
        {"--version", nullptr, nullptr, nullptr, "muestra la versión", [](L& l, S) { l.o.version = true; },
         ~0u},
    };
    return tabla;
}

// Makes a typed type name comparable with the captions: '_' becomes a blank and ASCII lowercase
// becomes uppercase, so "notas_db_cliente" gives "NOTAS DB CLIENTE". Bytes outside a-z, such as
// accented letters, stay as they are.
std::string normalizarTipo(const std::string& texto)
{
    std::string r;
    for (char c : texto)
        r.push_back(c == '_' ? ' ' : (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c);
    return r;
}

} // namespace

// A plain substring test on the name, so it matches --origen-clave. leerArgumentos asks it only
// after the name matched no row, so --origen-clave-archivo, which is in the table, never reaches
// it.
bool pareceClave(const std::string& nombre)
{
    return nombre.find("clave") != std::string::npos || nombre.find("password") != std::string::npos ||
           nombre.find("passwd") != std::string::npos;
}

namespace {

// Linear scan that returns the first row whose name, alias or short form equals the text exactly,
// or null; abbreviations are not taken.
const Opcion* buscarOpcion(const std::string& nombre)
{
    for (const Opcion& op : opciones())
        if (nombre == op.nombre || (op.alias && nombre == op.alias) || (op.corta && nombre == op.corta))
            return &op;
    return nullptr;
}

// Skips the transfer's empty word, so an empty or unknown word gives null.
const Orden* buscarOrden(const std::string& palabra)
{
    for (const Orden& orden : ordenes())
        if (*orden.palabra && palabra == orden.palabra)
            return &orden;
    return nullptr;
}

// Edits (insert, delete, replace a byte) from a to b.
std::size_t distancia(const std::string& a, const std::string& b)
{
    // Levenshtein distance kept in one row: fila[j] is the distance from the first i bytes of a to
    // the first j bytes of b. Row 0 is j, the cost of j insertions.
    std::vector<std::size_t> fila(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        fila[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // diagonal carries the previous row's value at j-1 before it is overwritten; that is the
        // base cost of matching or replacing a[i-1] with b[j-1].
        std::size_t diagonal = fila[0];
        fila[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t arriba = fila[j];
            // The cheapest of a deletion, an insertion, or a match or replacement. "diaro" to
            // "diario" is 1. Bytes are compared, so "á" in place of "a" costs 2.
            fila[j] = std::min({fila[j] + 1, fila[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = arriba;
        }
    }
    return fila[b.size()];
}

} // namespace

std::string masParecida(const std::string& escrito, const std::vector<std::string>& candidatas)
{
    std::string mejor;
    // Accepts a distance of at most max(2, length/4). For the 5-byte "diaro" the bound is 3, and
    // "diario" at 1 qualifies; a 20-byte option may be up to 5 edits off.
    std::size_t menor = std::max<std::size_t>(2, escrito.size() / 4) + 1;
    bool empate = false;
    for (const std::string& c : candidatas) {
        const std::size_t d = distancia(escrito, c);
        if (d < menor) {
            menor = d;
            mejor = c;
            empate = false;
        } else if (d == menor && c != mejor) {
            empate = true;
        }
    }
    // With nothing close, or with a tie, the code falls back to a unique prefix of at least 3
    // bytes. "--trab" is 4 edits from "--trabajos", past its bound of 2, yet names it when it is
    // the only candidate starting that way. Two candidates with the prefix give no suggestion.
    if (!mejor.empty() && !empate)
        return mejor;
    std::string unica;
    for (const std::string& c : candidatas) {
        if (escrito.size() < 3 || c.rfind(escrito, 0) != 0)
            continue;
        if (!unica.empty())
            return {};
        unica = c;
    }
    return unica;
}

namespace {

// Not repeated: a stray word may well be a password typed in the wrong place. What stands
// before it is an option or its value, never a password, and shows where it is.
[[noreturn]] void inesperado(const std::vector<std::string>& args, std::size_t posicion)
{
    // posicion counts from 0; the messages count from 1.
    std::string donde;
    if (posicion > 0) {
        const std::string& antes = args[posicion - 1];
        donde = ", después de " + antes;
        // A previous word not starting with '-' is most likely an option's value, so the option
        // before it is shown too: for "--tipo 3 xyz" the message says "después de --tipo 3".
        if (posicion > 1 && antes.rfind("-", 0) != 0)
            donde = ", después de " + args[posicion - 2] + " " + antes;
    }
    // An order word out of place is named, and the message says to put it first.
    if (buscarOrden(args[posicion]))
        throw ErrorDeUso("la orden " + args[posicion] + " va en primer lugar: envio-cli " + args[posicion] +
                         " ... (argumento " + std::to_string(posicion + 1) + ").");
    throw ErrorDeUso("argumento inesperado en la posición " + std::to_string(posicion + 1) + donde +
                     " (no se repite, por si fuera una clave).");
}

void comprobarCompania(const std::string& codigo, const char* lado)
{
    // An empty reason means the code is valid; otherwise the reason, in UTF-8, becomes the usage
    // error.
    const QString motivo = motivoCodigoCompaniaInvalido(textoDelOperador(codigo), QString::fromLatin1(lado));
    if (!motivo.isEmpty())
        throw ErrorDeUso(motivo.toUtf8().toStdString());
}

} // namespace

// Each value the side holds overrides the run-wide one; a side with none gives the four global
// settings.
EnlaceLado enlaceDe(const OpcionesCli& o, const OpcionesCli::Lado& lado)
{
    return {lado.esperaConexion.value_or(o.esperaConexion), lado.esperaRed.value_or(o.esperaRed),
            lado.cifradoRequerido.value_or(o.cifradoRequerido), lado.compresion.value_or(o.compresion)};
}

// A single digit below the number of types is taken as the index, so "3" gives 3. Numbers of two
// or more digits go through the name lookup and so fail. Otherwise the normalized text must equal
// a caption exactly, and -1 means no match.
int tipoPorNombre(const std::string& texto)
{
    const auto& tipos = tiposEnvio();
    if (texto.size() == 1 && texto[0] >= '0' && std::size_t(texto[0] - '0') < tipos.size())
        return texto[0] - '0';
    const std::string buscado = normalizarTipo(texto);
    for (std::size_t i = 0; i < tipos.size(); ++i)
        if (buscado == tipos[i].caption)
            return int(i);
    return -1;
}

namespace {

OpcionesCli leerArgumentos(const std::vector<std::string>& args)
{
    OpcionesCli o;
    Lectura l{o, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    std::size_t i = 0;

    // A leading word names the order; without one the line is a transfer.
    const Orden* orden = &ordenes().front();
    // Only a non-empty first argument not starting with '-' is an order word; anything else keeps
    // the transfer as the order, and the loop starts at 0.
    if (!args.empty() && !args[0].empty() && args[0][0] != '-') {
        orden = buscarOrden(args[0]);
        if (!orden) {
            std::vector<std::string> palabras;
            for (const Orden& o2 : ordenes())
                if (*o2.palabra)
                    palabras.push_back(o2.palabra);
            // A close order word is suggested; otherwise the word is reported by its position
            // only, like any stray word.
            const std::string parecida = masParecida(args[0], palabras);
            if (!parecida.empty())
                throw ErrorDeUso("orden desconocida en la posición 1 (¿quiso decir " + parecida + "?).");
            inesperado(args, 0);
        }
        // o.orden stays empty for the transfer; ejecutarCli dispatches on this text.
        o.orden = args[0];
        i = 1;
    }

    // Rows seen so far, compared by address. They catch the same option given twice under any of
    // its names, and later show which required options were given.
    std::vector<const Opcion*> vistas;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Positional words are empty words, words not starting with '-', and the lone "-" and
        // "--". The latter two are kept as arguments and do not end the options. A word past
        // maximoArgumentos is unexpected and is not echoed.
        if (arg.empty() || arg[0] != '-' || arg == "--" || arg == "-") {
            if (o.argumentosOrden.size() >= orden->maximoArgumentos)
                inesperado(args, i);
            o.argumentosOrden.push_back(arg);
            continue;
        }
        // Only long forms split, at the first '=': "--report=a=b.csv" gives the value "a=b.csv",
        // while "-h=x" is looked up whole and fails.
        const auto igual = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        const std::string nombre = arg.substr(0, igual);
        std::optional<std::string> valor;
        if (igual != std::string::npos)
            valor = arg.substr(igual + 1);

        const Opcion* op = buscarOpcion(nombre);
        if (!op) {
            // An unknown short form is treated as a stray word and not echoed.
            if (arg.rfind("--", 0) != 0)
                inesperado(args, i);
            // Password-like names get a fixed message pointing to the allowed sources, with no
            // suggestion that would echo the name.
            if (pareceClave(nombre))
                throw ErrorDeUso("las claves no se aceptan en la línea de órdenes: use las variables "
                                 "ENVIO_ORIGEN_CLAVE y ENVIO_DESTINO_CLAVE, las opciones --origen-clave-archivo y "
                                 "--destino-clave-archivo, o escríbalas cuando se pidan en la terminal.");
            std::vector<std::string> nombres;
            // Suggestions come only from this order's options, names and aliases alike.
            for (const Opcion& candidata : opciones())
                if (candidata.ambito & orden->ambito) {
                    nombres.push_back(candidata.nombre);
                    if (candidata.alias)
                        nombres.push_back(candidata.alias);
                }
            const std::string parecida = masParecida(nombre, nombres);
            throw ErrorDeUso("opción desconocida: " + nombre +
                             (parecida.empty() ? std::string(".") : " (¿quiso decir " + parecida + "?)."));
        }
        // Checked before scope, so a repeated option outside its order is reported as repeated.
        // When an alias repeats the option, the message names the main name.
        for (const Opcion* vista : vistas)
            if (vista == op)
                throw ErrorDeUso("la opción " + nombre + " aparece más de una vez" +
                                 (nombre == op->nombre ? std::string(".")
                                                       : std::string(" (es otro nombre de ") + op->nombre + ")."));
        vistas.push_back(op);
        if (!(op->ambito & orden->ambito))
            throw ErrorDeUso("la opción " + nombre + " no se usa con la orden " + o.orden + ".");

        // A flag written with "=value" is refused; otherwise its setter gets an empty value.
        if (!op->valor) {
            if (valor)
                throw ErrorDeUso("la opción " + nombre + " no lleva valor.");
            op->guardar(l, {});
            continue;
        }
        if (!valor) {
            // A value that begins with '-' is most likely the next option: a forgotten value
            // must not swallow it (--report --dry-run). Written --opt=-x it is taken.
            if (i + 1 >= args.size() || (!args[i + 1].empty() && args[i + 1][0] == '-'))
                throw ErrorDeUso("falta el valor de la opción " + nombre + " (un valor que empieza por \"-\" se "
                                 "escribe " + nombre + "=VALOR).");
            // The next word is taken as the value even when it is empty; empty file names are
            // refused after the loop.
            valor = args[++i];
        }
        op->guardar(l, *valor);
    }
    // Help and version skip every check below, so "envio-cli --help" with missing or bad options
    // still prints the help.
    if (o.ayuda || o.version)
        return o;

    // Of the table's orders only plan has a minimum, its one file; the other message serves an
    // order whose word is followed by an ID.
    if (o.argumentosOrden.size() < orden->minimoArgumentos)
        throw ErrorDeUso((orden->ambito & EnPlan)
                             ? std::string("falta el archivo del plan: envio-cli plan ARCHIVO.")
                             : std::string("falta el número de la ejecución: envio-cli ") + orden->palabra +
                                   " ID (envio-cli diario lista las ejecuciones).");
    // Required options are checked by row, so a row given under its alias also counts. Only the
    // transfer's seven rows have obligatoriaEn set.
    for (const Opcion& op : opciones()) {
        if (!(op.obligatoriaEn & orden->ambito))
            continue;
        bool dada = false;
        for (const Opcion* vista : vistas)
            dada = dada || vista == &op;
        if (!dada)
            throw ErrorDeUso(std::string("falta la opción ") + op.nombre + ".");
    }
    // An option given an empty value, as --diario= or --diario '', is refused here for every
    // order.
    if (o.archivoDiario && o.archivoDiario->empty())
        throw ErrorDeUso("falta el nombre de un archivo.");
    if (o.informe && o.informe->empty())
        throw ErrorDeUso("falta el nombre de un archivo.");
    // In diario, --report needs an ID. --purgar takes no ID and a value of one to five digits, so
    // at most 99999 days; "0" passes these checks.
    if (orden->ambito & EnDiario) {
        if (o.informe && o.argumentosOrden.empty())
            throw ErrorDeUso("--report escribe las filas de una ejecución: envio-cli diario ID --report ARCHIVO.");
        if (o.purgar && !o.argumentosOrden.empty())
            throw ErrorDeUso("--purgar no lleva número de ejecución.");
        if (o.purgar && (o.purgar->empty() || o.purgar->size() > 5 ||
                         o.purgar->find_first_not_of("0123456789") != std::string::npos))
            throw ErrorDeUso("el valor de --purgar debe ser un número de días: \"" + *o.purgar + "\".");
    }
    // deshacer takes exactly one of an ID and --plan. With --plan each run's own destination is
    // used, so the per-run destination and file options are refused.
    if (orden->ambito & EnDeshacer) {
        if (o.deshacerPlan && !o.argumentosOrden.empty())
            throw ErrorDeUso("deshacer lleva un número de ejecución o --plan ID, no ambos.");
        if (!o.deshacerPlan && o.argumentosOrden.empty())
            throw ErrorDeUso("falta el número de la ejecución: envio-cli deshacer ID (envio-cli diario lista las "
                             "ejecuciones), o --plan ID.");
        if (o.deshacerPlan && (o.informe || o.archivoClaves || !o.destino.servidor.empty() ||
                               !o.destino.compania.empty() || !o.destino.usuario.empty()))
            throw ErrorDeUso("con --plan, el destino de cada ejecución es el suyo: --report, --claves y "
                             "--destino-servidor, --destino-compania y --destino-usuario no se usan.");
    }
    // deshacer's destination company is checked only when given, since it defaults to the run's;
    // the transfer checks both companies further down.
    if ((orden->ambito & EnDeshacer) && !o.destino.compania.empty())
        comprobarCompania(o.destino.compania, "destino");
    // Up to five digits, checked before stoul so a long number cannot overflow, then within
    // [minimo, 86400], one day. "90000" passes the length and fails the range, and "100000" fails
    // the length. An absent option leaves o's default.
    const auto segundos = [](const std::optional<std::string>& texto, const char* opcion, unsigned minimo,
                             unsigned& destino) {
        if (!texto)
            return;
        const std::string& t = *texto;
        if (t.empty() || t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(t) < minimo || std::stoul(t) > 86400)
            throw ErrorDeUso(std::string("el valor de ") + opcion + " debe ser un número de segundos entre " +
                             std::to_string(minimo) + " y 86400: \"" + t + "\".");
        destino = unsigned(std::stoul(t));
    };
    segundos(l.espera, "--espera-bloqueo", 0, o.esperaBloqueo);
    // A connection that may take no time at all could never be made.
    segundos(l.esperaConexion, "--espera-conexion", 1, o.esperaConexion);
    segundos(l.esperaRed, "--espera-red", 0, o.esperaRed);
    // Stored as a bool, requerido giving true and preferido false; any other text, another case
    // included, is refused.
    if (l.cifrado) {
        if (*l.cifrado != "requerido" && *l.cifrado != "preferido")
            throw ErrorDeUso("el valor de --cifrado debe ser requerido o preferido: \"" + *l.cifrado + "\".");
        o.cifradoRequerido = *l.cifrado == "requerido";
    }
    // At most two digits, and at most 20: "25" fails the range and "007" the length.
    if (l.reintentos) {
        const std::string& t = *l.reintentos;
        if (t.empty() || t.size() > 2 || t.find_first_not_of("0123456789") != std::string::npos || std::stoul(t) > 20)
            throw ErrorDeUso("el valor de --reintentos debe ser un número entre 0 y 20: \"" + t + "\".");
        o.reintentos = unsigned(std::stoul(t));
    }
    if (l.compresion) {
        // "sí" with its accent is accepted as well as "si"; any accepted text other than "no"
        // turns compression on.
        if (*l.compresion != "si" && *l.compresion != "sí" && *l.compresion != "no")
            throw ErrorDeUso("el valor de --compresion debe ser si o no: \"" + *l.compresion + "\".");
        o.compresion = *l.compresion != "no";
    }
    if (o.archivoClaves && o.archivoClaves->empty())
        throw ErrorDeUso("falta el nombre de un archivo.");
    // From 1 to 16 in at most two digits: "05" gives 5, while "0" and "017" are refused.
    if (l.trabajos) {
        const std::string& t = *l.trabajos;
        if (t.empty() || t.size() > 2 || t.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(t) < 1 || std::stoul(t) > 16)
            throw ErrorDeUso("el valor de --trabajos debe ser un número entre 1 y 16: \"" + t + "\".");
        o.trabajos = unsigned(std::stoul(t));
    }
    // plan's file is the single positional argument, guaranteed by minimoArgumentos; an empty word
    // passes that count and is caught here.
    if ((orden->ambito & EnPlan) && o.argumentosOrden.front().empty())
        throw ErrorDeUso("falta el archivo del plan: envio-cli plan ARCHIVO.");
    // Every check below applies only to the transfer.
    if (!(orden->ambito & EnEnvio))
        return o;
    if (o.sinDiario && o.archivoDiario)
        throw ErrorDeUso("--diario y --sin-diario no van juntas.");

    // Required options may still have been given empty, as "--origen-usuario="; these four are
    // checked here, and the companies and the type below.
    for (const auto& [nombre, valor] :
         {std::pair<const char*, const std::string*>{"--origen-servidor", &o.origen.servidor},
          {"--origen-usuario", &o.origen.usuario},
          {"--destino-servidor", &o.destino.servidor},
          {"--destino-usuario", &o.destino.usuario}})
        if (valor->empty())
            throw ErrorDeUso(std::string("falta el valor de la opción ") + nombre + ".");
    comprobarCompania(o.origen.compania, "origen");
    comprobarCompania(o.destino.compania, "destino");
    // l.tipo is set here, because --tipo is required for the transfer and that was checked above.
    o.tipo = tipoPorNombre(*l.tipo);
    if (o.tipo < 0) {
        std::vector<std::string> nombres;
        for (const TipoEnvio& t : tiposEnvio())
            nombres.push_back(t.caption);
        // The suggestion is found on the normalized text among the captions, and its blanks are
        // written back as '_' so it can be typed without quotes.
        std::string parecido = masParecida(normalizarTipo(*l.tipo), nombres);
        std::replace(parecido.begin(), parecido.end(), ' ', '_');
        throw ErrorDeUso("tipo desconocido: \"" + *l.tipo + "\" " +
                         (parecido.empty() ? std::string("(véase --help).") : "(¿" + parecido + "?)."));
    }
    // leerDesde reports a bad text with UserError, which is thrown again as a usage error saying
    // whether the number is out of range or not a number.
    try {
        leerDesde(o.desde);
    } catch (const UserError&) {
        throw ErrorDeUso(valorDeLimiteNoValido("--desde", o.desde));
    }
    // Allowed only with a type whose usaDesde is set, and it must exceed --desde: with --desde
    // 100, --hasta 100 is refused and 101 is the smallest value taken.
    if (o.hasta) {
        if (!tiposEnvio()[std::size_t(o.tipo)].usaDesde)
            throw ErrorDeUso("--hasta solo se usa con los tipos de documentos (véase --help).");
        int hasta = 0;
        try {
            hasta = leerHasta(*o.hasta);
        } catch (const UserError&) {
            throw ErrorDeUso(valorDeLimiteNoValido("--hasta", *o.hasta));
        }
        // An empty range would read nothing and say all is well.
        if (hasta <= leerDesde(o.desde))
            throw ErrorDeUso("--hasta debe ser mayor que --desde (--desde " + o.desde + " --hasta " + *o.hasta +
                             " no toma ningún documento).");
    }
    // At most six digits, so 0 to 999999, and only with --dry-run, which is known by now whichever
    // of the two options came first.
    if (l.muestra) {
        const std::string& t = *l.muestra;
        if (t.empty() || t.size() > 6 || t.find_first_not_of("0123456789") != std::string::npos)
            throw ErrorDeUso("el valor de --muestra debe ser un número de filas entre 0 y 999999: \"" + t + "\".");
        o.muestra = std::stoul(t);
        if (!o.simulacion)
            throw ErrorDeUso("--muestra solo se usa con --dry-run.");
    }
    // Password files and --report given with an empty name are refused.
    for (const auto* archivo : {&o.origen.archivoClave, &o.destino.archivoClave, &o.informe})
        if (archivo->has_value() && (*archivo)->empty())
            throw ErrorDeUso("falta el nombre de un archivo.");
    return o;
}

} // namespace

// An empty order gives the general help's line; "plan" gives "Use envio-cli plan --help para ver
// las opciones."
std::string lineaDeAyuda(const std::string& orden)
{
    return "Use envio-cli " + (orden.empty() ? std::string() : orden + " ") + "--help para ver las opciones.";
}

OpcionesCli analizarArgumentos(const std::vector<std::string>& args)
{
    try {
        return leerArgumentos(args);
    } catch (const ErrorDeUso& e) {
        // Once the order is known, its own help is the one that lists what it takes.
        const Orden* orden = e.orden().empty() && !args.empty() ? buscarOrden(args[0]) : nullptr;
        if (!orden)
            throw;
        throw ErrorDeUso(e.what(), orden->palabra);
    }
}

namespace {

// Help width in columns, and the column where option texts begin after their names.
constexpr std::size_t Ancho = 80;   // no help line is wider
constexpr std::size_t Columna = 27; // where an option's text starts

// UTF-8 characters, not bytes: what a terminal's columns count.
std::size_t columnas(const std::string& texto)
{
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "sí" is three bytes and
    // two columns.
    std::size_t n = 0;
    for (unsigned char c : texto)
        n += (c & 0xC0) != 0x80;
    return n;
}

// `texto` as lines of at most `limite` columns (Ancho by default): the first after `primera` (already written,
// `usadas` columns wide), the rest indented by `sangria` blanks. Line breaks in the text are
// blanks: the words are laid out here, whatever the width of the row they came from.
std::string envolver(const std::string& texto, std::size_t usadas, std::size_t sangria, std::size_t limite = Ancho)
{
    // ancho tracks the current line's columns, starting at usadas. alInicio is true at the start
    // of each new line, where no blank goes before the word.
    std::string r, palabra;
    std::size_t ancho = usadas;
    bool alInicio = true;
    const auto poner = [&] {
        if (palabra.empty())
            return;
        const std::size_t n = columnas(palabra);
        // Wraps before a word that would pass the limit together with its blank. With limite 80, a
        // 10-column word stays on a line that has at most 69 columns. A word wider than the limit
        // is still put whole, since a word at a line's start is never wrapped.
        if (!alInicio && ancho + 1 + n > limite) {
            r += "\n" + std::string(sangria, ' ');
            ancho = sangria;
            alInicio = true;
        }
        if (!alInicio) {
            r += ' ';
            ++ancho;
        }
        r += palabra;
        ancho += n;
        alInicio = false;
        palabra.clear();
    };
    // Runs of blanks and line breaks collapse into one, because poner does nothing with an empty
    // word.
    for (char c : texto) {
        if (c == ' ' || c == '\n')
            poner();
        else
            palabra += c;
    }
    poner();
    // Always ends with a newline, even for an empty text.
    return r + "\n";
}

// The text of an option where an order gives it another meaning.
std::string ayudaDeOpcion(const Opcion& op, const Orden& orden)
{
    // Only the text changes here; the option's names and value stay. deshacer's --destino- options
    // keep their own text plus the default.
    const std::string nombre = op.nombre, palabra = orden.palabra;
    if (palabra == "diario" && nombre == "--report")
        return "escribe en ARCHIVO (CSV) todas las filas de la ejecución ID: clave, valor anterior y valor "
               "escrito";
    if (palabra == "deshacer" && nombre == "--report")
        return "escribe en ARCHIVO (CSV) las filas que no se devolvieron y por qué";
    if (palabra == "deshacer" && nombre == "--dry-run")
        return "dice qué se devolvería y qué se dejaría, sin escribir nada";
    if (palabra == "plan" && nombre == "--dry-run")
        return "cada envío del plan lee ambos lados y dice cuántas filas cambiarían, sin escribir nada";
    if (palabra == "plan" && nombre == "--diario")
        return "el diario de todos los envíos es ARCHIVO (por omisión, el del plan o "
               "~/.local/state/envio/diario.sqlite)";
    if (palabra == "plan" && nombre == "--json")
        return "el resumen del plan en JSON (un objeto, cada envío con el objeto de un envío suelto) en la salida "
               "estándar";
    if (palabra == "deshacer" && nombre.rfind("--destino-", 0) == 0)
        return op.ayuda + " (por omisión, el de la ejecución)";
    return op.ayuda;
}

// Lists the options whose scope includes the order, in table order, as "short, name VALUE, alias
// VALUE", then the help from column 27.
std::string lineasDeOpciones(const Orden& orden)
{
    std::string lineas;
    for (const Opcion& op : opciones()) {
        if (!(op.ambito & orden.ambito))
            continue;
        std::string izquierda = "  ";
        if (op.corta)
            izquierda += std::string(op.corta) + ", ";
        izquierda += op.nombre;
        if (op.valor)
            izquierda += std::string(" ") + op.valor;
        if (op.alias)
            izquierda += std::string(", ") + op.alias + (op.valor ? std::string(" ") + op.valor : std::string());
        // A left part of 26 bytes or more leaves no two-blank gap before column 27, so its text
        // starts on the next line. "  --origen-servidor SERVIDOR" is 28 bytes and does; "  --desde
        // N", 11 bytes, gets 16 blanks.
        lineas += izquierda;
        // A long left part gets a line of its own.
        if (izquierda.size() + 2 > Columna)
            lineas += "\n" + std::string(Columna, ' ');
        else
            lineas += std::string(Columna - izquierda.size(), ' ');
        // envolver starts at column 27 and indents every further line to it.
        lineas += envolver(ayudaDeOpcion(op, orden), Columna, Columna);
    }
    return lineas;
}

// "N texto" lines as a list: the number, then the text from column 7.
std::string lineasDeEstados(const std::string& estados)
{
    std::string r;
    for (std::size_t inicio = 0; inicio < estados.size();) {
        // fin is the next '\n' or the text's end. The text after the first blank is wrapped from
        // column 7, so "130 ..." becomes "  130" plus two blanks.
        const std::size_t fin = std::min(estados.find('\n', inicio), estados.size());
        const std::string linea = estados.substr(inicio, fin - inicio);
        const std::size_t blanco = linea.find(' ');
        const std::string izquierda = "  " + linea.substr(0, blanco);
        r += izquierda + std::string(7 - izquierda.size(), ' ') + envolver(linea.substr(blanco + 1), 7, 7);
        // Steps past the '\n'; the last line's '\n' ends the loop.
        inicio = fin + 1;
    }
    return r;
}

std::string lineasDeTipos()
{
    std::string tipos;
    for (std::size_t i = 0; i < tiposEnvio().size(); ++i) {
        const std::string nombre = tiposEnvio()[i].caption;
        // Index, two blanks and caption; a type with usaDesde gets "usa --desde" after an
        // 18-column name field.
        tipos += "  " + std::to_string(i) + "  " + nombre;
        if (tiposEnvio()[i].usaDesde)
            tipos += std::string(18 - nombre.size(), ' ') + "usa --desde";
        tipos += "\n";
    }
    return tipos;
}

// The transfer's exit statuses, kept apart from its empty table row and laid out like the other
// orders'.
const char* const kEstadosEnvio =
    "0 todo bien (las claves que no existen en el destino solo se cuentan, salvo con --faltantes-fallan); "
    "con --dry-run, como diff: nada cambiaría\n"
    "1 alguna fila falló, fue rechazada o no cabe en el destino, o el envío se detuvo; con --dry-run, "
    "alguna fila cambiaría, no cabe o fallaría\n"
    "2 error de uso, o la salida estándar no se pudo escribir (antes de escribir nada en el destino)\n"
    "3 no se pudo conectar o iniciar sesión\n"
    "129 interrumpido por SIGHUP\n"
    "130 interrumpido por SIGINT (Ctrl+C)\n"
    "143 interrumpido por SIGTERM; con cualquiera de las tres se detiene en la siguiente fila o bloque "
    "(lo escrito queda en el diario), y una segunda señal termina en el acto\n";

std::string ayudaDeOrden(const Orden& orden)
{
    // The usage wraps under its own start, at the width of "Uso: envio-cli WORD ", with a limit of
    // Ancho - 6 = 74.
    const std::string inicio = std::string("Uso: envio-cli ") + orden.palabra + " ";
    // Narrower than the rest: the manual page shows the usage two columns further in.
    return inicio + envolver(orden.uso, columnas(inicio), columnas(inicio), Ancho - 6) + "\n" +
           envolver(orden.descripcion, 0, 0) + "\nOpciones:\n" + lineasDeOpciones(orden) +
           "\nEstado de salida:\n" + lineasDeEstados(orden.estados);
}

} // namespace

std::string textoAyuda(const std::string& palabra)
{
    // A known order word gives that order's help; an empty or unknown word gives the general help.
    for (const Orden& orden : ordenes())
        if (*orden.palabra && palabra == orden.palabra)
            return ayudaDeOrden(orden);

    std::string otrasOrdenes;
    for (const Orden& orden : ordenes())
        if (*orden.palabra) {
            const std::string izquierda = std::string("  ") + orden.palabra;
            // Order words padded to column 12, followed by their one-line summary wrapped from
            // there.
            otrasOrdenes += izquierda + std::string(12 - izquierda.size(), ' ') + envolver(orden.resumen, 12, 12);
        }

    // The general help: fixed usage lines, the description, the orders, the transfer's options
    // from the table's first row, the types, and the notes on values beginning with '-' and on
    // passwords.
    return "Uso: envio-cli --origen-servidor SERVIDOR --origen-usuario USUARIO\n"
           "                --origen-compania COMPANIA --destino-servidor SERVIDOR\n"
           "                --destino-usuario USUARIO --destino-compania COMPANIA\n"
           "                --tipo TIPO [opciones]\n"
           "     envio-cli diario [ID] [opciones]\n"
           "     envio-cli deshacer ID [opciones]\n"
           "     envio-cli plan ARCHIVO [opciones]\n"
           "     envio-cli ORDEN --help\n"
           "\n" +
           envolver("Copia una columna de un tipo de registro de la compañía origen a la compañía destino. "
                    "Escribe por bloques, cada uno confirmado por separado, y solo las filas cuyo valor "
                    "difiere: una nueva ejecución completa lo que falte y no reescribe lo que ya está. "
                    "Cada valor sobrescrito queda en el diario, para poder deshacer el envío.",
                    0, 0) +
           "\nÓrdenes (envio-cli ORDEN --help para sus opciones):\n" + otrasOrdenes +
           "\nOpciones:\n" + lineasDeOpciones(ordenes().front()) +
           "\nTipos (--tipo, por nombre o por número):\n" + lineasDeTipos() + "\n" +
           envolver("Una opción que lleva valor no toma como valor la palabra siguiente si empieza por \"-\": "
                    "escríbalo entonces pegado con \"=\" (--report=-informe.csv).",
                    0, 0) +
           "\n" +
           envolver("Claves: nunca en la línea de órdenes. Se toman, en este orden, del archivo indicado, de "
                    "las variables ENVIO_ORIGEN_CLAVE y ENVIO_DESTINO_CLAVE, o se piden en la terminal sin "
                    "mostrarlas. Sin ninguna de ellas se conecta sin clave, lo que solo sirve para un servidor "
                    "que es un directorio local.",
                    0, 0) +
           "\nEstado de salida:\n" + lineasDeEstados(kEstadosEnvio);
}

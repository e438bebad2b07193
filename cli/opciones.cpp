#include "cli/opciones.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <vector>

#include "cli/texto_operador.h"
#include "core/user_error.h"
#include "transfer/conexion_companias.h"
#include "transfer/tipos_envio.h"
#include "transfer/transferencia.h"

namespace {

// Which orders an option belongs to, as bits. The transfer is the order without a word.
enum Ambito : unsigned {
    EnEnvio = 1u << 0,
    EnDiario = 1u << 1,
    EnDeshacer = 1u << 2,
};

// An order: the leading word and how many words follow it. The transfer has no word.
struct Orden {
    const char* palabra;
    unsigned ambito;
    std::size_t minimoArgumentos, maximoArgumentos;
    const char* uso;   // what follows the word in the usage line
    const char* ayuda; // one line for the help
};

const std::vector<Orden>& ordenes()
{
    static const std::vector<Orden> tabla = {
        {"", EnEnvio, 0, 0, "", ""},
        {"diario", EnDiario, 0, 1, "[ID] [--report ARCHIVO] [--purgar DIAS] [--diario ARCHIVO]",
         "lista las ejecuciones del diario, la más reciente primero; con ID muestra una\n"
         "      (--report: sus filas en CSV); --purgar olvida las de hace más de DIAS días"},
        {"deshacer", EnDeshacer, 1, 1,
         "ID [--dry-run] [--report ARCHIVO] [--forzar] [--diario ARCHIVO] [--claves ARCHIVO]\n"
         "                     [--destino-usuario U] [--destino-clave-archivo A]\n"
         "                     [--destino-servidor S] [--destino-compania C]",
         "devuelve a cada fila que escribió la ejecución ID el valor que tenía, solo si aún\n"
         "      tiene el valor escrito; las demás se informan como \"cambiada después de la\n"
         "      ejecución\". Servidor, compañía y usuario: por omisión los de la ejecución; otro\n"
         "      servidor u otra compañía se rechazan sin --forzar. La reversión queda en el diario"},
    };
    return tabla;
}

// What is being filled in while the line is read.
struct Lectura {
    OpcionesCli& o;
    std::optional<std::string> tipo;
    std::optional<std::string> espera;
    std::optional<std::string> muestra;
};

// One row per option. A Spanish alias is the same option: giving both is giving it twice.
struct Opcion {
    const char* nombre;
    const char* alias = nullptr;
    const char* corta = nullptr;
    const char* valor = nullptr; // the value's name in the help; null when it takes none
    std::string ayuda;           // may hold several lines
    std::function<void(Lectura&, const std::string& valor)> guardar;
    unsigned ambito = EnEnvio;
    unsigned obligatoriaEn = 0; // orders that cannot run without it (and its value not empty)
};

std::string listaTipos()
{
    std::string tipos;
    for (std::size_t i = 0; i < tiposEnvio().size(); ++i) {
        const std::string nombre = tiposEnvio()[i].caption;
        tipos += std::to_string(i) + "  " + nombre;
        if (tiposEnvio()[i].usaDesde)
            tipos += std::string(18 - nombre.size(), ' ') + "(usa --desde)";
        tipos += "\n";
    }
    return tipos;
}

const std::vector<Opcion>& opciones()
{
    using L = Lectura;
    using S = const std::string&;
    static const std::vector<Opcion> tabla = {
        {"--origen-servidor", nullptr, nullptr, "S",
         "servidor origen, tal como aparece en SERVIDORES.cfg\n"
         "(\"equipo:/dir\", \"equipo/puerto:/dir\" o un directorio local)",
         [](L& l, S v) { l.o.origen.servidor = v; }, EnEnvio, EnEnvio},
        {"--origen-usuario", nullptr, nullptr, "U", "usuario de la base de datos en el servidor origen",
         [](L& l, S v) { l.o.origen.usuario = v; }, EnEnvio, EnEnvio},
        {"--origen-compania", nullptr, nullptr, "C", "código de la compañía origen (por ejemplo 001)",
         [](L& l, S v) { l.o.origen.compania = v; }, EnEnvio, EnEnvio},
        {"--destino-servidor", nullptr, nullptr, "S", "servidor destino",
         [](L& l, S v) { l.o.destino.servidor = v; }, EnEnvio | EnDeshacer, EnEnvio},
        {"--destino-usuario", nullptr, nullptr, "U", "usuario en el servidor destino",
         [](L& l, S v) { l.o.destino.usuario = v; }, EnEnvio | EnDeshacer, EnEnvio},
        {"--destino-compania", nullptr, nullptr, "C", "código de la compañía destino",
         [](L& l, S v) { l.o.destino.compania = v; }, EnEnvio | EnDeshacer, EnEnvio},
        {"--tipo", nullptr, nullptr, "TIPO",
         "qué se envía, por su nombre o su número (un nombre con\n"
         "blancos, entre comillas o con _: NOTAS_DB_CLIENTE):\n" +
             listaTipos(),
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
         "tienen el valor, cuántas no cabrían y cuántas claves faltan, y\n"
         "muestra las primeras que cambiarían; no escribe nada. Sale con\n"
         "0 si nada cambiaría y 1 si algo cambiaría o no se podría escribir",
         [](L& l, S) { l.o.simulacion = true; }, EnEnvio | EnDeshacer},
        {"--report", "--informe", nullptr, "ARCHIVO",
         "escribe en ARCHIVO (CSV) una línea por cada fila escrita (con\n"
         "--dry-run: que se escribiría) con su valor actual y el nuevo,\n"
         "una por cada clave fallida, que falta o no cabría, y la causa\n"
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
        {"--espera-bloqueo", nullptr, nullptr, "S",
         "segundos que se espera una fila bloqueada en el destino antes\n"
         "de darla por fallida (por omisión 30; 0 = no esperar)",
         [](L& l, S v) { l.espera = v; }, EnEnvio | EnDeshacer},
        {"--origen-clave-archivo", nullptr, nullptr, "A", "la clave del origen es la primera línea del archivo A",
         [](L& l, S v) { l.o.origen.archivoClave = v; }},
        {"--destino-clave-archivo", nullptr, nullptr, "A", "la clave del destino es la primera línea del archivo A",
         [](L& l, S v) { l.o.destino.archivoClave = v; }, EnEnvio | EnDeshacer},
        {"--diario", nullptr, nullptr, "ARCHIVO",
         "el diario es ARCHIVO y no ~/.local/state/envio/diario.sqlite",
         [](L& l, S v) { l.o.archivoDiario = v; }, EnEnvio | EnDiario | EnDeshacer},
        {"--sin-diario", nullptr, nullptr, nullptr,
         "no guarda los valores que se sobrescriben (no se podrá deshacer)",
         [](L& l, S) { l.o.sinDiario = true; }},
        {"--forzar", nullptr, nullptr, nullptr,
         "deshacer: también en otro destino que el de la ejecución, o de nuevo",
         [](L& l, S) { l.o.forzar = true; }, EnDeshacer},
        {"--purgar", nullptr, nullptr, "DIAS", "diario: olvida las ejecuciones de hace más de DIAS días",
         [](L& l, S v) { l.o.purgar = v; }, EnDiario},
        {"--help", "--ayuda", "-h", nullptr, "muestra esta ayuda", [](L& l, S) { l.o.ayuda = true; },
         ~0u},
        {"--version", nullptr, nullptr, nullptr, "muestra la versión", [](L& l, S) { l.o.version = true; },
         ~0u},
    };
    return tabla;
}

std::string normalizarTipo(const std::string& texto)
{
    std::string r;
    for (char c : texto)
        r.push_back(c == '_' ? ' ' : (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c);
    return r;
}

bool pareceClave(const std::string& nombre)
{
    return nombre.find("clave") != std::string::npos || nombre.find("password") != std::string::npos ||
           nombre.find("passwd") != std::string::npos;
}

const Opcion* buscarOpcion(const std::string& nombre)
{
    for (const Opcion& op : opciones())
        if (nombre == op.nombre || (op.alias && nombre == op.alias) || (op.corta && nombre == op.corta))
            return &op;
    return nullptr;
}

const Orden* buscarOrden(const std::string& palabra)
{
    for (const Orden& orden : ordenes())
        if (*orden.palabra && palabra == orden.palabra)
            return &orden;
    return nullptr;
}

[[noreturn]] void inesperado(std::size_t posicion)
{
    // Not repeated: a stray word may well be a password typed in the wrong place.
    throw ErrorDeUso("argumento inesperado en la posición " + std::to_string(posicion + 1) + ".");
}

void comprobarCompania(const std::string& codigo, const char* lado)
{
    const QString motivo = motivoCodigoCompaniaInvalido(textoDelOperador(codigo), QString::fromLatin1(lado));
    if (!motivo.isEmpty())
        throw ErrorDeUso(motivo.toUtf8().toStdString());
}

} // namespace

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

OpcionesCli analizarArgumentos(const std::vector<std::string>& args)
{
    OpcionesCli o;
    Lectura l{o, std::nullopt, std::nullopt, std::nullopt};
    std::size_t i = 0;

    // A leading word names the order; without one the line is a transfer.
    const Orden* orden = &ordenes().front();
    if (!args.empty() && !args[0].empty() && args[0][0] != '-') {
        orden = buscarOrden(args[0]);
        if (!orden)
            inesperado(0);
        o.orden = args[0];
        i = 1;
    }

    std::vector<const Opcion*> vistas;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.empty() || arg[0] != '-' || arg == "--" || arg == "-") {
            if (o.argumentosOrden.size() >= orden->maximoArgumentos)
                inesperado(i);
            o.argumentosOrden.push_back(arg);
            continue;
        }
        const auto igual = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        const std::string nombre = arg.substr(0, igual);
        std::optional<std::string> valor;
        if (igual != std::string::npos)
            valor = arg.substr(igual + 1);

        const Opcion* op = buscarOpcion(nombre);
        if (!op) {
            if (arg.rfind("--", 0) != 0)
                inesperado(i);
            if (pareceClave(nombre))
                throw ErrorDeUso("las claves no se aceptan en la línea de órdenes: use las variables "
                                 "ENVIO_ORIGEN_CLAVE y ENVIO_DESTINO_CLAVE, las opciones --origen-clave-archivo y "
                                 "--destino-clave-archivo, o escríbalas cuando se pidan en la terminal.");
            throw ErrorDeUso("opción desconocida: " + nombre + ".");
        }
        for (const Opcion* vista : vistas)
            if (vista == op)
                throw ErrorDeUso("la opción " + nombre + " aparece más de una vez" +
                                 (nombre == op->nombre ? std::string(".")
                                                       : std::string(" (es otro nombre de ") + op->nombre + ")."));
        vistas.push_back(op);
        if (!(op->ambito & orden->ambito))
            throw ErrorDeUso("la opción " + nombre + " no se usa con la orden " + o.orden + ".");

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
            valor = args[++i];
        }
        op->guardar(l, *valor);
    }
    if (o.ayuda || o.version)
        return o;

    if (o.argumentosOrden.size() < orden->minimoArgumentos)
        throw ErrorDeUso(std::string("faltan argumentos de la orden ") + orden->palabra + ".");
    for (const Opcion& op : opciones()) {
        if (!(op.obligatoriaEn & orden->ambito))
            continue;
        bool dada = false;
        for (const Opcion* vista : vistas)
            dada = dada || vista == &op;
        if (!dada)
            throw ErrorDeUso(std::string("falta la opción ") + op.nombre + ".");
    }
    if (o.archivoDiario && o.archivoDiario->empty())
        throw ErrorDeUso("falta el nombre de un archivo.");
    if (o.informe && o.informe->empty())
        throw ErrorDeUso("falta el nombre de un archivo.");
    if (orden->ambito & EnDiario) {
        if (o.informe && o.argumentosOrden.empty())
            throw ErrorDeUso("--report escribe las filas de una ejecución: envio-cli diario ID --report ARCHIVO.");
        if (o.purgar && !o.argumentosOrden.empty())
            throw ErrorDeUso("--purgar no lleva número de ejecución.");
        if (o.purgar && (o.purgar->empty() || o.purgar->size() > 5 ||
                         o.purgar->find_first_not_of("0123456789") != std::string::npos))
            throw ErrorDeUso("el valor de --purgar debe ser un número de días: \"" + *o.purgar + "\".");
    }
    if ((orden->ambito & EnDeshacer) && !o.destino.compania.empty())
        comprobarCompania(o.destino.compania, "destino");
    if (l.espera) {
        const std::string& t = *l.espera;
        if (t.empty() || t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(t) > 86400)
            throw ErrorDeUso("el valor de --espera-bloqueo debe ser un número de segundos entre 0 y 86400: \"" + t +
                             "\".");
        o.esperaBloqueo = unsigned(std::stoul(t));
    }
    if (o.archivoClaves && o.archivoClaves->empty())
        throw ErrorDeUso("falta el nombre de un archivo.");
    if (!(orden->ambito & EnEnvio))
        return o;
    if (o.sinDiario && o.archivoDiario)
        throw ErrorDeUso("--diario y --sin-diario no van juntas.");

    for (const auto& [nombre, valor] :
         {std::pair<const char*, const std::string*>{"--origen-servidor", &o.origen.servidor},
          {"--origen-usuario", &o.origen.usuario},
          {"--destino-servidor", &o.destino.servidor},
          {"--destino-usuario", &o.destino.usuario}})
        if (valor->empty())
            throw ErrorDeUso(std::string("falta el valor de la opción ") + nombre + ".");
    comprobarCompania(o.origen.compania, "origen");
    comprobarCompania(o.destino.compania, "destino");
    o.tipo = tipoPorNombre(*l.tipo);
    if (o.tipo < 0)
        throw ErrorDeUso("tipo desconocido: \"" + *l.tipo + "\" (véase --help).");
    try {
        leerDesde(o.desde);
    } catch (const UserError&) {
        throw ErrorDeUso("el valor de --desde debe ser un número entero: \"" + o.desde + "\".");
    }
    if (o.hasta) {
        if (!tiposEnvio()[std::size_t(o.tipo)].usaDesde)
            throw ErrorDeUso("--hasta solo se usa con los tipos de documentos (véase --help).");
        int hasta = 0;
        try {
            hasta = leerHasta(*o.hasta);
        } catch (const UserError&) {
            throw ErrorDeUso("el valor de --hasta debe ser un número entero: \"" + *o.hasta + "\".");
        }
        // An empty range would read nothing and say all is well.
        if (hasta <= leerDesde(o.desde))
            throw ErrorDeUso("--hasta debe ser mayor que --desde (--desde " + o.desde + " --hasta " + *o.hasta +
                             " no toma ningún documento).");
    }
    if (l.muestra) {
        const std::string& t = *l.muestra;
        if (t.empty() || t.size() > 6 || t.find_first_not_of("0123456789") != std::string::npos)
            throw ErrorDeUso("el valor de --muestra debe ser un número de filas entre 0 y 999999: \"" + t + "\".");
        o.muestra = std::stoul(t);
        if (!o.simulacion)
            throw ErrorDeUso("--muestra solo se usa con --dry-run.");
    }
    for (const auto* archivo : {&o.origen.archivoClave, &o.destino.archivoClave, &o.informe})
        if (archivo->has_value() && (*archivo)->empty())
            throw ErrorDeUso("falta el nombre de un archivo.");
    return o;
}

std::string textoAyuda()
{
    // Option lines: names on the left, help from column 27; a long left part gets a line
    // of its own.
    constexpr std::size_t Columna = 27;
    std::string lineas;
    for (const Opcion& op : opciones()) {
        std::string izquierda = "  ";
        if (op.corta)
            izquierda += std::string(op.corta) + ", ";
        izquierda += op.nombre;
        if (op.valor)
            izquierda += std::string(" ") + op.valor;
        if (op.alias)
            izquierda += std::string(", ") + op.alias + (op.valor ? std::string(" ") + op.valor : std::string());
        lineas += izquierda;
        if (izquierda.size() + 2 > Columna)
            lineas += "\n" + std::string(Columna, ' ');
        else
            lineas += std::string(Columna - izquierda.size(), ' ');
        const std::string& ayuda = op.ayuda;
        for (std::size_t inicio = 0; inicio < ayuda.size();) {
            const std::size_t fin = std::min(ayuda.find('\n', inicio), ayuda.size());
            if (inicio > 0)
                lineas += std::string(Columna, ' ');
            lineas += ayuda.substr(inicio, fin - inicio) + "\n";
            inicio = fin + 1;
        }
    }

    std::string otrasOrdenes;
    for (const Orden& orden : ordenes())
        if (*orden.palabra)
            otrasOrdenes += std::string("  envio-cli ") + orden.palabra + " " + orden.uso + "\n      " +
                            orden.ayuda + "\n";
    if (!otrasOrdenes.empty())
        otrasOrdenes = "\nOtras órdenes:\n" + otrasOrdenes;

    return "Uso: envio-cli --origen-servidor S --origen-usuario U --origen-compania C\n"
           "                --destino-servidor S --destino-usuario U --destino-compania C\n"
           "                --tipo TIPO [--desde N] [--hasta N] [--claves ARCHIVO]\n"
           "                [--dry-run [--muestra N]] [--report ARCHIVO]\n"
           "                [--por-fila] [--espera-bloqueo SEGUNDOS]\n"
           "\n"
           "Copia una columna de un tipo de registro de la compañía origen a la compañía destino.\n"
           "Escribe por bloques, cada uno confirmado por separado, y solo las filas cuyo valor\n"
           "difiere: una nueva ejecución completa lo que falte y no reescribe lo que ya está.\n" +
           otrasOrdenes +
           "\n"
           "Opciones:\n" +
           lineas +
           "\n"
           "Una opción que lleva valor no toma como valor la palabra siguiente si empieza por \"-\":\n"
           "escríbalo entonces pegado con \"=\" (--report=-informe.csv).\n"
           "\n"
           "Claves: nunca en la línea de órdenes. Se toman, en este orden, del archivo indicado,\n"
           "de las variables ENVIO_ORIGEN_CLAVE y ENVIO_DESTINO_CLAVE, o se piden en la terminal\n"
           "sin mostrarlas. Sin ninguna de ellas se conecta sin clave (acceso local).\n"
           "\n"
           "Estado de salida: 0 todo bien; 1 alguna fila falló o no existe en el destino, o el\n"
           "envío se detuvo; 2 error de uso; 3 no se pudo conectar o iniciar sesión. Con\n"
           "--dry-run, como diff: 0 si ambos lados son iguales (nada cambiaría), 1 si alguna fila\n"
           "cambiaría, no cabría, falta o fallaría.\n";
}

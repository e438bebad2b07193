#include "cli/opciones.h"

#include <QString>

#include <cstddef>
#include <map>

#include "core/user_error.h"
#include "transfer/tipos_envio.h"
#include "transfer/transferencia.h"

namespace {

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
    std::optional<std::string> tipo;
    // Options that take a value, and where it goes.
    const std::map<std::string, std::string*> conValor = {
        {"--origen-servidor", &o.origen.servidor},   {"--origen-usuario", &o.origen.usuario},
        {"--origen-compania", &o.origen.compania},   {"--destino-servidor", &o.destino.servidor},
        {"--destino-usuario", &o.destino.usuario},   {"--destino-compania", &o.destino.compania},
        {"--desde", &o.desde},
    };
    std::map<std::string, bool> vistas;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.rfind("--", 0) != 0 || arg == "--") {
            if (arg == "-h")
                o.ayuda = true;
            else
                // Not repeated: a stray word may well be a password typed in the wrong place.
                throw ErrorDeUso("argumento inesperado en la posición " + std::to_string(i + 1) + ".");
            continue;
        }
        const auto igual = arg.find('=');
        const std::string nombre = arg.substr(0, igual);
        std::optional<std::string> valor;
        if (igual != std::string::npos)
            valor = arg.substr(igual + 1);

        if (vistas[nombre])
            throw ErrorDeUso("la opción " + nombre + " aparece más de una vez.");
        vistas[nombre] = true;

        if (nombre == "--help" || nombre == "--ayuda") {
            o.ayuda = true;
            continue;
        }
        if (nombre == "--dry-run" || nombre == "--simulacion") {
            if (valor)
                throw ErrorDeUso("la opción " + nombre + " no lleva valor.");
            o.simulacion = true;
            continue;
        }

        std::string* destino = nullptr;
        std::optional<std::string>* opcional = nullptr;
        if (auto it = conValor.find(nombre); it != conValor.end())
            destino = it->second;
        else if (nombre == "--origen-clave-archivo")
            opcional = &o.origen.archivoClave;
        else if (nombre == "--destino-clave-archivo")
            opcional = &o.destino.archivoClave;
        else if (nombre == "--report" || nombre == "--informe")
            opcional = &o.informe;
        else if (nombre == "--tipo")
            opcional = &tipo;
        else if (pareceClave(nombre))
            throw ErrorDeUso("las claves no se aceptan en la línea de órdenes: use las variables "
                             "ENVIO_ORIGEN_CLAVE y ENVIO_DESTINO_CLAVE, las opciones --origen-clave-archivo y "
                             "--destino-clave-archivo, o escríbalas cuando se pidan en la terminal.");
        else
            throw ErrorDeUso("opción desconocida: " + nombre + ".");

        if (!valor) {
            if (i + 1 >= args.size())
                throw ErrorDeUso("falta el valor de la opción " + nombre + ".");
            valor = args[++i];
        }
        if (destino)
            *destino = *valor;
        else
            *opcional = *valor;
    }
    if (o.ayuda)
        return o;

    for (const auto& [nombre, valor] :
         {std::pair<const char*, const std::string*>{"--origen-servidor", &o.origen.servidor},
          {"--origen-usuario", &o.origen.usuario},
          {"--origen-compania", &o.origen.compania},
          {"--destino-servidor", &o.destino.servidor},
          {"--destino-usuario", &o.destino.usuario},
          {"--destino-compania", &o.destino.compania}})
        if (valor->empty())
            throw ErrorDeUso(std::string("falta la opción ") + nombre + ".");
    if (!tipo)
        throw ErrorDeUso("falta la opción --tipo.");
    o.tipo = tipoPorNombre(*tipo);
    if (o.tipo < 0)
        throw ErrorDeUso("tipo desconocido: \"" + *tipo + "\" (véase --help).");
    try {
        leerDesde(o.desde);
    } catch (const UserError&) {
        throw ErrorDeUso("el valor de --desde debe ser un número entero: \"" + o.desde + "\".");
    }
    for (const auto* archivo : {&o.origen.archivoClave, &o.destino.archivoClave, &o.informe})
        if (archivo->has_value() && (*archivo)->empty())
            throw ErrorDeUso("falta el nombre de un archivo.");
    return o;
}

std::string textoAyuda()
{
    std::string tipos;
    for (std::size_t i = 0; i < tiposEnvio().size(); ++i) {
        const std::string nombre = tiposEnvio()[i].caption;
        tipos += "      " + std::to_string(i) + "  " + nombre;
        if (tiposEnvio()[i].usaDesde)
            tipos += std::string(18 - nombre.size(), ' ') + "(usa --desde)";
        tipos += "\n";
    }
    return "Uso: envio-cli --origen-servidor S --origen-usuario U --origen-compania C\n"
           "                --destino-servidor S --destino-usuario U --destino-compania C\n"
           "                --tipo TIPO [--desde N] [--dry-run] [--report ARCHIVO]\n"
           "\n"
           "Copia una columna de un tipo de registro de la compañía origen a la compañía destino,\n"
           "fila por fila, como el botón \"Enviar\" de la ventana \"Envío de información\".\n"
           "\n"
           "Opciones:\n"
           "  --origen-servidor S      servidor origen, tal como aparece en SERVIDORES.cfg\n"
           "                           (\"equipo:/dir\", \"equipo/puerto:/dir\" o un directorio local)\n"
           "  --origen-usuario U       usuario de la base de datos en el servidor origen\n"
           "  --origen-compania C      código de la compañía origen (por ejemplo 001)\n"
           "  --destino-servidor S     servidor destino\n"
           "  --destino-usuario U      usuario en el servidor destino\n"
           "  --destino-compania C     código de la compañía destino\n"
           "  --tipo TIPO              qué se envía, por su nombre o su número (un nombre con\n"
           "                           blancos, entre comillas o con _: NOTAS_DB_CLIENTE):\n" +
           tipos +
           "  --desde N                solo documentos con número mayor que N (por omisión 0)\n"
           "  --dry-run                lee ambos lados y dice cuántas filas cambiarían, cuántas ya\n"
           "                           tienen el valor y cuántas claves faltan; no escribe nada\n"
           "  --report ARCHIVO         escribe en ARCHIVO (CSV) una línea por cada clave fallida o\n"
           "                           que falta en el destino\n"
           "  --origen-clave-archivo A\n"
           "                           la clave del origen es la primera línea del archivo A\n"
           "  --destino-clave-archivo A\n"
           "                           la clave del destino es la primera línea del archivo A\n"
           "  -h, --help               muestra esta ayuda\n"
           "\n"
           "Claves: nunca en la línea de órdenes. Se toman, en este orden, del archivo indicado,\n"
           "de las variables ENVIO_ORIGEN_CLAVE y ENVIO_DESTINO_CLAVE, o se piden en la terminal\n"
           "sin mostrarlas. Sin ninguna de ellas se conecta sin clave (acceso local).\n"
           "\n"
           "Estado de salida: 0 todo bien; 1 alguna fila falló o no existe en el destino, o el\n"
           "envío se detuvo; 2 error de uso; 3 no se pudo conectar o iniciar sesión.\n";
}

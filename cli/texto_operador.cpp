#include "cli/texto_operador.h"

#include "core/cp1252.h"

// The rule the server's texts are read by: valid UTF-8, or Windows-1252.
QString textoDelOperador(const std::string& texto) { return fromServerText(texto); }

std::string delOperador(const std::string& texto)
{
    const QString q = QString::fromUtf8(texto.data(), qsizetype(texto.size()));
    if (q.toUtf8().toStdString() != texto)
        return texto;
    return toCp1252(q);
}

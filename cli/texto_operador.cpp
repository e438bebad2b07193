#include "cli/texto_operador.h"

#include "core/cp1252.h"

QString textoDelOperador(const std::string& texto)
{
    const QString q = QString::fromUtf8(texto.data(), qsizetype(texto.size()));
    if (q.toUtf8().toStdString() != texto)
        return fromCp1252(texto);
    return q;
}

std::string delOperador(const std::string& texto)
{
    const QString q = QString::fromUtf8(texto.data(), qsizetype(texto.size()));
    if (q.toUtf8().toStdString() != texto)
        return texto;
    return toCp1252(q);
}

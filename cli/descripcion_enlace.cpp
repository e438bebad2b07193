/*
 * Describes one side's link state for output: textoEnlace gives a Spanish phrase and enlaceJson an
 * object with remoto, cifrado and comprimido. An absent state gives "no se sabe" or three JSON
 * nulls. For a local link the text leaves out encryption and compression, while the JSON still
 * carries both.
 */
#include "cli/descripcion_enlace.h"

#include <QJsonObject>

std::string textoEnlace(const std::optional<db::LinkState>& enlace)
{
    if (!enlace)
        return "no se sabe (no se conectó)";
    if (!enlace->remote)
        return "local";
    return std::string("por red, ") + (enlace->encrypted ? "cifrado" : "SIN CIFRAR") + ", " +
           (enlace->compressed ? "comprimido" : "sin comprimir");
}

QJsonValue enlaceJson(const std::optional<db::LinkState>& enlace)
{
    if (!enlace)
        return QJsonObject{{QStringLiteral("remoto"), QJsonValue()},
                           {QStringLiteral("cifrado"), QJsonValue()},
                           {QStringLiteral("comprimido"), QJsonValue()}};
    return QJsonObject{{QStringLiteral("remoto"), enlace->remote},
                       {QStringLiteral("cifrado"), enlace->encrypted},
                       {QStringLiteral("comprimido"), enlace->compressed}};
}

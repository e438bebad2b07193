/*
 * Builds the --json object: a header stamped at the start, text converted by where it came from
 * (database bytes through their set, server messages, operator UTF-8), and FinJson, which adds end
 * time, status and error and writes the object once as one compact line.
 */
#include "cli/salida_json.h"

#include <QDateTime>
#include <QJsonDocument>

#include "cli/ejecutor.h"
#include "cli/senales.h"
#include "core/cp1252.h"

QJsonObject cabeceraJson(const char* orden, const std::string& version)
{
    return {{QStringLiteral("esquema"), EsquemaJson},
            {QStringLiteral("programa"), QStringLiteral("envio-cli")},
            {QStringLiteral("version"), textoOperador(version)},
            {QStringLiteral("orden"), QString::fromLatin1(orden)},
            {QStringLiteral("inicio"), ahoraUtc()}};
}

QString ahoraUtc() { return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")); }

QJsonValue textoBase(const std::string& bytes, const JuegoCaracteres& juego) { return juego.texto(bytes); }

QJsonValue mensajeBase(const std::string& mensaje) { return fromServerText(mensaje); }

QJsonValue textoOperador(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}


bool escribirJson(std::ostream& out, const QJsonObject& objeto)
{
    // Compact keeps the object on one line, so a reader can take each line as one document.
    const QByteArray texto = QJsonDocument(objeto).toJson(QJsonDocument::Compact);
    out.write(texto.constData(), std::streamsize(texto.size()));
    out << '\n';
    out.flush();
    return bool(out);
}

// A received signal sets the status to 128 plus its number even without --json: SIGTERM (15) gives
// 143.
int FinJson::operator()(int estado, const std::string& errorUtf8)
{
    // A signal decides the status, whatever the order made of its stop.
    if (const int s = senales::recibida())
        estado = 128 + s;
    if (!activo)
        return estado;
    objeto[QStringLiteral("fin")] = ahoraUtc();
    objeto[QStringLiteral("estadoSalida")] = estado;
    objeto[QStringLiteral("error")] = errorUtf8.empty() ? QJsonValue() : textoOperador(errorUtf8);
    if (escribirJson(out, objeto))
        return estado;
    // The usage error status replaces estado, so a lost object never reads as success.
    err << "envio-cli: no se pudo escribir en la salida estándar.\n" << std::flush;
    return SalidaErrorDeUso;
}

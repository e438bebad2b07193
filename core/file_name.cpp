/*
 * Converts paths between the system's Windows-1252 bytes and UTF-8 file names.
 */
#include "core/file_name.h"

#include "core/cp1252.h"

std::string fileNameFromCp1252(std::string_view cp1252) { return fromCp1252(cp1252).toUtf8().toStdString(); }

std::string cp1252FromFileName(std::string_view utf8)
{
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    // Invalid UTF-8 decodes with U+FFFD and encodes back differently, which marks the input as
    // non-UTF-8.
    if (text.toUtf8() != QByteArrayView(utf8.data(), qsizetype(utf8.size())))
        return std::string(utf8);
    return toCp1252(text);
}

/*
 * Converts between Windows-1252 bytes and Qt text. kHigh maps 0x80..0x9F, and every other byte
 * maps to the code point of the same value. fromServerText tries strict UTF-8 first and falls back
 * to Windows-1252 for the whole text.
 */
#include "core/cp1252.h"

#include <QStringDecoder>

#include <array>

namespace {
// 0x80..0x9F; 0 marks the five bytes that Windows-1252 leaves undefined (kept as C1 controls).
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013,
    0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};
} // namespace

QString fromCp1252(std::string_view bytes)
{
    QString out;
    out.reserve(qsizetype(bytes.size()));
    for (unsigned char b : bytes) {
        // Below 0x80 and from 0xA0 on, the byte equals its code point.
        char16_t c = b;
        if (b >= 0x80 && b <= 0x9F && kHigh[b - 0x80] != 0)
            c = kHigh[b - 0x80];
        out.append(QChar(c));
    }
    return out;
}

std::string toCp1252(const QString& text)
{
    std::string out;
    out.reserve(size_t(text.size()));
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out.push_back(char(c));
            continue;
        }
        char mapped = '?';
        for (size_t i = 0; i < kHigh.size(); ++i) {
            // An undefined byte's C1 code point maps back to that byte. fromCp1252 followed by
            // toCp1252 therefore returns any byte string unchanged: U+20AC gives 0x80, and U+0081
            // gives 0x81.
            if (kHigh[i] == c || (kHigh[i] == 0 && c == char16_t(0x80 + i))) {
                mapped = char(0x80 + i);
                break;
            }
        }
        out.push_back(mapped);
    }
    return out;
}

QString fromServerText(std::string_view bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    // One invalid sequence anywhere sends the whole text to Windows-1252, not only the bad part.
    if (!utf8.hasError())
        return text;
    return fromCp1252(bytes);
}

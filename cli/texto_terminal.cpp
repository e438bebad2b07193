/*
 * Makes outside text printable on a terminal. paraTerminal decodes UTF-8 to code points, writes
 * controls and line-reordering marks as visible escapes, and encodes the result back to UTF-8.
 * textoVisible first doubles backslashes (and escapes quotes) so that an escape added later cannot
 * be mistaken for data. comoMotivo only adjusts the first letter of a message.
 */
#include "cli/texto_terminal.h"

#include <QList>
#include <QString>

#include <cstdio>

namespace {

// Covers the Arabic letter mark, the left-to-right and right-to-left marks, the embeddings and
// overrides U+202A..U+202E, and the isolates U+2066..U+2069.
bool reordena(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

} // namespace

std::string paraTerminal(std::string_view utf8, bool saltos)
{
    // Bytes that are not UTF-8 become U+FFFD, never a raw 8-bit control.
    const QString texto = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    std::u32string limpio;
    limpio.reserve(std::size_t(texto.size()));
    for (const char32_t c : texto.toUcs4()) {
        // C0 below 0x20, DEL at 0x7F and C1 up to 0x9F. A U+FFFD left by invalid input is not a
        // control, so it is shown as it is.
        const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
        if ((control && !(saltos && c == '\n')) || reordena(c)) {
            char escape[16];
            std::snprintf(escape, sizeof escape, c < 0x100 ? "\\x%02x" : "\\u%04x", unsigned(c));
            for (const char* p = escape; *p; ++p)
                limpio.push_back(char32_t(*p));
        } else {
            limpio.push_back(c);
        }
    }
    return QString::fromUcs4(limpio.data(), qsizetype(limpio.size())).toUtf8().toStdString();
}

std::string comoMotivo(std::string utf8)
{
    // The letter is lowered only when an ASCII lower-case letter follows, so "OK" or "I/O" keep
    // their capitals. A one-letter text, or one that begins with an accented letter, is left
    // unchanged.
    if (utf8.size() >= 2 && utf8[0] >= 'A' && utf8[0] <= 'Z' && utf8[1] >= 'a' && utf8[1] <= 'z')
        utf8[0] = char(utf8[0] - 'A' + 'a');
    return utf8;
}

std::string textoVisible(std::string_view utf8, bool comillas)
{
    std::string t;
    t.reserve(utf8.size());
    for (const char c : utf8) {
        // With the backslash doubled, literal data "\x1b" shows as "\\x1b", while a real ESC shows
        // as "\x1b".
        if (c == '\\' || (comillas && c == '"'))
            t.push_back('\\');
        t.push_back(c);
    }
    return paraTerminal(t);
}

/*
 * Maps Firebird character-set ids to conversions. NONE and WIN1252 go through cp1252.h, UTF8 and
 * UNICODE_FSS through Qt's UTF-8, and the others through their ICU name in Conocidos when Qt can
 * build a codec for it. Bytes that cannot be decoded show as hexadecimal; text that cannot be
 * encoded gives nullopt. Lookups scan the table linearly, by id or by Firebird name.
 */
#include "core/juego_caracteres.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <array>

#include "core/cp1252.h"

namespace {

// Firebird's character sets: id, name, and the name Qt (ICU) knows it by.
struct Conocido {
    // The id matches the number the system tables give a column.
    int id;
    const char* firebird;
    const char* icu;
};
// The ids have gaps (7, 8, 20 and others). For such an id, nombre gives "juego 7" and texto gives
// hexadecimal; a null icu does the same for NONE's neighbours OCTETS, NEXT and CYRL.
constexpr std::array<Conocido, 52> Conocidos{{
    {0, "NONE", nullptr},        {1, "OCTETS", nullptr},       {2, "ASCII", "US-ASCII"},
    {3, "UNICODE_FSS", "UTF-8"}, {4, "UTF8", "UTF-8"},         {5, "SJIS_0208", "Shift_JIS"},
    {6, "EUCJ_0208", "EUC-JP"},  {9, "DOS737", "ibm-737"},     {10, "DOS437", "IBM437"},
    {11, "DOS850", "IBM850"},    {12, "DOS865", "IBM865"},     {13, "DOS860", "IBM860"},
    {14, "DOS863", "IBM863"},    {15, "DOS775", "IBM775"},     {16, "DOS858", "IBM00858"},
    {17, "DOS862", "IBM862"},    {18, "DOS864", "IBM864"},     {19, "NEXT", nullptr},
    {21, "ISO8859_1", "ISO-8859-1"}, {22, "ISO8859_2", "ISO-8859-2"}, {23, "ISO8859_3", "ISO-8859-3"},
    {34, "ISO8859_4", "ISO-8859-4"}, {35, "ISO8859_5", "ISO-8859-5"}, {36, "ISO8859_6", "ISO-8859-6"},
    {37, "ISO8859_7", "ISO-8859-7"}, {38, "ISO8859_8", "ISO-8859-8"}, {39, "ISO8859_9", "ISO-8859-9"},
    {40, "ISO8859_13", "ISO-8859-13"}, {44, "KSC_5601", "EUC-KR"}, {45, "DOS852", "IBM852"},
    {46, "DOS857", "IBM857"},    {47, "DOS861", "IBM861"},     {48, "DOS866", "IBM866"},
    {49, "DOS869", "IBM869"},    {50, "CYRL", nullptr},        {51, "WIN1250", "windows-1250"},
    {52, "WIN1251", "windows-1251"}, {53, "WIN1252", "windows-1252"}, {54, "WIN1253", "windows-1253"},
    {55, "WIN1254", "windows-1254"}, {56, "BIG_5", "Big5"},   {57, "GB_2312", "GB2312"},
    {58, "WIN1255", "windows-1255"}, {59, "WIN1256", "windows-1256"}, {60, "WIN1257", "windows-1257"},
    {63, "KOI8R", "KOI8-R"},     {64, "KOI8U", "KOI8-U"},      {65, "WIN1258", "windows-1258"},
    {66, "TIS620", "TIS-620"},   {67, "GBK", "GBK"},           {68, "CP943C", "ibm-943_P15A-2003"},
    {69, "GB18030", "GB18030"},
}};

// Returns the first entry with the id, or nullptr.
const Conocido* conocido(int id)
{
    for (const auto& c : Conocidos)
        if (c.id == id)
            return &c;
    return nullptr;
}

constexpr int None = 0, Octets = 1, Fss = 3, Utf8 = 4;

// 53 is WIN1252 in the table; NONE is read the same way.
bool porCp1252(int id) { return id == None || id == 53; }

// For example, bytes 0x0A 0xFF give x'0AFF', and no bytes give x''.
QString hexadecimal(std::string_view bytes)
{
    static const char digitos[] = "0123456789ABCDEF";
    QString r = QStringLiteral("x'");
    for (unsigned char b : bytes) {
        // High nibble first, then the low nibble.
        r += QChar(digitos[b >> 4]);
        r += QChar(digitos[b & 15]);
    }
    return r + QChar('\'');
}

QByteArrayView vista(std::string_view b) { return QByteArrayView(b.data(), qsizetype(b.size())); }

} // namespace

JuegoCaracteres JuegoCaracteres::deId(int id) { return JuegoCaracteres(id); }

JuegoCaracteres JuegoCaracteres::deNombre(const std::string& nombre)
{
    for (const auto& c : Conocidos)
        if (nombre == c.firebird)
            return JuegoCaracteres(c.id);
    return {};
}

std::string JuegoCaracteres::nombre() const
{
    const Conocido* c = conocido(id_);
    return c ? c->firebird : "juego " + std::to_string(id_);
}

bool JuegoCaracteres::legible() const
{
    if (porCp1252(id_))
        return true;
    const Conocido* c = conocido(id_);
    // This depends on the codecs the Qt build provides, so the result for the same id can differ
    // between systems.
    return c && c->icu && QStringDecoder(c->icu).isValid();
}

QString JuegoCaracteres::texto(std::string_view bytes) const
{
    if (porCp1252(id_))
        return fromCp1252(bytes);
    // Invalid sequences become U+FFFD.
    if (id_ == Utf8 || id_ == Fss)
        return QString::fromUtf8(vista(bytes));
    const Conocido* c = conocido(id_);
    if (c && c->icu) {
        QStringDecoder d(c->icu);
        if (d.isValid())
            return d(vista(bytes));
    }
    // Reached for OCTETS, NEXT, CYRL, ids missing from the table, and ICU names Qt cannot open.
    return hexadecimal(bytes);
}

std::optional<std::string> JuegoCaracteres::bytes(const QString& texto) const
{
    if (porCp1252(id_)) {
        const std::string cp = toCp1252(texto);
        // toCp1252 writes '?' silently, so reading the bytes back detects the loss. "Ω" gives "?",
        // which differs, so the result is nullopt; a typed '?' round-trips and is accepted.
        if (fromCp1252(cp) == texto)
            return cp;
        return std::nullopt;
    }
    // toStdString encodes as UTF-8, which these two sets store directly.
    if (id_ == Utf8 || id_ == Fss)
        return texto.toStdString();
    // OCTETS holds no text, so no typed text is converted to it.
    if (id_ == Octets)
        return std::nullopt;
    const Conocido* c = conocido(id_);
    if (!c || !c->icu)
        return std::nullopt;
    QStringEncoder e(c->icu);
    if (!e.isValid())
        return std::nullopt;
    const QByteArray b = e(texto);
    if (e.hasError())
        return std::nullopt;
    // An encoder may put '?' for what the set lacks without saying so: read it back.
    if (QStringDecoder(c->icu)(b) != texto)
        return std::nullopt;
    // The bytes are checked by the round trip above.
    return b.toStdString();
}

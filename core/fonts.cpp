#include "core/fonts.h"

#include <QFontInfo>
#include <QStringList>

namespace {

// Faces with the widths of a designed one, best first. The first is a face's own name, so
// that where none of them is installed fontconfig's metric aliases for it still apply.
QStringList standIns(const QString& family)
{
    if (family == QLatin1String("Arial Narrow"))
        return {QStringLiteral("Arial Narrow"), QStringLiteral("Liberation Sans Narrow")};
    // "MS Sans Serif" had Arial's widths at the designed sizes near enough for every caption.
    return {QStringLiteral("Arial"), QStringLiteral("Liberation Sans")};
}

} // namespace

QFont designedFont(const QString& family, int pixelSize)
{
    QFont f(family);
    f.setPixelSize(pixelSize);
    if (!QFontInfo(f).exactMatch())
        f.setFamilies(standIns(family));
    return f;
}

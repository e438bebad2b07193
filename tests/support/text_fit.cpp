/*
 * Walks every label, group box and tool button below a window and reports each one whose caption
 * needs more room than it has or whose geometry leaves its parent's visible area. Labels are also
 * checked against visible siblings their drawn text overlaps. Sizes come from QFontMetrics of each
 * widget's own font, so results follow the font and style in use. An empty list means nothing was
 * found.
 */
#include "tests/support/text_fit.h"

#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QWidget>

namespace {

QString sizeText(QSize s) { return QStringLiteral("%1 x %2").arg(s.width()).arg(s.height()); }

// The area of a parent that its children can be seen in.
QRect insideOf(const QWidget* parent)
{
    // A frame's border and margins cannot show children, so its contents rectangle is the usable
    // area.
    if (const auto* frame = qobject_cast<const QFrame*>(parent))
        return frame->contentsRect();
    return parent->rect();
}

QString describe(const QWidget* w, const QString& text, const QString& why)
{
    return QStringLiteral("%1 \"%2\": %3").arg(w->objectName(), text, why);
}

void checkInsideParent(const QWidget* w, const QString& text, QStringList& out)
{
    // Top-level windows and widgets without a parent have no parent area to leave.
    if (!w->parentWidget() || w->isWindow())
        return;
    const QRect inside = insideOf(w->parentWidget());
    // geometry is in parent coordinates, the same ones contentsRect uses.
    if (!inside.contains(w->geometry()))
        out << describe(w, text,
                        QStringLiteral("at (%1, %2) %3 out of its parent's %4")
                            .arg(w->x())
                            .arg(w->y())
                            .arg(sizeText(w->size()), sizeText(inside.size())));
}

void checkLabel(const QLabel* l, QStringList& out)
{
    if (l->text().isEmpty())
        return; // a picture
    const QFontMetrics fm(l->font());
    // Trailing blanks draw nothing: "Servidor : " may lose its last blank.
    QString visible = l->text();
    while (visible.endsWith(QLatin1Char(' ')))
        visible.chop(1);
    const QSize needed(fm.horizontalAdvance(visible), fm.height());
    // The label's own margin is taken off each side of its contents rectangle as well.
    const QRect room = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
    if (needed.width() > room.width() || needed.height() > room.height())
        out << describe(l, l->text(), QStringLiteral("needs %1 px, has %2").arg(sizeText(needed), sizeText(room.size())));
    checkInsideParent(l, l->text(), out);
    // Where the text is drawn must be clear of the controls beside it.
    const QRect drawn = QStyle::alignedRect(l->layoutDirection(), l->alignment(), needed.boundedTo(room.size()), room)
                            .translated(l->pos());
    // drawn is the text's box placed by the label's alignment within room, then moved into parent
    // coordinates by pos() so it can be compared with sibling geometry. needed is bounded to room,
    // so an overflowing text is not reported a second time as an overlap.
    for (const QObject* o : l->parentWidget()->children()) {
        const auto* sibling = qobject_cast<const QWidget*>(o);
        // isVisibleTo the parent includes siblings that would show with it, even while the window
        // itself is not shown.
        if (sibling && sibling != l && !sibling->isWindow() && sibling->isVisibleTo(l->parentWidget()) &&
            drawn.intersects(sibling->geometry()))
            out << describe(l, l->text(), QStringLiteral("runs into %1").arg(sibling->objectName()));
    }
}

void checkGroupBox(const QGroupBox* g, QStringList& out)
{
    const QFontMetrics fm(g->font());
    // The title sits on the frame, indented on both sides.
    const int needed = fm.horizontalAdvance(g->title()) + 2 * fm.averageCharWidth();
    // For example, a 100 px title in a font averaging 7 px per character needs 114 px.
    if (needed > g->width())
        out << describe(g, g->title(), QStringLiteral("needs %1 px, has %2").arg(needed).arg(g->width()));
    checkInsideParent(g, g->title(), out);
}

void checkToolButton(const QToolButton* b, QStringList& out)
{
    QString caption = b->text();
    // The & characters mark mnemonics and are not drawn, so they are removed before measuring.
    caption.remove(QLatin1Char('&'));
    const QFontMetrics fm(b->font());
    QSize needed(fm.horizontalAdvance(caption) + 4, fm.height());
    // Only with the text under the icon is the icon's height added; every other style measures the
    // text alone.
    if (b->toolButtonStyle() == Qt::ToolButtonTextUnderIcon)
        needed.rheight() += b->iconSize().height();
    if (needed.width() > b->width() || needed.height() > b->height())
        out << describe(b, caption, QStringLiteral("needs %1 px, has %2").arg(sizeText(needed), sizeText(b->size())));
    checkInsideParent(b, caption, out);
}

} // namespace

QStringList textsThatDoNotFit(const QWidget* window)
{
    QStringList out;
    // Each kind is checked in turn, so the reports come grouped by kind and then in findChildren
    // order.
    for (const QLabel* l : window->findChildren<QLabel*>())
        checkLabel(l, out);
    for (const QGroupBox* g : window->findChildren<QGroupBox*>())
        checkGroupBox(g, out);
    for (const QToolButton* b : window->findChildren<QToolButton*>())
        checkToolButton(b, out);
    return out;
}

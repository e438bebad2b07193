#include "principal/marcas_orden.h"

#include <QPainter>
#include <QStyleOptionHeader>

MarcasOrden::MarcasOrden(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(true);
    // Qt's own indicator marks one section only; these marks are drawn per section below.
    setSortIndicatorShown(false);
    connect(this, &QHeaderView::sectionClicked, this, &MarcasOrden::alternar);
}

std::optional<Qt::SortOrder> MarcasOrden::marca(int seccion) const
{
    const auto it = marcas_.find(seccion);
    if (it == marcas_.end())
        return std::nullopt;
    return it->second;
}

void MarcasOrden::quitarMarcas()
{
    marcas_.clear();
    viewport()->update();
}

void MarcasOrden::alternar(int seccion)
{
    const auto it = marcas_.find(seccion);
    if (it == marcas_.end())
        marcas_[seccion] = Qt::AscendingOrder;
    else
        it->second = it->second == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    updateSection(seccion);
}

void MarcasOrden::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    if (!rect.isValid())
        return;
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    initStyleOptionForIndex(&opt, logicalIndex);
    opt.rect = rect;
    // The style's names are the other way round: its "sort down" arrow is an ascending mark.
    if (const auto m = marca(logicalIndex))
        opt.sortIndicator = *m == Qt::AscendingOrder ? QStyleOptionHeader::SortDown : QStyleOptionHeader::SortUp;
    else
        opt.sortIndicator = QStyleOptionHeader::None;
    painter->save();
    style()->drawControl(QStyle::CE_Header, &opt, painter, this);
    painter->restore();
}

QSize MarcasOrden::sectionSizeFromContents(int logicalIndex) const
{
    // Room for a mark on every title, marked or not, so that marking one never cuts its text.
    QSize s = QHeaderView::sectionSizeFromContents(logicalIndex);
    s.rwidth() += style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, this) +
                  style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this);
    return s;
}

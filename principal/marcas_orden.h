#pragma once
#include <QHeaderView>

#include <map>
#include <optional>

// Column titles that carry sort marks, several at once: a click on a title toggles that
// column's mark (ascending first, then descending, then ascending again) and leaves the others'
// marks as they are. Marks only: the rows keep their order.
class MarcasOrden : public QHeaderView {
    Q_OBJECT
public:
    explicit MarcasOrden(QWidget* parent = nullptr);

    std::optional<Qt::SortOrder> marca(int seccion) const;
    void quitarMarcas();

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    QSize sectionSizeFromContents(int logicalIndex) const override;

private:
    void alternar(int seccion);
    std::map<int, Qt::SortOrder> marcas_;
};

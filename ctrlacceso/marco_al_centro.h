#pragma once
#include <QProxyStyle>

// A group box style whose frame's top line runs through the middle of the caption, with a gap
// under it, as in the windows this one was designed after; the platform's style draws it below
// the caption, where the designed controls already are. Set on each group box (not inherited by
// its children).
class MarcoAlCentro : public QProxyStyle {
    Q_OBJECT
public:
    explicit MarcoAlCentro(QObject* owner);

    QRect subControlRect(ComplexControl cc, const QStyleOptionComplex* opt, SubControl sc,
                         const QWidget* w) const override;
    void drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p,
                            const QWidget* w) const override;
};

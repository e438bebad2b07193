#include "ctrlacceso/marco_al_centro.h"

#include <QPainter>
#include <qdrawutil.h>
#include <QRegion>

#include <algorithm>
#include <QStyleOptionGroupBox>

namespace {
constexpr int Sangria = 6; // the caption's distance from the frame's left side
}

MarcoAlCentro::MarcoAlCentro(QObject* owner) : QProxyStyle() { setParent(owner); }

QRect MarcoAlCentro::subControlRect(ComplexControl cc, const QStyleOptionComplex* opt, SubControl sc,
                                    const QWidget* w) const
{
    QRect r = QProxyStyle::subControlRect(cc, opt, sc, w);
    if (cc != CC_GroupBox)
        return r;
    if (sc == SC_GroupBoxLabel && r.isValid()) {
        // Past the frame's corner, as designed.
        r.translate(std::max(0, Sangria - r.left()), 0);
    } else if (sc == SC_GroupBoxFrame) {
        const QRect titulo = QProxyStyle::subControlRect(cc, opt, SC_GroupBoxLabel, w);
        if (titulo.isValid())
            r.setTop(titulo.center().y());
    }
    return r;
}

void MarcoAlCentro::drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p,
                                       const QWidget* w) const
{
    const auto* grupo = qstyleoption_cast<const QStyleOptionGroupBox*>(opt);
    if (cc != CC_GroupBox || !grupo || !(grupo->subControls & SC_GroupBoxFrame)) {
        QProxyStyle::drawComplexControl(cc, opt, p, w);
        return;
    }
    const QRect marco = subControlRect(cc, grupo, SC_GroupBoxFrame, w);
    const QRect titulo = subControlRect(cc, grupo, SC_GroupBoxLabel, w);
    p->save();
    // No line behind the caption.
    QRegion recorte(marco.adjusted(-1, -1, 1, 1));
    if (titulo.isValid())
        recorte -= QRegion(titulo.adjusted(-2, 0, 2, 0));
    p->setClipRegion(recorte);
    // An etched line, drawn here: the platform's frame primitive adds its own room for a caption.
    qDrawShadeRect(p, marco, grupo->palette, true, 1, 0);
    p->restore();
    // The caption as the platform's style draws it, without its own frame.
    QStyleOptionGroupBox sinMarco = *grupo;
    sinMarco.subControls &= ~SC_GroupBoxFrame;
    QProxyStyle::drawComplexControl(cc, &sinMarco, p, w);
}

#pragma once
#include <QStringList>

class QWidget;

// The texts of a window that its controls cannot show in full with the fonts they have: every
// label, group box title and tool button caption under `window`, shown or hidden, measured
// with its font's metrics (trailing blanks, which draw nothing, left out). A text must fit its
// control's rectangle, the control its parent's inside (within the frame), and a label must
// not run into a sibling control. One line per failure ("Label6 \"Copiando…\": at (32, 16)
// 249 x 13 out of its parent's 271 x 55"); empty when all fit.
QStringList textsThatDoNotFit(const QWidget* window);

#include "principal/lista_desplegable.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>

ListaDesplegable::ListaDesplegable(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // Completion is ours: Qt's keeps the typed letter case and does not move the selection.
    setCompleter(nullptr);
    // Qt selects the entry that matches the text on Enter and when the box loses the focus;
    // here the selection already follows every edit, and a text set with no selection stays so.
    disconnect(lineEdit(), &QLineEdit::returnPressed, this, nullptr);
    disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);

    // Keys reach the text either through this box (which holds the focus) or straight.
    lineEdit()->installEventFilter(this);
    connect(lineEdit(), &QLineEdit::textChanged, this, [this](const QString& texto) {
        anterior_ = actual_;
        actual_ = texto;
    });
    connect(lineEdit(), &QLineEdit::textEdited, this, &ListaDesplegable::editado);
}

void ListaDesplegable::antesDeTecla()
{
    conservados_ = lineEdit()->text().size() - lineEdit()->selectedText().size();
}

void ListaDesplegable::keyPressEvent(QKeyEvent* e)
{
    antesDeTecla();
    QComboBox::keyPressEvent(e);
    conservados_ = -1;
}

bool ListaDesplegable::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lineEdit()) {
        if (event->type() == QEvent::KeyPress)
            antesDeTecla();
        else if (event->type() == QEvent::KeyRelease)
            conservados_ = -1;
    }
    return QComboBox::eventFilter(watched, event);
}

void ListaDesplegable::editado(const QString& texto)
{
    // Something was added (typed or pasted) rather than erased.
    const bool agregado = conservados_ >= 0 ? texto.size() > conservados_ : texto.size() > anterior_.size();
    conservados_ = -1;
    QLineEdit* edicion = lineEdit();
    if (agregado && !texto.isEmpty()) {
        for (int i = 0; i < count(); ++i) {
            const QString entrada = itemText(i);
            if (entrada.startsWith(texto, Qt::CaseInsensitive)) {
                setCurrentIndex(i);
                edicion->setText(entrada);
                edicion->setSelection(int(texto.size()), int(entrada.size() - texto.size()));
                return;
            }
        }
    }
    // Erased (or nothing matched): the first entry that begins with this very text, letter case
    // ignored, or none; nothing is completed. The text and the caret stay as the operator left
    // them.
    const int cursor = edicion->cursorPosition();
    setCurrentIndex(texto.isEmpty() ? -1 : findText(texto, Qt::MatchStartsWith));
    edicion->setText(texto);
    edicion->setCursorPosition(cursor);
}

/*
 * Wraps a read-only line edit that fills the whole widget and takes the focus for it; setText
 * updates the edit first, then calls onChange only when the text differs.
 */
#include "principal/campo_servidor.h"

#include <QHBoxLayout>
#include <QLineEdit>

ServerField::ServerField(QWidget* parent) : QWidget(parent), edit_(new QLineEdit(this))
{
    edit_->setObjectName(QStringLiteral("editor"));
    edit_->setReadOnly(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit_);
    setFocusProxy(edit_);
    // Copied from the editor, so the tab order reaches this widget as it would the editor.
    setFocusPolicy(edit_->focusPolicy());
}

QString ServerField::text() const { return edit_->text(); }

void ServerField::setText(const QString& text)
{
    if (text == edit_->text())
        return;
    // Set before the handler runs, so the handler's text() already returns the new value.
    edit_->setText(text);
    if (onChange)
        onChange();
}

#pragma once
#include <QString>
#include <QWidget>

#include <functional>

class QLineEdit;

// A read-only field that shows one server entry. Only code sets its text, and setting a
// different text runs the change handler at once, inside the call, so the handler reads the
// new text and whatever it throws reaches the caller. An equal text runs nothing.
class ServerField : public QWidget {
    Q_OBJECT
public:
    explicit ServerField(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);

    // The change handler; a plain call, not a queued signal.
    std::function<void()> onChange;

    QLineEdit* editor() const { return edit_; }

private:
    QLineEdit* edit_;
};

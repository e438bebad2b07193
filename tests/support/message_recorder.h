#pragma once
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "core/message_box.h"

// Stands in for the message boxes in tests: records every box and beep in order and answers
// at once. Installs itself when built and restores the standard boxes when destroyed.
class MessageRecorder final : public MessageBoxSeam {
public:
    enum class Kind { Message, Error, Beep };
    struct Box {
        Kind kind;
        QString text; // empty for a beep
        bool operator==(const Box&) const = default;
    };

    MessageRecorder();
    ~MessageRecorder() override;
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    void showMessage(const QString& text) override;
    void showError(const QString& text) override;
    void beep() override;

    const std::vector<Box>& boxes() const { return boxes_; }
    QStringList messages() const; // texts of the plain boxes, in order
    QStringList errors() const;   // texts of the error dialogs, in order
    QStringList texts() const;    // texts of both kinds, in order
    int beeps() const;
    void clear() { boxes_.clear(); }

    // Runs while a box is "open", after it is recorded: lets a test act at that moment
    // (look at the window, or throw to see what the caller does).
    std::function<void(const Box&)> onBox;

private:
    void record(Kind kind, const QString& text);
    QStringList textsOf(Kind kind) const;
    std::vector<Box> boxes_;
};

// For onBox: shows the box as a real modal window, which takes the activation from the window
// below, answers it with Enter once it is active and, closed, asks for the window below to be
// activated again, as a window manager does.
void showRealBox(const MessageRecorder::Box& box);

// "Message: ...", "Error: ...", "Beep": handy in QCOMPARE failure output.
QString describe(const MessageRecorder::Box& box);

#pragma once
#include <QString>

// The one way the system talks to the operator through modal boxes.
// Tests install a recorder so that no box ever blocks.
class MessageBoxSeam {
public:
    virtual ~MessageBoxSeam() = default;
    // Plain box: the text, one OK button, no icon, the application's title as caption.
    virtual void showMessage(const QString& text) = 0;
    // Error dialog: error icon, caption "Error", one OK button.
    virtual void showError(const QString& text) = 0;
    virtual void beep() = 0;
};

MessageBoxSeam& messageBox();
// Replaces the seam; nullptr restores the QMessageBox default. The caller keeps ownership.
void setMessageBox(MessageBoxSeam* seam);

// The text as a box shows it: a word that holds a path separator ('/' or '\\') is never broken
// across lines; the box wraps the text at its blanks only.
QString textWithWholePaths(const QString& text);

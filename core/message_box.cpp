#include "core/message_box.h"

#include <QApplication>
#include <QMessageBox>

namespace {

class QtMessageBox final : public MessageBoxSeam {
public:
    void showMessage(const QString& text) override
    {
        QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text,
                        QMessageBox::Ok);
        box.exec();
    }
    void showError(const QString& text) override
    {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok);
        box.exec();
    }
    void beep() override { QApplication::beep(); }
};

MessageBoxSeam* current = nullptr;

} // namespace

MessageBoxSeam& messageBox()
{
    static QtMessageBox standard;
    return current ? *current : standard;
}

void setMessageBox(MessageBoxSeam* seam) { current = seam; }

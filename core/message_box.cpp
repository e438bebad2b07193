#include "core/message_box.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>

namespace {

void show(QMessageBox::Icon icon, const QString& caption, const QString& text)
{
    QMessageBox box(icon, caption, textWithWholePaths(text), QMessageBox::Ok);
    // A bare "OK", whatever the desktop style would put beside it.
    box.button(QMessageBox::Ok)->setIcon(QIcon());
    box.exec();
    box.hide();
    // The caller may go on without returning to the event loop (a send waiting on a locked row):
    // what the box covered is painted now, or the closed box stays on the screen meanwhile.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != &box && w->isVisible())
            w->repaint();
}

class QtMessageBox final : public MessageBoxSeam {
public:
    void showMessage(const QString& text) override
    {
        show(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text);
    }
    void showError(const QString& text) override
    {
        show(QMessageBox::Critical, QStringLiteral("Error"), text);
    }
    void beep() override { QApplication::beep(); }
};

MessageBoxSeam* current = nullptr;

} // namespace

QString textWithWholePaths(const QString& text)
{
    constexpr QChar joiner(0x2060); // WORD JOINER: no line break on either side, draws nothing
    QString out;
    out.reserve(text.size() * 2);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && !text.at(end).isSpace())
            ++end;
        const QStringView word = QStringView(text).sliced(start, end - start);
        if (word.contains(u'/') || word.contains(u'\\')) {
            for (qsizetype i = 0; i < word.size(); ++i) {
                if (i > 0 && !word.at(i).isLowSurrogate())
                    out += joiner;
                out += word.at(i);
            }
        } else {
            out += word;
        }
        while (end < text.size() && text.at(end).isSpace())
            out += text.at(end++);
        start = end;
    }
    return out;
}

MessageBoxSeam& messageBox()
{
    static QtMessageBox standard;
    return current ? *current : standard;
}

void setMessageBox(MessageBoxSeam* seam) { current = seam; }

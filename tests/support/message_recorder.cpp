/*
 * Records every message, error and beep the application shows while a MessageRecorder exists, in
 * order, and lets a test query them by kind. The constructor installs the recorder as the message
 * box seam, and the destructor sets the seam to null. showRealBox is an onBox hook that puts a
 * real modal box on screen and answers it.
 */
#include "tests/support/message_recorder.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

MessageRecorder::MessageRecorder() { setMessageBox(this); }

MessageRecorder::~MessageRecorder() { setMessageBox(nullptr); }

void MessageRecorder::showMessage(const QString& text) { record(Kind::Message, text); }
void MessageRecorder::showError(const QString& text) { record(Kind::Error, text); }
void MessageRecorder::beep() { record(Kind::Beep, QString()); }

void MessageRecorder::record(Kind kind, const QString& text)
{
    boxes_.push_back({kind, text});
    // The hook runs after push_back, so a hook that throws still leaves the box recorded.
    if (onBox)
        onBox(boxes_.back());
}

QStringList MessageRecorder::textsOf(Kind kind) const
{
    QStringList out;
    for (const Box& b : boxes_)
        if (b.kind == kind)
            out << b.text;
    return out;
}

QStringList MessageRecorder::messages() const { return textsOf(Kind::Message); }
QStringList MessageRecorder::errors() const { return textsOf(Kind::Error); }

QStringList MessageRecorder::texts() const
{
    QStringList out;
    for (const Box& b : boxes_)
        if (b.kind != Kind::Beep)
            out << b.text;
    return out;
}

int MessageRecorder::beeps() const
{
    int n = 0;
    for (const Box& b : boxes_)
        n += b.kind == Kind::Beep;
    return n;
}

QString describe(const MessageRecorder::Box& box)
{
    switch (box.kind) {
    case MessageRecorder::Kind::Message: return QStringLiteral("Message: ") + box.text;
    case MessageRecorder::Kind::Error: return QStringLiteral("Error: ") + box.text;
    // Beep breaks out to the return below, which also covers any value outside the three kinds.
    case MessageRecorder::Kind::Beep: break;
    }
    return QStringLiteral("Beep");
}

void showRealBox(const MessageRecorder::Box& box)
{
    if (box.kind == MessageRecorder::Kind::Beep)
        return;
    QMessageBox caja(QMessageBox::NoIcon, QApplication::applicationDisplayName(), box.text,
                     QMessageBox::Ok);
    QTimer respuesta;
    // Every 10 ms the timer checks the box and presses Return only once the box is the active
    // window. This keeps the key from going to another window before the box appears.
    respuesta.setInterval(10);
    QObject::connect(&respuesta, &QTimer::timeout, &caja, [&caja] {
        if (caja.isActiveWindow())
            QTest::keyClick(&caja, Qt::Key_Return);
    });
    respuesta.start();
    // The active window is taken before exec, because the box becomes the active window while it
    // is open.
    QWidget* antes = QApplication::activeWindow();
    caja.exec();
    // What the window manager does once a box closes; the activation arrives later, as there.
    if (antes)
        antes->activateWindow();
}

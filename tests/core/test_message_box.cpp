#include <QtTest>

#include <QApplication>
#include <QMessageBox>
#include <QTextLayout>
#include <QTimer>
#include <QWidget>

#include "core/message_box.h"

namespace {

constexpr QChar Joiner(0x2060);

// Where a box of `width` pixels would end each line of `text`.
QList<qsizetype> lineEnds(const QString& text, int width)
{
    QTextLayout layout(text, QFont());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<qsizetype> ends;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ends << line.textStart() + line.textLength();
    }
    layout.endLayout();
    return ends;
}

// A window that counts how often it was painted.
class Counted : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

} // namespace

class TestMessageBox : public QObject {
    Q_OBJECT

private slots:
    // A word holding a path separator is never broken across lines; the text reads the same
    // once the invisible joiners are taken out, and other words wrap as before.
    void pathsStayWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("server path") << "No se encontró el archivo o la ruta localhost/3140:/srv/"
                                        "tavlora/datos/004/tavlora.fdb"
                                     << QStringList{"localhost/3140:/srv/tavlora/datos/004/tavlora.fdb"};
        QTest::newRow("windows path") << "No se encontró el archivo o la ruta \\sop\\tavlora.fdb y "
                                         "C:\\tavlora\\Sop\\GENERAL.FDB"
                                      << QStringList{"\\sop\\tavlora.fdb", "C:\\tavlora\\Sop\\GENERAL.FDB"};
        QTest::newRow("quoted, hyphen, two lines")
            << "Se presento el siguiente error: I/O error during \"open\" operation for file "
               "\"/tmp/fb-window/datos/mi-empresa/tavlora.fdb\"\n-Error while trying to open file"
            << QStringList{"I/O", "\"/tmp/fb-window/datos/mi-empresa/tavlora.fdb\""};
    }
    void pathsStayWhole()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, paths);
        const QString shown = textWithWholePaths(text);
        QString plain = shown;
        plain.remove(Joiner);
        QCOMPARE(plain, text);
        // Words without a separator are left as they are.
        const qsizetype first = plain.indexOf(paths.first());
        QVERIFY(first >= 0);
        QVERIFY(shown.startsWith(plain.left(first)));
        // Every width from a narrow box to a wide one: no line ends inside a path.
        for (int width = 40; width <= 600; width += 7) {
            for (qsizetype end : lineEnds(shown, width)) {
                if (end >= shown.size())
                    continue;
                QString before = shown.left(end);
                before.remove(Joiner);
                for (const QString& path : paths) {
                    const qsizetype at = plain.indexOf(path);
                    QVERIFY(at >= 0);
                    QVERIFY2(before.size() <= at || before.size() >= at + path.size(),
                             qPrintable(QStringLiteral("width %1 breaks %2 after \"%3\"")
                                            .arg(width)
                                            .arg(path, before.mid(at))));
                }
            }
        }
    }

    // A caller that blocks after a box (the send action waiting on a locked row) must not leave
    // the closed box painted over its window: the windows are painted again before the box
    // returns, without going back to the event loop.
    void windowsRepaintedWhenTheBoxCloses()
    {
        Counted window;
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        int atClose = -1;
        QTimer::singleShot(50, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                atClose = window.paints;
                box->accept();
            }
        });
        messageBox().showError(QStringLiteral("Se presento el siguiente error: prueba"));
        QVERIFY2(atClose >= 0, "no box was shown");
        QVERIFY2(window.paints > atClose, "the window under the box was not painted again");
    }
};

QTEST_MAIN(TestMessageBox)
#include "test_message_box.moc"

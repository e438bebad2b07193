// The designed Windows faces and what stands in for them here.
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QtTest>

#include "core/fonts.h"

class TestFonts : public QObject {
    Q_OBJECT

private slots:
    void standIns_data()
    {
        QTest::addColumn<QString>("designed");
        QTest::addColumn<QStringList>("faces"); // any of these, the metric-compatible ones
        QTest::newRow("MS Sans Serif") << "MS Sans Serif" << QStringList{"Arial", "Liberation Sans"};
        QTest::newRow("Arial") << "Arial" << QStringList{"Arial", "Liberation Sans"};
        QTest::newRow("Arial Narrow") << "Arial Narrow" << QStringList{"Arial Narrow", "Liberation Sans Narrow"};
    }
    void standIns()
    {
        QFETCH(QString, designed);
        QFETCH(QStringList, faces);
        const QFont f = designedFont(designed, 11);
        QCOMPARE(f.pixelSize(), 11);
        const QString used = QFontInfo(f).family();
        QVERIFY2(faces.contains(used), qPrintable(designed + " is drawn with " + used +
                                                  " (scripts/install-deps.sh installs fonts-liberation)"));
    }

    // An installed face is used as it is.
    void installedFaceKept()
    {
        const QStringList families = QFontDatabase::families();
        QVERIFY(!families.isEmpty());
        const QString installed = families.contains("DejaVu Sans") ? QStringLiteral("DejaVu Sans") : families.first();
        QCOMPARE(QFontInfo(designedFont(installed, 13)).family(), installed);
    }

    // The stand-in is narrower than the default sans face the system would pick: the caption
    // of the progress panel needs the room.
    void standInKeepsArialWidths()
    {
        const QString caption = QStringLiteral("Copiando información. Espere un momento...");
        QFont plain(QStringLiteral("MS Sans Serif"));
        plain.setPixelSize(11);
        const int designedWidth = QFontMetrics(designedFont(QStringLiteral("MS Sans Serif"), 11)).horizontalAdvance(caption);
        QVERIFY2(designedWidth <= 240, qPrintable(QString::number(designedWidth)));
        QVERIFY(designedWidth <= QFontMetrics(plain).horizontalAdvance(caption));
    }
};

QTEST_MAIN(TestFonts)
#include "test_fonts.moc"

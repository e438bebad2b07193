/*
 * Tests the company lookup, a combo box whose drop-down is a table of codes and names. Each test
 * builds a lookup with a width for the code column and loads Windows-1252 rows with setRows. It
 * then checks the table's layout, the key held by setKeyValue and the name shown by text(). It
 * also checks how typing, in the edit box or in the open list, picks a row by name prefix. A key
 * may be set before or after the rows load and is kept as given; the name shown always follows the
 * catalogue now loaded.
 */
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QSizeGrip>
#include <QStandardItemModel>
#include <QTableView>
#include <QtTest>

#include <algorithm>
#include <optional>
#include <string>

#include "core/cp1252.h"
#include "principal/busqueda_compania.h"
#include "principal/marcas_orden.h"

using Key = std::optional<std::string>;
// Registering Key lets it pass through QTest data columns and QFETCH; an empty optional means no
// key at all, which differs from a code that is an empty string.
Q_DECLARE_METATYPE(Key)

namespace {

// Names as Windows-1252 bytes, the way the catalogue holds them.
std::vector<CompanyLookup::Row> catalogo()
{
    // Rows 002 and 004 share the prefix "Distribu" and differ at the next letter, so a longer
    // prefix moves the choice from 002 to 004; row 005 starts with a non-ASCII capital.
    return {
        {"001", toCp1252(QStringLiteral("Compañía Andina S.A."))},
        {"002", toCp1252(QStringLiteral("Distribuidora Núñez Ltda."))},
        {"003", toCp1252(QStringLiteral("¿Ferretería El Águila?"))},
        {"004", toCp1252(QStringLiteral("Distribuciones Ñandú"))},
        {"005", toCp1252(QStringLiteral("ÑANDÚ Y CÍA"))},
    };
}

// QTest::keyClicks takes ASCII only; the operator types ñ, ¿ and accents too.
void teclear(QWidget* widget, const QString& text)
{
    // Each character becomes a key click whose key is the upper-cased code point and whose text is
    // the character itself; for example, 'ñ' goes as key Ñ with text "ñ", so the lookup must read
    // the letter from the event text.
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(c.toUpper().unicode()), QString(c),
                            Qt::NoModifier);
}

} // namespace

// Every test builds its own lookup, so no state carries from one test to the next.
class TestCompanyLookup : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the code width the lookup is built with, and that width must come back
    // unchanged as the first column's width.
    void dropDownColumns_data()
    {
        QTest::addColumn<int>("codeWidth");
        QTest::newRow("origin") << 60;
        QTest::newRow("destination") << 50;
    }
    void dropDownColumns()
    {
        QFETCH(int, codeWidth);
        // The constructor's argument becomes the width of column 0, which is checked against it
        // below.
        CompanyLookup lookup(codeWidth);
        lookup.setRows(catalogo());
        QTableView* list = lookup.listView();
        // The combo's popup view is the lookup's own table, so the drop-down shows both columns
        // rather than a single list.
        QCOMPARE(lookup.comboBox()->view(), list);
        QCOMPARE(list->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Código"));
        QCOMPARE(list->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Nombre"));
        QCOMPARE(list->columnWidth(0), codeWidth);
        // The designed 150 pixels, or what its names and its title with a sort mark need.
        const int nameWidth = list->columnWidth(1);
        // The width must lie between the 150-pixel minimum and the 220-pixel maximum, and must be
        // at least the header's size hint so that "Nombre" plus a sort mark fits.
        QVERIFY(nameWidth >= 150 && nameWidth <= 220);
        QVERIFY(nameWidth >= list->horizontalHeader()->sectionSizeHint(1));
        QVERIFY(!list->horizontalHeader()->isHidden());
        QVERIFY(list->showGrid());
        // Both columns are Interactive so the operator can drag them; the limits on a drag are
        // tested in columnWidthsStayWithinLimits.
        QCOMPARE(list->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
        QCOMPARE(list->horizontalHeader()->sectionResizeMode(1), QHeaderView::Interactive);
        // Reloading keeps the widths.
        lookup.setRows(catalogo());
        // The second load leaves both widths exactly as the first load set them, so reloading
        // never makes the list jump.
        QCOMPARE(list->columnWidth(0), codeWidth);
        QCOMPARE(list->columnWidth(1), nameWidth);
    }

    // For a lookup built with 60, the code column stays between 50 and 60 and the name column
    // between 100 and 220; for example, asking 90 for the code gives 60, and asking 20 for the
    // name gives 100.
    void columnWidthsStayWithinLimits_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("expected");
        QTest::newRow("code too wide") << 0 << 90 << 60;
        QTest::newRow("code too narrow") << 0 << 10 << 50;
        QTest::newRow("code inside") << 0 << 55 << 55;
        QTest::newRow("name too wide") << 1 << 400 << 220;
        QTest::newRow("name too narrow") << 1 << 20 << 100;
        QTest::newRow("name inside") << 1 << 180 << 180;
    }
    void columnWidthsStayWithinLimits()
    {
        QFETCH(int, column);
        QFETCH(int, asked);
        QFETCH(int, expected);
        CompanyLookup lookup(60);
        // resizeSection is what a drag on the header ends in, so reading the width back shows the
        // clamp the lookup applies.
        lookup.listView()->horizontalHeader()->resizeSection(column, asked);
        QCOMPARE(lookup.listView()->columnWidth(column), expected);
    }

    void listShowsDecodedRowsInOrder()
    {
        CompanyLookup lookup(60);
        lookup.setRows(catalogo());
        // rowCount equals the number of loaded rows: five here, in the order given.
        QCOMPARE(lookup.rowCount(), 5);
        const QAbstractItemModel* m = lookup.listView()->model();
        QCOMPARE(m->index(0, 0).data().toString(), QStringLiteral("001"));
        // The name reads back as a QString with ¿ and accents, so setRows decoded the Windows-1252
        // bytes.
        QCOMPARE(m->index(2, 1).data().toString(), QStringLiteral("¿Ferretería El Águila?"));
        QCOMPARE(m->index(4, 0).data().toString(), QStringLiteral("005"));
    }

    void keyValueFromCode_data()
    {
        QTest::addColumn<Key>("key");
        QTest::addColumn<QString>("shown");
        QTest::newRow("in the list") << Key("002") << QStringLiteral("Distribuidora Núñez Ltda.");
        QTest::newRow("last row") << Key("005") << QStringLiteral("ÑANDÚ Y CÍA");
        QTest::newRow("not in the list") << Key("999") << QString();
        QTest::newRow("case matters") << Key("00A") << QString();
        // An empty code is a key like any other: it is kept, and since no row has it, no name
        // shows.
        QTest::newRow("empty code") << Key("") << QString();
        QTest::newRow("none") << Key() << QString();
    }
    void keyValueFromCode()
    {
        QFETCH(Key, key);
        QFETCH(QString, shown);
        CompanyLookup lookup(60);
        lookup.setRows(catalogo());
        // Setting "001" first proves that each later setKeyValue replaces the shown name,
        // including an empty optional, which clears it.
        lookup.setKeyValue("001");
        lookup.setKeyValue(key);
        QCOMPARE(lookup.keyValue(), key); // kept as given, whether or not the list holds it
        QCOMPARE(lookup.text(), shown);
    }

    void keySetBeforeTheListLoads()
    {
        CompanyLookup lookup(50);
        // With no rows loaded yet, the key is stored but no name can be shown.
        lookup.setKeyValue("003");
        QCOMPARE(lookup.text(), QString());
        // Loading the rows resolves the stored key to its name without a further setKeyValue.
        lookup.setRows(catalogo());
        QCOMPARE(lookup.keyValue(), Key("003"));
        QCOMPARE(lookup.text(), QStringLiteral("¿Ferretería El Águila?"));
        // A new catalogue without that code: the key stays, no name.
        lookup.setRows({{"001", "Uno"}});
        QCOMPARE(lookup.keyValue(), Key("003"));
        QCOMPARE(lookup.text(), QString());
    }

    // Matching ignores case, accented letters included, and picks the first row in catalogue
    // order. A character that leaves no match is dropped and the earlier choice stands. The
    // expected selection is the rest of the chosen name after the typed prefix.
    void typingSearchesNamesByPrefix_data()
    {
        QTest::addColumn<Key>("start");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<Key>("chosen");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("completed"); // the selected part of the edit box

        // "d" matches rows 002 and 004, and 002 comes first; the selection is the name after its
        // "D".
        QTest::newRow("first letter")
            << Key() << "d" << Key("002") << "Distribuidora Núñez Ltda." << "istribuidora Núñez Ltda.";
        QTest::newRow("upper case")
            << Key() << "D" << Key("002") << "Distribuidora Núñez Ltda." << "istribuidora Núñez Ltda.";
        // "distribuc" no longer matches "Distribuidora", whose tenth letter is 'i', so the first
        // match becomes row 004.
        QTest::newRow("longer prefix picks a later row")
            << Key() << "distribuc" << Key("004") << "Distribuciones Ñandú" << "iones Ñandú";
        QTest::newRow("mixed case")
            << Key() << "DiStRiBuC" << Key("004") << "Distribuciones Ñandú" << "iones Ñandú";
        // Upper-case Ñ in the typed text matches the lower-case ñ in "Compañía", so case folding
        // reaches beyond ASCII.
        QTest::newRow("accented letter in other case")
            << Key() << "COMPAÑ" << Key("001") << "Compañía Andina S.A." << "ía Andina S.A.";
        QTest::newRow("non-ASCII first letter")
            << Key() << "ñ" << Key("005") << "ÑANDÚ Y CÍA" << "ANDÚ Y CÍA";
        QTest::newRow("inverted question mark")
            << Key() << "¿f" << Key("003") << "¿Ferretería El Águila?" << "erretería El Águila?";
        QTest::newRow("whole name")
            << Key() << "ñandú y cía" << Key("005") << "ÑANDÚ Y CÍA" << "";
        // With no key and no match, nothing is chosen, nothing shows and the typed 'x' is gone.
        QTest::newRow("no match keeps nothing chosen")
            << Key() << "x" << Key() << "" << "";
        // "dz" matches nothing, so the 'z' is dropped and the prefix stays "d" with row 002
        // chosen.
        QTest::newRow("no match drops the character")
            << Key() << "dz" << Key("002") << "Distribuidora Núñez Ltda." << "istribuidora Núñez Ltda.";
        // The unmatched 'q' is dropped mid-typing and the following letters extend "d" as if it
        // were never typed.
        QTest::newRow("dropped character in the middle")
            << Key() << "dqistribuc" << Key("004") << "Distribuciones Ñandú" << "iones Ñandú";
        // The whole name was selected and 'x' matched nothing, so the key from code stays and the
        // whole name remains selected.
        QTest::newRow("after a key set from code, no match")
            << Key("001") << "x" << Key("001") << "Compañía Andina S.A." << "Compañía Andina S.A.";
        // A key not in the list shows no name; the first matching keystroke replaces it with row
        // 003's code.
        QTest::newRow("code not in the list is replaced")
            << Key("999") << "¿" << Key("003") << "¿Ferretería El Águila?" << "Ferretería El Águila?";
    }
    // Shown so the edit box can receive key events and open the popup; hidePopup at the end closes
    // any list the typing opened.
    void typingSearchesNamesByPrefix()
    {
        QFETCH(Key, start);
        QFETCH(QString, typed);
        QFETCH(Key, chosen);
        QFETCH(QString, shown);
        QFETCH(QString, completed);

        CompanyLookup lookup(60);
        lookup.setRows(catalogo());
        lookup.setKeyValue(start);
        lookup.show();
        QLineEdit* edit = lookup.comboBox()->lineEdit();
        if (start) {
            // The whole name selected: the search starts from an empty prefix.
            edit->selectAll();
        }
        // With no start key the edit box is empty, so the search prefix is exactly the typed text.
        teclear(edit, typed);

        QCOMPARE(lookup.keyValue(), chosen);
        QCOMPARE(lookup.text(), shown);
        // The selected text is the completion the search added after the prefix.
        QCOMPARE(edit->selectedText(), completed);
        lookup.comboBox()->hidePopup();
    }

    void typingDropsTheListOnceLoaded()
    {
        // With no rows loaded, typing neither opens the list nor chooses a key.
        CompanyLookup empty(60);
        empty.show();
        teclear(empty.comboBox()->lineEdit(), "d");
        QVERIFY(!empty.listView()->isVisible()); // no catalogue yet
        QCOMPARE(empty.keyValue(), Key());

        CompanyLookup lookup(60);
        lookup.setRows(catalogo());
        lookup.show();
        teclear(lookup.comboBox()->lineEdit(), "d");
        // Once rows are loaded, the first matching keystroke opens the drop-down.
        QVERIFY(lookup.listView()->isVisible());
        // The open list follows the search while the operator goes on typing in it.
        teclear(lookup.listView(), "istribuc");
        QCOMPARE(lookup.keyValue(), Key("004"));
        // Row 3 is the fourth row, code 004, so the table's current row follows the chosen key.
        QCOMPARE(lookup.listView()->currentIndex().row(), 3);
        // Never scrolled sideways: the codes stay in sight.
        QCOMPARE(lookup.listView()->horizontalScrollBar()->value(), 0);
        lookup.comboBox()->hidePopup();
    }

    void pickingARowChoosesItsCode()
    {
        CompanyLookup lookup(50);
        lookup.setRows(catalogo());
        lookup.setKeyValue("001");
        lookup.show();
        // The popup opens from code here, not by typing, so the key "001" is still in place.
        lookup.comboBox()->showPopup();
        QTableView* list = lookup.listView();
        QVERIFY(list->isVisible());
        // The current cell is in the name column of row 2; Return still chooses that row's code.
        list->setCurrentIndex(list->model()->index(2, 1));
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(lookup.keyValue(), Key("003"));
        QCOMPARE(lookup.text(), QStringLiteral("¿Ferretería El Águila?"));
    }

    // The open list is a box of its own: 200 pixels wide whatever the field's width (wider
    // where its columns need it), with a
    // grip at its corner that resizes it; the size the operator leaves is kept for the next time.
    void openListIsItsOwnResizableBox()
    {
        // Given a parent window, the lookup's popup must be its own top-level box, separate from
        // that window.
        QWidget window;
        CompanyLookup lookup(60, &window);
        // The lookup is 281 pixels wide, wider than the box's designed 200, so the box's width
        // does not follow the field.
        lookup.setGeometry(8, 40, 281, 19);
        window.resize(320, 300);
        lookup.setRows(catalogo());
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        lookup.comboBox()->setFocus();
        // F4 opens a combo box's popup.
        QTest::keyClick(lookup.comboBox(), Qt::Key_F4);
        // The table's top-level window is the popup box.
        QWidget* box = lookup.listView()->window();
        QTRY_VERIFY(box->isVisible());
        QVERIFY(box != &window);
        // 200 pixels as designed, or what both columns need: nothing hidden to the side.
        QVERIFY(box->width() >= 200);
        // A horizontal scroll range of zero means both columns fit inside the box.
        QCOMPARE(lookup.listView()->horizontalScrollBar()->maximum(), 0);
        // The box's left edge lines up with the lookup's left edge on screen.
        QCOMPARE(box->x(), lookup.mapToGlobal(QPoint(0, 0)).x());
        auto* grip = box->findChild<QSizeGrip*>();
        QVERIFY(grip);
        QVERIFY(grip->isVisible());
        // The grip sits flush with the box's bottom-right corner.
        QCOMPARE(grip->geometry().bottomRight(), box->rect().bottomRight());

        const QSize before = box->size();
        // A drag from (2,2) to (42,32) in grip coordinates grows the box by 40 by 30 pixels.
        QTest::mousePress(grip, Qt::LeftButton, {}, QPoint(2, 2));
        QTest::mouseMove(grip, QPoint(42, 32));
        QTest::mouseRelease(grip, Qt::LeftButton, {}, QPoint(42, 32));
        QCOMPARE(box->size(), before + QSize(40, 30));
        QCOMPARE(grip->geometry().bottomRight(), box->rect().bottomRight());
        // Narrowed as far as it goes, it stays usable.
        QTest::mousePress(grip, Qt::LeftButton, {}, QPoint(2, 2));
        // Dragging far up and left shrinks the box to its minimum size.
        QTest::mouseMove(grip, QPoint(-400, -400));
        QTest::mouseRelease(grip, Qt::LeftButton, {}, QPoint(-400, -400));
        // At its smallest the box is still at least 60 by 40 pixels.
        QVERIFY(box->width() >= 60 && box->height() >= 40);
        const QSize left = box->size();

        // Escape closes the box, and reopening it with F4 must restore the size the operator left.
        QTest::keyClick(lookup.listView(), Qt::Key_Escape);
        QTRY_VERIFY(!box->isVisible());
        QTest::keyClick(lookup.comboBox(), Qt::Key_F4);
        QTRY_VERIFY(box->isVisible());
        QCOMPARE(box->size(), left);
        lookup.comboBox()->hidePopup();
    }

    // The names' column fits the longest name and its title with a mark, between the designed
    // 150 pixels and the 220 the operator may drag it to.
    void nameColumnFitsItsNames_data()
    {
        // Each row's name is the first of two rows, so it is the longest name in the list.
        QTest::addColumn<QString>("name");
        QTest::newRow("short names: designed width") << QStringLiteral("Uno");
        QTest::newRow("a long name") << QStringLiteral("Distribuidora Núñez Ltda. y Compañía");
        QTest::newRow("a very long name: the most") << QStringLiteral("Distribuidora de Materiales de Construcción "
                                                                      "del Norte y del Sur S.A.S.");
    }
    void nameColumnFitsItsNames()
    {
        QFETCH(QString, name);
        CompanyLookup lookup(60);
        // The short second name keeps the first as the widest, so it alone sets the column's
        // width.
        lookup.setRows({{"001", toCp1252(name)}, {"002", "Dos"}});
        QTableView* list = lookup.listView();
        const int width = list->columnWidth(1);
        QVERIFY(width >= 150 && width <= 220);
        // The pixel width the name needs in the table's font.
        const int needed = list->fontMetrics().horizontalAdvance(name);
        // A name under 200 pixels must fit with room to spare; longer names cap the column at 220.
        if (needed < 200)
            QVERIFY2(width > needed, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(needed)));
        else
            QCOMPARE(width, 220);
        // Whatever the names, the column also fits its title with the sort mark.
        const int title = list->horizontalHeader()->sectionSizeHint(1);
        QVERIFY2(width >= title, qPrintable(QStringLiteral("title needs %1, has %2").arg(title).arg(width)));
    }

    // A click on a column title toggles that column's sort mark (ascending first); several
    // columns may carry marks at once; the rows keep the catalogue's order.
    void titleClickTogglesSortMark_data()
    {
        // Each entry is a column index to click, in order.
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<int>("codeMark"); // -1: none, else a Qt::SortOrder
        QTest::addColumn<int>("nameMark");
        // Marks are compared as ints, so -1 can stand for no mark.
        const int none = -1, asc = int(Qt::AscendingOrder), desc = int(Qt::DescendingOrder);
        QTest::newRow("no click, no mark") << QList<int>{} << none << none;
        QTest::newRow("Nombre") << QList<int>{1} << none << asc;
        QTest::newRow("Nombre twice") << QList<int>{1, 1} << none << desc;
        QTest::newRow("Nombre three times") << QList<int>{1, 1, 1} << none << asc;
        // Clicking Código gives it an ascending mark while Nombre keeps its descending one, so
        // each column's mark is independent.
        QTest::newRow("Nombre twice, then Código") << QList<int>{1, 1, 0} << asc << desc;
        QTest::newRow("Código, Nombre, Código") << QList<int>{0, 1, 0} << desc << asc;
    }
    void titleClickTogglesSortMark()
    {
        QFETCH(QList<int>, clicks);
        QFETCH(int, codeMark);
        QFETCH(int, nameMark);
        CompanyLookup lookup(60);
        lookup.setRows(catalogo());
        lookup.show();
        QVERIFY(QTest::qWaitForWindowExposed(&lookup));
        // The popup is opened so its header is visible and can be clicked.
        lookup.comboBox()->showPopup();
        // The table's header must be a MarcasOrden; the cast yields null otherwise, and the
        // QVERIFY catches that.
        auto* header = qobject_cast<MarcasOrden*>(lookup.listView()->horizontalHeader());
        QVERIFY(header);
        QTRY_VERIFY(header->isVisible());
        for (int c : clicks) {
            // Each click lands at the middle of the section, in the header viewport's coordinates.
            const QPoint centre(header->sectionViewportPosition(c) + header->sectionSize(c) / 2,
                                header->height() / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
        }
        // marca gives an optional sort order for a section; no mark maps to -1.
        const auto mark = [header](int section) { return header->marca(section) ? int(*header->marca(section)) : -1; };
        QCOMPARE(mark(0), codeMark);
        QCOMPARE(mark(1), nameMark);
        QVERIFY(lookup.listView()->isVisible()); // a title click leaves the list open
        // The first and last rows are still 001 and 005, so a mark never reorders the rows.
        QCOMPARE(lookup.listView()->model()->index(0, 0).data().toString(), QStringLiteral("001"));
        QCOMPARE(lookup.listView()->model()->index(4, 0).data().toString(), QStringLiteral("005"));
        lookup.comboBox()->hidePopup();
    }

    void blanksOfFixedLengthCodesAndNames()
    {
        // CHAR columns come back padded: the name shows without its blanks, the key as given.
        CompanyLookup lookup(60);
        // Both the codes and the names carry trailing blanks, as fixed-length columns return them.
        lookup.setRows({{"01 ", "Uno   "}, {"02 ", "Dos   "}});
        // The key "02" finds the row stored as "02 ", and the name shows without its trailing
        // blanks.
        lookup.setKeyValue("02");
        QCOMPARE(lookup.text(), QStringLiteral("Dos"));
        lookup.show();
        lookup.comboBox()->lineEdit()->selectAll();
        // After selectAll, 'u' starts a fresh prefix that matches "Uno".
        teclear(lookup.comboBox()->lineEdit(), "u");
        // The chosen key is the code exactly as stored, blanks included.
        QCOMPARE(lookup.keyValue(), Key("01 "));
        lookup.comboBox()->hidePopup();
    }
};

QTEST_MAIN(TestCompanyLookup)
#include "test_busqueda_compania.moc"

#include "principal/busqueda_compania.h"

#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QMouseEvent>
#include <QSizeGrip>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>

#include <algorithm>

#include "core/cp1252.h"
#include "db/query.h"
#include "principal/marcas_orden.h"

namespace {

constexpr int CodeRole = Qt::UserRole + 1;
constexpr int NameColumnWidth = 150;
// Limits of the column widths when the operator drags a title border.
constexpr int CodeMin = 50, CodeMax = 60, NameMin = 100, NameMax = 220;
// The open list: designed width, and the least the operator may shrink it to.
constexpr int ListWidth = 200, MinListWidth = 60, MinListHeight = 40;

// CHAR columns come back padded; the server compares them ignoring trailing blanks.
std::string_view trimRight(std::string_view s)
{
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

bool printable(const QKeyEvent* e)
{
    if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString t = e->text();
    return !t.isEmpty() && t.at(0).isPrint();
}

// The corner the operator drags to resize the open list. Resizes the list's window itself:
// a drop-down list is not the window manager's to resize.
class Agarre : public QSizeGrip {
public:
    explicit Agarre(QWidget* parent) : QSizeGrip(parent) {}

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() != Qt::LeftButton)
            return;
        desde_ = e->globalPosition().toPoint();
        tamano_ = window()->size();
        arrastrando_ = true;
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (!arrastrando_)
            return;
        const QPoint d = e->globalPosition().toPoint() - desde_;
        window()->resize(std::max(tamano_.width() + d.x(), MinListWidth),
                         std::max(tamano_.height() + d.y(), MinListHeight));
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton)
            arrastrando_ = false;
    }

private:
    QPoint desde_;
    QSize tamano_;
    bool arrastrando_ = false;
};

} // namespace

// The combo box whose open list is a box of its own size (200 pixels wide as designed, then
// whatever size the operator gives it) with a grip to resize it.
class CompanyLookup::Combo : public QComboBox {
public:
    explicit Combo(QWidget* parent) : QComboBox(parent) {}

    void showPopup() override
    {
        QComboBox::showPopup();
        QWidget* lista = view()->window();
        if (!agarre_) {
            agarre_ = new Agarre(lista);
            lista->installEventFilter(this);
        }
        if (tamano_.isEmpty())
            tamano_ = QSize(anchoInicial(lista->width() - view()->width()), lista->height());
        ajustando_ = true;
        lista->resize(tamano_);
        ajustando_ = false;
        colocarAgarre();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched == view()->window() && e->type() == QEvent::Resize) {
            colocarAgarre();
            // The size the operator leaves is the size of the next opening.
            if (!ajustando_ && view()->window()->isVisible())
                tamano_ = view()->window()->size();
        }
        return QComboBox::eventFilter(watched, e);
    }

private:
    // The designed 200 pixels, or more where the two columns need it: the list opens with every
    // code and name in sight, never scrolled sideways.
    // contenedor: what the list's box adds around the table.
    int anchoInicial(int contenedor) const
    {
        const auto* tabla = static_cast<const QTableView*>(view());
        int ancho = tabla->horizontalHeader()->length() + 2 * tabla->frameWidth() + contenedor;
        if (model()->rowCount() > maxVisibleItems())
            ancho += tabla->verticalScrollBar()->sizeHint().width();
        if (const QScreen* pantalla = screen())
            ancho = std::min(ancho, pantalla->availableGeometry().width());
        return std::max(ListWidth, ancho);
    }

    void colocarAgarre()
    {
        QWidget* lista = view()->window();
        const QSize t = agarre_->sizeHint();
        agarre_->setGeometry(lista->width() - t.width(), lista->height() - t.height(), t.width(),
                             t.height());
        agarre_->raise();
        agarre_->show();
    }

    Agarre* agarre_ = nullptr;
    QSize tamano_;
    bool ajustando_ = false;
};

CompanyLookup::CompanyLookup(int codeColumnWidth, QWidget* parent)
    : QWidget(parent),
      combo_(new Combo(this)),
      view_(new QTableView(this)),
      model_(new QStandardItemModel(0, 2, this))
{
    combo_->setObjectName(QStringLiteral("combo"));
    combo_->setEditable(true);
    combo_->setInsertPolicy(QComboBox::NoInsert);
    // Our own prefix search replaces the combo's completer.
    combo_->setCompleter(nullptr);
    combo_->setMaxVisibleItems(7);
    model_->setHorizontalHeaderLabels({QStringLiteral("Código"), QStringLiteral("Nombre")});
    combo_->setModel(model_);
    combo_->setView(view_);
    combo_->setModelColumn(1);

    view_->setObjectName(QStringLiteral("lista"));
    view_->setHorizontalHeader(new MarcasOrden(view_));
    // The combo's own delegate draws menu-sized rows; a grid wants plain cells.
    view_->setItemDelegate(new QStyledItemDelegate(view_));
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 4);
    view_->verticalHeader()->hide();
    view_->horizontalHeader()->show();
    view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    view_->horizontalHeader()->setStretchLastSection(false);
    view_->setShowGrid(true);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setWordWrap(false);
    view_->setTextElideMode(Qt::ElideRight);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setColumnWidth(0, codeColumnWidth);
    view_->setColumnWidth(1, NameColumnWidth);
    connect(view_->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int column, int, int newSize) { clampColumn(column, newSize); });

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(combo_);
    setFocusProxy(combo_);
    setFocusPolicy(Qt::StrongFocus);

    // Picking a row in the open list chooses its company.
    connect(combo_, &QComboBox::activated, this, [this](int row) { choose(row); });

    combo_->installEventFilter(this);
    combo_->lineEdit()->installEventFilter(this);
    view_->installEventFilter(this);
}

void CompanyLookup::clampColumn(int column, int newSize)
{
    const int lo = column == 0 ? CodeMin : NameMin;
    const int hi = column == 0 ? CodeMax : NameMax;
    const int size = std::clamp(newSize, lo, hi);
    if (size != newSize)
        view_->setColumnWidth(column, size);
}

void CompanyLookup::setRows(const std::vector<Row>& rows)
{
    // Removing rows keeps the header's sections, so the designed widths stay.
    model_->removeRows(0, model_->rowCount());
    for (const auto& [code, name] : rows) {
        auto* codeItem = new QStandardItem(fromCp1252(trimRight(code)));
        codeItem->setData(QByteArray::fromStdString(code), CodeRole);
        auto* nameItem = new QStandardItem(fromCp1252(trimRight(name)));
        model_->appendRow({codeItem, nameItem});
    }
    // The names' column as wide as its longest name and its title with a sort mark, within the
    // limits the operator's dragging has too.
    int nombres = view_->horizontalHeader()->sectionSizeHint(1);
    const int margen = 2 * view_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view_) + 4;
    for (int row = 0; row < model_->rowCount(); ++row)
        nombres = std::max(nombres, view_->fontMetrics().horizontalAdvance(model_->item(row, 1)->text()) + margen);
    view_->setColumnWidth(1, std::clamp(nombres, NameColumnWidth, NameMax));
    loaded_ = true;
    showKey();
}

void CompanyLookup::loadRows(db::Query& query)
{
    std::vector<Row> rows;
    query.first();
    for (; !query.eof(); query.next())
        rows.emplace_back(query.asString(0), query.asString(1));
    setRows(rows);
}

int CompanyLookup::rowCount() const { return model_->rowCount(); }

QString CompanyLookup::text() const { return combo_->lineEdit()->text(); }

void CompanyLookup::setKeyValue(std::optional<std::string> key)
{
    key_ = std::move(key);
    showKey();
}

int CompanyLookup::rowOfKey() const
{
    if (!key_)
        return -1;
    const std::string_view wanted = trimRight(*key_);
    for (int row = 0; row < model_->rowCount(); ++row) {
        const QByteArray code = model_->item(row, 0)->data(CodeRole).toByteArray();
        if (trimRight(std::string_view(code.constData(), code.size())) == wanted)
            return row;
    }
    return -1;
}

void CompanyLookup::showKey()
{
    const int row = rowOfKey();
    combo_->setCurrentIndex(row);
    if (row < 0)
        combo_->setEditText(QString());
}

void CompanyLookup::choose(int row)
{
    if (row < 0 || row >= model_->rowCount())
        return;
    key_ = model_->item(row, 0)->data(CodeRole).toByteArray().toStdString();
    combo_->setCurrentIndex(row);
}

// The text before the caret plus the typed characters must begin a name (ignoring case);
// the first such row becomes the choice, with the completed part of its name selected.
// With no such row the characters are dropped and the choice stays.
void CompanyLookup::typed(const QString& chars)
{
    QLineEdit* edit = combo_->lineEdit();
    const int caret = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
    const QString prefix = edit->text().left(caret) + chars;
    for (int row = 0; row < model_->rowCount(); ++row) {
        const QString name = model_->item(row, 1)->text();
        if (!name.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        choose(row);
        if (loaded_ && !view_->isVisible())
            combo_->showPopup();
        // The code's column: making the name's current would scroll the list sideways,
        // hiding the codes.
        view_->setCurrentIndex(model_->index(row, 0));
        // Selected backwards, so the caret stays after the typed part.
        edit->setSelection(name.size(), prefix.size() - name.size());
        return;
    }
    if (loaded_ && !view_->isVisible())
        combo_->showPopup();
}

bool CompanyLookup::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (printable(key)) {
            typed(key->text());
            return true;
        }
    } else if (event->type() == QEvent::FocusOut && watched == combo_->lineEdit()) {
        // Whatever was left half-edited, the box shows the chosen company again;
        // an emptied box means no company.
        if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason &&
            !view_->isVisible()) {
            if (combo_->lineEdit()->text().isEmpty())
                key_.reset();
            showKey();
        }
    }
    return QWidget::eventFilter(watched, event);
}

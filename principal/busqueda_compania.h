#pragma once
#include <QWidget>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QStandardItemModel;
class QTableView;
namespace db {
class Query;
}

// The company field: a combo box whose drop-down lists a company catalogue in two columns,
// "Código" and "Nombre". Its value is a company code (bytes, as stored), or none; the edit
// box shows the name of the row holding that code. Typing searches the names by prefix.
class CompanyLookup : public QWidget {
    Q_OBJECT
public:
    // (code, name), both as the bytes stored.
    using Row = std::pair<std::string, std::string>;

    // codeColumnWidth: the designed width of the "Código" column, which differs per field.
    explicit CompanyLookup(int codeColumnWidth, QWidget* parent = nullptr);

    // Replaces the catalogue; the key value stays and the shown name follows the new rows.
    void setRows(const std::vector<Row>& rows);
    // Columns 0 (code) and 1 (name) of every row of an open query, after fetchAll().
    void loadRows(db::Query& query);
    bool loaded() const { return loaded_; }
    int rowCount() const;

    // Any code may be set, also one the catalogue does not hold: it is kept and shows no name.
    std::optional<std::string> keyValue() const { return key_; }
    void setKeyValue(std::optional<std::string> key);
    // The name shown in the edit box.
    QString text() const;

    QComboBox* comboBox() const { return combo_; }
    QTableView* listView() const { return view_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int rowOfKey() const;
    void showKey();
    void choose(int row);
    void typed(const QString& chars);
    void clampColumn(int column, int newSize);

    class Combo;
    QComboBox* combo_;
    QTableView* view_;
    QStandardItemModel* model_;
    std::optional<std::string> key_;
    bool loaded_ = false;
};

#pragma once
#include <QComboBox>

class QKeyEvent;

// An editable drop-down list whose selection always follows the text shown, as the designed
// list behaves: typing a prefix selects the first entry that starts with it (letter case
// ignored) and completes the text with the rest of that entry, selected, so that the next key
// replaces it; a text that begins no entry leaves no entry selected. Erasing never completes,
// but the text left selects the first entry it begins, as typed text does.
// Only typing, picking from the list and code change the selection: leaving the box or
// pressing Enter does not (so a text set with no entry selected stays so until edited).
class ListaDesplegable : public QComboBox {
    Q_OBJECT
public:
    explicit ListaDesplegable(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void antesDeTecla();
    void editado(const QString& texto);

    // Characters that the key being handled keeps (the text less its selection); -1 when the
    // edit does not come from a key.
    qsizetype conservados_ = -1;
    QString anterior_, actual_; // the text before the last change, and now
};

#pragma once
#include <QDialog>

#include <exception>
#include <string>
#include <vector>

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QToolButton;
class Tfprincipal;
namespace db {
class EditableRow;
class RowProvider;
} // namespace db

// The sign-in window "Control de acceso".
class Tfacceso : public QDialog {
    Q_OBJECT
public:
    // main: the main window that holds the general databases and the sign-in credentials.
    explicit Tfacceso(Tfprincipal* main, QWidget* parent = nullptr);
    ~Tfacceso() override;

    // The application-wide exception handler: a Spanish message for every uncaught failure.
    // Uses no window state, so it is installed before any window of this class exists.
    static void ENoManejada(const std::exception& e);

    void FormCreate();
    void FormActivate();
    void TClaveExit();        // origin sign-in step
    void SpeedButton1Click(); // destination sign-in step ("F2: &Entrar")
    void SpeedButton2Click(); // "ESC: &Salir"
    void ServidorDesExit();

    std::vector<std::string> FServidores; // the server list, as bytes
    bool FOrigenValidado = false;

    // Controls (created by the helper of the window; names as designed).
    QFrame* Panel1 = nullptr;
    QFrame* Panel2 = nullptr; // status panel (a QLabel-like frame)
    QFrame* Panel3 = nullptr;
    QComboBox* Servidor = nullptr;
    QLineEdit* Tusua = nullptr;
    QLineEdit* TClave = nullptr;
    QComboBox* ServidorDes = nullptr;
    QLineEdit* TUsuades = nullptr;
    QLineEdit* TClavedes = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* SpeedButton2 = nullptr;

    db::RowProvider* PUsuario = nullptr;
    db::EditableRow* Cusuario = nullptr;
    db::EditableRow* CusuarioDes = nullptr;

private:
    Tfprincipal* main_;
};

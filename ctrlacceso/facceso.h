#pragma once
#include <QDialog>

#include <exception>
#include <string>
#include <vector>

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QKeyEvent;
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
    // Keys seen before the focused control (KeyPreview): F2 and Esc.
    void FormKeyDown(QKeyEvent* e);

    std::vector<std::string> FServidores; // the server list, as bytes
    bool FOrigenValidado = false;

    // Controls (created by the helper of the window; names as designed).
    QFrame* Panel1 = nullptr;
    QFrame* Panel2 = nullptr; // status panel: a QLabel, hidden until a step connects
    QFrame* Panel3 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Image2 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label10 = nullptr;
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

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void crearControles();
    bool esCampo(const QObject* o) const;
    // F2 or Esc with no Shift, Alt or Ctrl: the keys the window acts on.
    static bool teclaDeVentana(const QKeyEvent* e);
    // The focus left TClave or ServidorDes for another control: that field's exit action.
    void salirDe(QWidget* campo);
    void mostrarEstado(const char* texto);
    void ocultarEstado();

    Tfprincipal* main_;
    QLabel* estado_ = nullptr; // Panel2 seen as the label it is
    bool activada_ = false;    // activated at least once
    bool saliaAOtraAplicacion_ = false;
    // TClave or ServidorDes when the focus left it for another window; the exit action runs
    // if the focus, once back, lands on another field.
    QWidget* salidaPendiente_ = nullptr;
    QWidget* conFoco_ = nullptr; // the field that last received the focus, while it holds it
};

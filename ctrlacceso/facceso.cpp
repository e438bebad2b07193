#include "ctrlacceso/facceso.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <utility>

#include "core/cp1252.h"
#include "core/fonts.h"
#include "core/guard.h"
#include "ctrlacceso/inicio_sesion.h"
#include "ctrlacceso/marco_al_centro.h"
#include "db/editable_row.h"
#include "errors/enomanejada.h"
// The sign-in leaves its credentials in the main window: the one include between the two windows
// that runs both ways.
#include "principal/fprincipal.h"
#include "settings/servidores.h"

// The images live in the core library: a static library's resources need registering.
static void registrarImagenes()
{
    static bool hecho = false;
    if (!hecho)
        Q_INIT_RESOURCE(envio);
    hecho = true;
}

namespace {

// Designed outer size; the window is centred on the desktop with it.
constexpr int kAnchoExterior = 397;
constexpr int kAltoExterior = 304;

QLabel* etiqueta(QWidget* parent, const char* nombre, const QString& texto, int x, int y, int w,
                 int h)
{
    auto* l = new QLabel(texto, parent);
    l->setObjectName(QString::fromLatin1(nombre));
    l->setGeometry(x, y, w, h);
    return l;
}

QComboBox* comboServidor(QWidget* parent, const char* nombre)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(nombre));
    c->setEditable(true);
    // Enter must not add the typed text to the list; and a text typed in other letter case
    // names another server, so completion must not rewrite it.
    c->setInsertPolicy(QComboBox::NoInsert);
    c->completer()->setCaseSensitivity(Qt::CaseSensitive);
    c->setGeometry(76, 8, 120, 21);
    QObject::connect(c, &QComboBox::editTextChanged, c, [c](const QString& texto) { c->setToolTip(texto); });
    return c;
}

QLineEdit* campo(QWidget* parent, const char* nombre, int y, bool clave)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(nombre));
    e->setFrame(false);
    e->setGeometry(76, y, 97, 21);
    if (clave) {
        e->setEchoMode(QLineEdit::Password);
        e->setStyleSheet(QStringLiteral("lineedit-password-character: 42")); // '*'
    }
    return e;
}

QToolButton* botonRapido(QWidget* parent, const char* nombre, const QString& texto,
                         const char* icono, int x)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(nombre));
    b->setText(texto); // the '&' gives the Alt accelerator
    b->setIcon(QIcon(QString::fromLatin1(icono)));
    b->setIconSize(QSize(46, 32));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setFont(designedFont(QStringLiteral("Arial Narrow"), 11));
    b->setGeometry(x, 166, 63, 53);
    return b;
}

// Entries that differ only past what the field shows (192.168.1.10/3050:D:/x and
// 192.168.1.11/3050:D:/x) must never look alike: the open list is as wide as its longest
// entry (within the screen) and cuts none, and every entry, the chosen one too, has its whole
// text as a tooltip.
void asignarServidores(QComboBox* combo, const QStringList& lista)
{
    combo->clear();
    combo->addItems(lista);
    QAbstractItemView* vista = combo->view();
    vista->setTextElideMode(Qt::ElideNone);
    int ancho = 0;
    for (int i = 0; i < lista.size(); ++i) {
        combo->setItemData(i, lista[i], Qt::ToolTipRole);
        ancho = std::max(ancho, vista->fontMetrics().horizontalAdvance(lista[i]));
    }
    // Room for the item's margins and a vertical scroll bar.
    ancho += 4 * vista->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 16 +
             vista->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    if (const QScreen* pantalla = combo->screen())
        ancho = std::min(ancho, pantalla->availableGeometry().width());
    vista->setMinimumWidth(std::max(ancho, combo->width()));
    combo->setCurrentIndex(lista.isEmpty() ? -1 : 0);
    if (lista.isEmpty())
        combo->setEditText(QString());
    combo->lineEdit()->setCursorPosition(0); // a long entry shows its head
}

} // namespace

Tfacceso::Tfacceso(Tfprincipal* main, QWidget* parent) : QDialog(parent), main_(main)
{
    // Closed with a result, the window is freed (exec() deletes it on return).
    setAttribute(Qt::WA_DeleteOnClose);
    crearControles();

    PUsuario = new db::RowProvider(main_->DbGeneral, this);
    // Both lookups use the one provider, so both run on the origin's general database.
    Cusuario = new db::EditableRow(this);
    Cusuario->setProvider(PUsuario);
    CusuarioDes = new db::EditableRow(this);
    CusuarioDes->setProvider(PUsuario);

    guarded([this] { FormCreate(); });
}

Tfacceso::~Tfacceso()
{
    if (::facceso == this)
        ::facceso = nullptr;
}

void Tfacceso::crearControles()
{
    registrarImagenes();
    setWindowTitle(QStringLiteral("Control de acceso"));
    setFont(designedFont(QStringLiteral("MS Sans Serif"), 11));
    resize(389, 277);
    if (const QScreen* pantalla = QGuiApplication::primaryScreen()) {
        const QRect r = pantalla->geometry();
        move(r.x() + (r.width() - kAnchoExterior) / 2, r.y() + (r.height() - kAltoExterior) / 2);
    }

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setGeometry(0, 0, 389, 277);

    Image1 = etiqueta(Panel1, "Image1", {}, 16, 16, 121, 81);
    Image1->setPixmap(QPixmap(QStringLiteral(":/acceso/logo.png")));
    Image1->setScaledContents(true);
    Image2 = etiqueta(Panel1, "Image2", {}, 17, 151, 110, 72);
    Image2->setPixmap(QPixmap(QStringLiteral(":/acceso/sello.png")));
    Image2->setScaledContents(true);

    const QFont arial = designedFont(QStringLiteral("Arial"), 11);
    Label9 = etiqueta(Panel1, "Label9", QStringLiteral("Derechos reservados ©"), 152, 250, 121,
                      13);
    Label10 = etiqueta(Panel1, "Label10", QStringLiteral("2011 - 2012"), 272, 250, 89, 13);
    for (QLabel* l : {Label9, Label10}) {
        l->setAlignment(Qt::AlignCenter);
        l->setFont(arial);
        l->setStyleSheet(QStringLiteral("color: blue"));
    }

    Panel3 = new QFrame(Panel1);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel3->setGeometry(152, 4, 217, 245);

    // Panel2 first: the designed tab order inside Panel3 starts with the hidden status panel.
    estado_ = new QLabel(QStringLiteral("Conectando con el servidor"), Panel3);
    estado_->setObjectName(QStringLiteral("Panel2"));
    estado_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    estado_->setAlignment(Qt::AlignCenter);
    estado_->setFont(arial);
    estado_->setGeometry(8, 221, 201, 20);
    estado_->hide();
    Panel2 = estado_;

    GroupBox1 = new QGroupBox(QStringLiteral("Origen:"), Panel3);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(8, 2, 201, 81);
    GroupBox2 = new QGroupBox(QStringLiteral("Destino:"), Panel3);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(9, 82, 201, 81);
    // The frame's top line at the caption's middle, as designed: the style would draw it below the
    // caption, through the "Servidor :" labels placed 16 pixels down.
    auto* marco = new MarcoAlCentro(this);
    for (QGroupBox* g : {GroupBox1, GroupBox2})
        g->setStyle(marco);

    etiqueta(GroupBox1, "Label1", QStringLiteral("Servidor : "), 16, 16, 48, 13);
    etiqueta(GroupBox1, "Label3", QStringLiteral("Usuario : "), 16, 40, 45, 13);
    etiqueta(GroupBox1, "Label4", QStringLiteral("Clave : "), 17, 64, 36, 13);
    Servidor = comboServidor(GroupBox1, "Servidor");
    Tusua = campo(GroupBox1, "Tusua", 32, false);
    TClave = campo(GroupBox1, "TClave", 56, true);

    etiqueta(GroupBox2, "Label5", QStringLiteral("Servidor : "), 16, 16, 48, 13);
    etiqueta(GroupBox2, "Label6", QStringLiteral("Usuario : "), 16, 40, 45, 13);
    etiqueta(GroupBox2, "Label7", QStringLiteral("Clave : "), 17, 64, 36, 13);
    ServidorDes = comboServidor(GroupBox2, "ServidorDes");
    TUsuades = campo(GroupBox2, "TUsuades", 32, false);
    TClavedes = campo(GroupBox2, "TClavedes", 56, true);

    setTabOrder(Servidor, Tusua);
    setTabOrder(Tusua, TClave);
    setTabOrder(TClave, ServidorDes);
    setTabOrder(ServidorDes, TUsuades);
    setTabOrder(TUsuades, TClavedes);

    SpeedButton1 = botonRapido(Panel3, "SpeedButton1", QStringLiteral("F2: &Entrar"),
                               ":/acceso/entrar.png", 18);
    SpeedButton2 = botonRapido(Panel3, "SpeedButton2", QStringLiteral("ESC: &Salir"),
                               ":/acceso/salir.png", 138);
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { guarded([this] { SpeedButton1Click(); }); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { guarded([this] { SpeedButton2Click(); }); });

    for (QWidget* w : {static_cast<QWidget*>(Servidor), static_cast<QWidget*>(Tusua),
                       static_cast<QWidget*>(TClave), static_cast<QWidget*>(ServidorDes),
                       static_cast<QWidget*>(TUsuades), static_cast<QWidget*>(TClavedes)})
        w->installEventFilter(this);
}

void Tfacceso::ENoManejada(const std::exception& e) { mostrarExcepcion(e); }

void Tfacceso::FormCreate()
{
    setApplicationExceptionHandler(&Tfacceso::ENoManejada);
    FServidores.clear();
    FOrigenValidado = false;
    FServidores = leerservidores(main_->diraplicacion());
    QStringList lista;
    for (const std::string& s : FServidores)
        lista << fromCp1252(s);
    asignarServidores(Servidor, lista);
    asignarServidores(ServidorDes, lista);
}

void Tfacceso::FormActivate() { Tusua->setFocus(Qt::OtherFocusReason); }

void Tfacceso::FormKeyDown(QKeyEvent* e)
{
    if (e->modifiers() & (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier))
        return;
    if (e->key() == Qt::Key_F2)
        SpeedButton1Click();
    else if (e->key() == Qt::Key_Escape)
        QCoreApplication::quit();
}

void Tfacceso::mostrarEstado(const char* texto)
{
    estado_->setText(QString::fromLatin1(texto));
    estado_->show();
    repaint(); // the connection blocks: show the panel now
}

void Tfacceso::ocultarEstado()
{
    estado_->hide();
    repaint();
}

void Tfacceso::TClaveExit()
{
    mostrarEstado("Conectando con el servidor origen");
    iniciarSesion(main_->DbGeneral, toCp1252(Servidor->currentText()), toCp1252(Tusua->text()),
                  toCp1252(TClave->text()),
                  {main_->FUsuarioOrigen, main_->FClaveOrigen, main_->FServidorOrigen}, *Cusuario);
    FOrigenValidado = true;
    ocultarEstado();
}

void Tfacceso::SpeedButton1Click()
{
    mostrarEstado("Conectando con el servidor Destino");
    iniciarSesion(main_->DbGeneraldes, toCp1252(ServidorDes->currentText()),
                  toCp1252(TUsuades->text()), toCp1252(TClavedes->text()),
                  {main_->FUsuarioDestino, main_->FClaveDestino, main_->FServidorDestino},
                  *CusuarioDes);
    ocultarEstado();
    if (FOrigenValidado)
        accept();
}

void Tfacceso::SpeedButton2Click() { QCoreApplication::quit(); }

void Tfacceso::ServidorDesExit()
{
    // Byte for byte: servers differing only in letter case are different servers.
    if (toCp1252(ServidorDes->currentText()) == toCp1252(Servidor->currentText())) {
        TUsuades->setText(Tusua->text());
        TClavedes->setText(TClave->text());
    } else {
        TUsuades->clear();
        TClavedes->clear();
    }
}

bool Tfacceso::esCampo(const QObject* o) const
{
    return o && (o == Servidor || o == Tusua || o == TClave || o == ServidorDes ||
                 o == TUsuades || o == TClavedes);
}

bool Tfacceso::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::WindowActivate:
        // Activation from another window of ours (a message box, the main window) moves the
        // focus to the user field; coming back from another application leaves it alone.
        if (!activada_ || !saliaAOtraAplicacion_)
            guarded([this] { FormActivate(); });
        activada_ = true;
        break;
    case QEvent::WindowDeactivate:
        saliaAOtraAplicacion_ = QApplication::activeWindow() == nullptr;
        break;
    default:
        break;
    }
    return QDialog::event(e);
}

bool Tfacceso::eventFilter(QObject* watched, QEvent* e)
{
    if (!esCampo(watched))
        return QDialog::eventFilter(watched, e);

    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (teclaDeVentana(k)) {
            // Handled here once. Passed on, the field would ignore it and it would climb to the
            // window's own handler, which may no longer see a field focused once a modal box
            // has closed: one press would run the step twice.
            guarded([&] { FormKeyDown(k); });
            return true;
        }
        const bool enter = (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) &&
                           !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
        if (enter) {
            // Nothing is inserted (and no default button fires); the focus moves on. In the
            // server fields the Enter stands for a Tab, which does the same.
            guarded([this] { focusNextChild(); });
            return true;
        }
        return false; // the control gets the key unchanged
    }

    auto* campo = static_cast<QWidget*>(watched);
    if (e->type() == QEvent::FocusOut) {
        // A field that never had the focus (a move cut short by a box) is not left.
        const bool loTenia = campo == conFoco_;
        conFoco_ = nullptr;
        // Only a move to another control of this window counts as leaving the field. When the
        // window loses activation (a message box, another application) or a drop-down opens,
        // where the focus lands once it is back decides.
        const auto reason = static_cast<QFocusEvent*>(e)->reason();
        const QWidget* nuevo = QApplication::focusWidget();
        const bool aOtraVentana =
            reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
        if (loTenia && aOtraVentana)
            salidaPendiente_ = campo;
        else if (loTenia && nuevo && nuevo->window() == this)
            salirDe(campo);
    } else if (e->type() == QEvent::FocusIn) {
        conFoco_ = campo;
        if (QWidget* dejado = std::exchange(salidaPendiente_, nullptr); dejado && dejado != campo)
            salirDe(dejado);
    }
    return false;
}

void Tfacceso::salirDe(QWidget* campo)
{
    if (campo == TClave)
        guarded([this] { TClaveExit(); });
    else if (campo == ServidorDes)
        guarded([this] { ServidorDesExit(); });
}

bool Tfacceso::teclaDeVentana(const QKeyEvent* e)
{
    return (e->key() == Qt::Key_F2 || e->key() == Qt::Key_Escape) &&
           !(e->modifiers() & (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier));
}

void Tfacceso::keyPressEvent(QKeyEvent* e)
{
    // Keys reach the window itself only when no field has the focus (the fields' own keys
    // were seen by the filter already; one that propagates here must not act twice).
    if (isVisible() && !esCampo(QApplication::focusWidget()))
        guarded([&] { FormKeyDown(e); });
    switch (e->key()) {
    case Qt::Key_Escape: // Esc ends the program through FormKeyDown, never by reject()
    case Qt::Key_Return:
    case Qt::Key_Enter:
        e->accept();
        return;
    default:
        QDialog::keyPressEvent(e);
    }
}

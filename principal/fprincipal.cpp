#include "principal/fprincipal.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/cp1252.h"
#include "core/fonts.h"
#include "core/guard.h"
#include "ctrlacceso/facceso.h"
#include "errors/errores_datos.h"
#include "principal/busqueda_compania.h"
#include "principal/campo_servidor.h"
#include "principal/lista_desplegable.h"
#include "settings/credenciales.h"
#include "settings/diraplicacion.h"

Tfprincipal* fprincipal = nullptr;
Tfacceso* facceso = nullptr;

// The images live in the core library, a static one: nothing else pulls them into a program.
static void cargarRecursos() { Q_INIT_RESOURCE(envio); }

namespace {

template <class W>
W* named(W* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QLabel* label(QWidget* parent, const char* name, const QString& text, int left, int top)
{
    auto* l = named(new QLabel(text, parent), name);
    l->move(left, top);
    l->adjustSize();
    return l;
}

QToolButton* speedButton(QWidget* parent, const char* name, const QString& text,
                         const QString& image, int left, int top)
{
    auto* b = named(new QToolButton(parent), name);
    b->setText(text);
    b->setIcon(QIcon(image));
    b->setIconSize(QSize(46, 32));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(true); // flat
    // A speed button never takes the focus: Tab cycles through the upper panel's controls only.
    b->setFocusPolicy(Qt::NoFocus);
    b->setGeometry(left, top, 65, 55);
    return b;
}

} // namespace

Tfprincipal::Tfprincipal(QStringList arguments, QWidget* parent)
    : QWidget(parent), arguments_(std::move(arguments))
{
    cargarRecursos();
    setObjectName(QStringLiteral("fprincipal"));
    setWindowTitle(QStringLiteral("Envío de información"));
    // Where the form was designed to appear; no centring.
    move(239, 143);
    resize(689, 193);
    // The designed font, 8 points at 96 dpi; the places of the controls assume its widths.
    setFont(designedFont(QStringLiteral("MS Sans Serif"), 11));

    for (db::Database* d : {&DbGeneral, &DbGeneraldes, &DBsop, &DbCia, &DBEnvio})
        usarCredencialesInstalacion(*d);
    // Kept as designed; the sign-in replaces it before it is ever used.
    DbGeneral.setPath("C:\\tavlora\\Sop\\GENERAL.FDB");
    // The destination connection: read committed, wait on locks, commit ends the transaction.
    DBEnvio.setTransactionSettings({db::Isolation::ReadCommitted, true});
    PDestino = new db::RowProvider(DBEnvio, this);
    PDestino->setObjectName(QStringLiteral("PDestino"));
    CDestino = new db::EditableRow(this);
    CDestino->setObjectName(QStringLiteral("CDestino"));
    CDestino->setProvider(PDestino);

    crearControles();

    guarded([&] { FormCreate(); });
}

void Tfprincipal::crearControles()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Panel1 = named(new QFrame(this), "Panel1");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel2 = named(new QFrame(this), "Panel2");
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel2->setFixedHeight(60);
    layout->addWidget(Panel1, 1);
    layout->addWidget(Panel2, 0);

    // Panel1: servers, companies, kind and lower bound.
    Label1 = label(Panel1, "Label1", QStringLiteral("Compañía Origen:"), 8, 1);
    Label2 = label(Panel1, "Label2", QStringLiteral("Compañía Destino:"), 296, 1);
    SerOri1 = named(new ServerField(Panel1), "SerOri1");
    SerOri1->setGeometry(8, 16, 281, 19);
    SerOri1->onChange = [this] { SerOri1Change(); };
    SerDes1 = named(new ServerField(Panel1), "SerDes1");
    SerDes1->setGeometry(297, 15, 281, 19);
    SerDes1->onChange = [this] { SerDes1Change(); };
    LCiaOri = named(new CompanyLookup(60, Panel1), "LCiaOri");
    LCiaOri->setGeometry(8, 40, 281, 19);
    LCiaDes = named(new CompanyLookup(50, Panel1), "LCiaDes");
    LCiaDes->setGeometry(297, 39, 281, 19);

    Tipo = named(new ListaDesplegable(Panel1), "Tipo");
    Tipo->addItems({QStringLiteral("TERCEROS"), QStringLiteral("CLIENTES"),
                    QStringLiteral("ARTICULOS"), QStringLiteral("FACTURAS"),
                    QStringLiteral("RECIBOS"), QStringLiteral("EGRESOS"),
                    QStringLiteral("DEVOLUCIONES"), QStringLiteral("NOTAS DB CLIENTE"),
                    QStringLiteral("NOTAS CR CLIENTE")});
    // Shows "CLIENTES" with no entry selected: the kind is the index, never the text.
    Tipo->setCurrentIndex(-1);
    Tipo->setEditText(QStringLiteral("CLIENTES"));
    Tipo->setGeometry(8, 72, 281, 21);
    Label3 = label(Panel1, "Label3", QStringLiteral("ID Desde:"), 8, 104);
    Desde = named(new QLineEdit(Panel1), "Desde");
    Desde->setGeometry(64, 96, 60, 21);

    QWidget::setTabOrder(LCiaOri, LCiaDes);
    QWidget::setTabOrder(LCiaDes, SerOri1);
    QWidget::setTabOrder(SerOri1, SerDes1);
    QWidget::setTabOrder(SerDes1, Tipo);
    QWidget::setTabOrder(Tipo, Desde);

    // Panel2: the buttons and the revision.
    SpeedButton1 = speedButton(Panel2, "SpeedButton1", QStringLiteral("Enviar"),
                               QStringLiteral(":/images/enviar.png"), 160, 1);
    SpeedButton2 = speedButton(Panel2, "SpeedButton2", QStringLiteral("Cancelar"),
                               QStringLiteral(":/images/cancelar.png"), 424, 1);
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { guarded([&] { SpeedButton1Click(); }); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { guarded([&] { SpeedButton2Click(); }); });
    Label5 = named(new QLabel(QStringLiteral("Rev:2011/10/21"), Panel2), "Label5");
    Label5->setAlignment(Qt::AlignRight | Qt::AlignTop);
    Label5->setFont(designedFont(QStringLiteral("Arial Narrow"), 11));
    Label5->setGeometry(560, 1, 67, 15);

    // Panel3: the progress panel, floating over Panel1 and hidden until a send action.
    Panel3 = named(new QFrame(this), "Panel3");
    Panel3->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel3->setAutoFillBackground(true);
    Panel3->setGeometry(216, 64, 273, 57);
    Label6 = label(Panel3, "Label6",
                   QStringLiteral("Copiando información. Espere un momento..."), 32, 16);
    ProgressBar1 = named(new QProgressBar(Panel3), "ProgressBar1");
    ProgressBar1->setGeometry(24, 32, 225, 17);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    Panel3->raise();
    Panel3->hide();
}

Tfprincipal::~Tfprincipal()
{
    // Children first: the rows, the provider and the access windows use the connections,
    // which are members and would otherwise go before them.
    while (!children().isEmpty())
        delete children().constFirst();
    if (fprincipal == this)
        fprincipal = nullptr;
}

bool Tfprincipal::event(QEvent* e)
{
    const bool handled = QWidget::event(e);
    if (e->type() == QEvent::WindowActivate)
        guarded([&] { FormActivate(); });
    return handled;
}

void Tfprincipal::FormActivate()
{
    if (!FPrimeraVez)
        return;
    // Cleared first: the activations that follow the sign-in (its own closing, any message
    // box over this window) must do nothing.
    FPrimeraVez = false;

    auto* creada = new Tfacceso(this, this);
    QPointer<Tfacceso> acceso = creada;
    facceso = creada;
    const int resultado = creada->exec();
    // The sign-in window deletes itself when it closes: no dangling global.
    if (!acceso && facceso == creada)
        facceso = nullptr;
    if (resultado != QDialog::Accepted) {
        QCoreApplication::quit();
        return;
    }

    // Each assignment loads that server's company catalogue, the origin one first.
    SerOri1->setText(fromCp1252(FServidorOrigen));
    SerDes1->setText(fromCp1252(FServidorDestino));

    if (argumento(3).isEmpty())
        return;
    if (argumento(1) != QLatin1String("ARTICULOS"))
        return;
    LCiaOri->setKeyValue(toCp1252(argumento(2)));
    LCiaDes->setKeyValue(toCp1252(argumento(3)));
    // The run copies the kind its keyword names: entry 2, "ARTICULOS".
    Tipo->setCurrentIndex(2);
    SpeedButton1Click();
}

void Tfprincipal::SpeedButton2Click() { close(); }

QString Tfprincipal::argumento(int n) const
{
    return n >= 1 && n <= arguments_.size() ? arguments_.at(n - 1) : QString();
}

std::string Tfprincipal::diraplicacion() { return ::diraplicacion(); }

void Tfprincipal::ConfigurarProviders(QObject* component)
{
    configurarProviders(
        component,
        [this](QObject* sender, db::EditableRow* rows, const db::Error& e, db::UpdateKind kind,
               db::ResolverResponse& response) { ManejarError(sender, rows, e, kind, response); },
        [this](db::EditableRow* rows, const db::Error& e, db::DataAction& action) {
            ManejarClientError(rows, e, action);
        });
}

void Tfprincipal::ManejarError(QObject* sender, db::EditableRow* dataSet, const db::Error& e,
                               db::UpdateKind /*updateKind*/, db::ResolverResponse& response)
{
    reportarErrorDatos(sender, dataSet, e, response);
}

void Tfprincipal::ManejarClientError(db::EditableRow* dataSet, const db::Error& e, db::DataAction& action)
{
    action = db::DataAction::Abort;
    db::ResolverResponse ignorada = db::ResolverResponse::Skip;
    ManejarError(nullptr, dataSet, e, db::UpdateKind::Modify, ignorada);
}

#pragma once
#include <QStringList>
#include <QWidget>

#include <exception>
#include <memory>
#include <string>

#include "db/database.h"
#include "db/editable_row.h"
#include "db/query.h"
#include "db/transaction.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QToolButton;
class Tfacceso;
class ServerField;
class CompanyLookup;

// The main window "Envío de información": the frame and first activation in fprincipal.cpp,
// the catalogues in catalogos.cpp, the send action in envio.cpp. Members that stand for a
// lower layer (installation directory, data error reports) call it from fprincipal.cpp.
class Tfprincipal : public QWidget {
    Q_OBJECT
public:
    // arguments: the command line after the program's name (argument 1 is arguments[0]).
    explicit Tfprincipal(QStringList arguments = {}, QWidget* parent = nullptr);
    ~Tfprincipal() override;

    // Installation directory from the registry, or "" after reporting a missing key.
    std::string diraplicacion();

    // Creation step: runs from the constructor, through the exception guard.
    void FormCreate();
    void FormActivate();
    void SpeedButton1Click(); // "Enviar": the send action
    void SpeedButton2Click(); // "Cancelar"
    void SerOri1Change();
    void SerDes1Change();

    // Data error reports.
    void ConfigurarProviders(QObject* component);
    void ManejarError(QObject* sender, db::EditableRow* dataSet, const db::Error& e,
                      db::UpdateKind updateKind, db::ResolverResponse& response);
    void ManejarClientError(db::EditableRow* dataSet, const db::Error& e, db::DataAction& action);

    // Argument n (1-based) of the command line, "" when missing.
    QString argumento(int n) const;

    // Sign-in credentials: bytes; the passwords as Cifrar gives them.
    std::string FUsuarioOrigen, FClaveOrigen, FServidorOrigen;
    std::string FUsuarioDestino, FClaveDestino, FServidorDestino;
    bool FPrimeraVez = false;

    // Controls.
    QFrame* Panel1 = nullptr;
    QFrame* Panel2 = nullptr;
    QFrame* Panel3 = nullptr;
    QLabel* Label1 = nullptr; // "Compañía Origen:"
    QLabel* Label2 = nullptr; // "Compañía Destino:"
    QLabel* Label3 = nullptr; // "ID Desde:"
    QLabel* Label5 = nullptr; // "Rev:2011/10/21"
    QLabel* Label6 = nullptr; // "Copiando información. Espere un momento..."
    ServerField* SerOri1 = nullptr;
    ServerField* SerDes1 = nullptr;
    CompanyLookup* LCiaOri = nullptr;
    CompanyLookup* LCiaDes = nullptr;
    QComboBox* Tipo = nullptr;
    QLineEdit* Desde = nullptr;
    QToolButton* SpeedButton1 = nullptr; // "Enviar"
    QToolButton* SpeedButton2 = nullptr; // "Cancelar"
    QProgressBar* ProgressBar1 = nullptr;

    // Database components. Every connection starts with the installation credentials.
    db::Database DbGeneral, DbGeneraldes, DBsop, DbCia, DBEnvio;
    db::Query TCompania{DbGeneral, DbGeneral.defaultTransaction()};
    db::Query TCompaniades{DbGeneraldes, DbGeneraldes.defaultTransaction()};
    db::Query QTipodoc{DBsop, DBsop.defaultTransaction()};
    db::Transaction Trusuarios{DbGeneral};
    db::Query Qusuario{DbGeneral, Trusuarios};
    db::Query QAuditor{DbCia, DbCia.defaultTransaction()};
    db::RowProvider* PDestino = nullptr; // owned by the window (Qt parent)
    db::EditableRow* CDestino = nullptr; // owned by the window (Qt parent)

protected:
    bool event(QEvent* e) override;

private:
    void crearControles();
    QStringList arguments_;
};

// The process-wide main window and the most recent access-control window.
extern Tfprincipal* fprincipal;
extern Tfacceso* facceso;

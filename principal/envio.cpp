#include "principal/fprincipal.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QLineEdit>
#include <QProgressBar>

#include "core/cp1252.h"
#include "core/message_box.h"
#include "principal/busqueda_compania.h"
#include "principal/fin_por_senal.h"
#include "transfer/conexion_companias.h"
#include "transfer/transferencia.h"

namespace {

// The progress bar follows the transfer: the row count first, then one step before each row.
class BarraDeProgreso : public ObservadorEnvio {
public:
    explicit BarraDeProgreso(QProgressBar* barra) : barra_(barra) {}
    void inicio(std::size_t total) override
    {
        barra_->setMaximum(int(total));
        barra_->setMinimum(0);
        barra_->setValue(0);
    }
    void paso() override
    {
        // A signal that ends the program stops the send here, between two committed rows.
        FinPorSenal::comprobar();
        barra_->setValue(barra_->value() + 1);
        barra_->repaint();
    }

private:
    QProgressBar* barra_;
};

} // namespace

void Tfprincipal::SpeedButton1Click()
{
    Panel3->show();
    // Nothing is drawn again until the send ends: what the window still has to draw (the panel
    // just shown, the button's resting look after the click) goes to the screen now, whole.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    Panel3->repaint();
    repaint();
    conectarCompanias(DbCia, DBEnvio, {FServidorOrigen, FUsuarioOrigen, FClaveOrigen, LCiaOri->keyValue()},
                      {FServidorDestino, FUsuarioDestino, FClaveDestino, LCiaDes->keyValue()});
    BarraDeProgreso barra(ProgressBar1);
    Transferencia(QAuditor, *CDestino).ejecutar(Tipo->currentIndex(), toCp1252(Desde->text()), barra);
    Panel3->hide();
    messageBox().showMessage(QStringLiteral("Proceso de envio de información concluído."));
    close();
}

#include "principal/fprincipal.h"

#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QProgressBar>

#include "core/cp1252.h"
#include "core/message_box.h"
#include "principal/busqueda_compania.h"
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
    repaint();
    conectarCompanias(DbCia, DBEnvio, {FServidorOrigen, FUsuarioOrigen, FClaveOrigen, LCiaOri->keyValue()},
                      {FServidorDestino, FUsuarioDestino, FClaveDestino, LCiaDes->keyValue()});
    BarraDeProgreso barra(ProgressBar1);
    Transferencia(QAuditor, *CDestino).ejecutar(Tipo->currentIndex(), toCp1252(Desde->text()), barra);
    Panel3->hide();
    messageBox().showMessage(QStringLiteral("Proceso de envio de información concluído."));
    close();
}

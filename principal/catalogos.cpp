#include "principal/fprincipal.h"

#include <QLineEdit>

#include "core/cp1252.h"
#include "core/guard.h"
#include "core/cifrado.h"
#include "ctrlacceso/facceso.h"
#include "db/identifier.h"
#include "db/primary_key.h"
#include "principal/busqueda_compania.h"
#include "settings/credenciales.h"
#include "principal/campo_servidor.h"

namespace {

// All seven columns, in the declared order; by the primary key when the table has one,
// otherwise in the table's own order.
std::string catalogo(db::Query& tabla)
{
    std::string sql = "SELECT COMP_COD, COM_NOMBRE, COMP_NIT, COMP_LOGO, COMP_DIR, COMP_TELS, COMP_ENCABEZADO "
                      "FROM COMPANIA";
    const std::vector<std::string> clave = db::primaryKeyColumns(tabla.database(), tabla.transaction(), "COMPANIA");
    for (std::size_t i = 0; i < clave.size(); ++i)
        sql += (i ? ", " : " ORDER BY ") + db::quotedIdentifier(clave[i]);
    return sql;
}

void abrirCatalogo(db::Query& tabla, CompanyLookup* lookup)
{
    tabla.close();
    tabla.setSql(catalogo(tabla));
    tabla.open();
    tabla.fetchAll();
    lookup->loadRows(tabla);
}

} // namespace

void Tfprincipal::FormCreate()
{
    ConfigurarProviders(this);
    setApplicationExceptionHandler(&Tfacceso::ENoManejada);
    Desde->setText(QStringLiteral("0"));

    DBsop.disconnect();
    DBsop.setPath(diraplicacion() + "/sop/tavlora.fdb");
    usarCredencialesInstalacion(DBsop);
    DBsop.connect();

    // Read to the end so that a missing table or column shows now; the rows are not used.
    QTipodoc.close();
    QTipodoc.setSql("SELECT TIDO_COD, TIDO_NOMLARGO FROM TIPO_DOCUMENTO ORDER BY TIDO_COD");
    QTipodoc.open();
    QTipodoc.fetchAll();

    // Last: a failure above leaves the window without sign-in.
    FPrimeraVez = true;
}

void Tfprincipal::SerOri1Change()
{
    // From now on the sop database is the origin server's, with the origin credentials.
    DBsop.disconnect();
    DBsop.setPath(toCp1252(SerOri1->text()) + "/sop/tavlora.fdb");
    DBsop.params().set("User_Name", FUsuarioOrigen);
    DBsop.params().set("password", Descifrar(FClaveOrigen));
    DBsop.connect();

    abrirCatalogo(TCompania, LCiaOri);
}

void Tfprincipal::SerDes1Change() { abrirCatalogo(TCompaniades, LCiaDes); }

#include "ctrlacceso/inicio_sesion.h"

#include "core/cifrado.h"
#include "db/database.h"
#include "db/editable_row.h"
#include "db/query.h"
#include "db/transaction.h"
#include "db/value.h"

std::string rutaGeneral(const std::string& servidor)
{
    return servidor + "/" + "datos" + "/" + "general.fdb";
}

std::string mayusculasAZ(std::string texto)
{
    // Byte-wise on purpose: locale-aware upper-casing would also change accented letters.
    for (char& c : texto)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return texto;
}

void conectarGeneral(db::Database& db, const std::string& servidor, const std::string& usuario,
                     const std::string& clave, CredencialesSesion destino)
{
    db.disconnect();
    db.setPath(rutaGeneral(servidor));
    // The connection gets the name as typed and the password in plain; empty ones drop out.
    db.params().set("User_Name", usuario);
    db.params().set("password", clave);
    db.connect();

    destino.usuario = mayusculasAZ(usuario);
    destino.clave = Cifrar(clave);
    destino.servidor = servidor;
}

namespace {
// Only proves that the user may read the table; nothing is taken from the row.
const char* const ConsultaUsuario = "select usua_nombre from usuario where usua_cod = ?";
} // namespace

void comprobarUsuario(db::EditableRow& lookup, const std::string& usuarioMayus)
{
    lookup.close();
    lookup.setCommandText(ConsultaUsuario);
    lookup.setParam(0, db::Value::text(usuarioMayus));
    lookup.open();
    lookup.close();
}

void iniciarSesion(db::Database& db, const std::string& servidor, const std::string& usuario,
                   const std::string& clave, CredencialesSesion destino, db::EditableRow& lookup)
{
    conectarGeneral(db, servidor, usuario, clave, destino);
    comprobarUsuario(lookup, mayusculasAZ(usuario));
}

ComprobacionUsuarios::ComprobacionUsuarios(db::Database& general)
    : tr_(std::make_unique<db::Transaction>(general)), q_(std::make_unique<db::Query>(general, *tr_))
{
    // The same reads as the window's lookup, counted so that one round trip answers: an
    // aggregate always has its one row.
    q_->setSql(std::string("select count(*) from (") + ConsultaUsuario + ")");
}

ComprobacionUsuarios::~ComprobacionUsuarios()
{
    q_.reset();
    if (tr_->active()) {
        try {
            tr_->rollback();
        } catch (const std::exception&) {
            // A lost connection ends it anyway.
        }
    }
}

void ComprobacionUsuarios::comprobar(const std::string& usuarioMayus)
{
    q_->setParam(0, db::Value::text(usuarioMayus));
    q_->executeRow();
}

void ComprobacionUsuarios::terminar()
{
    q_->close();
    if (tr_->active())
        tr_->commit();
}

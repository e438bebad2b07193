#include "ctrlacceso/inicio_sesion.h"

#include "core/cifrado.h"
#include "db/database.h"
#include "db/editable_row.h"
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

void comprobarUsuario(db::EditableRow& lookup, const std::string& usuarioMayus)
{
    // Only proves that the user may read the table; nothing is taken from the row.
    lookup.close();
    lookup.setCommandText("select usua_nombre from usuario where usua_cod = ?");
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

#pragma once
#include <memory>
#include <string>

namespace db {
class Database;
class EditableRow;
class Query;
class Transaction;
} // namespace db

// Where one side's sign-in credentials are kept (the main window's fields, or a runner's own).
struct CredencialesSesion {
    std::string& usuario;  // upper-cased a-z
    std::string& clave;    // as Cifrar gives it
    std::string& servidor; // as typed
};

// The general database of a server entry: entry + "/" + "datos" + "/" + "general.fdb".
std::string rutaGeneral(const std::string& servidor);

// Upper-cases the letters a to z only; accented letters and every other byte stay.
std::string mayusculasAZ(std::string texto);

// One sign-in step, the part without a window: disconnects `db`, points it at the server's
// general database with the user and password as typed (an empty one is left out), connects,
// stores the credentials in `destino` and looks the user up through `lookup`, whose provider
// sits on the origin's general database. Fields are Windows-1252 bytes. Any failure is
// thrown; credentials are stored only once the connection succeeded, and a failed lookup
// leaves them stored.
void iniciarSesion(db::Database& db, const std::string& servidor, const std::string& usuario,
                   const std::string& clave, CredencialesSesion destino, db::EditableRow& lookup);

// The two halves of iniciarSesion, for a caller that overlaps one side's check with the other
// side's connection: the connection (credentials stored once it succeeded)...
void conectarGeneral(db::Database& db, const std::string& servidor, const std::string& usuario,
                     const std::string& clave, CredencialesSesion destino);
// ...and the user lookup, with the name as stored (upper-cased a-z).
void comprobarUsuario(db::EditableRow& lookup, const std::string& usuarioMayus);

// The lookup of comprobarUsuario for a caller without a window that checks several users on
// one general database: one short transaction and the statement prepared once, a round trip
// a user (the window's lookup takes a transaction and a prepare each). Fails as that lookup
// fails (the server's error, thrown); a user with no row passes, as there.
class ComprobacionUsuarios {
public:
    explicit ComprobacionUsuarios(db::Database& general);
    ~ComprobacionUsuarios();
    ComprobacionUsuarios(const ComprobacionUsuarios&) = delete;
    ComprobacionUsuarios& operator=(const ComprobacionUsuarios&) = delete;

    // The name as stored (upper-cased a-z).
    void comprobar(const std::string& usuarioMayus);
    // Ends the transaction; rolled back if never called.
    void terminar();

private:
    std::unique_ptr<db::Transaction> tr_;
    std::unique_ptr<db::Query> q_;
};

#pragma once
#include <QString>

#include <map>
#include <stdexcept>
#include <string>

// A value of a kind that is not text was read as text. Same wording as the platform's.
class ErrorRegistro : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Read-only view of HKEY_LOCAL_MACHINE kept in a file in the registry editor's export
// format ("Windows Registry Editor Version 5.00"). Key paths and value names match
// ignoring letter case, as in the Windows registry.
class RegistroLectura {
public:
    // The file: ENVIO_REGISTRY, else /etc/envio/registry.reg.
    static std::string rutaPorDefecto();

    explicit RegistroLectura(std::string archivo = rutaPorDefecto());

    // Opens a key below HKEY_LOCAL_MACHINE ("\Software\..."); false when the file is
    // missing, unreadable, not a regular file, over 16 MiB or not a registry export, or the
    // key is not in it.
    bool abrirClave(const QString& clave);

    // The text of a string or expandable-string value of the open key, as stored (no
    // expansion), up to its first zero character; "" when the value or the key is missing.
    // Throws ErrorRegistro for a value of any other kind.
    QString leerTexto(const QString& nombre) const;

    enum class Tipo { Texto, TextoExpandible, Otro };
    struct Valor {
        Tipo tipo = Tipo::Otro;
        QString texto;
    };

private:
    bool cargar();

    std::string archivo_;
    bool cargado_ = false;
    bool legible_ = false;
    // Section name (upper-cased) -> value name (upper-cased) -> value.
    std::map<QString, std::map<QString, Valor>> secciones_;
    const std::map<QString, Valor>* abierta_ = nullptr;
};

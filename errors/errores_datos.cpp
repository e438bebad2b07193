/*
 * Wires data-error handlers into a Qt object tree and shows data errors to the user.
 * configurarProviders walks a component's children, binding the update-error handler to
 * RowProvider objects and the post, edit and delete handlers to EditableRow objects;
 * reportarErrorDatos is an update handler that shows the server message and then a Spanish
 * explanation.
 */
#include "errors/errores_datos.h"

#include <QObject>

#include "core/cp1252.h"
#include "core/message_box.h"

void configurarProviders(QObject* component, const ManejadorErrorActualizacion& alActualizar,
                         const ManejadorErrorCliente& alCliente)
{
    for (QObject* child : component->children()) {
        // A child that owns others is searched and never bound itself, even when it is a provider
        // or a dataset.
        if (!child->children().isEmpty()) {
            configurarProviders(child, alActualizar, alCliente);
        } else if (auto* provider = qobject_cast<db::RowProvider*>(child)) {
            provider->onUpdateError = [alActualizar](db::RowProvider* sender, db::EditableRow* rows,
                                                     const db::Error& e, db::UpdateKind kind,
                                                     db::ResolverResponse& response) {
                alActualizar(sender, rows, e, kind, response);
            };
        } else if (auto* rows = qobject_cast<db::EditableRow*>(child)) {
            rows->onPostError = alCliente;
            rows->onEditError = alCliente;
            rows->onDeleteError = alCliente;
        }
    }
}

void reportarErrorDatos(QObject* sender, db::EditableRow* dataSet, const db::Error& e,
                        db::ResolverResponse& response)
{
    // Set first, so every return path answers Abort.
    response = db::ResolverResponse::Abort;
    const std::string mensaje = e.what();
    messageBox().showMessage(fromServerText(mensaje));

    std::string texto;
    if (!dataSet || sender) {
        // Shown without its last byte when there is no dataset or a sender is given.
        texto = mensaje.substr(0, mensaje.empty() ? 0 : mensaje.size() - 1);
        messageBox().beep();
        messageBox().showError(fromServerText(texto));
        return;
    }
    {
        // The first three bytes choose the explanation; any other prefix leaves texto empty.
        const std::string prefijo = mensaje.substr(0, 3);
        std::string campos;
        if (prefijo == "Fie") {
            for (std::size_t i = 0; i < dataSet->fieldCount(); ++i)
                if (dataSet->fieldInfo(i).required && dataSet->fieldIsNull(i))
                    campos += dataSet->fieldInfo(i).name + ", ";
            texto = toCp1252(QStringLiteral("Los campos ")) + campos + " son obligatorios.";
        } else if (prefijo == "Key") {
            for (std::size_t i = 0; i < dataSet->fieldCount(); ++i)
                if (dataSet->isIndexField(i))
                    campos += dataSet->fieldInfo(i).name + ", ";
            texto = "Ya existe un registro con el mismo " + campos;
        }
    }
    messageBox().beep();
    messageBox().showError(fromCp1252(texto));
}

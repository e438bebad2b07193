#include "principal/fprincipal.h"

#include "app/cp1252.h"
#include "app/message_box.h"

// Binds the data error reports to every provider and row dataset that the component owns,
// looking inside the components that own others instead of binding them.
void Tfprincipal::ConfigurarProviders(QObject* component)
{
    for (QObject* child : component->children()) {
        if (!child->children().isEmpty()) {
            ConfigurarProviders(child);
        } else if (auto* provider = qobject_cast<db::RowProvider*>(child)) {
            provider->onUpdateError = [this](db::RowProvider* sender, db::EditableRow* rows, const db::Error& e,
                                             db::UpdateKind kind, db::ResolverResponse& response) {
                ManejarError(sender, rows, e, kind, response);
            };
        } else if (auto* rows = qobject_cast<db::EditableRow*>(child)) {
            auto handler = [this](db::EditableRow* dataSet, const db::Error& e, db::DataAction& action) {
                ManejarClientError(dataSet, e, action);
            };
            rows->onPostError = handler;
            rows->onEditError = handler;
            rows->onDeleteError = handler;
        }
    }
}

void Tfprincipal::ManejarError(QObject* sender, db::EditableRow* dataSet, const db::Error& e,
                               db::UpdateKind /*updateKind*/, db::ResolverResponse& response)
{
    response = db::ResolverResponse::Abort;
    const std::string mensaje = e.what();
    messageBox().showMessage(fromCp1252(mensaje));

    std::string texto;
    if (!dataSet || sender) {
        texto = mensaje.substr(0, mensaje.empty() ? 0 : mensaje.size() - 1);
    } else {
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

void Tfprincipal::ManejarClientError(db::EditableRow* dataSet, const db::Error& e, db::DataAction& action)
{
    action = db::DataAction::Abort;
    db::ResolverResponse ignorada = db::ResolverResponse::Skip;
    ManejarError(nullptr, dataSet, e, db::UpdateKind::Modify, ignorada);
}

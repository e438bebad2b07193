#pragma once
#include <functional>

#include "db/editable_row.h"
#include "db/error.h"

class QObject;

using ManejadorErrorActualizacion = std::function<void(QObject* sender, db::EditableRow* dataSet,
                                                       const db::Error& e, db::UpdateKind kind,
                                                       db::ResolverResponse& response)>;
using ManejadorErrorCliente =
    std::function<void(db::EditableRow* dataSet, const db::Error& e, db::DataAction& action)>;

// Binds the data error reports to every provider and row dataset that the component owns,
// looking inside the components that own others instead of binding them.
void configurarProviders(QObject* component, const ManejadorErrorActualizacion& alActualizar,
                         const ManejadorErrorCliente& alCliente);

// The two boxes of a data error: the server's text, then a beep and an error dialog that names
// the required fields ("Fie…") or the key fields ("Key…") of the row. Always answers Abort.
void reportarErrorDatos(QObject* sender, db::EditableRow* dataSet, const db::Error& e,
                        db::ResolverResponse& response);

#include "principal/fprincipal.h"

// The data error reports are built with the transfer engine.
void Tfprincipal::ConfigurarProviders(QObject*) {}

void Tfprincipal::ManejarError(QObject*, db::EditableRow*, const db::Error&, db::UpdateKind,
                               db::ResolverResponse& response)
{
    response = db::ResolverResponse::Abort;
}

void Tfprincipal::ManejarClientError(db::EditableRow*, const db::Error&, db::DataAction& action)
{
    action = db::DataAction::Abort;
}

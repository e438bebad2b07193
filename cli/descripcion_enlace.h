#pragma once
#include <QJsonValue>

#include <optional>
#include <string>

#include "db/database.h"

// What one side's link was, as the summaries and `diario` say it and as JSON carries it:
// local, or over the network, encrypted or not, compressed or not; unknown when the side was
// never attached (JSON then says null for each, never false).
std::string textoEnlace(const std::optional<db::LinkState>& enlace);
QJsonValue enlaceJson(const std::optional<db::LinkState>& enlace);

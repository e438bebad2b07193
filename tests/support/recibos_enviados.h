#pragma once
#include <filesystem>
#include <set>
#include <vector>

#include "fixtures/fixtures.h"

class CompanyServers;

// A RECIBOS run from key 998 between two fixture servers of company 001, as the envio-cli tests
// drive it: which rows it must write, and which of them the destination now holds.

// Keys, ascending, the origin gives a value for and the destination holds with another one.
std::vector<long long> recibosQueEscribe(const fixtures::ServerOptions& origen,
                                         const fixtures::ServerOptions& destino);

// Of `claves`, those whose row in `destino` holds the origin fixture's value.
std::set<long long> recibosConValorDelOrigen(const CompanyServers& servers, const std::filesystem::path& destino,
                                             const std::vector<long long>& claves);

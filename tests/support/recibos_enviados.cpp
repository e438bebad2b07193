/*
 * Works out from the fixture data which RECIBOS_CAJA keys a run must change in the destination. It
 * then checks the destination database for which of those keys now carry the origin's observation.
 */
#include "tests/support/recibos_enviados.h"

#include <algorithm>
#include <map>
#include <string>

#include "db/database.h"
#include "db/query.h"
#include "tests/support/company_servers.h"

std::vector<long long> recibosQueEscribe(const fixtures::ServerOptions& origen, const fixtures::ServerOptions& destino)
{
    std::map<std::string, std::string> enDestino;
    for (const auto& f : fixtures::tableRows("RECIBOS_CAJA", "001", destino))
        enDestino[f.key.toString()] = f.copied.isNull() ? "<null>" : f.copied.toString();
    std::vector<long long> r;
    for (const auto& f : fixtures::tableRows("RECIBOS_CAJA", "001", origen)) {
        const long long k = f.key.exact().value;
        const auto d = enDestino.find(f.key.toString());
        // Skipped are keys up to 998, rows with no origin value, rows missing in the destination
        // and rows already holding the same text. For example, key 1000 with origin "a" and
        // destination "b" is kept.
        if (k <= 998 || f.copied.isNull() || d == enDestino.end() || d->second == f.copied.toString())
            continue;
        r.push_back(k);
    }
    std::sort(r.begin(), r.end());
    return r;
}

std::set<long long> recibosConValorDelOrigen(const CompanyServers& servers, const std::filesystem::path& destino,
                                             const std::vector<long long>& claves)
{
    auto d = servers.company(destino);
    db::Query q(*d, d->defaultTransaction());
    q.setSql("select reca_id, reca_obs from recibos_caja");
    q.open();
    const std::set<long long> quien(claves.begin(), claves.end());
    std::set<long long> r;
    for (; !q.eof(); q.next()) {
        // The id is read as text and parsed; stoll throws when it is not numeric.
        const long long k = std::stoll(q.asString(0));
        // A row counts only when it is among claves and its observation equals the origin
        // fixture's observation for that key.
        if (quien.count(k) && q.asString(1) == fixtures::observation("RECIBOS_CAJA", "001", true, q.asString(0)))
            r.insert(k);
    }
    q.close();
    d->disconnect();
    return r;
}

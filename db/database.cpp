#include "db/database.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

#include "core/file_name.h"
#include "db/connection_string.h"
#include "core/client_environment.h"
#include "core/wipe.h"
#include "db/detail/client.h"
#include "db/detail/watched_call.h"
#include "db/detail/dependent.h"
#include "db/network_failure.h"
#include "db/transaction.h"

namespace db {

using namespace detail;

Database::Database() = default;

Database::~Database()
{
    try {
        disconnect();
    } catch (...) {
        // The handles are released below whatever the server says.
    }
    default_.reset();
}

namespace {

// A failed attachment names the file as the client was given it, in UTF-8; the rest of the
// system reads texts as Windows-1252.
template <class F>
void withPathsInCp1252(F&& body)
{
    try {
        body();
    } catch (const Error& e) {
        throw Error(cp1252FromFileName(e.what()), e.code());
    }
}

// The client says only that no connection could be made; a plain TCP connection to the same
// end adds why (refused, unreachable, no answer), which is what the operator can act on.
template <class F>
void withNetworkReason(const std::string& file, F&& body)
{
    try {
        body();
    } catch (const Error& e) {
        const std::string text = e.what();
        const auto address = serverAddress(file);
        if (!address || text.find("\n-Failed to establish a connection.") == std::string::npos)
            throw;
        const std::string reason = probeConnection(*address, std::chrono::seconds(3));
        if (reason.empty())
            throw;
        throw Error(text + "\n" + reason, e.code());
    }
}

} // namespace

void Database::setPath(std::string path) { path_ = std::move(path); }

bool Database::connected() const { return attachment_ != nullptr; }

std::string Database::dpb(const std::function<void(Firebird::IXpbBuilder*, Firebird::ThrowStatusWrapper*)>& extra) const
{
    std::string block = call([&](Firebird::ThrowStatusWrapper* st) {
        Ref<Firebird::IXpbBuilder> b(util()->getXpbBuilder(st, Firebird::IXpbBuilder::DPB, nullptr, 0));
        // With this tag the file name and every text of the block are UTF-8, as the client
        // then expects them; without it the client would take them in the locale's encoding.
        b->insertTag(st, isc_dpb_utf8_filename);
        if (auto user = params_.value("User_Name"))
            b->insertString(st, isc_dpb_user_name, fileNameFromCp1252(*user).c_str());
        if (extra)
            extra(b.get(), st);
        const unsigned char* buffer = b->getBuffer(st);
        return std::string(reinterpret_cast<const char*>(buffer), b->getBufferLength(st));
    });
    // The password is appended here rather than through the builder, whose copy could not be
    // wiped: only `block` holds it, and the caller wipes it once the client has it.
    if (auto stored = params_.value("password")) {
        // UTF-8 like every text of the block (see the tag above).
        std::optional<std::string> password = fileNameFromCp1252(*stored);
        wipe(*stored);
        if (password->size() > 255) {
            wipe(*password);
            throw Error("La clave no puede tener m\xe1s de 255 caracteres.", 0);
        }
        block.push_back(char(isc_dpb_password));
        block.push_back(char(password->size()));
        block += *password;
        wipe(*password);
    }
    return block;
}

namespace {

// The attach or create call with a parameter block that is wiped whatever the outcome.
template <class F>
void withBlock(std::string block, F&& body)
{
    try {
        body(block);
    } catch (...) {
        wipe(block);
        throw;
    }
    wipe(block);
}

} // namespace

void Database::connect()
{
    if (connected())
        return;
    // Whatever set them since the start, the client must not fill in what was left out.
    dropClientCredentialVariables();
    if (portAfterColon(path_))
        throw Error("Malformed server entry \"" + path_ + "\": the port goes after \"/\" (host/port:/dir)", 0);
    const std::string file = clientPath(path_);
    utf8FileNames();
    auto att = std::make_unique<Attachment>();
    withBlock(dpb([&](Firebird::IXpbBuilder* b, Firebird::ThrowStatusWrapper* st) { addLinkSettings(b, st); }),
              [&](const std::string& params) {
                  withPathsInCp1252([&] {
                      withNetworkReason(file, [&] {
                          call(*this, [&](Firebird::ThrowStatusWrapper* st) {
                              att->handle.reset(provider()->attachDatabase(
                                  st, file.c_str(), unsigned(params.size()),
                                  reinterpret_cast<const unsigned char*>(params.data())));
                          });
                      });
                  });
              });
    attachment_ = std::move(att);
    setLive(attachment_.get());
}

void Database::addLinkSettings(Firebird::IXpbBuilder* b, Firebird::ThrowStatusWrapper* st) const
{
    if (link_.connectTimeout)
        b->insertInt(st, isc_dpb_connect_timeout, int(link_.connectTimeout));
    // Client settings of this attachment only, in firebird.conf's syntax.
    std::string config;
    if (link_.encryption == LinkSettings::Encryption::Required)
        config += "WireCrypt = Required\n";
    else if (link_.encryption == LinkSettings::Encryption::Enabled)
        config += "WireCrypt = Enabled\n";
    if (link_.compression)
        config += *link_.compression ? "WireCompression = true\n" : "WireCompression = false\n";
    if (!config.empty())
        b->insertString(st, isc_dpb_config, config.c_str());
}

void Database::setLive(Attachment* att)
{
    std::lock_guard lock(liveLock_);
    live_ = att;
}

void Database::cut()
{
    std::lock_guard lock(liveLock_);
    if (!live_ || !live_->handle)
        return;
    try {
        call([&](Firebird::ThrowStatusWrapper* st) { live_->handle->cancelOperation(st, fb_cancel_abort); });
    } catch (const Error&) {
        // Already gone: the call waiting on it fails by itself.
    }
}

void Database::callStarted() { callStart_.store(std::chrono::steady_clock::now().time_since_epoch().count()); }

void Database::callEnded() { callStart_.store(0); }

std::optional<std::chrono::steady_clock::time_point> Database::callRunningSince() const
{
    const auto since = callStart_.load();
    if (!since)
        return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(since));
}

bool isRemotePath(const std::string& path)
{
    const std::string p = clientPath(path);
    for (const char* scheme : {"inet://", "inet4://", "inet6://", "wnet://"})
        if (p.rfind(scheme, 0) == 0)
            return true;
    // "host:/dir", "host/port:/dir", "[::1]:/dir"; a path of this file system never starts
    // with a host, and clientPath has already turned drive letters into local paths.
    const auto colon = p.find(':');
    return colon != std::string::npos && colon > 0 && p[0] != '/' && p[0] != '.';
}

LinkState Database::linkState()
{
    if (!connected())
        throw Error("No hay conexi\xf3n con la base de datos.", 0);
    LinkState state;
    state.remote = isRemotePath(path_);
    if (!state.remote)
        return state;
    const unsigned char items[] = {fb_info_conn_flags, isc_info_end};
    unsigned char answer[64] = {};
    call(*this, [&](Firebird::ThrowStatusWrapper* st) {
        attachment_->handle->getInfo(st, sizeof items, items, sizeof answer, answer);
    });
    // Clumplets: item, two-byte length, value (little-endian integer).
    for (unsigned i = 0; i + 3 <= sizeof answer && answer[i] != isc_info_end;) {
        const unsigned item = answer[i];
        const unsigned length = answer[i + 1] | (unsigned(answer[i + 2]) << 8);
        if (i + 3 + length > sizeof answer)
            break;
        if (item == fb_info_conn_flags) {
            unsigned flags = 0;
            for (unsigned k = 0; k < length && k < 4; ++k)
                flags |= unsigned(answer[i + 3 + k]) << (8 * k);
            state.encrypted = flags & isc_dpb_addr_flag_conn_encrypted;
            state.compressed = flags & isc_dpb_addr_flag_conn_compressed;
        }
        if (item == isc_info_truncated || item == isc_info_error)
            break;
        i += 3 + length;
    }
    return state;
}

void Database::create(int pageSize, const std::string& defaultCharset)
{
    disconnect();
    dropClientCredentialVariables();
    const std::string file = clientPath(path_);
    utf8FileNames();
    auto att = std::make_unique<Attachment>();
    withBlock(dpb([&](Firebird::IXpbBuilder* b, Firebird::ThrowStatusWrapper* st) {
                  b->insertInt(st, isc_dpb_page_size, pageSize);
                  b->insertInt(st, isc_dpb_sql_dialect, 3);
                  if (!defaultCharset.empty())
                      b->insertString(st, isc_dpb_set_db_charset, defaultCharset.c_str());
                  addLinkSettings(b, st);
              }),
              [&](const std::string& params) {
                  withPathsInCp1252([&] {
                      call([&](Firebird::ThrowStatusWrapper* st) {
                          att->handle.reset(provider()->createDatabase(
                              st, file.c_str(), unsigned(params.size()),
                              reinterpret_cast<const unsigned char*>(params.data())));
                      });
                  });
              });
    attachment_ = std::move(att);
    setLive(attachment_.get());
}

void Database::disconnect()
{
    if (!connected())
        return;
    // Dependents drop cursors, statements and transactions before the detach.
    auto dependents = dependents_;
    for (Dependent* d : dependents)
        d->databaseClosing();
    std::unique_ptr<Attachment> att = std::move(attachment_);
    try {
        // Still cuttable: the detach is a round trip too.
        call(*this, [&](Firebird::ThrowStatusWrapper* st) { att->handle->detach(st); });
        setLive(nullptr);
        att->handle.release();
    } catch (const Error&) {
        // A lost connection cannot be detached cleanly; the handle is released anyway.
        setLive(nullptr);
    }
}

void Database::execute(const std::string& sql)
{
    Transaction tr(*this);
    tr.start();
    call(*this, [&](Firebird::ThrowStatusWrapper* st) {
        attachment_->handle->execute(st, tr.handle()->handle.get(), unsigned(sql.size()), sql.c_str(),
                                     3, nullptr, nullptr, nullptr, nullptr);
    });
    tr.commit();
}

Transaction& Database::defaultTransaction()
{
    if (!default_)
        default_ = std::make_unique<Transaction>(*this);
    return *default_;
}

void Database::addDependent(Dependent* d) { dependents_.push_back(d); }

void Database::removeDependent(Dependent* d)
{
    dependents_.erase(std::remove(dependents_.begin(), dependents_.end(), d), dependents_.end());
}

} // namespace db

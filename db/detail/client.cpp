#include "db/detail/client.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <vector>

namespace db::detail {

// The client turns UTF-8 file names into the locale's encoding before it opens a file, and
// fails on any non-ASCII name under the "C" locale that a cron job or a bare environment gets.
// File names here are UTF-8 whatever the environment says.
void utf8FileNames()
{
    const char* codeset = nl_langinfo(CODESET);
    if (codeset && std::strcmp(codeset, "UTF-8") == 0)
        return;
    std::setlocale(LC_CTYPE, "C.UTF-8");
}

Firebird::IMaster* master()
{
    static Firebird::IMaster* m = Firebird::fb_get_master_interface();
    return m;
}

Firebird::IUtil* util()
{
    static Firebird::IUtil* u = master()->getUtilInterface();
    return u;
}

Firebird::IProvider* provider()
{
    // The dispatcher: routes each path to the remote or the embedded engine.
    static Firebird::IProvider* p = master()->getDispatcher();
    return p;
}

Error toError(Firebird::IStatus* status)
{
    std::vector<char> buffer(4096);
    unsigned length = util()->formatStatus(buffer.data(), unsigned(buffer.size()), status);
    std::string text(buffer.data(), length);
    // formatStatus ends each line with a line break; keep them between lines only.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    std::intptr_t code = 0;
    const intptr_t* errors = status->getErrors();
    if (errors && errors[0] == isc_arg_gds)
        code = errors[1];
    return Error(text, code);
}

} // namespace db::detail

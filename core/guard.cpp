#include "core/guard.h"

#include "core/cp1252.h"
#include "core/message_box.h"

namespace {
ExceptionHandler& installed()
{
    static ExceptionHandler handler;
    return handler;
}
} // namespace

void setApplicationExceptionHandler(ExceptionHandler handler) { installed() = std::move(handler); }

void handleApplicationException(const std::exception& e)
{
    if (dynamic_cast<const SilentAbort*>(&e))
        return;
    if (installed()) {
        installed()(e);
        return;
    }
    // Before any handler is installed the platform's own box shows the raw text.
    messageBox().showError(fromServerText(e.what()));
}

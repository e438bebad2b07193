#pragma once
#include <exception>
#include <functional>
#include <utility>

// Ends an action with nothing shown (the data error reports use it after their own boxes).
struct SilentAbort : std::exception {
    const char* what() const noexcept override { return "Operation aborted"; }
};

// The application-wide exception handler; every event handler runs its body through guarded().
using ExceptionHandler = std::function<void(const std::exception&)>;
void setApplicationExceptionHandler(ExceptionHandler handler);
void handleApplicationException(const std::exception& e);

template <class F>
void guarded(F&& body)
{
    try {
        std::forward<F>(body)();
    } catch (const SilentAbort&) {
    } catch (const std::exception& e) {
        handleApplicationException(e);
    }
}

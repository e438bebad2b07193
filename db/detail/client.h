#pragma once
#include <firebird/Interface.h>

#include <string>
#include <utility>

#include "db/error.h"

namespace db::detail {

Firebird::IMaster* master();
Firebird::IUtil* util();
Firebird::IProvider* provider();

// Makes the locale's character type UTF-8 when it is not (see client.cpp). Called before
// each attachment: the application object resets the locale from the environment.
void utf8FileNames();

// Full formatStatus text and first error code of a failed status.
Error toError(Firebird::IStatus* status);

// A status wrapper that disposes of its status and turns client failures into db::Error.
class Status {
public:
    Status() : wrapper_(master()->getStatus()) {}
    ~Status() { wrapper_.dispose(); }
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;
    Firebird::ThrowStatusWrapper* operator&() { return &wrapper_; }
    Firebird::ThrowStatusWrapper* get() { return &wrapper_; }

private:
    Firebird::ThrowStatusWrapper wrapper_;
};

// Runs body(status*) and rethrows a client failure as db::Error.
template <class F>
decltype(auto) call(F&& body)
{
    Status status;
    try {
        return std::forward<F>(body)(status.get());
    } catch (const Firebird::FbException& e) {
        throw toError(e.getStatus());
    }
}

// Owning reference to a client interface; released when dropped.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : p_(p) {}
    ~Ref() { reset(); }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept
    {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For calls that release the interface themselves on success (commit, detach, close, free).
    T* release() { return std::exchange(p_, nullptr); }
    void reset(T* p = nullptr)
    {
        if (p_) {
            if constexpr (requires(T* x) { x->release(); })
                p_->release();
            else
                p_->dispose(); // builders are disposable, not reference-counted
        }
        p_ = p;
    }

private:
    T* p_ = nullptr;
};

struct Attachment {
    Ref<Firebird::IAttachment> handle;
};

struct TransactionHandle {
    Ref<Firebird::ITransaction> handle;
};

} // namespace db::detail

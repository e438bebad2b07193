#pragma once

namespace db::detail {

// Anything that holds a handle of a connection and must drop it before the detach.
class Dependent {
public:
    virtual ~Dependent() = default;
    virtual void databaseClosing() = 0;
};

} // namespace db::detail

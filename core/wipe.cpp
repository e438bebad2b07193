#include "core/wipe.h"

#include <cstring>

void wipe(std::string& secret)
{
    // Over the whole capacity: a shorter value may have left an older one's tail behind.
    secret.resize(secret.capacity());
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

#include "core/client_environment.h"

#include <cstdlib>
#include <initializer_list>

int dropClientCredentialVariables()
{
    // The client's only sources of credentials besides the connection parameters.
    int removed = 0;
    for (const char* name : {"ISC_USER", "ISC_PASSWORD"}) {
        if (std::getenv(name)) {
            unsetenv(name);
            ++removed;
        }
    }
    return removed;
}

/*
 * Both steps always run: prctl first, then setrlimit, and only then are their results combined.
 */
#include "core/no_core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

bool makeProcessNonDumpable()
{
    const bool dumpable = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    const rlimit none{0, 0};
    return setrlimit(RLIMIT_CORE, &none) == 0 && dumpable;
}

/*
 * Sets both core size limits to zero, which an unprivileged process cannot undo, and clears
 * Linux's dumpable flag.
 */
#include "common/private_memory.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/resource.h>

void keepMemoryPrivate() {
    const rlimit noCoreDumps{0, 0};
    static_cast<void>(::setrlimit(RLIMIT_CORE, &noCoreDumps));
#ifdef __linux__
    static_cast<void>(::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0));
#endif
}

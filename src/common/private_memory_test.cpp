/*
 * Checks keepMemoryPrivate in a forked child, because the lowered limits would otherwise stay with
 * the test process; the exit status carries the verdict.
 */
#include "common/private_memory.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(PrivateMemory, LeavesNoCoreDumpAndNoWayInThroughProc) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Asked for as a user who wants core dumps would.
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        // May fail where the hard limit is already lower; the check below holds either way.
        static_cast<void>(::setrlimit(RLIMIT_CORE, &unlimited));
        keepMemoryPrivate();
        rlimit limit{};
        const bool noDumps =
            ::getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_cur == 0 && limit.rlim_max == 0;
        ::_exit(noDumps && ::prctl(PR_GET_DUMPABLE) == 0 ? 0 : 1);
    }
    int status = 0;
    // A child ended by a signal fails too.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace

#include "platform/CoreDumps.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvrn {
namespace {

// What a forked child reports after the call: bit 0 dumpable, bit 1 a core limit above zero.
int stateAfter(bool keepCoreDumps) {
    const pid_t child = ::fork();
    if (child == 0) {
        rlimit some{1 << 20, RLIM_INFINITY};
        ::setrlimit(RLIMIT_CORE, &some);
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        if (!protectMemoryFromCoreDumps(keepCoreDumps)) ::_exit(100);
        rlimit now{};
        ::getrlimit(RLIMIT_CORE, &now);
        const int dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1 ? 1 : 0;
        ::_exit(dumpable | (now.rlim_cur > 0 ? 2 : 0));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CoreDumps, TheProcessLeavesNoCoreFileUnlessAskedTo) {
    EXPECT_EQ(stateAfter(false), 0);
    EXPECT_EQ(stateAfter(true), 3);
}

}  // namespace
}  // namespace qvrn

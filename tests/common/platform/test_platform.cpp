/*
 * Checks how paths are moved below a root, how program time is scaled and how a process turns off
 * its core dumps. The root and the time scale come from environment variables that the cases
 * change while the program runs, so a new value has to take effect without a restart.
 */
#include "cclock.h"
#include "ccoredumps.h"
#include "crootpath.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(RootPath, RelocatesFixedPathsBelowTheRoot)
{
    const std::string r = nuvtest::root();
    ASSERT_FALSE(r.empty());
    struct Row
    {
        const char* in;
        std::string out;
    } rows[] = {
        {"/opt/nuv/tmp", r + "/opt/nuv/tmp"},
        {"/", r + "/"},
        {"relative/name", "relative/name"},
        {"", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CRootPath::path(std::string(row.in)), row.out) << row.in;
    }
    // A path that was relocated already is not relocated twice.
    EXPECT_EQ(CRootPath::path(r + "/tmp"), r + "/tmp");
    EXPECT_EQ(CRootPath::strip(r + "/opt/nuv/vital"), "/opt/nuv/vital");
}

TEST(RootPath, UnsetOrEmptyRootLeavesPathsAlone)
{
    // Null stands for an unset variable. The cast is needed because the list's element type cannot
    // be deduced from a bare nullptr beside string literals.
    for (const char* value : {static_cast<const char*>(nullptr), "", "/"}) {
        nuvtest::ScopedEnv env("NUV_ROOT", value);
        EXPECT_EQ(CRootPath::path(std::string("/opt/nuv/tmp")), "/opt/nuv/tmp");
        EXPECT_FALSE(CRootPath::isRelocated());
    }
}

TEST(Clock, TimeScaleParsesOnlyDivisorsAboveOne)
{
    // Whatever is not a finite number above one falls back to 1.0, which is real time. "inf" can
    // be read as a double, but dividing by it would leave no sleep at all.
    struct Row
    {
        const char* value;
        double scale;
    } rows[] = {{nullptr, 1.0}, {"", 1.0}, {"abc", 1.0}, {"0.5", 1.0}, {"-3", 1.0}, {"900", 900.0}, {"inf", 1.0}};
    for (const auto& row : rows) {
        nuvtest::ScopedEnv env("NUV_TIME_SCALE", row.value);
        EXPECT_DOUBLE_EQ(CClock::timeScale(), row.scale) << (row.value ? row.value : "(unset)");
    }
}

TEST(Clock, ScaledSleepAdvancesProgramTimeByTheRequestedAmount)
{
    nuvtest::ScopedEnv env("NUV_TIME_SCALE", "1000");
    CStopwatch program;
    program.start();
    const auto realBefore = std::chrono::steady_clock::now();
    CClock::sleepMs(15 * 60 * 1000); // fifteen program minutes
    const auto realMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - realBefore).count();
    EXPECT_GE(program.elapsedMs(), 15 * 60 * 1000);
    EXPECT_TRUE(program.hasExpired(15 * 60 * 1000));
    // At a scale of 1000 the 900000 program milliseconds take about 900 real ones. The bound
    // leaves room for a slow machine, yet an unscaled sleep would far exceed it.
    EXPECT_LT(realMs, 5000);
}

TEST(Clock, StopwatchIsZeroUntilStarted)
{
    CStopwatch w;
    EXPECT_FALSE(w.isValid());
    EXPECT_EQ(w.elapsedMs(), 0);
    // Elapsed time is zero here too, but a stopwatch that was not started does not expire, even
    // for a span of zero.
    EXPECT_FALSE(w.hasExpired(0));
    w.start();
    CClock::sleepMs(5);
    EXPECT_GE(w.restart(), 5);
    EXPECT_TRUE(w.isValid());
}

TEST(CoreDumps, AProcessThatTurnsThemOffIsNotDumpableAndHasNoCoreLimit)
{
    // In a child: the test runner itself keeps its own settings.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports by its exit status alone: a failed expectation in it would not reach the
    // parent. It leaves through _exit, so it neither runs the remaining tests nor the parent's
    // exit handlers.
    if (child == 0) {
        std::string error;
        // Starts at one, so the zeros checked below must come from getrlimit.
        struct rlimit core = {1, 1};
        const bool ok = CCoreDumps::disable(error) && error.empty() && ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 &&
                        ::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

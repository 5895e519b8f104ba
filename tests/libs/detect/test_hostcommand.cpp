// The host-tool runner against real child processes.
#include "detect/hostcommand.h"

#include "cclock.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

namespace {

// Whether the process still runs (a zombie has ended).
bool running(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    // The line starts like "4711 (sleep) S", so the third word is the state as long as the name
    // has no blank. A process that is gone has no such file; the reads fail and the result is
    // false.
    std::string pidText, name, state;
    return stat >> pidText >> name >> state && state != "Z";
}

} // namespace

TEST(HostCommand, RunsTheProgramWithItsArgumentsAsGiven)
{
    // The "sh" after the script becomes $0, and the four arguments behind it become "$@". printf
    // repeats its format for each one, so the empty argument shows up as a lone "|", and an
    // unexpanded $HOME proves that no extra shell was involved. Exit status 3 still counts as
    // completed.
    const auto r = HostCommand::Run("/bin/sh", {"-c", "printf '%s|' \"$@\"; exit 3", "sh", "a b", "$HOME", ";", ""},
                                    10000, 1 << 20);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.finished);
    EXPECT_FALSE(r.signalled);
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_EQ(r.output, "a b|$HOME|;||");
    EXPECT_TRUE(r.completed());
}

TEST(HostCommand, FailuresAreNeverSuccesses)
{
    const struct
    {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        size_t maxOutput;
        bool started;
        bool finished;
        bool signalled;
        bool cut;
    } rows[] = {
        {"missing program", nuvtest::root() + "/bin/none", {}, 100, false, false, false, false},
        {"killed by a signal", "/bin/sh", {"-c", "kill -9 $$"}, 100, true, true, true, false},
        {"output past the limit",
         "/bin/sh",
         {"-c", "while :; do echo 0123456789; done"},
         1000,
         true,
         false,
         true,
         true},
    };
    for (const auto& r : rows) {
        const auto run = HostCommand::Run(r.program, r.args, 10000, r.maxOutput);
        EXPECT_EQ(run.started, r.started) << r.name;
        EXPECT_EQ(run.finished, r.finished) << r.name;
        EXPECT_EQ(run.signalled, r.signalled) << r.name;
        EXPECT_EQ(run.outputCut, r.cut) << r.name;
        EXPECT_LE(run.output.size(), r.maxOutput) << r.name;
        EXPECT_FALSE(run.completed()) << r.name;
    }
}

TEST(HostCommand, ATimeLimitEndsTheWholeGroup)
{
    nuvtest::ScopedEnv scale("NUV_TIME_SCALE", "10");
    // The shell writes the pid before it prints "started", so the output check below also shows
    // that the file is there to read.
    const std::string pidFile = nuvtest::root() + "/background.pid";
    CStopwatch watch;
    watch.start();
    // A child that ignores TERM, with a grandchild in the background: KILL ends both.
    const auto r = HostCommand::Run(
        "/bin/sh", {"-c", "trap '' TERM; sleep 300 & echo $! > \"$1\"; echo started; wait", "sh", pidFile}, 3000,
        1 << 20);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.finished);
    EXPECT_EQ(r.output, "started\n");
    EXPECT_GE(watch.elapsedMs(), 3000);
    // The upper bound is the limit, the grace period between TERM and KILL, and 3000 ms of slack.
    EXPECT_LT(watch.elapsedMs(), 3000 + HostCommand::kTerminateGraceMs + 3000);
    const int background = std::stoi(nuvtest::readFile(pidFile));
    // KILL takes effect asynchronously and the grandchild is not ours to wait for, so its end is
    // polled for up to 100 rounds.
    for (int i = 0; i < 100 && running(background); ++i) {
        CClock::sleepMs(100);
    }
    EXPECT_FALSE(running(background));
}

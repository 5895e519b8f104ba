/*
 * Runs short shell scripts through runChild() and checks what it reports: output, exit code or
 * signal, the time limit, and the end of processes left behind. shell() prepares a child that the
 * tests adjust before the run, and ended() looks a process up in /proc.
 */
#include "childprocess.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

namespace {

// The script is one argument of "sh -c", so it needs no further quoting. The environment is passed
// on so that the shell finds programs such as grep and sleep through PATH.
nuvtest::ChildProcess shell(const std::string& script)
{
    nuvtest::ChildProcess child;
    child.arguments = {"/bin/sh", "-c", script};
    child.environment = nuvtest::currentEnvironment();
    return child;
}

// Gone, or a zombie that nothing can run again.
bool ended(const std::string& pid)
{
    const std::string stat = nuvtest::readFile("/proc/" + pid + "/stat");
    // The command name stands in parentheses and may itself hold a ')', so the last one is taken.
    // In "42 (sleep) Z 1" the three characters after it are " Z ", a zombie.
    const size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.compare(close + 1, 3, " Z ") == 0);
}

} // namespace

TEST(ChildProcess, FeedsInputAndReadsBackOutputAndStatus)
{
    // The script writes to standard error between two lines of standard output, so the first row
    // also checks that the merged text keeps the order of writing.
    const char script[] = "read line; echo \"got $line\"; echo \"$CHILD_WORD\" >&2; echo after; exit 3";
    struct Row
    {
        bool separate;
        const char* output;
        const char* errors;
    } rows[] = {{false, "got hello\nword\nafter\n", ""}, {true, "got hello\nafter\n", "word\n"}};
    for (const Row& row : rows) {
        nuvtest::ChildProcess child = shell(script);
        // The script reads one line and exits, so the run must also cope with input that is never
        // consumed.
        child.input = "hello\nnot read\n";
        child.separateStderr = row.separate;
        nuvtest::setEnvironment(child.environment, "CHILD_WORD", "word");
        const nuvtest::ChildResult result = nuvtest::runChild(child);
        EXPECT_TRUE(result.started);
        EXPECT_EQ(result.exitCode, 3) << row.separate;
        EXPECT_EQ(result.signal, 0) << row.separate;
        EXPECT_FALSE(result.timedOut) << row.separate;
        EXPECT_EQ(result.output, row.output) << row.separate;
        EXPECT_EQ(result.errors, row.errors) << row.separate;
    }
}

TEST(ChildProcess, RunsInTheGivenDirectoryWithSignalsAsAShellLeavesThem)
{
    // "$$" is the shell's own process id, so the mask read from /proc is the one the child was
    // started with. The first output line is the directory, and the mask follows the only colon
    // expected.
    nuvtest::ChildProcess child = shell("pwd; grep '^SigIgn:' /proc/$$/status");
    child.workingDirectory = nuvtest::root();
    const nuvtest::ChildResult result = nuvtest::runChild(child);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output.substr(0, result.output.find('\n')), nuvtest::root());
    // The test program ignores SIGPIPE (13); the child must not inherit that.
    const unsigned long long ignored = std::stoull(result.output.substr(result.output.find(':') + 1), nullptr, 16);
    // Signal n is bit n - 1 of the mask, so SIGPIPE, 13, is bit 12, or hexadecimal 1000.
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << result.output;
}

TEST(ChildProcess, TimeLimitEndsTheGroupWithTermThenKill)
{
    struct Row
    {
        const char* script;
        // The plain sleep dies of SIGTERM. In the second row the shell ignores SIGTERM and sleep
        // inherits that, so only the SIGKILL that follows can end the run.
        int signal;
    } rows[] = {{"sleep 30", SIGTERM}, {"trap '' TERM; sleep 30", SIGKILL}};
    for (const Row& row : rows) {
        nuvtest::ChildProcess child = shell(row.script);
        child.timeLimitMs = 200;
        const auto start = std::chrono::steady_clock::now();
        const nuvtest::ChildResult result = nuvtest::runChild(child);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(result.timedOut) << row.script;
        EXPECT_EQ(result.exitCode, -1) << row.script;
        EXPECT_EQ(result.signal, row.signal) << row.script;
        // The bound lies well above the 200 ms limit and well below the 30 seconds of sleep, so it
        // fails if the run waits for the script to finish.
        EXPECT_LT(took, std::chrono::seconds(10)) << row.script;
    }
}

TEST(ChildProcess, WhatTheChildLeavesInItsGroupEndsWithIt)
{
    // The background sleep holds standard output open; the run must not wait for it.
    const auto start = std::chrono::steady_clock::now();
    const nuvtest::ChildResult result = nuvtest::runChild(shell("sleep 30 & echo $!"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(result.exitCode, 0);
    const std::string pid = result.output.substr(0, result.output.find('\n'));
    ASSERT_FALSE(pid.empty());
    // The signal and the end of the process are not one moment, so the check polls for up to 5
    // seconds. A zombie counts as ended, because this test is not the parent that could reap it.
    EXPECT_TRUE(nuvtest::waitUntil([&] { return ended(pid); }, 5000)) << "sleep " << pid << " survived";
}

TEST(ChildProcess, AProgramThatCannotBeStartedIsReported)
{
    nuvtest::ChildProcess child;
    // The path names a program that the test never creates in the case's root, so the start has to
    // fail.
    child.arguments = {nuvtest::root() + "/no-such-program"};
    EXPECT_FALSE(nuvtest::runChild(child).started);
}

/*
 * Runs the CGlobal process runners, liveness check, console printing and sleep helper against real
 * child processes, mostly one-line shell scripts. The runner tests share the LoggedTest fixture
 * and search its log with logged(), so loops clear m_syslog before each case. Limits passed to the
 * runners count program time, which NUV_TIME_SCALE speeds up; the bounds on realMsSince() count
 * real time and show that a long limit really was shortened. Output variables often start with a
 * marker value, which tells an untouched variable from an overwritten one.
 */
#include "processtest.h"

#include "cclock.h"

#include <QDateTime>
#include <QRegExp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using processtest::LoggedTest;

class ProcessRunners : public LoggedTest
{
};
using processtest::rootPath;

namespace {
const QString kShell = QStringLiteral("/bin/sh");

// The script stays one argument after -c, so the shell parses it and the runner passes it on
// whole. The text is read as UTF-8.
QStringList shell(const char* script)
{
    return {QStringLiteral("-c"), QString::fromUtf8(script)};
}

// Reads the steady clock directly, so neither NUV_TIME_SCALE nor a change of the wall clock alters
// the result.
qint64 realMsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// What the process prints on standard output while fn runs.
template <typename Fn> std::string captureStdout(Fn fn)
{
    const std::string file = nuvtest::root() + "/stdout.txt";
    // Text already buffered must go to the old output now; otherwise it would land in the file and
    // look like output of fn.
    std::fflush(stdout);
    // The duplicate keeps the original output reachable, because dup2 below replaces descriptor 1.
    const int saved = ::dup(STDOUT_FILENO);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
    fn();
    // This flush must come before descriptor 1 is switched back, or text still buffered by fn
    // would miss the file.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    return nuvtest::readFile(file);
}

// Polls every 20 ms of real time, since a killed process may take a moment to vanish. A realMs of
// zero or less gives false without one check.
bool waitUntilGone(qint64 pid, int realMs)
{
    const auto start = std::chrono::steady_clock::now();
    while (realMsSince(start) < realMs) {
        if (!CGlobal::isProcessAlive(pid)) {
            return true;
        }
        ::usleep(20000);
    }
    return false;
}
} // namespace

TEST_F(ProcessRunners, CapturedOutputIsTrimmedAndMergedWhereAsked)
{
    // The marker shows that the runners replace old content: err must be empty after the merged
    // run, not merely unused.
    QByteArray out = "untouched";
    QByteArray err = "untouched";
    // The shell receives a backslash and an n, which its printf turns into a line feed. The child
    // thus writes a line feed, two spaces, "done" and a line feed, and only "done" is left after
    // trimming.
    ASSERT_TRUE(CGlobal::runProcessCaptureOutput(QString(), kShell, shell("printf '\\n  done\\n'"), out, 5000));
    EXPECT_EQ(out, QByteArray("done"));

    ASSERT_TRUE(
        CGlobal::runProcessCaptureOutputAndError(QString(), kShell, shell("echo out; echo err >&2"), out, err, 5000));
    // Only the presence of both texts is checked, so the test does not depend on how the two
    // streams interleave.
    EXPECT_TRUE(out.contains("out") && out.contains("err")) << out.constData();
    EXPECT_TRUE(err.isEmpty());

    // Starting at -1 proves that the 3 below was written by the runner. A nonzero exit code still
    // counts as a successful run here.
    int code = -1;
    ASSERT_TRUE(
        CGlobal::runProcessWithExitCode(QString(), kShell, shell("echo o; echo e >&2; exit 3"), out, err, code, 5000));
    EXPECT_EQ(out, QByteArray("o"));
    EXPECT_EQ(err, QByteArray("e"));
    EXPECT_EQ(code, 3);
}

TEST_F(ProcessRunners, WorkingDirectoryAndArgumentsReachTheChildUnchanged)
{
    const QString dir = rootPath("/opt/nuv/tmp");
    // After -c and the script, the next word becomes $0, so "sh" is not part of "$@". The shell's
    // printf repeats its format for each remaining argument, so a word that was split, dropped or
    // expanded on the way changes the pattern of angle brackets.
    const QStringList args = {QStringLiteral("-c"),       QStringLiteral("pwd; printf '<%s>' \"$@\""),
                              QStringLiteral("sh"),       QStringLiteral("a b"),
                              QStringLiteral("'q\"$(x)"), QString(),
                              QStringLiteral("ü")};
    QByteArray out;
    ASSERT_TRUE(CGlobal::runProcessCaptureOutput(dir, kShell, args, out, 5000));
    // Only the ends are trimmed: the line feed between the output of pwd and that of printf
    // remains.
    EXPECT_EQ(QString::fromUtf8(out), dir + QStringLiteral("\n<a b><'q\"$(x)><><ü>"));
}

TEST_F(ProcessRunners, TimeOutEndsTheWholeProcessGroupAndIsReported)
{
    // The child starts a grandchild that ignores TERM; both must be gone afterwards.
    nuvtest::ScopedEnv scale("NUV_TIME_SCALE", "10");
    const std::string pidFile = nuvtest::root() + "/grandchild.pid";
    // An ignored signal stays ignored across exec, so the sleep does not react to TERM. exec also
    // keeps the process id, so the value of $! written to the file is the id of the sleep itself.
    // The final wait keeps the shell running until the limit strikes.
    const QString script =
        QStringLiteral("(trap '' TERM; exec sleep 60) & echo $! > '%1'; wait").arg(QString::fromStdString(pidFile));
    QByteArray out;
    QByteArray err;
    int code = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(
        CGlobal::runProcessWithExitCode(QString(), kShell, {QStringLiteral("-c"), script}, out, err, code, 3000));
    // At scale 10 the limit of 3000 ms passes in about 300 ms of real time, which leaves ample
    // room below this bound.
    EXPECT_LT(realMsSince(start), 5000);
    EXPECT_TRUE(logged("Timeout occurred = 3000"));
    const qint64 grandchild = QByteArray::fromStdString(nuvtest::readFile(pidFile)).trimmed().toLongLong();
    // An empty or unreadable number converts to 0, and isProcessAlive(0) is false, so without this
    // check the next one could pass with no grandchild at all.
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(waitUntilGone(grandchild, 3000)) << "grandchild " << grandchild << " survived";
}

TEST_F(ProcessRunners, ATimeOutOfZeroOrLessIsTheDefaultNotForever)
{
    // At scale 100 the default limit of 30000 ms lasts about 300 ms of real time, while the child
    // would sleep for 600 real seconds.
    nuvtest::ScopedEnv scale("NUV_TIME_SCALE", "100");
    for (int timeout : {0, -1}) {
        // Without clearing, the entry from the first pass would satisfy the check in the second.
        m_syslog.clear();
        QByteArray out;
        QByteArray err;
        int code = -1;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(CGlobal::runProcessWithExitCode(QString(), QStringLiteral("sleep"), {QStringLiteral("600")}, out,
                                                     err, code, timeout))
            << timeout;
        EXPECT_LT(realMsSince(start), 5000) << timeout;
        EXPECT_TRUE(logged("Timeout occurred = 30000")) << timeout;
        // The runner without an exit code follows the same rule; a wait without limit would hang
        // here for ten minutes.
        EXPECT_FALSE(
            CGlobal::runProcessCaptureOutput(QString(), QStringLiteral("sleep"), {QStringLiteral("600")}, out, timeout))
            << timeout;
    }
}

TEST_F(ProcessRunners, FailuresOfTheChildGiveFalse)
{
    // Set once for all rows, so a failed call that writes to it also breaks the check in the next
    // row.
    QByteArray out = "untouched";
    QByteArray err;
    int code = 0;
    struct Row
    {
        const char* name;
        QString program;
        QStringList args;
        // Tells a child that failed at once from one stopped by the limit. A missing program and a
        // death by signal must not be logged as a timeout; cat without arguments reads its input
        // until the 500 ms are over.
        bool logsTimeout;
    } rows[] = {
        {"missing program", QStringLiteral("no-such-program-nuvtest"), {}, false},
        {"killed by a signal", kShell, shell("kill -9 $$"), false},
        {"waits for input that never comes", QStringLiteral("cat"), {}, true},
    };
    for (const Row& row : rows) {
        m_syslog.clear();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(CGlobal::runProcessWithExitCode(QString(), row.program, row.args, out, err, code, 500))
            << row.name;
        EXPECT_LT(realMsSince(start), 4000) << row.name;
        EXPECT_EQ(logged("Timeout occurred"), row.logsTimeout) << row.name;
        EXPECT_EQ(out, QByteArray("untouched")) << row.name;
        EXPECT_FALSE(CGlobal::runProcessCaptureOutput(QString(), row.program, row.args, out, 500)) << row.name;
    }
}

TEST_F(ProcessRunners, InputAndRootDirectoryReachTheChild)
{
    QByteArray out;
    QByteArray err;
    int code = -1;
    // The child reads exactly what was written: the input and one line feed.
    ASSERT_TRUE(CGlobal::runProcessWithInput(QString(), kShell, shell("head -c 2 | od -An -c"), "Y", out, err, code,
                                             5000, QString(), false));
    // head takes the two bytes "Y" and line feed, and od prints them as Y and \n with padding.
    // simplified() reduces the padding to single spaces.
    EXPECT_EQ(out.simplified(), QByteArray("Y \\n"));
    // The input is all there is: a child reading to the end gets it and finishes.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(CGlobal::runProcessWithInput(QString(), kShell, shell("cat; echo end"), "Y", out, err, code, 20000,
                                             QString(), false));
    EXPECT_EQ(out, QByteArray("Y\nend"));
    // The real time is far below the limit of 20000 ms, so the child ended by itself on reaching
    // the end of its input.
    EXPECT_LT(realMsSince(start), 10000);
    // Kept open, the input does not end while the child runs: the line arrives, and a
    // child that reads on waits for more.
    ASSERT_TRUE(CGlobal::runProcessWithInput(QString(), kShell, shell("head -n 1; echo got"), "Y", out, err, code,
                                             20000, QString(), false, true));
    EXPECT_EQ(out, QByteArray("Y\ngot"));
    // The same script as above now fails: cat never sees an end, so the 500 ms run out.
    EXPECT_FALSE(CGlobal::runProcessWithInput(QString(), kShell, shell("cat; echo end"), "Y", out, err, code, 500,
                                              QString(), false, true));
    // A child that closes its input while more is on the way: the write fails, the
    // runner (and this process) live on and the child's end counts.
    ASSERT_TRUE(CGlobal::runProcessWithInput(QString(), kShell, shell("exec 0<&-; sleep 0.2; exit 3"),
                                             QByteArray(1 << 20, 'k'), out, err, code, 20000, QString(), false, true));
    // The input is 1048576 bytes, more than a pipe usually buffers, so writing is still under way
    // when the child closes its end. The code 3 shows that the failed write did not hide how the
    // child ended.
    EXPECT_EQ(code, 3);

    // expected lists XUP_ROOT, then ZQXUP_ROOT. shortName selects the first, otherwise the second
    // is set, and with no root neither is.
    struct Row
    {
        QString root;
        bool shortName;
        const char* expected;
    } rows[] = {
        {QStringLiteral("/r1"), false, "unset:/r1"},
        {QStringLiteral("/r2"), true, "/r2:unset"},
        {QString(), true, "unset:unset"},
    };
    // Both names are cleared in this process first, as a value inherited by the child would look
    // like one set by the runner.
    nuvtest::ScopedEnv noXup("XUP_ROOT", nullptr);
    nuvtest::ScopedEnv noZqxup("ZQXUP_ROOT", nullptr);
    // Shows that the child gets the inherited environment plus the root variable, not a new
    // environment holding that variable alone.
    nuvtest::ScopedEnv marker("NUVTEST_INHERITED", "kept");
    for (const Row& row : rows) {
        ASSERT_TRUE(CGlobal::runProcessWithInput(
            QString(), kShell,
            shell("head -c 1 >/dev/null; echo \"${XUP_ROOT-unset}:${ZQXUP_ROOT-unset}:$NUVTEST_INHERITED\""), "", out,
            err, code, 5000, row.root, row.shortName));
        EXPECT_EQ(out, QByteArray(row.expected) + ":kept") << row.expected;
    }
}

TEST_F(ProcessRunners, TermRunnerSetsVt100AndDropsOutput)
{
    const QString file = rootPath("/term.txt");
    // This runner hands back no output, so the child reports TERM through a file, whose path
    // arrives as $1.
    EXPECT_TRUE(CGlobal::runProcessWithTerm(
        QString(), kShell,
        {QStringLiteral("-c"), QStringLiteral("echo noise; echo \"$TERM\" > \"$1\""), QStringLiteral("sh"), file},
        5000));
    EXPECT_EQ(nuvtest::readFile(file.toStdString()), "vt100\n");
}

TEST_F(ProcessRunners, DetachedProgramOutlivesItsStarterAndIsNotItsChild)
{
    const QString file = rootPath("/detached.txt");
    qint64 pid = -1;
    // The shell writes its own id and directory, then exec turns it into the sleep under the same
    // id. The returned pid can therefore be compared with the file and still be alive afterwards.
    ASSERT_TRUE(CGlobal::startDetachedProcess(
        rootPath("/opt/nuv/tmp"), kShell,
        {QStringLiteral("-c"), QStringLiteral("echo \"$$ $(pwd)\" > \"$1\"; echo to-null; exec sleep 30"),
         QStringLiteral("sh"), file},
        pid));
    ASSERT_GT(pid, 0);
    // Waits at most 200 times 10 ms. The redirection creates the file before echo fills it, hence
    // the extra pause after the loop.
    for (int i = 0; i < 200 && !nuvtest::exists(file.toStdString()); ++i) {
        ::usleep(10000);
    }
    ::usleep(50000);
    EXPECT_EQ(QString::fromStdString(nuvtest::readFile(file.toStdString())).trimmed(),
              QStringLiteral("%1 %2").arg(pid).arg(rootPath("/opt/nuv/tmp")));
    EXPECT_TRUE(CGlobal::isProcessAlive(pid));
    int status = 0;
    // For a running child waitpid would return 0; -1 means that this process has no such child.
    EXPECT_EQ(::waitpid(static_cast<pid_t>(pid), &status, WNOHANG), -1) << "the program is a child of the starter";
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    EXPECT_TRUE(waitUntilGone(pid, 3000));

    // Both failures, a missing program and a missing working directory, must leave the caller's
    // pid as it was.
    qint64 untouched = 42;
    EXPECT_FALSE(CGlobal::startDetachedProcess(QString(), QStringLiteral("no-such-program-nuvtest"), {}, untouched));
    EXPECT_FALSE(CGlobal::startDetachedProcess(rootPath("/no/such/dir"), kShell, shell("true"), untouched));
    EXPECT_EQ(untouched, 42);
}

TEST(ProcessLiveness, OwnProcessIsAliveAReapedOneIsNot)
{
    EXPECT_TRUE(CGlobal::isProcessAlive(::getpid()));
    const pid_t child = ::fork();
    // _exit skips exit handlers and stdio buffers copied from the parent, so the child cannot
    // repeat test output.
    if (child == 0) {
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    // waitpid has collected the child, so its id no longer names even a zombie.
    EXPECT_FALSE(CGlobal::isProcessAlive(child));
    // For kill(), 0 and -1 address groups of processes, so a bare existence test by signal could
    // wrongly report them as alive.
    EXPECT_FALSE(CGlobal::isProcessAlive(0));
    EXPECT_FALSE(CGlobal::isProcessAlive(-1));
}

TEST(ConsoleOutput, TextIsDataAndNewlineIsOptional)
{
    const std::string printed = captureStdout([] {
        // The percent signs must come out literally, which they would not if the text were used as
        // a format. The "!" of the second call lands on the same line because the first call asked
        // for no newline.
        CGlobal::printToConsole(QStringLiteral("100%d %s ü"), false);
        CGlobal::printToConsole(QStringLiteral("!"), true);
    });
    EXPECT_EQ(printed, "100%d %s ü!\n");

    const std::string stamped = captureStdout([] { CGlobal::printTimestamped(QStringLiteral("started")); });
    // exactMatch covers the whole text, so anything before the time or after the line feed fails.
    EXPECT_TRUE(
        QRegExp(QStringLiteral("\\d\\d:\\d\\d:\\d\\d:\\d{3}::started\n")).exactMatch(QString::fromStdString(stamped)))
        << stamped;
}

TEST(SleepHelper, SleepsProgramTimeAndIgnoresNonPositiveValues)
{
    nuvtest::ScopedEnv scale("NUV_TIME_SCALE", "10");
    CStopwatch watch;
    watch.start();
    CGlobal::sleepMilliseconds(1500);
    EXPECT_GE(watch.elapsedMs(), 1500);
    // At scale 10 the sleep takes about 150 ms of real time. Sleeping 1500 real milliseconds would
    // count as 15000 of program time and miss this bound.
    EXPECT_LT(watch.elapsedMs(), 15000);

    const auto start = std::chrono::steady_clock::now();
    CGlobal::sleepMilliseconds(-5);
    CGlobal::sleepMilliseconds(0);
    // Measured in real time: neither value may cause a noticeable wait.
    EXPECT_LT(realMsSince(start), 50);
}

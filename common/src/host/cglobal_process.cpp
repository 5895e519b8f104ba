/*
 * Runs child programs, either waiting for their results or detached, and offers small helpers for
 * console output, sleeping and checking a pid. Every waiting runner goes through runChild, which
 * starts the child, feeds it, waits and fills a RunResult; the runners differ in channels,
 * environment and input, and they return true for a normal exit whatever the exit code.
 * startDetachedProcess instead forks twice: one pipe tells the middle process whether the exec
 * worked, the other brings the pid back to the caller.
 */
#include "cchildprocess.h"
#include "cclock.h"
#include "cglobal.h"
#include "clogger.h"

#include <QDateTime>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTextCodec>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
const qint64 kStartTimeoutMs = 30000;
// What a finish time-out of 0 or less stands for: no runner waits without end.
const int kDefaultFinishTimeoutMs = 30000;

// Merged puts standard error into the output; Discarded sends both to the null device, so nothing
// is collected.
enum class Channels { Separate, Merged, Discarded };

// finished is true only after a normal exit. Neither finished nor timedOut means that the start
// failed or the child ended abnormally; exitCode then still holds its initial 0 and says nothing.
struct RunResult
{
    bool finished = false;
    bool timedOut = false;
    int timeoutMs = 0; // the finish time-out that applied
    QByteArray output;
    QByteArray error;
    int exitCode = 0;
};

enum class InputEnd { Closed, KeptOpen };

// The common road of every waiting runner: start, optionally feed, wait, collect.
RunResult runChild(const QString& workingDirectory, const QString& program, const QStringList& arguments,
                   Channels channels, int timeoutMs, const QProcessEnvironment* environment, const QByteArray* input,
                   InputEnd inputEnd = InputEnd::Closed)
{
    RunResult result;
    // A value of 5000 is used as it is, while 0 or -1 gives 30000. The start has its own limit on
    // top of this.
    result.timeoutMs = timeoutMs > 0 ? timeoutMs : kDefaultFinishTimeoutMs;
    CChildProcess child;
    child.setWorkingDirectory(workingDirectory);
    if (channels == Channels::Merged) {
        child.setProcessChannelMode(QProcess::MergedChannels);
    } else if (channels == Channels::Discarded) {
        child.setStandardOutputFile(QProcess::nullDevice());
        child.setStandardErrorFile(QProcess::nullDevice());
    }
    if (environment != nullptr) {
        child.setProcessEnvironment(*environment);
    }
    if (!child.startAndWait(program, arguments, kStartTimeoutMs)) {
        return result;
    }
    if (input != nullptr) {
        // The newline is always added, so even an empty input sends one line.
        child.write(*input + '\n');
        // Nothing more will come: a child that reads to the end must not wait for its
        // time-out. One that reads on keeps the pipe until it has ended.
        if (inputEnd == InputEnd::Closed) {
            child.closeWriteChannel();
        }
    }
    if (!child.waitForEnd(result.timeoutMs)) {
        result.timedOut = true;
        return result;
    }
    if (!child.exitedNormally()) {
        return result;
    }
    result.finished = true;
    if (channels != Channels::Discarded) {
        // Whitespace is stripped at both ends, so 7.0 with a newline becomes plain 7.0; callers do
        // not get the raw bytes.
        result.output = child.readAllStandardOutput().trimmed();
        result.error = child.readAllStandardError().trimmed();
    }
    result.exitCode = child.exitCode();
    return result;
}

// Hands a finished child's results out; an unfinished one only logs a time-out.
bool takeResults(const RunResult& result, QByteArray& output, QByteArray& error, int& exitCode)
{
    // output, error and exitCode keep the caller's values when this returns false.
    if (!result.finished) {
        if (result.timedOut) {
            NUV_INFO(QStringLiteral("Timeout occurred = %1 \n").arg(result.timeoutMs));
        }
        return false;
    }
    output = result.output;
    error = result.error;
    exitCode = result.exitCode;
    return true;
}
} // namespace

bool CGlobal::runProcessCaptureOutput(const QString& workingDirectory, const QString& program,
                                      const QStringList& arguments, QByteArray& output, int timeoutMs)
{
    const RunResult r = runChild(workingDirectory, program, arguments, Channels::Separate, timeoutMs, nullptr, nullptr);
    if (r.finished) {
        output = r.output;
    }
    return r.finished;
}

bool CGlobal::runProcessCaptureOutputAndError(const QString& workingDirectory, const QString& program,
                                              const QStringList& arguments, QByteArray& output, QByteArray& error,
                                              int timeoutMs)
{
    const RunResult r = runChild(workingDirectory, program, arguments, Channels::Merged, timeoutMs, nullptr, nullptr);
    if (r.finished) {
        output = r.output;
        error.clear();
    }
    return r.finished;
}

bool CGlobal::runProcessWithExitCode(const QString& workingDirectory, const QString& program,
                                     const QStringList& arguments, QByteArray& output, QByteArray& error, int& exitCode,
                                     int timeoutMs)
{
    const RunResult r = runChild(workingDirectory, program, arguments, Channels::Separate, timeoutMs, nullptr, nullptr);
    return takeResults(r, output, error, exitCode);
}

bool CGlobal::runProcessWithInput(const QString& workingDirectory, const QString& program, const QStringList& arguments,
                                  const QByteArray& input, QByteArray& output, QByteArray& error, int& exitCode,
                                  int timeoutMs, const QString& rootDirectory, bool shortName, bool keepInputOpen)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const bool setRoot = !rootDirectory.isEmpty();
    if (setRoot) {
        environment.insert(shortName ? QStringLiteral("XUP_ROOT") : QStringLiteral("ZQXUP_ROOT"), rootDirectory);
    }
    // With a null environment the child inherits this process's own; the changed copy is passed
    // only when a root directory was given.
    const RunResult r =
        runChild(workingDirectory, program, arguments, Channels::Separate, timeoutMs, setRoot ? &environment : nullptr,
                 &input, keepInputOpen ? InputEnd::KeptOpen : InputEnd::Closed);
    return takeResults(r, output, error, exitCode);
}

bool CGlobal::runProcessWithTerm(const QString& workingDirectory, const QString& program, const QStringList& arguments,
                                 int timeoutMs)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TERM"), QStringLiteral("vt100"));
    // The exit code is not looked at: a program that ends normally with 1 still gives true.
    return runChild(workingDirectory, program, arguments, Channels::Discarded, timeoutMs, &environment, nullptr)
        .finished;
}

namespace {
// Everything the detached child needs, prepared before fork: after it only
// async-signal-safe calls may run.
struct ExecPlan
{
    QByteArray path;
    QByteArray directory;
    std::vector<QByteArray> arguments;
    // Points into the buffers of arguments, so arguments must be complete before argv is filled
    // and must not change until the exec.
    std::vector<char*> argv;
};

bool writeAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Returns the bytes received, fewer than size when the other end closed or the read failed; 0
// tells the middle process that the exec succeeded.
ssize_t readFull(int fd, void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, p + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Runs in the grandchild. A successful execv closes reportFd, which was opened with O_CLOEXEC,
// with nothing written to it; a failed chdir or execv first writes its errno there.
[[noreturn]] void execDetached(const ExecPlan& plan, int reportFd)
{
    if (!plan.directory.isEmpty() && ::chdir(plan.directory.constData()) != 0) {
        const int e = errno;
        writeAll(reportFd, &e, sizeof e);
        ::_exit(127);
    }
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        // If null itself landed on 0, 1 or 2, it is now a standard stream and must stay open.
        if (null > STDERR_FILENO) {
            ::close(null);
        }
    }
    ::signal(SIGPIPE, SIG_DFL);
    // An ignored SIGPIPE and a blocked signal mask both survive execv, so the program would
    // inherit them without this reset.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(plan.path.constData(), plan.argv.data());
    const int e = errno;
    writeAll(reportFd, &e, sizeof e);
    ::_exit(127);
}
} // namespace

bool CGlobal::startDetachedProcess(const QString& workingDirectory, const QString& program,
                                   const QStringList& arguments, qint64& pid)
{
    ExecPlan plan;
    QString resolved = program;
    // A bare name is searched in PATH. A name with a slash is used as given; if relative, execv
    // resolves it after the chdir, so from workingDirectory when one is set.
    if (!program.contains(QLatin1Char('/'))) {
        resolved = QStandardPaths::findExecutable(program);
        if (resolved.isEmpty()) {
            return false;
        }
    }
    QTextCodec::setCodecForLocale(QTextCodec::codecForMib(106));
    plan.path = QFile::encodeName(resolved);
    plan.directory = QFile::encodeName(workingDirectory);
    plan.arguments.push_back(QFile::encodeName(program));
    for (const QString& a : arguments) {
        plan.arguments.push_back(a.toLocal8Bit());
    }
    for (QByteArray& a : plan.arguments) {
        plan.argv.push_back(a.data());
    }
    plan.argv.push_back(nullptr);

    int pidPipe[2];
    if (::pipe2(pidPipe, O_CLOEXEC) != 0) {
        return false;
    }
    const pid_t middle = ::fork();
    if (middle < 0) {
        ::close(pidPipe[0]);
        ::close(pidPipe[1]);
        return false;
    }
    if (middle == 0) {
        // The middle process gives the program a session of its own and leaves, so the
        // program is nobody's child here and outlives this process.
        ::close(pidPipe[0]);
        ::setsid();
        int execPipe[2];
        qint64 started = -1;
        if (::pipe2(execPipe, O_CLOEXEC) == 0) {
            const pid_t grandchild = ::fork();
            if (grandchild == 0) {
                ::close(execPipe[0]);
                execDetached(plan, execPipe[1]);
            }
            ::close(execPipe[1]);
            // The write end had to be closed here first: as long as this process held it, the read
            // below would never see the end of file.
            int execError = 0;
            // End of file without a report means the exec succeeded.
            if (grandchild > 0 && readFull(execPipe[0], &execError, sizeof execError) == 0) {
                // A missing program makes execv fail with ENOENT; that number arrives in the pipe,
                // this line is skipped and started stays -1.
                started = grandchild;
            }
            ::close(execPipe[0]);
        }
        writeAll(pidPipe[1], &started, sizeof started);
        ::_exit(0);
    }
    ::close(pidPipe[1]);
    qint64 started = -1;
    const bool reported = readFull(pidPipe[0], &started, sizeof started) == static_cast<ssize_t>(sizeof started);
    ::close(pidPipe[0]);
    int status = 0;
    // Collects the middle process so that it does not remain as a zombie; an interrupted wait is
    // repeated.
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    if (!reported || started <= 0) {
        return false;
    }
    pid = started;
    return true;
}

bool CGlobal::isProcessAlive(qint64 pid)
{
    // 0 and negative ids name process groups, not a process.
    if (pid <= 0) {
        return false;
    }
    // Signal 0 delivers nothing and only checks the pid. EPERM means that the process exists but
    // may not be signalled by this user, so only ESRCH counts as gone.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

void CGlobal::printToConsole(const QString& text, bool newline)
{
    const QByteArray utf8 = text.toUtf8();
    // The text is an argument, not the format, so percent signs in it print as they are.
    std::printf(newline ? "%s\n" : "%s", utf8.constData());
    QTextCodec::setCodecForLocale(QTextCodec::codecForMib(106));
}

void CGlobal::printTimestamped(const QString& text)
{
    printToConsole(QTime::currentTime().toString(QStringLiteral("hh:mm:ss:zzz")) + QStringLiteral("::") + text, true);
}

void CGlobal::sleepMilliseconds(int milliseconds)
{
    if (milliseconds <= 0) {
        return;
    }
    const int64_t real = CClock::toRealMs(milliseconds);
    timespec request{};
    // If real is 1500, this gives 1 s and 500000000 ns; the remainder keeps tv_nsec below one
    // second, as nanosleep requires.
    request.tv_sec = static_cast<time_t>(real / 1000);
    request.tv_nsec = static_cast<long>((real % 1000) * 1000000);
    ::nanosleep(&request, nullptr);
}

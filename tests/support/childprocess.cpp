/*
 * Runs a program in a process group of its own, feeds its input, collects its output and enforces
 * a time limit, all in one thread. runChild() forks, learns through a close-on-exec pipe whether
 * the exec succeeded, and then loops over poll() until the child has ended and its pipes are
 * closed or a grace period is over. The child is reaped only after that loop, because the signals
 * go to its group by number. currentEnvironment() and setEnvironment() prepare the environment a
 * caller passes in.
 */
#include "childprocess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace nuvtest {

namespace {

using Clock = std::chrono::steady_clock;
// With a limit of 500 ms, SIGTERM goes out at about 500 ms and SIGKILL at about 2500 ms if the
// child still runs. After its end, output is awaited for at most one more second.
const auto kTermGrace = std::chrono::seconds(2);
const auto kDrainGrace = std::chrono::seconds(1);
const int kPollMs = 20;

// Owns one descriptor, with -1 for none, so closing twice is harmless. It cannot be copied, as two
// owners would close the same number.
class Fd
{
public:
    Fd() = default;
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void reset(int fd)
    {
        close();
        m_fd = fd;
    }
    void close()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd = -1;
};

// Close-on-exec keeps the parent's ends out of the new program; otherwise it would hold the write
// end of its own input and never see the end of it. The copies made by dup2 do not carry the flag.
void makePipe(Fd& readEnd, Fd& writeEnd)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
}

void setNonBlocking(const Fd& fd)
{
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
}

// Appends what can be read now; false once the writers have all closed it (or it failed).
bool drain(const Fd& fd, std::string& into)
{
    char buf[65536];
    // Reads until nothing is left, which needs a non-blocking descriptor: on a blocking one the
    // last read would hang while a writer is still open.
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof(buf));
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return n < 0 && errno == EAGAIN;
        }
    }
}

// Whether the child has ended, without reaping it: while its zombie stands, its process
// group id cannot be handed to another process, so the group may still be signalled.
bool ended(pid_t pid)
{
    // Zeroed, because waitid also returns 0 when no child has ended yet; only si_pid tells the two
    // apart.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// The pointers stay valid only while the texts live and are not changed, so the caller keeps both
// until the exec.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (std::string& t : texts) {
        out.push_back(&t[0]);
    }
    out.push_back(nullptr);
    return out;
}

} // namespace

std::vector<std::string> currentEnvironment()
{
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        out.emplace_back(*e);
    }
    return out;
}

// Drops every entry of that name, then adds the new one unless value is null. The "=" in the
// prefix keeps a longer name apart: setting PATH leaves PATHEXT alone. An empty value sets the
// variable to nothing rather than removing it.
void setEnvironment(std::vector<std::string>& environment, const std::string& name, const char* value)
{
    const std::string prefix = name + "=";
    environment.erase(std::remove_if(environment.begin(), environment.end(),
                                     [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; }),
                      environment.end());
    if (value != nullptr) {
        environment.push_back(prefix + value);
    }
}

ChildResult runChild(const ChildProcess& child)
{
    ChildResult result;
    if (child.arguments.empty()) {
        throw std::invalid_argument("runChild needs a program");
    }
    // Copied and turned into pointers before the fork, so that the child allocates no memory
    // between fork and exec.
    std::vector<std::string> arguments = child.arguments;
    std::vector<std::string> environment = child.environment;
    const std::vector<char*> argv = pointers(arguments);
    const std::vector<char*> envp = pointers(environment);
    const char* const directory = child.workingDirectory.empty() ? nullptr : child.workingDirectory.c_str();

    Fd inRead, inWrite, outRead, outWrite, errRead, errWrite, execRead, execWrite;
    makePipe(inRead, inWrite);
    makePipe(outRead, outWrite);
    if (child.separateStderr) {
        makePipe(errRead, errWrite);
    }
    // Closed by a successful exec; a failed one writes its errno first.
    makePipe(execRead, execWrite);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(inRead.get(), STDIN_FILENO);
        ::dup2(outWrite.get(), STDOUT_FILENO);
        ::dup2(child.separateStderr ? errWrite.get() : outWrite.get(), STDERR_FILENO);
        // The test program ignores SIGPIPE; an administrator's shell does not.
        ::signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (directory == nullptr || ::chdir(directory) == 0) {
            ::execve(argv[0], argv.data(), envp.data());
        }
        // Set by chdir or execve, whichever failed; saved before another call can change it.
        const int error = errno;
        (void)!::write(execWrite.get(), &error, sizeof(error));
        ::_exit(127);
    }
    if (pid < 0) {
        return result;
    }
    ::setpgid(pid, pid); // whichever side comes first
    // The parent must drop the child's ends: with its own copy of execWrite open, the read below
    // would never see the end of the pipe, and the output pipes would never report that their
    // writers are gone.
    inRead.close();
    outWrite.close();
    errWrite.close();
    execWrite.close();
    int execError = 0;
    // Blocks until the exec is decided. Zero bytes mean it succeeded; an errno means it failed,
    // and the loop below then collects that child's exit code of 127.
    result.started = ::read(execRead.get(), &execError, sizeof(execError)) == 0;
    execRead.close();
    if (result.started && child.started) {
        child.started(static_cast<int>(pid));
    }

    // A blocking write of a large input could deadlock with a child that is itself blocked on a
    // full output pipe.
    setNonBlocking(inWrite);
    setNonBlocking(outRead);
    if (child.separateStderr) {
        setNonBlocking(errRead);
    }
    size_t written = 0;
    bool inputDone = child.input.empty();
    if (inputDone && !child.holdInput) {
        inWrite.close();
    }

    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(child.timeLimitMs);
    // The maximum stands for "not set", so neither time is reached before it is armed.
    auto killAt = Clock::time_point::max();
    auto drainUntil = Clock::time_point::max();
    bool exited = false;
    for (;;) {
        const auto now = Clock::now();
        if (!exited && ended(pid)) {
            exited = true;
            ::kill(-pid, SIGKILL); // what it left in its group
            drainUntil = now + kDrainGrace;
        }
        // The grace period covers a process that left the group and still holds a pipe. Without
        // separate stderr, errRead is -1 from the start and counts as closed.
        if (exited && ((outRead.get() < 0 && errRead.get() < 0) || now >= drainUntil)) {
            break;
        }
        if (!exited && !result.timedOut && now >= deadline) {
            result.timedOut = true;
            ::kill(-pid, SIGTERM);
            killAt = now + kTermGrace;
        }
        if (!exited && now >= killAt) {
            ::kill(-pid, SIGKILL);
            killAt = Clock::time_point::max();
        }

        std::vector<pollfd> fds;
        // poll skips negative descriptors and reports no events for them, so closed pipes keep
        // their places and the watched ones always start at index 3.
        fds.push_back({outRead.get(), POLLIN, 0});
        fds.push_back({errRead.get(), POLLIN, 0});
        fds.push_back({inputDone ? -1 : inWrite.get(), POLLOUT, 0});
        for (const auto& w : child.watched) {
            fds.push_back({w.first, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), kPollMs) <= 0) {
            continue;
        }
        if (fds[0].revents != 0 && !drain(outRead, result.output)) {
            outRead.close();
        }
        if (fds[1].revents != 0 && !drain(errRead, result.errors)) {
            errRead.close();
        }
        if (fds[2].revents != 0) {
            const ssize_t n = ::write(inWrite.get(), child.input.data() + written, child.input.size() - written);
            if (n > 0) {
                written += static_cast<size_t>(n);
            }
            // A child that closes its input early causes EPIPE, which ends the feeding without
            // failing the run. EAGAIN and EINTR just wait for the next round.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == child.input.size()) {
                inputDone = true;
                if (!child.holdInput) {
                    inWrite.close();
                }
            }
        }
        // A callback has to take what is readable, or poll returns at once on each round.
        for (size_t i = 0; i < child.watched.size(); ++i) {
            if (fds[3 + i].revents != 0) {
                child.watched[i].second();
            }
        }
    }

    int status = 0;
    struct rusage usage = {};
    // Reaps the child, which until now stood as a zombie and kept its group id reserved for the
    // signals above.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.peakRssKb = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    // One last call for data that came in after the final poll, so a callback must cope with
    // finding nothing.
    for (const auto& w : child.watched) {
        w.second();
    }
    return result;
}

} // namespace nuvtest

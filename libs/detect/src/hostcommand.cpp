/*
 * Spawns a program with its output on a pipe, reads until the pipe ends, the time is up or the
 * output grows too long, and then collects the child. One deadline covers both the reading and the
 * wait for the exit. Whatever cuts a run short sets timedOut and goes through endGroup, so Run
 * waits for the child on either road. Small guard objects release the pipe ends and spawn settings
 * on each return, and output read before a cut stays in the result.
 */
#include "detect/hostcommand.h"

#include "cclock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace {

// Closes a descriptor on every road out.
class FdGuard
{
public:
    explicit FdGuard(int fd = -1) : m_fd(fd) {}
    ~FdGuard() { reset(); }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = -1;
    }

private:
    int m_fd;
};

// Spawn settings released with the object.
struct SpawnSetup
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Waits up to ms of program time for the child; true once it has been reaped.
bool reapWithin(pid_t pid, int64_t ms, int& status)
{
    const int64_t deadline = CClock::monotonicMs() + ms;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // An error other than an interruption means there is no child left to wait for, so it ends
        // the wait as well. The check comes before the deadline, so a wait of 0 ms still looks
        // once.
        if (done == pid || (done < 0 && errno != EINTR)) {
            return true;
        }
        if (CClock::monotonicMs() >= deadline) {
            return false;
        }
        CClock::sleepMs(10);
    }
}

// TERM to the group, the grace period, then KILL; the child is always reaped.
void endGroup(pid_t pid, int& status)
{
    ::kill(-pid, SIGTERM);
    if (!reapWithin(pid, HostCommand::kTerminateGraceMs, status)) {
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::kill(-pid, SIGKILL); // whatever the child left behind in its group
}

} // namespace

HostCommand::Result HostCommand::Run(const std::string& program, const std::vector<std::string>& arguments,
                                     int64_t timeoutMs, size_t maxOutput)
{
    Result result;
    int fds[2];
    // With O_CLOEXEC neither end leaks into programs started elsewhere at the same time; a stray
    // copy of the write end would keep the end of the output from being seen. The copy that dup2
    // makes on descriptor 1 does not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return result;
    }
    FdGuard readEnd(fds[0]);
    FdGuard writeEnd(fds[1]);

    std::vector<std::string> argv0{program};
    argv0.insert(argv0.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of argv0, so argv0 must stay unchanged until the spawn.
    for (std::string& a : argv0) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), 1);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Ignored and blocked signals are inherited across exec. Without these defaults and the empty
    // mask, a child could start with TERM ignored and would outlast the grace period.
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGUSR1}) {
        sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    // Group 0 makes the child the leader of a new group numbered like its pid, which is what lets
    // endGroup signal -pid.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ) != 0) {
        return result;
    }
    result.started = true;
    // As long as this process held a write end, read would never report the end of the output.
    writeEnd.reset();

    const int64_t deadline = CClock::monotonicMs() + timeoutMs;
    bool timedOut = false;
    char piece[4096];
    for (;;) {
        const int64_t left = deadline - CClock::monotonicMs();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{readEnd.get(), POLLIN, 0};
        // Waits at most one real second at a time, so the program clock is looked at again
        // regularly; the cap also keeps the value within int.
        const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(CClock::toRealMs(left), 1000)));
        if (n < 0 && errno != EINTR) {
            timedOut = true; // cannot watch the child any longer: end it
            break;
        }
        if (n <= 0) {
            continue;
        }
        const ssize_t got = ::read(readEnd.get(), piece, sizeof(piece));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break; // every writer has closed its end
        }
        // Cannot wrap, since no more than room is ever appended. With a limit of 10000, two pieces
        // of 4096 leave 1808; a third full piece adds 1808 bytes and marks the cut. Output that
        // exactly fills the limit is not cut.
        const size_t room = maxOutput - result.output.size();
        result.output.append(piece, std::min(room, static_cast<size_t>(got)));
        if (static_cast<size_t>(got) > room) {
            result.outputCut = true;
            timedOut = true; // no use in waiting for more: end it now
            break;
        }
    }

    int status = 0;
    if (!timedOut) {
        // The end of the output is not the end of the process: it may close its output and run on,
        // so the exit gets only the time that is left.
        const int64_t left = deadline - CClock::monotonicMs();
        timedOut = !reapWithin(pid, left > 0 ? left : 0, status);
    }
    if (timedOut) {
        endGroup(pid, status);
        // finished stays false and exitStatus -1 here, even if the child answered TERM with an
        // orderly exit.
        result.signalled = WIFSIGNALED(status);
        return result;
    }
    result.finished = true;
    result.signalled = WIFSIGNALED(status);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

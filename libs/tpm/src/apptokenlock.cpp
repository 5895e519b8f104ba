/*
 * Serialises app-token work in two layers: a recursive mutex among the threads of the process, and
 * an flock on one file among processes. A thread's outermost AppTokenLock takes both, nested ones
 * only raise the depth, and the last destructor releases the file lock. The wait for the file is
 * bounded and can fail while the object still exists, so callers must ask Held before using
 * tokens.
 */
#include "tpm/apptokenlock.h"

#include "cclock.h"
#include "crootpath.h"
#include "zqlog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// One flock per process, whatever the nesting depth.
struct ProcessLock
{
    std::recursive_mutex mutex;
    int depth = 0;
    int fd = -1;
};

ProcessLock& processLock()
{
    static ProcessLock lock;
    return lock;
}

// The missing directories of path's parent, 0755 whatever the umask, as the program
// makes its work directory elsewhere.
void makeParents(const std::string& path)
{
    // Skips the leading slash: /a/b/file tries /a, then /a/b. Failures pass silently here, because
    // the second open in openLockFile then fails too.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string dir = path.substr(0, slash);
        if (::mkdir(dir.c_str(), 0755) == 0) {
            ::chmod(dir.c_str(), 0755);
        }
    }
}

int openLockFile(const std::string& path)
{
    // Without O_CLOEXEC a started program would inherit the descriptor and could keep the flock
    // after this process closes its own.
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::open(path.c_str(), flags, S_IRUSR | S_IWUSR);
    if (fd < 0 && errno == ENOENT) {
        makeParents(path);
        fd = ::open(path.c_str(), flags, S_IRUSR | S_IWUSR);
    }
    return fd;
}

// Polls for the lock, as the request lock does, until kWaitMs of program time pass.
// Empty when taken, else why not.
std::string lockWithin(int fd)
{
    CStopwatch waited;
    waited.start();
    int64_t pauseMs = 10;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return std::string();
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            return std::strerror(errno);
        }
        if (waited.hasExpired(AppTokenLock::kWaitMs)) {
            return "another process held it for more than " + std::to_string(AppTokenLock::kWaitMs) + " ms";
        }
        CClock::sleepMs(pauseMs);
        // The pauses run 10, 20, 40, 80, 160 and then 250 ms.
        pauseMs = std::min<int64_t>(pauseMs * 2, 250);
    }
}

int takeLock(const std::string& path)
{
    const int fd = openLockFile(path);
    const std::string failure = fd < 0 ? std::string(std::strerror(errno)) : lockWithin(fd);
    if (failure.empty()) {
        return fd;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    zqsrv::LogMessage(zqsrv::ZQ_LOG_ERROR, "Unable to lock %s: %s; no app token is used", path.c_str(),
                      failure.c_str());
    return -1;
}

} // namespace

std::string AppTokenLock::FilePath()
{
    return CRootPath::path("/opt/nuv/tmp/apptoken.lock");
}

AppTokenLock::AppTokenLock()
{
    ProcessLock& lock = processLock();
    lock.mutex.lock();
    // Nested objects do not retry a failed lock; the next attempt comes once the depth has
    // returned to 0.
    if (lock.depth++ == 0) {
        lock.fd = takeLock(FilePath());
    }
}

AppTokenLock::~AppTokenLock()
{
    ProcessLock& lock = processLock();
    if (--lock.depth == 0 && lock.fd >= 0) {
        ::close(lock.fd); // releases the flock
        lock.fd = -1;
    }
    lock.mutex.unlock();
}

// Needs no locking, since the living object's thread already owns the mutex.
bool AppTokenLock::Held() const
{
    return processLock().fd >= 0;
}

#include "tpm/apptokenlock.h"

#include "crootpath.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

int openAndLock(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return -1;
    }
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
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
    if (lock.depth++ == 0) {
        lock.fd = openAndLock(FilePath());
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

bool AppTokenLock::Held() const
{
    return processLock().fd >= 0;
}

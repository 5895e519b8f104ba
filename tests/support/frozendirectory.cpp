/*
 * Sets the immutable attribute through a descriptor held open for the object's life, and clears it
 * in the destructor only if setting it succeeded.
 */
#include "frozendirectory.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace nuvtest {

FrozenDirectory::FrozenDirectory(const std::string& dir) : m_fd(::open(dir.c_str(), O_RDONLY))
{
    int flags = 0;
    if (m_fd < 0 || ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) != 0) {
        return;
    }
    // The call below replaces the whole set, so the flags just read go back with it.
    flags |= FS_IMMUTABLE_FL;
    m_frozen = ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
}

FrozenDirectory::~FrozenDirectory()
{
    int flags = 0;
    if (m_frozen && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        (void)::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
    }
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

} // namespace nuvtest

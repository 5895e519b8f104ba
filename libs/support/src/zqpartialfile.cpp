#include "zqpartialfile.h"

#include "catomicfile.h"
#include "csyncbatch.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zqsrv {

namespace {

// How much of a download is written before its write-back is started.
constexpr uint64_t kWriteBackWindow = 8u << 20;

} // namespace

bool PartialFile::Open()
{
    const size_t slash = m_destination.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : m_destination.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? m_destination : m_destination.substr(slash + 1);
    m_path = dir + "." + base + ".XXXXXX";
    m_fd = ::mkstemp(&m_path[0]);
    if (m_fd < 0) {
        m_path.clear();
        return false;
    }
    ::fchmod(m_fd, 0644);
    m_written = 0;
    m_writtenBack = 0;
    return true;
}

bool PartialFile::Append(const uint8_t* data, size_t n)
{
    if (n == 0) {
        return true;
    }
    if (m_fd < 0 || !CAtomicFile::writeAll(m_fd, data, n)) {
        return false;
    }
    m_written += n;
#ifdef SYNC_FILE_RANGE_WRITE
    if (m_written - m_writtenBack >= kWriteBackWindow) {
        // Only a start: the kernel writes the range back while the download goes on. A
        // system without the call leaves it all to the closing sync.
        (void)::sync_file_range(m_fd, static_cast<off_t>(m_writtenBack), static_cast<off_t>(m_written - m_writtenBack),
                                SYNC_FILE_RANGE_WRITE);
        m_writtenBack = m_written;
    }
#endif
    return true;
}

bool PartialFile::Commit()
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    const int fd = m_fd;
    m_fd = -1;
    bool ok = ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && std::rename(m_path.c_str(), m_destination.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        Discard();
        errno = error;
        return false;
    }
    m_path.clear();
    // The new name on disk too; a directory that cannot be synced leaves the download as
    // complete as it was.
    (void)CSyncBatch::syncDirectoryOf(m_destination);
    return true;
}

void PartialFile::Discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_path.empty()) {
        ::unlink(m_path.c_str());
        m_path.clear();
    }
}

} // namespace zqsrv

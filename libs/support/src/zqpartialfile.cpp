#include "zqpartialfile.h"

#include "catomicfile.h"
#include "csyncbatch.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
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
    m_asked = 0;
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
    if (m_written - m_asked >= kWriteBackWindow) {
        writeBackUpTo(m_written);
    }
    return true;
}

void PartialFile::writeBackUpTo(uint64_t end)
{
#ifdef SYNC_FILE_RANGE_WRITE
    if (!m_writeBack.joinable()) {
        m_stop = false;
        m_wanted = m_asked;
        try {
            m_writeBack = std::thread(&PartialFile::writeBackLoop, this);
        } catch (const std::system_error&) {
            // Without a thread the start waits here, as the download goes on after it.
            (void)::sync_file_range(m_fd, static_cast<off_t>(m_asked), static_cast<off_t>(end - m_asked),
                                    SYNC_FILE_RANGE_WRITE);
            m_asked = end;
            return;
        }
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_wanted = end;
    }
    m_wake.notify_one();
    m_asked = end;
#else
    // A system without the call leaves it all to the closing sync.
    m_asked = end;
#endif
}

void PartialFile::writeBackLoop()
{
#ifdef SYNC_FILE_RANGE_WRITE
    std::unique_lock<std::mutex> lock(m_mutex);
    uint64_t started = m_wanted;
    for (;;) {
        m_wake.wait(lock, [&] { return m_stop || m_wanted > started; });
        if (m_stop) {
            return;
        }
        const uint64_t end = m_wanted;
        lock.unlock();
        // Only a start: the kernel writes the range back while the download goes on.
        (void)::sync_file_range(m_fd, static_cast<off_t>(started), static_cast<off_t>(end - started),
                                SYNC_FILE_RANGE_WRITE);
        started = end;
        lock.lock();
    }
#endif
}

void PartialFile::stopWriteBack()
{
    if (!m_writeBack.joinable()) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_writeBack.join();
}

bool PartialFile::Commit()
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    stopWriteBack();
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
    stopWriteBack();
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

/*
 * Collects the paths of copied files and made directories and flushes them to disk together. Files
 * are synced before directories, and a failure is noted while the rest is still synced. Batches
 * nest per thread through m_outer, so they must end in the reverse order of their making, on the
 * thread that made them.
 */
#include "csyncbatch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

thread_local CSyncBatch* t_current = nullptr;

void sortUnique(std::vector<std::string>& list)
{
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

void noteFirst(std::string& error, const char* what, const std::string& path)
{
    if (error.empty()) {
        error = std::string(what) + " " + path + ": " + std::strerror(errno);
    }
}

// Starts the write-back of every file first, so that the disk writes them all while the
// syncs below wait for one after the other, and one journal commit can carry many.
void startWriteBack(const std::vector<std::string>& files)
{
#ifdef SYNC_FILE_RANGE_WRITE
    for (const std::string& file : files) {
        // A file that does not open is passed over here: the loop in sync() opens it again and
        // reports the failure.
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            ::close(fd);
        }
    }
#else
    (void)files;
#endif
}

} // namespace

CSyncBatch::CSyncBatch() : m_outer(t_current)
{
    t_current = this;
}

CSyncBatch::~CSyncBatch()
{
    // The result is dropped here, so a caller who must know of a failure calls sync() before the
    // batch ends.
    std::string error;
    (void)sync(error);
    t_current = m_outer;
}

CSyncBatch* CSyncBatch::current()
{
    return t_current;
}

void CSyncBatch::addFile(const std::string& path)
{
    m_files.push_back(path);
    m_directories.push_back(directoryOf(path));
}

void CSyncBatch::addDirectory(const std::string& path)
{
    m_directories.push_back(path);
    m_directories.push_back(directoryOf(path));
}

bool CSyncBatch::sync(std::string& error)
{
    error.clear();
    std::vector<std::string> files;
    std::vector<std::string> directories;
    // The lists are taken out first: the batch is empty afterwards even when a sync fails, and the
    // paths that failed are not tried again.
    files.swap(m_files);
    directories.swap(m_directories);
    sortUnique(files);
    sortUnique(directories);
    startWriteBack(files);
    for (const std::string& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            if (errno != ENOENT) {
                noteFirst(error, "cannot open the copy", file);
            }
            continue;
        }
        if (::fdatasync(fd) != 0) {
            noteFirst(error, "cannot sync the copy", file);
        }
        ::close(fd);
    }
    for (const std::string& directory : directories) {
        if (!syncDirectory(directory) && errno != ENOENT) {
            noteFirst(error, "cannot sync the directory", directory);
        }
    }
    return error.empty();
}

bool CSyncBatch::syncDirectory(const std::string& directory)
{
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
    const int saved = errno;
    ::close(fd);
    // close() may change errno, and sync() reads it afterwards to tell a directory that is gone
    // from a real failure.
    errno = saved;
    return synced;
}

bool CSyncBatch::syncDirectoryOf(const std::string& path)
{
    return syncDirectory(directoryOf(path));
}

std::string CSyncBatch::directoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

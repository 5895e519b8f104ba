#include "cfilecopy.h"

#include "catomicfile.h"
#include "csyncbatch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// sendfile moves at most this much in one call.
constexpr size_t kSendfileMost = 0x7ffff000;
constexpr size_t kReadPiece = 256 * 1024;

bool readWrite(int in, int out)
{
    std::vector<char> buffer(kReadPiece);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        if (!CAtomicFile::writeAll(out, buffer.data(), static_cast<size_t>(n))) {
            return false;
        }
    }
}

// A clone where the file system shares extents, else the kernel's own copy, else a copy
// through a buffer where the file system cannot send its files.
bool copyBytes(int in, int out)
{
#ifdef FICLONE
    if (::ioctl(out, FICLONE, in) == 0) {
        return true;
    }
#endif
    bool moved = false;
    for (;;) {
        const ssize_t n = ::sendfile(out, in, nullptr, kSendfileMost);
        if (n > 0) {
            moved = true;
            continue;
        }
        if (n == 0) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        if (!moved && (errno == EINVAL || errno == ENOSYS)) {
            return readWrite(in, out);
        }
        return false;
    }
}

// The target's name only while no file holds it, on file systems with or without the
// kernel's no-replace rename, and without hard links.
bool renameNoReplace(const std::string& from, const std::string& to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return false;
    }
#endif
    if (::link(from.c_str(), to.c_str()) == 0) {
        (void)::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    struct stat st
    {
    };
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace

const char* CFileCopy::kindOf(unsigned mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG:
        return "a regular file";
    case S_IFDIR:
        return "a directory";
    case S_IFLNK:
        return "a link";
    case S_IFIFO:
        return "a FIFO";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    case S_IFSOCK:
        return "a socket";
    default:
        return "no regular file";
    }
}

int CFileCopy::openSource(const std::string& source, Links links, std::string* refused, unsigned* mode)
{
    struct stat st
    {
    };
    const int in =
        ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::Refuse ? O_NOFOLLOW : 0));
    if (in < 0) {
        // A link refused, a socket, or a device on a file system that allows none: named
        // by what it is. A followed link is judged by what it names, as the open did.
        const int saved = errno;
        if (refused != nullptr && ::lstat(source.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
            !(S_ISLNK(st.st_mode) && links == Links::Follow)) {
            *refused = kindOf(st.st_mode);
        }
        errno = saved;
        return -1;
    }
    if (::fstat(in, &st) != 0) {
        const int saved = errno;
        ::close(in);
        errno = saved;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        if (refused != nullptr) {
            *refused = kindOf(st.st_mode);
        }
        ::close(in);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    if (mode != nullptr) {
        *mode = st.st_mode;
    }
    return in;
}

bool CFileCopy::copy(const std::string& source, const std::string& target, Links links, std::string* refused)
{
    struct stat st
    {
    };
    if (::stat(target.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    unsigned mode = 0;
    const int in = openSource(source, links, refused, &mode);
    if (in < 0) {
        return false;
    }
    const size_t name = target.rfind('/') + 1; // 0 without a slash
    std::string temp = target.substr(0, name) + "." + target.substr(name) + ".XXXXXX";
    const int out = ::mkostemp(&temp[0], O_CLOEXEC);
    if (out < 0) {
        const int saved = errno;
        ::close(in);
        errno = saved;
        return false;
    }
    CSyncBatch* batch = CSyncBatch::current();
    bool ok = copyBytes(in, out);
    int saved = errno;
    ::close(in);
    if (ok) {
        (void)::fchmod(out, mode & 0777);
        // As before: a sync the file system refuses leaves a complete copy a copy.
        if (batch == nullptr) {
            (void)::fdatasync(out);
        }
    }
    if (::close(out) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && !renameNoReplace(temp, target)) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        (void)::unlink(temp.c_str());
        errno = saved;
        return false;
    }
    if (batch != nullptr) {
        batch->addFile(target);
    }
    return true;
}

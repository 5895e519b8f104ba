#include "cfilecopy.h"

#include "catomicfile.h"
#include "csourcedirectory.h"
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

namespace {

void closeKeepingErrno(int fd)
{
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// The entry name of directory as a copy opens it: judged before it is opened, then opened
// without blocking and checked again on the descriptor, which must be what was judged.
int openEntry(int directory, const std::string& name, CFileCopy::Links links, std::string* refused, unsigned* mode)
{
    const int noFollow = links == CFileCopy::Links::Refuse ? AT_SYMLINK_NOFOLLOW : 0;
    struct stat judged
    {
    };
    if (::fstatat(directory, name.c_str(), &judged, noFollow) != 0) {
        return -1;
    }
    if (!S_ISREG(judged.st_mode)) {
        if (refused != nullptr) {
            *refused = CFileCopy::kindOf(judged.st_mode);
        }
        errno = S_ISDIR(judged.st_mode) ? EISDIR : S_ISLNK(judged.st_mode) ? ELOOP : EINVAL;
        return -1;
    }
    const int in = ::openat(directory, name.c_str(),
                            O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == CFileCopy::Links::Refuse ? O_NOFOLLOW : 0));
    if (in < 0) {
        // Swapped since it was judged: named by what it is now.
        const int saved = errno;
        struct stat now
        {
        };
        if (refused != nullptr && ::fstatat(directory, name.c_str(), &now, noFollow) == 0 && !S_ISREG(now.st_mode)) {
            *refused = CFileCopy::kindOf(now.st_mode);
        }
        errno = saved;
        return -1;
    }
    struct stat st
    {
    };
    if (::fstat(in, &st) != 0) {
        closeKeepingErrno(in);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        if (refused != nullptr) {
            *refused = CFileCopy::kindOf(st.st_mode);
        }
        ::close(in);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    if (st.st_dev != judged.st_dev || st.st_ino != judged.st_ino) {
        ::close(in);
        errno = ESTALE; // another file took the name meanwhile: a new try judges that one
        return -1;
    }
    if (mode != nullptr) {
        *mode = st.st_mode;
    }
    return in;
}

bool targetTaken(const std::string& target)
{
    struct stat st
    {
    };
    if (::lstat(target.c_str(), &st) == 0) {
        errno = EEXIST;
        return true;
    }
    return false;
}

bool copyOpened(int in, unsigned mode, const std::string& target)
{
    const size_t name = target.rfind('/') + 1; // 0 without a slash
    std::string temp = target.substr(0, name) + "." + target.substr(name) + ".XXXXXX";
    const int out = ::mkostemp(&temp[0], O_CLOEXEC);
    if (out < 0) {
        closeKeepingErrno(in);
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

} // namespace

int CFileCopy::openSource(const std::string& source, Links links, std::string* refused, unsigned* mode)
{
    std::string name;
    const int directory = CSourceDirectory::openContaining(source, name);
    if (directory < 0) {
        if (refused != nullptr && errno == ELOOP) {
            *refused = "behind a link";
        }
        return -1;
    }
    const int in = openEntry(directory, name, links, refused, mode);
    closeKeepingErrno(directory);
    return in;
}

bool CFileCopy::copy(const std::string& source, const std::string& target, Links links, std::string* refused)
{
    if (targetTaken(target)) {
        return false;
    }
    unsigned mode = 0;
    const int in = openSource(source, links, refused, &mode);
    return in >= 0 && copyOpened(in, mode, target);
}

bool CFileCopy::copyAt(int directory, const std::string& name, const std::string& target, std::string* refused)
{
    if (targetTaken(target)) {
        return false;
    }
    unsigned mode = 0;
    const int in = openEntry(directory, name, Links::Refuse, refused, &mode);
    return in >= 0 && copyOpened(in, mode, target);
}

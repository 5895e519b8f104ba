/*
 * Replaces whole files through a temporary one, skips the replacement when the target already
 * matches, and clears temporaries left behind by killed writes. writeIfChanged compares first and
 * falls back to write, which does the replacing. The name pattern ".<target>.XXXXXX" ties write to
 * removeStaleTemporaries through targetOf, so the two must change together. Error texts are built
 * from errno, so each is made right after the call that failed.
 */
#include "catomicfile.h"

#include "csyncbatch.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads errno, so nothing that may change it can come between the failing call and this one.
std::string reason(const char* what, const std::string& path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// The length of the random part mkostemp puts in place of "XXXXXX".
constexpr size_t kRandomPart = 6;

bool isRandomCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The target a temporary file name ".<target>.XXXXXX" was made for; empty for any other name.
std::string targetOf(const std::string& name)
{
    // The shortest name has 9 characters: two dots, six random ones and a target of at least one.
    if (name.size() < kRandomPart + 3 || name[0] != '.' || name[name.size() - kRandomPart - 1] != '.') {
        return std::string();
    }
    if (!std::all_of(name.end() - kRandomPart, name.end(), isRandomCharacter)) {
        return std::string();
    }
    // For ".state.Ab3dE9", 13 characters long, this takes 5 from position 1: "state".
    return name.substr(1, name.size() - kRandomPart - 2);
}

// True when the file at path is already what writing these bytes with this mode would
// leave there. Only a regular file is opened, so that a device or pipe at the name is
// never touched.
bool alreadyHolds(const std::string& path, const void* data, size_t size, mode_t mode)
{
    struct stat st
    {
    };
    // A different size settles the answer without opening the file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) != size) {
        return false;
    }
    // The name may have been given to something else since the lstat, so the open neither follows
    // a link nor waits on a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The fstat below overwrites st, so the identity seen by lstat is kept here to show that the
    // opened file is the same one.
    const dev_t device = st.st_dev;
    const ino_t inode = st.st_ino;
    bool same = ::fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode && S_ISREG(st.st_mode) &&
                st.st_nlink == 1 && (st.st_mode & 07777) == (mode & 07777) && st.st_uid == ::geteuid() &&
                st.st_gid == ::getegid();
    const char* expected = static_cast<const char*>(data);
    char buffer[8192];
    size_t done = 0;
    // One byte more than expected tells a file that grew since the lstat.
    while (same) {
        // done never exceeds size, so the subtraction cannot wrap. With a size of 10, the read
        // after the tenth byte asks for 1 more and must get 0.
        const ssize_t n = ::read(fd, buffer, std::min(sizeof(buffer), size - done + 1));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // An end of file counts as a match only when all bytes were seen; a file cut short or
            // a read error does not.
            same = n == 0 && done == size;
            break;
        }
        const size_t got = static_cast<size_t>(n);
        same = got <= size - done && std::memcmp(buffer, expected + done, got) == 0;
        done += got;
    }
    ::close(fd);
    // The file may hold key material.
    ::explicit_bzero(buffer, sizeof(buffer));
    return same;
}

} // namespace

bool CAtomicFile::writeIfChanged(const std::string& path, const void* data, size_t size, mode_t mode,
                                 std::string& error)
{
    error.clear();
    // An empty path or one ending in a slash is left for write to refuse, so the error text is
    // made in one place.
    if (!path.empty() && path.back() != '/' && alreadyHolds(path, data, size, mode)) {
        return true;
    }
    return write(path, data, size, mode, error);
}

bool CAtomicFile::write(const std::string& path, const void* data, size_t size, mode_t mode, std::string& error)
{
    error.clear();
    if (path.empty() || path.back() == '/') {
        // No system call has failed here; errno is set because reason puts its text into the
        // message.
        errno = EINVAL;
        error = reason("cannot write a file named", "\"" + path + "\"");
        return false;
    }
    const std::string directory = CSyncBatch::directoryOf(path);
    // The temporary file sits beside the target because rename cannot cross file systems. For a
    // path without a slash, rfind gives npos, and npos + 1 is 0, so the whole path is the name.
    std::string temp = directory + "/." + path.substr(path.rfind('/') + 1) + ".XXXXXX";
    // mkostemp writes the random part into temp itself, so from here on temp is the real name.
    const int fd = ::mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) {
        error = reason("cannot create a temporary file beside", path);
        return false;
    }
    bool ok = true;
    if (::fchmod(fd, mode & 07777) != 0) {
        error = reason("cannot set the mode of the temporary file for", path);
        ok = false;
    } else if (!writeAll(fd, data, size)) {
        error = reason("cannot write the temporary file for", path);
        ok = false;
    } else if (::fsync(fd) != 0) {
        // The content must be on disk before the rename, or a crash could leave the new name with
        // missing bytes.
        error = reason("cannot sync the temporary file for", path);
        ok = false;
    }
    // The descriptor is closed on failure too, but the first error is the one reported.
    if (::close(fd) != 0 && ok) {
        error = reason("cannot close the temporary file for", path);
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = reason("cannot rename the temporary file over", path);
        ok = false;
    }
    if (!ok) {
        // unlink may change errno, and the caller should see that of the failed step.
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return false;
    }
    // The rename is only durable once the directory entry is on disk.
    if (!CSyncBatch::syncDirectory(directory)) {
        error = reason("cannot sync the directory of", path);
        return false;
    }
    return true;
}

mode_t CAtomicFile::existingModeOr(const std::string& path, mode_t fallback)
{
    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        return st.st_mode & 07777;
    }
    return fallback;
}

std::vector<std::string> CAtomicFile::removeStaleTemporaries(const std::string& directory,
                                                             const std::vector<std::string>& targets,
                                                             long minAgeSeconds)
{
    std::vector<std::string> removed;
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        // A directory that cannot be opened gives the same empty list as one with nothing to
        // remove.
        return removed;
    }
    const time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const std::string target = targetOf(name);
        // A name such as "...Ab3dE9" gives the target "." and is passed over.
        if (target.empty() || target == "." ||
            (!targets.empty() && std::find(targets.begin(), targets.end(), target) == targets.end())) {
            continue;
        }
        const std::string path = directory + "/" + name;
        struct stat st
        {
        };
        // A change time in the future gives a negative age, so with a positive minimum that file
        // is kept.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || now - st.st_mtime < minAgeSeconds) {
            continue;
        }
        if (::unlink(path.c_str()) == 0) {
            removed.push_back(path);
        }
    }
    ::closedir(dir);
    return removed;
}

// A size of 0 succeeds without a write. A write that takes nothing counts as a failure, since
// trying again might never end.
bool CAtomicFile::writeAll(int fd, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

#include "csourcedirectory.h"

#include "csourceroot.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

void closeKeepingErrno(int fd)
{
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// The directory name in directory, never taken when it is a link; status gets what the
// opened descriptor is. access is O_RDONLY to list it, O_PATH to reach what it holds.
int openDirectoryAt(int directory, const std::string& name, int access, struct stat& status)
{
    const int fd = ::openat(directory, name.c_str(), access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // No directory at the open: a link then when a link or a directory stands there
        // now (one swapped back meanwhile).
        const int saved = errno;
        struct stat now
        {
        };
        const bool wasLink = (saved == ENOTDIR || saved == ELOOP) &&
                             ::fstatat(directory, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                             (S_ISLNK(now.st_mode) || S_ISDIR(now.st_mode));
        errno = wasLink ? ELOOP : saved;
        return -1;
    }
    if (::fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode)) {
        const bool isLink = S_ISLNK(status.st_mode);
        ::close(fd);
        errno = isLink ? ELOOP : ENOTDIR;
        return -1;
    }
    return fd;
}

// The directory below the root's top, one part at a time; the top as the host shows it.
int openBelow(const std::string& top, const std::string& below, int access)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= below.size()) {
        const size_t end = std::min(below.find('/', at), below.size());
        const std::string part = below.substr(at, end - at);
        if (part == "..") {
            errno = EPERM; // it would lead out of the tree the path names
            return -1;
        }
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    int fd = ::open(top.c_str(), (parts.empty() ? access : O_PATH) | O_DIRECTORY | O_CLOEXEC);
    for (size_t i = 0; fd >= 0 && i < parts.size(); ++i) {
        struct stat status
        {
        };
        const int next = openDirectoryAt(fd, parts[i], i + 1 == parts.size() ? access : O_PATH, status);
        closeKeepingErrno(fd);
        fd = next;
    }
    return fd;
}

// path as a directory, not taken when it is a link; below the thread's root reached from
// its top, unless path is the top itself.
int openDirectoryPath(const std::string& path, int access, bool followLast)
{
    std::string below;
    const CSourceRoot* root = CSourceRoot::current();
    if (root != nullptr && root->holds(path, below) && below.find_first_not_of('/') != std::string::npos) {
        return openBelow(root->path(), below, access);
    }
    if (followLast) {
        return ::open(path.c_str(), access | O_DIRECTORY | O_CLOEXEC);
    }
    struct stat status
    {
    };
    return openDirectoryAt(AT_FDCWD, path, access, status);
}

} // namespace

CSourceDirectory::CSourceDirectory(const std::string& path)
{
    const std::string directory = withoutTrailingSlashes(path);
    m_fd = directory.empty() ? -1 : openDirectoryPath(directory, O_RDONLY, false);
    m_error = m_fd < 0 ? (directory.empty() ? ENOENT : errno) : 0;
}

CSourceDirectory::CSourceDirectory(const CSourceDirectory& parent, const Entry& entry)
{
    if (!parent.isOpen() || !S_ISDIR(entry.status.st_mode)) {
        m_error = parent.isOpen() ? ENOTDIR : EBADF;
        return;
    }
    struct stat status
    {
    };
    m_fd = openDirectoryAt(parent.m_fd, entry.name, O_RDONLY, status);
    if (m_fd < 0) {
        m_error = errno;
        return;
    }
    if (status.st_dev != entry.status.st_dev || status.st_ino != entry.status.st_ino) {
        ::close(m_fd);
        m_fd = -1;
        m_error = ESTALE;
    }
}

CSourceDirectory::~CSourceDirectory()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool CSourceDirectory::list(std::vector<Entry>& entries) const
{
    entries.clear();
    // Its own descriptor of the directory: a listing has a position of its own.
    const int fd = m_fd < 0 ? -1 : ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* stream = fd < 0 ? nullptr : ::fdopendir(fd);
    if (stream == nullptr) {
        if (fd >= 0) {
            closeKeepingErrno(fd);
        }
        if (m_fd < 0) {
            errno = EBADF;
        }
        return false;
    }
    for (;;) {
        errno = 0;
        const struct dirent* read = ::readdir(stream);
        if (read == nullptr) {
            break;
        }
        const std::string name = read->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        Entry entry{name, {}};
        if (::fstatat(m_fd, name.c_str(), &entry.status, AT_SYMLINK_NOFOLLOW) == 0) {
            entries.push_back(entry);
        }
    }
    const int failure = errno;
    ::closedir(stream);
    if (failure != 0) {
        entries.clear();
        errno = failure;
        return false;
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return true;
}

bool CSourceDirectory::remove(const std::string& name) const
{
    return m_fd >= 0 && ::unlinkat(m_fd, name.c_str(), 0) == 0;
}

int CSourceDirectory::openContaining(const std::string& path, std::string& name)
{
    const std::string whole = withoutTrailingSlashes(path);
    const size_t slash = whole.rfind('/');
    name = slash == std::string::npos ? whole : whole.substr(slash + 1);
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : whole.substr(0, slash);
    if (whole.empty() || name.empty()) {
        errno = ENOENT;
        return -1;
    }
    // The directories on the way are followed as before elsewhere: the last part is what
    // a copy judges.
    return openDirectoryPath(directory, O_PATH, true);
}

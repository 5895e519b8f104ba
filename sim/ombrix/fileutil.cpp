/*
 * Wraps POSIX file calls for the simulator. Creating directories and writing files throw with the
 * system's error text, while reading, removing and probing answer a bool. Files are replaced
 * through a temporary one that is renamed into place.
 */
#include "fileutil.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ombrix {

void makeDirs(const std::string& dir, int mode)
{
    if (dir.empty()) {
        return;
    }
    // Each pass creates one level more: "/a/b" gives "/a", then "/a/b". The search starts after
    // the first character, so a leading slash yields no empty name.
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        partial = dir.substr(0, pos);
        if (partial.empty()) {
            continue;
        }
        if (::mkdir(partial.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
            throw std::runtime_error("cannot create directory " + partial + ": " + std::strerror(errno));
        }
    }
    struct stat st
    {
    };
    // mkdir also reports EEXIST when the name belongs to a file, so the end result is checked
    // here.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        throw std::runtime_error("not a directory: " + dir);
    }
}

// When opening fails, out is left as it was; when a read fails midway, it holds what was read so
// far.
bool readFile(const std::string& path, std::string& out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    out.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

void writeFileAtomic(const std::string& path, const std::string& content, int mode)
{
    std::string tmpl = path + ".XXXXXX";
    // mkstemp writes the chosen name back into its argument, so it needs a writable buffer ending
    // in a null byte.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        throw std::runtime_error("cannot create a temporary file for " + path + ": " + std::strerror(errno));
    }
    const auto fail = [&](const char* what) {
        // Saved first, because close and unlink may change errno.
        const int err = errno;
        ::close(fd);
        ::unlink(name.data());
        throw std::runtime_error(std::string("cannot ") + what + " " + path + ": " + std::strerror(err));
    };
    // mkstemp creates the file for its owner only; fchmod sets the wanted mode regardless of the
    // umask.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        fail("set the mode of");
    }
    size_t done = 0;
    // write may take only part of the data, so the loop goes on from where it stopped.
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail("write");
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (::rename(name.data(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(name.data());
        throw std::runtime_error("cannot rename into " + path + ": " + std::strerror(err));
    }
}

bool removeFile(const std::string& path)
{
    // A file that was not there to begin with counts as removed.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool fileExists(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0;
}

bool isPlainFileName(const std::string& name)
{
    // Refusing a leading dot also rules out "." and "..", so a name that passes stays within the
    // directory it is joined to.
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos;
}

} // namespace ombrix

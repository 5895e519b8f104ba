/*
 * Writes a whole string to a file through plain system calls, either replacing or extending what
 * is there; failures surface as std::runtime_error.
 */
#include "xupfiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace xup {

namespace {

// Creates the file if needed; the caller's flag decides between truncating and appending. A short
// write resumes at the first unwritten byte.
void writeWith(const std::string& path, const std::string& content, int flags)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    size_t done = 0;
    while (fd >= 0 && done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Saved before close, which may overwrite errno.
    const int err = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    if (fd < 0 || done < content.size()) {
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(err));
    }
}

} // namespace

void writeFileInPlace(const std::string& path, const std::string& content)
{
    writeWith(path, content, O_TRUNC);
}

void appendFile(const std::string& path, const std::string& content)
{
    writeWith(path, content, O_APPEND);
}

} // namespace xup

#include "zqpartialfile.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace zqsrv {

bool PartialFile::Open()
{
    const size_t slash = m_destination.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : m_destination.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? m_destination : m_destination.substr(slash + 1);
    m_path = dir + "." + base + ".XXXXXX";
    const int fd = ::mkstemp(&m_path[0]);
    if (fd < 0) {
        m_path.clear();
        return false;
    }
    ::fchmod(fd, 0644);
    m_file = ::fdopen(fd, "wb");
    if (m_file == nullptr) {
        const int error = errno;
        ::close(fd);
        Discard();
        errno = error;
        return false;
    }
    m_written = 0;
    return true;
}

bool PartialFile::Append(const uint8_t* data, size_t n)
{
    if (n == 0) {
        return true;
    }
    if (m_file == nullptr || std::fwrite(data, 1, n, m_file) != n) {
        return false;
    }
    m_written += n;
    return true;
}

bool PartialFile::Commit()
{
    if (m_file == nullptr) {
        errno = EBADF;
        return false;
    }
    FILE* f = m_file;
    m_file = nullptr;
    bool ok = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
    ok = std::fclose(f) == 0 && ok;
    ok = ok && std::rename(m_path.c_str(), m_destination.c_str()) == 0;
    if (!ok) {
        const int error = errno;
        Discard();
        errno = error;
        return false;
    }
    m_path.clear();
    return true;
}

void PartialFile::Discard()
{
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (!m_path.empty()) {
        ::unlink(m_path.c_str());
        m_path.clear();
    }
}

} // namespace zqsrv

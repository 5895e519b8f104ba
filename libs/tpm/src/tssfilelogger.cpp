/*
 * Appends time-stamped text lines to one log file, which is opened and closed again for each line.
 * Log formats into fixed stack buffers, gets a descriptor from openLog and hands the finished line
 * to a single write. The first failed open is reported on stderr and sets m_disabled, the one
 * piece of shared state here, after which Log returns before doing any work.
 */
#include "tpm/tssfilelogger.h"

#include "crootpath.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kLogFile = "/opt/nuv/tmp/TSSCPP_Log.txt";

// Appends without following a link at the log's name; a file made here is 0600 whatever the umask.
int openLog(const std::string& path)
{
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    // O_EXCL separates creating from opening: fchmod touches only a file made by this call, and a
    // file that already exists keeps its mode.
    int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        return fd;
    }
    if (errno != EEXIST) {
        return -1;
    }
    return ::open(path.c_str(), flags);
}

} // namespace

TssFileLogger& TssFileLogger::Instance()
{
    static TssFileLogger logger;
    return logger;
}

std::string TssFileLogger::FilePath()
{
    return CRootPath::path(kLogFile);
}

const char* TssFileLogger::LevelName(int level)
{
    switch (level) {
    case Info:
        return "INFO";
    case Debug:
        return "DEBUG";
    case Error:
        return "ERROR";
    case Warning:
        return "WARNING";
    default:
        return "UNKNOWN";
    }
}

void TssFileLogger::Log(int level, const char* component, const char* format, ...)
{
    if (m_disabled.load()) {
        return;
    }
    const time_t now = std::time(nullptr);
    tm local{};
    ::localtime_r(&now, &local);
    char when[32] = "";
    std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &local);

    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);

    const std::string path = FilePath();
    const int fd = openLog(path);
    if (fd < 0) {
        // exchange returns the old value, so when several threads fail together only one prints
        // the message.
        if (!m_disabled.exchange(true)) {
            std::fprintf(stderr, "Error: Failed to open or create log file: %s\n", path.c_str());
        }
        return;
    }
    char line[1400];
    const int n = std::snprintf(line, sizeof(line), "[%s] %s - %s: %s\n", when, component ? component : "",
                                LevelName(level), message);
    if (n > 0) {
        size_t length = static_cast<size_t>(n);
        // snprintf returns the length the whole line would have had. From 1400 on, the buffer
        // holds 1399 characters, and the last of them is overwritten so that a cut line still ends
        // in a line feed.
        if (length >= sizeof(line)) {
            length = sizeof(line) - 1;
            line[length - 1] = '\n';
        }
        // One write per line, so lines of two processes never interleave.
        const ssize_t written = ::write(fd, line, length);
        (void)written;
    }
    ::close(fd);
}

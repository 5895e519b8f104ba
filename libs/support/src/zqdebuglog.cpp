/*
 * Appends entries with UTC time stamps to a process-wide debug log file, filtered by a threshold
 * per category. EnableDebugLog switches the log on; the environment can then redirect it, silence
 * it or set its level. Settings are read from the environment when enabled or at the first check,
 * and the file is opened by the first entry that passes. Helpers that take the state expect its
 * mutex to be held; it is not recursive, so they must not call the public functions.
 */
#include "zqdebuglog.h"

#include "crootpath.h"
#include "zqtext.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

namespace zqsrv {

namespace {

const char* const kDefaultPrefix = "ZQX";
const char* const kDefaultPath = "/tmp/server.debug.log";
const char* const kDefaultTitle = "Debug Log";

// Process-wide; every entry point takes the mutex, since the first level check
// configures the state and may come from several threads at once.
struct DebugLogState
{
    std::mutex mutex;
    std::string prefix = kDefaultPrefix;
    std::string path = kDefaultPath;
    std::string title = kDefaultTitle;
    // Also tells resetLocked that the defaults are already in place.
    bool needsConfiguration = true;
    bool enabled = false;
    FILE* file = nullptr;
    // The path openFile really uses. It is emptied after a failed open, which stops further
    // attempts until the next configuration.
    std::string effectivePath;
    // One byte per category, which is what lets memset fill in a level.
    unsigned char thresholds[64];
    DebugLogState() { std::memset(thresholds, 15, sizeof(thresholds)); }
};

DebugLogState& state()
{
    static DebugLogState s;
    return s;
}

void configureLocked(DebugLogState& s);

void ensureConfigured(DebugLogState& s)
{
    if (s.needsConfiguration) {
        configureLocked(s);
    }
}

bool levelEnabledLocked(DebugLogState& s, int level)
{
    ensureConfigured(s);
    // Bits 0 to 3 hold the severity and bits 8 to 13 the category. Level 0x0304 is severity 4 in
    // category 3 and passes if thresholds[3] is at least 4.
    return s.enabled && (level & 0xF) <= s.thresholds[(level >> 8) & 0x3F];
}

void resetLocked(DebugLogState& s)
{
    if (s.needsConfiguration) {
        return;
    }
    if (s.file != nullptr) {
        std::fputc('\n', s.file);
        std::fclose(s.file);
        s.file = nullptr;
    }
    s.needsConfiguration = true;
    s.prefix = kDefaultPrefix;
    s.path = kDefaultPath;
    s.title = kDefaultTitle;
    s.enabled = false;
}

// Missing or unknown text gives 15, which lets all severities through. Numbers keep their low four
// bits, so "23" gives 7. Letters must match as a whole in either case: "w" gives 4, "warn" gives
// 15.
int levelFromText(const char* value)
{
    if (value == nullptr) {
        return 15;
    }
    if (*value >= '0' && *value <= '9') {
        return std::atoi(value) & 0xF;
    }
    static const struct
    {
        const char* text;
        int level;
    } kLetters[] = {{"E", 2}, {"W", 4}, {"T", 6}, {"I", 8}, {"S", 10}};
    for (const auto& l : kLetters) {
        if (::strcasecmp(value, l.text) == 0) {
            return l.level;
        }
    }
    return 15;
}

bool openFile(DebugLogState& s)
{
    // An open file is kept, so a changed path takes effect only after a reset has closed it.
    if (s.file != nullptr) {
        return true;
    }
    if (s.effectivePath.empty()) {
        return false;
    }
    const std::string target = CRootPath::path(s.effectivePath);
    // O_APPEND puts each write at the end even if other processes share the file. A newly created
    // file is accessible to its owner only, and O_CLOEXEC keeps it out of executed programs.
    const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    FILE* f = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    if (f == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        std::fprintf(stderr, "Failed to open log file: %s\n", target.c_str());
        s.effectivePath.clear();
        return false;
    }
    s.file = f;
    const std::string line(79, '-');
    const time_t now = std::time(nullptr);
    char when[64] = "";
    ::ctime_r(&now, when);
    // The ctime_r text ends with its own newline, hence none before the closing dashes.
    std::fprintf(f, "%s\n\n\t\t%s - Zarovira Version 3.6.0\n\n\t\t%s%s\n\n", line.c_str(), s.title.c_str(), when,
                 line.c_str());
    return true;
}

void writeEntry(DebugLogState& s, const char* text)
{
    if (!openFile(s)) {
        return;
    }
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    tm utc{};
    ::gmtime_r(&tv.tv_sec, &utc);
    std::fprintf(s.file, "%04d/%02d/%02d %02d:%02d:%02d.%03d %s", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                 utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(tv.tv_usec / 1000), text);
    // Flushed per entry so that the last lines survive a crash.
    std::fflush(s.file);
}

// With the default prefix the variables are ZQXDEBUGLOG and ZQXDEBUGLEVEL. The first overrides the
// path given in code, and a value such as "none" disables the log; neither can enable it.
void configureLocked(DebugLogState& s)
{
    s.needsConfiguration = false;
    const std::string logName = s.prefix + "DEBUGLOG";
    if (const char* value = std::getenv(logName.c_str())) {
        if (::strcasecmp(value, "none") == 0 || ::strcasecmp(value, "nul") == 0 || ::strcasecmp(value, "null") == 0 ||
            ::strcasecmp(value, "/dev/null") == 0) {
            s.enabled = false;
            s.path.clear();
        } else {
            s.path = value;
        }
    }
    s.effectivePath = s.path;
    const std::string levelName = s.prefix + "DEBUGLEVEL";
    const int level = levelFromText(std::getenv(levelName.c_str()));
    // Overwrites all categories, so individual levels have to be set after this has run.
    std::memset(s.thresholds, level, sizeof(s.thresholds));
}

} // namespace

void ConfigureDebugLog()
{
    DebugLogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    configureLocked(s);
}

bool IsDebugLevelEnabled(int level)
{
    DebugLogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return levelEnabledLocked(s, level);
}

void DebugPrintV(int level, const char* format, va_list args)
{
    DebugLogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!levelEnabledLocked(s, level) || format == nullptr) {
        return;
    }
    char line[1024];
    size_t used = 0;
    if (s.prefix != kDefaultPrefix && s.path == kDefaultPath) {
        // Users with different prefixes can share the default file; mark whose entry it is.
        const int n = std::snprintf(line, sizeof(line), "<%s> ", s.prefix.c_str());
        // snprintf returns the length it wanted, which may exceed the buffer. Clamping to 1023
        // leaves room for the terminator, and overlong messages are cut.
        used = n > 0 ? std::min(static_cast<size_t>(n), sizeof(line) - 1) : 0;
    }
    std::vsnprintf(line + used, sizeof(line) - used, format, args);
    writeEntry(s, line);
}

void DebugPrint(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    DebugPrintV(level, format, args);
    va_end(args);
}

void DebugHexDump(int level, const void* data, size_t length)
{
    // Avoids building the dump for nothing. The lock is not kept, so entries of other threads may
    // fall between the lines.
    if (!IsDebugLevelEnabled(level)) {
        return;
    }
    // The offset is passed as unsigned long long, so the format takes that width.
    Buffer lines = HexDumpLines(data, length, "%04llX: ");
    for (uint64_t i = 0; i < ArrayCount<String>(lines); ++i) {
        DebugPrint(level, "%s\n", ArrayAt<String>(lines, i)->Text());
    }
    ArrayFree<String>(lines);
}

void ResetDebugLog()
{
    DebugLogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    resetLocked(s);
}

void EnableDebugLog(const char* prefix, const char* path, const char* title)
{
    DebugLogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Restores the defaults first, so a null argument means the default and not the previous
    // value.
    resetLocked(s);
    // Must precede configureLocked, which may switch the log off again.
    s.enabled = true;
    if (prefix != nullptr) {
        s.prefix = prefix;
    }
    if (path != nullptr) {
        s.path = path;
    }
    if (title != nullptr) {
        s.title = title;
    }
    configureLocked(s);
}

int SetDebugLevel(int category, int level)
{
    DebugLogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Tested first because -1 would otherwise select slot 63. This form returns 0, the other the
    // old threshold.
    if (category == -1) {
        std::memset(s.thresholds, level & 0xF, sizeof(s.thresholds));
        return 0;
    }
    unsigned char& slot = s.thresholds[(category >> 8) & 0x3F];
    const int old = slot;
    slot = static_cast<unsigned char>(level & 0xF);
    return old;
}

int GetDebugLevel(int category)
{
    DebugLogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Without this, a query before the first entry would miss the level set in the environment.
    ensureConfigured(s);
    return s.thresholds[(category >> 8) & 0x3F];
}

bool IsDebugLogEnabled()
{
    DebugLogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ensureConfigured(s);
    return s.enabled;
}

} // namespace zqsrv

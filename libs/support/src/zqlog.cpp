/*
 * Formats printf-style messages and hands them to the installed sink, or to syslog when there is
 * none.
 */
#include "zqlog.h"

#include "csyslog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <syslog.h>

namespace zqsrv {

namespace {
std::mutex gSinkMutex;
LogSink gSink;
} // namespace

void SetLogSink(LogSink sink)
{
    std::lock_guard<std::mutex> lock(gSinkMutex);
    gSink = std::move(sink);
}

void LogMessage(int level, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    LogSink sink;
    {
        // Copied under the lock and called outside it, so the sink may itself log or replace the
        // sink without a deadlock.
        std::lock_guard<std::mutex> lock(gSinkMutex);
        sink = gSink;
    }
    if (sink) {
        sink(level, text);
        return;
    }
    const int priority = level >= ZQ_LOG_ERROR ? LOG_ERR : level == ZQ_LOG_WARN ? LOG_WARNING : LOG_INFO;
    CSyslog::send(priority, text);
}

} // namespace zqsrv

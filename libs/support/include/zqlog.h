#pragma once

#include <functional>
#include <string>

// Operational messages of the library that an administrator must see (a
// rejected peer, a time-out, a refused reply). They go to the system log
// unless the program installs its own sink. They never carry secrets.
namespace zqsrv {

enum : int { ZQ_LOG_INFO = 0, ZQ_LOG_WARN = 1, ZQ_LOG_ERROR = 2 };

using LogSink = std::function<void(int level, const std::string& text)>;

// nullptr restores the system log.
void SetLogSink(LogSink sink);
void LogMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace zqsrv

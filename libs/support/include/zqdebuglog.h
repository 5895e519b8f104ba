#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// The library's own debug trace. It stays disabled unless EnableDebugLog is
// called (the program never does), so its texts are not part of any contract.
// A level argument carries the category in bits 8 to 13 and the level in bits 0 to 3.
namespace zqsrv {

enum : int {
    ZQ_DBG_ERROR = 2,  // failures
    ZQ_DBG_TRACE = 8,  // "Name() start" / "Name() end"
    ZQ_DBG_DETAIL = 10 // details
};

bool IsDebugLevelEnabled(int level);
void DebugPrint(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void DebugPrintV(int level, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
void DebugHexDump(int level, const void* data, size_t length);

// Resets, enables, and replaces the prefix, path and title given (non-null ones).
void EnableDebugLog(const char* prefix, const char* path, const char* title);
void ResetDebugLog();
// Category -1 sets every threshold and returns 0; otherwise returns the old threshold.
int SetDebugLevel(int category, int level);
// Reads <prefix>DEBUGLOG and <prefix>DEBUGLEVEL; runs once at the first level check.
void ConfigureDebugLog();

// For tests: the threshold of one category and whether logging is enabled.
int GetDebugLevel(int category);
bool IsDebugLogEnabled();

} // namespace zqsrv

#pragma once

#include <atomic>
#include <string>

// The device layer's own log, "TSSCPP_Log.txt" in the work directory. Each line is
// opened, appended and closed on its own (the file is never followed through a
// symbolic link); when the file cannot be opened, one line goes to standard error
// and the log stays silent for the rest of the process, without touching the TPM path.
class TssFileLogger
{
public:
    enum Level : int { Info = 0, Debug = 1, Error = 2, Warning = 3 };

    static TssFileLogger& Instance();

    void Log(int level, const char* component, const char* format, ...) __attribute__((format(printf, 4, 5)));

    // The file below the root path ("/opt/nuv/tmp/TSSCPP_Log.txt").
    static std::string FilePath();
    bool IsDisabled() const { return m_disabled.load(); }
    // For tests, whose cases each start in a fresh root.
    void Reenable() { m_disabled.store(false); }

    static const char* LevelName(int level);

private:
    TssFileLogger() = default;

    std::atomic<bool> m_disabled{false};
};

#define TSS_LOG(level, component, ...) TssFileLogger::Instance().Log((level), (component), __VA_ARGS__)

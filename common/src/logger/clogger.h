#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class CAuditSink;
class CLoggerPrivate;
class QMutex;

// Log levels; the numbers are part of the log format.
enum LogLevel : int {
    LL_INFO = 0,
    LL_WARN = 1,
    LL_ERROR = 2,
    LL_DEBUG = 3,
};

// Which health-log buffer an entry also feeds.
enum AuditKind : int {
    AK_NONE = 0,
    AK_COMPONENT_INSTALL = 1,
    AK_ONDEMAND = 6,
    AK_SERVICE = 7,
    AK_INSTALLER = 8,
};

// Entry layouts; every logger of the program uses the default one.
enum EntryFormat : int {
    EF_COLUMN = 1,
    EF_HEADER = 2,
    EF_DEFAULT = 3,
};

// The process-wide logger's front object. Owns its private object (open files, audit
// buffers, health-log feeder) and its mutex. Every entry, file registration and audit
// hand-over runs under that one recursive mutex, so entries of two threads never
// interleave and the feeder may log while it is being handed a buffer.
class CLogger
{
public:
    CLogger();
    CLogger(const QString& name, bool includeSource, int format);
    // Copies name and settings; the copy has no private object until createPrivate.
    CLogger(const CLogger& other);
    CLogger& operator=(const CLogger&) = delete;
    ~CLogger();

    // Takes the current widths and format; later changes do not reach an existing one.
    bool createPrivate();
    // Opens the file for appending, writes the banner and registers it under the
    // category (its path). False, and nothing registered, when that fails.
    bool addLogFile(const QString& category, const QString& title);
    // Writes one entry to the category's file, its copy to the system log, and offers
    // it to the audit buffers. An unregistered category gets nothing anywhere.
    void log(const QString& category, int level, const char* sourceFile, int line, const QString& message, int kind);

    // "[INFO]", "[WARN]", "[ERROR]", "[DEBUG]", otherwise "UNKNOWN".
    static QString levelName(int level);

    void setDebugEnabled(bool enabled);
    bool debugEnabled() const;
    // Index 0 is the left column, 1 the message column; other indexes are ignored (and read 0).
    void setColumnWidth(int index, int width);
    int columnWidth(int index) const;
    void setEntryFormat(int format);
    int entryFormat() const;
    void copySettingsFrom(const CLogger& other);
    QString name() const;

    // Audit hand-off to the health-log feeder. The factory builds the sink of every
    // logger when it first needs one (main installs it at start); nullptr: none.
    static void setAuditSinkFactory(std::function<CAuditSink*()> factory);
    void flushAudit();
    void writeAudit(const QString& message, int code, const QString& detail, bool flag, int destinationMask,
                    int number);
    // Takes over the audit texts the other logger has not handed to the feeder yet, as
    // the oldest of its own, so that a logger started anew loses none of them.
    void takeAuditBuffers(CLogger& other);
    void suppressAuditForwarding();
    void resumeAuditForwarding();

private:
    friend class CLoggerPrivate;
    std::unique_ptr<CLoggerPrivate> d;
    QString m_name;
    int m_format = EF_DEFAULT;
    int m_widths[2] = {33, 90};
    std::atomic<bool> m_debugEnabled{false}; // read by every logging thread before the lock
    bool m_includeSource = false;
    std::unique_ptr<QMutex> m_mutex; // recursive
};

// The process-wide logger (null when none exists) and the path of the main log file,
// which is the category of every log call.
extern CLogger* gLogger;
extern QString gLogFilePath;

// Logs through gLogger when it exists; a no-op otherwise.
void nuvLog(int level, const char* sourceFile, int line, const QString& message, int kind);

#define NUV_LOG(level, kind, message) nuvLog((level), __FILE__, __LINE__, (message), (kind))
#define NUV_INFO(message) NUV_LOG(LL_INFO, AK_NONE, (message))
#define NUV_WARN(message) NUV_LOG(LL_WARN, AK_NONE, (message))
#define NUV_ERROR(message) NUV_LOG(LL_ERROR, AK_NONE, (message))
#define NUV_DEBUG(message) NUV_LOG(LL_DEBUG, AK_NONE, (message))

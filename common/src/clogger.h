#pragma once

#include <QByteArray>
#include <QString>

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

// The process-wide logger. Owns its private object (open files, audit buffers);
// every entry, file registration and audit hand-over runs under one recursive mutex.
class CLogger
{
public:
    CLogger();
    CLogger(const QString& name, bool includeSource, int format);
    CLogger(const CLogger& other);
    CLogger& operator=(const CLogger&) = delete;
    ~CLogger();

    bool createPrivate();
    bool addLogFile(const QString& category, const QString& title);
    void log(const QString& category, int level, const char* sourceFile, int line, const QString& message,
             int kind);

    static QString levelName(int level);

    void setDebugEnabled(bool enabled);
    bool debugEnabled() const;
    void setColumnWidth(int index, int width);
    int columnWidth(int index) const;
    void setEntryFormat(int format);
    int entryFormat() const;
    void copySettingsFrom(const CLogger& other);
    QString name() const;

    // Audit hand-off to the health-log feeder.
    void flushAudit();
    void writeAudit(const QString& message, int code, const QString& detail, bool flag, int destinationMask,
                    int number);
    void suppressAuditForwarding();
    void resumeAuditForwarding();

private:
    friend class CLoggerPrivate;
    CLoggerPrivate* d = nullptr; // owned
    QString m_name;
    int m_format = 3;
    int m_widths[2] = {33, 90};
    bool m_debugEnabled = false;
    bool m_includeSource = false;
    QMutex* m_mutex = nullptr; // owned, recursive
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

// Minimal logger: registers files and appends plain entries. The full entry
// format, system-log copy and audit buffers replace this.
#include "clogger.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

CLogger* gLogger = nullptr;
QString gLogFilePath;

// Holds the open log files by path. Deleting a QFile closes it, so destroying this object closes
// the logs.
class CLoggerPrivate
{
public:
    QHash<QString, QFile*> devices;
    ~CLoggerPrivate() { qDeleteAll(devices); }
};

CLogger::CLogger() : CLogger(QStringLiteral("General"), false, 3) {}

CLogger::CLogger(const QString& name, bool includeSource, int format)
    : m_name(name), m_format(format), m_includeSource(includeSource), m_mutex(new QMutex(QMutex::Recursive))
{
}

// A copy gets its own mutex and no private object, so it shares no open file and writes nothing
// until createPrivate() and addLogFile() have run on it. Debug output starts switched off in the
// copy.
CLogger::CLogger(const CLogger& other) : CLogger(other.m_name, other.m_includeSource, other.m_format)
{
    copySettingsFrom(other);
}

CLogger::~CLogger()
{
    delete d;
    delete m_mutex;
}

bool CLogger::createPrivate()
{
    // Repeated calls keep the first private object and the files open in it.
    QMutexLocker lock(m_mutex);
    if (d == nullptr) {
        d = new CLoggerPrivate;
    }
    return true;
}

// The category is the path of the file as well as the key for later log() calls. createPrivate()
// must have run; an empty or already registered category, or a file that cannot be opened, answers
// false.
bool CLogger::addLogFile(const QString& category, const QString& /*title*/)
{
    QMutexLocker lock(m_mutex);
    if (category.isEmpty() || d == nullptr || d->devices.contains(category)) {
        return false;
    }
    auto* file = new QFile(category);
    if (!file->open(QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered)) {
        delete file;
        return false;
    }
    d->devices.insert(category, file);
    return true;
}

void CLogger::log(const QString& category, int level, const char* sourceFile, int line, const QString& message,
                  int /*kind*/)
{
    QMutexLocker lock(m_mutex);
    if ((level == LL_DEBUG && !m_debugEnabled) || d == nullptr) {
        return;
    }
    // value() gives null for a category that was not registered, and such an entry is dropped
    // silently.
    QFile* file = d->devices.value(category);
    if (file == nullptr) {
        return;
    }
    // Keeps the last part of the path, so "common/src/clogger.cpp" becomes "clogger.cpp".
    const QString src = QString::fromLocal8Bit(sourceFile).section(QLatin1Char('/'), -1);
    // The arg() calls bind tighter than +, so the place markers are filled before the message is
    // joined on; a message holding "%1" is written unchanged.
    const QString entry = levelName(level) + QStringLiteral(" :: ") +
                          QDateTime::currentDateTime().toString(QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap")) +
                          QStringLiteral(" :: [%1:%2] :: ").arg(src).arg(line) + message + QStringLiteral("\n\n");
    file->write(entry.toUtf8());
    file->flush();
}

QString CLogger::levelName(int level)
{
    switch (level) {
    case LL_INFO: return QStringLiteral("[INFO]");
    case LL_WARN: return QStringLiteral("[WARN]");
    case LL_ERROR: return QStringLiteral("[ERROR]");
    case LL_DEBUG: return QStringLiteral("[DEBUG]");
    default: return QStringLiteral("UNKNOWN");
    }
}

void CLogger::setDebugEnabled(bool enabled) { m_debugEnabled = enabled; }
bool CLogger::debugEnabled() const { return m_debugEnabled; }
void CLogger::setColumnWidth(int index, int width)
{
    // Guards the two-element array: other indexes are ignored here, and columnWidth() answers 0
    // for them.
    if (index == 0 || index == 1) {
        m_widths[index] = width;
    }
}
int CLogger::columnWidth(int index) const { return (index == 0 || index == 1) ? m_widths[index] : 0; }
void CLogger::setEntryFormat(int format) { m_format = format; }
int CLogger::entryFormat() const { return m_format; }
void CLogger::copySettingsFrom(const CLogger& other)
{
    m_widths[0] = other.m_widths[0];
    m_widths[1] = other.m_widths[1];
    m_format = other.m_format;
}
QString CLogger::name() const { return m_name; }

void CLogger::flushAudit() {}
void CLogger::writeAudit(const QString&, int, const QString&, bool, int, int) {}
void CLogger::suppressAuditForwarding() {}
void CLogger::resumeAuditForwarding() {}

void nuvLog(int level, const char* sourceFile, int line, const QString& message, int kind)
{
    if (gLogger != nullptr) {
        // gLogFilePath must equal a category given to addLogFile(), or the logger drops the entry.
        gLogger->log(gLogFilePath, level, sourceFile, line, message, kind);
    }
}

/*
 * Front end of the logger: filters entries, fills in their level text, source and audit kind, and
 * passes them to the private object that writes them. Until createPrivate has run there is no
 * private object, and logging, file registration and audit calls do nothing. Calls that reach it
 * hold the logger's recursive mutex. Code elsewhere logs through nuvLog, which uses gLogger and
 * takes gLogFilePath as the category, so that path must have been registered with addLogFile
 * first.
 */
#include "clogger.h"

#include "cloggerprivate.h"

#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>

CLogger* gLogger = nullptr;
QString gLogFilePath;

CLogger::CLogger() : CLogger(QStringLiteral("General"), false, EF_DEFAULT) {}

CLogger::CLogger(const QString& name, bool includeSource, int format)
    : m_name(name), m_format(format), m_includeSource(includeSource), m_mutex(new QMutex(QMutex::Recursive))
{
}

// The copy gets a mutex of its own from the delegated constructor. An atomic cannot be copied,
// hence the load.
CLogger::CLogger(const CLogger& other) : CLogger(other.m_name, other.m_includeSource, other.m_format)
{
    m_debugEnabled = other.m_debugEnabled.load();
    copySettingsFrom(other);
}

CLogger::~CLogger()
{
    QMutexLocker lock(m_mutex.get());
    // Members are destroyed in reverse order, so m_mutex would go before d; resetting here ends
    // the private object while the mutex still exists and is held.
    d.reset();
}

bool CLogger::createPrivate()
{
    QMutexLocker lock(m_mutex.get());
    // A second call keeps the existing object with its open files and audit texts.
    if (!d) {
        d.reset(new CLoggerPrivate(m_widths, m_format));
    }
    return true;
}

bool CLogger::addLogFile(const QString& category, const QString& title)
{
    QMutexLocker lock(m_mutex.get());
    if (category.isEmpty() || !d) {
        return false;
    }
    return d->addDevice(category, title);
}

void CLogger::log(const QString& category, int level, const char* sourceFile, int line, const QString& message,
                  int kind)
{
    // Tested before the lock, so that switched-off debug entries cost no waiting; this is why the
    // flag is atomic.
    if (level == LL_DEBUG && !m_debugEnabled) {
        return;
    }
    QMutexLocker lock(m_mutex.get());
    if (!d) {
        return;
    }
    // Warnings and errors belong to the service's audit trail unless forwarding is off.
    if (kind == AK_NONE && (level == LL_WARN || level == LL_ERROR) && !d->auditSuppressed()) {
        // Only entries without a kind are raised: an error logged with AK_INSTALLER keeps that
        // kind, and an info entry stays AK_NONE.
        kind = AK_SERVICE;
    }
    QString source;
    if (m_includeSource) {
        const QString file = QString::fromLocal8Bit(sourceFile != nullptr ? sourceFile : "");
        source = file.section(QLatin1Char('/'), -1) + QLatin1Char(':') + QString::number(line);
    }
    d->write(category, levelName(level), CLoggerPrivate::now(), source, QString(), message, kind);
}

QString CLogger::levelName(int level)
{
    switch (level) {
    case LL_INFO:
        return QStringLiteral("[INFO]");
    case LL_WARN:
        return QStringLiteral("[WARN]");
    case LL_ERROR:
        return QStringLiteral("[ERROR]");
    case LL_DEBUG:
        return QStringLiteral("[DEBUG]");
    default:
        return QStringLiteral("UNKNOWN");
    }
}

void CLogger::setDebugEnabled(bool enabled)
{
    m_debugEnabled = enabled;
}

bool CLogger::debugEnabled() const
{
    return m_debugEnabled;
}

void CLogger::setColumnWidth(int index, int width)
{
    if (index == 0 || index == 1) {
        m_widths[index] = width;
    }
}

int CLogger::columnWidth(int index) const
{
    return (index == 0 || index == 1) ? m_widths[index] : 0;
}

void CLogger::setEntryFormat(int format)
{
    m_format = format;
}

int CLogger::entryFormat() const
{
    return m_format;
}

// Covers widths and format; the name, the debug switch and the source flag are not copied here.
void CLogger::copySettingsFrom(const CLogger& other)
{
    m_widths[0] = other.m_widths[0];
    m_widths[1] = other.m_widths[1];
    m_format = other.m_format;
}

QString CLogger::name() const
{
    return m_name;
}

void CLogger::setAuditSinkFactory(std::function<CAuditSink*()> factory)
{
    CLoggerPrivate::setAuditSinkFactory(std::move(factory));
}

void CLogger::flushAudit()
{
    QMutexLocker lock(m_mutex.get());
    if (d) {
        d->flushAudit();
    }
}

void CLogger::writeAudit(const QString& message, int code, const QString& detail, bool flag, int destinationMask,
                         int number)
{
    QMutexLocker lock(m_mutex.get());
    if (d) {
        d->writeAudit(message, code, detail, flag, destinationMask, number);
    }
}

void CLogger::takeAuditBuffers(CLogger& other)
{
    if (&other == this) {
        return;
    }
    // Locks the receiver first and the giver second. Two loggers must not take from each other at
    // the same time, as each thread would then hold the mutex the other waits for.
    QMutexLocker lock(m_mutex.get());
    QMutexLocker otherLock(other.m_mutex.get());
    if (d && other.d) {
        d->takeAuditBuffers(*other.d);
    }
}

// Needs the private object: a call before createPrivate is not remembered.
void CLogger::suppressAuditForwarding()
{
    QMutexLocker lock(m_mutex.get());
    if (d) {
        d->setAuditSuppressed(true);
    }
}

void CLogger::resumeAuditForwarding()
{
    QMutexLocker lock(m_mutex.get());
    if (d) {
        d->setAuditSuppressed(false);
    }
}

// The NUV_ macros evaluate their message before this call, so a debug text is built even when
// debug is off or no logger exists; keep costly work out of it.
void nuvLog(int level, const char* sourceFile, int line, const QString& message, int kind)
{
    if (gLogger != nullptr) {
        gLogger->log(gLogFilePath, level, sourceFile, line, message, kind);
    }
}

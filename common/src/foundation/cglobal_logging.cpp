/*
 * Picks the numbered log file to write and manages the life of the global logger behind gLogger.
 * initGlobalLogger creates the logger and attaches the file that logFilePath finds in gWorkDir, so
 * the work directory has to be set first. Reopening builds a second logger and moves the audit
 * buffers across before the old one goes.
 */
#include "cglobal.h"
#include "clogger.h"
#include "csyslog.h"

#include <QFileInfo>
#include <QRegExp>

#include <cstdio>
#include <map>
#include <memory>
#include <new>

namespace {
// A newest file of this size or more makes logFilePath move on to the next number.
const qint64 kFullLogFileBytes = 10000000;
}

QString CGlobal::logFilePath(const QString& directory, const QString& loggerName)
{
    const QString fallback = loggerName + QStringLiteral("_1.log");
    const QDir dir(directory);
    if (!dir.exists()) {
        return dir.filePath(fallback);
    }
    const QStringList listed =
        dir.entryList(QStringList() << loggerName + QStringLiteral("_*.log"),
                      QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::CaseSensitive, QDir::Unsorted);
    // Keyed by number so that the last entry is the newest: 10 sorts after 9, which name order
    // would reverse.
    std::map<qulonglong, QString> numbered;
    QRegExp pattern(QStringLiteral("nuv[service]*_(\\d+).log"));
    for (const QString& name : listed) {
        if (pattern.indexIn(name) < 0) {
            continue;
        }
        bool ok = false;
        const qulonglong number = pattern.cap(1).toULongLong(&ok);
        if (ok) {
            numbered[number] = name;
        }
    }
    if (numbered.empty()) {
        return dir.filePath(fallback);
    }
    const auto newest = std::prev(numbered.end());
    if (QFileInfo(dir.filePath(newest->second)).size() < kFullLogFileBytes) {
        return dir.filePath(newest->second);
    }
    // With loggerName "nuv" and a newest file nuv_7.log of 10000000 bytes, the result is
    // nuv_8.log.
    const QString next = dir.filePath(QStringLiteral("%1_%2.log").arg(loggerName).arg(newest->first + 1));
    if (listed.size() > 1) {
        // The full file stays beside the new one; everything older goes.
        for (auto it = numbered.begin(); it != newest; ++it) {
            QFile::remove(dir.filePath(it->second));
        }
    }
    return next;
}

void CGlobal::initGlobalLogger(const QString& loggerName)
{
    if (gLogger != nullptr) {
        return;
    }
    try {
        // Held by the unique_ptr until createPrivate succeeds, so a failure frees it and leaves
        // gLogger null.
        std::unique_ptr<CLogger> logger(new CLogger(QStringLiteral("Global"), true, EF_DEFAULT));
        if (!logger->createPrivate()) {
            throw std::bad_alloc();
        }
        gLogger = logger.release();
    } catch (const std::exception&) {
        std::fputs("ERROR :: Failed to initialize the global logger\n", stdout);
        std::fflush(stdout);
        return;
    }
    gLogFilePath = logFilePath(gWorkDir.path(), loggerName);
    gLogger->addLogFile(gLogFilePath, QStringLiteral("NUV Log"));
}

void CGlobal::destroyGlobalLogger()
{
    // Cleared first: nothing torn down with the logger may log through it.
    CLogger* logger = gLogger;
    gLogger = nullptr;
    delete logger;
}

void CGlobal::reopenGlobalLogger(const QString& loggerName)
{
    std::unique_ptr<CLogger> old(gLogger);
    // initGlobalLogger returns at once while gLogger is set, so it is cleared first. If creation
    // fails, the old logger is still destroyed and gLogger stays null.
    gLogger = nullptr;
    initGlobalLogger(loggerName);
    CLogger* fresh = gLogger;
    if (old && fresh != nullptr) {
        fresh->takeAuditBuffers(*old);
    }
    // As in destroyGlobalLogger: nothing torn down with the old logger logs through it.
    gLogger = nullptr;
    old.reset();
    gLogger = fresh;
}

void CGlobal::closeLogging()
{
    CSyslog::close();
    destroyGlobalLogger();
}

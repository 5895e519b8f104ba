/*
 * Starts the global logger and, at exit, passes offline logs to a callback installed beforehand.
 * The callback sits in a single static slot that setOfflineLogHandOver replaces and
 * gatherOfflineLogsOnExit reads.
 */
#include "cglobal.h"
#include "clogger.h"
#include "nuvconstants.h"

#include <exception>

namespace {
CGlobal::OfflineLogHandOver& installedHandOver()
{
    // Built on first use, so it is ready whatever the order of static initialisation.
    static CGlobal::OfflineLogHandOver handOver;
    return handOver;
}
} // namespace

void CGlobal::startLogger(const QString& loggerName)
{
    QString workDirectory;
    // Sets gWorkDir, where initGlobalLogger looks for the log file; the returned path is not used.
    setWorkDirectory(workDirectory);
    initGlobalLogger(loggerName);
}

void CGlobal::setOfflineLogHandOver(OfflineLogHandOver handOver)
{
    installedHandOver() = std::move(handOver);
}

void CGlobal::gatherOfflineLogsOnExit(const QString& applicationDirectory, bool offline, bool redfish,
                                      bool secondOffline)
{
    if (!offline) {
        return;
    }
    const OfflineLogHandOver& handOver = installedHandOver();
    if (!handOver) {
        NUV_WARN(QStringLiteral("No offline log hand-over is installed: the logs stay on the host"));
        return;
    }
    try {
        handOver(applicationDirectory, redfish, offline, secondOffline,
                 gWorkDir.filePath(QLatin1String(NuvConstants::StagingDirectoryName)));
    } catch (const std::exception& e) {
        NUV_ERROR(
            QStringLiteral("Handing the offline logs to the controller failed: %1").arg(QString::fromUtf8(e.what())));
    }
}

/*
 * Starts the process logger and, at the end of an offline run, gathers the offline logs through an
 * adapter and an interface made just for that, where a factory set beforehand can replace the
 * default interface.
 */
#include "cglobal.h"
#include "clogger.h"
#include "crvxadapter.h"
#include "crvxinterface.h"
#include "nuvconstants.h"

#include <exception>

namespace {
CGlobal::OfflineLogInterfaceFactory& interfaceFactory()
{
    // Built on the first call, so it can be set or read at any point of start-up; while it is
    // empty the default interface is used.
    static CGlobal::OfflineLogInterfaceFactory factory;
    return factory;
}
} // namespace

void CGlobal::startLogger(const QString& loggerName)
{
    QString workDirectory;
    setWorkDirectory(workDirectory);
    initGlobalLogger(loggerName);
}

void CGlobal::setOfflineLogInterfaceFactory(OfflineLogInterfaceFactory factory)
{
    interfaceFactory() = std::move(factory);
}

void CGlobal::gatherOfflineLogsOnExit(const QString& applicationDirectory, bool offline, bool redfish,
                                      bool secondOffline)
{
    if (!offline) {
        return;
    }
    // Objects of its own, independent of the application's: the run is ending.
    try {
        CRVXAdapter adapter(QString(applicationDirectory), true, redfish);
        // Declared after the adapter whose address it is given, so it is destroyed before the
        // adapter.
        std::unique_ptr<CRVXInterface> rvx = interfaceFactory()
                                                 ? interfaceFactory()(&adapter, true, secondOffline)
                                                 : std::make_unique<CRVXInterface>(&adapter, true, secondOffline);
        // A factory may answer null; then nothing is gathered and nothing is logged.
        if (rvx) {
            rvx->gatherOfflineLogs(gWorkDir.filePath(QLatin1String(NuvConstants::StagingDirectoryName)),
                                   QStringLiteral("Error"));
        }
    } catch (const std::exception& e) {
        NUV_ERROR(
            QStringLiteral("Handing the offline logs to the controller failed: %1").arg(QString::fromUtf8(e.what())));
    }
}

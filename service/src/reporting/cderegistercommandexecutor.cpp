/*
 * Takes the service out of registration and, if the flags ask for it, removes the RVX provider and
 * the service's lock file. execute runs these steps in that order, and a failure in one does not
 * keep the next from running. Its return value reflects the service step alone; the clean-up steps
 * report through console output or the log.
 */
#include "cderegistercommandexecutor.h"

#include "cglobal.h"
#include "cnuvmetadatainterface.h"
#include "crvxadapter.h"
#include "cservicerecord.h"
#include "namespacename.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

CDeregisterCommandExecutor::CDeregisterCommandExecutor(bool serviceFlag, bool quietFlag,
                                                       const CZQToolsServiceManagerSharedPtr& serviceManager,
                                                       const CCommandExecutorSharedPtr& stopExecutor,
                                                       CRVXAdapter* rvxAdapter,
                                                       CNUVMetadataInterface* metadataInterface, bool providerFlag,
                                                       bool installerFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_serviceManager(serviceManager),
      m_stopExecutor(stopExecutor), m_rvxAdapter(rvxAdapter), m_providerFlag(providerFlag),
      m_installerFlag(installerFlag)
{
    // The service manager is used on every run, so a null one is refused at construction. The
    // adapter is not checked here, and removeProvider needs it when the provider flag is set.
    if (m_serviceManager.isNull()) {
        throw std::runtime_error("Uninitialized pointer of type CZQToolsServiceManagerSharedPtr");
    }
}

CDeregisterCommandExecutor::~CDeregisterCommandExecutor() = default;

bool CDeregisterCommandExecutor::isCommandAllowed()
{
    return true;
}

int CDeregisterCommandExecutor::execute()
{
    const int result = deregisterService();
    if (m_providerFlag) {
        removeProvider();
    }
    if (m_installerFlag) {
        removeLockFiles();
    }
    return result;
}

// Stops a running service and then deregisters it. A service that is not running leaves result at
// 0 and goes straight on to deregistration, while a failed stop ends the attempt and its code is
// returned.
int CDeregisterCommandExecutor::deregisterService()
{
    int result = 0;
    QString console;
    QString audit;
    const bool running = m_serviceManager->queryState() == CZQToolsServiceManager::Running;
    if (running) {
        result = m_serviceManager->stop();
    } else {
        output(QStringLiteral("NUV is not running as a service"), true, true, OK_INFO, AK_NONE);
    }
    if (result != 0) {
        console = QStringLiteral("Failed to stop service. Service deregistration failed");
        audit = QStringLiteral("NUV failed to stop its service. Service deregistration failed");
    } else {
        // The wait applies on both paths, including the one where no stop was needed.
        CGlobal::sleepMilliseconds(kDeregisterWaitMs);
        result = m_serviceManager->deregisterService();
        console = result == 0 ? QStringLiteral("Service deregistration successful")
                              : QStringLiteral("Service deregistration failed");
        audit = result == 0 ? QStringLiteral("NUV service deregistration successful")
                            : QStringLiteral("NUV service deregistration failed");
    }
    output(console, true, true, OK_INFO, AK_SERVICE);
    CServiceRecord::audit(audit);
    return result;
}

void CDeregisterCommandExecutor::removeProvider()
{
    QString etag;
    // This call also supplies the etag that deregisterProvider needs, so it cannot be dropped as a
    // mere presence test. With no page there is nothing to remove, and the method ends silently.
    if (!m_rvxAdapter->isNuvPagePresent(etag)) {
        return;
    }
    if (m_rvxAdapter->deregisterProvider(etag) != 0) {
        output(QStringLiteral("Failed to remove the NUV RVX Provider"), true, true, OK_ERROR, AK_NONE);
        return;
    }
    output(QStringLiteral("Successfully removed NUV RVX Provider"), true, true, OK_INFO, AK_NONE);
    // The namespaces are reset only after the provider is gone; if its removal fails, they keep
    // their contents.
    for (const QLatin1String& name : {NamespaceName::ZQNUV, NamespaceName::Settings, NamespaceName::SystemInventory}) {
        m_metadataInterface->resetNamespace(name);
    }
}

void CDeregisterCommandExecutor::removeLockFiles()
{
    // The service lock lives in the work directory. The controller request lock and the
    // one-shot commands' lock stay: a process holding or waiting for one would lock
    // another file than the next one, and two controller requests, or two commands that
    // move a baseline request, could overlap.
    if (!gTempDir.exists()) {
        NUV_INFO(QStringLiteral("Unable to access folder  %1").arg(gTempDir.path()));
        return;
    }
    const QString path = gTempDir.filePath(QStringLiteral("service.lock"));
    // A missing file is passed over without a log entry, and a failed deletion is logged but does
    // not change the command's result.
    if (QFileInfo::exists(path)) {
        NUV_INFO(
            (QFile::remove(path) ? QStringLiteral("Deleted %1") : QStringLiteral("Failed to delete %1")).arg(path));
    }
}

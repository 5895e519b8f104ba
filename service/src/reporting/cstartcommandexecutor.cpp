/*
 * Brings a stopped service up and judges the outcome by its state after a fixed wait, not by the
 * answer to the start request alone. A run passes three gates in order: the request state, the
 * mode and the service's own state. The first two depend on the firmware check made at the
 * beginning of the run and fall away when it fails. Once a start has been requested, its outcome
 * goes both to the output and to the audit.
 */
#include "cstartcommandexecutor.h"

#include "ceventwait.h"
#include "cnuvmetadatainterface.h"
#include "crvxadapter.h"
#include "cservicerecord.h"
#include "namespacename.h"

#include <stdexcept>

namespace {

bool sameWord(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// The same failure in two wordings, the first for the output and the second for the audit. Both
// serve a rejected request as well as a service that is not up after the wait.
const char kStartFailed[] = "Failed to start NUV Service";
const char kStartFailedAudit[] = "NUV failed to start its service";

} // namespace

CStartCommandExecutor::CStartCommandExecutor(bool serviceFlag, bool quietFlag,
                                             const CZQToolsServiceManagerSharedPtr& serviceManager,
                                             CNUVMetadataInterface* metadataInterface, CRVXAdapter* rvxAdapter,
                                             bool taskQueueFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_serviceManager(serviceManager),
      m_rvxAdapter(rvxAdapter), m_taskQueueFlag(taskQueueFlag)
{
    if (m_serviceManager.isNull()) {
        throw std::runtime_error("Uninitialized pointer of type CZQToolsServiceManagerSharedPtr");
    }
}

CStartCommandExecutor::~CStartCommandExecutor() = default;

bool CStartCommandExecutor::isCommandAllowed()
{
    if (!m_controllerAccessible) {
        return true;
    }
    const QString state = m_metadataInterface->getString(NamespaceName::Settings, QStringLiteral("RequestStatus"));
    const bool selfUpdate = m_metadataInterface->getBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate"));
    // "Pending" and "Activating" end in "ing" like the busy states and are therefore named.
    // "Downloading" fails this test and gets through below only with the task-queue flag.
    if (sameWord(state, "Pending") || sameWord(state, "Activating") ||
        !state.endsWith(QLatin1String("ing"), Qt::CaseInsensitive)) {
        return true;
    }
    if ((selfUpdate && sameWord(state, "Installing")) || m_taskQueueFlag) {
        return true;
    }
    output(QStringLiteral("Current deploy status is %1. start command is not allowed").arg(state), true, true, OK_INFO,
           AK_NONE);
    return false;
}

int CStartCommandExecutor::execute()
{
    // Has to come before isCommandAllowed(), which reads the flag. A result of 0 means the
    // firmware is accepted.
    m_controllerAccessible = m_rvxAdapter->checkFirmwareVersion(QString()) == 0;
    if (!isCommandAllowed()) {
        return 1;
    }
    // Everything without "auto" in it is refused, an empty mode included. The mode is not read at
    // all when the controller is unusable.
    if (m_controllerAccessible && !m_metadataInterface->getString(NamespaceName::ZQNUV, QStringLiteral("Mode"))
                                       .contains(QLatin1String("auto"), Qt::CaseInsensitive)) {
        output(QStringLiteral("This operation is not allowed as the mode is onDemand"), true, true, OK_INFO, AK_NONE);
        return 1;
    }
    switch (m_serviceManager->queryState()) {
    case CZQToolsServiceManager::Stopped:
        return startStoppedService();
    // A service already running counts as success, so a repeated start answers 0 and sends no
    // second request.
    case CZQToolsServiceManager::Running:
        output(QStringLiteral("NUV Service is already running"), true, true, OK_INFO, AK_NONE);
        return 0;
    case CZQToolsServiceManager::NotRegistered:
        output(QStringLiteral("Failed to get details of NUV Service; NUV may not be registered as a service"), true,
               true, OK_INFO, AK_NONE);
        return 1;
    default:
        return 1;
    }
}

int CStartCommandExecutor::startStoppedService()
{
    if (m_serviceManager->start() != 0) {
        output(QLatin1String(kStartFailed), true, true, OK_ERROR, AK_SERVICE);
        CServiceRecord::audit(QLatin1String(kStartFailedAudit));
        return 1;
    }
    // The full wait is spent even if the service comes up sooner; the state is read once
    // afterwards.
    CEventWait::sleepMs(kStartWaitMs);
    // Failure is the preset, so a service that has dropped back to Stopped, for example, falls
    // through the switch with these texts and 1.
    QString console = QLatin1String(kStartFailed);
    QString audit = QLatin1String(kStartFailedAudit);
    int result = 1;
    switch (m_serviceManager->queryState()) {
    case CZQToolsServiceManager::Running: {
        (void)m_metadataInterface->loadControllerCredentials();
        const QLatin1String running("Running");
        // The service may have written its state itself while coming up; the page is refreshed and
        // written only if it says something else.
        if (m_metadataInterface->getString(NamespaceName::ZQNUV, QStringLiteral("ServiceState"))
                .compare(running, Qt::CaseInsensitive) != 0) {
            CServiceRecord::setServiceState(*m_metadataInterface, running);
        }
        console = audit = QStringLiteral("NUV Service started successfully");
        result = 0;
        break;
    }
    // Still starting after the wait is a success as well, but "ServiceState" is left alone because
    // the service is not running yet.
    case CZQToolsServiceManager::StartPending:
        console = audit = QStringLiteral(
            "NUV Service accepted the start request successfully\nCheck the service status after some time");
        result = 0;
        break;
    default:
        break;
    }
    output(console, true, true, OK_INFO, AK_SERVICE);
    CServiceRecord::audit(audit);
    return result;
}

/*
 * Stops the program's service and waits, within a bound, for it to leave the stopping state. The
 * permission check runs first and prints the reason for a refusal itself. The mode is read before
 * the stop and carried along to the end, where it picks the state written to the page. The outcome
 * is judged by the service state read after the request, not by what the request returned.
 */
#include "cstopcommandexecutor.h"

#include "ceventwait.h"
#include "cglobal.h"
#include "cnuvmetadatainterface.h"
#include "crvxadapter.h"
#include "cservicerecord.h"
#include "namespacename.h"
#include "queuedupdatestate.h"

#include <stdexcept>

namespace {

bool sameWord(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// An empty mode is not on-demand here, whereas the start command refuses a mode that lacks "auto".
// The two tests are not opposites of each other.
bool isOnDemand(const QString& mode)
{
    return mode.contains(QLatin1String("onDemand"), Qt::CaseInsensitive);
}

const char kStopped[] = "NUV Service stopped successfully";

} // namespace

CStopCommandExecutor::CStopCommandExecutor(bool serviceFlag, bool quietFlag,
                                           const CZQToolsServiceManagerSharedPtr& serviceManager,
                                           CRVXAdapter* rvxAdapter, CNUVMetadataInterface* metadataInterface)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_serviceManager(serviceManager),
      m_rvxAdapter(rvxAdapter)
{
    if (m_serviceManager.isNull()) {
        throw std::runtime_error("Uninitialized pointer of type CZQToolsServiceManagerSharedPtr");
    }
}

CStopCommandExecutor::~CStopCommandExecutor() = default;

bool CStopCommandExecutor::isCommandAllowed()
{
    QString etag;
    // The page is asked for only when the controller is usable. Without the page there is no
    // request state to judge by, so the stop is allowed without a message.
    if (!m_controllerAccessible || !m_rvxAdapter->isNuvPagePresent(etag)) {
        return true;
    }
    CNUVMetadataInterface& facade = *m_metadataInterface;
    const QString state = facade.getString(NamespaceName::Settings, QStringLiteral("RequestStatus"));
    const int queued = facade.getQueuedUpdateState();
    const QString requestor = facade.getString(NamespaceName::ZQNUV, QStringLiteral("OperationRequestor"));
    const bool selfUpdate = facade.getBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate"));
    // For a first queued update requested by "OS Administrator" the request state does not count:
    // even "Completed" is refused unless the program is updating itself. The same queue state with
    // another requestor goes on to the test below.
    if (queued == QU_FIRST_IN_PROGRESS && sameWord(requestor, "OS Administrator")) {
        if (selfUpdate) {
            return true;
        }
        output(QStringLiteral("Stop command is not allowed when Ombrix queued update is in progress"), true, true,
               OK_INFO, AK_NONE);
        return false;
    }
    // One match is enough. "Downloading" without a task queue is refused, but passes when the
    // queue is in a state other than the two named here. "Pending" and "Activating" are listed
    // because they too end in "ing".
    const bool allowed = sameWord(state, "Pending") || sameWord(state, "Activating") ||
                         !state.endsWith(QLatin1String("ing"), Qt::CaseInsensitive) ||
                         (selfUpdate && sameWord(state, "Installing")) ||
                         (queued != QU_NO_TASK_QUEUE && queued != QU_FIRST_IN_PROGRESS);
    if (!allowed) {
        output(QStringLiteral("Current deploy status is %1. stop command is not allowed").arg(state), true, true,
               OK_INFO, AK_NONE);
        return false;
    }
    // "Scheduled" does not end in "ing" and has already passed; the user is only told what the
    // stop means for that request.
    if (sameWord(state, "Scheduled")) {
        output(QStringLiteral("A deploy request has been Scheduled at %1. Scheduled deploy request will not be "
                              "processed when the service is stopped.")
                   .arg(facade.getScheduledDateTime()),
               true, true, OK_INFO, AK_NONE);
    }
    output(QStringLiteral("NUV Service accepted the stop request successfully"), true, true, OK_INFO, AK_NONE);
    return true;
}

int CStopCommandExecutor::execute()
{
    // Has to precede isCommandAllowed(), which reads this flag.
    m_controllerAccessible = m_rvxAdapter->checkFirmwareVersion(QString()) == 0;
    const QString mode = m_metadataInterface->getString(NamespaceName::ZQNUV, QStringLiteral("Mode"));
    if (!isCommandAllowed()) {
        return SC_StateNotAllowed;
    }
    switch (m_serviceManager->queryState()) {
    case CZQToolsServiceManager::Running:
        return stopRunningService(mode);
    case CZQToolsServiceManager::Stopped:
        output(QStringLiteral("NUV is not running as a service"), true, true, OK_INFO, AK_NONE);
        // A service found stopped still has its state written, which brings a page that says
        // otherwise into line, and the command answers 0.
        return recordStopped(mode);
    case CZQToolsServiceManager::NotRegistered:
        NUV_WARN(QStringLiteral("Failed to get details of NUV Service; NUV may not be registered as a service\n"));
        break;
    default:
        break;
    }
    // Reached when the service is neither running nor stopped, an unregistered one included. The
    // on-demand message only explains; the answer is 1 with or without it.
    if (isOnDemand(mode)) {
        output(QStringLiteral("This operation is not allowed as the mode is onDemand"), true, true, OK_INFO, AK_NONE);
    }
    return 1;
}

int CStopCommandExecutor::stopRunningService(const QString& mode)
{
    // The service gets the request between two of its controller requests, never in one.
    (void)m_rvxAdapter->lock();
    output(QStringLiteral("NUV Service is running; stopping it"), true, true, OK_INFO, AK_NONE);
    (void)m_serviceManager->stop();
    (void)m_rvxAdapter->unlock();
    // The adapter is unlocked before this wait, so the lock is not held while the service winds
    // down. The answer of the stop request was dropped: the state read next decides.
    CEventWait::sleepMs(kStopWaitMs);
    int state = m_serviceManager->queryState();
    if (state == CZQToolsServiceManager::StopPending) {
        // The bound is counted from here, so the first wait comes on top of it, and the last poll
        // may run slightly past it.
        CStopwatch waited;
        waited.start();
        output(QStringLiteral("Waiting for NUV Service to stop"), true, true, OK_INFO, AK_NONE);
        // Sleeps before it reads, because the state was read just before the loop. The loop ends
        // on a change of state or at the bound, and the last state read is the one judged below.
        do {
            CGlobal::sleepMilliseconds(kStopPollMs);
            state = m_serviceManager->queryState();
        } while (state == CZQToolsServiceManager::StopPending && !waited.hasExpired(kStopBoundMs));
        if (state == CZQToolsServiceManager::StopPending) {
            output(QStringLiteral("NUV Service is performing an operation, Check the service status after the "
                                  "operation is completed"),
                   true, true, OK_INFO, AK_NONE);
            return recordStopped(mode);
        }
    }
    // Another state, such as Running again, falls through to the failure message and 1, with
    // "ServiceState" left untouched.
    if (state == CZQToolsServiceManager::Stopped) {
        output(QLatin1String(kStopped), true, true, OK_INFO, AK_NONE);
        return recordStopped(mode);
    }
    output(QStringLiteral("NUV Service could not be stopped"), true, true, OK_INFO, AK_NONE);
    return 1;
}

int CStopCommandExecutor::recordStopped(const QString& mode)
{
    // An on-demand mode is recorded as "Disabled"; other modes, an empty one included, give
    // "Stopped".
    CServiceRecord::setServiceState(*m_metadataInterface,
                                    isOnDemand(mode) ? QStringLiteral("Disabled") : QStringLiteral("Stopped"));
    NUV_LOG(LL_INFO, AK_SERVICE, QLatin1String(kStopped));
    CServiceRecord::audit(QLatin1String(kStopped));
    return 0;
}

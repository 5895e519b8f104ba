/*
 * Finds out what the update task queue asks of the program and whether finishing it calls for a
 * reboot. checkQueuedUpdateMode combines the queue's state from getTaskQueueState with the
 * queued-update switch and keeps the outcome in m_queuedUpdateState, which isQueuedUpdateActive
 * then reads. The switch comes from the appliance's page while that holds a request, and from the
 * local settings otherwise. isRebootRequiredForTaskQueue works apart from this state and reads
 * each queue entry anew until one of them settles the answer.
 */
#include "crvxinterface.h"

#include "clogger.h"
#include "combrixupdatetask.h"
#include "crvxadapter.h"
#include "namespacename.h"
#include "queuedupdatestate.h"

namespace {

bool sameWord(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// "InstallState"."State" of appliance settings; empty when either is missing.
QString installState(const CHIntent& settings, bool& hasInstallState)
{
    bool found = false;
    const HSharedPtr state = settings.getObject(QStringLiteral("InstallState"), found);
    // Kept before the next call, which reuses found for the State member.
    hasInstallState = found && !state.isNull();
    return hasInstallState ? state->getString(QStringLiteral("State"), found) : QString();
}

} // namespace

// A range check that relies on the active values being consecutive, 86 to 89; 1, 84 and 85 fall
// outside. The answer is as old as the last call of checkQueuedUpdateMode.
bool CRVXInterface::isQueuedUpdateActive() const
{
    return m_queuedUpdateState >= QU_FIRST_PENDING && m_queuedUpdateState <= QU_NOTHING_LEFT;
}

// Also stores the number of entries in m_taskQueueEntryCount, which checkQueuedUpdateMode reads
// afterwards. An empty queue returns 0, which is no QueuedUpdateState; the caller turns it into
// QU_NOTHING_QUEUED.
int CRVXInterface::getTaskQueueState()
{
    QString etag;
    const int count = getInt(NamespaceName::UpdateTaskQueue, QLatin1String(kTaskQueueCountMember), etag);
    m_taskQueueEntryCount = count;
    if (count < 1) {
        return 0;
    }
    HSharedPtr queue;
    QString queueEtag;
    const int rc = m_rvxAdapter->getResource(QLatin1String(kExpandedTaskQueueUri), queue, queueEtag, false);
    // Whatever kept the queue from being read, its entries are unknown: walking nothing
    // would report the queue finished.
    if (rc != 0) {
        return QU_QUEUE_UNREADABLE;
    }
    bool found = false;
    const HIntentList members = queue.isNull() ? HIntentList() : queue->getObjectList(QStringLiteral("Members"), found);
    // The first entry that is pending or running decides, and entries in other states are passed
    // over. A finished entry followed by "InProgress" and "Pending" gives QU_FIRST_IN_PROGRESS.
    for (const HSharedPtr& member : members) {
        const QString state = member.isNull() ? QString() : member->getString(QStringLiteral("State"), found);
        if (sameWord(state, "Pending")) {
            return QU_FIRST_PENDING;
        }
        if (sameWord(state, "InProgress")) {
            return QU_FIRST_IN_PROGRESS;
        }
    }
    return QU_NOTHING_LEFT;
}

// Uses m_tqSettingsNS as it was last loaded. Every return stores its value in m_queuedUpdateState
// first, so the member and the result agree.
int CRVXInterface::checkQueuedUpdateMode()
{
    if (!m_rvxAdapter->isRedfish()) {
        m_queuedUpdateState = QU_NO_TASK_QUEUE;
        return m_queuedUpdateState;
    }
    NUV_INFO(QStringLiteral("This system generation is Kyr10 or Higher."));

    bool hasInstallState = false;
    const QString applianceState = installState(m_tqSettingsNS, hasInstallState);
    // The appliance's page counts only if it is valid and holds a request. An "Uninitialized" page
    // would otherwise hide the settings of a request made locally.
    const bool fromAppliance = m_isTQSettingsValid && hasInstallState && !sameWord(applianceState, "Uninitialized");
    QString etag;
    bool queuedUpdates = false;
    QString baseline;
    if (fromAppliance) {
        queuedUpdates = getBool(NamespaceName::ZqServerSettings, QStringLiteral("EnableOmbrixQueuedUpdates"), etag);
        baseline = getString(NamespaceName::ZqServerSettings, QStringLiteral("BaselineUri"), etag);
    } else {
        queuedUpdates = getBool(NamespaceName::Settings, QStringLiteral("EnableOmbrixQueuedUpdates"), etag);
        baseline = getString(NamespaceName::Settings, QStringLiteral("UriBaseline"), etag);
    }
    // Used for the log line below only; the state does not depend on the baseline.
    const bool baselineEmpty = baseline.isEmpty() || sameWord(baseline, "None");

    int state = getTaskQueueState();
    // Leaves before the switch is looked at, so an unreadable queue is reported as such even with
    // queued updates off.
    if (state == QU_QUEUE_UNREADABLE) {
        m_queuedUpdateState = state;
        return state;
    }
    if (state == QU_NOTHING_LEFT) {
        // The walk sees only entries, not whether the request was closed. If nothing is pending
        // and the appliance still shows "InstalledPendingReboot", 89 becomes 87. Without an
        // appliance request, any local MessageID other than "OmbrixQueuedUpdateCompleted" does the
        // same.
        const bool unfinished = fromAppliance
                                    ? sameWord(applianceState, "InstalledPendingReboot")
                                    : !sameWord(getString(NamespaceName::Settings, QStringLiteral("MessageID"), etag),
                                                "OmbrixQueuedUpdateCompleted");
        if (unfinished) {
            state = QU_TO_COMPLETE;
        }
    }
    NUV_INFO(QStringLiteral("Ombrix Task Queue contains %1 number of entries.").arg(m_taskQueueEntryCount));
    NUV_INFO(QStringLiteral("Ombrix queued update flag is : %1.").arg(queuedUpdates ? 1 : 0));
    NUV_INFO(QStringLiteral("Baseline URI empty is : %1.")
                 .arg(baselineEmpty ? QStringLiteral("true") : QStringLiteral("false")));
    // The switch overrides the walk: with it off, a queue found at 86 still ends as 84.
    if (!queuedUpdates) {
        NUV_INFO(QStringLiteral("Ombrix queued update flag is : %1 in velmora mode.").arg(0));
        state = QU_NOTHING_QUEUED;
    } else if (m_taskQueueEntryCount > 0) {
        NUV_LOG(LL_INFO, AK_SERVICE,
                QStringLiteral("Ombrix Task Queue contains %1 number of entries.").arg(m_taskQueueEntryCount));
    } else {
        state = QU_NOTHING_QUEUED;
    }
    m_queuedUpdateState = state;
    return state;
}

// The list must hold "Bmc" and nothing else. A second agent, an empty list or a missing member
// gives false.
bool CRVXInterface::isTaskUpdatableByBmcOnly(const HSharedPtr& item)
{
    if (item.isNull()) {
        NUV_ERROR(QStringLiteral("Invalid task queue link."));
        return false;
    }
    bool found = false;
    const QStringList agents = item->getStringList(QStringLiteral("updatableby"), found);
    return agents.size() == 1 && sameWord(agents.first(), "Bmc");
}

// Looks for the word anywhere in the ID, since a Redfish message ID puts the registry name and
// version in front of it. An entry without a result counts as needing no reset.
bool CRVXInterface::taskRequiresSystemReset(const HSharedPtr& item)
{
    if (item.isNull()) {
        NUV_ERROR(QStringLiteral("Invalid task queue link."));
        return false;
    }
    bool found = false;
    const HSharedPtr result = item->getObject(QStringLiteral("result"), found);
    return found && !result.isNull() &&
           result->getString(QStringLiteral("MessageId"), found)
               .contains(QLatin1String("SystemResetRequired"), Qt::CaseInsensitive);
}

// True only if every entry could be read, each is updatable by "Bmc" alone and at least one
// reports that a reset is required. False therefore also covers a failed read and an entry with
// another agent, not just a queue that needs no reboot.
bool CRVXInterface::isRebootRequiredForTaskQueue()
{
    COmbrixUpdateTask task(m_rvxAdapter);
    QString etag;
    const HIntentList members = getHIntentList(NamespaceName::UpdateTaskQueue, QStringLiteral("Members"), etag);
    NUV_ERROR(QStringLiteral("No of components in Ombrix queue %1").arg(members.size()));
    bool resetReported = false;
    bool answer = true;
    for (const HSharedPtr& member : members) {
        bool found = false;
        const QString uri = member.isNull() ? QString() : member->getString(QStringLiteral("@odata.id"), found);
        HSharedPtr item;
        // The entry's own members decide; its component record would only cost retries.
        const int rc = task.getTask(uri, item, COmbrixUpdateTask::Read::ItemOnly);
        if (rc != 0) {
            NUV_ERROR(QStringLiteral("Querying %1 Failed with %2").arg(uri).arg(rc));
            answer = false;
            break;
        }
        if (!isTaskUpdatableByBmcOnly(item)) {
            answer = false;
            break;
        }
        resetReported = resetReported || taskRequiresSystemReset(item);
    }
    // An empty queue ends here with answer still true, and resetReported makes the result false.
    answer = answer && resetReported;
    if (!answer && !resetReported) {
        NUV_INFO(QStringLiteral("Reboot not needed for Bmc updateable components in task queue."));
    }
    return answer;
}

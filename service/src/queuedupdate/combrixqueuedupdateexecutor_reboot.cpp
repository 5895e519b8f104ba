// The reboots queued updates need: the reset through the reboot companion, the host
// power-off, and whether the host has rebooted since the recorded boot.
#include "combrixqueuedupdateexecutor.h"

#include "cboottime.h"
#include "clogger.h"
#include "cnuvmetadatainterface.h"
#include "combrixupdatetask.h"
#include "cstoprequest.h"
#include "namespacename.h"
#include "statuscode.h"

#define SERVICE_LOG(text) NUV_LOG(LL_INFO, AK_SERVICE, (text))

namespace {

const QString kLastBootUptime = QStringLiteral("LastBootUptime");
const QString kRequestStatus = QStringLiteral("RequestStatus");
// The queued-update state while active entries are still to be completed.
constexpr int kActiveEntriesToComplete = 87;

// Compares the whole text without regard to case; a part of it does not match.
bool sameWord(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// The management appliance's requestors, whose request state decides a reboot.
bool isApplianceRequestor(const QString& requestor)
{
    return sameWord(requestor, "ZQX Trovane") || sameWord(requestor, "ZQTrovane") ||
           sameWord(requestor, "Ombrix Brisant Pack");
}

} // namespace

// Answers 1 when the activation may go ahead and 0 when it may not, after telling the user why. In
// the mode kActiveEntriesToComplete the boot record decides; in other modes the queue's entries
// do.
int COmbrixQueuedUpdateExecutor::checkActivation()
{
    const QString recorded = m_metadataInterface->getString(NamespaceName::ZQNUV, kLastBootUptime);
    const int mode = m_metadataInterface->checkQueuedUpdateMode();
    SERVICE_LOG(QStringLiteral("Mode of update is detected as %1.").arg(mode));
    if (mode == kActiveEntriesToComplete) {
        const QDateTime boot = CBootTime::lastBoot();
        // Without a readable boot time nothing shows that the host has rebooted, so the reboot
        // stays due.
        if (!boot.isValid()) {
            return 1;
        }
        // No record counts as a boot before this one: the reboot is not asked for twice.
        const CBootTime::Comparison since = CBootTime::compare(recorded, boot, kBootToleranceMs);
        if (since == CBootTime::NoRecord || since == CBootTime::BootedAfter) {
            show(QStringLiteral("Reboot detected. Use -verify command to move the state to activated"));
            return 0;
        }
        return 1;
    }
    // Due when the first pending item waiting for the UEFI has nothing unfinished before it.
    const HIntentList entries =
        m_metadataInterface->getHIntentList(NamespaceName::UpdateTaskQueue, QStringLiteral("Members"));
    // The first entry has no predecessor, so this flag stands in for a completed one.
    bool first = true;
    int previousState = COmbrixUpdateTask::Unknown;
    for (const HSharedPtr& entry : entries) {
        HSharedPtr item;
        bool found = false;
        const QString uri = entry.isNull() ? QString() : entry->getString(QStringLiteral("@odata.id"), found);
        const bool read = m_updateTask->getTask(uri, item, COmbrixUpdateTask::Read::ItemOnly) == 0;
        if (read) {
            const int state = item->getInt(QStringLiteral("state"), found);
            // A queue of Complete, then Pending for the UEFI, answers 1 at the second entry. With
            // an item still Pending in front, previousState is Pending, the test fails and the
            // loop goes on.
            if (found && state == COmbrixUpdateTask::Pending && isUpdatableByUefi(item) &&
                (first || previousState == COmbrixUpdateTask::Complete)) {
                return 1;
            }
            previousState = found ? state : COmbrixUpdateTask::Unknown;
        }
        first = false;
    }
    show(QStringLiteral("Current deploy status is %1. Activation cannot be performed.")
             .arg(m_metadataInterface->getString(NamespaceName::Settings, kRequestStatus)),
         AK_NONE);
    return 0;
}

// Carries out a HostPoweroff item for resetOrPowerOff, which counts a result other than SC_Success
// as a failed item. A missing reboot executor gives 1.
int COmbrixQueuedUpdateExecutor::runHostPowerOff()
{
    // As before a reboot: a later walk tells from the record whether the host went down.
    m_metadataInterface->setString(NamespaceName::ZQNUV, kLastBootUptime, CBootTime::recordText(CBootTime::lastBoot()));
    return m_rebootExecutor.isNull() ? 1 : m_rebootExecutor->executeHostPowerOff();
}

// Passes a chain of gates before the reboot executor runs: a readable boot time, permission, and
// for the appliance's requestors the right request state. With resetServerTask true the queue
// itself asked for the reset and the permission gate is skipped; reboot() passes false. A gate
// that refuses returns 1.
int COmbrixQueuedUpdateExecutor::resetServer(bool resetServerTask)
{
    const QDateTime boot = CBootTime::lastBoot();
    // Recorded before the host goes down: isRebootAlreadyDone and the next walk compare the boot
    // they find with this one. Written later, the record might already hold the new boot.
    m_metadataInterface->setString(NamespaceName::ZQNUV, kLastBootUptime, CBootTime::recordText(boot));
    if (!boot.isValid()) {
        show(QStringLiteral("Reset server request is not processed by NUV as server uptime is empty or cannot be read"),
             AK_NONE);
        return 1;
    }
    const QString rebootRequired = messageIdName(SC_OmbrixQueuedUpdateRebootRequired);
    if (!resetServerTask && !m_rebootAllowedFlag) {
        // endOfWalk writes MessageID from m_messageCode once more after this call, so the member
        // and the metadata are set to the same message.
        m_messageCode = SC_OmbrixQueuedUpdateRebootRequired;
        m_metadataInterface->setString(NamespaceName::Settings, QStringLiteral("MessageID"), rebootRequired);
        m_metadataInterface->setString(NamespaceName::ZQNUV, kLastBootUptime,
                                       CBootTime::recordText(CBootTime::lastBoot()));
        show(QStringLiteral("Reset server request is not processed by NUV"), AK_NONE);
        show(QStringLiteral("Set the nuv service mode to autodeployreboot using command nuv -set "
                            "mode=autodeployreboot or issue nuv -deployreboot ondemand command"),
             AK_NONE);
        return 1;
    }
    const QString requestor =
        m_metadataInterface->getString(NamespaceName::ZQNUV, QStringLiteral("OperationRequestor"));
    // Other requestors have no request state to wait for and go straight on to the reboot
    // executor.
    if (!isApplianceRequestor(requestor)) {
        show(QStringLiteral("Processing reset server request"), AK_NONE);
        m_messageCode = SC_OmbrixQueuedUpdateRebootRequired;
        m_metadataInterface->setString(NamespaceName::Settings, QStringLiteral("MessageID"), rebootRequired);
    } else {
        QString state = m_metadataInterface->getString(NamespaceName::Settings, kRequestStatus);
        // The appliance gets one more chance: a pause, a fresh sync from the controller, and a
        // second look at the state. Without the sync the second look would read the same stored
        // value.
        if (!sameWord(state, "InstalledPendingReboot")) {
            showError(QStringLiteral("Current state is %1, NUV will Wait for 30 seconds for the state to be moved to "
                                     "InstalledPendingReboot by Trovane.")
                          .arg(state));
            // A stop request also returns 1, like a refusal. Both callers therefore ask
            // CStopRequest before they act on the result.
            if (!CStopRequest::sleepUnlessRequested(kApplianceStatePauseMs)) {
                return 1;
            }
            (void)m_metadataInterface->syncFromRVX(true, true, true, true);
            (void)m_metadataInterface->syncTQToZQTools(true);
            state = m_metadataInterface->getString(NamespaceName::Settings, kRequestStatus);
        }
        // Still the wrong state after the second look: the reboot is refused, the user is told how
        // to go on, and the state is kept with the message that the reboot could not be honored.
        if (!sameWord(state, "InstalledPendingReboot")) {
            show(QStringLiteral("Operation requestor is %1 and state is %2, could not honor the reset server request")
                     .arg(requestor, state),
                 AK_NONE);
            show(QStringLiteral("Manually reboot the server or set the nuv service mode to autodeployreboot using "
                                "command nuv -set mode=autodeployreboot or issue nuv -deployreboot ondemand command "
                                "once the state is changed to InstalledPendingReboot by Trovane"),
                 AK_NONE);
            setStateAndMessage(state, SC_RebootCouldNotBeHonored);
            return 1;
        }
        show(QStringLiteral("Operation requestor is %1 and state is %2 continue processing reset server request")
                 .arg(requestor, state),
             AK_NONE);
    }
    if (m_rebootExecutor.isNull()) {
        return 1;
    }
    // Needed just for a reset that came as a queue item, and it has to come before execute().
    if (resetServerTask) {
        m_rebootExecutor->prepareForResetServer(1);
    }
    return m_rebootExecutor->execute();
}

// True when the host booted after the given completion time and also after the recorded boot. Both
// are needed: a boot later than the completion may be the very one on record. An invalid time
// drops the first condition, so the record alone decides.
bool COmbrixQueuedUpdateExecutor::isRebootAlreadyDone(const QDateTime& time)
{
    const QDateTime boot = CBootTime::lastBoot();
    const QString recorded = m_metadataInterface->getString(NamespaceName::ZQNUV, kLastBootUptime);
    // The completion must lie at least a whole second before the boot.
    const bool afterTime = boot.isValid() && (!time.isValid() || time.msecsTo(boot) / 1000 > 0);
    const bool done = afterTime && CBootTime::compare(recorded, boot, kBootToleranceMs) == CBootTime::BootedAfter;
    SERVICE_LOG(done ? QStringLiteral("Requested reboot is already performed")
                     : QStringLiteral("Last reboot time is not set, reboot is not yet performed"));
    NUV_INFO(QStringLiteral("Recorded last boot time : %1").arg(recorded));
    NUV_INFO(QStringLiteral("Actual last boot time   : %1").arg(CBootTime::recordText(boot)));
    NUV_INFO(QStringLiteral("last component modified time   : %1").arg(CBootTime::recordText(time)));
    return done;
}

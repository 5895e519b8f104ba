// The walk over the controller's update task queue: admission, preparation, each item
// by its state, command, agent and window, and the end of the run with its reboot.
#include "combrixqueuedupdateexecutor.h"

#include "cboottime.h"
#include "cglobal.h"
#include "cisotime.h"
#include "clogger.h"
#include "cnuvmetadatainterface.h"
#include "combrixupdatetask.h"
#include "cstagingownership.h"
#include "cstagingpathrule.h"
#include "cstoprequest.h"
#include "namespacename.h"
#include "statuscode.h"
#include "updateresultword.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdint>
#include <limits>

#define SERVICE_LOG(text) NUV_LOG(LL_INFO, AK_SERVICE, (text))

namespace {

const QString kStagingDirectory = QStringLiteral("StagingDirectory");
const QString kLastBootUptime = QStringLiteral("LastBootUptime");
const QString kOperationRequestor = QStringLiteral("OperationRequestor");
const QString kMessageId = QStringLiteral("MessageID");
const char kWindowsProfilePath[] = "Windows\\System32\\config\\systemprofile\\AppData\\Local\\nuv";

bool sameWord(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// A null object reads as empty text, which the callers treat like a missing member: no command, no
// file name, no reboot action.
QString member(const HSharedPtr& object, const char* name)
{
    bool found = false;
    return object.isNull() ? QString() : object->getString(QLatin1String(name), found);
}

QString flagWord(bool flag)
{
    return flag ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}

QString word(const char* text)
{
    return QLatin1String(text);
}

} // namespace

// Runs admission, prepareWalk, walkItem for the entries in queue order, and endOfWalk. The steps
// share m_walk and the two cumulative flags: items set them, endOfWalk turns them into a message
// and perhaps a reboot. The return is the last result an item left in m_walk, or the code of the
// step that refused.
int COmbrixQueuedUpdateExecutor::processTaskQueue()
{
    // A fresh state for each run, so the result, completion times and flags of an earlier walk do
    // not leak into this one.
    m_walk = WalkState();
    // Checked before anything is touched: prepareWalk changes the boot record and empties the
    // staging directory, which must not happen under another running update.
    if (!isCommandAllowed()) {
        if (!CGlobal::isUpdateManagerServiceRunning()) {
            return SC_StateNotAllowed;
        }
        return setAdditionalMessages({SC_XupRunningInstanceFound}) == 0 ? SC_XupRunningInstanceFound : 1;
    }
    SERVICE_LOG(QStringLiteral("Processing the Ombrix task queue, reboot %1")
                    .arg(m_rebootAllowedFlag ? QStringLiteral("allowed") : QStringLiteral("not allowed")));
    int refused = 0;
    if (!prepareWalk(refused)) {
        return refused;
    }
    const HIntentList entries =
        m_metadataInterface->getHIntentList(NamespaceName::UpdateTaskQueue, QStringLiteral("Members"));
    if (entries.isEmpty()) {
        return 0;
    }
    NUV_INFO(QStringLiteral("Number of entries in the task queue is %1").arg(entries.size()));
    for (const HSharedPtr& entry : entries) {
        const ItemEnd end = walkItem(entry);
        // Leaves without endOfWalk, so a stopping service neither starts a reboot nor writes a
        // final message. The items still open are left to a later walk.
        if (CStopRequest::isRequested()) {
            NUV_INFO(QStringLiteral("The service is stopping; the task-queue walk ends here"));
            return m_walk.result;
        }
        if (end != ItemEnd::Stop && !m_walk.itemComplete) {
            SERVICE_LOG(QStringLiteral("Cumulative Reboot  : %1").arg(flagWord(m_cumulativeRebootFlag)));
            SERVICE_LOG(QStringLiteral("Cumulative Failure : %1").arg(flagWord(m_cumulativeFailureFlag)));
        }
        // Stop and Finish both end the loop, and both still reach endOfWalk; they differ in the
        // log lines above, which Stop leaves out.
        if (end != ItemEnd::Next) {
            break;
        }
    }
    endOfWalk();
    return m_walk.result;
}

// Settles the boot record and leaves an empty staging directory for the items. On false, result
// holds the code that processTaskQueue returns; on true it is left alone.
bool COmbrixQueuedUpdateExecutor::prepareWalk(int& result)
{
    const int queueState = m_metadataInterface->getQueuedUpdateState();
    m_stagingDirectory = m_metadataInterface->getString(NamespaceName::ZQNUV, kStagingDirectory);
    // Must be read before the reset below. inProgressOfThisProgram needs the boot recorded before
    // an interruption, and after the reset the metadata may hold just "None".
    m_walk.bootRecordAtStart = m_metadataInterface->getString(NamespaceName::ZQNUV, kLastBootUptime);
    if (queueState == 86 || queueState == 88) {
        m_metadataInterface->setString(NamespaceName::ZQNUV, kLastBootUptime, QStringLiteral("None"));
    }
    // Matches anywhere in the path and without regard to case, so the drive in front does not
    // matter.
    if (m_stagingDirectory.contains(QLatin1String(kWindowsProfilePath), Qt::CaseInsensitive)) {
        SERVICE_LOG(QStringLiteral("Current Staging directory is %1, installation might fail for some components.")
                        .arg(m_stagingDirectory));
        CGlobal::initTempDirectory();
        SERVICE_LOG(QStringLiteral("Changing the Staging directory to %1.").arg(m_stagingDirectory));
    }
    // The page is written from outside the host, and the directory is made or emptied as
    // root: the cleaner judges one that exists, by the same rule.
    const QString path = CStagingPathRule::hostPath(m_stagingDirectory);
    if (!QFileInfo(path).exists()) {
        // An empty refusal means the directory may be used. The check comes before create(), so
        // nothing is made at a path that the rule turns down.
        const QString refusal = CStagingOwnership::refusal(m_stagingDirectory, CStagingOwnership::Use::Empty);
        if (!refusal.isEmpty()) {
            showError(QStringLiteral("Staging directory %1 cannot be used: %2")
                          .arg(CGlobal::printableText(m_stagingDirectory), CGlobal::printableText(refusal)));
            result = 1;
            return false;
        }
        if (!CStagingPathRule::create(path)) {
            showError(QStringLiteral("Creation of staging dir %1 failed").arg(path));
            result = 1;
            return false;
        }
        return true;
    }
    // A missing executor counts as a failed clearing, because the items would otherwise be staged
    // on top of old content.
    const int cleared = m_clearStagingExecutor.isNull() ? 1 : m_clearStagingExecutor->execute();
    if (cleared != 0) {
        SERVICE_LOG(QStringLiteral("Clearing Staging directory failed"));
        result = cleared;
        return false;
    }
    return true;
}

// Reads one entry and sends it on by state and by who applies it: this program's items are
// executed or recovered, those of others are waited for. The handler's ItemEnd tells
// processTaskQueue whether to go on.
COmbrixQueuedUpdateExecutor::ItemEnd COmbrixQueuedUpdateExecutor::walkItem(const HSharedPtr& entry)
{
    const QString uri = member(entry, "@odata.id");
    HSharedPtr item;
    const int readResult = m_updateTask->getTask(uri, item);
    // These two belong to a single item and are reset before dispatch; the rest of m_walk lasts
    // for the whole run.
    m_walk.selfUpdateSet = false;
    m_walk.itemComplete = false;
    if (readResult != 0) {
        NUV_ERROR(QStringLiteral("Querying %1 Failed with %2").arg(uri).arg(readResult));
    }
    // Asked right after the read, so that a stop during the query does not begin a new item or
    // judge a half-finished read.
    if (CStopRequest::isRequested()) {
        return ItemEnd::Stop;
    }
    SERVICE_LOG(QStringLiteral("Querying %1").arg(uri));
    SERVICE_LOG(QStringLiteral("Content : %1").arg(COmbrixUpdateTask::logText(item)));
    const bool agent = isUpdatableByAgent(item);
    bool found = false;
    int state = item->getInt(QStringLiteral("state"), found);
    // An item without a state goes to otherState and is not mistaken for one of the known states.
    if (!found) {
        state = COmbrixUpdateTask::Unknown;
    }
    // In 64 bits: the controller's minutes times 60000 leave 32 bits from 35792 minutes on.
    const qint64 minutes = std::min<qint64>(item->getLongLong(QStringLiteral("executiontimeoutminutes"), found),
                                            std::numeric_limits<qint64>::max() / 60000);
    // The cap on minutes keeps this product within 64 bits. 30 minutes give 30 * 60000 = 1800000
    // ms; a missing, zero or negative value takes the default.
    const qint64 timeoutMs = found && minutes > 0 ? minutes * 60000 : kDefaultExecutionTimeoutMs;
    SERVICE_LOG(QStringLiteral("Component Execution Timeout is %1 milliseconds.").arg(timeoutMs));

    // Tells of items that were already Complete when read. An item completed during this walk
    // leaves it false, so the cumulative flags are logged after it.
    m_walk.itemComplete = state == COmbrixUpdateTask::Complete;
    switch (state) {
    case COmbrixUpdateTask::Pending:
        return agent ? pendingOfThisProgram(item, uri, readResult, timeoutMs) : pendingOfOtherAgent(item, uri);
    case COmbrixUpdateTask::InProgress:
        return agent ? inProgressOfThisProgram(item, uri) : waitForOtherAgent(item, uri);
    case COmbrixUpdateTask::Complete:
        return completedItem(item);
    default:
        return otherState(item, uri, state, readResult);
    }
}

// An item of another agent is not executed or written back here. The order of the tests matters:
// the window first, then reboot and power-off, then the UEFI, and what is left is something worth
// waiting for.
COmbrixQueuedUpdateExecutor::ItemEnd COmbrixQueuedUpdateExecutor::pendingOfOtherAgent(const HSharedPtr& item,
                                                                                      const QString& uri)
{
    const int window = checkScheduleWindow(item);
    // The expired item is passed over and the walk goes on, since its state is for its owner to
    // change.
    if (window == WindowExpired) {
        return ItemEnd::Next;
    }
    // Items behind this one must not overtake it, so the walk stops, and the reboot that earlier
    // items asked for is put off with it.
    if (window == NotYetDue) {
        m_cumulativeRebootFlag = false;
        return ItemEnd::Stop;
    }
    const int command = commandFromText(member(item, "command"));
    if (command == ResetServer) {
        // The owner reboots; the record lets a later walk see that it did.
        m_metadataInterface->setString(NamespaceName::ZQNUV, kLastBootUptime,
                                       CBootTime::recordText(CBootTime::lastBoot()));
        // Cleared so that endOfWalk does not start a second reboot next to the owner's.
        m_cumulativeRebootFlag = false;
        show(QStringLiteral("There is a Reboot action to be performed but not owned by NUV"), AK_NONE);
        show(QStringLiteral("NUV is not performing the reboot, user needs to wait till the system is rebooted"),
             AK_NONE);
        return ItemEnd::Stop;
    }
    if (command == HostPoweroff) {
        show(QStringLiteral("There is a hostpoweroff action to be performed but not owned by NUV"), AK_NONE);
        show(QStringLiteral("NUV is not performing the hostpoweroff, user needs to wait till the system is "
                            "shutting down"),
             AK_NONE);
        return ItemEnd::Stop;
    }
    // The UEFI applies its items during a boot, so waiting here would not end. uefiPending makes
    // endOfWalk ask for the reboot instead.
    if (isUpdatableByUefi(item)) {
        show(QStringLiteral("Updating the component %1 requires reboot").arg(member(item, "Filename")));
        m_cumulativeRebootFlag = true;
        m_walk.uefiPending = true;
        return ItemEnd::Stop;
    }
    return waitForOtherAgent(item, uri);
}

COmbrixQueuedUpdateExecutor::ItemEnd COmbrixQueuedUpdateExecutor::waitForOtherAgent(const HSharedPtr& item,
                                                                                    const QString& uri)
{
    show(QStringLiteral("Wait for the component %1 to be updated").arg(member(item, "Filename")));
    m_walk.result = waitForTaskQueueItem(uri);
    // waitForTaskQueueItem answers 1 when the item did not end in time or the service stops; the
    // items behind it then stay untouched.
    return m_walk.result == 1 ? ItemEnd::Stop : ItemEnd::Next;
}

// Takes a pending item through its window, marks it InProgress at the controller and hands it to
// runCommand. The mark goes out before the work: after an interruption the next walk finds the
// item InProgress and handles it in inProgressOfThisProgram instead of starting it afresh.
COmbrixQueuedUpdateExecutor::ItemEnd COmbrixQueuedUpdateExecutor::pendingOfThisProgram(const HSharedPtr& item,
                                                                                       const QString& uri,
                                                                                       int readResult, qint64 timeoutMs)
{
    const QString pending = COmbrixUpdateTask::stateToText(COmbrixUpdateTask::Pending);
    const int window = checkScheduleWindow(item);
    if (window == NotYetDue) {
        m_cumulativeRebootFlag = false;
        SERVICE_LOG(QStringLiteral("Component state is %1 : updatable by agent but component schedule is not "
                                   "reached, skip polling")
                        .arg(pending));
        return ItemEnd::Stop;
    }
    if (window == WindowExpired) {
        // Unlike an expired item of another agent, this one is written back as Expired and ends
        // the walk. The write-back's own failure changes nothing, as the walk stops either way.
        m_cumulativeRebootFlag = false;
        m_taskPayload->clear();
        setPayload(QStringLiteral("Expired"), QString(), true);
        showError(
            QStringLiteral("Component schedule expired for component %1, skip polling").arg(member(item, "Filename")));
        NUV_ERROR(QStringLiteral("Component state to be set to %1").arg(QStringLiteral("Expired")));
        (void)patchPayload(uri);
        return ItemEnd::Stop;
    }

    // agentItemSeen is set once an item has run and been written back, so the mode and the first
    // message are written at the start of the run and not again after that.
    if (!m_walk.agentItemSeen) {
        const char* mode = m_serviceFlag ? "DeployedInAutoOmbrixQueuedMode" : "DeployedInOnDemandOmbrixQueuedMode";
        m_metadataInterface->setString(NamespaceName::Settings, QStringLiteral("InstallOrStageOccurredViaMode"),
                                       word(mode));
        if (sameWord(m_metadataInterface->getString(NamespaceName::ZQNUV, kOperationRequestor), "OS Administrator")) {
            m_metadataInterface->setString(NamespaceName::Settings, kMessageId,
                                           messageIdName(SC_OmbrixQueuedUpdateInProgress));
        }
    }
    // The payload is shared by all items of the walk; what an earlier one left would otherwise be
    // sent with this one.
    m_taskPayload->clear();
    const QString requestor = m_metadataInterface->getString(NamespaceName::ZQNUV, kOperationRequestor);
    const QString mode = m_metadataInterface->getString(NamespaceName::ZQNUV, QStringLiteral("Mode"));
    const bool maintenance = m_metadataInterface->getBool(NamespaceName::ZQNUV, QStringLiteral("IsMaintenanceModeSet"));
    const QString commandText = member(item, "command");
    SERVICE_LOG(QStringLiteral("Operation Requestor : %1").arg(requestor));
    SERVICE_LOG(QStringLiteral("Mode : %1").arg(mode));
    SERVICE_LOG(QStringLiteral("IsMaintenanceModeSet : %1").arg(flagWord(maintenance)));
    SERVICE_LOG(QStringLiteral("Command : %1").arg(commandText));
    SERVICE_LOG(QStringLiteral("Component : %1").arg(member(item, "Filename")));
    const int command = commandFromText(commandText);

    // The appliance powers the host off only in maintenance mode; the item waits for it.
    const bool executable = !(command == HostPoweroff && sameWord(requestor, "ZQTrovane") &&
                              sameWord(mode, "autodeployreboot") && !maintenance);
    // A held-back power-off sends no write-back, so the result of the read stands in for it in the
    // test below.
    int outcome = readResult;
    if (!executable) {
        if (!holdBackPowerOff()) {
            return ItemEnd::Stop;
        }
    } else {
        SERVICE_LOG(QStringLiteral("Component state set from %1 to %2")
                        .arg(pending, COmbrixUpdateTask::stateToText(COmbrixUpdateTask::InProgress)));
        setPayload(QStringLiteral("InProgress"), QString(), true);
        // If the controller does not take the InProgress mark, the command is not run: the queue
        // would show the item as pending while it was being carried out.
        outcome = patchPayload(uri);
    }
    NUV_INFO(QStringLiteral("executeHostPowerOffTask %1").arg(executable ? 1 : 0));
    SERVICE_LOG(QStringLiteral("Querying %1").arg(uri));
    SERVICE_LOG(QStringLiteral("Content : %1").arg(COmbrixUpdateTask::logText(m_taskPayload)));
    if (outcome != 0) {
        if (!executable) {
            NUV_ERROR(QStringLiteral("Updating task queue item failed with return code %1").arg(outcome));
        }
        return ItemEnd::Stop;
    }
    SERVICE_LOG(QStringLiteral("Executing command %1").arg(commandText));
    return runCommand(item, uri, command, executable, timeoutMs);
}

// Pauses, syncs, and reports the missing maintenance mode once the request stands at
// InstalledPendingReboot. False means the service is stopping; true lets the walk go on, also when
// the report could not be sent.
bool COmbrixQueuedUpdateExecutor::holdBackPowerOff()
{
    NUV_ERROR(QStringLiteral("setting executeHostPowerOffTask to false"));
    show(QStringLiteral("iNUV is in Autodeployreboot mode and HostPoweroff request encountered. But, ESXi OS is not "
                        "in maintenance mode"));
    if (!CStopRequest::sleepUnlessRequested(kHeldPowerOffPauseMs)) {
        return false;
    }
    m_metadataInterface->syncFromRVXToDB(true, true);
    // Until the request has reached this state the message is not written; the item stays pending,
    // so a later walk comes through here again.
    if (!sameWord(m_metadataInterface->getString(NamespaceName::Settings, QStringLiteral("RequestStatus")),
                  "InstalledPendingReboot")) {
        NUV_INFO(QStringLiteral("TQ Has not changed the state to InstalledPendingReboot Yet"));
        return true;
    }
    m_metadataInterface->setString(NamespaceName::Settings, kMessageId, messageIdName(SC_SystemNotInMaintenanceMode));
    if (m_metadataInterface->syncZQToolsToTQ(true, false) == 0) {
        NUV_INFO(QStringLiteral("Patch Maintenance mode information to TQ namespace"));
    } else {
        NUV_ERROR(QStringLiteral("Failed to patch Maintenance mode information to TQ"));
    }
    return true;
}

// Carries out one command and writes its outcome back. ApplyUpdate, Wait and unknown commands
// share the write-back after the switch; reset and power-off have their own, since the host may go
// down during the call.
COmbrixQueuedUpdateExecutor::ItemEnd COmbrixQueuedUpdateExecutor::runCommand(const HSharedPtr& item, const QString& uri,
                                                                             int command, bool executable,
                                                                             qint64 timeoutMs)
{
    switch (command) {
    case ApplyUpdate: {
        bool selfUpdate = false;
        // The result goes into m_walk, where 96 means that the item ended in Exception and the
        // rest of the queue is skipped.
        m_walk.result = applyUpdateItem(item, selfUpdate, timeoutMs);
        break;
    }
    case ResetServer:
    case HostPoweroff:
        if (!executable) {
            return ItemEnd::Next; // left pending: no write-back, nothing carried out
        }
        return resetOrPowerOff(uri, command);
    case Wait: {
        const QString seconds = member(item, "waittimeseconds");
        show(QStringLiteral("Processing wait request, waiting for %1 number of seconds").arg(seconds));
        bool number = false;
        // Capped at INT32_MAX seconds before the multiplication. "45" sleeps 45 * 1000 = 45000 ms;
        // text that is no number, or a value of zero or less, does not sleep and the item still
        // ends Complete.
        const qint64 wait = std::min<qint64>(seconds.toLongLong(&number, 10), INT32_MAX);
        if (!CStopRequest::sleepUnlessRequested(number && wait > 0 ? wait * 1000 : 0)) {
            return ItemEnd::Stop;
        }
        setPayload(QStringLiteral("Complete"), word(UpdateResultWord::kSuccess), true);
        m_walk.result = 0;
        break;
    }
    default:
        // An unknown command is reported to the controller as Exception first; the test for 96
        // after the write-back then ends the walk.
        setPayload(QStringLiteral("Exception"), word(UpdateResultWord::kUpdateNotApplicable), true);
        showError(QStringLiteral("Command is %1 : command execution is not implemented").arg(member(item, "command")));
        m_walk.result = 96;
        break;
    }
    // A stop during the command leaves the item InProgress at the controller, and the next walk
    // decides its outcome.
    if (CStopRequest::isRequested()) {
        return ItemEnd::Stop;
    }
    if (patchPayload(uri) != 0) {
        SERVICE_LOG(QStringLiteral("Task URI : %1").arg(uri));
        SERVICE_LOG(QStringLiteral("Pay Load : %1").arg(COmbrixUpdateTask::logText(m_taskPayload)));
        return ItemEnd::Stop;
    }
    // Reached after a successful write-back. If the write-back fails, the method has already
    // returned and IsSelfUpdate stays set.
    if (m_walk.selfUpdateSet) {
        // The item has its outcome: later items and a later deploy are no longer the
        // program's own update.
        SERVICE_LOG(QStringLiteral("The program's own update is written back; IsSelfUpdate is cleared"));
        m_metadataInterface->setBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate"), false);
        m_walk.selfUpdateSet = false;
    }
    // Tested after the write-back, so the controller learns of the Exception before the walk ends.
    // The failure flag keeps endOfWalk from rebooting for earlier items, unless a UEFI item is
    // pending.
    if (m_walk.result == 96) {
        NUV_ERROR(QStringLiteral("Component state is Exception, further processing of the Ombrix queue is skipped"));
        m_cumulativeFailureFlag = true;
        return ItemEnd::Stop;
    }
    m_walk.agentItemSeen = true;
    return ItemEnd::Next;
}

// Writes Complete before acting, because a started reboot may leave no time for it afterwards. A
// refusal then changes the result word; the state already sent is not set again.
COmbrixQueuedUpdateExecutor::ItemEnd COmbrixQueuedUpdateExecutor::resetOrPowerOff(const QString& uri, int command)
{
    const bool reset = command == ResetServer;
    show(reset ? QStringLiteral("Processing Reset server request and overriding present NUV settings")
               : QStringLiteral("Processing HostPoweroff server request and overriding present NUV settings"));
    setPayload(QStringLiteral("Complete"), QString(), false);
    (void)patchPayload(uri);
    m_walk.result = reset ? resetServer(true) : runHostPowerOff();
    // resetServer returns 1 for a stop as well as for a refusal; without this test a stopping
    // service would be written back as a failed update.
    if (CStopRequest::isRequested()) {
        return ItemEnd::Stop;
    }
    // Only a started reboot or power-off is a success; a refusal is not.
    setResultWord(word(m_walk.result == SC_Success ? UpdateResultWord::kSuccess : UpdateResultWord::kUpdateFailed));
    // The result goes out at once, and once more as the item's final write-back.
    (void)patchPayload(uri);
    if (patchPayload(uri) != 0) {
        SERVICE_LOG(QStringLiteral("Task URI : %1").arg(uri));
        SERVICE_LOG(QStringLiteral("Pay Load : %1").arg(COmbrixUpdateTask::logText(m_taskPayload)));
        return ItemEnd::Stop;
    }
    m_walk.agentItemSeen = true;
    // Finish ends the walk: the items behind a reset or power-off belong to the time after it.
    return ItemEnd::Finish;
}

// Handles an item of this program that an earlier run left InProgress. It settles the outcome from
// what can still be seen and sends it once. The walk goes on whether or not the write-back
// succeeds.
COmbrixQueuedUpdateExecutor::ItemEnd COmbrixQueuedUpdateExecutor::inProgressOfThisProgram(const HSharedPtr& item,
                                                                                          const QString& uri)
{
    const QString commandText = member(item, "command");
    const QString inProgress = COmbrixUpdateTask::stateToText(COmbrixUpdateTask::InProgress);
    NUV_INFO(QStringLiteral("Command is %1").arg(commandText));
    // Each write-back starts from nothing, so no earlier item's outcome rides along.
    m_taskPayload->clear();
    const int command = commandFromText(commandText);
    switch (command) {
    case ApplyUpdate:
        // In self-update mode the outcome comes from the return code or the running build;
        // otherwise the interrupted item goes to recovery. Both fill the payload that is sent
        // below the switch.
        if (isSelfUpdate()) {
            SERVICE_LOG(QStringLiteral("Component state is %1 : updatable by agent, self update mode").arg(inProgress));
            m_walk.result = updateTaskQueueItem(item);
        } else {
            SERVICE_LOG(QStringLiteral("Component state is %1 : updatable by agent, needs recovery").arg(inProgress));
            m_walk.result = recoverInterruptedItem(item);
        }
        break;
    case ResetServer:
    case HostPoweroff: {
        // Taken before an interruption: it happened when the host booted since the boot
        // time recorded before it; it is never carried out a second time.
        const bool booted = CBootTime::compare(m_walk.bootRecordAtStart, CBootTime::lastBoot(), kBootToleranceMs) ==
                            CBootTime::BootedAfter;
        SERVICE_LOG(QStringLiteral("The %1 item in progress ends %2: the host %3 since %4")
                        .arg(commandText, booted ? QStringLiteral("Complete") : QStringLiteral("Exception"),
                             booted ? QStringLiteral("booted") : QStringLiteral("has not booted"),
                             m_walk.bootRecordAtStart));
        setPayload(booted ? QStringLiteral("Complete") : QStringLiteral("Exception"),
                   word(booted ? UpdateResultWord::kSuccess : UpdateResultWord::kUpdateFailed), true);
        break;
    }
    case Wait:
        // Only this program waits on its own item: the wait is over.
        SERVICE_LOG(QStringLiteral("The wait item in progress ends Complete"));
        setPayload(QStringLiteral("Complete"), word(UpdateResultWord::kSuccess), true);
        m_walk.result = 0;
        break;
    default:
        setPayload(QStringLiteral("Exception"), word(UpdateResultWord::kUpdateNotApplicable), true);
        SERVICE_LOG(QStringLiteral("Command is %1 : command execution is not implemented").arg(commandText));
        m_walk.result = 96;
        break;
    }
    (void)patchPayload(uri);
    return ItemEnd::Next;
}

// Decides whether a finished item still needs a reboot. It keeps the latest completion over all
// finished items, since one boot after that time covers them all.
COmbrixQueuedUpdateExecutor::ItemEnd COmbrixQueuedUpdateExecutor::completedItem(const HSharedPtr& item)
{
    QDateTime modified;
    const bool readable = CIsoTime::read(member(item, "modified"), modified);
    QDateTime now;
    if (!controllerNow(now)) {
        NUV_INFO(QStringLiteral("Completion times are taken as the controller gives them"));
    }
    // With the controller 120 seconds ahead, a completion it gives as 10:05:00 becomes 10:03:00 on
    // the host's clock. Uncorrected, a boot at 10:04:00 would seem to come before the completion.
    if (readable) {
        // As the host's clock has it, to compare with the host's boot.
        const QDateTime completion = modified.addSecs(-m_walk.controllerAheadSeconds);
        if (!m_walk.latestCompletion.isValid() || m_walk.latestCompletion <= completion) {
            m_walk.latestCompletion = completion;
        }
    }
    // After a failure no reboot is asked for, but the walk still goes through the finished items.
    if (m_cumulativeFailureFlag) {
        m_cumulativeRebootFlag = false;
        return ItemEnd::Next;
    }
    // Once an item needs the reboot, the later ones are not asked: one is enough.
    if (!m_cumulativeRebootFlag) {
        m_cumulativeRebootFlag = isItemRebootRequired(item);
    }
    if (m_cumulativeRebootFlag) {
        // A boot confirmed for one item is not looked up again, which saves reading the boot time
        // for each finished item that follows.
        if (m_walk.rebootConfirmed) {
            m_cumulativeRebootFlag = false;
        } else if (isRebootAlreadyDone(m_walk.latestCompletion)) {
            m_walk.rebootConfirmed = true;
            m_cumulativeRebootFlag = false;
        }
    }
    return ItemEnd::Next;
}

// Takes the states without a handler of their own. The failure is recorded before the cases part,
// so it also holds while waiting for an item that could not be found, and that wait then leaves
// the flags as they are.
COmbrixQueuedUpdateExecutor::ItemEnd COmbrixQueuedUpdateExecutor::otherState(const HSharedPtr& item, const QString& uri,
                                                                             int state, int readResult)
{
    m_cumulativeRebootFlag = false;
    m_cumulativeFailureFlag = true;
    if (state == COmbrixUpdateTask::Expired || state == COmbrixUpdateTask::Exception) {
        SERVICE_LOG(QStringLiteral("Component state is %1 : further processing of the Ombrix queue is skipped")
                        .arg(COmbrixUpdateTask::stateToText(state)));
        return ItemEnd::Stop;
    }
    // 72 is the code that waitForTaskQueueItem reports as 404. The item may come back, so it is
    // polled for a while; without an address there is nothing to poll.
    if (readResult == 72 && !uri.isEmpty()) {
        return waitForOtherAgent(item, uri);
    }
    SERVICE_LOG(QStringLiteral("Component state %1 is unknown : further processing of the Ombrix queue is skipped")
                    .arg(COmbrixUpdateTask::stateToText(COmbrixUpdateTask::Unknown)));
    return ItemEnd::Stop;
}

// Turns the flags of the walk into one final message and, where needed, a reboot. The branches are
// tried in order: a pending UEFI item comes before a failure, a failure before a reboot request,
// and the administrator's reboot option counts when none of these holds.
void COmbrixQueuedUpdateExecutor::endOfWalk()
{
    // The tools' copy is refreshed just when the sync from the controller worked, so old data is
    // not passed on.
    if (m_metadataInterface->syncFromRVX(true, true, true, true) == 0) {
        m_metadataInterface->syncTQToZQTools(true);
    }
    bool rebootNeeded = false;
    if (m_walk.uefiPending) {
        if (m_rebootAllowedFlag) {
            show(QStringLiteral("There is a Component exists in the Ombrix Repository which will be deployed by UEFI "
                                "after a reboot."),
                 AK_NONE);
        }
        // Sets aside a failure noted earlier in the walk: the UEFI item cannot go on without the
        // boot.
        m_cumulativeRebootFlag = true;
        m_cumulativeFailureFlag = false;
        m_messageCode = SC_OmbrixQueuedUpdateRebootRequired;
        rebootNeeded = true;
    } else if (m_cumulativeFailureFlag) {
        m_messageCode = SC_OmbrixQueuedUpdateCompleted;
        // Example: item 1 is complete and needs a reboot, item 2 has an unknown command and gives
        // 96. The reboot is dropped, but the present boot is recorded, so a later walk can tell
        // whether the host has booted since.
        if (m_walk.result == 96 && m_cumulativeRebootFlag) {
            m_metadataInterface->setString(NamespaceName::ZQNUV, kLastBootUptime,
                                           CBootTime::recordText(CBootTime::lastBoot()));
        }
        m_cumulativeRebootFlag = false;
    } else if (m_cumulativeRebootFlag) {
        // Asked again here because items that finished while being waited for also set the flag,
        // and those do not pass through completedItem.
        if (isRebootAlreadyDone(m_walk.latestCompletion)) {
            m_cumulativeRebootFlag = false;
            m_messageCode = SC_OmbrixQueuedUpdateCompleted;
        } else {
            m_messageCode = SC_OmbrixQueuedUpdateRebootRequired;
            rebootNeeded = true;
        }
    } else {
        const HSharedPtr options =
            m_metadataInterface->getHIntent(NamespaceName::Settings, QStringLiteral("RebootOptions"));
        // The requestor is compared without regard to case, the action exactly. Missing options
        // give an empty action and so no reboot.
        const bool always =
            sameWord(m_metadataInterface->getString(NamespaceName::ZQNUV, kOperationRequestor), "OS Administrator") &&
            member(options, "Action") == QLatin1String("Always");
        // The boot check keeps the option from rebooting the host again on every walk over the
        // same finished items.
        if (always && !isRebootAlreadyDone(m_walk.latestCompletion)) {
            m_messageCode = SC_OmbrixQueuedUpdateRebootRequired;
            m_cumulativeRebootFlag = true;
            rebootNeeded = true;
        } else {
            m_messageCode = SC_OmbrixQueuedUpdateCompleted;
        }
    }
    if (rebootNeeded) {
        reboot();
        // A stop may have cut reboot() short, so the message is left as it stands.
        if (CStopRequest::isRequested()) {
            NUV_INFO(QStringLiteral("The service is stopping; the task-queue walk ends here"));
            return;
        }
    }
    // Written after the reboot attempt, because resetServer may change m_messageCode and MessageID
    // on its way.
    m_metadataInterface->setString(NamespaceName::Settings, kMessageId, messageIdName(m_messageCode));
}

// Asks for the reboot that the walk itself found necessary, so resetServer is told that it is no
// queue item and checks the permission flag.
void COmbrixQueuedUpdateExecutor::reboot()
{
    const int answer = resetServer(false);
    SERVICE_LOG(QStringLiteral("The reboot action return code [%1]").arg(answer));
    // Holds the walk while a started reboot takes the host down. A refused one has nothing to wait
    // for.
    if (answer == SC_Success) {
        (void)CStopRequest::sleepUnlessRequested(kAfterRebootPauseMs);
    }
}

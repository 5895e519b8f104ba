// Single items: the write-back after the program's own update, and the wait for an item
// that another agent applies.
#include "combrixqueuedupdateexecutor.h"

#include "cclock.h"
#include "cinstall.h"
#include "clogger.h"
#include "cnuvmetadatainterface.h"
#include "combrixupdatetask.h"
#include "cstoprequest.h"
#include "namespacename.h"
#include "updateresultword.h"

#define SERVICE_LOG(text) NUV_LOG(LL_INFO, AK_SERVICE, (text))

namespace {

// A null object gives an empty string, so callers may ask an item that was not read. The found
// flag is dropped: they judge by the text alone.
QString member(const HSharedPtr& object, const char* name)
{
    bool found = false;
    return object.isNull() ? QString() : object->getString(QLatin1String(name), found);
}

} // namespace

// Ends an ApplyUpdate item that inProgressOfThisProgram meets in self-update mode. It fills
// m_taskPayload and leaves the sending to that caller's patchPayload. The return is 0 even when
// the update failed; the failure travels in the payload as Exception.
int COmbrixQueuedUpdateExecutor::updateTaskQueueItem(const HSharedPtr& item)
{
    m_taskPayload->clear();
    const bool succeeded = ownUpdateSucceeded(item);
    const QString state = succeeded ? QStringLiteral("Complete") : QStringLiteral("Exception");
    const QString log = m_install->readInstallOutput(0, false);
    SERVICE_LOG(QStringLiteral("Updating taskqueue state to %1").arg(state));
    m_taskPayload->setString(QStringLiteral("State"), state);
    m_taskPayload->setString(QStringLiteral("ResultLog"), toResultLog(log));
    setResultWord(QLatin1String(succeeded ? UpdateResultWord::kSuccess : UpdateResultWord::kUpdateFailed));
    // Both metadata marks and the walk's own flag are taken back here, so the items after this one
    // start without them.
    m_metadataInterface->setBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate"), false);
    m_metadataInterface->setInt(NamespaceName::ZQNUV, QStringLiteral("ZQXUPPID"), 0);
    m_walk.selfUpdateSet = false;
    const QString fileName = member(item, "Filename");
    // A log that cannot be written is worth a warning and no more: the item's outcome and log text
    // are already in the payload.
    if (m_install->writeComponentLog(fileName, log) == 1) {
        NUV_WARN(QStringLiteral("Writing compont log failed for component %1").arg(fileName));
    }
    // Read again from Settings because resetServer(false), at the end of the walk, refuses the
    // reboot by this flag.
    m_rebootAllowedFlag = m_metadataInterface->getBool(NamespaceName::Settings, QStringLiteral("RebootAllowed"));
    return 0;
}

// Two sources are asked in order: the handed-over return code and, without one, the build
// comparison. A code that is present decides alone, so "0" fails the update whatever build is
// running.
bool COmbrixQueuedUpdateExecutor::ownUpdateSucceeded(const HSharedPtr& item) const
{
    // Trimmed first, so "1" followed by a line break still counts as success and a code of blanks
    // counts as none.
    const QString code = m_returnCode.trimmed();
    if (!code.isEmpty()) {
        // The installation of the program's own package answers "1" for success.
        NUV_INFO(QStringLiteral("The program's own update answered [%1]").arg(code));
        return code == QLatin1String("1");
    }
    // Handed over by nobody: the build that runs now tells whether the update took.
    bool found = false;
    const HSharedPtr component = item.isNull() ? HSharedPtr() : item->getObject(QStringLiteral("component"), found);
    const QString offered = member(component, "version").simplified();
    if (offered.isEmpty()) {
        NUV_ERROR(QStringLiteral("The version the program's own update offered cannot be read; the update is taken "
                                 "as failed"));
        return false;
    }
    // Equal counts as success: the running build is then the offered one.
    const bool current = compareBuildVersions(ownBuildVersion(), offered) >= 0;
    NUV_INFO(QStringLiteral("The running build %1 is %2 the offered %3")
                 .arg(ownBuildVersion(), current ? QStringLiteral("not older than") : QStringLiteral("older than"),
                      offered));
    return current;
}

// Polls one item until it reaches an end state, the time limit passes or the service stops. 0
// means the item ended, even in failure, which goes into the cumulative flags; 1 means it did not,
// and waitForOtherAgent then stops the walk.
int COmbrixQueuedUpdateExecutor::waitForTaskQueueItem(const QString& uri)
{
    CStopwatch timer;
    timer.start();
    int64_t limit = kWaitLimitMs;
    bool shortened = false;
    int polls = 1;
    HSharedPtr item;
    int rc = 0;
    for (;;) {
        // The item's own members tell its end; its component record is not needed.
        rc = m_updateTask->getTask(uri, item, COmbrixUpdateTask::Read::ItemOnly);
        if (rc == 0) {
            bool found = false;
            const int state = item->getInt(QStringLiteral("state"), found);
            // The range test depends on the order of the enumerators from Complete to Exception.
            if (found && state >= COmbrixUpdateTask::Complete && state <= COmbrixUpdateTask::Exception) {
                showError(QStringLiteral("Component [%1] deployment completed").arg(member(item, "Filename")));
                // A failure sticks: once the flag is set, later items change neither flag here,
                // and a failure also withdraws a reboot that earlier items asked for.
                if (!m_cumulativeFailureFlag) {
                    if (state != COmbrixUpdateTask::Complete) {
                        m_cumulativeFailureFlag = isItemFailed(item);
                    }
                    SERVICE_LOG(
                        QStringLiteral("Non type D Component state is %1.").arg(COmbrixUpdateTask::stateToText(state)));
                    if (m_cumulativeFailureFlag) {
                        m_cumulativeRebootFlag = false;
                    } else if (!m_cumulativeRebootFlag) {
                        m_cumulativeRebootFlag = isItemRebootRequired(item);
                    }
                }
                return 0;
            }
            limit = kWaitLimitMs;
        } else if (rc == 72 && !shortened) {
            // The limit is compared with time since the start, so the grace period is added to
            // what has already elapsed. Gone after 600000 ms, the item has until 600000 plus
            // kGoneLimitMs. Other read errors leave the limit alone.
            limit = timer.elapsedMs() + kGoneLimitMs;
            shortened = true;
        }
        if (!CStopRequest::sleepUnlessRequested(kPollPauseMs)) {
            NUV_INFO(QStringLiteral("The service is stopping; the wait for %1 ends").arg(uri));
            return 1;
        }
        ++polls;
        // The minutes are worked out from the count at 30 seconds a poll: 20 polls read as 20 * 30
        // / 60 = 10.
        if (polls % kProgressPolls == 0) {
            show(QStringLiteral("Waited for the Ombrix task queue for %1 minutes").arg(polls * 30 / 60));
        }
        if (timer.elapsedMs() > limit) {
            break;
        }
    }
    // rc still holds the last poll's answer, which tells a vanished item from one that is merely
    // slow.
    if (rc == 72) {
        showError(QStringLiteral("GET command for %1 failed with return code 404, Task queue URI might have deleted. "
                                 "Please retry the operation to update other pending task queue items.")
                      .arg(uri));
    } else {
        showError(
            QStringLiteral("Component %1 not completed within one hour timeout period").arg(member(item, "Filename")));
    }
    return 1;
}

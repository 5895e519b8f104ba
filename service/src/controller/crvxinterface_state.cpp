/*
 * Works out where a scheduled update stands and keeps the program's copies of the settings up to
 * date. updateScheduleState() collects facts from an appliance page, decideScheduleStatus() turns
 * them into a status code, and setScheduleStatus() keeps that code in m_scheduleStatus and writes
 * its display word to the settings. The same member then supplies the status text for the caller's
 * schedule object, so the decision has to come before that object is filled. The refresh reloads
 * the chosen namespaces and stops at the first one that fails to load.
 */
#include "crvxinterface.h"

#include "cglobal.h"
#include "cisotime.h"
#include "clogger.h"
#include "crvxadapter.h"
#include "namespacename.h"
#include "schedulestatuscode.h"
#include "statuscode.h"

namespace {

bool isAnyOf(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* word : words) {
        if (text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

bool containsMessageId(const QStringList& ids, int statusCode)
{
    // The number is turned into its ID text and compared with whole entries. collectMessageIds()
    // drops empty IDs, so an empty text here matches nothing in a list it made.
    QString id;
    (void)CGlobal::buildMessageId(statusCode, id);
    return ids.contains(id, Qt::CaseInsensitive);
}

// What the appliance's schedule and request state say, for the decision below.
struct ScheduleFacts
{
    QString options;
    // Compared with message ID names to tell whether staging or deployment ran in auto mode; empty
    // when the page has no InstallState.
    QString via;
    QStringList ids;
    QString dateTime;
};

// Tells the caller to keep the present status. A status whose own value is 0 could therefore not
// be stored by way of the decision.
const int kNoChange = 0;

} // namespace

// Measured against the controller's clock, so the call can wait through that query's retries. The
// value is meaningful just when the result is true; the caller reads one below zero as a time
// already past.
bool CRVXInterface::minutesUntil(const QString& scheduled, qint64& minutes)
{
    QString etag;
    return CIsoTime::minutesBetween(getCurrentControllerTime(etag), scheduled, minutes);
}

// The schedule object is filled in place and must not be null. The page may lack either of its
// objects; the fields that depend on them then stay empty.
void CRVXInterface::updateScheduleState(const QString& state, const CHIntent& page, const HSharedPtr& schedule,
                                        QString& etag)
{
    ScheduleFacts facts;
    bool found = false;
    const HSharedPtr installState = page.getObject(QStringLiteral("InstallState"), found);
    if (found && !installState.isNull()) {
        facts.via = installState->getString(QStringLiteral("InstallOrStageOccurredViaMode"), found);
        facts.ids = collectMessageIds(installState->getObjectList(QStringLiteral("AdditionalMessageIDs"), found));
    }
    const HSharedPtr installSchedule = page.getObject(QStringLiteral("InstallSchedule"), found);
    const bool hasDateTime =
        found && !installSchedule.isNull() && installSchedule->hasMember(QStringLiteral("DateTime"));
    if (!hasDateTime) {
        // Without a DateTime there is no schedule to judge. Just the member is set here; the
        // stored settings are not written.
        m_scheduleStatus = SS_IDLE;
        NUV_INFO(QStringLiteral("Schedule State reset to  Idle"));
    } else {
        facts.dateTime = installSchedule->getString(QStringLiteral("DateTime"), found);
        facts.options = installSchedule->getString(QStringLiteral("ScheduleOptions"), found);
        if (!found) {
            facts.options.clear();
        }
        NUV_INFO(QStringLiteral("Schedule info available with Datetime=%1 and ScheduleOption=%2.")
                     .arg(facts.dateTime, facts.options));
        const int code = decideScheduleStatus(state, facts.via, facts.ids, facts.options, facts.dateTime, etag);
        // With no change, m_scheduleStatus keeps its earlier value, and the display text below
        // shows that one.
        if (code != kNoChange) {
            (void)setScheduleStatus(code, etag);
        }
    }
    schedule->setString(QStringLiteral("DateTime"), facts.dateTime);
    schedule->setString(QStringLiteral("ScheduleOptions"), facts.options);
    schedule->setString(QStringLiteral("ScheduleType"), QString());
    schedule->setInt(QStringLiteral("Recurrence"), 1);
    schedule->setString(QStringLiteral("ScheduledDelayedDateTime"), QString());
    schedule->setString(QStringLiteral("ScheduleStatus"), getScheduleStatusDisplayText());
}

// Maps the appliance's state, compared without regard to case, to a status code or kNoChange. The
// tests run from top to bottom and the first match wins; a state that none of them knows gives
// SS_IDLE.
int CRVXInterface::decideScheduleStatus(const QString& state, const QString& via, const QStringList& ids,
                                        const QString& options, const QString& dateTime, QString& etag)
{
    const auto is = [](const QString& text, const char* word) {
        return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    };
    const bool stagedInAuto = via.compare(messageIdName(SC_StagedInAutoMode), Qt::CaseInsensitive) == 0;
    const bool deployedInAuto = via.compare(messageIdName(SC_DeployedInAutoMode), Qt::CaseInsensitive) == 0;
    const bool missed = containsMessageId(ids, SC_ScheduleMissed);
    const bool retry = containsMessageId(ids, SC_RetryStageAtScheduleTime);
    const bool alongWithDeploy = is(options, "StageAlongWithDeploy");
    // A lambda so that the setting is read just in the states that need it, and there just when
    // the mode does not already show an automatic deployment.
    const auto selfUpdate = [&]() { return getBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate"), etag); };

    if (is(state, "Pending")) {
        return alongWithDeploy ? SS_WAITING_FOR_STAGE_AND_DEPLOY : SS_PENDING;
    }
    if (isAnyOf(state, {"Staging", "Staged"})) {
        if (stagedInAuto) {
            // An unreadable time leaves the deploy waiting.
            qint64 minutesLeft = 0;
            // With StageImmediatelyAndRetryAtDeployTime, -5 minutes left gives "in progress" and
            // 30 left gives "waiting for deploy". StageAlongWithDeploy gives "in progress"
            // whatever the time.
            const bool passed = minutesUntil(dateTime, minutesLeft) && minutesLeft < 0;
            if (alongWithDeploy || (is(options, "StageImmediatelyAndRetryAtDeployTime") && passed)) {
                return SS_SCHEDULE_DEPLOY_IN_PROGRESS;
            }
            return SS_WAITING_FOR_DEPLOY;
        }
        return alongWithDeploy ? SS_WAITING_FOR_STAGE_AND_DEPLOY : SS_WAITING_FOR_DEPLOY;
    }
    if (is(state, "StageFailed")) {
        // A stage that failed outside auto mode says nothing about the schedule, so its status
        // stays.
        if (!stagedInAuto) {
            return kNoChange;
        }
        return is(options, "StageImmediately") ? SS_COULD_NOT_HONOR : SS_COMPLETED;
    }
    if (is(state, "Scheduled")) {
        // A missed schedule takes precedence over a retry when both IDs are present.
        return missed ? SS_COULD_NOT_HONOR : retry ? SS_WAITING_FOR_RETRY_STAGE_AND_DEPLOY : SS_WAITING_FOR_DEPLOY;
    }
    if (is(state, "Installing")) {
        // The || binds tighter than the ?:, so either condition gives "in progress".
        return deployedInAuto || selfUpdate() ? SS_SCHEDULE_DEPLOY_IN_PROGRESS : kNoChange;
    }
    if (isAnyOf(state, {"InstallFailed", "InstalledPendingReboot", "Activating", "Activated", "ActivateFailed"})) {
        // An automatic deployment or a self-update ends the schedule even when the install failed.
        // Otherwise the schedule is still open, and the message IDs, then the options, tell what
        // it waits for.
        if (deployedInAuto || selfUpdate()) {
            return SS_COMPLETED;
        }
        if (missed) {
            return SS_COULD_NOT_HONOR;
        }
        if (retry) {
            return SS_WAITING_FOR_RETRY_STAGE_AND_DEPLOY;
        }
        return alongWithDeploy ? SS_WAITING_FOR_STAGE_AND_DEPLOY : SS_WAITING_FOR_DEPLOY;
    }
    if (is(state, "ScheduleFailed")) {
        return SS_COULD_NOT_HONOR;
    }
    return SS_IDLE;
}

int CRVXInterface::setScheduleStatus(int code, QString& etag)
{
    // Set before the word is fetched, because the display text is read from this member. It keeps
    // the new code even when the settings cannot be read or written.
    m_scheduleStatus = code;
    const QString word = getScheduleStatusDisplayText();
    const HSharedPtr current = getHIntent(NamespaceName::Settings, QStringLiteral("Schedule"), etag);
    if (current.isNull()) {
        NUV_INFO(QStringLiteral("Schedule is null in NUV settings unable to set status = %1.").arg(word));
        return 1;
    }
    // The stored object is read, changed and written back so that its other members are kept.
    current->setString(QStringLiteral("ScheduleStatus"), word);
    const int rc = setHIntent(NamespaceName::Settings, QStringLiteral("Schedule"), current, etag);
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("Schedule status set = %1. retCode=%2").arg(word).arg(rc));
    return rc;
}

int CRVXInterface::resetRequestStatus(QString& etag)
{
    const QString settings = NamespaceName::Settings;
    // A braced list is evaluated from left to right, so the writes run in this order before any
    // result is looked at. The first code that is not 0 is returned.
    const int results[] = {
        setString(settings, QStringLiteral("RequestStatus"), QStringLiteral("Idle"), etag),
        setString(settings, QStringLiteral("MessageID"), QString(), etag),
        setHIntentList(settings, QStringLiteral("AdditionalMessageIDs"), HIntentList(), etag),
        setString(settings, QStringLiteral("UriBaseline"), QStringLiteral("None"), etag),
        setString(settings, QStringLiteral("UriBaselineVersion"), QString(), etag),
    };
    // Every write is tried; a caller must learn of any that failed, not only the last.
    for (const int rc : results) {
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

int CRVXInterface::refresh(bool own, bool appliance, bool taskQueue, bool requestor, QString& etag)
{
    int result = 0;
    if (own) {
        for (const QString& name : {QString(NamespaceName::ZQNUV), QString(NamespaceName::Settings)}) {
            clearReadFlag(name);
            const int rc = refreshNamespace(name, etag, false);
            if (rc != 0) {
                return rc;
            }
        }
        if (m_isQuentar) {
            result = m_rvxAdapter->getTaskSettings(m_taskSettingsNS, etag);
            // Code 20 does not end the refresh, but it is returned unless a later section replaces
            // it.
            if (result != 0 && result != 20) {
                return result;
            }
        }
    }
    if (appliance) {
        clearReadFlag(NamespaceName::ZqServerSettings);
        const int rc = refreshNamespace(NamespaceName::ZqServerSettings, etag, false);
        if (rc != 0) {
            return rc;
        }
        // Drops a 20 left by the first section: when m_isQuentar is false and no task queue is
        // asked for, the result is then 0.
        result = 0;
        if (m_isQuentar) {
            result = m_rvxAdapter->getTqTaskSettings(m_tqTaskSettingsNS, etag);
            if (result != 0 && result != 20) {
                return result;
            }
        }
    }
    if (taskQueue) {
        // A failure here does not return at once; the requestor section still runs and the code is
        // handed back at the end.
        result = m_rvxAdapter->getUpdateTaskQueue(m_taskQueueNS, etag);
    }
    if (requestor) {
        // Failures in this section are logged and do not change the result. The controller's time
        // stamp may add the wait of its retries.
        if (updateOperationRequestor(etag) == 0) {
            NUV_INFO(QStringLiteral("Successfully set the Operation Requestor to %1")
                         .arg(getString(NamespaceName::ZQNUV, QStringLiteral("OperationRequestor"), etag)));
        } else {
            NUV_ERROR(QStringLiteral("Failed to set the operation requestor"));
        }
        (void)updateLastOperationTime(etag);
        updateLastControllerTimeStamp(etag);
    }
    return result;
}

int CRVXInterface::clearSystemInventory()
{
    // The member is emptied before the write, so it stays empty even when the adapter reports a
    // failure.
    m_systemInventoryNS = CZQToolsSystemInventoryNS();
    QString etag;
    return m_rvxAdapter->putSystemInventory(m_systemInventoryNS, etag);
}

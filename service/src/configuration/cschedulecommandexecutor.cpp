/*
 * Carries a stored schedule forward, one run at a time. execute() notes the controller's clock and
 * the request states, deals with an unsupported mode, and then picks a handler by the stored
 * schedule status. The handler weighs the clock against the scheduled time, may run the stage or
 * deploy companion, and writes the next status through the metadata interface, where a later run
 * finds it. The time helpers work on m_controllerTime, so the clock must be read before any of
 * them is called.
 */
#include "cschedulecommandexecutor.h"

#include "cglobal.h"
#include "cisotime.h"
#include "clogger.h"
#include "cnuvmetadatainterface.h"
#include "coperatingsystemsettingsns.h"
#include "namespacename.h"
#include "schedulestatuscode.h"

#include <QDateTime>

#include <algorithm>
#include <limits>

namespace {

// Minutes after the scheduled time within which a deploy still starts.
const int kWindowMinutes = 15;

bool same(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// A companion that found the request busy or an update manager running: try again later.
bool isRetryLater(int result)
{
    return result == SC_StateNotAllowed || result == SC_XupRunningInstanceFound;
}

// Only whether the text parses counts here; the instant itself is dropped.
bool isTime(const QString& text)
{
    QDateTime instant;
    return CIsoTime::read(text, instant);
}

} // namespace

CScheduleCommandExecutor::CScheduleCommandExecutor(bool serviceFlag, bool quietFlag,
                                                   CNUVMetadataInterface* metadataInterface,
                                                   const CCommandExecutorSharedPtr& stageExecutor,
                                                   const CCommandExecutorSharedPtr& deployExecutor, bool offlineFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_stageExecutor(stageExecutor),
      m_deployExecutor(deployExecutor), m_offlineFlag(offlineFlag)
{
}

CScheduleCommandExecutor::~CScheduleCommandExecutor() = default;

// With now at 10:00 and the schedule at 10:20 the result is 20; at 10:30 it is -10. On false,
// minutes is left as the caller set it.
bool CScheduleCommandExecutor::minutesBetween(const QString& now, const QString& scheduled, int& minutes)
{
    qint64 whole = 0;
    if (!CIsoTime::minutesBetween(now, scheduled, whole)) {
        return false;
    }
    // Dates millennia apart would not fit: they count as far ahead or far behind.
    minutes = static_cast<int>(
        std::max<qint64>(std::numeric_limits<int>::min(), std::min<qint64>(std::numeric_limits<int>::max(), whole)));
    return true;
}

int CScheduleCommandExecutor::execute()
{
    if (!hasFacade(QStringLiteral("the schedule"))) {
        return 1;
    }
    CNUVMetadataInterface* md = metadataInterface();
    m_controllerTime = md->getCurrentControllerTime();
    const int status = md->getScheduleStatus();
    NUV_INFO(QStringLiteral("Schedule current State = %1.").arg(CNUVMetadataInterface::scheduleStatusToString(status)));
    NUV_INFO(QStringLiteral("Schedule Option = %1.").arg(md->getScheduleOptions()));
    // Both states are kept as they stood at the start of the run. handleDeployInProgress() decides
    // by them, while code that needs the state after a companion has run reads it again.
    m_requestStatus = md->getString(NamespaceName::Settings, QStringLiteral("RequestStatus"));
    m_selfUpdateStatus = md->getString(NamespaceName::ZQNUV, QStringLiteral("SelfUpdateStatus"));

    // Until the window has closed, an unsupported mode leaves the schedule status as it is, so a
    // later run in a supported mode can still take the schedule up.
    if (!isModeSupportedForSchedule()) {
        if (isSchedulePassed()) {
            setScheduleResult(SC_ScheduleMissed);
            NUV_ERROR(QStringLiteral("Unable to honor the schedule request, it can happen if service is not running "
                                     "or the mode is not AutoDeploy/AutoDeployReboot at the schedule time."));
        } else {
            (void)setAdditionalMessages({SC_UnsupportedModeForSchedule});
            NUV_INFO(QStringLiteral("Cannot process schedule request at this moment as the current mode is not "
                                    "supported for schedule."));
        }
        return 0;
    }
    switch (status) {
    case SS_PENDING:
        return handlePendingSchedule();
    case SS_WAITING_FOR_STAGE_AND_DEPLOY:
    case SS_WAITING_FOR_RETRY_STAGE_AND_DEPLOY:
        return handleWaitingForStageAndDeploy();
    case SS_WAITING_FOR_DEPLOY:
        return handleWaitingForDeploy();
    case SS_SCHEDULE_DEPLOY_IN_PROGRESS:
        return handleDeployInProgress();
    default:
        NUV_INFO(QStringLiteral("Nothing to do... Schedule request completed or discarded."));
        return 0;
    }
}

// Reads the status afresh instead of using m_requestStatus. execute() does not call this: the two
// waiting handlers do, once the time has arrived and before they deploy.
bool CScheduleCommandExecutor::isCommandAllowed()
{
    const QString state = metadataInterface()->getString(NamespaceName::Settings, QStringLiteral("RequestStatus"));
    if (same(state, "Pending") || same(state, "Scheduled") || same(state, "Staged")) {
        return true;
    }
    NUV_INFO(QStringLiteral("Command is not allowed when the request status is %1.").arg(state));
    return false;
}

int CScheduleCommandExecutor::scheduleStage()
{
    NUV_INFO(QStringLiteral("Performing schedule stage."));
    const int result = m_stageExecutor->execute();
    NUV_INFO(QStringLiteral("Schedule stage completed with return code : %1.").arg(messageIdName(result)));
    return result;
}

int CScheduleCommandExecutor::scheduleDeploy()
{
    NUV_INFO(QStringLiteral("Performing schedule deploy."));
    const int result = m_deployExecutor->execute();
    NUV_INFO(QStringLiteral("Schedule deploy completed with return code %1.").arg(messageIdName(result)));
    return result;
}

int CScheduleCommandExecutor::deployToTheEnd()
{
    // Written before the deploy starts, so that a run which finds the schedule midway goes to
    // handleDeployInProgress() and not to a waiting handler that would deploy again.
    metadataInterface()->setScheduleStatus(SS_SCHEDULE_DEPLOY_IN_PROGRESS);
    const int result = scheduleDeploy();
    finishDeploy();
    return result;
}

// The retries are bounded by the window. If the deploy is refused as busy 5 minutes after the
// scheduled time, the waiting status returns and a run at 6 minutes tries again; a run at 16
// minutes finds the window closed and gives up in handleNotArrived(). Any other answer, failure
// included, ends the waiting through finishDeploy().
int CScheduleCommandExecutor::deployOrWaitAgain(int waitingStatus, const QString& busyMessage)
{
    metadataInterface()->setScheduleStatus(SS_SCHEDULE_DEPLOY_IN_PROGRESS);
    const int result = scheduleDeploy();
    if (isRetryLater(result)) {
        NUV_INFO(busyMessage);
        metadataInterface()->setScheduleStatus(waitingStatus);
    } else {
        finishDeploy();
    }
    return result;
}

// Must run after the deploy, so that the flag is seen as the deploy left it. For a self-update the
// status stays in progress, and handleDeployInProgress() completes the schedule in a later run.
void CScheduleCommandExecutor::finishDeploy()
{
    if (metadataInterface()->getBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate"))) {
        NUV_INFO(QStringLiteral("This is self update case, deploy is in progress."));
        metadataInterface()->setScheduleStatus(SS_SCHEDULE_DEPLOY_IN_PROGRESS);
    } else {
        metadataInterface()->setScheduleStatus(SS_COMPLETED);
    }
}

const QString& CScheduleCommandExecutor::scheduledTime()
{
    // A flag marks the time as read, because an empty text is a possible answer and would
    // otherwise be fetched again on each call. Nothing here resets the flag, so the text is kept
    // as long as the object.
    if (!m_scheduledTimeRead) {
        m_scheduledTime = metadataInterface()->getScheduledDateTime();
        m_scheduledTimeRead = true;
    }
    return m_scheduledTime;
}

bool CScheduleCommandExecutor::isScheduledTimeValid()
{
    return isTime(scheduledTime());
}

// False means "unknown", not "now" or "passed". isSchedulePassed() and isScheduleTimeArrived()
// both answer false then, so an unreadable controller clock neither starts a deploy nor counts as
// a missed schedule.
bool CScheduleCommandExecutor::minutesUntilSchedule(int& minutes)
{
    if (!isTime(m_controllerTime)) {
        NUV_INFO(QStringLiteral("Ombrix DateTime [%1] is not valid at this moment.").arg(m_controllerTime));
        return false;
    }
    // A scheduled time that does not parse is not "now": nothing may start by it.
    return minutesBetween(m_controllerTime, scheduledTime(), minutes);
}

bool CScheduleCommandExecutor::isSchedulePassed()
{
    int minutes = 0;
    // The window's last minute still belongs to it: -15 has not passed, -16 has.
    if (!minutesUntilSchedule(minutes) || minutes >= -kWindowMinutes) {
        return false;
    }
    // Widened before the sign change, since minutesBetween() can return the smallest int, whose
    // negation does not fit an int.
    NUV_INFO(QStringLiteral("Scheduled time passed by %1 minutes.").arg(-static_cast<qint64>(minutes)));
    return true;
}

// True from 0 down to -15 minutes. With 5 minutes left it logs the wait and answers false; at -16
// it answers false without a log line, and isSchedulePassed() takes over from there. The two
// limits must stay in step, or a time could count as both or as neither.
bool CScheduleCommandExecutor::isScheduleTimeArrived()
{
    int minutes = 0;
    if (!minutesUntilSchedule(minutes)) {
        return false;
    }
    if (minutes > 0) {
        NUV_INFO(QStringLiteral("Waiting .... %1 minutes left for schedule time.").arg(minutes));
        return false;
    }
    if (minutes < -kWindowMinutes) {
        return false;
    }
    NUV_INFO(QStringLiteral("Schedule time arrived with %1 minutes difference in scheduled time.").arg(minutes));
    return true;
}

bool CScheduleCommandExecutor::isBaselineChanged()
{
    QString ours = metadataInterface()->getString(NamespaceName::Settings, QStringLiteral("UriBaseline"));
    QString appliance = metadataInterface()->getString(NamespaceName::ZqServerSettings, QStringLiteral("BaselineUri"));
    // Compared before the masking, so URIs that differ only in their credentials count as changed.
    // The masked texts serve the log line alone.
    if (ours.compare(appliance, Qt::CaseInsensitive) == 0) {
        return false;
    }
    CGlobal::maskUriCredentials(appliance);
    CGlobal::maskUriCredentials(ours);
    NUV_INFO(
        QStringLiteral("Baseline URI has been changed from %1 to %2 in onDemand command/mode.").arg(appliance, ours));
    return true;
}

bool CScheduleCommandExecutor::isModeSupportedForSchedule()
{
    const QString mode = metadataInterface()->getString(NamespaceName::ZQNUV, QStringLiteral("Mode"));
    return same(mode, "autodeploy") || same(mode, "autodeployreboot");
}

// The order of the tests matters. A missing install state counts as taken over, "Pending" does not
// even when the baseline differs, and only after that does a changed baseline decide. "Staged"
// with an unchanged baseline is still the schedule's own, while "staged" is not.
bool CScheduleCommandExecutor::isTakenOverOnDemand()
{
    const COperatingSystemSettingsNS appliance = metadataInterface()->getTQNamespace();
    bool found = false;
    const HSharedPtr installState = appliance.getObject(QStringLiteral("InstallState"), found);
    if (!found || installState.isNull()) {
        return true;
    }
    const QString state = installState->getString(QStringLiteral("State"), found);
    if (state == QLatin1String("Pending")) {
        return false;
    }
    if (isBaselineChanged()) {
        return true;
    }
    // Exact words: an on-demand run writes its states in its own spelling.
    return state != QLatin1String("Scheduled") && state != QLatin1String("Staged") &&
           state != QLatin1String("Staging") && state != QLatin1String("StageFailed");
}

void CScheduleCommandExecutor::setScheduleResult(int code, const QStringList& arguments)
{
    metadataInterface()->setScheduleStatus(SS_COULD_NOT_HONOR);
    QList<StatusCode> codes{static_cast<StatusCode>(code)};
    QList<QStringList> codeArguments;
    // Each code is paired with a list of arguments, so the texts are wrapped as one inner list for
    // the single code. Without arguments the outer list stays empty instead of holding an empty
    // entry.
    if (!arguments.isEmpty()) {
        codeArguments.append(arguments);
    }
    (void)setStateAndMessage(QStringLiteral("ScheduleFailed"), code, codes, false, QStringList(), codeArguments,
                             QString());
}

void CScheduleCommandExecutor::giveUpWithMissedNotice()
{
    metadataInterface()->setScheduleStatus(SS_COULD_NOT_HONOR);
    (void)setAdditionalMessages({SC_ScheduleMissed});
}

int CScheduleCommandExecutor::rejectScheduleTime()
{
    NUV_INFO(QStringLiteral("Schedule time is not valid, can not accept the request."));
    setScheduleResult(SC_InvalidScheduleTime, QStringList(scheduledTime()));
    return 1;
}

// The takeover is tested first because both cases can hold at once and end differently:
// setScheduleResult() would write "ScheduleFailed" over the request state that now belongs to the
// on-demand run. A schedule that is merely early changes nothing and also returns 1.
int CScheduleCommandExecutor::handleNotArrived()
{
    if (isTakenOverOnDemand()) {
        NUV_ERROR(QStringLiteral("Unable to honor the schedule request as onDemand stage/deploy was executed."));
        giveUpWithMissedNotice();
    } else if (isSchedulePassed()) {
        setScheduleResult(SC_ScheduleMissed);
        NUV_ERROR(QStringLiteral("Unable to honor the schedule request, it can happen if service is not running or "
                                 "the mode is not AutoDeploy/AutoDeployReboot at the schedule time."));
    }
    return 1;
}

// The first step of a new schedule. Both "StageImmediately" options stage now and deploy when the
// time comes; any other option text, an empty one included, leaves all work to the scheduled time.
// A time that is invalid or already past the window ends the schedule before a companion runs.
int CScheduleCommandExecutor::handlePendingSchedule()
{
    if (!isScheduledTimeValid()) {
        return rejectScheduleTime();
    }
    if (isSchedulePassed()) {
        setScheduleResult(SC_ScheduleMissed);
        NUV_ERROR(QStringLiteral(
            "Unable to honor the schedule request, it can happen if schedule time selected is already passed."));
        return 1;
    }
    const QString options = metadataInterface()->getScheduleOptions();
    const bool stageOnly = same(options, "StageImmediately");
    if (!stageOnly && !same(options, "StageImmediatelyAndRetryAtDeployTime")) {
        // The waiting status is stored before the time is looked at, so a schedule that is still
        // ahead is left for the waiting handler. If the time has arrived, deployToTheEnd()
        // replaces it at once.
        metadataInterface()->setScheduleStatus(SS_WAITING_FOR_STAGE_AND_DEPLOY);
        return isScheduleTimeArrived() ? deployToTheEnd() : 1;
    }
    const int result = scheduleStage();
    // The schedule status is not touched here, so it stays pending and the next run tries the
    // stage again.
    if (isRetryLater(result)) {
        NUV_INFO(QStringLiteral("Deploy not permitted at this moment."));
        return result;
    }
    if (result == SC_Success) {
        // The stage's own end state, not the one this run started with.
        if (same(metadataInterface()->getString(NamespaceName::Settings, QStringLiteral("RequestStatus")),
                 "Activated")) {
            // A request that is already "Activated" after the stage completes the schedule without
            // a deploy.
            metadataInterface()->setScheduleStatus(SS_COMPLETED);
            return result;
        }
        // The stage may have taken long, so the clock is read again. A stage begun 10 minutes
        // early that takes 20 gives -10, and the deploy follows in the same run. There is no lower
        // limit at this point: a stage that outlasts the 15 minutes still leads to the deploy.
        m_controllerTime = metadataInterface()->getCurrentControllerTime();
        int minutes = 0;
        if (minutesUntilSchedule(minutes) && minutes <= 0) {
            return deployToTheEnd();
        }
        metadataInterface()->setScheduleStatus(SS_WAITING_FOR_DEPLOY);
        return result;
    }
    // For "StageImmediately" a failed stage is final. The retry option goes on waiting, and
    // handleWaitingForStageAndDeploy() makes the second attempt at the scheduled time.
    if (stageOnly) {
        setScheduleResult(result);
        NUV_INFO(QStringLiteral("Could not honor the schedule as schedule stage failed."));
    } else {
        metadataInterface()->setScheduleStatus(SS_WAITING_FOR_RETRY_STAGE_AND_DEPLOY);
    }
    return result;
}

// Serves both the plain wait and the wait after a failed stage. At the scheduled time it runs only
// the deploy companion; scheduleStage() is not called.
int CScheduleCommandExecutor::handleWaitingForStageAndDeploy()
{
    if (!isScheduledTimeValid()) {
        return rejectScheduleTime();
    }
    if (!isScheduleTimeArrived()) {
        return handleNotArrived();
    }
    if (!isCommandAllowed()) {
        NUV_ERROR(QStringLiteral("Unable to honor the schedule request as deploy not allowed in the state %1")
                      .arg(m_requestStatus));
        giveUpWithMissedNotice();
        return 1;
    }
    // The retry's own wait is over: the next try stages and deploys together.
    return deployOrWaitAgain(SS_WAITING_FOR_STAGE_AND_DEPLOY,
                             QStringLiteral("Stage/Deploy not permitted at this moment."));
}

int CScheduleCommandExecutor::handleWaitingForDeploy()
{
    if (!isScheduledTimeValid()) {
        return rejectScheduleTime();
    }
    if (!isScheduleTimeArrived()) {
        return handleNotArrived();
    }
    // A request state that forbids the deploy is left as it is, with only a notice added. The
    // changed baseline further down is treated more strictly and sets the request to
    // "ScheduleFailed".
    if (!isCommandAllowed()) {
        giveUpWithMissedNotice();
        return 1;
    }
    const QString requestor =
        metadataInterface()->getString(NamespaceName::ZQNUV, QStringLiteral("OperationRequestor"));
    // The appliance may change its own baseline; anyone else's change voids the schedule.
    if (!same(requestor, "ZQTrovane") && isBaselineChanged()) {
        NUV_ERROR(QStringLiteral("Unable to honor the schedule request, baseline URI has been changed."));
        setScheduleResult(SC_ScheduleMissed);
        return 1;
    }
    return deployOrWaitAgain(SS_WAITING_FOR_DEPLOY, QStringLiteral("Deploy not permitted at this moment."));
}

// Finishes a schedule whose first deploy was a self-update. Once that is "Completed" and the
// request stands at "Staged", the deploy runs a second time. In any other state the run returns 0
// and leaves the schedule in progress.
int CScheduleCommandExecutor::handleDeployInProgress()
{
    if (same(m_selfUpdateStatus, "Completed") && same(m_requestStatus, "Staged")) {
        NUV_INFO(QStringLiteral("Self update completed."));
        const int result = scheduleDeploy();
        // Set whatever the deploy answered and without asking for the self-update flag as
        // finishDeploy() does, so this second deploy is the schedule's last.
        metadataInterface()->setScheduleStatus(SS_COMPLETED);
        return result;
    }
    NUV_INFO(QStringLiteral("Scheduled deploy in progress."));
    return 0;
}

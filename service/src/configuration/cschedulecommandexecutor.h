#pragma once

#include "ccommandexecutor.h"

#include <QString>
#include <QStringList>

// The scheduled stage and deploy (internal command 21, no command word): one run moves
// the schedule that the appliance asked for on by at most one step, by the schedule
// status the facade keeps. It stages at once, keeps waiting, deploys inside the window
// after the scheduled time or gives the schedule up (status 3) with the request state
// and message ids. Times are the controller's. It prints nothing; everything is logged.
//
// Borrows the metadata interface; shares the stage and deploy companions with the
// factory's chain. A companion answering 15 or 50 is tried again by a later run.
class CScheduleCommandExecutor : public CCommandExecutor
{
public:
    CScheduleCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                             const CCommandExecutorSharedPtr& stageExecutor,
                             const CCommandExecutorSharedPtr& deployExecutor, bool offlineFlag);
    ~CScheduleCommandExecutor() override;

    // The companion's result when one ran, else 0 or 1; the runner ignores it.
    int execute() override;
    // "RequestStatus" is "Pending", "Scheduled" or "Staged"; otherwise the refusal is logged.
    bool isCommandAllowed() override;

    // The minutes from now until the scheduled time, truncated toward zero (positive while
    // ahead); false when either time is no ISO 8601 date-time.
    static bool minutesBetween(const QString& now, const QString& scheduled, int& minutes);

protected:
    CCommandExecutorSharedPtr m_stageExecutor;  // companion
    CCommandExecutorSharedPtr m_deployExecutor; // companion
    QString m_controllerTime;                   // the controller's clock at the run's start
    bool m_offlineFlag = false;                 // the offline environment (not consulted)

private:
    int scheduleStage();
    int scheduleDeploy();
    // Deploys and sets 7 for a self-update (the new program goes on with it), else 8.
    int deployToTheEnd();
    // Deploys; a companion that asks to be tried later puts the waiting status back.
    int deployOrWaitAgain(int waitingStatus, const QString& busyMessage);
    void finishDeploy();

    // The scheduled time, read once per run.
    const QString& scheduledTime();
    bool isScheduledTimeValid();
    bool minutesUntilSchedule(int& minutes);
    bool isSchedulePassed();
    bool isScheduleTimeArrived();
    bool isBaselineChanged();
    bool isModeSupportedForSchedule();
    // A stage or deploy run on demand took the request over.
    bool isTakenOverOnDemand();

    // Status 3 with "ScheduleFailed", the code as message id and as the only additional
    // code (with its arguments).
    void setScheduleResult(int code, const QStringList& arguments = QStringList());
    // Status 3 with the single additional message 64; the request state is left alone.
    void giveUpWithMissedNotice();
    // The unparsable scheduled time: status 3, 66 with the text.
    int rejectScheduleTime();
    // A waiting schedule before its time: given up when taken over or passed.
    int handleNotArrived();

    int handlePendingSchedule();
    int handleWaitingForStageAndDeploy();
    int handleWaitingForDeploy();
    int handleDeployInProgress();

    QString m_scheduledTime;
    bool m_scheduledTimeRead = false;
    QString m_requestStatus;    // at the run's start
    QString m_selfUpdateStatus; // at the run's start
};

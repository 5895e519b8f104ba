/*
 * Turns the schedule status held in m_scheduleStatus into words, reads the schedule's options and
 * time from the cached settings, and records when the last operation took place. The getters work
 * on members already loaded, so they show the state of the last refresh or status change. The
 * controller's time, in contrast, is asked for on each call and retried, which can hold the caller
 * up. The time stamps go into the program's own namespace through setString().
 */
#include "crvxinterface.h"

#include "cglobal.h"
#include "clogger.h"
#include "crvxadapter.h"
#include "cstoprequest.h"
#include "namespacename.h"
#include "schedulestatuscode.h"

#include <QDateTime>

namespace {

constexpr int kTimeTries = 3;
constexpr int kTimeRetrySeconds = 10;

// Both tables are indexed by the status number, so each needs an entry for every value from 0 to
// SS_COMPLETED, in the same order. Index 3, for example, gives "CouldNotHonor" here and "Missed"
// on the display.
const char* const kStatusWords[] = {"Idle",
                                    "Idle",
                                    "Pending",
                                    "CouldNotHonor",
                                    "WaitingForStageAndDeploy",
                                    "WaitingForRetryStageAndDeploy",
                                    "WaitingForDeploy",
                                    "ScheduleDeployInProgress",
                                    "Completed"};
const char* const kDisplayWords[] = {"Idle",    "Idle",    "Waiting",     "Missed",   "Waiting",
                                     "Waiting", "Waiting", "In Progress", "Completed"};

bool inTable(int status)
{
    // As an unsigned number a negative status becomes very large, so one comparison rejects values
    // below the table as well as above it. Callers then fall back to entry 0, "Idle".
    return static_cast<unsigned>(status) <= static_cast<unsigned>(SS_COMPLETED);
}

// A text of the cached Settings page's "Schedule" object.
QString scheduleText(const CHIntent& settings, const QString& member, bool& present)
{
    bool found = false;
    const HSharedPtr schedule = settings.getObject(QStringLiteral("Schedule"), found);
    // Settled before found is used again for the member, so present tells whether the schedule
    // object exists, not whether the member does.
    present = found && !schedule.isNull();
    return present ? schedule->getString(member, found) : QString();
}

} // namespace

QString CRVXInterface::scheduleStatusToString(int status)
{
    return QLatin1String(kStatusWords[inTable(status) ? status : 0]);
}

QString CRVXInterface::getScheduleStatusDisplayText() const
{
    return QLatin1String(kDisplayWords[inTable(m_scheduleStatus) ? m_scheduleStatus : 0]);
}

bool CRVXInterface::isScheduleWaiting() const
{
    // The range test relies on the numeric order of the codes. A missed schedule lies outside it
    // and does not count as waiting, while a deployment in progress does.
    return m_scheduleStatus == SS_PENDING ||
           (m_scheduleStatus >= SS_WAITING_FOR_STAGE_AND_DEPLOY && m_scheduleStatus <= SS_SCHEDULE_DEPLOY_IN_PROGRESS);
}

QString CRVXInterface::getScheduleOptions() const
{
    bool present = false;
    const QString options = scheduleText(m_settingsNS, QStringLiteral("ScheduleOptions"), present);
    // A missing schedule and an empty option both give this default.
    return options.isEmpty() ? QStringLiteral("StageImmediatelyAndRetryAtDeployTime") : options;
}

QString CRVXInterface::getScheduledDateTime() const
{
    bool present = false;
    return scheduleText(m_settingsNS, QStringLiteral("DateTime"), present);
}

QString CRVXInterface::getCurrentControllerTime(QString& etag)
{
    // Three tries with a wait after the first and the second make up to 20 seconds of waiting,
    // besides the queries themselves. An empty result means that the tries ran out or that the
    // service is stopping.
    for (int attempt = 1;; ++attempt) {
        const QString now = m_rvxAdapter->getOmbrixDateTime(etag);
        if (!now.isEmpty()) {
            NUV_INFO(
                QStringLiteral("Successfully retrieved the Ombrix DateTime, Current Ombrix DateTime = %1.").arg(now));
            return now;
        }
        if (attempt == kTimeTries) {
            NUV_ERROR(QStringLiteral("Try # %1 was unsuccessful to get the current Ombrix DateTime, unable get the "
                                     "current Ombrix DateTime after 3 attempts.")
                          .arg(kTimeTries));
            return QString();
        }
        NUV_INFO(QStringLiteral("Try # %1 was unsuccessful to get the current Ombrix DateTime, will retry after %2 "
                                "seconds again.")
                     .arg(attempt)
                     .arg(kTimeRetrySeconds));
        if (!CStopRequest::sleepUnlessRequested(kTimeRetrySeconds * 1000)) {
            NUV_INFO(QStringLiteral("The service is stopping; the Ombrix DateTime is not asked again"));
            return QString();
        }
    }
}

void CRVXInterface::updateLastControllerTimeStamp(QString& etag)
{
    const QString now = getCurrentControllerTime(etag);
    if (now.isEmpty()) {
        NUV_ERROR(QStringLiteral("Unable to query current Ombrix time from DB"));
    }
    if (setString(NamespaceName::ZQNUV, QStringLiteral("LastUpdatedOmbrixTimeStamp"), now, etag) != 0) {
        NUV_WARN(QStringLiteral("Setting Ombrix Last Operation Time is failed"));
    } else {
        NUV_INFO(QStringLiteral("Set Ombrix Last Operation Time is set to %1").arg(now));
    }
}

int CRVXInterface::updateLastOperationTime(QString& etag)
{
    // This is the clock of the machine the program runs on, in UTC, not the controller's time that
    // updateLastControllerTimeStamp() stores.
    const QString now = QDateTime::currentDateTime().toUTC().toString(Qt::ISODate);
    const int rc = setString(NamespaceName::ZQNUV, QStringLiteral("LastOperationTime"), now, etag);
    if (rc != 0) {
        NUV_WARN(QStringLiteral("Setting Last Operation Time is failed"));
    } else {
        NUV_INFO(QStringLiteral("Last Operation Time is set to %1").arg(now));
    }
    return rc;
}

QStringList CRVXInterface::collectMessageIds(const HIntentList& list)
{
    QStringList ids;
    for (const HSharedPtr& object : list) {
        bool found = false;
        // Null objects and those without an ID are skipped, so the result can be shorter than the
        // list. Order and duplicates are kept.
        const QString id = object.isNull() ? QString() : object->getString(QStringLiteral("MessageID"), found);
        if (!id.isEmpty()) {
            ids << id;
        }
    }
    return ids;
}

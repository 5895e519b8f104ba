// The schedule state, the request fields and the appliance's request in the local store.
#include "cjsoninterface.h"

#include "cisotime.h"
#include "clogger.h"
#include "cnuvinstallationoptions.h"
#include "cnuvschedule.h"
#include "crvxadapter.h"
#include "statuscode.h"

#include <QDateTime>

namespace {

const QString kSchedule = QStringLiteral("Schedule");
// Stands in when the settings page has no schedule object. mapApplianceSchedule also compares
// against it, as the one option whose code depends on the clock.
const QString kDefaultScheduleOptions = QStringLiteral("StageImmediatelyAndRetryAtDeployTime");
const QString kOperationRequestor = QStringLiteral("OperationRequestor");
const QString kAppliance = QStringLiteral("ZQTrovane");
const QString kAdministrator = QStringLiteral("OS Administrator");

bool same(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool sameAsAny(const QString& a, std::initializer_list<const char*> words)
{
    for (const char* word : words) {
        if (same(a, QLatin1String(word))) {
            return true;
        }
    }
    return false;
}

bool holds(const QStringList& ids, int statusCode)
{
    return ids.contains(messageIdName(statusCode), Qt::CaseInsensitive);
}

// Drops the found flag, so a missing member and a stored not-found value look the same.
// takeRequest therefore asks for "State" directly, where the difference matters.
QString text(const CHIntent& object, const char* name)
{
    bool found = false;
    return object.getString(QString::fromLatin1(name), found);
}

bool flag(const CHIntent& object, const char* name)
{
    bool found = false;
    return object.getBool(QString::fromLatin1(name), found);
}

// Turns a missing child into a null pointer, so callers have a single test for absence.
HSharedPtr child(const CHIntent& object, const char* name)
{
    bool found = false;
    const HSharedPtr result = object.getObject(QString::fromLatin1(name), found);
    return found ? result : HSharedPtr();
}

// One row per schedule state code: the name scheduleStatusName gives, the word written to the
// settings page, and whether isSchedulePending says yes.
struct ScheduleCode
{
    const char* statusName;
    const char* displayWord;
    bool waiting;
};

const ScheduleCode kIdle{"Idle", "Idle", false};
// The position is the code, and mapApplianceSchedule uses these numbers as literals, so rows must
// not be moved or inserted. Codes 0 and 1 are both idle, 3 is "Missed" and 8 is "Completed".
const ScheduleCode kScheduleCodes[] = {
    kIdle,
    kIdle,
    {"Pending", "Waiting", true},
    {"CouldNotHonor", "Missed", false},
    {"WaitingForStageAndDeploy", "Waiting", true},
    {"WaitingForRetryStageAndDeploy", "Waiting", true},
    {"WaitingForDeploy", "Waiting", true},
    {"ScheduleDeployInProgress", "In Progress", true},
    {"Completed", "Completed", false},
};

const ScheduleCode& scheduleCode(int code)
{
    const int count = static_cast<int>(sizeof(kScheduleCodes) / sizeof(kScheduleCodes[0]));
    // The table has nine rows, so 8 is the last valid code; -1 or 9 falls back to the idle row
    // instead of reading outside the table.
    return code >= 0 && code < count ? kScheduleCodes[code] : kIdle;
}

} // namespace

// ---- Last operation time and schedule ----

void CJsonInterface::setLastOperationTime()
{
    // The quotes keep T and Z as literal letters. The Z holds because the time is taken in UTC.
    const QString now = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    if (setString(NUVDataDocument, QStringLiteral("LastOperationTime"), now, QString(), false) == 0) {
        NUV_INFO(QStringLiteral("Last Operation Time is set to %1").arg(now));
    } else {
        NUV_WARN(QStringLiteral("Setting Last Operation Time is failed"));
    }
}

QString CJsonInterface::getScheduleOptions()
{
    const HSharedPtr settings = readDocument(NUVSettingsDataDocument);
    const HSharedPtr schedule = settings.isNull() ? HSharedPtr() : child(*settings, "Schedule");
    // The default covers an unreadable page or a missing schedule. A schedule that merely lacks
    // "ScheduleOptions" gives the object store's not-found value instead.
    return schedule.isNull() ? kDefaultScheduleOptions : text(*schedule, "ScheduleOptions");
}

QString CJsonInterface::getScheduledDateTime()
{
    if (!exists(NUVSettingsDataDocument)) {
        return QString();
    }
    const HSharedPtr schedule = getChildObject(NUVSettingsDataDocument, kSchedule);
    // On the settings page getChildObject builds a new object for a readable document, so null
    // here means that the page could not be read, not that it has no schedule.
    if (schedule.isNull()) {
        NUV_INFO(QStringLiteral("Schedule is null in NUV settings unable to get scheduled date time"));
        return QString();
    }
    const QString when = text(*schedule, "DateTime");
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("Schedule time read from DB = %1.").arg(when));
    return when;
}

// True for codes 2 and 4 to 7, so a deployment in progress still counts as pending.
bool CJsonInterface::isSchedulePending() const
{
    return scheduleCode(m_scheduleState).waiting;
}

QString CJsonInterface::scheduleStateText() const
{
    return QString::fromLatin1(scheduleCode(m_scheduleState).displayWord);
}

QString CJsonInterface::scheduleStatusName(int code)
{
    return QString::fromLatin1(scheduleCode(code).statusName);
}

void CJsonInterface::setScheduleState(int code)
{
    // Set before the page is touched, so the code changes even if the page cannot be read or
    // written. It is kept unchecked: an out-of-range code reads as idle through the table, but
    // getScheduleState returns it as given.
    m_scheduleState = code;
    const QString word = scheduleStateText();
    const HSharedPtr schedule = getChildObject(NUVSettingsDataDocument, kSchedule);
    if (schedule.isNull()) {
        NUV_INFO(QStringLiteral("Schedule is null in NUV settings unable to set status = %1.").arg(word));
        return;
    }
    // The display word is stored, not the status name. Codes 2, 4, 5 and 6 all become "Waiting",
    // so the code cannot be worked out again from the page.
    schedule->setString(QStringLiteral("ScheduleStatus"), word);
    // The object is a copy of the stored child, so the new word reaches the file only through this
    // write.
    const int result = setChildObject(NUVSettingsDataDocument, kSchedule, schedule, QString(), false);
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("Schedule status set = %1. retCode=%2").arg(word).arg(result));
}

// ---- Request fields ----

int CJsonInterface::resetRequestState()
{
    // Each call reads and replaces the whole page by itself, so the fields change one after the
    // other and not in one step.
    setString(NUVSettingsDataDocument, QStringLiteral("RequestStatus"), QStringLiteral("Idle"));
    setString(NUVSettingsDataDocument, QStringLiteral("MessageID"), QString());
    setObjectList(NUVSettingsDataDocument, QStringLiteral("AdditionalMessageIDs"), HIntentList());
    setString(NUVSettingsDataDocument, QStringLiteral("UriBaseline"), QStringLiteral("None"));
    return setString(NUVSettingsDataDocument, QStringLiteral("UriBaselineVersion"), QString());
}

void CJsonInterface::setAdditionalMessageIds(const QString& messageIds, const QString& /*unused*/, QChar separator)
{
    const HSharedPtr settings = readDocument(NUVSettingsDataDocument);
    if (settings.isNull()) {
        return;
    }
    // Stored as message objects, the kind the member declares, so readers of the list
    // and later list writes find what they expect.
    HIntentList messages;
    // Empty parts are kept: "A,,B" split at a comma gives three messages, and an empty text gives
    // one message with an empty ID. collectMessageIds leaves such entries out when it reads a
    // list.
    for (const QString& id : messageIds.split(separator)) {
        HSharedPtr message(new CHIntent(QStringLiteral("AdditionalMessageIDs")));
        message->setString(QStringLiteral("MessageID"), id);
        messages.append(message);
    }
    storeObjectList(*settings, QStringLiteral("AdditionalMessageIDs"), messages);
    writeDocument(settings, NUVSettingsDataDocument);
}

int CJsonInterface::resolveOperationRequestor(const QString& etag, bool synced)
{
    const QString current = getString(NUVDataDocument, kOperationRequestor);
    int result = 0;
    // While the appliance page is not marked initialised, a request held by the appliance goes
    // back to the administrator without a look at that page.
    if (same(current, kAppliance) && !m_tqDataInitialised) {
        result = setString(NUVDataDocument, kOperationRequestor, kAdministrator);
    } else if (const HSharedPtr appliance = readDocument(TQDataDocument)) {
        const HSharedPtr installState = child(*appliance, "InstallState");
        // A page without "InstallState" changes nothing and still counts as success; only an
        // unreadable page gives 1.
        if (installState.isNull()) {
            NUV_INFO(QStringLiteral("Unable to read from zqserversettings"));
        } else {
            const QString state = text(*installState, "State");
            // "Pending" hands the request to the appliance, whoever held it. "Uninitialized"
            // leaves it alone. Other states take it back only from the appliance: with "ZQTrovane"
            // stored, "Staged" writes "OS Administrator", while a different requestor stays as it
            // is.
            if (same(state, QStringLiteral("Pending"))) {
                result = setString(NUVDataDocument, kOperationRequestor, kAppliance);
            } else if (!same(state, QStringLiteral("Uninitialized")) && same(current, kAppliance)) {
                result = setString(NUVDataDocument, kOperationRequestor, kAdministrator);
            }
        }
    } else {
        result = 1;
    }
    // Without an etag the synced argument has no effect. The page is read again here so that the
    // stamp lands on top of the requestor just written; a copy read earlier would undo that
    // change.
    if (!etag.isEmpty()) {
        if (const HSharedPtr status = readDocument(NUVDataDocument)) {
            status->setString(QStringLiteral("etag"), etag);
            status->setBool(QStringLiteral("isWriteSynced"), synced);
            const int written = writeDocument(status, NUVDataDocument);
            // The first failure wins, so a good stamp does not hide a requestor write that went
            // wrong.
            result = result != 0 ? result : written;
        }
    }
    return result;
}

// ---- The appliance's request ----

QStringList CJsonInterface::collectMessageIds(const HIntentList& list)
{
    // Keeps the order and any duplicates; null items and empty IDs are left out.
    QStringList ids;
    for (const HSharedPtr& item : list) {
        if (item.isNull()) {
            continue;
        }
        const QString id = text(*item, "MessageID");
        if (!id.isEmpty()) {
            ids.append(id);
        }
    }
    return ids;
}

int CJsonInterface::applyTQInstallOptions(CHIntent& options)
{
    // These defaults stand when the appliance page cannot be read, and then all four options end
    // up false.
    QString type;
    bool force = false;
    bool downgrade = false;
    bool rewrite = false;
    if (const HSharedPtr appliance = readDocument(TQDataDocument)) {
        type = text(*appliance, "InstallType");
        force = flag(*appliance, "ForceInstall");
        // A forced install ignores the page's own "Downgrade" and "Rewrite"; the install type
        // alone decides them below.
        if (!force) {
            downgrade = flag(*appliance, "Downgrade");
            rewrite = flag(*appliance, "Rewrite");
        }
    }
    // Cleared first because the forced branch only ever sets options to true. A forced install of
    // some other type therefore leaves all four false.
    for (const char* name : {"Rewrite", "Downgrade", "FirmwareOnly", "SoftwareOnly"}) {
        options.setBool(QString::fromLatin1(name), false);
    }
    const bool firmwareOnly = sameAsAny(type, {"FirmwareOnly", "FirmwareOnlyOffline"});
    if (force) {
        // Forced "FirmwareAndOSDrivers" turns on all four options, both "only" flags included;
        // forced "FirmwareOnlyOffline" turns on all but "SoftwareOnly". Without force,
        // "FirmwareAndOSDrivers" sets neither "only" flag.
        const bool everything = same(type, QStringLiteral("FirmwareAndOSDrivers"));
        if (firmwareOnly || everything) {
            options.setBool(QStringLiteral("Rewrite"), true);
            options.setBool(QStringLiteral("Downgrade"), true);
            options.setBool(QStringLiteral("FirmwareOnly"), true);
        }
        if (everything) {
            options.setBool(QStringLiteral("SoftwareOnly"), true);
        }
    } else {
        options.setBool(QStringLiteral("Downgrade"), downgrade);
        options.setBool(QStringLiteral("Rewrite"), rewrite);
        options.setBool(QStringLiteral("FirmwareOnly"), firmwareOnly);
    }
    return 0;
}

void CJsonInterface::mapApplianceSchedule(const QString& requestState, CHIntent& schedule)
{
    // Both stay empty when the appliance page is unreadable or has no scheduled time, which blanks
    // the fields of the given schedule object. In the unreadable case the state code keeps its
    // last value.
    QString when;
    QString options;
    if (const HSharedPtr appliance = readDocument(TQDataDocument)) {
        QStringList ids;
        QString mode;
        if (const HSharedPtr installState = child(*appliance, "InstallState")) {
            bool found = false;
            ids = collectMessageIds(installState->getObjectList(QStringLiteral("AdditionalMessageIDs"), found));
            mode = text(*installState, "InstallOrStageOccurredViaMode");
        }
        const HSharedPtr installSchedule = child(*appliance, "InstallSchedule");
        if (installSchedule.isNull() || !installSchedule->hasMember(QStringLiteral("DateTime"))) {
            // Assigned directly, so the stored page is not rewritten here; the idle word goes out
            // through the schedule object at the end.
            m_scheduleState = 1;
            NUV_INFO(QStringLiteral("Schedule State reset to  Idle"));
        } else {
            when = text(*installSchedule, "DateTime");
            options = text(*installSchedule, "ScheduleOptions");
            NUV_INFO(
                QStringLiteral("Schedule info available with Datetime=%1 and ScheduleOption=%2.").arg(when, options));
            const bool alongWithDeploy = same(options, QStringLiteral("StageAlongWithDeploy"));
            const bool stagedAuto = same(mode, messageIdName(SC_StagedInAutoMode));
            // A lambda, so the status page is read only for the request states that ask, and only
            // when the mode does not already match.
            const auto deployedAuto = [&]() {
                return same(mode, messageIdName(SC_DeployedInAutoMode)) ||
                       getBool(NUVDataDocument, QStringLiteral("IsSelfUpdate"));
            };
            // Whether the scheduled instant lies a whole minute or more behind the
            // controller's clock; not when either time cannot be read.
            const auto schedulePassed = [&]() {
                qint64 minutes = 0;
                return CIsoTime::minutesBetween(m_adapter.getOmbrixDateTime(QString()), when, minutes) && minutes < 0;
            };
            // Zero survives for "StageFailed" without automatic staging and "Installing" without
            // automatic deployment; the earlier code then stands.
            int code = 0; // no change
            if (same(requestState, QStringLiteral("Pending"))) {
                code = alongWithDeploy ? 4 : 2;
            } else if (sameAsAny(requestState, {"Staging", "Staged"})) {
                if (!stagedAuto) {
                    code = alongWithDeploy ? 4 : 6;
                } else if (alongWithDeploy) {
                    code = 7;
                } else if (same(options, kDefaultScheduleOptions)) {
                    // With the clock at 10:05 and a schedule of 10:00 the difference is -5
                    // minutes, giving 7, in progress. A time still ahead, or one that cannot be
                    // read, gives 6, waiting.
                    code = schedulePassed() ? 7 : 6;
                } else {
                    code = 6;
                }
            } else if (same(requestState, QStringLiteral("StageFailed"))) {
                if (stagedAuto) {
                    // After a failed automatic staging, "StageImmediately" counts as a missed
                    // schedule; with the other options the schedule is completed.
                    code = same(options, QStringLiteral("StageImmediately")) ? 3 : 8;
                }
            } else if (same(requestState, QStringLiteral("Scheduled"))) {
                // A retry at the scheduled time waits for it, as it does after an install.
                code = holds(ids, SC_ScheduleMissed) ? 3 : holds(ids, SC_RetryStageAtScheduleTime) ? 5 : 6;
            } else if (same(requestState, QStringLiteral("Installing"))) {
                if (deployedAuto()) {
                    code = 7;
                }
            } else if (sameAsAny(requestState, {"InstallFailed", "InstalledPendingReboot", "Activating", "Activated",
                                                "ActivateFailed"})) {
                // The order matters: an automatic deployment gives 8 even for "InstallFailed", as
                // the code describes the schedule and not the outcome. Otherwise a missed schedule
                // beats a retry, so IDs holding both give 3.
                if (deployedAuto()) {
                    code = 8;
                } else if (holds(ids, SC_ScheduleMissed)) {
                    code = 3;
                } else if (holds(ids, SC_RetryStageAtScheduleTime)) {
                    code = 5;
                } else {
                    code = alongWithDeploy ? 4 : 6;
                }
            } else if (same(requestState, QStringLiteral("ScheduleFailed"))) {
                code = 3;
            } else {
                // Any state not named above, the empty text included, means idle.
                code = 1;
            }
            if (code != 0) {
                // This rewrites the settings page on disk. takeRequest then replaces that file
                // with the copy it read earlier, and the word survives because the schedule object
                // below carries it too.
                setScheduleState(code);
            }
        }
    }
    schedule.setString(QStringLiteral("DateTime"), when);
    schedule.setString(QStringLiteral("ScheduleOptions"), options);
    schedule.setString(QStringLiteral("ScheduleType"), QString());
    schedule.setInt(QStringLiteral("Recurrence"), 1);
    schedule.setString(QStringLiteral("ScheduledDelayedDateTime"), QString());
    // Must come after the mapping, since the word is taken from the code just settled.
    schedule.setString(QStringLiteral("ScheduleStatus"), scheduleStateText());
}

int CJsonInterface::takeApplianceRequest(const QString& etag, bool queuedUpdates)
{
    return takeRequest(etag, queuedUpdates, false);
}

// Copies whatever state the appliance reports into "RequestStatus", where takeApplianceRequest
// does so only for a request it takes.
int CJsonInterface::refreshApplianceRequest(const QString& etag)
{
    return takeRequest(etag, false, true);
}

int CJsonInterface::takeRequest(const QString& etag, bool queuedUpdates, bool refresh)
{
    // Creates a missing appliance page from its defaults, so a first run does not end with 1 for
    // want of that file. The settings page gets no such set-up here.
    ensureInitialised(TQDataDocument);
    const HSharedPtr appliance = readDocument(TQDataDocument);
    const HSharedPtr settings = readDocument(NUVSettingsDataDocument);
    if (settings.isNull() && refresh) {
        NUV_ERROR(QStringLiteral("Unable to initialized zqserversettings/firmwaredriversettings namespace"));
    }
    if (appliance.isNull() || settings.isNull()) {
        return 1;
    }
    bool found = false;
    if (queuedUpdates || refresh) {
        const bool enabled = appliance->getBool(QStringLiteral("EnableOmbrixQueuedUpdates"), found);
        // An appliance page without this member leaves the stored setting as it was instead of
        // turning it off.
        if (found) {
            settings->setBool(QStringLiteral("EnableOmbrixQueuedUpdates"), enabled);
        }
    }

    const HSharedPtr installState = child(*appliance, "InstallState");
    const QString state = installState.isNull() ? QString() : installState->getString(QStringLiteral("State"), found);
    // The null test must stay: without an "InstallState", found may still hold the answer for
    // "EnableOmbrixQueuedUpdates" from above.
    if (!installState.isNull() && found) {
        bool taken = false;
        if (refresh) {
            settings->setString(QStringLiteral("RequestStatus"), state);
            taken = sameAsAny(state, {"Pending", "Staging", "Staged"});
        } else {
            // "Staged" is taken only with queued updates; without them just "Pending" is, and
            // other states leave the request fields alone.
            taken = same(state, QStringLiteral("Pending")) ||
                    (queuedUpdates && !sameAsAny(state, {"Uninitialized", "Idle"}));
            if (taken) {
                settings->setString(QStringLiteral("RequestStatus"), state);
            }
        }
        if (taken) {
            settings->setBool(QStringLiteral("IgnoreWarnings"), true);
            settings->setString(QStringLiteral("UriBaselineVersion"), QString());
            const HIntentList messages = installState->getObjectList(QStringLiteral("AdditionalMessageIDs"), found);
            // A queued update keeps the appliance's message ID and messages, and the stored
            // installation options are not touched.
            if (queuedUpdates && !refresh) {
                settings->setString(QStringLiteral("UriBaseline"), QStringLiteral("None"));
                settings->setString(QStringLiteral("MessageID"), text(*installState, "MessageID"));
                storeObjectList(*settings, QStringLiteral("AdditionalMessageIDs"), messages);
            } else {
                // An appliance page without a baseline asks for none.
                QString baseline = text(*appliance, "BaselineUri");
                if (refresh || baseline.isEmpty() || same(baseline, QStringLiteral("null"))) {
                    baseline = QStringLiteral("None");
                }
                settings->setString(QStringLiteral("UriBaseline"), baseline);
                settings->setString(QStringLiteral("MessageID"), QString());
                settings->setString(QStringLiteral("InstallOrStageOccurredViaMode"), QString());
                storeObjectList(*settings, QStringLiteral("AdditionalMessageIDs"), refresh ? HIntentList() : messages);
                CNUVInstallationOptions options;
                // Reads the appliance page from disk again, so these options can be newer than the
                // copy held here.
                applyTQInstallOptions(options);
                settings->setObject(QStringLiteral("InstallationOptions"), &options, true);
            }
            // Every taken request sets the mode one way or the other, so "Offline" from an earlier
            // request does not linger.
            if (same(text(*appliance, "InstallType"), QStringLiteral("FirmwareOnlyOffline"))) {
                settings->setString(QStringLiteral("OperationMode"), QStringLiteral("Offline"));
                NUV_INFO(QStringLiteral("Ombrix Interface : Set the Operation mode to Offline"));
            } else {
                settings->setString(QStringLiteral("OperationMode"), QStringLiteral("Online"));
                NUV_INFO(QStringLiteral("Ombrix Interface : Set the Operation mode to Online"));
            }
        }
    }
    CNUVSchedule schedule;
    // Runs even when no request was taken, so the schedule follows the appliance regardless. It
    // may write the settings page itself and so has to come before the final write.
    mapApplianceSchedule(state, schedule);
    settings->setObject(kSchedule, &schedule, true);
    if (!etag.isEmpty()) {
        settings->setString(QStringLiteral("etag"), etag);
    }
    // All changes made to this copy reach the file in one write, so a reader sees either none of
    // them or all.
    return writeDocument(settings, NUVSettingsDataDocument);
}

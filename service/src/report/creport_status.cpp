// The status block: what each of its 22 lines shows and when it is printed.
#include "creport.h"

#include "cglobal.h"
#include "cisotime.h"
#include "clogger.h"
#include "cnuvmetadatainterface.h"
#include "crvxadapter.h"
#include "crvxinterface.h"
#include "statuscode.h"

namespace {

const char kSettings[] = "CNUVSettingsData";
const char kProgram[] = "CNUVData";

// These texts are the keys under which the collect methods store values in m_labels and
// printStatusBlock finds them again, so both sides have to use the same constant.
const char kSystemUpdateManager[] = "System Update Manager";
const char kUpdateManagerUrl[] = "Update Manager URL";
const char kDeployType[] = "Deploy Type";
const char kTaskStatus[] = "Task Status";
const char kStagingDirectory[] = "Staging Directory";
const char kBaselineUri[] = "Baseline URI";
const char kBaselineVersion[] = "Baseline Version";
const char kModeOfOperation[] = "Mode of Operation";
const char kPollingInterval[] = "Polling Interval In Minutes";
const char kForceDeploy[] = "Force Deploy";
const char kDowngrade[] = "Downgrade";
const char kRewrite[] = "Rewrite";
const char kOptionalComponents[] = "Optional Components";
// userActionNeeded looks this label up through its own copy of the literal. A change here has to
// be made there as well, or a waiting schedule is no longer recognised.
const char kScheduledStatus[] = "Scheduled Status";
const char kScheduledTime[] = "Scheduled Time in UTC";
const char kControllerTime[] = "Current Ombrix Time in UTC";
const char kQueuedUpdates[] = "EnableOmbrixQueuedUpdates";
const char kUserAction[] = "User Action Needed";
const char kCurrentOperation[] = "Current Operation Status";
const char kSecurityMode[] = "Ombrix Security Mode";
const char kCacAuthentication[] = "Ombrix CAC Smartcard Authentication";
const char kCacStrictMode[] = "Ombrix CAC Strict Mode";

const char kTrovaneRequestor[] = "ZQTrovane";
// Doubles as a marker: collectRequestor stores it as the manager, and printStatusBlock compares
// the stored label with it to decide on the URL and deploy type lines.
const char kTrovaneManager[] = "ZQX Trovane";

// A schedule past by more than this cannot be honoured any more.
constexpr qint64 kScheduleWindowMinutes = 15;

QString l(const char* text)
{
    return QString::fromLatin1(text);
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

QString onOff(bool value)
{
    return value ? QStringLiteral("On") : QStringLiteral("Off");
}

bool sameText(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

} // namespace

// Fills the labels that printStatusBlock reads, so it has to run first. m_requestStatus is
// assigned near the top because collectCurrentOperation and userActionNeeded branch on it; calling
// them earlier would make them decide on a stale or empty state.
void CReport::collectStatusValues(bool offline)
{
    CNUVMetadataInterface& md = *m_metadataInterface;
    QString bios;
    QString storage;
    // Online, both texts stay empty and taskStatePrefix receives them that way.
    if (offline) {
        readTaskStates(md.getHIntentList(QStringLiteral("tasksettings"), QStringLiteral("TaskSettings")), bios,
                       storage);
    }
    m_requestStatus = md.getString(l(kSettings), QStringLiteral("RequestStatus"));
    setLabel(l(kTaskStatus), taskStatePrefix(bios, storage) + QStringLiteral("Deploy:%1").arg(m_requestStatus));

    const QString requestor = md.getString(l(kProgram), QStringLiteral("OperationRequestor"));
    NUV_INFO(QStringLiteral("State = %1 Update Manager = %2").arg(m_requestStatus, requestor));
    collectRequestor(requestor);

    setLabel(l(kStagingDirectory), md.getString(l(kProgram), QStringLiteral("StagingDirectory")));
    QString baseline = md.getString(l(kSettings), QStringLiteral("UriBaseline"));
    // Masking has to come before setLabel, because the label goes on to the report with whatever
    // the text holds at that point.
    CGlobal::maskUriCredentials(baseline);
    setLabel(l(kBaselineUri), baseline);
    const QString version = md.getString(l(kSettings), QStringLiteral("UriBaselineVersion"));
    // An empty version is shown as a wait for staging instead of a blank value.
    setLabel(l(kBaselineVersion), version.isEmpty() ? QStringLiteral("Waiting for staging") : version);
    setLabel(l(kModeOfOperation), md.getString(l(kProgram), QStringLiteral("Mode")));
    m_labels->setInt(l(kPollingInterval), md.getInt(l(kProgram), QStringLiteral("PollingIntervalInMinutes")));

    collectInstallationOptions();
    collectOptionalComponents();
    collectSchedule();
    m_labels->setBool(l(kQueuedUpdates), md.getBool(l(kSettings), QStringLiteral("EnableOmbrixQueuedUpdates")));
    // The decision reads the schedule's label, so it comes after the schedule.
    collectUserAction(offline);
    collectCurrentOperation(offline);
    collectControllerSecurity();
}

// Picks the manager name in a fixed order: the Trovane requestor wins, then GLM management, and
// otherwise the requestor text is shown as it came. The URL and deploy type labels are set in the
// Trovane case alone.
void CReport::collectRequestor(const QString& requestor)
{
    if (sameText(requestor, kTrovaneRequestor)) {
        setLabel(l(kSystemUpdateManager), l(kTrovaneManager));
        const QString uri =
            m_metadataInterface->getString(QStringLiteral("ZqServerSettings"), QStringLiteral("ApplianceUri"));
        // The URL label is set only when there is a value, while the deploy type below is stored
        // even if it is empty.
        if (!uri.isEmpty()) {
            setLabel(l(kUpdateManagerUrl), uri);
        }
        setLabel(l(kDeployType),
                 m_metadataInterface->getString(QStringLiteral("ZqServerSettings"), QStringLiteral("InstallType")));
    } else if (m_metadataInterface->isManagedByGlm()) {
        setLabel(l(kSystemUpdateManager), QStringLiteral("Glimmora Management"));
    } else {
        setLabel(l(kSystemUpdateManager), requestor);
    }
}

// Shows the two options either separately or folded into Force Deploy, depending on
// hasDowngradeAndRewrite. With rewrite true and downgrade false, the separate form gives Downgrade
// "No", Rewrite "Yes" and Force Deploy "No"; the folded form gives just Force Deploy "Yes". In the
// folded form with both false, no label is touched here.
void CReport::collectInstallationOptions()
{
    const HSharedPtr options = m_metadataInterface->getHIntent(l(kSettings), QStringLiteral("InstallationOptions"));
    if (options.isNull()) {
        return;
    }
    bool found = false;
    const bool rewrite = options->getBool(QStringLiteral("Rewrite"), found);
    const bool downgrade = options->getBool(QStringLiteral("Downgrade"), found);
    if (hasDowngradeAndRewrite()) {
        setLabel(l(kDowngrade), yesNo(downgrade));
        setLabel(l(kRewrite), yesNo(rewrite));
        setLabel(l(kForceDeploy), QStringLiteral("No"));
    } else if (rewrite || downgrade) {
        setLabel(l(kForceDeploy), QStringLiteral("Yes"));
    }
}

// Joins the enabled names in the fixed order of the loop: WRM and WBEM switched on give
// "WRM,WBEM". A missing object leaves the label unset, whereas an object with nothing enabled
// gives "None".
void CReport::collectOptionalComponents()
{
    const HSharedPtr components = m_metadataInterface->getHIntent(l(kSettings), QStringLiteral("OptionalComponents"));
    if (components.isNull()) {
        return;
    }
    QStringList enabled;
    for (const char* name : {"WRM", "SNMP", "WBEM"}) {
        bool found = false;
        if (components->getBool(l(name), found)) {
            enabled << l(name);
        }
    }
    setLabel(l(kOptionalComponents), enabled.isEmpty() ? QStringLiteral("None") : enabled.join(QLatin1Char(',')));
}

// Sets the three schedule labels. Without a schedule or a DateTime it returns before setting the
// scheduled time, and printStatusBlock takes that empty label as the sign to leave out the whole
// schedule group.
void CReport::collectSchedule()
{
    const HSharedPtr schedule = m_metadataInterface->getHIntent(l(kSettings), QStringLiteral("Schedule"));
    if (schedule.isNull()) {
        NUV_INFO(QStringLiteral("Schedule is null"));
        return;
    }
    bool found = false;
    const QString scheduled = schedule->getString(QStringLiteral("DateTime"), found);
    if (scheduled.isEmpty()) {
        return;
    }
    setLabel(l(kScheduledTime), QStringLiteral("%1(+15 minutes window to execute the schedule)").arg(scheduled));
    const QString now = m_metadataInterface->getCurrentControllerTime();
    setLabel(l(kControllerTime), now);
    const QString status = schedule->getString(QStringLiteral("ScheduleStatus"), found);
    // Only a waiting schedule is measured against the clock; any other status is shown unchanged.
    if (!sameText(status, "Waiting")) {
        setLabel(l(kScheduledStatus), status);
        return;
    }
    // A time that cannot be read counts as no difference.
    qint64 minutes = 0;
    // The difference is positive while the scheduled time lies ahead. For a schedule at 10:20, a
    // controller time of 10:00 gives 20 minutes remaining, 10:35 gives -15 and is still inside the
    // window, and 10:36 gives -16 and counts as missed. Zero falls into the second case and reads
    // as 0 minutes passed.
    if (!CIsoTime::minutesBetween(now, scheduled, minutes)) {
        minutes = 0;
    }
    QString shown;
    if (minutes > 0) {
        // The status word stays at the front of the text because userActionNeeded searches the
        // label for "Waiting".
        shown = QStringLiteral("%1 (%2 minutes remaining until deployment)").arg(status).arg(minutes);
    } else if (-minutes <= kScheduleWindowMinutes) {
        shown = QStringLiteral("%1 (%2 minutes have passed since the scheduled time, schedule will be executed in "
                               "next polling interval)")
                    .arg(status)
                    .arg(-minutes);
    } else {
        // This text leaves out the word "Waiting", so userActionNeeded stops treating the schedule
        // as pending. The 15 is written out here and in the scheduled time label, so both texts
        // must follow a change of kScheduleWindowMinutes.
        shown = QStringLiteral("Missed (More than 15 minutes have passed since the scheduled time, schedule could not "
                               "be honored)");
    }
    setLabel(l(kScheduledStatus), shown);
}

// A queued update state takes precedence over the decision in userActionNeeded. If that decision
// returns nonzero, the label is left as it was.
void CReport::collectUserAction(bool offline)
{
    const int state = m_metadataInterface->getQueuedUpdateState();
    NUV_INFO(QStringLiteral("Update mode = %1").arg(state));
    // The test relies on the order of the status codes: a code inserted between these two bounds
    // would be handled as a queued update state as well.
    if (state >= SC_OmbrixQueuedUpdatePending && state <= SC_OmbrixQueuedUpdateDisabled) {
        const QString name = messageIdName(state);
        NUV_INFO(QStringLiteral("Message code = %1").arg(name));
        // The name is looked up in the program's own registry, and its resolution is shown without
        // the message part.
        setLabel(l(kUserAction), resolveMessage(name, false, false));
        return;
    }
    QString text;
    if (userActionNeeded(offline, text) == 0) {
        setLabel(l(kUserAction), text);
    }
}

// Describes the running operation from the first additional message. Each early return leaves the
// label unset, and printStatusBlock then omits the line.
void CReport::collectCurrentOperation(bool offline)
{
    CNUVMetadataInterface& md = *m_metadataInterface;
    if (md.getBool(l(kSettings), QStringLiteral("EnableOmbrixQueuedUpdates")) || offline) {
        return;
    }
    // These comparisons are case-sensitive, unlike sameText, so the state has to arrive in exactly
    // this spelling.
    if (m_requestStatus != QLatin1String("Staging") && m_requestStatus != QLatin1String("Installing") &&
        m_requestStatus != QLatin1String("Activating")) {
        return;
    }
    const HIntentList messages = md.getHIntentList(QStringLiteral("Settings"), QStringLiteral("AdditionalMessageIDs"));
    if (messages.isEmpty() || messages.first().isNull()) {
        return;
    }
    const HSharedPtr first = messages.first();
    bool found = false;
    const QString messageId = first->getString(QStringLiteral("MessageID"), found);
    if (messageId.isEmpty()) {
        return;
    }
    // The first part of the id names the registry and the last part the message: "NUV.1.0.Sample"
    // is an own message called "Sample". The id is not empty here, so the list has at least one
    // part.
    const QStringList parts = messageId.split(QLatin1Char('.'));
    const bool own = sameText(parts.first(), "ZQNUV") || sameText(parts.first(), "NUV");
    const QString name = parts.last();
    if (name == messageIdName(SC_Success)) {
        return;
    }
    bool hasArguments = false;
    QStringList arguments = first->getStringList(QStringLiteral("MessageArgs"), hasArguments);
    // Only the last three arguments are kept, so five arguments a to e become c, d and e. With
    // three or fewer the list stays as it is.
    if (name.contains(QLatin1String("ComponentDeploymentInProgress")) && arguments.size() > 3) {
        arguments = arguments.mid(arguments.size() - 3);
    }
    // Foreign messages are resolved from the registry in the staging directory, own ones from the
    // program's registry.
    QString text = resolveMessage(name, true, !own);
    if (hasArguments) {
        text = fillPlaceholders(text, arguments);
    }
    setLabel(l(kCurrentOperation), text);
}

// A zero return from the adapter means the values can be used; after a failed call the matching
// labels stay unset. Without an adapter none of the three is set.
void CReport::collectControllerSecurity()
{
    CRVXAdapter* adapter = m_metadataInterface->rvxInterface()->adapter();
    if (adapter == nullptr) {
        return;
    }
    // Preset so that a successful call that leaves the text alone still shows "None".
    QString state = QStringLiteral("None");
    if (adapter->getSecurityState(state) == 0) {
        setLabel(l(kSecurityMode), state);
    }
    bool certificateLogin = false;
    bool strictCac = false;
    if (adapter->getCertificateLoginState(certificateLogin, strictCac) == 0) {
        setLabel(l(kCacAuthentication), onOff(certificateLogin));
        setLabel(l(kCacStrictMode), onOff(strictCac));
    }
}

// Prints the labels in a fixed order and drops lines that do not apply. It computes no values
// itself, so collectStatusValues must have run before.
void CReport::printStatusBlock()
{
    printLine(l(kSystemUpdateManager));
    if (label(l(kSystemUpdateManager)).compare(l(kTrovaneManager), Qt::CaseInsensitive) == 0) {
        printLine(l(kUpdateManagerUrl));
        printLine(l(kDeployType));
    }
    printLine(l(kTaskStatus));
    printLine(l(kStagingDirectory));
    if (!m_metadataInterface->isQueuedUpdateActive()) {
        printLine(l(kBaselineUri));
        printLine(l(kBaselineVersion));
    }
    printLine(l(kModeOfOperation));
    printLine(l(kPollingInterval));
    printLine(l(kForceDeploy));
    // The same test as in collectInstallationOptions, so these lines appear just when that method
    // has the separate form to fill.
    if (hasDowngradeAndRewrite()) {
        printLine(l(kDowngrade));
        printLine(l(kRewrite));
    }
    printLine(l(kOptionalComponents));
    const bool scheduled = !label(l(kScheduledTime)).isEmpty();
    if (scheduled) {
        printLine(l(kScheduledStatus));
        printLine(l(kScheduledTime));
        if (!label(l(kControllerTime)).isEmpty()) {
            printLine(l(kControllerTime));
        }
    }
    printLine(l(kQueuedUpdates));
    printLine(l(kUserAction));
    if (m_labels->hasMember(l(kCurrentOperation))) {
        printLine(l(kCurrentOperation));
    }
    printLine(l(kSecurityMode));
    // This gates the printing alone; collectControllerSecurity gathers both values regardless.
    if (gServerSupported) {
        printLine(l(kCacAuthentication));
        printLine(l(kCacStrictMode));
    }
}

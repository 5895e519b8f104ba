/*
 * Turns a list of "-set" keys into changes of two stored pages, program and settings. Each key is
 * first checked against the stored state and then applied to a working copy; the handlers report
 * through the shared Run object what changed and what must follow. When the list is done, finish
 * writes the settings page, then the program page, and starts the follow-up work, stopping at the
 * first page that cannot be written. The checks read the stored pages and not the copies, so they
 * do not see what earlier keys of the same run changed, apart from the self-update flag, which
 * lives in the object.
 */
#include "csetcommandexecutor.h"

#include "cglobal.h"
#include "cnuvmetadatainterface.h"
#include "crvxadapter.h"
#include "crvxinterface.h"
#include "czqtoolsns.h"
#include "czqtoolssettingsns.h"
#include "namespacename.h"
#include "setkey.h"
#include "statuscode.h"

namespace {

bool sameWord(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

bool isOneOf(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* word : words) {
        if (sameWord(text, word)) {
            return true;
        }
    }
    return false;
}

// A state in which a request is at work ("Staging", "Installing", ...).
bool isBusy(const QString& state)
{
    // "Pending" ends in "ing" too and so counts as busy; callers that want to let it through test
    // for it separately. "InstalledPendingReboot" and an empty state do not count.
    return state.endsWith(QLatin1String("ing"), Qt::CaseInsensitive);
}

const char kAdministrator[] = "OS Administrator";

} // namespace

// Lives for one execute call and is handed by reference through applyParameter to finish, so
// nothing in it carries over to the next run.
struct CSetCommandExecutor::Run
{
    // The messages for the user, gathered while keys are applied; finish prints the first text
    // before the second.
    QString firstText;
    QString secondText;
    CZQToolsNS program;
    CZQToolsSettingsNS settings;
    // These two flags decide which page is written. A change made in a copy is lost if its flag
    // stays false.
    bool settingsChanged = false;
    bool programChanged = false;
    bool requestPending = false;
    bool startService = false;
    bool stopService = false;
    bool deleteOldStaging = false;
    // Set by any MODE key that was applied, even one that left the mode as it was.
    bool modeHandled = false;
    // Read from the copy before the handler gets to change it, because the directory is removed
    // only after the new path is stored.
    QString oldStagingDirectory;
    int result = 0;
};

CSetCommandExecutor::CSetCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                                         const HIntentList& parameters,
                                         const CCommandExecutorSharedPtr& registerExecutor,
                                         const CCommandExecutorSharedPtr& deregisterExecutor,
                                         const CCommandExecutorSharedPtr& backupExportExecutor,
                                         const QString& programPath, bool importFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_parameters(parameters),
      m_registerExecutor(registerExecutor), m_deregisterExecutor(deregisterExecutor),
      m_backupExportExecutor(backupExportExecutor), m_programPath(programPath), m_importFlag(importFlag)
{
}

CSetCommandExecutor::~CSetCommandExecutor() = default;

void CSetCommandExecutor::setParameters(const HIntentList& parameters)
{
    // Only the list changes: a self-update flag raised by an earlier run stays raised for the new
    // keys.
    m_parameters = parameters;
}

// Reads the stored page, so a REQUESTSTATUS key applied earlier in the same run does not show here
// until finish has written the copy.
QString CSetCommandExecutor::state() const
{
    return m_metadataInterface->getString(NamespaceName::Settings, QStringLiteral("RequestStatus"));
}

bool CSetCommandExecutor::isRedfish() const
{
    CRVXInterface* rvx = m_metadataInterface->rvxInterface();
    return rvx != nullptr && rvx->adapter() != nullptr && rvx->adapter()->isRedfish();
}

// Passes every other index, so execute can call it for each key. Just the start and the end of the
// address are tested, in any case: an https address ending in ".ISO" passes, while one with a
// query behind ".iso" or an ftp scheme fails.
bool CSetCommandExecutor::checkBaselineUri(int index, const QString& value)
{
    if (index != SK_BASELINEURI || sameWord(value, "None")) {
        return true;
    }
    return (value.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
            value.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) &&
           value.endsWith(QLatin1String(".iso"), Qt::CaseInsensitive);
}

int CSetCommandExecutor::execute()
{
    if (!hasFacade(QStringLiteral("the -set keys"))) {
        return 1;
    }
    Run run;
    run.program = m_metadataInterface->getZQToolsNamespace();
    run.settings = m_metadataInterface->getZQToolsSettingsNamespace();
    for (const HSharedPtr& parameter : m_parameters) {
        bool found = false;
        const int index = parameter->getInt(QStringLiteral("parameter_index"), found);
        if (!found) {
            continue;
        }
        const QString value = parameter->getString(QStringLiteral("parameter_value"), found);
        // Must come before the permission check, which lets ISSELFUPDATE and the other self-update
        // keys through only with this flag. The order of the list therefore matters: on a new
        // object, REQUESTSTATUS placed before ISSELFUPDATE=true is refused, placed after it is
        // allowed. A value of "false" does not lower the flag.
        if (index == SK_ISSELFUPDATE && sameWord(value, "true")) {
            m_selfUpdateFlag = true;
        }
        if (!found) {
            continue;
        }
        // A refused key does not end the loop; the keys after it are still tried, and a later
        // refusal overwrites the code. A refused FORCE followed by a malformed BASELINEURI leaves
        // 16, not 15.
        if (!isParameterChangeAllowed(index, value)) {
            run.result = 15;
        } else if (!checkBaselineUri(index, value)) {
            output(QStringLiteral("Argument value provided is invalid %1").arg(index), true, true, OK_ERROR, AK_NONE);
            run.result = 16;
        } else {
            applyParameter(index, value, run);
        }
    }
    // A refusal's code stands unless the run writes a page: every write comes after the
    // last key, so its answer then replaces the code (the refusals were told).
    return finish(run);
}

// Takes value by copy because the MODE case may rewrite it. The flags are joined with |=, which
// calls the handler each time; a short-circuiting || would skip the handlers once a flag was set.
void CSetCommandExecutor::applyParameter(int index, QString value, Run& run)
{
    CHIntent& program = run.program;
    CHIntent& settings = run.settings;
    bool found = false;
    switch (index) {
    case SK_POLLINGINTERVALINMINUTES:
        // toInt gives 0 for text that is not a number, so the handler has to deal with 0.
        run.programChanged |= setPollingInterval(value.toInt(), program, run.secondText);
        break;
    case SK_MODE:
        // Has to run before setMode, which would otherwise store the unadjusted mode of the
        // backup.
        adjustModeFromBackup(settings, value);
        run.programChanged |= setMode(value, program, run.secondText, run.startService, run.stopService);
        run.modeHandled = true;
        break;
    case SK_STAGINGDIRECTORY:
        // If the page has no such member, the key is passed over without a message and without
        // changing the result.
        if (program.hasMember(QStringLiteral("StagingDirectory"))) {
            run.oldStagingDirectory = program.getString(QStringLiteral("StagingDirectory"), found);
            // A directory that could not be taken is a refused key: alone it fails the run.
            if (setStagingDirectory(run.oldStagingDirectory, value, program, run.secondText, run.deleteOldStaging)) {
                run.programChanged = true;
            } else {
                run.result = SC_InvalidArgument;
            }
        }
        break;
    case SK_FORCE:
        run.settingsChanged |= setForceOptions(value, settings, run.firstText);
        break;
    case SK_IGNOREWARNINGS:
        run.settingsChanged |= setIgnoreWarnings(value, settings, run.firstText);
        break;
    case SK_OPTIONALCOMPONENTS:
        run.settingsChanged |= setOptionalComponents(value, settings, run.firstText);
        break;
    case SK_ACTION:
        // The three reboot keys share one handler: each fills its own argument and passes an empty
        // string or -1 for the others. A delay that is not a number arrives as 0, not as -1.
        run.settingsChanged |= setRebootOptions(value, QString(), -1, settings, run.firstText);
        break;
    case SK_REBOOTMESSAGE:
        run.settingsChanged |= setRebootOptions(QString(), value, -1, settings, run.firstText);
        break;
    case SK_REBOOTDELAY:
        run.settingsChanged |= setRebootOptions(QString(), QString(), value.toInt(), settings, run.firstText);
        break;
    case SK_BASELINEURI:
        // The member set next goes into the copy whatever the handler answers, but it does not
        // raise settingsChanged, so it is stored only if some key of the run did.
        run.settingsChanged |= setBaselineUri(value, settings, run.firstText, run.requestPending, false);
        (void)settings.setString(QStringLiteral("UpdateSubOperationAllowed"), QStringLiteral("Ignore"));
        break;
    case SK_SAVELOGS:
        run.settingsChanged |= setSaveLogs(value, settings, run.firstText);
        break;
    case SK_STAGERETRYCOUNT:
        run.settingsChanged |= setStageRetryCount(value.toInt(), settings, run.secondText);
        break;
    case SK_TPMBYPASSFLAG:
        run.settingsChanged |= setTpmByPassFlag(value, settings, run.firstText);
        break;
    case SK_OPERATIONREQUESTOR:
        run.programChanged |= setOperationRequestor(value, program);
        // This requestor touches both pages. The settings flag is raised by hand, since no
        // settings handler runs here to report the change.
        if (sameWord(value, kAdministrator)) {
            (void)settings.setString(QStringLiteral("UpdateSubOperationAllowed"), QStringLiteral("Ignore"));
            run.settingsChanged = true;
        }
        break;
    case SK_ISSELFUPDATE:
        run.programChanged |= setIsSelfUpdate(value, program);
        break;
    case SK_SELFUPDATESTATUS:
        run.programChanged |= setSelfUpdateStatus(value, program);
        break;
    case SK_NUVCOMPNAME:
        run.programChanged |= setComponentName(value, program);
        break;
    case SK_ZQXUPPID:
        run.programChanged |= setUpdateManagerPid(value, program);
        break;
    case SK_REQUESTSTATUS:
        run.settingsChanged |= setRequestStatus(value, settings);
        break;
    case SK_BASELINEVERSION:
        run.settingsChanged |= setBaselineVersion(value, settings);
        break;
    case SK_INSTALLSTAGEOCCURREDMODE:
        run.settingsChanged |= setInstallStageOccurredMode(value, settings);
        break;
    case SK_VERIFY:
        run.programChanged |= setVerify(value, program);
        break;
    case SK_REBOOTALLOWED:
        run.settingsChanged |= setRebootAllowed(value, settings, run.firstText);
        break;
    case SK_ENABLEOMBRIXQUEUEDUPDATES:
        run.settingsChanged |= setQueuedUpdatesFlag(value, settings, run.firstText);
        // Switching the controller's queued updates on clears the baseline; a file's keys
        // are restored as they were saved.
        if (run.settingsChanged && !m_importFlag && sameWord(value, "true")) {
            // Keeps the message of the cleared baseline on a line of its own. The answer of
            // setBaselineUri can be dropped, as settingsChanged is already true at this point.
            run.firstText += QLatin1Char('\n');
            // The run's own flag: a baseline given earlier in the run asks for no request now.
            (void)setBaselineUri(QStringLiteral("None"), settings, run.firstText, run.requestPending, true);
            (void)settings.setString(QStringLiteral("UpdateSubOperationAllowed"), QStringLiteral("Ignore"));
        }
        break;
    case SK_DIRECTDEPLOY:
        run.settingsChanged |= setDirectDeploy(value, settings);
        break;
    case SK_UPDATESUBOPERATIONALLOWED:
        run.settingsChanged |= setUpdateSubOperationAllowed(value, settings);
        break;
    default: // the controller credentials: the application took them before this run
        break;
    }
}

// Changes the value only for a self-update import on a Redfish system whose settings record an
// on-demand deployment. With "DeployedInOnDemandMode" recorded, "ondemand" becomes "autostage",
// while "autodeploy" stays as it is. The self-update flag must be up by now, so ISSELFUPDATE has
// to stand before MODE in the list.
void CSetCommandExecutor::adjustModeFromBackup(const CHIntent& settings, QString& value) const
{
    const QString member = QStringLiteral("InstallOrStageOccurredViaMode");
    if (!isRedfish() || !settings.hasMember(member) || !m_selfUpdateFlag || !m_importFlag) {
        return;
    }
    bool found = false;
    const QString occurred = settings.getString(member, found);
    if (!isOneOf(occurred, {"DeployedInOnDemandOmbrixQueuedMode", "DeployedInOnDemandMode"})) {
        return;
    }
    NUV_INFO(QStringLiteral("Mode value in backup config is %1").arg(value));
    if (sameWord(value, "ondemand")) {
        value = QStringLiteral("autostage");
    }
}

int CSetCommandExecutor::finish(Run& run)
{
    // Printed before anything is written, so these texts describe the copies; a failed write is
    // told after them.
    for (QString* text : {&run.firstText, &run.secondText}) {
        if (!text->isEmpty()) {
            output(*text, false, true, OK_INFO, AK_NONE);
        }
    }
    if (run.settingsChanged) {
        // From here on the result of the write replaces a 15 or 16 left by a refused key.
        run.result = m_metadataInterface->setZQToolsSettingsNamespace(run.settings);
        if (run.result != 0) {
            output(QStringLiteral("Failed to write into NUV settings namespace"), true, true, OK_ERROR, AK_NONE);
            // The requestor is changed even though the write failed, and the program page is then
            // left unwritten.
            if (run.requestPending) {
                setOperationRequestorToAdministrator();
            }
            return run.result;
        }
        if (run.requestPending) {
            // Written straight to the store, and only once the settings page is there, so the
            // pending state never precedes the settings it refers to. A failure is logged but
            // leaves the result alone.
            if (m_metadataInterface->setString(NamespaceName::Settings, QStringLiteral("RequestStatus"),
                                               QStringLiteral("Pending")) == 0) {
                NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("Install state set to pending"));
            } else {
                NUV_ERROR(QStringLiteral("Failed to set deploy state to pending"));
            }
        }
    }
    if (run.programChanged) {
        run.result = m_metadataInterface->setZQToolsNamespace(run.program);
        if (run.result != 0) {
            output(QStringLiteral("Failed to write into NUV namespace"), true, true, OK_ERROR, AK_NONE);
            if (run.requestPending) {
                setOperationRequestorToAdministrator();
            }
            return run.result;
        }
        // Waits for the program page: had the old directory gone first and the write then failed,
        // the stored path would name a directory that no longer exists.
        if (run.deleteOldStaging) {
            removeOldStagingDirectory(run.oldStagingDirectory);
        }
        // Reached only when the program page was written, so a MODE key that changed nothing
        // updates ServiceState only if another key changed that page.
        if (run.modeHandled && gEsxi700) {
            (void)m_metadataInterface->setString(NamespaceName::ZQNUV, QStringLiteral("ServiceState"),
                                                 gServiceMode ? QStringLiteral("Running") : QStringLiteral("Disabled"));
        }
        // The companions run after the new mode is stored. A start wins if both flags are set, and
        // a companion that was not supplied counts as failure 1.
        if (run.startService) {
            run.result = m_registerExecutor.isNull() ? 1 : m_registerExecutor->execute();
        } else if (run.stopService) {
            run.result = m_deregisterExecutor.isNull() ? 1 : m_deregisterExecutor->execute();
        } else {
            run.result = 0;
        }
    }
    // Comes after both page writes, because the copies may still hold the former
    // OperationRequestor and DirectDeploy, and writing them later could undo this step.
    if (run.requestPending) {
        setOperationRequestorToAdministrator();
    }
    // Runs last so that it follows all the writes above. It also runs when no key changed
    // anything, as the result is then still 0, but not when a refusal's code stands. Its own
    // failure does not reach the caller.
    if (run.result == 0 && !m_backupExportExecutor.isNull()) {
        (void)m_backupExportExecutor->execute();
    }
    return run.result;
}

void CSetCommandExecutor::setOperationRequestorToAdministrator()
{
    if (m_metadataInterface->setString(NamespaceName::ZQNUV, QStringLiteral("OperationRequestor"),
                                       QLatin1String(kAdministrator)) != 0) {
        NUV_ERROR(QStringLiteral("Unable to set operation requestor to OS Administrator"));
        // Without the new requestor, DirectDeploy keeps its value.
        return;
    }
    NUV_INFO(QStringLiteral("Set operation requestor to OS Administrator"));
    (void)m_metadataInterface->setBool(NamespaceName::Settings, QStringLiteral("DirectDeploy"), false);
}

// Some rules print a reason and others just return false; execute records 15 in both cases. A new
// key needs a case here as well as in applyParameter, because the default refuses it.
bool CSetCommandExecutor::isParameterChangeAllowed(int index, const QString& value)
{
    const QString current = state();
    const QString requestor =
        m_metadataInterface->getString(NamespaceName::ZQNUV, QStringLiteral("OperationRequestor"));
    // Prints and returns false, so that "condition || refuse(...)" prints only when the condition
    // fails.
    const auto refuse = [this](const QString& message) {
        output(message, true, true, OK_ERROR, AK_NONE);
        return false;
    };
    const bool staging = sameWord(current, "Staging");
    switch (index) {
    case SK_MODE:
        return isModeChangeAllowed(value);
    case SK_STAGINGDIRECTORY:
        // "Pending" is let through by name because isBusy would match it: "Pending" and "Idle"
        // allow the change, "Installing" refuses it.
        if (!sameWord(current, "Pending") && isBusy(current)) {
            return refuse(QStringLiteral("Failed to set StagingDirectory: Current deploy status is %1. Staging "
                                         "directory cannot be changed in this state.")
                              .arg(current));
        }
        return true;
    case SK_FORCE:
        return !staging ||
               refuse(QStringLiteral("Failed to set ForceOptions: ForceOptions cannot be set in the %1 state")
                          .arg(current));
    case SK_OPTIONALCOMPONENTS:
        return !staging || refuse(QStringLiteral("Failed to set OptionalComponents: OptionalComponents cannot be set "
                                                 "in the %1 state")
                                      .arg(current));
    case SK_BASELINEURI:
        // "None" gets past a filled task queue, but the two rules below still apply to it.
        if (m_metadataInterface->hasTaskQueueEntries() && !sameWord(value, "None")) {
            return refuse(QStringLiteral("Set baselineuri can be set only when Ombrix task queue is empty"));
        }
        if (staging) {
            return refuse(
                QStringLiteral("Failed to set Baseline URI: Baseline URI cannot be set in the %1 state").arg(current));
        }
        // A self-update may set the address whoever the requestor is; otherwise the requestor must
        // be one of these two.
        return m_selfUpdateFlag || isOneOf(requestor, {kAdministrator, "Ombrix Brisant Pack"}) ||
               refuse(QStringLiteral("Failed to set Baseline URI: Server is under Trovane control, Baseline URI "
                                     "cannot be changed. Contact your Trovane administrator to change baseline"));
    case SK_STAGERETRYCOUNT:
        return !staging;
    case SK_OPERATIONREQUESTOR:
    case SK_ISSELFUPDATE:
    case SK_SELFUPDATESTATUS:
    case SK_NUVCOMPNAME:
    case SK_ZQXUPPID:
    case SK_REQUESTSTATUS:
    case SK_BASELINEVERSION:
    case SK_VERIFY:
        // ISSELFUPDATE=true passes its own rule because execute raises the flag just before
        // asking. ISSELFUPDATE=false is refused unless the flag was raised earlier.
        return m_selfUpdateFlag;
    case SK_INSTALLSTAGEOCCURREDMODE:
        if (staging || sameWord(current, "Installing")) {
            NUV_INFO(QStringLiteral("Failed to set StageDeployOccuredViaMode \n"));
            return false;
        }
        return true;
    case SK_ENABLEOMBRIXQUEUEDUPDATES:
        // The requestor is looked at first: for the administrator the request state decides, for
        // the two names below the answer is a refusal with a message, and for anyone else a
        // refusal without one.
        if (sameWord(requestor, kAdministrator)) {
            return !isOneOf(current, {"Pending", "Staging", "Installing"}) ||
                   refuse(QStringLiteral("Setting enable Ombrix queued update flag is not allowed in state %1")
                              .arg(current));
        }
        if (isOneOf(requestor, {"ZQTrovane", "ZQX Trovane"})) {
            return refuse(QStringLiteral("Setting enable Ombrix queued update flag is not allowed when system is under "
                                         "%1 control. Contact your Trovane administrator to change the flag")
                              .arg(requestor));
        }
        return false;
    case SK_POLLINGINTERVALINMINUTES:
    case SK_IGNOREWARNINGS:
    case SK_ACTION:
    case SK_REBOOTMESSAGE:
    case SK_REBOOTDELAY:
    case SK_SAVELOGS:
    case SK_TPMBYPASSFLAG:
    case SK_REBOOTALLOWED:
    case SK_OMBRIXUSERNAME:
    case SK_OMBRIXPASSWORD:
    case SK_DIRECTDEPLOY:
    case SK_UPDATESUBOPERATIONALLOWED:
        return true;
    default: // 0, the controller certificate and unknown indexes
        return false;
    }
}

// Tries the widest permissions first: an unchanged mode, then a request at rest, then the table of
// moves for each current mode, and last the self-update exception. For a restored backup it judges
// the mode as given, since adjustModeFromBackup runs only after this check.
bool CSetCommandExecutor::isModeChangeAllowed(const QString& newMode)
{
    const QString current = m_metadataInterface->getString(NamespaceName::ZQNUV, QStringLiteral("Mode"));
    const bool selfUpdate = m_metadataInterface->getBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate"));
    const QString request = state();
    if (newMode.compare(current, Qt::CaseInsensitive) == 0) {
        return true;
    }
    // On-demand mode may be left in any state that is not busy, and in "Pending". The other modes
    // are free to change only in "Idle"; for them a state such as "StageFailed" goes on to the
    // table below.
    if (sameWord(current, "ondemand") ? (sameWord(request, "Pending") || !isBusy(request))
                                      : sameWord(request, "Idle")) {
        return true;
    }
    bool allowed = false;
    // An automatic staging mode can move to the deploying modes in any state, even during
    // "Staging"; only the way back to on-demand has to wait for staging to end.
    if (sameWord(current, "autostage")) {
        allowed = (sameWord(newMode, "ondemand") && !sameWord(request, "Staging")) ||
                  isOneOf(newMode, {"AutoDeploy", "AutoDeployReboot"});
    } else if (sameWord(current, "autodeploy")) {
        // Both the target and the state must be listed, so nothing changes during "Staging" or
        // "Installing".
        allowed = isOneOf(newMode, {"ondemand", "AutoStage", "AutoDeployReboot"}) &&
                  isOneOf(request, {"Pending", "StageFailed", "InstallFailed", "InstalledPendingReboot", "Activated",
                                    "ActivateFailed", "Scheduled", "ScheduleFailed"});
    } else if (sameWord(current, "autodeployreboot")) {
        // The same pattern, but "InstalledPendingReboot" is not in this list: a change allowed
        // there from autodeploy is refused from autodeployreboot.
        allowed = isOneOf(newMode, {"ondemand", "AutoStage", "AutoDeploy"}) &&
                  isOneOf(request, {"Pending", "StageFailed", "InstallFailed", "Activated", "ActivateFailed",
                                    "Scheduled", "ScheduleFailed"});
    }
    // Uses the stored IsSelfUpdate and not the object's flag. It is also the one way out of
    // on-demand mode while the state is "Installing", as that mode has no branch above.
    if (allowed || (selfUpdate && sameWord(request, "Installing"))) {
        return true;
    }
    // Shown as a warning, yet the key is refused and execute records 15 for it.
    output(QStringLiteral("Mode cannot be set from %1 to %2 in the %3 state").arg(current, newMode, request), true,
           true, OK_WARNING, AK_NONE);
    return false;
}

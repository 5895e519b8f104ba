// The deploy command: admission, the stage step, the self-update hand-over, and the
// checks and run of the update manager's deployment.
#include "cinstallcommandexecutor.h"

#include "capplicationservices.h"
#include "cglobal.h"
#include "cnuvmetadatainterface.h"
#include "czqtoolssysteminventoryns.h"
#include "czqxupadapter.h"
#include "namespacename.h"
#include "statuscode.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {

const QString kRequestStatus = QStringLiteral("RequestStatus");
const QString kSubOperation = QStringLiteral("UpdateSubOperationAllowed");
const QString kStagingDirectory = QStringLiteral("StagingDirectory");
// Year first and zero-padded, so that two such times compare as text in the order they happened.
const char kTimeFormat[] = "yyyyMMddhhmmss";
const char kSettingsBackup[] = "../config/backup_cfg_installing.dat";
// The self-update check's own answer: the package's signature was refused.
const int kOwnPackageRefused = 33;
// The failure of the install-details report's removal, which has no message of its own.
const int kNoDetail = 112;

bool sameWord(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// A substring test, needed because one setting can carry several words: a mode "AutoDeploy" holds
// both "Auto" and "Deploy".
bool holds(const QString& text, const char* word)
{
    return text.contains(QLatin1String(word), Qt::CaseInsensitive);
}

bool isStagedOrScheduled(const QString& state)
{
    return sameWord(state, "Staged") || sameWord(state, "Scheduled");
}

// The answers of the stage executor that count as a completed stage.
bool isCompletedStage(int answer)
{
    return answer == 2 || answer == 3 || answer == 4 || answer == SC_Success;
}

// A file name as a page may give it: one plain name, nothing that leaves the directory.
bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

} // namespace

CInstallCommandExecutor::CInstallCommandExecutor(
    bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface, CRVXAdapter* rvxAdapter,
    CRVXInterface* rvxInterface, const CCommandExecutorSharedPtr& stageExecutor,
    const CCommandExecutorSharedPtr& rebootExecutor, const CCommandExecutorSharedPtr& registerExecutor,
    const CCommandExecutorSharedPtr& verifyExecutor, const CSecurityUtilitySharedPtr& securityUtility, bool rebootFlag,
    bool offlineFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_rvxAdapter(rvxAdapter),
      m_rvxInterface(rvxInterface), m_stageExecutor(stageExecutor), m_rebootExecutor(rebootExecutor),
      m_registerExecutor(registerExecutor), m_verifyExecutor(verifyExecutor), m_securityUtility(securityUtility),
      m_rebootFlag(rebootFlag), m_offlineFlag(offlineFlag)
{
}

CInstallCommandExecutor::~CInstallCommandExecutor() = default;

void CInstallCommandExecutor::print(const QString& text, int kind)
{
    output(text, true, true, kind, AK_NONE);
}

// Checks in turn the operation mode against the environment, the request state, a running update
// manager and the automatic mode's permission. It is more than a query: it prints the reason of a
// refusal or stores it as a message, and in the offline case it changes the Verify setting.
bool CInstallCommandExecutor::isCommandAllowed()
{
    // Must stay first, since all that follows, here and in execute, dereferences the metadata
    // interface.
    if (!hasFacade(QStringLiteral("deploy admission"))) {
        return false;
    }
    CNUVMetadataInterface& facade = *m_metadataInterface;
    const bool offlineMode =
        facade.getString(NamespaceName::Settings, QStringLiteral("OperationMode")) == QLatin1String("Offline");
    if (!m_offlineFlag && offlineMode) {
        print(QStringLiteral("Mode is recognised as Offline, but the Environment is Online. Command will not proceed"),
              OK_ERROR);
        return false;
    }
    if (m_offlineFlag) {
        if (!offlineMode) {
            print(QStringLiteral("Mode is recognised as Online but Environment is Offline. Command will not proceed"),
                  OK_ERROR);
            return false;
        }
        NUV_INFO(QStringLiteral("Deploy Command, Mode is recognised as Offline"));
        // An offline deploy runs with verification switched off in the settings. A failed write is
        // not a refusal; it only leaves out the log line.
        if (facade.setString(NamespaceName::ZQNUV, QStringLiteral("Verify"), QStringLiteral("noVerify")) == 0) {
            NUV_INFO(QStringLiteral("successfully set verify field to noverify\n"));
        }
    }

    const QString state = facade.getString(NamespaceName::Settings, kRequestStatus);
    // InstalledPendingReboot is admitted only with the reboot flag, because the one thing left to
    // do in that state is the reboot.
    const bool admitted = sameWord(state, "Pending") || isStagedOrScheduled(state) ||
                          (m_rebootFlag && sameWord(state, "InstalledPendingReboot"));
    if (!admitted) {
        print(QStringLiteral("Current deploy status is %1. Deployment not allowed").arg(state));
        return false;
    }
    if (CGlobal::isUpdateManagerServiceRunning()) {
        print(QStringLiteral("An instance of XUP is already running. Deployment not allowed"));
        return false;
    }

    const QString mode = facade.getString(NamespaceName::ZQNUV, QStringLiteral("Mode"));
    const QString subOperation = facade.getString(NamespaceName::Settings, kSubOperation);
    // A mode without "Auto" needs no further permission, and "Ignore" lifts the restriction for
    // the automatic modes too.
    if (!holds(mode, "Auto") || holds(subOperation, "Ignore")) {
        return true;
    }
    // "Stage" is let through as well as "Deploy", so that the stage step can run; execute then
    // stops before the deployment itself.
    if (holds(subOperation, "Deploy") || holds(subOperation, "Stage")) {
        // An automatic mode without "Deploy" is refused with the request state left as it was and
        // a message that a higher mode is needed.
        if (holds(mode, "Deploy")) {
            return true;
        }
        (void)setStateAndMessage(state, SC_HigherNUVModeIsNeeded);
        return false;
    }
    (void)setStateAndMessage(state, SC_WaitingForUpdateManagerInstruction);
    return false;
}

// isCommandAllowed gives only true or false, so the running instance is looked for again to choose
// the code. If it has ended in between, the general refusal is returned; if its message cannot be
// stored, the answer is 1.
int CInstallCommandExecutor::refusedResult()
{
    if (!CGlobal::isUpdateManagerServiceRunning()) {
        return SC_StateNotAllowed;
    }
    return setAdditionalMessages({SC_XupRunningInstanceFound}) == 0 ? SC_XupRunningInstanceFound : 1;
}

// Runs the whole command: admission, reboot of an already installed host, staging, and then either
// the self-update or the deployment. The request state is read again after staging because the
// stage step changes it. Every path after admission gathers the logs before it returns, the last
// one inside deploy.
int CInstallCommandExecutor::execute()
{
    if (!isCommandAllowed()) {
        return refusedResult();
    }
    CNUVMetadataInterface& facade = *m_metadataInterface;
    const QString state = facade.getString(NamespaceName::Settings, kRequestStatus);
    const QStringList messageIds = CNUVMetadataInterface::collectMessageIds(
        facade.getHIntentList(NamespaceName::Settings, QStringLiteral("AdditionalMessageIDs")));
    // Kept as configured for the error message in deploy; the member holds the resolved path,
    // which is empty when the directory is not usable.
    const QString configuredStaging = facade.getString(NamespaceName::ZQNUV, kStagingDirectory);
    m_stagingDirectory = stagingPath(m_metadataInterface);

    // The components are already installed, so nothing is staged or deployed again. The answer
    // stays 1 when there is no reboot executor to call.
    if (sameWord(state, "InstalledPendingReboot")) {
        int answer = 1;
        if (m_rebootFlag && !m_rebootExecutor.isNull()) {
            answer = m_rebootExecutor->execute();
        }
        gatherDeployLogs(false);
        return answer;
    }

    bool staged = false;
    const int stageAnswer = stageIfNeeded(state, messageIds, staged);
    // The stage's own code is returned, so the caller sees why staging failed and not just that
    // the deploy did not start.
    if (!isCompletedStage(stageAnswer)) {
        print(QStringLiteral("Staging failed; could not proceed to deploy"), OK_ERROR);
        gatherDeployLogs(false);
        return stageAnswer;
    }

    // Taken after staging, so the recorded start does not include the time spent on it.
    const QString startTime = QDateTime::currentDateTime().toString(QLatin1String(kTimeFormat));
    NUV_INFO(QStringLiteral("Deploy Start time - %1").arg(startTime));
    CZQToolsSystemInventoryNS inventory;
    // Recording the time is not a condition for deploying: an inventory that cannot be read is
    // passed over, and one that cannot be written is only logged.
    if (facade.getSystemInventory(inventory) == 0) {
        inventory.setString(QStringLiteral("DeployStartTime"), startTime);
        if (facade.setSystemInventoryNamespace(inventory) != 0) {
            NUV_ERROR(QStringLiteral("Updating inventory results to systeminventory failed"));
        }
    }

    if (!isStagedOrScheduled(facade.getString(NamespaceName::Settings, kRequestStatus))) {
        gatherDeployLogs(false);
        // A stage that ran left its own state; one that was skipped met a state no
        // deploy starts from, which is a refusal, not a success.
        return staged ? stageAnswer : SC_StateNotAllowed;
    }
    const QString subOperation = facade.getString(NamespaceName::Settings, kSubOperation);
    // An admitted "Stage" ends here with its files staged; the request state is written back
    // unchanged, together with the waiting message.
    if (!holds(subOperation, "Ignore") && !holds(subOperation, "Deploy")) {
        NUV_INFO(QStringLiteral("Deploy is not performed since the updatesuboperationallowed is %1").arg(subOperation));
        (void)setStateAndMessage(facade.getString(NamespaceName::Settings, kRequestStatus),
                                 SC_WaitingForUpdateManagerInstruction);
        // Nothing was deployed: the appliance's refusal is the answer.
        return SC_WaitingForUpdateManagerInstruction;
    }
    // Only for a command a user started; a run by the service may be the scheduled deploy itself.
    if (!m_serviceFlag && facade.isScheduleWaiting()) {
        print(QStringLiteral(
            "There is a schedule deploy pending. Schedule deploy will be ignored and OnDemand deploy will start."));
    }

    // Decided before the state becomes "Installing", because a self-update is handed over and does
    // not go through deploy.
    if (facade.getBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate"))) {
        int answer = runSelfUpdate(m_stagingDirectory);
        // 33 is internal to this class and must not reach the caller. It is replaced by the
        // security code, or by the error of setStateAndMessage when the state could not be stored.
        if (answer == kOwnPackageRefused) {
            answer = setStateAndMessage(QStringLiteral("InstallFailed"), SC_CompSecurityVerficationFailed);
            if (answer == 0) {
                print(QStringLiteral("Signature verification of components failed; Staging Failed"), OK_ERROR);
                answer = SC_CompSecurityVerficationFailed;
            }
        }
        gatherDeployLogs(false);
        return answer;
    }

    // Stored before any work starts; if that fails, the deploy stops, since others could not see
    // that an install is under way.
    const int written = setStateAndMessage(QStringLiteral("Installing"), SC_Success);
    if (written != 0) {
        gatherDeployLogs(false);
        return written;
    }
    print(QStringLiteral("Deploying using baseline %1")
              .arg(facade.getString(NamespaceName::Settings, QStringLiteral("UriBaselineVersion"))));
    return deploy(configuredStaging);
}

// Checks the staging directory, the staged files and the update manager's version, in that order,
// and installs only when all three pass. Each failure sets the state InstallFailed and returns its
// own code, unless the state cannot be stored: then the error of that write is the answer.
int CInstallCommandExecutor::deploy(const QString& configuredStaging)
{
    // An empty path is not examined; it counts as not debranded and is refused just below.
    const bool debranded = !m_stagingDirectory.isEmpty() && CZQXUPAdapter::isDebrandedXup(m_stagingDirectory);
    int answer = 0;
    if (m_stagingDirectory.isEmpty()) {
        QList<StatusCode> codes{SC_StagingDirectoryValidationFailedDetail};
        // One list of arguments for each detail code, in the same order; here the configured path
        // fills in the single detail.
        QList<QStringList> arguments{QStringList(configuredStaging)};
        answer = setStateAndMessage(QStringLiteral("InstallFailed"), SC_StagingDirectoryValidationFailed, codes, false,
                                    QStringList(), arguments, QString());
        if (answer == 0) {
            print(QStringLiteral("Staging directory does not exists; deploy failed"), OK_ERROR);
            answer = SC_StagingDirectoryValidationFailed;
        }
        gatherDeployLogs(debranded);
        return answer;
    }

    CZQXUPAdapter adapter(m_stagingDirectory, m_stagingDirectory, m_metadataInterface, m_offlineFlag, debranded);
    // The version is asked for only when the files are complete. Missing files give -1, the same
    // value the branch below tests for, so both cases are reported as missing files.
    const int version = verifyStagedFiles(adapter) ? adapter.getXupVersion() : -1;
    if (version == -1) {
        answer = setStateAndMessage(QStringLiteral("InstallFailed"), SC_InstallFailedDueToMissingFiles);
        if (answer == 0) {
            print(QStringLiteral("Deployment failed due to missing XUP files/components in the staging directory"),
                  OK_ERROR);
            answer = SC_InstallFailedDueToMissingFiles;
        }
    } else if (version != 0) {
        answer = failOnXupVersion(version);
    } else {
        // Reports of an earlier run are cleared before the new install. A leftover execution
        // report is only logged, while an install-details report that cannot be removed stops the
        // deploy. The two calls signal failure differently, one by 1 and the other by true.
        if (CZQXUPAdapter::removeExecutionDetailsFiles() == 1) {
            NUV_INFO(QStringLiteral("Failed to remove XUP_Execution_Details.xml from path %1\n")
                         .arg(QStringLiteral("/var/log/xup")));
        }
        if (CZQXUPAdapter::removeInstallDetailsFile(debranded)) {
            NUV_ERROR(QStringLiteral("Failed to remove %1\n").arg(CZQXUPAdapter::getInstallDetailsFilePath(debranded)));
            answer = failInstall(*this, debranded, kNoDetail, QStringList());
        } else {
            removeBaselineDatabaseJournals(m_stagingDirectory, adapter);
            // The backup is a best effort: neither its result nor missing application services
            // keep the install from running.
            if (applicationServices() != nullptr) {
                (void)applicationServices()->exportSettingsBackup(m_serviceFlag, m_metadataInterface,
                                                                  QLatin1String(kSettingsBackup), true);
            } else {
                NUV_WARN(QStringLiteral("No settings backup is written before the install"));
            }
            answer = runInstall(adapter);
        }
    }
    // Reached by success and failure alike, so the logs are gathered in both cases.
    gatherDeployLogs(debranded);
    return answer;
}

// Stages when the state is "Pending", or "Scheduled" with the message asking to retry the stage.
// The staged output tells execute whether a stage was attempted: for "Staged" it is false and the
// answer is SC_Success, which passes as a completed stage.
int CInstallCommandExecutor::stageIfNeeded(const QString& state, const QStringList& messageIds, bool& staged)
{
    QString retryId;
    CGlobal::buildMessageId(SC_RetryStageAtScheduleTime, retryId);
    staged = sameWord(state, "Pending") ||
             (sameWord(state, "Scheduled") && messageIds.contains(retryId, Qt::CaseInsensitive));
    if (!staged) {
        return SC_Success;
    }
    setGranularStatus(SC_PendingRequestAccepted, QString(), true);
    // Without a stage executor the request cannot be staged, and the answer is 1.
    const int answer = m_stageExecutor.isNull() ? 1 : m_stageExecutor->execute();
    NUV_INFO(QStringLiteral("In CInstallCommandExecutor::execute(); After stage retCode=%1").arg(answer));
    return answer;
}

// Hands over only while the status is "Pending". Any other status returns 0 without action, so a
// repeated deploy does not start the self-update twice.
int CInstallCommandExecutor::runSelfUpdate(const QString& stagingDirectory)
{
    if (sameWord(m_metadataInterface->getString(NamespaceName::ZQNUV, QStringLiteral("SelfUpdateStatus")), "Pending")) {
        NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("Self-update is Pending; Running NUV component for self-update"));
        return startSelfUpdate(stagingDirectory);
    }
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("Self-update is in progress; doing nothing"));
    return 0;
}

// Checks the name and the signature of the new package, then marks the self-update as in progress
// and tells the user. Returns 0, or kOwnPackageRefused, which execute translates.
int CInstallCommandExecutor::startSelfUpdate(const QString& stagingDirectory)
{
    const QString name = m_metadataInterface->getString(NamespaceName::ZQNUV, QStringLiteral("NUVCompName"));
    // The name comes from the page: only a plain name inside the staging directory is
    // checked, so a path cannot point the signature check at another package.
    const bool plain = isPlainFileName(name) && !stagingDirectory.isEmpty();
    if (!plain) {
        NUV_ERROR(QStringLiteral("The NUV component name [%1] is not a file name in the staging directory").arg(name));
    }
    // The order matters: a name that is not plain never reaches the signature check. A missing
    // security utility counts as a refusal, so nothing goes on unchecked.
    if (!plain || m_securityUtility.isNull() ||
        m_securityUtility->verifyRpmSignature(QDir(stagingDirectory).filePath(name)) != 0) {
        NUV_ERROR(QStringLiteral("Component verification failed for %1").arg(name));
        return kOwnPackageRefused;
    }
    CGlobal::resetComponentVersionCache();
    // From here on runSelfUpdate sees "InProgress" and leaves the hand-over alone. The status is
    // changed only after the signature was accepted.
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("Setting SelfUpdateStatus to InProgress"));
    (void)m_metadataInterface->setString(NamespaceName::ZQNUV, QStringLiteral("SelfUpdateStatus"),
                                         QStringLiteral("InProgress"));
    output(QStringLiteral("Another version of NUV is about to get deployed. NUV will now exit for self-update. Use "
                          "status command after sometime to know the deployment status"),
           false, true, OK_INFO, AK_NONE);
    return 0;
}

// True when everything the deploy needs is in the staging directory. The update manager's files
// are compared in every case, the components only when this is not a direct deploy.
bool CInstallCommandExecutor::verifyStagedFiles(CZQXUPAdapter& adapter)
{
    setGranularStatus(SC_VerifyStagedFiles, QString(), true);
    const int files = adapter.compareZQXUPFiles();
    CNUVMetadataInterface& facade = *m_metadataInterface;
    if (facade.getBool(NamespaceName::Settings, QStringLiteral("DirectDeploy"))) {
        return files == 0;
    }
    CZQToolsSystemInventoryNS inventory;
    // Without the inventory there is nothing to compare the components with, so the files count as
    // incomplete and the deploy fails.
    if (facade.getSystemInventory(inventory) != 0) {
        return false;
    }
    QStringList excluded;
    // After a completed self-update NUV's own package has already been dealt with, so it is left
    // out and its absence is not reported as missing.
    if (sameWord(facade.getString(NamespaceName::ZQNUV, QStringLiteral("SelfUpdateStatus")), "Completed")) {
        excluded << facade.getString(NamespaceName::ZQNUV, QStringLiteral("NUVCompName"));
    }
    const bool missing = adapter.compareComponents(inventory, excluded);
    // The two results have opposite senses: 0 means the files match, while true means that a
    // component is missing.
    return files == 0 && !missing;
}

// Maps a refused version code to its message, stores InstallFailed with that code and returns it.
// A code not listed here returns 1 and leaves the request state as it was.
int CInstallCommandExecutor::failOnXupVersion(int code)
{
    QString text;
    switch (code) {
    case SC_ZQXUPVersionMismatch:
        text = QStringLiteral("Version of XUP in the baseline ISO is lower than 7.4; Deploy Failed");
        break;
    case SC_XUPVersionMismatchInHighSecurityMode:
        text = QStringLiteral("Version of XUP in the baseline ISO is lower than 8.1.0; in higher security modes, the "
                              "minimum required version of XUP is 8.1.0; Deploy Failed");
        break;
    case SC_ZQXUPExecutionError:
    case SC_XUPExecutionError:
        text = QStringLiteral("Unable to execute XUP to verify XUP version; Deploy Failed");
        break;
    default:
        return 1;
    }
    // The message is printed only once the state is stored; a failed write returns its own error
    // instead.
    const int written = setStateAndMessage(QStringLiteral("InstallFailed"), code);
    if (written != 0) {
        return written;
    }
    print(text, OK_ERROR);
    return code;
}

// Acts only when the staging directory holds db/BaselineDB.pdb. A failure is logged and the deploy
// goes on, as this step only clears up leftovers.
void CInstallCommandExecutor::removeBaselineDatabaseJournals(const QString& stagingDirectory, CZQXUPAdapter& adapter)
{
    if (!QFileInfo::exists(QDir(stagingDirectory).filePath(QStringLiteral("db/BaselineDB.pdb")))) {
        return;
    }
    QString temporary;
    if (!adapter.getXupTempDirectory(temporary) || !CZQXUPAdapter::removeDatabaseJournalFiles(temporary)) {
        NUV_INFO(QStringLiteral("Unable to remove .db and .shm files\n"));
    }
}

// The return value of install is only logged. The command's answer comes from
// processDeployResults, which also receives the executors for registering, rebooting and
// verifying.
int CInstallCommandExecutor::runInstall(CZQXUPAdapter& adapter)
{
    NUV_INFO(QStringLiteral("Calling install() in zqxup adapter\n"));
    setGranularStatus(SC_LaunchXUPInstall, QString(), true);
    const int result = adapter.install();
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("install() returned retCode=%1\n").arg(result));
    return processDeployResults(*this, m_metadataInterface, m_rvxAdapter, m_rvxInterface, m_offlineFlag, m_serviceFlag,
                                m_rebootFlag, m_registerExecutor, m_rebootExecutor, m_verifyExecutor);
}

void CInstallCommandExecutor::gatherDeployLogs(bool debranded)
{
    CNUVMetadataInterface& facade = *m_metadataInterface;
    // Logs are gathered only for an online deploy that is not a self-update, with SaveLogs set and
    // a staging directory known. The last condition relies on execute having set
    // m_stagingDirectory before the first call.
    if (m_offlineFlag || facade.getBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate")) ||
        !facade.getBool(NamespaceName::Settings, QStringLiteral("SaveLogs")) || m_stagingDirectory.isEmpty()) {
        return;
    }
    QString archive;
    (void)CZQXUPAdapter::gatherlogs(QStringLiteral("Deploy"), true, true, m_stagingDirectory, archive, false,
                                    debranded);
}

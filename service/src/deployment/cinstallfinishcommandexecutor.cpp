/*
 * Settles work that an earlier process left open, reading where things stand from the metadata
 * namespaces and not from the object itself. After an optional post-installation initialisation,
 * execute() looks at the queued-update mode first and at "RequestStatus" second. A queued update
 * goes to the application services, "Installing" leads to a wait for the recorded process and then
 * to its results, and "Staged" or "Scheduled" leads to the closing of a self-update and, in
 * on-demand mode, to the deploy companion. The paths are tied together by the ZQNUV keys
 * "IsSelfUpdate", "SelfUpdateStatus" and "ZQXUPPID", whose reset values keep a later run from
 * taking up the same work again.
 */
#include "cinstallfinishcommandexecutor.h"

#include "capplicationservices.h"
#include "cclock.h"
#include "ceventwait.h"
#include "cglobal.h"
#include "cinstallcommandexecutor.h"
#include "cnuvmetadatainterface.h"
#include "crootpath.h"
#include "crvxadapter.h"
#include "czqtoolssysteminventoryns.h"
#include "czqxupadapter.h"
#include "namespacename.h"
#include "queuedupdatestate.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Left by an installation of the program for its first run.
const char kBackupFile[] = "/usr/local/nuv/nuv_cfg_bkp.dat";
const char kUserFile[] = "/usr/local/nuv/nuv_cfg.dat";
// Only the presence of this file matters here: its content is not read, and it is removed as the
// last step of the initialisation.
const char kRecoveryFile[] = "/usr/local/nuv/nuv_recovery.dat";
// Where an earlier installation staged, with the immutable attribute on it.
const char kOldStagingDirectory[] = "/opt/zq/zqnuv/stagingdirectory";

const QString kStagingDirectory = QStringLiteral("StagingDirectory");
const QString kIsSelfUpdate = QStringLiteral("IsSelfUpdate");
const QString kSelfUpdateStatus = QStringLiteral("SelfUpdateStatus");
const QString kNUVCompName = QStringLiteral("NUVCompName");
const QString kComponentInventory = QStringLiteral("ComponentInventory");

bool sameWord(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// The found flag is dropped, so a caller cannot tell a missing member from one that holds the
// value returned for it. The object must not be null; updateNUVStatus() tests that before it
// calls.
QString text(const HSharedPtr& object, const char* member)
{
    bool found = false;
    return object->getString(QLatin1String(member), found);
}

// A package name from the namespace that stays inside the staging directory.
bool isPlainFileName(const QString& name)
{
    // An empty name or "." would stand for the staging directory itself and ".." for its parent,
    // while a slash could lead out of it. Only the whole names "." and ".." are refused, so "..a"
    // passes as an ordinary file name.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

} // namespace

// The wait limit is settled here once from the offline flag: 3600000 ms is one hour offline,
// 21600000 ms is six hours otherwise. With a poll every 10000 ms that makes about 360 or 2160
// checks of the process.
CInstallFinishCommandExecutor::CInstallFinishCommandExecutor(
    bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface, CRVXAdapter* rvxAdapter,
    CRVXInterface* rvxInterface, const CCommandExecutorSharedPtr& rebootExecutor,
    const CCommandExecutorSharedPtr& registerExecutor, const CCommandExecutorSharedPtr& verifyExecutor,
    const CCommandExecutorSharedPtr& registerProviderExecutor, const CCommandExecutorSharedPtr& deployExecutor,
    const QString& returnCode, bool initialisationFlag, bool secondFlag, bool offlineFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_rvxAdapter(rvxAdapter),
      m_rvxInterface(rvxInterface), m_rebootExecutor(rebootExecutor), m_registerExecutor(registerExecutor),
      m_verifyExecutor(verifyExecutor), m_registerProviderExecutor(registerProviderExecutor),
      m_deployExecutor(deployExecutor), m_returnCode(returnCode), m_initialisationFlag(initialisationFlag),
      m_secondFlag(secondFlag), m_offlineFlag(offlineFlag),
      m_waitLimitMs(offlineFlag ? kOfflineWaitLimitMs : kWaitLimitMs)
{
}

CInstallFinishCommandExecutor::~CInstallFinishCommandExecutor() = default;

bool CInstallFinishCommandExecutor::isCommandAllowed()
{
    return true;
}

int CInstallFinishCommandExecutor::execute()
{
    // Everything below uses m_metadataInterface without testing it, so this check has to stay
    // first.
    if (!isCommandAllowed() || !hasFacade(QStringLiteral("the deploy finish"))) {
        return 1;
    }
    // A failed initialisation ends the run here, before the queued update or the request state is
    // looked at.
    if (m_initialisationFlag && !initialiseAfterInstall()) {
        return 1;
    }
    const int queuedUpdate = m_metadataInterface->checkQueuedUpdateMode();
    NUV_INFO(QStringLiteral("update mode is detected as : %1").arg(queuedUpdate));
    // This mode takes precedence over "RequestStatus", which is not read at all on this path. The
    // own package's return code is handed on, because completeSelfUpdate() is not reached from
    // here.
    if (queuedUpdate == QU_FIRST_IN_PROGRESS) {
        if (applicationServices() == nullptr) {
            NUV_ERROR(QStringLiteral("ombrixqueuedupdate command executor object creation failed"));
            return 1;
        }
        return applicationServices()->runOmbrixQueuedUpdate(true, m_metadataInterface, m_rvxAdapter, m_rvxInterface,
                                                            m_offlineFlag, m_returnCode);
    }
    // Read ahead of the syncFromRVX() calls, so the on-demand decision further down uses the value
    // from before the sync. "Mode", in contrast, is read after it.
    const QString viaMode =
        m_metadataInterface->getString(NamespaceName::Settings, QStringLiteral("InstallOrStageOccurredViaMode"));
    const QString state = m_metadataInterface->getString(NamespaceName::Settings, QStringLiteral("RequestStatus"));
    if (sameWord(state, "Installing")) {
        m_metadataInterface->syncFromRVX(true, true, true, true);
        return waitForUpdateManager();
    }
    // In any state other than the three named here nothing is left to finish, and 0 is returned
    // without a sync or a write.
    if (!sameWord(state, "Staged") && !sameWord(state, "Scheduled")) {
        return 0;
    }
    // A staged or scheduled request is finished here only while a self-update is under way.
    // completeSelfUpdate() sets the status to "Completed", so a second run in the same state stops
    // at this line with 1.
    if (!sameWord(m_metadataInterface->getString(NamespaceName::ZQNUV, kSelfUpdateStatus), "InProgress")) {
        return 1;
    }
    m_metadataInterface->syncFromRVX(true, true, true, true);
    // toInt() gives 0 for text that is not a number, so an empty or unreadable return code counts
    // as a failed installation.
    const bool ownInstalled = m_returnCode.toInt() == 1;
    completeSelfUpdate();
    const QString mode = m_metadataInterface->getString(NamespaceName::ZQNUV, QStringLiteral("Mode"));
    // Stays 0 when the mode is not on-demand, so a successful self-update with nothing to resume
    // answers 0. The deploy companion also runs after a failed self-update, but its result is then
    // dropped: return code "0" with a deployment that answers 0 still gives 1, while return code
    // "1" gives that 0.
    int resumed = 0;
    if (sameWord(mode, "ondemand") || sameWord(viaMode, "DeployedInOnDemandOmbrixQueuedMode") ||
        sameWord(viaMode, "DeployedInOnDemandMode")) {
        resumed = m_deployExecutor.isNull() ? 1 : m_deployExecutor->execute();
    } else {
        NUV_INFO(QStringLiteral("Mode is not ondemand; so exiting"));
    }
    // The self-update itself succeeded: the answer is what followed it.
    return ownInstalled ? resumed : 1;
}

int CInstallFinishCommandExecutor::importLeftFile(const char* path, const char* what)
{
    // The existence test, the import and the later removal all map the path through
    // CRootPath::path(), so they must keep doing so to mean the same file.
    const QString file = CRootPath::path(QString::fromLatin1(path));
    if (!QFileInfo::exists(file)) {
        return 0;
    }
    NUV_INFO(QLatin1String(what));
    if (applicationServices() == nullptr) {
        NUV_ERROR(QStringLiteral("Unable to create import command executor object"));
        return 1;
    }
    return applicationServices()->importSettingsFromBackup(m_serviceFlag, m_metadataInterface, m_rvxAdapter,
                                                           m_rvxInterface, m_offlineFlag, file, false);
}

bool CInstallFinishCommandExecutor::removeLeftFile(const char* path, const char* done)
{
    if (!CGlobal::removeFile(CRootPath::path(QString::fromLatin1(path)))) {
        return false;
    }
    NUV_INFO(QLatin1String(done));
    return true;
}

// The order matters: the provider is registered first, the backup file is imported next, and the
// auto-stage check then sees "Mode" as it stands after that import but before the user file is
// read. The result of the registration is ignored, so it cannot stop the imports.
bool CInstallFinishCommandExecutor::initialiseAfterInstall()
{
    NUV_INFO(QStringLiteral("Performing the initialization related to installation"));
    if (!m_registerProviderExecutor.isNull()) {
        (void)m_registerProviderExecutor->execute();
    }
    const int backupResult = importLeftFile(kBackupFile, "Importing backup config");
    if (m_rvxAdapter != nullptr && m_rvxAdapter->isRedfish() && !m_offlineFlag) {
        const QString mode = m_metadataInterface->getString(NamespaceName::ZQNUV, QStringLiteral("Mode"));
        const QString serviceState =
            m_metadataInterface->getString(NamespaceName::ZQNUV, QStringLiteral("ServiceState"));
        NUV_INFO(QStringLiteral("Current Mode is %1 current service state  is %2 \n").arg(mode, serviceState));
        // Auto-stage is set up again only where the mode asks for it while the service state is
        // "Disabled". The outcome of the call does not affect the result of the initialisation.
        if (sameWord(mode, "autostage") && sameWord(serviceState, "Disabled") && applicationServices() != nullptr) {
            applicationServices()->setAutoStageMode(m_metadataInterface, m_rvxAdapter, m_rvxInterface, m_offlineFlag,
                                                    true);
        }
    } else {
        NUV_INFO(QStringLiteral("Mode is offline or system is not Kyr10 or above \n"));
    }
    const int userResult = importLeftFile(kUserFile, "Importing user config");
    // Each file is deleted only if its own import returned 0, so a failed one stays in place. With
    // a backup result of 0 and a user result of 1, the backup file is removed, the user file is
    // kept and the method returns false.
    if (backupResult == 0) {
        (void)removeLeftFile(kBackupFile, "Backup config file successfully deleted after import");
    }
    if (userResult != 0) {
        return false;
    }
    (void)removeLeftFile(kUserFile, "User config file successfully deleted after import");
    // A failed backup import is reported only now, after the user file has been dealt with. True
    // therefore needs both imports to return 0 and a recovery file that is present and can be
    // removed; without that file the answer is false and execute() ends with 1.
    if (backupResult != 0 || !QFileInfo::exists(CRootPath::path(QString::fromLatin1(kRecoveryFile)))) {
        return false;
    }
    NUV_INFO(QStringLiteral("Recovery file exists, removing it"));
    return removeLeftFile(kRecoveryFile, "Recovery file successfully deleted after initialisation");
}

int CInstallFinishCommandExecutor::waitForUpdateManager()
{
    // Has to be read before the end of the method, where the flag is reset: it still decides there
    // whether logs are gathered.
    const bool selfUpdate = m_metadataInterface->getBool(NamespaceName::ZQNUV, kIsSelfUpdate);
    const int pid = m_metadataInterface->getInt(NamespaceName::ZQNUV, QStringLiteral("ZQXUPPID"));
    const bool debranded =
        CZQXUPAdapter::isDebrandedXup(m_metadataInterface->getString(NamespaceName::ZQNUV, kStagingDirectory));
    int result = 1;
    // 0 is what this method stores once it is through, so a repeated run without a new process
    // ends here with result 1.
    if (pid < 1) {
        output(QStringLiteral("Invalid XUP pid found"), false, true, OK_ERROR, AK_NONE);
    } else {
        CStopwatch clock;
        clock.start();
        NUV_INFO(QStringLiteral("Check for XUP PID %1").arg(pid));
        bool alive = CGlobal::isProcessAlive(pid);
        // Remembers the first check, as alive changes in the loop: the closing line break is
        // printed only if progress text was.
        const bool waited = alive;
        if (alive) {
            output(QStringLiteral("Deployment in progress..."), false, false, OK_INFO, AK_NONE);
        }
        // The limit is tested before each sleep, so the wait can run past it by about one poll
        // interval. The process is checked again after each sleep, so one that ends during the
        // last interval still has its results processed.
        while (alive && !clock.hasExpired(m_waitLimitMs)) {
            NUV_INFO(QStringLiteral("Waiting for XUP to exit"));
            CEventWait::sleepMs(kPollMs);
            output(QStringLiteral("."), false, false, OK_INFO, AK_NONE);
            alive = CGlobal::isProcessAlive(pid);
        }
        if (waited) {
            output(QStringLiteral("\n"), false, false, OK_CONSOLE, AK_NONE);
        }
        // Judged by the process, not the clock: one that ended by the limit has results.
        if (!alive) {
            NUV_INFO(QStringLiteral("XUP process finished"));
            // Done only after the process has ended and before its results are processed.
            removeOldStagingLock();
            result = CInstallCommandExecutor::processDeployResults(
                *this, m_metadataInterface, m_rvxAdapter, m_rvxInterface, m_offlineFlag, m_serviceFlag, m_secondFlag,
                m_registerExecutor, m_rebootExecutor, m_verifyExecutor);
        } else {
            result = CInstallCommandExecutor::failOnDeployTimeout(*this, debranded);
        }
    }
    // Reached on every path, including an invalid pid and a timeout. After a timeout the process
    // may still be running, but its pid is forgotten and a later run will not wait for it.
    m_metadataInterface->setBool(NamespaceName::ZQNUV, kIsSelfUpdate, false);
    m_metadataInterface->setInt(NamespaceName::ZQNUV, QStringLiteral("ZQXUPPID"), 0);
    const bool saveLogs = m_metadataInterface->getBool(NamespaceName::Settings, QStringLiteral("SaveLogs"));
    const QString staging = m_metadataInterface->getString(NamespaceName::ZQNUV, kStagingDirectory);
    // Log gathering is an extra for self-updates with "SaveLogs" set; neither its status nor the
    // archive name changes the result.
    if (selfUpdate && saveLogs) {
        QString archive;
        (void)CZQXUPAdapter::gatherlogs(QStringLiteral("Deploy"), true, true, staging, archive, false, debranded);
    }
    return result;
}

// Files with the immutable attribute cannot be changed or deleted, not even by root, until chattr
// -i clears it; -R does so for the whole tree. A failure is only logged, so the processing of the
// results goes on regardless.
void CInstallFinishCommandExecutor::removeOldStagingLock()
{
    const QString directory = CRootPath::path(QString::fromLatin1(kOldStagingDirectory));
    if (!QFileInfo(directory).isDir()) {
        NUV_INFO(QStringLiteral("Old staging directory is not present"));
        return;
    }
    // The command line built here is for the log alone. The program below gets its arguments as a
    // list, with the directory as one element.
    NUV_INFO(QStringLiteral("Removing the lock created on zqnuv staging directory using %1")
                 .arg(QStringLiteral("%1 %2").arg(QStringLiteral("chattr -R -i "), directory)));
    const int status = CGlobal::runProgramStatus(QStringLiteral("chattr"),
                                                 {QStringLiteral("-R"), QStringLiteral("-i"), directory}, true);
    NUV_INFO(status == 0 ? QStringLiteral("zqnuv staging directory lock successfully removed")
                         : QStringLiteral("Could not remove zqnuv staging directory lock"));
}

void CInstallFinishCommandExecutor::completeSelfUpdate()
{
    // Asked anew, since execute() tested the mode before syncFromRVX(). In this mode the inventory
    // and "IsSelfUpdate" are left alone, but the status and the package file are still handled
    // below.
    const bool queued = m_metadataInterface->checkQueuedUpdateMode() == QU_FIRST_IN_PROGRESS;
    if (queued) {
        // The task-queue executor completes the own package's item from the flag.
        NUV_INFO(QStringLiteral("NUV is in velmora mode, not setting self-update flag to false"));
    } else {
        CZQToolsSystemInventoryNS inventory;
        if (m_metadataInterface->getSystemInventory(inventory) != 0) {
            NUV_ERROR(QStringLiteral("Failed to read the System Inventory name space"));
        } else {
            if (m_returnCode.toInt() == 1) {
                m_metadataInterface->setBool(NamespaceName::ZQNUV, kIsSelfUpdate, false);
                m_metadataInterface->setString(NamespaceName::ZQNUV, kSelfUpdateStatus, QStringLiteral("Completed"));
                // Changes only the local inventory object; nothing is stored until
                // setSystemInventoryNamespace() below succeeds.
                updateNUVStatus(inventory, true);
            } else {
                updateNUVStatus(inventory, false);
                NUV_INFO(QStringLiteral("NUV installation failed"));
            }
            if (m_metadataInterface->setSystemInventoryNamespace(inventory) != 0) {
                output(QStringLiteral("Failed to update deploy results"), false, true, OK_INFO, AK_NONE);
                NUV_ERROR(QStringLiteral("Failed to update the NUV deployment result in System Inventory namespace"));
            }
        }
    }
    // Written after a success, a failure and an unreadable inventory alike. "Completed" thus says
    // that the self-update has been dealt with, not that it was installed; the outcome stands in
    // "DeploymentResult".
    m_metadataInterface->setString(NamespaceName::ZQNUV, kSelfUpdateStatus, QStringLiteral("Completed"));
    if (!queued) {
        m_metadataInterface->setBool(NamespaceName::ZQNUV, kIsSelfUpdate, false);
    }
    const QString name = m_metadataInterface->getString(NamespaceName::ZQNUV, kNUVCompName);
    QString staging = m_metadataInterface->getString(NamespaceName::ZQNUV, kStagingDirectory);
    // The name is tested first, and the directory only if the name is acceptable. The removal uses
    // the value staging holds after checkStagingDirectory(), which receives the variable itself
    // and not a constant.
    if (!isPlainFileName(name) || !m_metadataInterface->checkStagingDirectory(staging)) {
        NUV_WARN(QStringLiteral("The own package %1 is no file of the staging directory %2; nothing is removed")
                     .arg(name, staging));
        return;
    }
    (void)CGlobal::removeFile(QDir(staging).absoluteFilePath(name));
}

void CInstallFinishCommandExecutor::updateNUVStatus(CZQToolsSystemInventoryNS& inventory, bool success)
{
    NUV_INFO(QStringLiteral("In CInstallFinishCommandExecutor::updateNUVStatus()"));
    bool found = false;
    const HIntentList entries = inventory.getObjectList(kComponentInventory, found);
    if (entries.isEmpty()) {
        NUV_ERROR(QStringLiteral("Component inventory is empty"));
        return;
    }
    const QString name = m_metadataInterface->getString(NamespaceName::ZQNUV, kNUVCompName);
    // The match is a case-sensitive part match, so a stored file name may carry more text around
    // the package name. The loop does not stop at the first hit: each matching entry is updated.
    for (const HSharedPtr& entry : entries) {
        // An empty name would take every component for the program's own.
        if (entry.isNull() || name.isEmpty() || !text(entry, "ComponentFileName").contains(name)) {
            continue;
        }
        if (success) {
            // Taken before "InstalledVersion" is overwritten, or the previous version would be
            // lost. With 1.0 installed and 2.0 in the baseline, the entry ends with previous 1.0
            // and installed 2.0; with no installed version, the previous one becomes
            // "NotInstalled".
            const QString installed = text(entry, "InstalledVersion");
            entry->setString(QStringLiteral("PreviousInstalledVersion"),
                             installed.isEmpty() ? QStringLiteral("NotInstalled") : installed);
            entry->setString(QStringLiteral("InstalledVersion"), text(entry, "VersionInBaseline"));
            entry->setString(QStringLiteral("DeploymentResult"), QStringLiteral("Success"));
        } else {
            entry->setString(QStringLiteral("InstalledVersion"), QString());
            entry->setString(QStringLiteral("DeploymentResult"), QStringLiteral("Failed"));
        }
    }
    // The entries were changed through their shared pointers; this puts the list back into the
    // inventory, even if no entry matched.
    inventory.setObjectList(kComponentInventory, entries, true);
}

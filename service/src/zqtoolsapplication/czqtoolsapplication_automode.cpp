/*
 * Carries out one auto-mode pass of the service. runAutoMode first deals with the log files, the
 * request lock and an unfinished initialisation; runAutoModeOnController then refreshes the stored
 * pages and host flags and asks for the queued-update state. That number picks the action in
 * actOnQueuedUpdateState, which may lead to runAutoModeDecision, where mode, requestor and request
 * status decide whether a deploy executor runs. Steps pass most results on through the pages
 * behind m_metadataInterface, so their order matters. A stop request is tested between steps.
 */
#include "czqtoolsapplication.h"

#include "cboottime.h"
#include "ccommandexecutorfactory.h"
#include "cexecutorfactorycontext.h"
#include "cglobal.h"
#include "clogger.h"
#include "commandid.h"
#include "crootpath.h"
#include "cstagingpathrule.h"
#include "cstoprequest.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

const QString kProgramNamespace = QStringLiteral("ZQNUV");
const QString kSettingsNamespace = QStringLiteral("Settings");
const QString kOsAdministrator = QStringLiteral("OS Administrator");
const char kComponentLog[] = "/var/brk/Component.log";
const char kRecoveryFile[] = "/usr/local/nuv/nuv_recovery.dat";
const int kFirewallQueryTimeoutMs = 300000;

bool isAdministrator(const QString& requestor)
{
    return requestor.compare(kOsAdministrator, Qt::CaseInsensitive) == 0;
}

QString flagWord(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Where the maintenance-mode query keeps its answer: the staging directory as the host
// reaches it, unless the controller's page names a place the staging rule refuses (the
// query creates the directory as root); then the work directory.
QString maintenanceQueryDirectory(const QString& staging)
{
    // The path must be absolute and already in its cleaned form before the staging rule is asked:
    // "/opt/a/../b" cleans to "/opt/b" and "/opt/a/" to "/opt/a", so both differ from their
    // cleaned text and fall back to the work directory.
    if (QDir::isAbsolutePath(staging) && QDir::cleanPath(staging) == staging &&
        CStagingPathRule::refusal(staging).isEmpty()) {
        return CStagingPathRule::hostPath(staging);
    }
    NUV_WARN(QStringLiteral("Staging dir path %1 is not allowed; the maintenance mode answer goes to %2")
                 .arg(staging, gWorkDir.path()));
    return gWorkDir.path();
}

// A stop request of the service ends the pass between its steps, each of which has
// finished its own writes: the stop's own states follow, nothing is left half made.
bool stopsAfter(const char* step)
{
    if (!CStopRequest::isRequested()) {
        return false;
    }
    NUV_INFO(QStringLiteral("The service is stopping; the pass ends after %1").arg(QLatin1String(step)));
    return true;
}

void flushAuditBuffers()
{
    if (gLogger != nullptr) {
        gLogger->flushAudit();
    }
}

// The request states in which a mode deploys for a requestor other than the host's
// administrator, in the order they are tested.
const QStringList& deployStates(bool withReboot)
{
    static const QStringList deploy = {QStringLiteral("Staged"), QStringLiteral("Installing"),
                                       QStringLiteral("Scheduled")};
    // The longer list is built from the one above, so a state added there counts for both modes.
    // Both are built once, which keeps the returned reference valid after the call.
    static const QStringList deployReboot = deploy + QStringList{QStringLiteral("InstalledPendingReboot")};
    return withReboot ? deployReboot : deploy;
}

bool isAllowedState(const QString& state, bool withReboot)
{
    for (const QString& allowed : deployStates(withReboot)) {
        if (state.compare(allowed, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

// Narrows down by mode first, then by requestor and request status, and only then builds an
// executor. An upgrade in progress gives 0 before anything is read; a mode without "auto" in it,
// such as "ondemand", gives 1. The callers in this pass do not use the result, so a refusal shows
// in the log only.
int CZQTOOLSApplication::runAutoModeDecision()
{
    if (CGlobal::isUpgradeInProgress()) {
        return 0;
    }
    const QString mode = m_metadataInterface.getString(kProgramNamespace, QStringLiteral("Mode"));
    if (!mode.contains(QLatin1String("auto"), Qt::CaseInsensitive)) {
        NUV_ERROR(QStringLiteral("Mode is not auto mode, exiting"));
        return 1;
    }
    if (mode.compare(QLatin1String("autostage"), Qt::CaseInsensitive) == 0) {
        // The service never stages by itself: the administrator deploys or changes the mode.
        NUV_INFO(QStringLiteral("auto mode is %1 : nothing to be done").arg(mode));
        NUV_INFO(QStringLiteral("Execute deploy or deployreboot command to deploy the components in the task queue or "
                                "change the auto mode to autodeploy or autodeployreboot."));
        return 0;
    }
    // Whole texts are compared because "autodeployreboot" contains "autodeploy"; a search for the
    // shorter word would match both modes.
    const bool deploy = mode.compare(QLatin1String("autodeploy"), Qt::CaseInsensitive) == 0;
    const bool deployReboot = mode.compare(QLatin1String("autodeployreboot"), Qt::CaseInsensitive) == 0;
    if (!deploy && !deployReboot) {
        NUV_ERROR(QStringLiteral("Unknown Auto mode : %1").arg(mode));
        return 1;
    }

    const CExecutorFactoryContext context(&m_metadataInterface, &m_rvxAdapter, &m_rvxInterface, true, m_isQuentar,
                                          false, true, executorServices());
    const QString state = m_metadataInterface.getString(kSettingsNamespace, QStringLiteral("RequestStatus"));
    const QString requestor = m_metadataInterface.getString(kProgramNamespace, QStringLiteral("OperationRequestor"));
    // The request status counts only when the requestor is not the host's administrator. For
    // another requestor, "InstalledPendingReboot" is refused under "autodeploy" but accepted under
    // "autodeployreboot", while "Staged" is accepted under both.
    if (!isAdministrator(requestor) && !isAllowedState(state, deployReboot)) {
        NUV_INFO(QStringLiteral("Operation Requestor is %1 and Request state is %2, not starting deployment")
                     .arg(requestor, state));
        return 1;
    }
    CCommandExecutorSharedPtr executor;
    if (!CCommandExecutorFactory::createExecutor(context, deployReboot ? CMD_DEPLOYREBOOT : CMD_DEPLOY, HIntentList(),
                                                 executor, false) ||
        executor.isNull()) {
        return 1;
    }
    NUV_INFO(QStringLiteral("Performing deployment\n"));
    return executor->execute();
}

QString CZQTOOLSApplication::recoveryFilePath()
{
    return CRootPath::path(kRecoveryFile);
}

// Every way out after the log has been re-opened flushes the audit buffers, and a new early return
// has to do the same. The stop test comes before the re-opening and so needs no flush.
void CZQTOOLSApplication::runAutoMode()
{
    if (CStopRequest::isRequested()) {
        NUV_INFO(QStringLiteral("The service is stopping; no pass is run"));
        return;
    }
    // Every pass begins in the current log file with a fresh banner; what the health log
    // has not taken yet stays for this pass's feeder.
    CGlobal::reopenGlobalLogger(QStringLiteral("nuvservice"));

    const QString componentLog = CRootPath::path(kComponentLog);
    // QFileInfo gives size 0 for a missing file, so no separate test for existence is needed. The
    // limit is one byte below 1 MiB: a file of 1048576 bytes is removed, one of 1048575 stays.
    if (QFileInfo(componentLog).size() > kComponentLogLimitBytes) {
        CGlobal::removeFile(componentLog);
    }
    // Without the request lock every request of the pass would fail on its own.
    if (!m_rvxAdapter.checkRequestLock()) {
        flushAuditBuffers();
        return;
    }
    // The file marks an initialisation to be finished before the normal pass. If an upgrade is in
    // progress, that other run is left to do it, so that two processes do not set up the
    // controller at once.
    if (QFileInfo::exists(recoveryFilePath())) {
        if (CGlobal::isUpgradeInProgress()) {
            NUV_INFO(QStringLiteral("NUV initialization is being done by an onDemand command"));
            flushAuditBuffers();
            return;
        }
        if (recoverInitialisation() != 0) {
            // The next pass tries again; nothing may talk to the controller half set up.
            flushAuditBuffers();
            return;
        }
    }
    runAutoModeOnController();
    flushAuditBuffers();
}

// Each step works on what the earlier ones left behind: session and provider come first, then the
// namespace sync, then the readings that depend on the pages, and the queue state last. The result
// of syncProviderVersion is not looked at, so the pass goes on after a failed migration too.
void CZQTOOLSApplication::runAutoModeOnController()
{
    if (m_rvxAdapter.isOmbrixTypeDetected() && m_rvxAdapter.isVnicMode()) {
        NUV_INFO(QStringLiteral("ReadytoUse called."));
        m_rvxAdapter.recheckAppAccount();
        m_rvxAdapter.setSessionValid();
        // The re-opened log's feeder starts without the session token its predecessor
        // cleared when it was torn down.
        m_rvxAdapter.setLedgerboxAuthToken();
    }
    if (stopsAfter("the session check")) {
        return;
    }
    syncProviderVersion(true);
    if (stopsAfter("the provider version check")) {
        return;
    }

    // Read only after the provider check, because that step can import settings from a backup and
    // the mode may have changed with them.
    const QString mode = m_metadataInterface.getString(kProgramNamespace, QStringLiteral("Mode"));
    setServiceState(mode.compare(QLatin1String("ondemand"), Qt::CaseInsensitive) == 0 ? QStringLiteral("Disabled")
                                                                                      : QStringLiteral("Running"));
    if (isAdministrator(m_metadataInterface.getString(kProgramNamespace, QStringLiteral("OperationRequestor")))) {
        m_metadataInterface.ensureStagingDirectory();
    }
    m_metadataInterface.syncFromRVX(true, true, true, true);
    if (stopsAfter("the namespace sync")) {
        return;
    }
    verifyAfterReboot();
    if (stopsAfter("the verification after a reboot")) {
        return;
    }

    const QString staging = m_metadataInterface.getString(kProgramNamespace, QStringLiteral("StagingDirectory"));
    if (CGlobal::getEsxiMaintenanceMode(maintenanceQueryDirectory(staging))) {
        m_metadataInterface.setBool(kProgramNamespace, QStringLiteral("IsMaintenanceModeSet"), true);
    } else {
        NUV_INFO(QStringLiteral("Setting IsMaintenanceModeSet flag to false"));
        m_metadataInterface.setBool(kProgramNamespace, QStringLiteral("IsMaintenanceModeSet"), false);
    }
    if (stopsAfter("the maintenance mode")) {
        return;
    }
    // Both start as false because readFirewallState leaves them alone when the tool gives no
    // answer; the page then gets false for both, not the values of an earlier pass.
    bool loaded = false;
    bool enabled = false;
    readFirewallState(loaded, enabled);
    NUV_INFO(QStringLiteral("Setting IsFirewallLoaded flag to %1").arg(flagWord(loaded)));
    m_metadataInterface.setBool(kProgramNamespace, QStringLiteral("IsFirewallLoaded"), loaded);
    NUV_INFO(QStringLiteral("Setting IsFirewallEnabled flag to %1").arg(flagWord(enabled)));
    m_metadataInterface.setBool(kProgramNamespace, QStringLiteral("IsFirewallEnabled"), enabled);
    if (stopsAfter("the firewall state")) {
        return;
    }

    // The state is taken once and kept, so the action below follows this reading even though the
    // task settings may be synced in between.
    const int state = m_metadataInterface.checkQueuedUpdateMode();
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("Mode of update is detected as %1.").arg(state));
    if (stopsAfter("the queued-update state")) {
        return;
    }
    if (m_isQuentar) {
        m_metadataInterface.syncTaskSettingsFromTQ();
    }
    actOnQueuedUpdateState(state);
}

// States 85 and 1 only log, without touching the pages. For 84 and 86 to 88 the queue is synced
// into the pages first, and 86 to 88 then go on to the deployment decision. A number not listed
// does nothing and logs nothing here.
void CZQTOOLSApplication::actOnQueuedUpdateState(int state)
{
    switch (state) {
    case 85:
        NUV_INFO(QStringLiteral("A legacy update is initiated on a RIZere system. Skipping the request"));
        break;
    case 1:
        NUV_ERROR(QStringLiteral("Not able to determine the update mode"));
        break;
    case 84:
        m_metadataInterface.syncTQToZQTools(true);
        NUV_INFO(QStringLiteral("No action needed, firmware deployment request is empty and Ombrix queue is empty."));
        break;
    case 86:
    case 87:
    case 88:
        m_metadataInterface.syncTQToZQTools(true);
        // Only state 86 with the administrator as requestor resets the request. For other
        // requestors the status must survive, since runAutoModeDecision tests it against the
        // allowed states.
        if (state == 86 &&
            isAdministrator(m_metadataInterface.getString(kProgramNamespace, QStringLiteral("OperationRequestor")))) {
            // A new queue of the host's administrator starts from a clean request.
            m_metadataInterface.resetRequestStatus();
        }
        runAutoModeDecision();
        break;
    case 89:
        finishQueuedUpdate();
        break;
    default:
        break;
    }
}

void CZQTOOLSApplication::verifyAfterReboot()
{
    const QString mode = m_metadataInterface.getString(kProgramNamespace, QStringLiteral("Mode"));
    const QString mark = m_metadataInterface.getString(kProgramNamespace, QStringLiteral("Verify"));
    const QString state = m_metadataInterface.getString(kSettingsNamespace, QStringLiteral("RequestStatus"));
    // The condition under which the deployment registered the service for this.
    if (!mode.contains(QLatin1String("ondemand"), Qt::CaseInsensitive) ||
        mark.compare(QLatin1String("autoVerify"), Qt::CaseInsensitive) != 0 ||
        (state.compare(QLatin1String("InstalledPendingReboot"), Qt::CaseInsensitive) != 0 &&
         state.compare(QLatin1String("Activating"), Qt::CaseInsensitive) != 0)) {
        return;
    }
    const QString record = m_metadataInterface.getString(kProgramNamespace, QStringLiteral("LastBootUptime"));
    // The recorded boot time is compared with the current one under a tolerance of 5000 ms, that
    // is 5 seconds. When no reboot is seen, the mark and the request status stay as they are, so a
    // later pass can ask again.
    if (!CBootTime::rebootedSince(record, CBootTime::lastBoot(), kVerifyBootToleranceMs)) {
        return;
    }
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("The host rebooted since the deployment; verifying the activation"));
    const CExecutorFactoryContext context(&m_metadataInterface, &m_rvxAdapter, &m_rvxInterface, true, m_isQuentar, true,
                                          false, executorServices());
    CCommandExecutorSharedPtr executor;
    if (!CCommandExecutorFactory::createExecutor(context, CMD_VERIFY, HIntentList(), executor, false) ||
        executor.isNull()) {
        NUV_ERROR(QStringLiteral("verify command executor object creation failed"));
        return;
    }
    // The verification itself runs here, while the text of the log entry is put together; taking
    // out the entry would take out the verification as well.
    NUV_LOG(LL_INFO, AK_SERVICE,
            QStringLiteral("Verification after the reboot ended with %1").arg(executor->execute()));
}

// The order is the reverse of states 86 to 88: a deployment still needed runs first, so that the
// sync afterwards takes in the queue as that run left it. The sync and the reboot options follow
// whether or not a deployment ran, and whatever it returned.
void CZQTOOLSApplication::finishQueuedUpdate()
{
    if (m_rvxInterface.isRebootRequiredForTaskQueue()) {
        NUV_INFO(QStringLiteral("Only Ombrix updateable components present in task queue."));
        runAutoModeDecision();
    }
    m_metadataInterface.syncTQToZQTools(true);
    NUV_INFO(QStringLiteral("No action needed, Ombrix queued firmware/software update is completed."));

    m_metadataInterface.normaliseRebootOptions();
}

void CZQTOOLSApplication::readFirewallState(bool& loaded, bool& enabled)
{
    const QStringList arguments = {QStringLiteral("network"), QStringLiteral("firewall"), QStringLiteral("get")};
    const QString command = QStringLiteral("esxcli ") + arguments.join(QLatin1Char(' '));
    QByteArray output;
    QByteArray unused;
    // The arguments go to the process as a list; the joined command text serves the log only. The
    // wait is limited to 300000 ms, or 5 minutes.
    if (!CGlobal::runProcessCaptureOutputAndError(QString(), QStringLiteral("esxcli"), arguments, output, unused,
                                                  kFirewallQueryTimeoutMs)) {
        NUV_ERROR(QStringLiteral("Failed to read the output of the command (%1)").arg(command));
        return;
    }
    const QString text = QString::fromUtf8(output);
    NUV_INFO(QStringLiteral("Console log content for the command (%1) is : %2").arg(command, text));
    // Once the tool has answered, both flags are overwritten, and a missing line counts as false.
    // An answer with "Enabled: false" and "Loaded: true" gives loaded true and enabled false.
    loaded = text.contains(QLatin1String("Loaded: true"), Qt::CaseInsensitive);
    enabled = text.contains(QLatin1String("Enabled: true"), Qt::CaseInsensitive);
    NUV_INFO(
        QStringLiteral("Value set for isFirewallLoaded = %1 and isFirewallEnabled = %2 after running system command")
            .arg(flagWord(loaded), flagWord(enabled)));
}

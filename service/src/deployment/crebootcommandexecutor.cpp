/*
 * Turns a request for a reboot or a host power-off into one "esxcli system shutdown" call and
 * keeps the request state in step with it. A reboot first passes the admission, the requestor's
 * reboot options and, on a console, a confirmation; a power-off skips all three, and both meet in
 * shutDown(). That method stores "Activating" before the command and "ActivateFailed" after a
 * failed one, unless a task queue is in charge, in which case only the return code tells the
 * outcome. prepareForResetServer() and setFlag() have to be called before each run they are meant
 * for.
 */
#include "crebootcommandexecutor.h"

#include "cboottime.h"
#include "cconsolelogcommand.h"
#include "cglobal.h"
#include "cnuvmetadatainterface.h"
#include "namespacename.h"
#include "statuscode.h"

#include <QDir>

namespace {

const char kShutdownCommand[] = "esxcli system shutdown";
const char kMaintenanceModeQuery[] = "esxcli system maintenanceMode get";
const char kPowerOffReason[] = "ShutdownMessage";
// A boot this much after the recorded one is a reboot since the record.
const qint64 kBootToleranceMs = 5000;

const QString kRequestStatus = QStringLiteral("RequestStatus");

bool sameWord(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// A part match, unlike sameWord(): "AutoReboot" holds both "auto" and "reboot".
bool holds(const QString& text, const char* word)
{
    return text.contains(QLatin1String(word), Qt::CaseInsensitive);
}

// The reboot options' "Action" values that let a reboot run, compared with case: "No"
// runs it like "Yes"; anything else asks for a manual reboot.
bool actionAllowsReboot(const QString& action)
{
    for (const char* allowed : {"Always", "IfNeeded", "Yes", "No"}) {
        if (action == QLatin1String(allowed)) {
            return true;
        }
    }
    return false;
}

// What a reboot and a power-off say and answer, by CRebootCommandExecutor::Shutdown.
struct ShutdownTexts
{
    const char* word;       // of "esxcli system shutdown"
    const char* doing;      // "... using command (%1)"
    const char* notice;     // for the system log and the health log
    const char* taskNotice; // added for a task of the controller's queue
    const char* started;
    const char* failed;
    // Returned to the caller and also stored with the "ActivateFailed" state.
    int failure;
};
// Rows are picked with the Shutdown value as the index, so their order has to follow that
// enumeration.
const ShutdownTexts kShutdownTexts[] = {
    {"reboot", "Rebooting the system", "NUV is requesting system reboot", " in order to perform reset server task",
     "System is going to be rebooted in %1 seconds", "Reboot Failed", SC_RebootError},
    {"poweroff", "Shutting down the system", "NUV is requesting system shutdown",
     " in order to perform host power off task", "System is going to be Shutdown in %1 seconds", "Shutdown Failed",
     SC_ShutDownError},
};

// A null object reads as empty text. Null reboot options therefore carry no permitted "Action",
// and execute() asks for a manual reboot.
QString member(const HSharedPtr& object, const char* name)
{
    bool found = false;
    return object.isNull() ? QString() : object->getString(QLatin1String(name), found);
}

} // namespace

// The reset-server override and the administrator's activation flag serve one run: a
// later reboot of the same chain goes through the whole admission again.
class CRebootCommandExecutor::OneRun
{
public:
    explicit OneRun(CRebootCommandExecutor& executor) : m_executor(executor) {}
    // The reset sits in the destructor so that it also happens on early returns: a refused or
    // aborted run uses up both flags just as a finished one does.
    ~OneRun()
    {
        m_executor.m_resetServerFlag = false;
        m_executor.m_activationAllowed = true;
    }
    // A copy would reset the flags at the end of its own lifetime, possibly in the middle of the
    // run.
    OneRun(const OneRun&) = delete;
    OneRun& operator=(const OneRun&) = delete;

private:
    CRebootCommandExecutor& m_executor;
};

CRebootCommandExecutor::CRebootCommandExecutor(bool serviceFlag, bool quietFlag,
                                               CNUVMetadataInterface* metadataInterface, bool confirmationFlag,
                                               bool taskQueueFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_confirmationFlag(confirmationFlag),
      m_taskQueueFlag(taskQueueFlag)
{
    setFlag(1);
}

CRebootCommandExecutor::~CRebootCommandExecutor() = default;

void CRebootCommandExecutor::setFlag(int flag)
{
    // Only the low byte counts: 1 and 0x101 allow the activation, while 0 and 0x100 do not.
    m_activationAllowed = (flag & 0xff) != 0;
}

// The flag is the only effect; the rest writes the overridden settings to the log. It is set even
// without a metadata interface, but isCommandAllowed() still refuses the run in that case.
void CRebootCommandExecutor::prepareForResetServer(int value)
{
    m_resetServerFlag = value != 0;
    NUV_LOG(LL_INFO, AK_SERVICE,
            QStringLiteral("Overriding the present NUV settings to perform reboot action due to reset server task"));
    if (m_metadataInterface == nullptr) {
        return;
    }
    NUV_LOG(LL_INFO, AK_SERVICE,
            QStringLiteral("The present NUV mode value is (%1)")
                .arg(m_metadataInterface->getString(NamespaceName::ZQNUV, QStringLiteral("Mode"))));
    NUV_LOG(
        LL_INFO, AK_SERVICE,
        QStringLiteral("The present suboperation allowed value is (%1)")
            .arg(m_metadataInterface->getString(NamespaceName::Settings, QStringLiteral("UpdateSubOperationAllowed"))));
}

bool CRebootCommandExecutor::isCommandAllowed()
{
    if (!hasFacade(QStringLiteral("reboot admission"))) {
        return false;
    }
    CNUVMetadataInterface& facade = *m_metadataInterface;
    const QString requestor = facade.getString(NamespaceName::ZQNUV, QStringLiteral("OperationRequestor"));
    // The override skips the request state, the reboot check and the mode, but not the check for
    // the metadata interface above.
    if (m_resetServerFlag) {
        return true;
    }
    const bool miniIso = gMiniIsoQuentar;
    if (miniIso) {
        NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("MINISOQUENTAR flag is enabled\n"));
    }
    const QString state = facade.getString(NamespaceName::Settings, kRequestStatus);
    const QString record = facade.getString(NamespaceName::ZQNUV, QStringLiteral("LastBootUptime"));
    const QString subOperation = facade.getString(NamespaceName::Settings, QStringLiteral("UpdateSubOperationAllowed"));
    const QString mode = facade.getString(NamespaceName::ZQNUV, QStringLiteral("Mode"));

    // Only the queue knows whether the administrator's activation is due.
    if (sameWord(requestor, "OS Administrator") && !miniIso && m_taskQueueFlag) {
        // Final for this case: the request state, the reboot check and the mode are not consulted.
        return m_activationAllowed;
    }
    // Without a pending reboot only the MINISOQUENTAR flag lets the request through. When a reboot
    // is pending, that flag gives no exemption from the two checks below.
    if (!sameWord(state, "InstalledPendingReboot")) {
        if (miniIso) {
            NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("MINISOQUENTAR flag is enabled\n"));
            return true;
        }
        say(QStringLiteral("Current deploy status is %1. Activation cannot be performed.").arg(state));
        return false;
    }
    if (rebootDetected(record)) {
        say(QStringLiteral("Reboot detected. Use -verify command to move the state to activated"), AK_SERVICE);
        return false;
    }
    return admitsMode(state, mode, subOperation);
}

// A record that cannot be read counts as a boot before any: the request then waits for
// the verification, which judges it the same way.
bool CRebootCommandExecutor::rebootDetected(const QString& record)
{
    // With the tolerance of 5000 ms, a boot time 3 seconds after the recorded one still counts as
    // the same boot, and one a minute later counts as a reboot.
    return CBootTime::rebootedSince(record, CBootTime::lastBoot(), kBootToleranceMs);
}

// An automatic mode reboots only when the controller's sub-operation and the mode both
// ask for it; the refusal is written into the request's message.
bool CRebootCommandExecutor::admitsMode(const QString& state, const QString& mode, const QString& subOperation)
{
    // Modes without "Auto" pass at once, as does a sub-operation with "Ignore". For "AutoStage"
    // with a sub-operation of "Reboot" the mode is what falls short, so the second refusal
    // applies; if both lack "Reboot", the first one is written. The state is handed back as it was
    // read, so a refusal changes the message and not the state.
    if (!holds(mode, "Auto") || holds(subOperation, "Ignore")) {
        return true;
    }
    if (!holds(subOperation, "Reboot")) {
        (void)setStateAndMessage(state, SC_WaitingForUpdateManagerInstruction);
        return false;
    }
    if (!holds(mode, "Reboot")) {
        (void)setStateAndMessage(state, SC_HigherNUVModeIsNeeded);
        return false;
    }
    return true;
}

int CRebootCommandExecutor::execute()
{
    // Created before the admission, which reads both flags, and destroyed after shutDown(), which
    // still needs the reset-server flag for its notice.
    const OneRun once(*this);
    if (!isCommandAllowed()) {
        return 1;
    }
    (void)m_metadataInterface->syncFromRVX(true, false, false, true);
    // Read after the sync so that the options are the ones it brought in.
    const HSharedPtr options =
        m_metadataInterface->getHIntent(NamespaceName::Settings, QStringLiteral("RebootOptions"));
    // In a task-queue run the request state is left alone by shutDown().
    m_setStateFlag = !m_taskQueueFlag;
    if (!actionAllowsReboot(member(options, "Action"))) {
        sayError(QStringLiteral("Manual reboot is required as Operation requestor requested a manual reboot"));
        return 1;
    }
    // The question is put only outside the service, where someone can answer it on the console.
    if (m_confirmationFlag && !m_serviceFlag && !confirmed()) {
        sayError(QStringLiteral("Activate aborted"));
        return 1;
    }
    return shutDown(Reboot, member(options, "RebootMessage"));
}

// Does not call isCommandAllowed(), so neither the request state nor the mode can hold a power-off
// back. A missing metadata interface gives SC_ShutDownError here, where execute() answers 1.
int CRebootCommandExecutor::executeHostPowerOff()
{
    const OneRun once(*this);
    if (!hasFacade(QStringLiteral("host power-off"))) {
        return SC_ShutDownError;
    }
    (void)m_metadataInterface->syncFromRVX(true, false, false, true);
    m_setStateFlag = !m_taskQueueFlag;
    return shutDown(PowerOff, QLatin1String(kPowerOffReason));
}

// From the request state on, a reboot and a power-off take the same steps.
int CRebootCommandExecutor::shutDown(Shutdown kind, const QString& message)
{
    const ShutdownTexts& texts = kShutdownTexts[kind];
    if (m_setStateFlag) {
        // Stored before the command because the host goes down soon after it. If the state cannot
        // be written, the method stops with that error and the host keeps running.
        const int written = setStateAndMessage(QStringLiteral("Activating"), SC_Success);
        if (written != 0) {
            NUV_ERROR(QStringLiteral("The request state Activating could not be written (%1): nothing is started")
                          .arg(written));
            return written;
        }
    }
    // Goes out before the command is tried, so the notice is also on record for an attempt that
    // then fails.
    notify(QString::fromLatin1(texts.notice) +
           (m_resetServerFlag ? QLatin1String(texts.taskNotice) : QLatin1String("")));
    if (kind == Reboot ? rebootHost(message) : powerOffHost(message)) {
        say(QString::fromLatin1(texts.started).arg(kDelaySeconds));
        return SC_Success;
    }
    if (m_setStateFlag) {
        // If this write fails as well, its code is returned in place of the reboot or power-off
        // error, and the failure text is not printed.
        const int written = setStateAndMessage(QStringLiteral("ActivateFailed"), texts.failure);
        if (written != 0) {
            return written;
        }
    }
    sayError(QLatin1String(texts.failed));
    return texts.failure;
}

bool CRebootCommandExecutor::confirmed()
{
    output(QStringLiteral("Ready to activate\nneed to reboot the server\nproceed with reboot?[yes/no]:"), true, false,
           OK_INFO, AK_NONE);
    // Any answer with "yes" in it is taken, in upper or lower case; everything else, an empty line
    // included, aborts.
    return holds(CGlobal::readInputLine(), "yes");
}

void CRebootCommandExecutor::notify(const QString& text) const
{
    if (gLogger != nullptr) {
        gLogger->writeAudit(text, 0, QString(), false, 3, 1);
        // Flushed at once because the shutdown command follows directly.
        gLogger->flushAudit();
    }
}

bool CRebootCommandExecutor::rebootHost(const QString& message)
{
    setGranularStatus(SC_RebootingSystem, QString(), true);
    return runRebootCommand(message, kDelaySeconds);
}

bool CRebootCommandExecutor::powerOffHost(const QString& message)
{
    setGranularStatus(SC_ShuttingDown, QString(), true);
    return runPowerOffCommand(message, kDelaySeconds);
}

bool CRebootCommandExecutor::runRebootCommand(const QString& message, int delaySeconds)
{
    return runShutdownCommand(Reboot, message, delaySeconds);
}

bool CRebootCommandExecutor::runPowerOffCommand(const QString& message, int delaySeconds)
{
    return runShutdownCommand(PowerOff, message, delaySeconds);
}

// Builds, for a reboot with a delay of 10, "esxcli system shutdown reboot -d 10 -r" followed by
// the message. The message has to come straight after -r, which takes it as the reason. Without a
// usable log directory the command still runs, only with no console log to show after a failure.
bool CRebootCommandExecutor::runShutdownCommand(Shutdown kind, const QString& message, int delaySeconds)
{
    const QString what = QLatin1String(kShutdownTexts[kind].doing);
    const QString directory = consoleLogDirectory();
    const QString log = directory.isEmpty() ? QString() : QDir(directory).filePath(QLatin1String(kRebootLog));
    CConsoleLogCommand command = CConsoleLogCommand::fromWords(QLatin1String(kShutdownCommand));
    command.words(QLatin1String(kShutdownTexts[kind].word))
        .words(QStringLiteral("-d %1 -r").arg(delaySeconds))
        .operand(message);
    if (!log.isEmpty()) {
        command.consoleLog(log, CConsoleLogCommand::Replace);
    }
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("%1 using command (%2)").arg(what, command.text()));
    if (command.run() == 0) {
        return true;
    }
    NUV_ERROR(QStringLiteral("%1 using command (%2) failed").arg(what, command.text()));
    QString content;
    if (!log.isEmpty() && CConsoleLogCommand::readConsoleLog(log, content)) {
        NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("Console log content for the command is : [%1]").arg(content));
    }
    // esxcli refuses to shut down a host that is not in maintenance mode, so that is looked at as
    // a likely cause.
    reportMaintenanceMode(directory);
    return false;
}

void CRebootCommandExecutor::reportMaintenanceMode(const QString& logDirectory)
{
    // The answer of the query is read back from its log file, so without a directory there is
    // nothing to evaluate.
    if (logDirectory.isEmpty()) {
        return;
    }
    const QString log = QDir(logDirectory).filePath(QLatin1String(kMaintenanceModeLog));
    // The status of the query is not used; what counts is whether its log can be read and what it
    // says.
    CConsoleLogCommand::fromWords(QLatin1String(kMaintenanceModeQuery))
        .consoleLog(log, CConsoleLogCommand::Replace)
        .run();
    QString content;
    if (!CConsoleLogCommand::readConsoleLog(log, content)) {
        return;
    }
    NUV_INFO(QStringLiteral("Console log content for the command (%1) is : %2")
                 .arg(QLatin1String(kMaintenanceModeQuery), content));
    if (!holds(content, "Disabled")) {
        return;
    }
    (void)m_metadataInterface->setString(NamespaceName::Settings, QStringLiteral("MessageID"),
                                         messageIdName(SC_SystemNotInMaintenanceMode));
    // A failed sync is only logged, so the caller still reports the failed shutdown itself.
    if (m_metadataInterface->syncZQToolsToTQ(true, false) != 0) {
        NUV_ERROR(QStringLiteral("Failed to patch Maintenance mode information to TQ"));
    }
}

QString CRebootCommandExecutor::consoleLogDirectory()
{
    QString staging;
    if (m_metadataInterface->checkStagingDirectory(staging)) {
        return staging;
    }
    const QString work = gWorkDir.path();
    NUV_WARN(QStringLiteral("The console logs of the reboot go to %1: the staging directory cannot be used").arg(work));
    // A work directory of "." is not used for logs. The empty result makes runShutdownCommand() go
    // without a console log and reportMaintenanceMode() return at once.
    return work == QLatin1String(".") ? QString() : work;
}

void CRebootCommandExecutor::say(const QString& text, AuditKind kind)
{
    output(text, true, true, OK_INFO, kind);
}

void CRebootCommandExecutor::sayError(const QString& text)
{
    output(text, true, true, OK_ERROR, AK_NONE);
}

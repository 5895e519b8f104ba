// The road of one typed command between the start-up and its executor: the
// argument list cleaned, the line parsed, the credentials taken out, the
// controller's presence checked, the program's state prepared for the commands
// that need it, then the executor built and run. The refusals decided here are
// printed here; everything else is the executors' to print.
#include "czqtoolsapplication.h"

#include "ccommandexecutorfactory.h"
#include "ccommandlineparser.h"
#include "ccommandtextmask.h"
#include "cexecutorfactorycontext.h"
#include "cglobal.h"
#include "clogger.h"
#include "commandid.h"
#include "credfishlib.h"
#include "queuedupdatestate.h"

#include <QFileInfo>

namespace {

// Matches a whole argument in any letter case, never a part of one: "/SVC" answers to "/svc", but
// "start" does not answer to "-start". Callers therefore name each prefix they accept.
bool holds(const QStringList& arguments, const char* word)
{
    return arguments.contains(QLatin1String(word), Qt::CaseInsensitive);
}

void tell(const QString& text)
{
    CGlobal::printToConsole(text, true);
    NUV_INFO(text);
}

// Does nothing while no logger is set, so the refusal path and the normal end can both call it
// without a check of their own.
void flushAudit()
{
    if (gLogger != nullptr) {
        gLogger->flushAudit();
    }
}

// The text of a refused command line.
QString refusalText(const QStringList& arguments)
{
    // With gEsxi700 set, one of these words anywhere in the line changes the answer from "invalid"
    // to "not allowed". It is reached only after the parser has refused the line.
    if (gEsxi700) {
        for (const char* word : {"/start", "-start", "/stop", "-stop", "/register", "-register"}) {
            if (holds(arguments, word)) {
                return QStringLiteral("Command not allowed.");
            }
        }
    }
    return QStringLiteral("Command or parameter(s) is invalid or out-of-range. "
                          "Use nuv /help to get available commands and syntax.");
}

bool isStageOrDeploy(int commandId)
{
    return commandId == CMD_STAGE || commandId == CMD_DEPLOY || commandId == CMD_DEPLOYREBOOT;
}

} // namespace

// Keeps list positions equal to m_argv positions: a null entry becomes an empty string instead of
// being skipped. The program name is still at index 0, and the caller takes it off.
void CZQTOOLSApplication::getArguments(QStringList& arguments) const
{
    arguments.clear();
    for (int i = 0; i < m_argc; ++i) {
        arguments << (m_argv[i] != nullptr ? QString::fromLocal8Bit(m_argv[i]) : QString());
    }
}

// The outcome of the logout is dropped on purpose, so a failed logout leaves the command's exit
// code as it was.
void CZQTOOLSApplication::endCommandSession()
{
    QString etag;
    (void)m_rvxAdapter.deleteSession(etag);
}

// Decides only whether the provider type must be readable before the command goes on; the read
// itself is the caller's. It is asked after the credential step, so a login given on this command
// line is already in place.
bool CZQTOOLSApplication::isControllerCheckDue(int commandId, const QStringList& arguments, bool installer,
                                               bool expiryMarker) const
{
    if (m_isQuentar || m_isMiniIsoQuentar || installer || holds(arguments, "/svc")) {
        return false;
    }
    switch (commandId) {
    case CMD_HELP:
    case CMD_VERSION:
    case CMD_DELETE:
    case CMD_CREATE:
        return false;
    case CMD_SET: {
        // Credentials being set are tested by the credential step itself.
        const QString joined = arguments.join(QString());
        // The arguments are joined without a separator and searched as one text, so
        // "ombrixusername=a" is found although it is no whole argument. Both names must occur: a
        // set with the user name alone is still checked.
        return !(joined.contains(QLatin1String("ombrixusername"), Qt::CaseInsensitive) &&
                 joined.contains(QLatin1String("ombrixpassword"), Qt::CaseInsensitive));
    }
    // With the expiry marker present, start skips this check, and runsPath() likewise sends it
    // straight to its executor.
    case CMD_START:
        return !expiryMarker;
    default:
        return true;
    }
}

// Brings local state and controller into line before the executor runs. The update mode is read
// last, after the backup import, the provider check and the sync from RVX. Returns true when the
// executor should run; false means the command ends here with the exit code in result, which
// happens only for stage and deploy commands with nothing to work on.
bool CZQTOOLSApplication::prepareFullPath(int commandId, int& result)
{
    (void)importInstallingBackup(false, &m_metadataInterface, &m_rvxAdapter, &m_rvxInterface, m_isQuentar);
    (void)syncProviderVersion(false);
    (void)m_metadataInterface.syncFromRVX(true, true, true, true);
    printSystemDetails();
    const int mode = m_metadataInterface.checkQueuedUpdateMode();
    NUV_INFO(QStringLiteral("Mode of update is detected as %1.").arg(mode));
    switch (mode) {
    case QU_FIRST_PENDING:
    case QU_TO_COMPLETE:
    case QU_FIRST_IN_PROGRESS: {
        (void)m_metadataInterface.syncTQToZQTools(true);
        const QString requestor =
            m_metadataInterface.getString(QStringLiteral("ZQNUV"), QStringLiteral("OperationRequestor"));
        // Only a request that is still first pending and came from the OS administrator has its
        // status reset; one in progress or waiting to complete keeps it.
        if (mode == QU_FIRST_PENDING &&
            requestor.compare(QLatin1String("OS Administrator"), Qt::CaseInsensitive) == 0) {
            (void)m_metadataInterface.resetRequestStatus();
        }
        break;
    }
    case QU_NOTHING_LEFT:
        (void)m_metadataInterface.syncTQToZQTools(true);
        break;
    case QU_NO_TASK_QUEUE:
    case QU_NOTHING_QUEUED:
        // Stage and deploy end here with SC_NothingToDo. Other commands go on to the sync below,
        // which gets true for QU_NOTHING_QUEUED and false for QU_NO_TASK_QUEUE.
        if (isStageOrDeploy(commandId)) {
            if (mode == QU_NO_TASK_QUEUE) {
                NUV_INFO(QStringLiteral("A legacy update is initiated on a RIZere "
                                        "system. Skipping the request"));
                CGlobal::printToConsole(QStringLiteral("Firmware update request is not supported"), true);
            } else {
                tell(QStringLiteral("No action needed, firmware deployment request and "
                                    "Ombrix task queue both are "
                                    "empty."));
            }
            // The early return bypasses the same sync after the switch, so it is repeated here.
            if (m_isQuentar) {
                (void)m_metadataInterface.syncTaskSettingsFromTQ();
            }
            result = SC_NothingToDo;
            return false;
        }
        (void)m_metadataInterface.syncTQToZQTools(mode == QU_NOTHING_QUEUED);
        break;
    default:
        break;
    }
    if (m_isQuentar) {
        (void)m_metadataInterface.syncTaskSettingsFromTQ();
    }
    return true;
}

// Returns 1 when no executor could be built, otherwise the executor's own result. The context
// holds pointers to this object's members.
int CZQTOOLSApplication::runCommandExecutor(int commandId, const HIntentList& parameters, bool installer)
{
    const CExecutorFactoryContext context(&m_metadataInterface, &m_rvxAdapter, &m_rvxInterface, false, m_isQuentar,
                                          false, false, executorServices());
    CCommandExecutorSharedPtr executor;
    // A factory that reports success but leaves the pointer null counts as a failure too, so
    // execute() is never called on null.
    if (!CCommandExecutorFactory::createExecutor(context, commandId, parameters, executor, installer) ||
        executor.isNull()) {
        NUV_INFO(QStringLiteral("Object creation failed for command command %1").arg(commandId));
        return 1;
    }
    NUV_INFO(QStringLiteral("Object creation successfull, executing the command %1").arg(commandId));
    const int result = executor->execute();
    // Takes back the request executeOnDemandCommand() may have raised for this command. A failed
    // configure, and a deploy with either result, leave it standing.
    if (commandId == CMD_CONFIGURE && result == 0) {
        gOfflineLogRequest = false;
    }
    return result;
}

// Runs one command and returns its exit code. The order matters: the credential step must shorten
// the parameter list before the executor gets it, and must precede the controller check, which may
// need the new login.
int CZQTOOLSApplication::executeOnDemandCommand()
{
    NUV_INFO(QStringLiteral("Executing OnDemand mode command"));
    CCommandLineParser parser(&m_metadataInterface);
    QStringList arguments;
    getArguments(arguments);

    if (m_rvxAdapter.isOmbrixTypeDetected() && m_rvxAdapter.isVnicMode()) {
        m_rvxAdapter.setLedgerboxAuthToken();
    } else if (gLogger != nullptr) {
        gLogger->resumeAuditForwarding();
    }
    // A "/svc" run is exempt from the later controller check, so offline the provider version is
    // looked at here. The result is ignored and the command goes on either way.
    if (holds(arguments, "/svc") && !m_isQuentar &&
        m_metadataInterface.getOperationMode().compare(QLatin1String("Offline"), Qt::CaseInsensitive) == 0) {
        (void)syncProviderVersion(false);
    }

    // The argument list can be empty when m_argc is 0, and removeFirst() on an empty list is not
    // allowed.
    if (!arguments.isEmpty()) {
        arguments.removeFirst();
    }
    // The installer switch is recognised in any case but only its exact spelling goes;
    // main judges the one-at-a-time commands by the same road.
    const bool installer = holds(arguments, "-installer");
    CCommandLineParser::dropLauncherSwitches(arguments);
    if (installer) {
        // The arguments may hold a password, so they pass through the mask before they reach the
        // log.
        NUV_INFO(QStringLiteral("Detected Installer parameter, truncating it to %1")
                     .arg(CCommandTextMask::mask(arguments.join(QLatin1Char(' ')))));
    }

    if (!parser.parse(arguments.join(QLatin1Char(' ')))) {
        tell(refusalText(arguments));
        flushAudit();
        endCommandSession();
        return 1;
    }
    const HSharedPtr command = parser.getCommandObject();
    bool found = false;
    const int commandId = command->getInt(QStringLiteral("command_index"), found);
    NUV_INFO(QStringLiteral("Executing command %1").arg(commandId));
    // A command without parameters yields a null object here, which becomes an empty list and not
    // an error.
    const HSharedPtr parameterObject = command->getObject(QStringLiteral("parameters"), found);
    HIntentList parameters =
        parameterObject.isNull() ? HIntentList() : parameterObject->getObjectList(QStringLiteral("parameter"), found);

    if ((commandId == CMD_DEPLOY || commandId == CMD_CONFIGURE) && m_rvxAdapter.isOmbrixTypeDetected() &&
        !m_rvxAdapter.isVnicMode()) {
        // Over the host channel the update manager's logs go to the controller at
        // exit.
        gOfflineLogRequest = true;
    }
    // A "SET" that came for the credentials alone and stored none did nothing.
    const bool nothingSet = commandId != CMD_DELETE && commandId != CMD_CREATE &&
                            !handleOMBRIXCredentials(commandId, command, parameters) && parameters.isEmpty();

    // Looked up once, so that the controller check and runsPath() judge a start command by the
    // same answer.
    const bool expiryMarker = QFileInfo::exists(CRedfishLib::expiryMarkerPath());
    if (isControllerCheckDue(commandId, arguments, installer, expiryMarker)) {
        QString etag;
        if (m_metadataInterface.getZQNUVProviderType(etag).isEmpty()) {
            NUV_INFO(QStringLiteral("Command %1 execution will not proceed as RVX is not accessible.").arg(commandId));
            return 1;
        }
    }

    // Stays 0 unless runsPath() refuses and fills it in, or the executor's result replaces it.
    int result = 0;
    if (runsPath(commandId, arguments, expiryMarker, result)) {
        result = runCommandExecutor(commandId, parameters, installer);
    }
    // The credential step returns false only for CMD_SET. If a set of user name and password is
    // rejected, the list is left empty and an executor result of 0 becomes 1. Had the line carried
    // another setting too, the list would not be empty and the executor's result would stand.
    if (nothingSet && result == 0) {
        result = 1;
    }

    // Written after the executor, so it has the last word over a mode the command itself may have
    // stored.
    if (m_isMiniIsoQuentar && commandId != CMD_DEREGISTER) {
        NUV_LOG(LL_INFO, AK_SERVICE,
                QStringLiteral("Setting operation mode to offline after command "
                               "completion in MINI ISO"));
        (void)m_metadataInterface.setString(QStringLiteral("Settings"), QStringLiteral("OperationMode"),
                                            QStringLiteral("Offline"));
    }
    flushAudit();
    if (commandId != CMD_HELP && commandId != CMD_VERSION && commandId != CMD_CLEAROMBRIXCREDS) {
        endCommandSession();
    }
    if (commandId == CMD_VERSION) {
        // A version query logs nothing out: the run's session is left to the controller.
        m_rvxAdapter.keepSessionAtEnd();
    }
    return result;
}

// Chooses how much preparation a command gets: none, recovery of an unfinished initialisation
// only, or recovery and then prepareFullPath(). True leads to the executor; false means result
// already holds the exit code.
bool CZQTOOLSApplication::runsPath(int commandId, const QStringList& arguments, bool expiryMarker, int& result)
{
    switch (commandId) {
    case CMD_HELP:
    case CMD_VERSION:
    case CMD_DEPLOYFINISH:
    case CMD_CLEAROMBRIXCREDS:
    case CMD_ADDCERTIFICATE:
    case CMD_CLEARCERTIFICATE:
    case CMD_DELETE:
    case CMD_CREATE:
        return true;
    case CMD_START:
        if (expiryMarker) {
            return true;
        }
        break;
    default:
        break;
    }
    if (holds(arguments, "offlinehighsecurity") || holds(arguments, "serversettings")) {
        return true;
    }
    // The recovery file marks an initialisation that has not finished. If a service instance is
    // running, the command gives way with exit code 1; otherwise it recovers here, and goes on
    // only if that returns 0.
    if (QFileInfo::exists(recoveryFilePath())) {
        if (CGlobal::isServiceInstanceRunning()) {
            CGlobal::printToConsole(QStringLiteral("NUV initialization is in progress, please retry the "
                                                   "command later."),
                                    true);
            result = 1;
            return false;
        }
        if (recoverInitialisation() != 0) {
            result = 1;
            return false;
        }
    }
    // These two stop short of prepareFullPath(), whose provider version check can itself remove
    // the provider they are about to register or deregister.
    if (commandId == CMD_REGISTER || commandId == CMD_DEREGISTER) {
        return true;
    }
    return prepareFullPath(commandId, result);
}

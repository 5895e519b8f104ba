// What the status block tells the user to do next, and the message registries its
// texts come from.
#include "creport.h"

#include "cglobal.h"
#include "chintentjson.h"
#include "clogger.h"
#include "cnuvmetadatainterface.h"
#include "crvxadapter.h"
#include "crvxinterface.h"
#include "statuscode.h"

#include <QDir>

namespace {

const char kSettings[] = "CNUVSettingsData";
const char kProgram[] = "CNUVData";
// A relative path that registryPath hands to the adapter, while the name below is joined to the
// checked staging directory.
const char kOwnRegistry[] = "../data/NUVRegistryEN_Redfish.json";
const char kUpdateManagerRegistry[] = "XUPRegistryEN.json";

const char kOfflineText[] = "Mode is recognised as Offline, but the Environment is Online. \"stage\", \"deploy\" and "
                            "\"deployreboot\" commands are not allowed.";
const char kIdleApplianceText[] = "If the mode is one of the auto modes, wait for the service to start the operation / "
                                  "If the mode is onDemand, execute any command to update the status";
const char kIdleText[] = "To perform firmware update, in Trovane,  import the server, create, and apply a server "
                         "profile with baseline. In Glimmora Management, connect the server to GlM and trigger an "
                         "Update Firmware action. In Ombrix Brisant Pack, import the server and perform Firmware "
                         "Update.";
const char kServiceNotRunningText[] = "Currently NUV Service is not running, NUV service must be running at the "
                                      "scheduled time for deployment to happen.";
const char kTrovaneScheduleModeText[] = "Current mode is not supported for schedule, please make sure that mode is "
                                        "changed to AutoDeployReboot before schedule time.";
const char kScheduleModeText[] = "Current mode is not supported for schedule, please make sure that mode is changed "
                                 "to AutoDeploy/AutoDeployReboot before schedule time.";
const char kStageOrDeployText[] =
    "Execute \"stage\" or \"deploy\" or \"deployreboot\" command to stage or deploy the components";
const char kWaitingText[] = "The update state is waiting for a user triggered action. Provide further instructions "
                            "from Management Appliance to allow the update to proceed.";
const char kStagingText[] = "Staging is in progress and will take several minutes to complete";
const char kModeTooLowText[] =
    "The current mode of NUV is not sufficient to proceed with update. Upgrade the NUV mode to proceed.";
const char kDeployText[] = "Execute \"deploy\" or \"deployreboot\" command to deploy the components";
const char kInstallingText[] = "Deploy is in progress, user needs to wait for the operation to complete";
const char kActivateText[] =
    "Execute \"activate\" or \"deployreboot\" command to reboot the system to activate the components";
const char kAutoVerifyText[] = "Verification is automatic, user needs to wait until the state moves to Activated";
const char kVerifyText[] = "Execute verify command after the system gets rebooted";
const char kActivatedText[] = "None. Activation is complete and node is updated with the current baseline";
const char kUpdateManagerRunningText[] =
    "An instance of XUP is found to be running. Stage/Deploy operation cannot be performed when XUP is running.";
// Used in two roles: as a text shown to the user, and as the Resolution value in a registry entry
// that resolveMessage recognises as having no advice to add.
const char kNone[] = "None";

QString l(const char* text)
{
    return QString::fromLatin1(text);
}

bool same(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// Matches anywhere in the text, so "auto" covers autostage, autodeploy and autodeployreboot alike.
// Use same() where those modes must be told apart.
bool holds(const QString& text, const char* word)
{
    return text.contains(QLatin1String(word), Qt::CaseInsensitive);
}

// The inputs of the decision, read once.
struct Request
{
    QString state;
    QString mode;
    QString requestor;
    // Searched by substring for "ignore", "stage", "deploy" and "reboot", so one text can allow
    // several steps.
    QString subOperations;
    bool updateManagerRunning = false;
    // True only while the Scheduled Status label still contains "Waiting"; a missed schedule is
    // handled like a request without one.
    bool waitingSchedule = false;

    bool isTrovane() const { return same(requestor, "ZQTrovane"); }
    bool isAutoDeploy() const { return same(mode, "autodeploy") || same(mode, "autodeployreboot"); }
    // "An instance of XUP ..." or "None".
    QString updateManagerCheck() const { return l(updateManagerRunning ? kUpdateManagerRunningText : kNone); }
};

// The message name of a full message id: its last part; whether it is the program's own.
QString messageName(const QString& messageId, bool& own)
{
    // An empty id still splits into one empty part, so first() and last() have an element to
    // return; the name is then empty and own is false.
    const QStringList parts = messageId.split(QLatin1Char('.'));
    own = same(parts.first(), "ZQNUV") || same(parts.first(), "NUV");
    return parts.last();
}

} // namespace

// Maps request state, mode and allowed sub-operations to one text. It depends on m_requestStatus
// and the Scheduled Status label, so collectStatusValues sets both beforehand. State words are
// compared case-sensitively, modes without regard to case. The result is 0 even when no text was
// chosen; only the failed states can return 1, by way of messagePath.
int CReport::userActionNeeded(bool offline, QString& text)
{
    CNUVMetadataInterface& md = *m_metadataInterface;
    Request r;
    r.state = m_requestStatus;
    r.mode = md.getString(l(kProgram), QStringLiteral("Mode"));
    r.requestor = md.getString(l(kProgram), QStringLiteral("OperationRequestor"));
    r.subOperations = md.getString(QStringLiteral("Settings"), QStringLiteral("UpdateSubOperationAllowed"));
    const QStringList ids = CNUVMetadataInterface::collectMessageIds(
        md.getHIntentList(l(kSettings), QStringLiteral("AdditionalMessageIDs")));
    QString running;
    // Builds the full id of the code, because the collected ids are full ids too and are compared
    // as a whole.
    CGlobal::buildMessageId(SC_XupRunningInstanceFound, running);
    r.updateManagerRunning = ids.contains(running, Qt::CaseInsensitive);
    // The label is tested for existence before it is read. "Waiting (20 minutes remaining until
    // deployment)" gives true, "Missed (...)" gives false.
    r.waitingSchedule = m_labels->hasMember(QStringLiteral("Scheduled Status")) &&
                        holds(label(QStringLiteral("Scheduled Status")), "Waiting");
    const QString operationMode = md.getString(l(kSettings), QStringLiteral("OperationMode"));

    // Comes before the state checks, so the mismatch between offline mode and an online run hides
    // whatever the state would have said.
    if (!offline && same(operationMode, "Offline")) {
        text = l(kOfflineText);
    } else if (r.state == QLatin1String("Idle")) {
        text = l(r.isTrovane() || same(r.requestor, "Ombrix Brisant Pack") ? kIdleApplianceText : kIdleText);
    } else if ((r.state == QLatin1String("Pending") || r.state == QLatin1String("Scheduled")) && r.waitingSchedule) {
        // A waiting schedule needs a running service first and an automatic deploy mode second,
        // and the first condition not met decides the text. With the service running and mode
        // autostage, the user is told to change the mode; with autodeploy, what remains is the
        // check for a running XUP.
        if (!CGlobal::isServiceInstanceRunning()) {
            text = l(kServiceNotRunningText);
        } else if (r.isAutoDeploy()) {
            text = r.updateManagerCheck();
        } else {
            text = l(r.isTrovane() ? kTrovaneScheduleModeText : kScheduleModeText);
        }
    } else if (r.state == QLatin1String("Pending") || r.state == QLatin1String("Scheduled")) {
        if (same(r.mode, "ondemand")) {
            text = l(kStageOrDeployText);
        } else if (holds(r.subOperations, "ignore") || holds(r.subOperations, "stage")) {
            text = r.updateManagerCheck();
        } else {
            text = holds(r.mode, "auto") ? l(kWaitingText) : r.updateManagerCheck();
        }
    } else if (r.state == QLatin1String("Staging")) {
        text = l(kStagingText);
    } else if (r.state == QLatin1String("Staged")) {
        if (same(r.mode, "ondemand") || same(r.mode, "autostage")) {
            // An ondemand request always gets the deploy advice here. Autostage gets it too,
            // unless deploying is allowed, in which case the mode is what stops the update.
            text = l(same(r.mode, "autostage") && holds(r.subOperations, "deploy") ? kModeTooLowText : kDeployText);
        } else if (holds(r.subOperations, "ignore") || holds(r.subOperations, "deploy")) {
            text = r.updateManagerCheck();
        } else {
            text = holds(r.mode, "auto") ? l(kWaitingText) : r.updateManagerCheck();
        }
    } else if (r.state == QLatin1String("Installing")) {
        text = l(kInstallingText);
    } else if (r.state == QLatin1String("InstalledPendingReboot")) {
        if (same(r.mode, "ondemand") || same(r.mode, "autostage") || same(r.mode, "autodeploy")) {
            // The additional test for "auto" keeps ondemand out of the mode message, since a user
            // in that mode can run the command. So autodeploy with "reboot" allowed is told that
            // the mode is insufficient, while ondemand with the same sub-operations is told to
            // activate.
            text = l(holds(r.subOperations, "reboot") && holds(r.mode, "auto") ? kModeTooLowText : kActivateText);
        } else if (holds(r.subOperations, "ignore") || holds(r.subOperations, "reboot")) {
            text = l(kNone);
        } else {
            // The lower modes were handled above, so autodeployreboot is the one recognised mode
            // left; an unknown mode gives "None".
            text = l(same(r.mode, "autodeployreboot") ? kWaitingText : kNone);
        }
    } else if (r.state == QLatin1String("Activating")) {
        if (same(r.mode, "ondemand")) {
            text = l(same(md.getString(l(kProgram), QStringLiteral("Verify")), "autoVerify") ? kAutoVerifyText
                                                                                             : kVerifyText);
        } else {
            text = l(kNone);
        }
    } else if (r.state == QLatin1String("Activated")) {
        text = l(kActivatedText);
    } else if (r.state == QLatin1String("StageFailed") || r.state == QLatin1String("InstallFailed") ||
               r.state == QLatin1String("ActivateFailed") || r.state == QLatin1String("ScheduleFailed")) {
        // For failed states the text comes from the messages of the request, and an unresolved
        // message is passed on as a nonzero result.
        return messagePath(text);
    }
    // Any other state, an empty or unknown word among them, gives no text.
    return 0;
}

// Finds the text for a failed request: the last qualifying additional message, or else the
// request's own MessageID. If nothing can be resolved it returns 1 and leaves text untouched, so
// collectUserAction sets no label.
int CReport::messagePath(QString& text)
{
    CNUVMetadataInterface& md = *m_metadataInterface;
    const HIntentList messages = md.getHIntentList(l(kSettings), QStringLiteral("AdditionalMessageIDs"));
    const int count = CNUVMetadataInterface::collectMessageIds(messages).size();
    bool kept = false;
    QString keptName;
    bool keptOwn = false;
    QStringList keptArguments;
    // Bounded by both sizes, because the count comes from the collected ids and not from the list
    // being indexed.
    for (int i = 0; i < count && i < messages.size(); ++i) {
        const HSharedPtr& message = messages.at(i);
        bool found = false;
        // A null message yields an empty id and is skipped below, which is why the later use of
        // message needs no check of its own.
        const QString messageId = message.isNull() ? QString() : message->getString(QStringLiteral("MessageID"), found);
        if (messageId.isEmpty()) {
            continue;
        }
        bool own = false;
        const QString name = messageName(messageId, own);
        // Success and failed-dependency messages do not explain the failure, so they never replace
        // a kept one. For a list of A, success, B, the loop ends with B.
        if (name == messageIdName(SC_Success) || name == messageIdName(SC_FailedDependencyComponent)) {
            continue;
        }
        // A later qualifying message replaces an earlier one.
        kept = true;
        keptName = name;
        keptOwn = own;
        keptArguments = message->getStringList(QStringLiteral("MessageArgs"), found);
    }
    QString resolved;
    if (kept) {
        resolved = fillPlaceholders(resolveMessage(keptName, true, !keptOwn), keptArguments);
    } else {
        // The request's message id is a name; a full id is taken by its last part.
        bool own = false;
        const QString name = messageName(md.getString(l(kSettings), QStringLiteral("MessageID")), own);
        // This lookup uses the program's own registry whatever the id's first part says, and takes
        // the resolution without the message.
        resolved = resolveMessage(name, false, false);
    }
    if (resolved.isEmpty()) {
        return 1;
    }
    text = resolved;
    return 0;
}

// Returns the registry file to read, or an empty path if the staging directory is refused or there
// is no adapter. resolveMessage treats the empty path as a failed read.
QString CReport::registryPath(bool fromStagingDirectory)
{
    if (fromStagingDirectory) {
        // The staging directory comes from the controller page: only an allowed one is read.
        QString directory;
        if (!m_metadataInterface->checkStagingDirectory(directory)) {
            return QString();
        }
        return QDir(directory).filePath(l(kUpdateManagerRegistry));
    }
    CRVXAdapter* adapter = m_metadataInterface->rvxInterface()->adapter();
    return adapter == nullptr ? QString() : adapter->dataFilePath(l(kOwnRegistry));
}

// Walks from file to JSON, to the "Messages" object, to the named entry. Each step that fails logs
// its reason and returns an empty text, so callers see one kind of failure. The file is read and
// parsed again on each call.
QString CReport::resolveMessage(const QString& name, bool withMessage, bool fromStagingDirectory)
{
    const QString path = registryPath(fromStagingDirectory);
    QString content;
    if (path.isEmpty() || !CGlobal::readTextFile(content, path)) {
        NUV_ERROR(QStringLiteral("Reading Contents from file %1 failed")
                      .arg(path.isEmpty() ? l(kUpdateManagerRegistry) : path));
        return QString();
    }
    const HSharedPtr registry = CHIntentJson::parseJson(content);
    if (registry.isNull()) {
        NUV_ERROR(QStringLiteral("Could not convert JSON content from %1 to HIntent").arg(path));
        return QString();
    }
    bool found = false;
    const HSharedPtr messages = registry->getObject(QStringLiteral("Messages"), found);
    if (messages.isNull()) {
        NUV_ERROR(QStringLiteral("File %1 does not contain 'Messages' section").arg(path));
        return QString();
    }
    // An empty name skips the lookup and ends in the same error branch as an unknown one.
    const HSharedPtr entry = name.isEmpty() ? HSharedPtr() : messages->getObject(name, found);
    if (entry.isNull()) {
        NUV_ERROR(QStringLiteral("File %1 does not contain %2 code").arg(path, name));
        return QString();
    }
    QString result = entry->getString(QStringLiteral("Resolution"), found);
    if (withMessage) {
        const QString message = entry->getString(QStringLiteral("Message"), found);
        // The two parts are joined directly. A message "Done." with resolution "None" becomes
        // "Done."; with any other resolution, that text follows the message. Without withMessage,
        // "None" is returned as it is.
        result = same(result, kNone) ? message : message + result;
    }
    NUV_INFO(QStringLiteral("Resolution message is%1").arg(result));
    return result;
}

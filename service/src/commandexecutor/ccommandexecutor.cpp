/*
 * Provides what executors share: base answers for optional steps, output to console and log, and
 * the writing of request state and message ids through the metadata interface. A state change
 * clears the old additional ids, writes MessageID and then RequestStatus, adds the additional list
 * and the mode message, and syncs last, so that the sync covers all of them. The writing methods
 * pass hasFacade first, because the metadata interface or the namespace interface behind it may be
 * null.
 */
#include "ccommandexecutor.h"

#include "cglobal.h"
#include "cnuvmetadatainterface.h"
#include "crequeststate.h"
#include "crvxadapter.h"
#include "crvxinterface.h"
#include "namespacename.h"

#include <stdexcept>

namespace {

// "AdditionalMessageIDs" is always written whole with this many entries.
const int kAdditionalMessageCount = 10;

HSharedPtr messageEntry(const QString& messageId, const QStringList& arguments)
{
    HSharedPtr entry(new CHIntent());
    entry->setString(QStringLiteral("MessageID"), messageId);
    // An entry without arguments has no MessageArgs key at all, rather than an empty list.
    if (!arguments.isEmpty()) {
        entry->setStringList(QStringLiteral("MessageArgs"), arguments);
    }
    return entry;
}

bool sameWord(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

} // namespace

CCommandExecutor::CCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface)
    : m_serviceFlag(serviceFlag), m_quietFlag(quietFlag), m_metadataInterface(metadataInterface)
{
}

CCommandExecutor::~CCommandExecutor() = default;

int CCommandExecutor::executeHostPowerOff()
{
    return 1;
}

void CCommandExecutor::prepareForResetServer(int) {}

void CCommandExecutor::setParameters(const HIntentList&) {}

void CCommandExecutor::setFlag(int) {}

int CCommandExecutor::checkActivation()
{
    return 0;
}

void CCommandExecutor::output(const QString& message, bool simplify, bool newline, int kind, AuditKind auditKind)
{
    if (message.isEmpty()) {
        return;
    }
    // Folds line breaks and runs of blanks for console and log alike: "Update\n  done " becomes
    // "Update done".
    const QString text = simplify ? message.simplified() : message;
    // Service and quiet runs lose only the console copy; the logging below does not depend on
    // either flag.
    if (!m_serviceFlag && !m_quietFlag) {
        CGlobal::printToConsole(text, newline);
    }
    // The caller's audit kind counts for OK_INFO alone. A kind outside these three may be printed
    // but is not logged.
    switch (kind) {
    case OK_INFO:
        NUV_LOG(LL_INFO, auditKind, text);
        break;
    case OK_ERROR:
        NUV_LOG(LL_ERROR, AK_NONE, text);
        break;
    case OK_WARNING:
        NUV_LOG(LL_WARN, AK_NONE, text);
        break;
    default:
        break;
    }
}

bool CCommandExecutor::isCommandAllowed()
{
    // Reaching this body ends in an exception, so a missing permission check can't pass for a yes
    // or a no.
    throw std::runtime_error("isCommandAllowed() is not implemented");
}

// Answers the sync's result once state and message are written, 1 when the facade is missing or
// one of these two writes fails, and statusCode itself when it has no message name. Both
// additional lists belong to the caller and may grow here. The unnamed string list is not used.
int CCommandExecutor::setStateAndMessage(const QString& state, int statusCode, QList<StatusCode>& additionalCodes,
                                         bool activatedWithoutDependencies, const QStringList&,
                                         QList<QStringList>& additionalArguments, const QString& updateManagerMessageId)
{
    const QString name = messageIdName(statusCode);
    NUV_INFO(QStringLiteral("retCode=%1").arg(statusCode));
    NUV_INFO(QStringLiteral("messageID=%1").arg(name));
    NUV_INFO(QStringLiteral("AdditionalMessageID count=%1").arg(additionalCodes.size()));
    if (!hasFacade(QStringLiteral("request state %1").arg(state))) {
        return 1;
    }
    // The additional ids are cleared up front because a new list is written further down only when
    // there is something to put in it; ids of the previous state would otherwise stay.
    CNUVMetadataInterface& facade = *m_metadataInterface;
    (void)facade.rvxInterface()->clearAdditionalMessageIds(false);

    // Must come before the final-state step: waitsForUpdateManager reads
    // UpdateSubOperationAllowed, which that step overwrites with "Ignore", and the check would
    // then answer false.
    if (statusCode == SC_ScheduleMissed && sameWord(state, "ScheduleFailed") && waitsForUpdateManager()) {
        additionalCodes.append(SC_WaitingForUpdateManagerInstruction);
        NUV_WARN(
            QStringLiteral("Schedule is missed due to %1").arg(messageIdName(SC_WaitingForUpdateManagerInstruction)));
    }
    if (CRequestState::isFinal(state)) {
        const QString ignore = QStringLiteral("Ignore");
        if (facade.setString(NamespaceName::Settings, QStringLiteral("UpdateSubOperationAllowed"), ignore) == 0) {
            NUV_INFO(QStringLiteral("Update sub operation allowed successfully set to %1").arg(ignore));
        }
    }
    // A code the controller has no message for cannot be shown there: the request stays.
    if (name.isEmpty()) {
        return statusCode;
    }
    // A failed write answers a failure: the code being written may be 34, which callers
    // would take for a state that is in place.
    if (facade.setString(NamespaceName::Settings, QStringLiteral("MessageID"), name) != 0 ||
        facade.setString(NamespaceName::Settings, QStringLiteral("RequestStatus"), state) != 0) {
        // The id is written first and || stops at a failure, so RequestStatus is not touched when
        // MessageID could not be set.
        NUV_INFO(QStringLiteral("Failed to set state & message\n"));
        return 1;
    }
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("State successfully set to %1").arg(state));
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("MessageID successfully set to %1").arg(name));

    if (CRequestState::reportsFailedDependencies(state, activatedWithoutDependencies) &&
        facade.getBool(NamespaceName::SystemInventory, QStringLiteral("HasFailedDependencies"))) {
        additionalCodes.append(SC_FailedDependencyComponent);
        // The lists run parallel: the names belong to this code, not to the first code
        // that had no arguments.
        while (additionalArguments.size() < additionalCodes.size() - 1) {
            // With two codes already there and no arguments, the append above makes three codes;
            // two empty lists are added, and the file names land at index 2 beside their code.
            additionalArguments.append(QStringList());
        }
        additionalArguments.append(failedDependencyArguments(
            facade.getHIntentList(NamespaceName::SystemInventory, QStringLiteral("FailedDependencyComponents"))));
    }
    // A failure to write this list is ignored and does not change the answer, since state and
    // message are already in place.
    if (!additionalCodes.isEmpty() || !updateManagerMessageId.isEmpty()) {
        const HIntentList list = buildAdditionalMessage(additionalCodes, additionalArguments, updateManagerMessageId);
        (void)facade.setHIntentList(NamespaceName::Settings, QStringLiteral("AdditionalMessageIDs"), list);
        NUV_INFO(QStringLiteral("RetCode for messageArgs for additional message id is %1").arg(name));
    }
    // 0 means the state has no mode message; InstallOrStageOccurredViaMode then keeps its earlier
    // value.
    const int modeCode = CRequestState::modeMessageCode(state, m_serviceFlag);
    if (modeCode != 0) {
        (void)facade.setString(NamespaceName::Settings, QStringLiteral("InstallOrStageOccurredViaMode"),
                               messageIdName(modeCode));
    }
    return syncToAppliance();
}

int CCommandExecutor::setStateAndMessage(const QString& state, int statusCode)
{
    // Named locals are needed because the full form takes both lists by non-const reference; codes
    // it adds are still written, but this caller does not see them.
    QList<StatusCode> codes;
    QList<QStringList> arguments;
    return setStateAndMessage(state, statusCode, codes, false, QStringList(), arguments, QString());
}

int CCommandExecutor::setAdditionalMessages(const QList<StatusCode>& codes)
{
    // An empty code list answers 1 and leaves the stored ids alone, instead of overwriting them
    // with blank entries.
    if (codes.isEmpty() || !hasFacade(QStringLiteral("additional message ids"))) {
        return 1;
    }
    const HIntentList list = buildAdditionalMessage(codes, QList<QStringList>(), QString());
    if (m_metadataInterface->setHIntentList(NamespaceName::Settings, QStringLiteral("AdditionalMessageIDs"), list) !=
        0) {
        NUV_INFO(QStringLiteral("Failed to set additional message\n"));
        return 1;
    }
    return syncToAppliance();
}

// Replaces the additional ids with a single progress message. Failures are only logged, as nothing
// is returned, and no sync follows here, unlike in the state and additional-message writers.
void CCommandExecutor::setGranularStatus(int statusCode, const QString& arguments, bool split)
{
    QString messageId;
    CGlobal::buildMessageId(statusCode, messageId);
    if (!hasFacade(QStringLiteral("granular status %1").arg(messageId))) {
        return;
    }
    NUV_INFO(QStringLiteral("Clearing previous Additional Message ID's from NUV Settings \n"));
    (void)m_metadataInterface->rvxInterface()->clearAdditionalMessageIds(false);
    const int rc = m_metadataInterface->addMessageId(messageId, arguments, split);
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("Granular status update  is : %1").arg(messageId));
    if (!arguments.isEmpty()) {
        NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("Granular status Args are : %1").arg(arguments));
    }
    if (rc != 0) {
        NUV_INFO(QStringLiteral("Unable to set granular message \n"));
    }
}

// Builds the list in a fixed order: ombrixErrorMsgId if set, the update manager's id if given,
// then the codes, then blank entries up to ten. With an update manager id alone and two codes,
// entry 0 is the id, 1 and 2 are the codes and 3 to 9 are blank.
HIntentList CCommandExecutor::buildAdditionalMessage(const QList<StatusCode>& codes,
                                                     const QList<QStringList>& arguments,
                                                     const QString& updateManagerMessageId)
{
    HIntentList list;
    if (!ombrixErrorMsgId.isEmpty()) {
        list.append(messageEntry(ombrixErrorMsgId, QStringList()));
    }
    if (!updateManagerMessageId.isEmpty()) {
        NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("XUPadditionalMessageID = %1").arg(updateManagerMessageId));
        list.append(messageEntry(updateManagerMessageId, QStringList()));
    }
    // The bound is the list's size, not i, so leading ids take room from the codes: with both
    // present only the first eight codes fit and later ones are dropped.
    for (int i = 0; list.size() < kAdditionalMessageCount; ++i) {
        if (i >= codes.size()) {
            list.append(messageEntry(QString(), QStringList()));
            continue;
        }
        QString messageId;
        CGlobal::buildMessageId(codes.at(i), messageId);
        NUV_INFO(QStringLiteral("additionalMessageID = %1").arg(messageId));
        // Arguments are matched by the code's index, not by its place in the list; codes beyond
        // the end of the arguments go without.
        list.append(messageEntry(messageId, i < arguments.size() ? arguments.at(i) : QStringList()));
    }
    return list;
}

// Uses the metadata interface unchecked, so callers must have passed hasFacade. The sync's code is
// handed back unchanged; a request changed meanwhile is also shown on the console, other failures
// are only logged.
int CCommandExecutor::syncToAppliance()
{
    const int rc = m_metadataInterface->syncZQToolsToTQ(false, false);
    if (rc == SC_StateChangedInServerSettings) {
        output(QStringLiteral("Operation request was changed unexpectedly while processing previous request"), true,
               true, OK_ERROR, AK_NONE);
    } else if (rc != 0) {
        NUV_ERROR(QStringLiteral("Failed to sync data from NUV namespace to TQ namespace\n"));
    }
    return rc;
}

// True for mode "autodeploy" with sub-operation "Stage", and for "autodeployreboot" with "Stage"
// or "StageDeploy". Other modes containing "Auto", such as "AutoStage", fall through to false.
// Needs a checked facade.
bool CCommandExecutor::waitsForUpdateManager() const
{
    const QString mode = m_metadataInterface->getString(NamespaceName::ZQNUV, QStringLiteral("Mode"));
    const QString subOperation =
        m_metadataInterface->getString(NamespaceName::Settings, QStringLiteral("UpdateSubOperationAllowed"));
    if (!mode.contains(QLatin1String("Auto"), Qt::CaseInsensitive)) {
        return false;
    }
    if (sameWord(mode, "autodeploy")) {
        return sameWord(subOperation, "Stage");
    }
    return sameWord(mode, "autodeployreboot") &&
           (sameWord(subOperation, "Stage") || sameWord(subOperation, "StageDeploy"));
}

QStringList CCommandExecutor::failedDependencyArguments(const HIntentList& components)
{
    QStringList names;
    for (const HSharedPtr& component : components) {
        bool found = false;
        const QString name =
            component.isNull() ? QString() : component->getString(QStringLiteral("ComponentFileName"), found);
        if (found) {
            names.append(name);
        }
    }
    // All names become one argument: "a.bin" and "b.bin" give the single string "a.bin,b.bin".
    // Without a name the list stays empty, so messageEntry leaves MessageArgs out; null components
    // and those lacking the key are skipped.
    return names.isEmpty() ? QStringList() : QStringList(names.join(QLatin1Char(',')));
}

bool CCommandExecutor::hasFacade(const QString& what) const
{
    // Both pointers are tested because callers go on to use rvxInterface() without a check of
    // their own; the text passed in serves only the log line.
    if (m_metadataInterface != nullptr && m_metadataInterface->rvxInterface() != nullptr) {
        return true;
    }
    NUV_ERROR(QStringLiteral("No namespace facade for this executor: %1 not written").arg(what));
    return false;
}

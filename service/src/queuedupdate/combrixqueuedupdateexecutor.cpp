// The task-queue executor's set-up, admission and the helpers its walk and item
// operations share.
#include "combrixqueuedupdateexecutor.h"

#include "cglobal.h"
#include "cinstall.h"
#include "cisotime.h"
#include "clogger.h"
#include "cnuvmetadatainterface.h"
#include "combrixupdatetask.h"
#include "namespacename.h"
#include "updateresultword.h"

#include <QByteArray>

namespace {

// Indexed by command code, so the words must stand in the order of the codes from ApplyUpdate to
// Wait. A word moved here would change the meaning of codes in both directions of the conversion.
const char* const kCommandWords[] = {"ApplyUpdate", "ResetServer",    "HostPoweroff",
                                     "ResetBmc",    "HardPowerCycle", "Wait"};
// Counted in bytes of UTF-8, not in characters.
const int kResultLogBytes = 2048;

bool sameWord(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

QString member(const HSharedPtr& object, const char* name)
{
    bool found = false;
    return object.isNull() ? QString() : object->getString(QLatin1String(name), found);
}

QStringList agentsOf(const HSharedPtr& record)
{
    bool found = false;
    return record.isNull() ? QStringList() : record->getStringList(QStringLiteral("updatableby"), found);
}

// The "MessageId" of the item's "result"; false when it has no result object.
bool resultWord(const HSharedPtr& item, QString& word)
{
    // Logged on each call, so asking isItemFailed() and then isItemRebootRequired() about one item
    // writes its contents twice.
    NUV_INFO(QStringLiteral("Task Queue Item Contents : [%1]").arg(COmbrixUpdateTask::logText(item)));
    bool found = false;
    const HSharedPtr result = item.isNull() ? HSharedPtr() : item->getObject(QStringLiteral("result"), found);
    if (result.isNull()) {
        return false;
    }
    word = result->getString(QStringLiteral("MessageId"), found);
    return true;
}

// The list must hold exactly this one agent. A record with both "Uefi" and "Bmc" therefore belongs
// to neither by this test.
bool isSoleAgent(const HSharedPtr& record, const char* agent)
{
    const QStringList agents = agentsOf(record);
    return agents.size() == 1 && sameWord(agents.first(), agent);
}

} // namespace

// The adapter is handed to the update task made here as well as kept in this object, so it must
// stay valid for as long as either uses it.
COmbrixQueuedUpdateExecutor::COmbrixQueuedUpdateExecutor(
    bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface, CRVXAdapter* rvxAdapter,
    const CCommandExecutorSharedPtr& clearStagingExecutor, const CCommandExecutorSharedPtr& rebootExecutor,
    const CSecurityUtilitySharedPtr& securityUtility, bool rebootAllowedFlag, bool offlineFlag,
    const QString& returnCode)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_rvxAdapter(rvxAdapter),
      m_clearStagingExecutor(clearStagingExecutor), m_rebootExecutor(rebootExecutor),
      m_securityUtility(securityUtility), m_updateTask(new COmbrixUpdateTask(rvxAdapter)),
      m_rebootAllowedFlag(rebootAllowedFlag), m_offlineFlag(offlineFlag), m_returnCode(returnCode),
      m_install(new CInstall()), m_taskPayload(new CHIntent())
{
}

COmbrixQueuedUpdateExecutor::~COmbrixQueuedUpdateExecutor() = default;

// Goes straight to the walk and does not ask isCommandAllowed() itself.
int COmbrixQueuedUpdateExecutor::execute()
{
    return processTaskQueue();
}

// Applies the refusals in a fixed order: no metadata interface, an offline setting in an online
// environment, a running XUP, and last a request state that is not ready. The interface has to be
// checked first because the later steps read their settings through it.
bool COmbrixQueuedUpdateExecutor::isCommandAllowed()
{
    if (!hasFacade(QStringLiteral("the task-queue walk"))) {
        return false;
    }
    // The minimal image's offline switch, as start-up read it from MINISOQUENTAR.
    if (gMiniIsoQuentar) {
        NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("MINISOQUENTAR flag is enabled\n"));
    }
    const QString operationMode =
        m_metadataInterface->getString(NamespaceName::Settings, QStringLiteral("OperationMode"));
    if (!gMiniIsoQuentar && !m_offlineFlag && operationMode == QLatin1String("Offline")) {
        output(QStringLiteral("Deploy Command, Mode is recognised as Offline, but the Environment is Online. "
                              "Command will not proceed"),
               false, true, OK_ERROR, AK_NONE);
        return false;
    }
    // Stands before the requestor test, so a running XUP holds back the OS Administrator too.
    if (CGlobal::isUpdateManagerServiceRunning()) {
        output(QStringLiteral("An instance of XUP is already running. Deployment not allowed"), false, true, OK_INFO,
               AK_NONE);
        return false;
    }
    const QString requestor =
        m_metadataInterface->getString(NamespaceName::ZQNUV, QStringLiteral("OperationRequestor"));
    const QString state = m_metadataInterface->getString(NamespaceName::Settings, QStringLiteral("RequestStatus"));
    // This requestor needs no staged request, so RequestStatus is not looked at.
    if (sameWord(requestor, "OS Administrator")) {
        return true;
    }
    // For other requestors the request must have reached one of these states, in any letter case;
    // "Idle", for example, ends in the refusal below.
    for (const char* allowed : {"Staged", "Installing", "InstalledPendingReboot", "Scheduled"}) {
        if (sameWord(state, allowed)) {
            return true;
        }
    }
    output(QStringLiteral("Operation Requestor is %1 and Request state is %2, not starting deployment until staged "
                          "or installing or scheduled state is reached")
               .arg(requestor, state),
           false, true, OK_INFO, AK_NONE);
    return false;
}

// Ignores letter case, so "wait" gives Wait. Text that matches no word gives OtherCommand, which
// callers must be ready to handle.
int COmbrixQueuedUpdateExecutor::commandFromText(const QString& command)
{
    for (int code = ApplyUpdate; code <= Wait; ++code) {
        if (sameWord(command, kCommandWords[code])) {
            return code;
        }
    }
    return OtherCommand;
}

// The range test guards the array index. OtherCommand becomes "unknown", which commandFromText()
// reads back as OtherCommand; any other number gives a null string.
QString COmbrixQueuedUpdateExecutor::commandToText(int command)
{
    if (command >= ApplyUpdate && command <= Wait) {
        return QLatin1String(kCommandWords[command]);
    }
    return command == OtherCommand ? QStringLiteral("unknown") : QString();
}

int COmbrixQueuedUpdateExecutor::checkScheduleWindow(const HSharedPtr& item)
{
    const QString startText = member(item, "StartAfter");
    const QString expireText = member(item, "Expire");
    // An item without either bound is due at once, and the controller's clock is not asked for.
    if (startText.isEmpty() && expireText.isEmpty()) {
        return InsideWindow;
    }
    // Nothing is applied outside a window this program could not check.
    QDateTime now;
    QDateTime start;
    QDateTime expire;
    if (!controllerNow(now)) {
        NUV_LOG(LL_INFO, AK_SERVICE,
                QStringLiteral("The controller's time cannot be read: the item's window is not checked, the "
                               "item is not yet due"));
        return NotYetDue;
    }
    // An empty bound is not an error: its QDateTime stays invalid, and the tests below take that
    // as no limit on that side.
    if ((!startText.isEmpty() && !CIsoTime::read(startText, start)) ||
        (!expireText.isEmpty() && !CIsoTime::read(expireText, expire))) {
        NUV_LOG(LL_INFO, AK_SERVICE,
                QStringLiteral("The item's window (StartAfter [%1], Expire [%2]) cannot be read: the item is not "
                               "yet due")
                    .arg(startText, expireText));
        return NotYetDue;
    }
    // Expiry is tested before the start. With StartAfter 12:00, Expire 10:00 and a present time of
    // 11:00, the item is expired and not merely waiting. An item whose Expire equals the present
    // time is still inside its window.
    if (expire.isValid() && expire < now) {
        return WindowExpired;
    }
    return start.isValid() && now < start ? NotYetDue : InsideWindow;
}

// Asks the controller once and then carries its time forward by the time passed on the host. A
// reading of 12:00:00 asked for again 2500 ms later gives 12:00:02, since the division drops the
// half second.
bool COmbrixQueuedUpdateExecutor::controllerNow(QDateTime& now)
{
    if (!m_walk.controllerTimeRead) {
        // Set before the attempt, so a failed reading is remembered as well; later items get false
        // without another request for as long as m_walk keeps the flag.
        m_walk.controllerTimeRead = true;
        const QString text = m_metadataInterface->getCurrentControllerTime();
        if (CIsoTime::read(text, m_walk.controllerTime)) {
            // Taken after the answer has arrived, since the time passed is counted from this
            // moment.
            m_walk.controllerTimeReadAt = QDateTime::currentDateTimeUtc();
            // Positive when the controller is ahead: 12:00:30 there against 12:00:00 here gives
            // 30.
            m_walk.controllerAheadSeconds = m_walk.controllerTimeReadAt.secsTo(m_walk.controllerTime);
        } else {
            NUV_ERROR(QStringLiteral("The controller's current time [%1] cannot be read").arg(text));
        }
    }
    if (!m_walk.controllerTime.isValid()) {
        return false;
    }
    // The controller counts whole seconds; so does its clock here, from the one reading.
    now = m_walk.controllerTime.addSecs(m_walk.controllerTimeReadAt.msecsTo(QDateTime::currentDateTimeUtc()) / 1000);
    return true;
}

// Looks for the mark that setPayload() can leave in an item's result log. Without it the answer is
// 1 and the payload is left empty. With it the payload is filled as a failed update and the answer
// is 96, which stateWordForResult() turns into "Exception". Sending the payload is left to the
// caller.
int COmbrixQueuedUpdateExecutor::recoverInterruptedItem(const HSharedPtr& item)
{
    m_taskPayload->clear();
    // The mark counts only at the start of the log, after white space and in any letter case;
    // further inside the text it is ignored.
    if (!member(item, "resultlog").trimmed().startsWith(QLatin1String("!NUV!"), Qt::CaseInsensitive)) {
        return 1;
    }
    setPayload(QStringLiteral("Exception"), QLatin1String(UpdateResultWord::kUpdateFailed), false);
    return 96;
}

// Only 96 gives "Exception"; any other number gives "Complete".
QString COmbrixQueuedUpdateExecutor::stateWordForResult(int result)
{
    return result == 96 ? QStringLiteral("Exception") : QStringLiteral("Complete");
}

bool COmbrixQueuedUpdateExecutor::isSelfUpdate()
{
    return m_metadataInterface->getBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate"));
}

// An item without a result object has not failed. Otherwise its message must contain one of the
// success-like words, so an unknown word counts as a failure. The test looks for the word inside
// the text, so a prefix before it does no harm.
bool COmbrixQueuedUpdateExecutor::isItemFailed(const HSharedPtr& item)
{
    QString word;
    if (!resultWord(item, word)) {
        return false;
    }
    for (const UpdateResultWord::Entry& entry : UpdateResultWord::kAll) {
        if (entry.successLike && word.contains(QLatin1String(entry.word), Qt::CaseInsensitive)) {
            return false;
        }
    }
    return true;
}

bool COmbrixQueuedUpdateExecutor::isItemRebootRequired(const HSharedPtr& item)
{
    QString word;
    return resultWord(item, word) &&
           word.contains(QLatin1String(UpdateResultWord::kSystemResetRequired), Qt::CaseInsensitive);
}

// Answers 0 for an item that is complete or expired, 95 for one in progress, and 1 for the
// remaining states. A pending item gives 1 when pendingCounts is set and 95 when it is not. A null
// item or one without a readable state is taken as Unknown and so gives 1.
int COmbrixQueuedUpdateExecutor::classifyItemState(const HSharedPtr& item, bool pendingCounts)
{
    bool found = false;
    const int state = item.isNull() ? 0 : item->getInt(QStringLiteral("state"), found);
    switch (found ? state : COmbrixUpdateTask::Unknown) {
    case COmbrixUpdateTask::Complete:
    case COmbrixUpdateTask::Expired:
        return 0;
    case COmbrixUpdateTask::InProgress:
        return 95;
    case COmbrixUpdateTask::Pending:
        return pendingCounts ? 1 : 95;
    default:
        return 1;
    }
}

// One matching agent among several is enough, unlike the two tests below: a record with "Uefi" and
// "RuntimeAgent" passes here and fails isUpdatableByUefi().
bool COmbrixQueuedUpdateExecutor::isUpdatableByAgent(const HSharedPtr& record)
{
    for (const QString& agent : agentsOf(record)) {
        if (sameWord(agent, "RuntimeAgent") || sameWord(agent, "XUP/NUV")) {
            return true;
        }
    }
    return false;
}

bool COmbrixQueuedUpdateExecutor::isUpdatableByUefi(const HSharedPtr& record)
{
    return isSoleAgent(record, "Uefi");
}

bool COmbrixQueuedUpdateExecutor::isUpdatableByBmc(const HSharedPtr& record)
{
    return isSoleAgent(record, "Bmc");
}

QString COmbrixQueuedUpdateExecutor::toResultLog(const QString& log)
{
    // The last bytes of the text as it is sent, never half a character.
    QByteArray bytes = log.toUtf8().right(kResultLogBytes);
    int start = 0;
    // Skips UTF-8 continuation bytes, whose top two bits are 10, left over from a character cut in
    // two. An "é" followed by 2047 ASCII letters is 2049 bytes; the cut leaves the second byte of
    // "é" in front, and dropping it leaves 2047.
    while (start < bytes.size() && (static_cast<unsigned char>(bytes.at(start)) & 0xC0) == 0x80) {
        ++start;
    }
    bytes.remove(0, start);
    // Searched after the cut, so a NUL before the kept tail has no effect, while one at its very
    // start leaves an empty log.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0) {
        bytes.truncate(nul);
    }
    return QString::fromUtf8(bytes);
}

// ---- Payload and messages ----

void COmbrixQueuedUpdateExecutor::setPayload(const QString& state, const QString& resultWord, bool marker)
{
    // Adds to what the payload already holds. Members set earlier stay until the payload is
    // cleared, so a ResultLog from a previous call survives one made without the marker.
    m_taskPayload->setString(QStringLiteral("State"), state);
    // This is the text recoverInterruptedItem() looks for when it meets the item again.
    if (marker) {
        m_taskPayload->setString(QStringLiteral("ResultLog"), QStringLiteral("!NUV!"));
    }
    // An empty word leaves a Result set earlier as it was.
    if (!resultWord.isEmpty()) {
        setResultWord(resultWord);
    }
}

// Places the word one level down, as the MessageId of a result object, the same shape resultWord()
// reads from an item.
void COmbrixQueuedUpdateExecutor::setResultWord(const QString& word)
{
    CHIntent result;
    result.setString(QStringLiteral("MessageId"), word);
    m_taskPayload->setObject(QStringLiteral("Result"), &result, true);
}

// Sends the payload as it stands and does not clear it afterwards. A failure is logged here and
// its code still returned, so the caller decides whether to go on.
int COmbrixQueuedUpdateExecutor::patchPayload(const QString& uri)
{
    const int rc = m_updateTask->patchTask(uri, m_taskPayload);
    if (rc != 0) {
        NUV_ERROR(QStringLiteral("Updating task queue item failed with return code %1").arg(rc));
    }
    return rc;
}

void COmbrixQueuedUpdateExecutor::show(const QString& text, AuditKind auditKind)
{
    output(text, false, true, OK_INFO, auditKind);
}

// Differs from show() in its error severity, and it takes no audit kind: such messages go out with
// AK_NONE.
void COmbrixQueuedUpdateExecutor::showError(const QString& text)
{
    output(text, false, true, OK_ERROR, AK_NONE);
}

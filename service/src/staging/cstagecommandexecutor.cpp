/*
 * Decides whether a stage run may begin and records how it ended. The gate reads the request
 * state, operation mode and schedule-related settings through the metadata facade, and refuses at
 * the first condition that does not fit. The closing step first syncs the copied files, then
 * settles the final state, gathers detail codes and writes everything through setStateAndMessage.
 * Both depend on the facade and give up early without it.
 */
#include "cstagecommandexecutor.h"

#include "cglobal.h"
#include "clogger.h"
#include "cnuvmetadatainterface.h"
#include "csyncbatch.h"
#include "namespacename.h"

namespace {

const QString kRequestStatus = QStringLiteral("RequestStatus");

bool sameWord(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// A substring test, unlike sameWord: a value such as "Automatic" also matches "Auto".
bool holds(const QString& text, const char* part)
{
    return text.contains(QLatin1String(part), Qt::CaseInsensitive);
}

} // namespace

CStageCommandExecutor::CStageCommandExecutor(bool serviceFlag, bool quietFlag, CRVXAdapter* rvxAdapter,
                                             CNUVMetadataInterface* metadataInterface,
                                             const CCommandExecutorSharedPtr& clearStagingExecutor,
                                             const CSecurityUtilitySharedPtr& securityUtility, bool offlineFlag,
                                             bool taskQueueFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_rvxAdapter(rvxAdapter),
      m_clearStagingExecutor(clearStagingExecutor), m_securityUtility(securityUtility), m_offlineFlag(offlineFlag),
      m_taskQueueFlag(taskQueueFlag)
{
}

CStageCommandExecutor::~CStageCommandExecutor() = default;

bool CStageCommandExecutor::isCommandAllowed()
{
    if (!hasFacade(QStringLiteral("the stage's state check"))) {
        return false;
    }
    CNUVMetadataInterface& facade = *m_metadataInterface;
    const QString state = facade.getString(NamespaceName::Settings, kRequestStatus);
    const bool offlineMode =
        sameWord(facade.getString(NamespaceName::Settings, QStringLiteral("OperationMode")), "Offline");
    // Only the word "Offline" counts as offline mode, so an empty or unknown OperationMode is
    // treated as online. The flag and the setting must agree, whichever way round they are.
    if (!m_offlineFlag && offlineMode) {
        output(QStringLiteral("Mode is recognised as Offline, but the Environment is Online. Command will not proceed"),
               true, true, OK_ERROR, AK_NONE);
        return false;
    }
    if (m_offlineFlag && !offlineMode) {
        output(QStringLiteral("Mode is recognised as Online but Environment is Offline. Command will not proceed"),
               true, true, OK_ERROR, AK_NONE);
        return false;
    }
    if (m_offlineFlag) {
        NUV_INFO(QStringLiteral("Stage Command, Mode is recognised as Offline"));
    }
    if (!sameWord(state, "Pending") && !sameWord(state, "Staged") && !sameWord(state, "Scheduled")) {
        output(QStringLiteral("Current deploy status is %1. Staging not allowed").arg(state), true, true, OK_INFO,
               AK_NONE);
        return false;
    }
    if (CGlobal::isUpdateManagerServiceRunning()) {
        output(QStringLiteral("An instance of XUP is already running. Staging not allowed"), true, true, OK_INFO,
               AK_NONE);
        return false;
    }
    const QString subOperation = facade.getString(NamespaceName::Settings, QStringLiteral("UpdateSubOperationAllowed"));
    // With a Mode containing "Auto", an empty UpdateSubOperationAllowed ends here, while one
    // containing "Stage" or "Ignore" passes. The state is written back as it was read, so a later
    // attempt still meets the state check above.
    if (holds(facade.getString(NamespaceName::ZQNUV, QStringLiteral("Mode")), "Auto") &&
        !holds(subOperation, "Ignore") && !holds(subOperation, "Stage")) {
        // The controller has not said yet whether this automatic run may stage.
        (void)setStateAndMessage(state, SC_WaitingForUpdateManagerInstruction);
        return false;
    }
    return true;
}

// state is in and out: the caller's variable becomes "Scheduled" when a waiting schedule takes
// over. Returns messageId, or the nonzero result of setStateAndMessage if the write failed.
int CStageCommandExecutor::finishStage(QString& state, const QString& message, int messageId, bool activated,
                                       int detailId, const QStringList& detailArguments,
                                       const QString& updateManagerMessageId)
{
    // Runs before the state is written, so that a recorded "Staged" does not get ahead of the
    // files it stands for.
    syncCopies();
    // The two lists run in parallel: each code needs an entry in arguments at the same index, even
    // an empty one.
    QList<StatusCode> codes;
    QList<QStringList> arguments;
    if (!hasFacade(QStringLiteral("the end state %1").arg(state))) {
        return messageId;
    }
    CNUVMetadataInterface& facade = *m_metadataInterface;
    if (facade.isScheduleWaiting() && state != QLatin1String("Activated") &&
        sameWord(facade.getScheduleStatusDisplayText(), "Waiting")) {
        // Must come before state is overwritten below. For example, "StageFailed" with this option
        // adds the retry code and then ends as "Scheduled".
        if (sameWord(facade.getScheduleOptions(), "StageImmediatelyAndRetryAtDeployTime") &&
            sameWord(state, "StageFailed")) {
            codes.append(SC_RetryStageAtScheduleTime);
            arguments.append(QStringList());
        }
        state = QStringLiteral("Scheduled");
    }
    if (m_hasfaileddependencies && sameWord(state, "StageFailed")) {
        codes.append(SC_FailedDependencyComponent);
        arguments.append(failedDependencyArguments(m_faileddependencycomponents));
    }
    if (detailId != kNoDetail) {
        codes.append(static_cast<StatusCode>(detailId));
        arguments.append(detailArguments);
    }
    const int written =
        setStateAndMessage(state, messageId, codes, activated, QStringList(), arguments, updateManagerMessageId);
    // A failed write also suppresses the closing message, so no end state is announced that was
    // not recorded.
    if (written != 0) {
        return written;
    }
    output(message, true, true, OK_INFO, state == QLatin1String("Staged") ? AK_SERVICE : AK_NONE);
    return messageId;
}

// Does nothing when no batch is current. A failed sync is only logged and leaves the stage result
// unchanged.
void CStageCommandExecutor::syncCopies()
{
    CSyncBatch* copies = CSyncBatch::current();
    std::string error;
    if (copies != nullptr && !copies->sync(error)) {
        NUV_WARN(QStringLiteral("Staged files may not survive a crash: %1").arg(QString::fromStdString(error)));
    }
}

/*
 * Settles a request whose stored state still reads "Staging" or "Installing" although no run is
 * working on it. execute() reads the state, leaves when another run may still own the request, and
 * hands over to one of two branches. The staging branch picks the new state from the schedule; the
 * installing branch looks at what a self-update left behind before it declares a failure. Both
 * write through setStateAndMessage(), and a non-zero answer from it replaces the recovery code as
 * the result.
 */
#include "crecovercommandexecutor.h"

#include "cglobal.h"
#include "cisomounter.h"
#include "cnuvmetadatainterface.h"
#include "czqxupadapter.h"
#include "namespacename.h"

#include <QFileInfo>

namespace {

bool sameWord(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

} // namespace

CRecoverCommandExecutor::CRecoverCommandExecutor(bool serviceFlag, bool quietFlag,
                                                 CNUVMetadataInterface* metadataInterface, CRVXAdapter* rvxAdapter,
                                                 const CCommandExecutorSharedPtr& deployFinishExecutor)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_rvxAdapter(rvxAdapter),
      m_deployFinishExecutor(deployFinishExecutor)
{
}

CRecoverCommandExecutor::~CRecoverCommandExecutor() = default;

bool CRecoverCommandExecutor::isCommandAllowed()
{
    return true;
}

int CRecoverCommandExecutor::execute()
{
    if (!isCommandAllowed() || !hasFacade(QStringLiteral("the recovery"))) {
        return 1;
    }
    const QString state = m_metadataInterface->getString(NamespaceName::Settings, QStringLiteral("RequestStatus"));
    const bool selfUpdate = m_metadataInterface->getBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate"));
    const QString staging = m_metadataInterface->getString(NamespaceName::ZQNUV, QStringLiteral("StagingDirectory"));
    // The state is matched without regard to case, and any word other than these two ends the run
    // with SC_NothingToDo before something is written.
    const bool interruptedStaging = sameWord(state, "Staging");
    if (!interruptedStaging && !sameWord(state, "Installing")) {
        return SC_NothingToDo;
    }
    // An automatic run is the service itself; any other leaves the request to a running one.
    if (m_serviceFlag ? CGlobal::isUpgradeInProgress() : CGlobal::isServiceInstanceRunning()) {
        return SC_NothingToDo;
    }
    return interruptedStaging ? recoverStaging() : recoverInstalling(selfUpdate, staging);
}

int CRecoverCommandExecutor::recoverStaging()
{
    // "StageFailed" holds when no schedule waits or its status is "In Progress". A waiting
    // schedule with status "Waiting" and the option "StageImmediatelyAndRetryAtDeployTime" gives
    // "Scheduled"; a waiting one with another status or option gives "ScheduleFailed".
    QString state = QStringLiteral("StageFailed");
    QList<StatusCode> additional;
    if (m_metadataInterface->isScheduleWaiting() &&
        !sameWord(m_metadataInterface->getScheduleStatusDisplayText(), "In Progress")) {
        if (sameWord(m_metadataInterface->getScheduleStatusDisplayText(), "Waiting") &&
            sameWord(m_metadataInterface->getScheduleOptions(), "StageImmediatelyAndRetryAtDeployTime")) {
            state = QStringLiteral("Scheduled");
            additional << SC_RetryStageAtScheduleTime;
            // The image of the interrupted staging is not wanted until the schedule's retry.
            CIsoMounter mounter(m_rvxAdapter);
            // A failed dismount is only logged; the request still goes back to "Scheduled".
            if (mounter.dismountIso(QStringLiteral("DVD")) == 0) {
                NUV_INFO(QStringLiteral("Dismounting ISO Success\n"));
            } else {
                NUV_ERROR(QStringLiteral("Dismounting ISO failed\n"));
            }
        } else {
            state = QStringLiteral("ScheduleFailed");
            additional << SC_ScheduleMissed;
        }
    }
    QList<QStringList> arguments;
    const int written =
        setStateAndMessage(state, SC_RecoveryStageFailed, additional, false, QStringList(), arguments, QString());
    if (written != 0) {
        return written;
    }
    if (state == QLatin1String("StageFailed")) {
        NUV_INFO(QStringLiteral("Successfully recovered from staging; state set to StageFailed"));
    }
    // The same code answers for all three states, so a caller that needs to tell them apart has to
    // read the stored request state.
    return SC_RecoveryStageFailed;
}

int CRecoverCommandExecutor::failInstalling()
{
    const int written = setStateAndMessage(QStringLiteral("InstallFailed"), SC_RecoveryDeployFailed);
    if (written != 0) {
        return written;
    }
    NUV_INFO(QStringLiteral("Successfully recovered from installing; state set to InstallFailed"));
    return SC_RecoveryDeployFailed;
}

int CRecoverCommandExecutor::recoverInstalling(bool selfUpdate, const QString& stagingDirectory)
{
    // Only a self-update can have left a report or a running update manager to consider; other
    // interrupted installations fail at once.
    if (!selfUpdate) {
        return failInstalling();
    }
    const QString report = CZQXUPAdapter::getInstallDetailsFilePath(CZQXUPAdapter::isDebrandedXup(stagingDirectory));
    // The report is looked for before the running service, so existing results are finished even
    // while that service runs.
    if (QFileInfo::exists(report)) {
        NUV_INFO(QStringLiteral("XUP_InstallDetails.xml exists; running deploy finish as part of recovery\n"));
        if (!m_deployFinishExecutor.isNull()) {
            // The deploy finish decides the request's state; its failures are its own.
            (void)m_deployFinishExecutor->execute();
        }
        return SC_NothingToDo;
    }
    if (CGlobal::isUpdateManagerServiceRunning()) {
        NUV_INFO(QStringLiteral("XUP is running; no recovery needed\n"));
        return SC_NothingToDo;
    }
    const int result = failInstalling();
    // The self-update mark is cleared only once "InstallFailed" is stored. If that write fails the
    // mark stays, and a later run takes the self-update path again.
    if (result == SC_RecoveryDeployFailed) {
        m_metadataInterface->setBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate"), false);
    }
    return result;
}

// What follows a deployment of the update manager: its results in the inventory and the
// request's end state. The deploy-finish executor reaches these with itself as the
// executor that prints and writes the state.
#include "cinstallcommandexecutor.h"

#include "cnuvmetadatainterface.h"
#include "czqtoolssysteminventoryns.h"
#include "czqxupadapter.h"
#include "namespacename.h"
#include "statuscode.h"

namespace {

int deployFailureCode(bool debranded)
{
    return debranded ? SC_XUPDeploymentFailed : SC_ZQXUPDeploymentFailed;
}

// The install-details report into the inventory: the update manager's result.
int recordDeployResults(CNUVMetadataInterface* metadataInterface, const QString& stagingDirectory, bool offlineFlag,
                        bool debranded)
{
    CZQXUPAdapter adapter(stagingDirectory, stagingDirectory, metadataInterface, offlineFlag, debranded);
    CZQToolsSystemInventoryNS inventory;
    const bool read = metadataInterface->getSystemInventory(inventory) == 0;
    const int result = adapter.updateDeployResults(inventory);
    NUV_INFO(QStringLiteral("Return code from XUP %1\n").arg(result));
    inventory.removeMember(QStringLiteral("FailedComponents"));
    if (read && result != XupRunResult::Failed && metadataInterface->setSystemInventoryNamespace(inventory) != 0) {
        NUV_ERROR(QStringLiteral("Failed to update the deployment result in System Inventory namespace\n"));
    }
    return result;
}

// "InstallFailed" with the code: the code when written, else the state writer's answer.
int failDeployment(CCommandExecutor& executor, int code)
{
    const int written = executor.setStateAndMessage(QStringLiteral("InstallFailed"), code);
    if (written != 0) {
        return written;
    }
    executor.output(QStringLiteral("Deployment Failed"), false, true, CCommandExecutor::OK_ERROR, AK_NONE);
    return code;
}

} // namespace

int CInstallCommandExecutor::processDeployResults(CCommandExecutor& executor, CNUVMetadataInterface* metadataInterface,
                                                  CRVXAdapter* /*rvxAdapter*/, CRVXInterface* /*rvxInterface*/,
                                                  bool offlineFlag, bool /*serviceFlag*/, bool rebootFlag,
                                                  const CCommandExecutorSharedPtr& /*registerExecutor*/,
                                                  const CCommandExecutorSharedPtr& rebootExecutor,
                                                  const CCommandExecutorSharedPtr& verifyExecutor)
{
    const QString staging = metadataInterface->getString(NamespaceName::ZQNUV, QStringLiteral("StagingDirectory"));
    const bool debranded = CZQXUPAdapter::isDebrandedXup(staging);
    const int result = recordDeployResults(metadataInterface, staging, offlineFlag, debranded);
    if (result == XupRunResult::SuccessRebootRequired) {
        const int written = executor.setStateAndMessage(QStringLiteral("InstalledPendingReboot"), SC_Success);
        if (written != 0) {
            return written;
        }
        executor.output(QStringLiteral("Deployment successful"), false, true, CCommandExecutor::OK_INFO, AK_NONE);
        executor.output(QStringLiteral("Reboot required"), false, true, CCommandExecutor::OK_INFO, AK_NONE);
        return rebootFlag && !rebootExecutor.isNull() ? rebootExecutor->execute() : SC_Success;
    }
    if (result == XupRunResult::Success || result == XupRunResult::UptoDate) {
        (void)executor.setStateAndMessage(QStringLiteral("Activating"), SC_Success);
        executor.output(QStringLiteral("Deployment successful"), false, true, CCommandExecutor::OK_INFO, AK_NONE);
        const int verified = verifyExecutor.isNull() ? 1 : verifyExecutor->execute();
        if (verified == SC_Success) {
            const int written = executor.setStateAndMessage(QStringLiteral("Activated"), SC_Success);
            return written != 0 ? written : SC_Success;
        }
        const int written = executor.setStateAndMessage(QStringLiteral("ActivateFailed"), verified);
        return written != 0 ? written : SC_ActivationFailed;
    }
    return failDeployment(executor, deployFailureCode(debranded));
}

int CInstallCommandExecutor::failOnDeployTimeout(CCommandExecutor& executor, bool debranded)
{
    executor.output(QStringLiteral("XUP process is still running after 6 hour; timeout happened"), false, true,
                    CCommandExecutor::OK_ERROR, AK_NONE);
    return failDeployment(executor, deployFailureCode(debranded));
}

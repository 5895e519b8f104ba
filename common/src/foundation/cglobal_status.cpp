/*
 * Turns a numeric status code into a textual message id made of a product prefix, the short
 * program version and a symbolic name, joined by dots. buildMessageId takes the prefix from the
 * global gServerSupported and asks messageIdName for the last part, which is looked up in a
 * constant table. Nothing is cached, so a change of gServerSupported shows in the next id built.
 */
#include "cglobal.h"
#include "nuvversion.h"
#include "statuscode.h"

namespace {
// Message ids carry the program's version without its build number.
const char kMessageIdVersion[] = NUV_VERSION_SHORT;

// Pairs a status code with the name that ends its message id. It holds a plain pointer to a string
// literal, so the table has nothing to free.
struct MessageIdEntry
{
    int code;
    // Read as Latin-1 by messageIdName, so a name must stay within that character set.
    const char* name;
};

// The names go into the ids letter for letter, so changing the spelling of one changes what
// readers of the id receive. Order would matter only if a code were listed twice: the search stops
// at the first matching row. A new status code needs a row here to get a name.
const MessageIdEntry kMessageIdNames[] = {
    {SC_ComponentFailedToDeploy, "ComponentFailedToDeploy"},
    {SC_ZQXUPUnSupportedOSError, "ZQXUPUnSupportedOSError"},
    {SC_StateChangedInServerSettings, "StateChangedInServerSettings"},
    {SC_Success, "Success"},
    {SC_ClearStagingFailed, "ClearStagingFailed"},
    {SC_InvalidBaselineUri, "InvalidBaselineUri"},
    {SC_InvalidBaselineUriDetail, "InvalidBaselineUriDetail"},
    {SC_InsufficientDiskSpace, "InsufficientDiskSpace"},
    {SC_InsufficientDiskSpaceDetail, "InsufficientDiskSpaceDetail"},
    {SC_VirtualMediaMountingFailed, "VirtualMediaMountingFailed"},
    {SC_VirtualMediaBusy, "VirtualMediaBusy"},
    {SC_BaselineUriIsNotAnWPK, "BaselineUriIsNotAnWPK"},
    {SC_BaselineUriIsNotAnWPKDetail, "BaselineUriIsNotAnWPKDetail"},
    {SC_FileCopyError, "FileCopyError"},
    {SC_ZQXUPExecutionError, "ZQXUPExecutionError"},
    {SC_ZQXUPInventoryFailed, "ZQXUPInventoryFailed"},
    {SC_ZQXUPDeploymentFailed, "ZQXUPDeploymentFailed"},
    {SC_ZQXUPVersionMismatch, "ZQXUPVersionMismatch"},
    {SC_XupRunningInstanceFound, "XupRunningInstanceFound"},
    {SC_StagingDirectoryValidationFailed, "StagingDirectoryValidationFailed"},
    {SC_StagingDirectoryValidationFailedDetail, "StagingDirectoryValidationFailedDetail"},
    {SC_StagingDirectoryCreationFailed, "StagingDirectoryCreationFailed"},
    {SC_StagingDirectoryCreationFailedDetail, "StagingDirectoryCreationFailedDetail"},
    {SC_StagingTimeOutOccurred, "StagingTimeOutOccurred"},
    {SC_RebootError, "RebootError"},
    {SC_RecoveryStageFailed, "RecoveryStageFailed"},
    {SC_RecoveryDeployFailed, "RecoveryDeployFailed"},
    {SC_UnknownDataInZQServerSettings, "UnknownDataInZQServerSettings"},
    {SC_ScheduleMissed, "ScheduleMissed"},
    {SC_UnsupportedModeForSchedule, "UnsupportedModeForSchedule"},
    {SC_InvalidScheduleTime, "InvalidScheduleTime"},
    {SC_StagedInOnDemandMode, "StagedInOnDemandMode"},
    {SC_StagedInAutoMode, "StagedInAutoMode"},
    {SC_DeployedInOnDemandMode, "DeployedInOnDemandMode"},
    {SC_DeployedInAutoMode, "DeployedInAutoMode"},
    {SC_RetryStageAtScheduleTime, "RetryStageAtScheduleTime"},
    {SC_XUPSecurityVerficationFailed, "XUPSecurityVerficationFailed"},
    {SC_ActivationFailed, "ActivationFailed"},
    {SC_ActivationFailedDetail, "ActivationFailedDetail"},
    {SC_ActivationFailedDueToMissingFiles, "ActivationFailedDueToMissingFiles"},
    {SC_XUPDebrandedVersion, "XUPDebrandedVersion"},
    {SC_XUPPreviousVersion, "XUPPreviousVersion"},
    {SC_InstallFailedDueToMissingFiles, "InstallFailedDueToMissingFiles"},
    {SC_CompSecurityVerficationFailed, "CompSecurityVerficationFailed"},
    {SC_RebootDetectionFailed, "RebootDetectionFailed"},
    {SC_WaitingForUpdateManagerInstruction, "WaitingForUpdateManagerInstruction"},
    {SC_HigherNUVModeIsNeeded, "HigherNUVModeIsNeeded"},
    {SC_OmbrixQueuedUpdatePending, "OmbrixQueuedUpdatePending"},
    {SC_OmbrixQueuedUpdateRebootRequired, "OmbrixQueuedUpdateRebootRequired"},
    {SC_OmbrixQueuedUpdateInProgress, "OmbrixQueuedUpdateInProgress"},
    {SC_OmbrixQueuedUpdateCompleted, "OmbrixQueuedUpdateCompleted"},
    {SC_LegacyAndOmbrixQueuedUpdatesRequested, "LegacyAndOmbrixQueuedUpdatesRequested"},
    {SC_OmbrixQueuedUpdateDisabled, "OmbrixQueuedUpdateDisabled"},
    {SC_XUPExecutionError, "XUPExecutionError"},
    {SC_XUPInventoryFailed, "XUPInventoryFailed"},
    {SC_XUPDeploymentFailed, "XUPDeploymentFailed"},
    {SC_StagedInOnDemandOmbrixQueuedMode, "StagedInOnDemandOmbrixQueuedMode"},
    {SC_StagedInAutoOmbrixQueuedMode, "StagedInAutoOmbrixQueuedMode"},
    {SC_DeployedInOnDemandOmbrixQueuedMode, "DeployedInOnDemandOmbrixQueuedMode"},
    {SC_DeployedInAutoOmbrixQueuedMode, "DeployedInAutoOmbrixQueuedMode"},
    {SC_XUPVersionMismatchInHighSecurityMode, "XUPVersionMismatchInHighSecurityMode"},
    {SC_SystemNotInMaintenanceMode, "SystemNotInMaintenanceMode"},
    {SC_FailedDependencyComponent, "FailedDependencyComponent"},
    {SC_RebootCouldNotBeHonored, "RebootCouldNotBeHonored"},
    {SC_PendingRequestAccepted, "PendingRequestAccepted"},
    {SC_VirtualMediaMountSuccesfull, "VirtualMediaMountSuccesfull"},
    {SC_VirtualMediaMountRetry, "VirtualMediaMountRetry"},
    {SC_CopyingRequiredFiles, "CopyingRequiredFiles"},
    {SC_LaunchXUPStaging, "LaunchXUPStaging"},
    {SC_LaunchXUPInstall, "LaunchXUPInstall"},
    {SC_LaunchXUPVerify, "LaunchXUPVerify"},
    {SC_StageComponent, "StageComponent"},
    {SC_VerifyStagedFiles, "VerifyStagedFiles"},
    {SC_RebootingSystem, "RebootingSystem"},
    {SC_ComponentUptoDate, "ComponentUptoDate"},
    {SC_ShutDownError, "ShutDownError"},
    {SC_ShuttingDown, "ShuttingDown"},
};
} // namespace

// Walks the table from the top and returns at the first row whose code matches, so SC_Success
// yields "Success".
QString messageIdName(int statusCode)
{
    for (const MessageIdEntry& entry : kMessageIdNames) {
        if (entry.code == statusCode) {
            return QString::fromLatin1(entry.name);
        }
    }
    // A code without a row gives a null string, which a caller can tell from a real name with
    // isEmpty().
    return QString();
}

// The result goes to messageId, whose former content is overwritten; the return value is 0
// whatever the code. With a short version of "1.2" and gServerSupported true, SC_Success becomes
// "NUV.1.2.Success".
int CGlobal::buildMessageId(int statusCode, QString& messageId)
{
    // toUpper makes the prefix "NUV" when gServerSupported is true and "ZQNUV" when it is false.
    const QString prefix = QString::fromLatin1(gServerSupported ? "nuv" : "zqnuv").toUpper();
    // For a code without a name the last part is empty, and the id ends with the dot after the
    // version.
    messageId =
        prefix + QLatin1Char('.') + QLatin1String(kMessageIdVersion) + QLatin1Char('.') + messageIdName(statusCode);
    return 0;
}

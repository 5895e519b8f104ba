#include "cclearstagingdirectorycommandexecutor.h"

#include "cglobal.h"
#include "cnuvmetadatainterface.h"
#include "cstagingownership.h"
#include "cstagingpathrule.h"
#include "namespacename.h"
#include "nuvconstants.h"
#include "setkey.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Where an older, branded installation kept the staging directory, and the work
// directory whose "stagingdirectory" replaces it (both as the host sees them).
const char kBrandedStagingDirectory[] = "/opt/zq/zqnuv/stagingdirectory";
const char kWorkDirectory[] = "/opt/nuv/tmp";

const QString kRequestStatus = QStringLiteral("RequestStatus");
const QString kStagingDirectory = QStringLiteral("StagingDirectory");

bool sameWord(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

} // namespace

CClearStagingDirectoryCommandExecutor::CClearStagingDirectoryCommandExecutor(bool serviceFlag, bool quietFlag,
                                                                             CNUVMetadataInterface* metadataInterface,
                                                                             bool companionFlag, bool taskQueueFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface),
      m_metadatacopy(metadataInterface != nullptr ? new CNUVMetadataInterface(*metadataInterface) : nullptr),
      m_companionFlag(companionFlag), m_taskQueueFlag(taskQueueFlag)
{
}

CClearStagingDirectoryCommandExecutor::~CClearStagingDirectoryCommandExecutor() = default;

bool CClearStagingDirectoryCommandExecutor::isCommandAllowed()
{
    if (!m_metadatacopy) {
        NUV_ERROR(QStringLiteral("No namespace facade for the staging cleaner: the request state cannot be read"));
        return false;
    }
    const QString state = m_metadatacopy->getString(NamespaceName::Settings, kRequestStatus);
    bool allowed = true;
    if (sameWord(state, "Staging") || sameWord(state, "Installing") || sameWord(state, "InstalledPendingReboot")) {
        allowed = m_taskQueueFlag;
    } else if (sameWord(state, "Staged")) {
        allowed = m_companionFlag || m_taskQueueFlag;
    }
    if (!allowed) {
        output(
            QStringLiteral("Current deploy status is %1. Staging directory cannot be cleared in this state").arg(state),
            true, true, OK_INFO, AK_NONE);
    }
    return allowed;
}

int CClearStagingDirectoryCommandExecutor::execute()
{
    if (!isCommandAllowed()) {
        return 1;
    }
    QString directory = m_metadatacopy->getString(NamespaceName::ZQNUV, kStagingDirectory);
    NUV_INFO(QStringLiteral("Clearing staging directory %1").arg(directory));
    if (directory.compare(QLatin1String(kBrandedStagingDirectory), Qt::CaseInsensitive) == 0) {
        NUV_INFO(QStringLiteral("Updating branded staging directory to debranded one"));
        directory = QDir(QLatin1String(kWorkDirectory)).filePath(QLatin1String(NuvConstants::StagingDirectoryName));
        NUV_INFO(QStringLiteral("The new staging directory is: %1").arg(directory));
        if (m_metadatacopy->setString(NamespaceName::ZQNUV, kStagingDirectory, directory) != 0) {
            NUV_INFO(QStringLiteral("Failed to update the new staging directory in RVX"));
        }
    }
    const QFileInfo found(CStagingPathRule::hostPath(directory));
    // Another account's link in the system temporary directory is refused below even
    // where it leads nowhere yet: the stage would make the directory there next.
    const bool taken = !directory.isEmpty() && !CStagingOwnership::takenName(directory).isEmpty();
    if (directory.isEmpty() || (!found.isDir() && !taken)) {
        output(QStringLiteral("Clear staging: Staging directory %1 does not exist").arg(directory), true, true,
               OK_ERROR, AK_NONE);
        return 0;
    }
    // The setting is written from outside the host: never empty a system tree, nor
    // anybody else's directory, as root. A link is emptied where it was judged to lead;
    // the link stays.
    QString reached;
    const QString refusal = CStagingOwnership::refusal(directory, CStagingOwnership::Use::Empty, &reached);
    if (!refusal.isEmpty()) {
        NUV_ERROR(QStringLiteral("Staging directory %1 is not cleared: %2")
                      .arg(CGlobal::printableText(directory), CGlobal::printableText(refusal)));
    } else if (CGlobal::recreateDirectory(reached)) {
        // A directory removed and made anew left its name free for a moment: looked at
        // again before the marker makes it the program's.
        const QString taken = CStagingOwnership::takenName(directory);
        const QString again = QFileInfo(CStagingPathRule::hostPath(directory)).canonicalFilePath();
        if (taken.isEmpty() && again == reached) {
            (void)CStagingOwnership::mark(reached);
            output(QStringLiteral("Cleared Staging directory"), true, true, OK_INFO, AK_NONE);
            return 0;
        }
        NUV_ERROR(QStringLiteral("Staging directory %1 is not used after it was cleared: %2")
                      .arg(CGlobal::printableText(directory),
                           CGlobal::printableText(taken.isEmpty() ? QStringLiteral("it leads elsewhere now") : taken)));
    }
    output(QStringLiteral("Failed to clear staging directory"), true, true, OK_ERROR, AK_NONE);
    return 1;
}

bool isSelfUpdateStateKey(int keyIndex, const QString&, bool selfUpdate, bool)
{
    switch (keyIndex) {
    case SK_OPERATIONREQUESTOR:
    case SK_ISSELFUPDATE:
    case SK_SELFUPDATESTATUS:
    case SK_NUVCOMPNAME:
    case SK_ZQXUPPID:
    case SK_REQUESTSTATUS:
    case SK_BASELINEVERSION:
    case SK_VERIFY:
        return selfUpdate;
    default:
        return false;
    }
}

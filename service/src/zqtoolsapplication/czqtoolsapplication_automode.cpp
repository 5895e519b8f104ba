#include "czqtoolsapplication.h"

#include "ccommandexecutorfactory.h"
#include "cexecutorfactorycontext.h"
#include "cglobal.h"
#include "clogger.h"
#include "commandid.h"

#include <QStringList>

namespace {

const QString kProgramNamespace = QStringLiteral("ZQNUV");
const QString kSettingsNamespace = QStringLiteral("Settings");
const QString kOsAdministrator = QStringLiteral("OS Administrator");
bool isAdministrator(const QString& requestor)
{
    return requestor.compare(kOsAdministrator, Qt::CaseInsensitive) == 0;
}

// The request states in which a mode deploys for a requestor other than the host's
// administrator, in the order they are tested.
const QStringList& deployStates(bool withReboot)
{
    static const QStringList deploy = {QStringLiteral("Staged"), QStringLiteral("Installing"),
                                       QStringLiteral("Scheduled")};
    static const QStringList deployReboot = deploy + QStringList{QStringLiteral("InstalledPendingReboot")};
    return withReboot ? deployReboot : deploy;
}

bool isAllowedState(const QString& state, bool withReboot)
{
    for (const QString& allowed : deployStates(withReboot)) {
        if (state.compare(allowed, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

int CZQTOOLSApplication::runAutoModeDecision()
{
    if (CGlobal::isUpgradeInProgress()) {
        return 0;
    }
    const QString mode = m_metadataInterface.getString(kProgramNamespace, QStringLiteral("Mode"));
    if (!mode.contains(QLatin1String("auto"), Qt::CaseInsensitive)) {
        NUV_ERROR(QStringLiteral("Mode is not auto mode, exiting"));
        return 1;
    }
    if (mode.compare(QLatin1String("autostage"), Qt::CaseInsensitive) == 0) {
        // The service never stages by itself: the administrator deploys or changes the mode.
        NUV_INFO(QStringLiteral("auto mode is %1 : nothing to be done").arg(mode));
        NUV_INFO(QStringLiteral("Execute deploy or deployreboot command to deploy the components in the task queue or "
                                "change the auto mode to autodeploy or autodeployreboot."));
        return 0;
    }
    const bool deploy = mode.compare(QLatin1String("autodeploy"), Qt::CaseInsensitive) == 0;
    const bool deployReboot = mode.compare(QLatin1String("autodeployreboot"), Qt::CaseInsensitive) == 0;
    if (!deploy && !deployReboot) {
        NUV_ERROR(QStringLiteral("Unknown Auto mode : %1").arg(mode));
        return 1;
    }

    const CExecutorFactoryContext context(&m_metadataInterface, &m_rvxAdapter, &m_rvxInterface, true, m_isQuentar,
                                          false, true);
    const QString state = m_metadataInterface.getString(kSettingsNamespace, QStringLiteral("RequestStatus"));
    const QString requestor = m_metadataInterface.getString(kProgramNamespace, QStringLiteral("OperationRequestor"));
    if (!isAdministrator(requestor) && !isAllowedState(state, deployReboot)) {
        NUV_INFO(QStringLiteral("Operation Requestor is %1 and Request state is %2, not starting deployment")
                     .arg(requestor, state));
        return 1;
    }
    CCommandExecutorSharedPtr executor;
    if (!CCommandExecutorFactory::createExecutor(context, deployReboot ? CMD_DEPLOYREBOOT : CMD_DEPLOY, HIntentList(),
                                                 executor, false) ||
        executor.isNull()) {
        return 1;
    }
    NUV_INFO(QStringLiteral("Performing deployment\n"));
    return executor->execute();
}

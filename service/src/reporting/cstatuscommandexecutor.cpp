/*
 * Prints to the console either the general report or, with the server-settings flag, the
 * appliance's request and the controller's security mode. The general report is CReport's work
 * alone. In the other case the security state picks the path: "Production" leads to the
 * appliance's lines, whose result depends on whether a task is pending, while another state or a
 * failed read prints two short lines and answers 0.
 */
#include "cstatuscommandexecutor.h"

#include "cglobal.h"
#include "cisomounter.h"
#include "clogger.h"
#include "cnuvmetadatainterface.h"
#include "creport.h"
#include "crvxadapter.h"
#include "crvxinterface.h"

namespace {

bool isPending(const QString& state)
{
    return state.compare(QLatin1String("Pending"), Qt::CaseInsensitive) == 0;
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

} // namespace

CStatusCommandExecutor::CStatusCommandExecutor(bool serviceFlag, bool quietFlag,
                                               CNUVMetadataInterface* metadataInterface, bool offlineFlag,
                                               bool serverSettingsFlag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_offlineFlag(offlineFlag),
      m_serverSettingsFlag(serverSettingsFlag)
{
}

CStatusCommandExecutor::~CStatusCommandExecutor() = default;

bool CStatusCommandExecutor::isCommandAllowed()
{
    return true;
}

int CStatusCommandExecutor::execute()
{
    // Both branches below work through the facade, so a run without one ends here with 1.
    if (!hasFacade(QStringLiteral("the status"))) {
        return 1;
    }
    if (!m_serverSettingsFlag) {
        // What the report finds does not reach the result: 0 is returned once it has been
        // generated.
        CReport report(m_metadataInterface, QString(), false);
        report.generate(m_offlineFlag);
        return 0;
    }
    CRVXAdapter* adapter = m_metadataInterface->rvxInterface()->adapter();
    QString state = QStringLiteral("None");
    // The null test has to stand first, as the adapter is called right after it. A failed read is
    // logged and then treated like a state other than "Production", so the command still prints
    // something and answers 0.
    if (adapter == nullptr || adapter->getSecurityState(state) != 0) {
        NUV_ERROR(QStringLiteral("Unable to fetch Security State from Ombrix.. Proceeding with Non Production mode"));
        printHighSecurityStatus();
        return 0;
    }
    if (state.compare(QLatin1String("Production"), Qt::CaseInsensitive) == 0) {
        return printApplianceStatus();
    }
    printHighSecurityStatus();
    return 0;
}

void CStatusCommandExecutor::printLine(const QString& label, const QString& value)
{
    CGlobal::printToConsole(CReport::formatLine(label, value), true);
}

void CStatusCommandExecutor::printHighSecurityStatus()
{
    // The install set of an offline deploy comes on a USB key.
    QString mountPoint;
    // Both parts are needed: a USB mount point holding installset.json was found, and its path is
    // known.
    const bool installSet =
        CIsoMounter::getUsbMountPoints(mountPoint, {QStringLiteral("installset.json")}) && !mountPoint.isEmpty();
    // With the install set present the line reads "Bios:NA; LocalStorage:NA; Deploy:Pending". BIOS
    // and storage are fixed texts, since no task is read on this path.
    printLine(QStringLiteral("Task Status"),
              QStringLiteral("Bios:NA; LocalStorage:NA; Deploy:") +
                  (installSet ? QStringLiteral("Pending") : QStringLiteral("Uninitialized")));
    printLine(QStringLiteral("Ombrix Security Mode"), QStringLiteral("High Security"));
}

HIntentList CStatusCommandExecutor::applianceTasks() const
{
    // This command takes the direct road, on which nothing has read the appliance's task
    // settings into the namespace interface: read the page itself, so that a pending
    // BIOS or storage task is seen.
    CRVXAdapter* adapter = m_metadataInterface->rvxInterface()->adapter();
    CHIntent page;
    QString etag;
    // A missing adapter or a failed read gives an empty list, so the status lines are still
    // printed, without task entries to draw on.
    if (adapter == nullptr || adapter->getTqTaskSettings(page, etag) != 0) {
        return HIntentList();
    }
    bool found = false;
    return page.getObjectList(QStringLiteral("TaskSettings"), found);
}

int CStatusCommandExecutor::printApplianceStatus()
{
    CRVXInterface* rvx = m_metadataInterface->rvxInterface();
    const COperatingSystemSettingsNS appliance = m_metadataInterface->getTQNamespace();
    // This answer steers two places below: how the force, rewrite and downgrade values are
    // combined, and whether the last two get lines of their own.
    const bool separateOptions = rvx->hasDowngradeAndRewrite();
    bool found = false;
    const HSharedPtr installState = appliance.getObject(QStringLiteral("InstallState"), found);
    if (installState.isNull()) {
        NUV_INFO(QStringLiteral("Unable to read InstallState from zqserversettings namespace"));
        return 0;
    }
    QString deployState = installState->getString(QStringLiteral("State"), found);
    QString baselineUri = appliance.getString(QStringLiteral("BaselineUri"), found);
    bool force = appliance.getBool(QStringLiteral("ForceInstall"), found);
    const QString applianceUri = appliance.getString(QStringLiteral("ApplianceUri"), found);
    const QString installType = appliance.getString(QStringLiteral("InstallType"), found);

    bool rewrite = false;
    bool downgrade = false;
    const HSharedPtr options =
        m_metadataInterface->getHIntent(QStringLiteral("CNUVSettingsData"), QStringLiteral("InstallationOptions"));
    // Without an options object "ForceInstall" stands as read. With one, take Rewrite true and the
    // other two false: a controller with separate options shows "Force Deploy" No, "Downgrade" No
    // and "Rewrite" Yes; one without them folds Rewrite into force and shows just "Force Deploy"
    // Yes.
    if (!options.isNull()) {
        rewrite = options->getBool(QStringLiteral("Rewrite"), found);
        downgrade = options->getBool(QStringLiteral("Downgrade"), found);
        if (separateOptions) {
            force = false;
        } else {
            force = force || rewrite || downgrade;
            rewrite = false;
            downgrade = false;
        }
    }
    printLine(QStringLiteral("Update Manager URL"), applianceUri);
    printLine(QStringLiteral("Deploy Type"), installType);

    QString biosState;
    QString storageState;
    // Fills both states, which are needed twice: for the "Task Status" line and for the verdict at
    // the end.
    CReport::readTaskStates(applianceTasks(), biosState, storageState);
    // The Redfish interface reports a request the appliance has staged or is installing
    // as pending on the offline road.
    if (rvx->adapter() != nullptr && rvx->adapter()->isRedfish() &&
        (deployState.compare(QLatin1String("Staged"), Qt::CaseInsensitive) == 0 ||
         deployState.compare(QLatin1String("Installing"), Qt::CaseInsensitive) == 0)) {
        // The replaced value is printed and also judged below, so over Redfish a "Staged" request
        // makes the command answer 0 instead of depending on the other two tasks.
        deployState = QStringLiteral("Pending");
    }
    printLine(QStringLiteral("Task Status"),
              CReport::taskStatePrefix(biosState, storageState) + QStringLiteral("Deploy:%1").arg(deployState));
    // Masks the credentials in the string itself, so it must come before the line is printed; this
    // is why the URI is not const.
    CGlobal::maskUriCredentials(baselineUri);
    printLine(QStringLiteral("Baseline URI"), baselineUri);
    printLine(QStringLiteral("Force Deploy"), yesNo(!separateOptions && force));
    if (separateOptions && !force) {
        printLine(QStringLiteral("Downgrade"), yesNo(downgrade));
        printLine(QStringLiteral("Rewrite"), yesNo(rewrite));
    }
    printLine(QStringLiteral("Ombrix Security Mode"), QStringLiteral("Production"));
    // One pending task is enough: Deploy "Completed" with LocalStorage "Pending" gives 0. If none
    // is pending, the three states are logged and the answer is 1.
    if (isPending(deployState) || isPending(storageState) || isPending(biosState)) {
        return 0;
    }
    NUV_ERROR(QStringLiteral("Cannot proceed offline update wit Deploy: %1, LocalStorage: %2, Bios: %3")
                  .arg(deployState, storageState, biosState));
    return 1;
}

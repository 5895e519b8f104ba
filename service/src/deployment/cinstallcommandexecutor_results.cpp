// After the update manager's deployment: the results into the inventory and the report
// file, the end state by result, environment, mode and reboot flag, the boot time for
// the reboot detection and the registration for the verification after the reboot.
#include "cinstallcommandexecutor.h"

#include "capplicationservices.h"
#include "cboottime.h"
#include "cglobal.h"
#include "cnuvmetadatainterface.h"
#include "creport.h"
#include "crvxinterface.h"
#include "czqtoolssysteminventoryns.h"
#include "czqxupadapter.h"
#include "namespacename.h"
#include "statuscode.h"

#include <QDateTime>

#include <limits>
#include <stdexcept>

namespace {

// Used both to parse DeployStartTime and to write DeployEndTime, so the two stay comparable. The
// text has no zone and is read as local time, and it holds whole seconds only.
const char kTimeFormat[] = "yyyyMMddhhmmss";
const char kFailedResults[] = "Failed to update deploy results";

// Compares the whole text without regard to case: "AUTODEPLOY" matches "autodeploy", a longer text
// that merely contains the word does not. Where a part is enough, the code uses contains()
// instead.
bool sameWord(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// Fixes the flags and the audit kind for the static operations, which have no executor of their
// own and print through the one they are given.
void say(CCommandExecutor& executor, const QString& text, int kind = CCommandExecutor::OK_INFO)
{
    executor.output(text, true, true, kind, AK_NONE);
}

// A member of the controller's copy of a page. A page without it reads as the fallback,
// with one WARN line: the request's state is already written, and a missing member of a
// hand-edited page must not end the command half-way.
template <typename T, typename Read>
T controllerValue(CRVXInterface* rvxInterface, const char* member, const T& fallback, const QString& fallbackText,
                  Read read)
{
    // Without an interface the fallback is taken silently and the read callable is never run, so
    // the callers' lambdas may use the pointer unchecked.
    if (rvxInterface == nullptr) {
        return fallback;
    }
    QString etag;
    try {
        // The read has to run inside the try block. Only std::runtime_error and its subclasses
        // become the fallback; other exceptions pass on to the caller.
        return read(QLatin1String(member), etag);
    } catch (const std::runtime_error& error) {
        NUV_WARN(QStringLiteral("%1; taken as %2").arg(QString::fromLocal8Bit(error.what()), fallbackText));
        return fallback;
    }
}

// Passes the companion's own code through. A null companion counts as a failure with 1, so a
// missing verifier ends in "ActivateFailed" and not in "Activated".
int companionAnswer(const CCommandExecutorSharedPtr& companion, const char* what)
{
    if (companion.isNull()) {
        NUV_ERROR(QStringLiteral("No %1 executor in this chain").arg(QLatin1String(what)));
        return 1;
    }
    return companion->execute();
}

} // namespace

// The path is used only when the check accepts it; whatever a refused check left in it is dropped.
// Callers test for the empty result before they ask whether the directory is debranded.
QString CInstallCommandExecutor::stagingPath(CNUVMetadataInterface* metadataInterface)
{
    QString path;
    return metadataInterface->checkStagingDirectory(path) ? path : QString();
}

// Records the update manager's result first, then branches on it: reboot required, success or up
// to date, and everything else as a failed install. A non-zero answer from a state write takes
// precedence over the deployment's own code on these paths.
int CInstallCommandExecutor::processDeployResults(CCommandExecutor& executor, CNUVMetadataInterface* metadataInterface,
                                                  CRVXAdapter* rvxAdapter, CRVXInterface* rvxInterface,
                                                  bool offlineFlag, bool serviceFlag, bool rebootFlag,
                                                  const CCommandExecutorSharedPtr& registerExecutor,
                                                  const CCommandExecutorSharedPtr& rebootExecutor,
                                                  const CCommandExecutorSharedPtr& verifyExecutor)
{
    // The import comes before the results are recorded. Its answer is discarded, so a failed
    // import does not stop the processing; without application services it is skipped.
    if (executor.applicationServices() != nullptr) {
        (void)executor.applicationServices()->importInstallingBackup(serviceFlag, metadataInterface, rvxAdapter,
                                                                     rvxInterface, offlineFlag);
    }
    const QString staging = stagingPath(metadataInterface);
    QString summary;
    QStringList failedNames;
    // The result picks the branch below, and failedNames matters only to the failure branch. The
    // summary gets text only when the inventory could not be updated.
    const int result = recordDeployResults(staging, offlineFlag, metadataInterface, summary, failedNames);
    say(executor, summary);

    if (result == XupRunResult::SuccessRebootRequired) {
        int written = 0;
        if (offlineFlag) {
            NUV_INFO(QStringLiteral(
                "Deploy finished, putting the F/W deployment status to ACTIVATED since Mode is Offline"));
            // recordActivationResults sets the summary only when it cannot read the inventory.
            // Without the clear, the deploy text already printed would be printed a second time.
            summary.clear();
            (void)recordActivationResults(staging, metadataInterface, summary);
            say(executor, summary);
            // Stored before the state changes, so the boot time is in place for the later reboot
            // detection by the time the new state can be seen.
            saveLastBootUptime(metadataInterface);
            written = executor.setStateAndMessage(QStringLiteral("Activated"), SC_Success);
            // When the state cannot be written, nothing after it runs: no success text, report,
            // registration or reboot. Offline still waits, since the inventory results may already
            // be there to read.
            if (written != 0) {
                waitForInventoryReader(rvxInterface);
                return written;
            }
        } else {
            saveLastBootUptime(metadataInterface);
            const QString subOperation =
                metadataInterface->getString(NamespaceName::Settings, QStringLiteral("UpdateSubOperationAllowed"));
            const QString mode = metadataInterface->getString(NamespaceName::ZQNUV, QStringLiteral("Mode"));
            int code = SC_Success;
            // Changes only the code that goes with the state, which is "InstalledPendingReboot"
            // either way. Whether the reboot companion runs is decided further down by rebootFlag
            // alone. Mode "AutoDeploy" with an allowed sub-operation containing "Reboot" gives
            // SC_HigherNUVModeIsNeeded.
            if (sameWord(mode, "autodeploy") && subOperation.contains(QLatin1String("reboot"), Qt::CaseInsensitive)) {
                NUV_INFO(QStringLiteral("Higher NUV mode is needed to perform reboot"));
                code = SC_HigherNUVModeIsNeeded;
            }
            written = executor.setStateAndMessage(QStringLiteral("InstalledPendingReboot"), code);
            if (written != 0) {
                return written;
            }
        }
        say(executor, QStringLiteral("Deployment successful"));
        say(executor, QStringLiteral("Reboot required"));
        summary.clear();
        writeDeploySummary(metadataInterface, summary);
        say(executor, summary);
        summary.clear();
        // Has to follow the state write, because it reads RequestStatus back, and has to precede
        // the reboot companion, which may take the host down. Offline the state is "Activated" by
        // now, which does not qualify for registration.
        registerForAutoVerify(metadataInterface, summary, registerExecutor, rvxInterface);
        say(executor, summary);
        // With the flag set, the reboot companion's answer becomes the result of the whole
        // processing, even though the deployment itself succeeded.
        const int answer = rebootFlag ? companionAnswer(rebootExecutor, "reboot") : static_cast<int>(SC_Success);
        if (offlineFlag) {
            waitForInventoryReader(rvxInterface);
        }
        return answer;
    }

    // An up-to-date system takes the same way as a fresh deployment, including the verification
    // online.
    if (result == XupRunResult::Success || result == XupRunResult::UptoDate) {
        if (offlineFlag) {
            NUV_INFO(QStringLiteral(
                "Deploy finished, putting the F/W deployment status to ACTIVATED since Mode is Offline"));
            summary.clear();
            (void)recordActivationResults(staging, metadataInterface, summary);
            say(executor, summary);
            // Offline goes straight to "Activated" without the verify companion, and waits for the
            // reader whether or not the state was written.
            const int written = executor.setStateAndMessage(QStringLiteral("Activated"), SC_Success);
            waitForInventoryReader(rvxInterface);
            return written;
        }
        (void)executor.setStateAndMessage(QStringLiteral("Activating"), SC_Success);
        NUV_INFO(QStringLiteral("reboot not required"));
        NUV_INFO(QStringLiteral("verifying before moving the state to activated"));
        say(executor, QStringLiteral("Deployment successful"));
        summary.clear();
        writeDeploySummary(metadataInterface, summary);
        say(executor, summary);
        // The request stays in "Activating" while the verifier runs; its answer alone decides
        // between "Activated" and "ActivateFailed".
        const int verified = companionAnswer(verifyExecutor, "verify");
        if (verified == SC_Success) {
            const int written = executor.setStateAndMessage(QStringLiteral("Activated"), SC_Success);
            return written == 0 ? static_cast<int>(SC_Success) : written;
        }
        // The verifier's own code goes into the state message, while the caller gets
        // SC_ActivationFailed. A verifier that answers 1 is thus recorded as 1 but returned as
        // SC_ActivationFailed.
        const int written = executor.setStateAndMessage(QStringLiteral("ActivateFailed"), verified);
        return written == 0 ? static_cast<int>(SC_ActivationFailed) : written;
    }

    // Every remaining result lands here. An empty staging path counts as not debranded, which
    // selects the failure code 48 instead of 103.
    const bool debranded = !staging.isEmpty() && CZQXUPAdapter::isDebrandedXup(staging);
    NUV_INFO(QStringLiteral("Failed Components are ") + failedNames.join(QLatin1Char(',')));
    const int answer = failInstall(executor, debranded, result, failedNames);
    if (offlineFlag) {
        waitForInventoryReader(rvxInterface);
    }
    return answer;
}

int CInstallCommandExecutor::recordDeployResults(const QString& stagingDirectory, bool offlineFlag,
                                                 CNUVMetadataInterface* metadataInterface, QString& summary,
                                                 QStringList& failedNames)
{
    const bool debranded = !stagingDirectory.isEmpty() && CZQXUPAdapter::isDebrandedXup(stagingDirectory);
    CZQXUPAdapter adapter(stagingDirectory, stagingDirectory, metadataInterface, offlineFlag, debranded);
    CZQToolsSystemInventoryNS inventory;
    // A failed read does not end the function, because the caller still needs the update manager's
    // result. It only prevents the write-back below.
    const bool read = metadataInterface->getSystemInventory(inventory) == 0;

    bool found = false;
    const QDateTime start = QDateTime::fromString(inventory.getString(QStringLiteral("DeployStartTime"), found),
                                                  QLatin1String(kTimeFormat));
    const QDateTime now = QDateTime::currentDateTime();
    // Milliseconds are cut to whole seconds: 90500 ms between start and end gives 90. A missing or
    // unreadable start time gives 0.
    const qint64 total = start.isValid() ? start.msecsTo(now) / 1000 : 0;
    const QString end = now.toString(QLatin1String(kTimeFormat));
    inventory.setLongLong(QStringLiteral("TotalDeployTimeInSecs"), total);
    inventory.setString(QStringLiteral("DeployEndTime"), end);
    NUV_INFO(QStringLiteral("Deploy End time - %1").arg(end));
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("Total Deploy time - %1").arg(total));

    const int result = adapter.updateDeployResults(inventory);
    NUV_INFO(QStringLiteral("Return code from XUP %1\n").arg(result));
    // The member only carries the names from the adapter to the caller. It is removed before the
    // write so that it does not end up in the stored inventory.
    if (inventory.hasMember(QStringLiteral("FailedComponents"))) {
        failedNames = inventory.getStringList(QStringLiteral("FailedComponents"), found);
        inventory.removeMember(QStringLiteral("FailedComponents"));
    }
    // Writing after a failed read would replace the stored inventory with one holding little more
    // than this run's values. A Failed result also leaves the stored one untouched, deploy times
    // included.
    if (read) {
        if (result == XupRunResult::Failed) {
            summary = QLatin1String(kFailedResults);
            NUV_ERROR(QStringLiteral("Failed to update the System Inventory name space after deploy\n"));
        } else if (metadataInterface->setSystemInventoryNamespace(inventory) != 0) {
            summary = QLatin1String(kFailedResults);
            NUV_ERROR(QStringLiteral("Failed to update the deployment result in System Inventory namespace\n"));
        }
    }
    // Flushed before returning, since the caller may go on to reboot the host.
    if (gLogger != nullptr) {
        gLogger->flushAudit();
    }
    return result;
}

int CInstallCommandExecutor::recordActivationResults(const QString& stagingDirectory,
                                                     CNUVMetadataInterface* metadataInterface, QString& summary)
{
    CZQXUPAdapter adapter(stagingDirectory, stagingDirectory, metadataInterface, false, false);
    CZQToolsSystemInventoryNS inventory;
    const int read = metadataInterface->getSystemInventory(inventory);
    if (read != 0) {
        summary = QStringLiteral("Failed to update activation results");
        NUV_ERROR(QStringLiteral("Failed to read the System Inventory name space\n"));
        return read;
    }
    const int updated = adapter.updateActivationResults(inventory, false);
    // Returns before the write, so a failed update leaves the stored inventory as it was.
    if (updated != 0) {
        return updated;
    }
    const int written = metadataInterface->setSystemInventoryNamespace(inventory);
    if (written != 0) {
        NUV_ERROR(QStringLiteral("Failed to update the System Inventory name space after activation\n"));
    }
    return written;
}

void CInstallCommandExecutor::saveLastBootUptime(CNUVMetadataInterface* metadataInterface)
{
    // The same text form is stored for known and unknown boot times, the latter as an empty
    // string. A failed store is ignored and does not affect the deployment's outcome.
    const QString boot = CBootTime::recordText(CBootTime::lastBoot());
    NUV_INFO(QStringLiteral("Last boot uptime detected as %1. Saving it in RVX\n").arg(boot));
    (void)metadataInterface->setString(NamespaceName::ZQNUV, QStringLiteral("LastBootUptime"), boot);
}

void CInstallCommandExecutor::registerForAutoVerify(CNUVMetadataInterface* metadataInterface, QString& summary,
                                                    const CCommandExecutorSharedPtr& registerExecutor,
                                                    CRVXInterface* rvxInterface)
{
    const QString fallback = QStringLiteral("noAutoVerify");
    // A missing interface or member yields "noAutoVerify", which fails the test below, so the
    // service is registered only on an explicit request.
    const QString verify =
        controllerValue(rvxInterface, "Verify", fallback, fallback, [&](const QString& member, QString& etag) {
            return rvxInterface->getString(NamespaceName::ZQNUV, member, etag);
        });
    NUV_INFO(QStringLiteral("auto verify is :%1 \n").arg(verify));
    const QString mode = metadataInterface->getString(NamespaceName::ZQNUV, QStringLiteral("Mode"));
    const QString state = metadataInterface->getString(NamespaceName::Settings, QStringLiteral("RequestStatus"));
    NUV_INFO(QStringLiteral("status is :%1 \n").arg(state));
    // All three conditions must hold: an on-demand mode, matched as a part of the text, the exact
    // word autoVerify, and a state that still awaits activation. Otherwise the summary stays as
    // the caller passed it.
    if (!mode.contains(QLatin1String("ondemand"), Qt::CaseInsensitive) || !sameWord(verify, "autoVerify") ||
        !(sameWord(state, "InstalledPendingReboot") || sameWord(state, "Activating"))) {
        return;
    }
    summary = QStringLiteral("Registering NUV service for autoVerification");
    // A failed registration only leaves out the log line; the caller is not told and carries on
    // with the reboot.
    if (companionAnswer(registerExecutor, "register") == 0) {
        NUV_INFO(QStringLiteral("Successfully installed the service"));
    }
}

void CInstallCommandExecutor::waitForInventoryReader(CRVXInterface* rvxInterface)
{
    // In 64 bits throughout: a page's value beyond 32 bits is not cut to its low half, and
    // a wait beyond 24 days is not cut to that.
    const qlonglong seconds =
        controllerValue(rvxInterface, "WaitTimeInSeconds", qlonglong(0), QStringLiteral("0"),
                        [&](const QString& member, QString& etag) {
                            return rvxInterface->getLongLong(NamespaceName::Settings, member, etag);
                        });
    NUV_INFO(QStringLiteral("Waiting for %1 seconds for the client to read system inventory results").arg(seconds));
    // Limited before the multiplication, so that the product cannot overflow 64 bits. Zero and
    // negative values give no wait.
    qint64 ms = seconds > 0 ? qMin<qint64>(seconds, std::numeric_limits<qint64>::max() / 1000) * 1000 : 0;
    // The sleep takes an int, so long waits are split. 3000000 seconds are 3000000000 ms: first
    // 2147483647, then the remaining 852516353.
    while (ms > 0) {
        const int part = static_cast<int>(qMin<qint64>(ms, std::numeric_limits<int>::max()));
        CGlobal::sleepMilliseconds(part);
        ms -= part;
    }
}

void CInstallCommandExecutor::writeDeploySummary(CNUVMetadataInterface* metadataInterface, QString& summary)
{
    summary = CReport::writeDeployResults(metadataInterface);
}

// Builds the message from one of two sources: the component names when a component failed to run,
// or the update manager's last error id for any other result. The other source stays empty.
int CInstallCommandExecutor::failInstall(CCommandExecutor& executor, bool debranded, int resultCode,
                                         const QStringList& failedNames)
{
    const int code = debranded ? SC_XUPDeploymentFailed : SC_ZQXUPDeploymentFailed;
    QList<StatusCode> codes;
    QList<QStringList> arguments;
    QString updateManagerId;
    if (resultCode == XupRunResult::FailedToRunComponent) {
        codes << SC_ComponentFailedToDeploy;
        // Each code has one argument list at the same position, so an entry is added even without
        // names. Two names "A" and "B" become the single argument "A,B".
        arguments << (failedNames.isEmpty() ? QStringList() : QStringList(failedNames.join(QLatin1Char(','))));
    } else {
        updateManagerId = CZQXUPAdapter::getExecutionDetailsError();
    }
    const int written = executor.setStateAndMessage(QStringLiteral("InstallFailed"), code, codes, false, QStringList(),
                                                    arguments, updateManagerId);
    // The state write's own error is returned, and the closing text is not printed for a failure
    // that was not recorded.
    if (written != 0) {
        return written;
    }
    say(executor, QStringLiteral("Deployment Failed"), CCommandExecutor::OK_ERROR);
    return code;
}

int CInstallCommandExecutor::failOnDeployTimeout(CCommandExecutor& executor, bool debranded)
{
    // Printed before the state is written, so the reason appears even when that write fails.
    say(executor, QStringLiteral("XUP process is still running after 6 hour; timeout happened"),
        CCommandExecutor::OK_ERROR);
    const int code = debranded ? SC_XUPDeploymentFailed : SC_ZQXUPDeploymentFailed;
    // Carries neither component codes nor an update manager error id, unlike failInstall, but uses
    // the same pair of failure codes.
    const int written = executor.setStateAndMessage(QStringLiteral("InstallFailed"), code);
    if (written != 0) {
        return written;
    }
    say(executor, QStringLiteral("Deployment Failed"), CCommandExecutor::OK_ERROR);
    return code;
}

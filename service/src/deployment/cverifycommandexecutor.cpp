/*
 * Decides whether a finished deployment counts as activated and stores the verdict. One Run record
 * travels through execute(): it collects the staging directory, service state and old mark, then
 * goes the forced way, straight to check(), or through detectReboot() first. The "Verify" mark
 * guards the sequence: it reads "verifying" during the work, "noVerify" after a check or a forced
 * run, and gets its earlier value back when no reboot is found. isCommandAllowed() reads that
 * mark, so each way out has to leave it right for the next run.
 */
#include "cverifycommandexecutor.h"

#include "cboottime.h"
#include "cglobal.h"
#include "cnuvmetadatainterface.h"
#include "czqtoolssysteminventoryns.h"
#include "czqxupadapter.h"
#include "namespacename.h"
#include "statuscode.h"

namespace {

// "RequestStatus" is kept in the Settings namespace, the other two keys in ZQNUV.
const QString kRequestStatus = QStringLiteral("RequestStatus");
const QString kVerify = QStringLiteral("Verify");
const QString kLastBoot = QStringLiteral("LastBootUptime");

bool sameWord(const QString& text, const char* word)
{
    return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

} // namespace

// A null interface is tolerated here and leaves m_metadata null; isCommandAllowed() then refuses
// before the other methods dereference it.
CVerifyCommandExecutor::CVerifyCommandExecutor(bool serviceFlag, bool quietFlag,
                                               CNUVMetadataInterface* metadataInterface,
                                               const CCommandExecutorSharedPtr& deregisterExecutor,
                                               const CZQToolsServiceManagerSharedPtr& serviceManager, bool deployFlag,
                                               bool forceflag)
    : CCommandExecutor(serviceFlag, quietFlag, metadataInterface), m_deregisterExecutor(deregisterExecutor),
      m_serviceManager(serviceManager), m_deployFlag(deployFlag), m_forceflag(forceflag),
      m_metadata(metadataInterface == nullptr ? nullptr : new CNUVMetadataInterface(*metadataInterface))
{
}

CVerifyCommandExecutor::~CVerifyCommandExecutor() = default;

void CVerifyCommandExecutor::print(const QString& text, int kind)
{
    output(text, true, true, kind, AK_NONE);
}

// The mark outranks the request state: with "noVerify" stored, even a request in "Activating" is
// refused. An empty or other mark leaves the decision to the state.
bool CVerifyCommandExecutor::isCommandAllowed()
{
    if (m_metadata == nullptr) {
        NUV_ERROR(QStringLiteral("No namespace facade: the verification cannot run"));
        return false;
    }
    const QString state = m_metadata->getString(NamespaceName::Settings, kRequestStatus);
    (void)m_metadata->syncFromRVXToDB(true, true);
    const QString mark = m_metadata->getString(NamespaceName::ZQNUV, kVerify);
    NUV_INFO(QStringLiteral("auto verify value is : %1 \n").arg(mark));
    if (sameWord(mark, "noVerify")) {
        print(QStringLiteral("Verify command is not allowed as verification is already performed"));
        return false;
    }
    if (sameWord(mark, "verifying")) {
        print(QStringLiteral("Verify command is not allowed when verification is in progress"));
        return false;
    }
    // "Activated" is admitted although nothing is left to verify, because execute() then still
    // deregisters the on-demand service.
    if (sameWord(state, "InstalledPendingReboot") || sameWord(state, "Activating") || sameWord(state, "Activated")) {
        return true;
    }
    print(QStringLiteral("Current deploy status is %1. Verify command is not allowed").arg(state));
    return false;
}

int CVerifyCommandExecutor::execute()
{
    Run run;
    if (!isCommandAllowed()) {
        run.result = SC_StateNotAllowed;
    } else {
        CNUVMetadataInterface& facade = *m_metadata;
        (void)facade.checkStagingDirectory(run.staging);
        const QString state = facade.getString(NamespaceName::Settings, kRequestStatus);
        run.result = m_serviceManager.isNull() ? static_cast<int>(CZQToolsServiceManager::NotRegistered)
                                               : m_serviceManager->queryState();
        // A substring match without regard to case, so a longer mode text that contains the word
        // counts as on demand too.
        run.onDemand = facade.getString(NamespaceName::ZQNUV, QStringLiteral("Mode"))
                           .contains(QLatin1String("onDemand"), Qt::CaseInsensitive);
        // Derived now because run.result carries the service state only until a later step
        // overwrites it. Both a running and a stopped service count as registered.
        run.registered = run.result == CZQToolsServiceManager::Running || run.result == CZQToolsServiceManager::Stopped;

        if (sameWord(state, "Activated")) {
            deregisterService(run);
        } else {
            // The old mark is saved before "verifying" replaces it, since detectReboot() may have
            // to put it back.
            run.mark = facade.getString(NamespaceName::ZQNUV, kVerify);
            NUV_INFO(facade.setString(NamespaceName::ZQNUV, kVerify, QStringLiteral("verifying")) == 0
                         ? QStringLiteral("successfully set verify field to verifying")
                         : QStringLiteral("Failed to set verify field to verifying"));
            // Runs ahead of the verification so that the verdict of check() replaces the
            // deregistration's answer; the other order would hide a failed activation behind it.
            deregisterService(run);
            if (m_deployFlag) {
                NUV_INFO(QStringLiteral("Verifying before moving the state to activated"));
            }
            // Force wins over the deploy flag. The deploy flag in turn short-circuits the
            // condition, so a verification within a deployment never compares boot times.
            if (m_forceflag) {
                run.result = forceActivation(run);
            } else if (m_deployFlag || detectReboot(run)) {
                run.result = check(run);
            }
            if (run.checked) {
                finishCheck(run);
            }
            // Has to follow the check, which fills run.debranded, and is skipped without a staging
            // directory to gather from.
            if (facade.getBool(NamespaceName::Settings, QStringLiteral("SaveLogs")) && !run.staging.isEmpty()) {
                QString archive;
                (void)CZQXUPAdapter::gatherlogs(QStringLiteral("Verify"), true, true, run.staging, archive, false,
                                                run.debranded);
            }
            (void)facade.setString(NamespaceName::ZQNUV, QStringLiteral("NUVCompName"), QString());
        }
    }
    if (gLogger != nullptr) {
        gLogger->flushAudit();
    }
    return run.result;
}

// Looks at neither files, components nor boot time. setStateAndMessage() is called only after the
// direct write of the status succeeded, and its answer then decides between SC_Success and
// SC_ActivationFailed.
int CVerifyCommandExecutor::forceActivation(Run& run)
{
    int result = run.result;
    if (m_metadata->setString(NamespaceName::Settings, kRequestStatus, QStringLiteral("Activated")) == 0) {
        if (setStateAndMessage(QStringLiteral("Activated"), SC_Success) == 0) {
            print(QStringLiteral("Force Verification successful"));
            result = SC_Success;
        } else {
            print(QStringLiteral("Verification failed"));
            result = SC_ActivationFailed;
        }
    }
    // The forced way is a verification too: a later "VERIFY" finds it done.
    if (m_metadata->setString(NamespaceName::ZQNUV, kVerify, QStringLiteral("noVerify")) == 0) {
        NUV_INFO(QStringLiteral("successfully set verify field to noverify\n"));
    }
    return result;
}

// Goes from cheap evidence to costly: presence of files and components first, then the update
// manager's own verify run. Each failure stores "ActivateFailed" with its reason, and if that
// write fails the writer's answer is returned instead.
int CVerifyCommandExecutor::check(Run& run)
{
    CNUVMetadataInterface& facade = *m_metadata;
    // Set before the first early return, so that execute() calls finishCheck() after a failed
    // check as well as after a successful one.
    run.checked = true;
    const bool stagingPresent = !run.staging.isEmpty();
    run.debranded = stagingPresent && CZQXUPAdapter::isDebrandedXup(run.staging);
    CZQXUPAdapter adapter(run.staging, run.staging, m_metadata.get(), false, run.debranded);

    // Starts as true so that an unreadable inventory counts as missing components and fails the
    // activation.
    bool componentsMissing = true;
    CZQToolsSystemInventoryNS inventory;
    if (facade.getSystemInventory(inventory) == 0) {
        QStringList excluded;
        if (sameWord(facade.getString(NamespaceName::ZQNUV, QStringLiteral("SelfUpdateStatus")), "Completed")) {
            // Leaves a completed self-update out of the comparison. The name has to be read here
            // because execute() clears "NUVCompName" at its end.
            excluded << facade.getString(NamespaceName::ZQNUV, QStringLiteral("NUVCompName"));
        }
        componentsMissing = adapter.compareComponents(inventory, excluded);
    }
    setGranularStatus(SC_VerifyStagedFiles, QString(), true);
    const int files = adapter.compareZQXUPFiles();
    const int version = adapter.getXupVersion();
    // One failing condition is enough: with components present and both answers 0, an empty
    // staging path still ends in "ActivateFailed".
    if (!stagingPresent || componentsMissing || files != 0 || version != 0) {
        NUV_WARN(QStringLiteral("Activation failed due to missing XUP files\n"));
        const int written = setStateAndMessage(QStringLiteral("ActivateFailed"), SC_ActivationFailedDueToMissingFiles);
        return written == 0 ? static_cast<int>(SC_ActivationFailedDueToMissingFiles) : written;
    }
    NUV_INFO(QStringLiteral("Required XUP files and components are present\n"));

    // Only the debranded update manager is asked to verify; otherwise the presence checks above
    // decide alone.
    if (run.debranded) {
        setGranularStatus(SC_LaunchXUPVerify, QString(), true);
        HIntentList stillNeeded;
        if (adapter.verify(stillNeeded) != 0) {
            QStringList names;
            for (const HSharedPtr& component : stillNeeded) {
                bool found = false;
                names << component->getString(QStringLiteral("filename"), found);
            }
            NUV_WARN(QStringLiteral(
                "Activation failed because some installed component versions have not been effected \n"));
            QList<StatusCode> codes{SC_ActivationFailedDetail};
            // The file names become one argument for the one detail code: two components a.bin and
            // b.bin give "a.bin,b.bin".
            QList<QStringList> arguments{QStringList(names.join(QLatin1Char(',')))};
            const int written = setStateAndMessage(QStringLiteral("ActivateFailed"), SC_ActivationFailed, codes, false,
                                                   QStringList(), arguments, QString());
            if (written != 0) {
                return written;
            }
            print(QStringLiteral("Verification failed"));
            return SC_ActivationFailed;
        }
    }

    if (facade.setString(NamespaceName::Settings, kRequestStatus, QStringLiteral("Activated")) == 0) {
        NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("State successfully set to %1").arg(QStringLiteral("Activated")));
    }
    // Every result is marked only where no verify run took place.
    recordActivation(!run.debranded);
    const int written = setStateAndMessage(QStringLiteral("Activated"), SC_Success);
    if (written != 0) {
        return written;
    }
    print(QStringLiteral("Verification successful"));
    return SC_Success;
}

// Reads the inventory afresh and writes it back only if the update of the results answered 0.
// Failures are reported but not returned, so they do not change the verdict.
void CVerifyCommandExecutor::recordActivation(bool markAll)
{
    CZQToolsSystemInventoryNS inventory;
    if (m_metadata->getSystemInventory(inventory) != 0) {
        print(QStringLiteral("Failed to update activation results"));
        NUV_ERROR(QStringLiteral("Failed to read the System Inventory name space\n"));
        return;
    }
    CZQXUPAdapter adapter(QString(), QString(), m_metadata.get(), false, false);
    if (adapter.updateActivationResults(inventory, markAll) == 0 &&
        m_metadata->setSystemInventoryNamespace(inventory) != 0) {
        NUV_ERROR(QStringLiteral("Failed to update the System Inventory name space after activation\n"));
    }
}

bool CVerifyCommandExecutor::detectReboot(Run& run)
{
    CNUVMetadataInterface& facade = *m_metadata;
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("In else case of m_forceflag"));
    const QString record = facade.getString(NamespaceName::ZQNUV, kLastBoot);
    NUV_INFO(QStringLiteral("In verify; last boot uptime detected as %1\n").arg(record));
    run.boot = CBootTime::lastBoot();
    NUV_INFO(QStringLiteral("In verify; current boot uptime detected as %1\n").arg(CBootTime::recordText(run.boot)));

    // A deploy whose uptime read failed recorded nothing: that counts as a boot before
    // any, so the request does not wait for a reboot that "ACTIVATE" refuses to make.
    const CBootTime::Comparison comparison = CBootTime::compare(record, run.boot, kBootToleranceMs);
    if (CBootTime::rebootedSince(comparison, run.boot)) {
        NUV_LOG(LL_INFO, AK_SERVICE,
                QStringLiteral("Current boot uptime is more than last boot uptime; Reboot detected"));
        return true;
    }
    if (comparison == CBootTime::NoBoot || comparison == CBootTime::BootedBefore) {
        NUV_LOG(LL_INFO, AK_SERVICE,
                QStringLiteral("Current boot uptime is less than last boot uptime; Reboot detection failed"));
        (void)facade.setString(NamespaceName::Settings, QStringLiteral("MessageID"),
                               messageIdName(SC_RebootDetectionFailed));
        // Replaces the deregistration's answer with that of the sync; in the branch below, the
        // earlier result stands.
        run.result = facade.syncZQToolsToTQ(true, false);
    } else {
        NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("Server Reboot didn't happen so not verifying"));
    }
    NUV_INFO(QStringLiteral("Could not detect reboot\n"));
    print(QStringLiteral("Requires reboot to activate some of the components. Use -activate command to reboot"));
    // Without this the mark would stay at "verifying", and isCommandAllowed() would refuse the
    // verification after the real reboot.
    NUV_INFO((facade.setString(NamespaceName::ZQNUV, kVerify, run.mark) == 0
                  ? QStringLiteral("successfully reset the verify field to %1")
                  : QStringLiteral("Failed to reset the verify field to %1"))
                 .arg(run.mark));
    return false;
}

// Closes the verification whatever its verdict: once "noVerify" is stored, further runs are
// refused until the mark changes.
void CVerifyCommandExecutor::finishCheck(Run& run)
{
    CNUVMetadataInterface& facade = *m_metadata;
    if (facade.setString(NamespaceName::ZQNUV, kVerify, QStringLiteral("noVerify")) == 0) {
        NUV_INFO(QStringLiteral("successfully set verify field to noverify\n"));
    }
    (void)facade.setString(NamespaceName::ZQNUV, kLastBoot, CBootTime::recordText(run.boot));
}

// When one of the three conditions is not met, run.result stays untouched.
void CVerifyCommandExecutor::deregisterService(Run& run)
{
    if (!run.onDemand || !run.registered || m_deregisterExecutor.isNull()) {
        return;
    }
    print(QStringLiteral("Stopping and deregistering the service used for autoverification"));
    run.result = m_deregisterExecutor->execute();
}

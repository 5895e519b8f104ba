// One run of the stage: the image mounted through the controller's virtual media, the
// update manager and the applicable packages copied and verified, the inventory taken
// within what is left of the budget, the end state, the statistics, the image ejected.
#include "cstagecommandexecutor.h"

#include "cglobal.h"
#include "cisomounter.h"
#include "cjsoninterface.h"
#include "clogger.h"
#include "cnuvmetadatainterface.h"
#include "crootpath.h"
#include "crvxinterface.h"
#include "csourceroot.h"
#include "cstagingownership.h"
#include "cstagingpathrule.h"
#include "csyncbatch.h"
#include "cxuploggatherer.h"
#include "czqtoolssysteminventoryns.h"
#include "czqxupadapter.h"
#include "namespacename.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <limits>
#include <memory>

namespace {

// The run goes on; any other value is its result.
const int kGoOn = -1;

// The request state that each failing end in these methods writes; fail() copies it into a local
// string before handing it to finishStage().
const QString kStageFailed = QStringLiteral("StageFailed");
// The same media type goes to the mount, to the removal of a leftover image and to the dismount;
// all three have to name the same one, or an image stays behind.
const char kMediaType[] = "DVD";
// In offline mode this directory, taken through CRootPath, is the only mount point of the run, and
// the image is expected there already.
const char kOfflineImageDirectory[] = "/mnt/boot";
// The argument is whole minutes: callers divide milliseconds by 60000, so 7260000 prints as 121.
// The 120 is plain text, while endPhase() compares with kStageBudgetMs; a change of the budget has
// to touch both.
const char kTimeOut[] = "TimeOut occured; total time elapsed = %1 minutes, staging allowed time = 120 minutes";

using FailRow = CStageCommandExecutor::FailRow;
// Each row holds a message code, a detail code (kNoDetail for none) and the text, in that order;
// fail() passes them on to finishStage(). Arguments such as the address are given at the call, not
// here.
const FailRow kUnknownApplianceData{SC_UnknownDataInZQServerSettings, CStageCommandExecutor::kNoDetail,
                                    "NUV could not understand request received from ZQX Trovane. Staging failed"};
const FailRow kClearFailed{SC_ClearStagingFailed, CStageCommandExecutor::kNoDetail,
                           "Could not clear the staging directory. Staging failed"};
const FailRow kInvalidAddress{SC_InvalidBaselineUri, SC_InvalidBaselineUriDetail,
                              "Invalid baselineuri provided. Staging failed"};
// Chosen when the mounter's last answer is 29; any other answer that is not zero ends in
// kMountFailed.
const FailRow kMediaBusy{SC_VirtualMediaBusy, CStageCommandExecutor::kNoDetail, "ISO Mounting failed; Staging Failed"};
const FailRow kMountFailed{SC_VirtualMediaMountingFailed, CStageCommandExecutor::kNoDetail,
                           "ISO Mounting failed; Staging Failed"};
const FailRow kNoBundle{SC_BaselineUriIsNotAnWPK, SC_BaselineUriIsNotAnWPKDetail,
                        "Mounted ISO is not an WPK image\nStaging Failed"};
const FailRow kNoUpdateManager{SC_ZQXUPExecutionError, CStageCommandExecutor::kNoDetail,
                               "Mounted WPK does not contain XUP; Staging Failed"};
// Serves two cases in prepare(): a setting that is refused, and a directory that cannot be
// created.
const FailRow kNoStagingDirectory{SC_StagingDirectoryCreationFailed, SC_StagingDirectoryCreationFailedDetail,
                                  "Staging directory creation failed; stage failed"};
// Reported with two arguments, the staging setting and the required amount that the room check
// worked out.
const FailRow kNoRoom{SC_InsufficientDiskSpace, SC_InsufficientDiskSpaceDetail,
                      "Insufficient available disk space to copy XUP files; Staging Failed"};
const FailRow kXupCopyFailed{SC_FileCopyError, CStageCommandExecutor::kNoDetail,
                             "XUP could not be copied to staging directory; Staging Failed"};
// failUpdateManagerCopy() picks between this row and kXupCopyFailed by the time already spent.
const FailRow kXupCopyTimedOut{SC_StagingTimeOutOccurred, CStageCommandExecutor::kNoDetail,
                               "XUP could not be copied to staging directory in the alloted time for Staging; Staging "
                               "Failed"};
const FailRow kXupUnverified{SC_XUPSecurityVerficationFailed, CStageCommandExecutor::kNoDetail,
                             "Signature verification of XUP files failed; Staging Failed"};
const FailRow kXupTooOld{SC_ZQXUPVersionMismatch, CStageCommandExecutor::kNoDetail,
                         "Version of XUP in the baseline ISO is lower than 7.4; Staging Failed"};
const FailRow kXupTooOldForSecurity{SC_XUPVersionMismatchInHighSecurityMode, CStageCommandExecutor::kNoDetail,
                                    "Version of XUP in the baseline ISO is lower than 8.1.0; in higher security modes, "
                                    "the minimum required version of XUP is 8.1.0; Staging Failed"};
// Only a text and no row: the message code is whatever getXupVersion() answered, so the row is
// built where it fails.
const char kVersionRunFailed[] = "Unable to execute XUP to verify XUP version; Staging Failed";
const FailRow kInventoryTimedOut{SC_StagingTimeOutOccurred, CStageCommandExecutor::kNoDetail,
                                 "XUP Inventory could not be completed successfully because of time out occured; "
                                 "Staging Failed"};
// A text without a row as well, because the code depends on whether the update manager is the
// debranded one.
const char kInventoryFailed[] = "XUP Inventory could not be completed successfully; Staging Failed";
const FailRow kComponentCopyFailed{SC_FileCopyError, CStageCommandExecutor::kNoDetail,
                                   "Components could not be copied to staging directory/swpackages; Staging Failed"};

// Plain joining, with no check and no cleaning of the result: the part is given without a leading
// slash, and an empty directory would yield a path from the root.
QString under(const QString& directory, const char* part)
{
    return directory + QLatin1Char('/') + QLatin1String(part);
}

// Finds the part anywhere in the text and in any case, so a longer word containing it matches too.
bool holds(const QString& text, const char* part)
{
    return text.contains(QLatin1String(part), Qt::CaseInsensitive);
}

// Whether the package root found below a mount point is a real directory of that image.
bool isOnItsImage(const QString& packageRoot, const QStringList& mountPoints)
{
    // The slash added to the mount point keeps "/mnt/boot" from claiming "/mnt/boot2/packages".
    // For "/mnt/boot/zq/swpackages" the cut is at 9 + 1 characters, and imagePath() judges
    // "zq/swpackages" below the mount point; an empty answer means it is refused. The first mount
    // point that matches decides.
    for (const QString& mountPoint : mountPoints) {
        if (packageRoot.startsWith(mountPoint + QLatin1Char('/'))) {
            return !CStageCommandExecutor::imagePath(mountPoint, packageRoot.mid(mountPoint.size() + 1)).isEmpty();
        }
    }
    // A root below none of the mount points passes. That includes the empty root, which prepare()
    // must let through here so that it can end with kNoBundle instead of a copy failure.
    return true;
}

// The packages in the staging directory, where a stage put them.
int stagedPackageCount(const QString& staging)
{
    // Hidden packages count and links do not. A directory that does not exist gives zero.
    return QDir(staging)
        .entryList({QStringLiteral("*.rpm"), QStringLiteral("*.vqexe")}, QDir::Files | QDir::NoSymLinks | QDir::Hidden)
        .size();
}

} // namespace

// What one run carries from step to step.
class CStageCommandExecutor::StageRun
{
public:
    // Stays kGoOn until a step ends the run; close() reads it to decide about the offline logs, so
    // it is set before close() is called.
    int result = kGoOn;
    QString address;        // masked: the only form printed, logged or stored
    QString rawAddress;     // handed to the mounter alone
    QString stagingSetting; // "StagingDirectory" as the controller page holds it
    QString staging;        // the directory as the program reaches it
    // Empty when no mount point holds a package tree.
    QString packageRoot;
    // Where the adapter looks for packages: the image when they are copied after the inventory,
    // else the staging directory.
    QString packageSource;
    QStringList mountPoints;
    // Names read from the bundle database. An empty list may mean that the database names none or
    // that it was not read; databaseUsable tells the two apart.
    QStringList selfDiscovery;
    // Filled by copyInstallSet() or by the inventory, and cut down later. An empty set after the
    // inventory phase means that nothing applies.
    HIntentList installSet;
    QString ownName;
    QString bundleVersion;
    QDateTime start;
    // Set only after the mount step succeeded, offline included; close() touches it only when
    // mounted is true.
    std::unique_ptr<CIsoMounter> mounter;
    std::unique_ptr<CZQXUPAdapter> adapter;
    // Stays unset when no package root was found; otherwise it lives until the run object goes,
    // after close().
    std::unique_ptr<CSourceRoot> imageRoot;
    // Also true offline, where nothing was mounted by this run; close() therefore asks for the
    // offline flag again before it dismounts.
    bool mounted = false;
    // Decides the program's name, the file lists and the inventory's failure code, and turns off
    // the check of the component signatures.
    bool debranded = false;
    // True only when the database was copied to the staging directory and read without error; it
    // is never set offline or for a debranded image.
    bool databaseUsable = false;
    bool copyAfterInventory = false;
    // Read from the settings at the end of copyUpdateManager(), so it is still false in every step
    // before that.
    bool directDeploy = false;
    bool selfUpdate = false;
    bool ownFound = true;
    bool pastUpdateManager = false; // the staged update manager's log gatherer may run
};

// Each step answers kGoOn or the run's final result, and the first result skips the steps after
// it. close() runs after any of them, failed or not. The three refusals at the top return before a
// run exists, so they neither mount nor dismount anything.
int CStageCommandExecutor::execute()
{
    // The steps below dereference the metadata interface without asking again, so nothing may be
    // moved in front of this check.
    if (!hasFacade(QStringLiteral("the stage"))) {
        return 1;
    }
    // With queued updates no stage is made: the staging directory is cleared when there is a
    // cleaner, a failure to do so is only reported, and the answer is 1 either way.
    if (m_taskQueueFlag) {
        if (!m_clearStagingExecutor.isNull() && m_clearStagingExecutor->execute() != 0) {
            output(QStringLiteral("Failed to clear staging directory"), true, true, OK_INFO, AK_NONE);
        }
        output(QStringLiteral("Ombrix queued updates mode is enabled, staging operation is not required"), true, true,
               OK_INFO, AK_NONE);
        flushAudit();
        return 1;
    }
    // The answer is 15 in general. If the update manager's service is running, it is
    // SC_XupRunningInstanceFound, provided that this additional message could be stored, and 1 if
    // it could not.
    if (!isCommandAllowed()) {
        int result = 15;
        if (CGlobal::isUpdateManagerServiceRunning()) {
            result = setAdditionalMessages({SC_XupRunningInstanceFound}) == 0 ? SC_XupRunningInstanceFound : 1;
        }
        flushAudit();
        return result;
    }
    StageRun run;
    run.result = begin(run);
    if (run.result == kGoOn) {
        run.result = mount(run);
    }
    if (run.result == kGoOn) {
        run.result = prepare(run);
    }
    if (run.result == kGoOn) {
        run.result = componentPhase(run);
        // This may also take the flag back: copyUpdateManager() set it to true, and a component
        // phase that ends the run makes it false, which changes what close() passes to the log
        // gatherer.
        run.pastUpdateManager = run.result == kGoOn;
    }
    if (run.result == kGoOn) {
        // The inventory phase returns the update manager's run result and not kGoOn. It is
        // finished before endPhase() starts, so endPhase() finds the install set, the bundle
        // version and the own component's name already in the run.
        run.result = endPhase(run, inventoryPhase(run));
    }
    close(run);
    return run.result;
}

void CStageCommandExecutor::flushAudit()
{
    if (gLogger != nullptr) {
        gLogger->flushAudit();
    }
}

// The answer is that of finishStage() and need not be the row's code. A caller that acts only on a
// recorded failure has to compare the two, as copyUpdateManager() does before it clears the
// directory.
int CStageCommandExecutor::fail(const FailRow& row, const QStringList& arguments, const QString& updateManagerId)
{
    QString state = kStageFailed;
    return finishStage(state, QLatin1String(row.message), row.messageId, false, row.detailId, arguments,
                       updateManagerId);
}

// Puts the traces of the previous run away, then starts the clock, then writes the state
// "Staging". Only three things end the run here: refused appliance settings, a staging directory
// that cannot be cleared, and a state that cannot be written.
int CStageCommandExecutor::begin(StageRun& run)
{
    CNUVMetadataInterface& facade = *m_metadataInterface;
    // Only a notice for the one who started the stage by hand; the waiting schedule does not stop
    // it.
    if (!m_serviceFlag && facade.isScheduleWaiting()) {
        output(QStringLiteral("There is a schedule deploy pending. Schedule deploy will be ignored and OnDemand stage "
                              "will start"),
               true, true, OK_INFO, AK_NONE);
    }
    NUV_INFO(QStringLiteral("Clearing existing system inventory and deploy results in NUV namespace\n"));
    (void)facade.clearSystemInventory();
    NUV_INFO(QStringLiteral("Clearing previous Additional Message ID's from NUV Settings \n"));
    if (facade.rvxInterface() != nullptr) {
        (void)facade.rvxInterface()->clearAdditionalMessageIds(false);
    }
    (void)facade.setString(NamespaceName::ZQNUV, QStringLiteral("LastBootUptime"), QStringLiteral("None"));
    facade.normaliseRebootOptions();
    // A true answer from validateTQSettings() means that the settings were not understood. They
    // are checked only when the request names this requestor.
    if (facade.getString(NamespaceName::ZQNUV, QStringLiteral("OperationRequestor")) == QLatin1String("ZQTrovane") &&
        facade.validateTQSettings()) {
        return fail(kUnknownApplianceData);
    }
    // A missing cleaner counts as a failure here, unlike in the queued mode above: files left from
    // an earlier stage would mix with the new ones, and the staged packages are later counted and
    // verified by directory.
    if (m_clearStagingExecutor.isNull() || m_clearStagingExecutor->execute() != 0) {
        return fail(kClearFailed);
    }
    removeDebugLogDirectory(facade.getString(NamespaceName::ZQNUV, QStringLiteral("StagingDirectory")));
    if (!CGlobal::removeUpdateManagerTempDirectory(m_serviceFlag)) {
        NUV_INFO(QStringLiteral("Failed to remove ZQXUP directory."));
    }
    // The update manager writes its offline report there: made the program's own before
    // another account can take the name. A name taken again is only not read from.
    (void)CGlobal::makeUpdateManagerTempDirectory(m_serviceFlag);
    // The budget runs from here. Clearing the old files is not charged to it, while mount
    // attempts, the pauses between them and all copies are.
    gStagingStopwatch.start();
    // Wall clock time for the statistics only; the budget is measured with the stopwatch.
    run.start = QDateTime::currentDateTime();
    QList<StatusCode> codes = {SC_Success};
    QList<QStringList> arguments;
    // The count of failed writes is taken before the state is written and compared afterwards, so
    // an earlier failure is not blamed for this one. The interface may be null, hence the checks.
    const CJsonInterface* local = facade.jsonInterface();
    const int failedWrites = local == nullptr ? 0 : local->failedWrites();
    const int written =
        setStateAndMessage(QStringLiteral("Staging"), SC_Success, codes, false, QStringList(), arguments, QString());
    // Another request has taken the place of this one. The code is returned without writing
    // "StageFailed", which would overwrite the state of that other request.
    if (written == SC_StateChangedInServerSettings) {
        output(QStringLiteral("Operation request was changed unexpectedly while processing previous request. stage "
                              "failed"),
               true, true, OK_INFO, AK_NONE);
        return written;
    }
    if (written != 0) {
        NUV_ERROR(QStringLiteral("Failed to update OS Settings name space"));
        // The writer logged the file and why; the console would not say why the stage
        // ends here.
        if (local != nullptr && local->failedWrites() != failedWrites) {
            output(QStringLiteral("Unable to write the file %1: the request state Staging is not saved")
                       .arg(local->lastFailedWrite()),
                   true, true, OK_CONSOLE, AK_NONE);
        }
        return written;
    }
    return kGoOn;
}

// Works on the path that the log gatherer derives from the setting. Neither a missing directory
// nor a failed removal stops the stage.
void CStageCommandExecutor::removeDebugLogDirectory(const QString& staging)
{
    const QString directory = CXupLogGatherer::debugLogDirectory(staging);
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("XUP debugLogDir is %1").arg(directory));
    if (!QFileInfo(directory).exists()) {
        return;
    }
    NUV_INFO(QStringLiteral("Removing XUP debugLogDir before the update"));
    if (CGlobal::removeDirectoryRecursively(directory)) {
        NUV_INFO(QStringLiteral("Successfully removed XUP debug log dir folder"));
    } else {
        NUV_WARN(QStringLiteral("Failed to remove XUP debug log dir folder"));
    }
}

// Leaves the mounter, the mount points and the mounted flag in the run on success. On failure the
// run has no mounter, so close() has nothing to dismount.
int CStageCommandExecutor::mount(StageRun& run)
{
    CNUVMetadataInterface& facade = *m_metadataInterface;
    output(QStringLiteral("Staging in progress..."), true, true, OK_INFO, AK_NONE);
    run.rawAddress = facade.getString(NamespaceName::Settings, QStringLiteral("UriBaseline"));
    // The copy is masked in place. From here on messages and failure arguments take run.address,
    // since the raw form may hold a user name and password.
    run.address = run.rawAddress;
    CGlobal::maskUriCredentials(run.address);
    // Checked before the offline branch, so an offline stage needs a well formed address too,
    // although nothing is fetched from it.
    if (!isStageableAddress(run.rawAddress)) {
        return fail(kInvalidAddress, {run.address});
    }
    // Held locally until the mount succeeded: a failing return destroys it, and the run never sees
    // a mounter without an image.
    std::unique_ptr<CIsoMounter> mounter(new CIsoMounter(m_rvxAdapter));
    int answer = 0;
    if (m_offlineFlag) {
        NUV_INFO(QStringLiteral("Staging operation being performed in Offline Mode. Mounting of ISO will be skipped"));
        run.mountPoints = QStringList{CRootPath::path(kOfflineImageDirectory)};
    } else {
        // A stage ended from the terminal left the request "Staging" with its image in
        // place; once the request is set again, this stage takes that away first.
        mounter->takeAwayLeftover(QLatin1String(kMediaType));
        answer = mountWithRetries(run, *mounter);
    }
    if (answer != 0) {
        // 29 is the mounter's answer for busy virtual media, the same value that
        // mountWithRetries() reports on. It is the answer of the last attempt that counts here.
        return fail(answer == 29 ? kMediaBusy : kMountFailed);
    }
    run.mounter = std::move(mounter);
    run.mounted = true;
    setGranularStatus(SC_VirtualMediaMountSuccesfull, QString(), false);
    NUV_LOG(LL_INFO, AK_SERVICE,
            m_offlineFlag ? QStringLiteral("ISO already mounted in Offline Mode.")
                          : QStringLiteral("Mounting ISO successful; mounted at %1\n")
                                .arg(CGlobal::printableText(run.mountPoints.value(0))));
    return kGoOn;
}

// A delay of 30 gives 30000. A delay of 3000000 seconds would be 3000000000 milliseconds, more
// than a 32-bit int holds, and becomes the largest int; a negative delay becomes 0.
int CStageCommandExecutor::retryPauseMs(int delaySeconds)
{
    // The controller's value may be any number: reckoned in 64 bits, held to what a pause takes.
    return static_cast<int>(qBound<qint64>(0, qint64(delaySeconds) * 1000, std::numeric_limits<int>::max()));
}

// Case does not matter, but the address has to end in ".iso": one with a query or a fragment after
// the name is refused.
bool CStageCommandExecutor::isStageableAddress(const QString& address)
{
    return (address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
            address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) &&
           address.endsWith(QLatin1String(".iso"), Qt::CaseInsensitive);
}

int CStageCommandExecutor::mountWithRetries(StageRun& run, CIsoMounter& mounter)
{
    // Negative settings are raised to zero, so there is at least one attempt. With 2 retries the
    // loop runs three times, with 2, 1 and 0 attempts left.
    const int retries =
        qMax(0, m_metadataInterface->getInt(NamespaceName::Settings, QStringLiteral("StageRetryCount")));
    const int delay = qMax(0, m_metadataInterface->getInt(NamespaceName::Settings, QStringLiteral("StageRetryDelay")));
    int answer = 1;
    for (int attempt = 1; attempt <= retries + 1; ++attempt) {
        const int left = retries + 1 - attempt;
        output(QStringLiteral("Mounting Baseline URI %1...").arg(run.address), true, true, OK_INFO, AK_NONE);
        NUV_LOG(LL_INFO, AK_SERVICE,
                QStringLiteral("Baseline URI [%1] mount attempt %2 retry count %3\n")
                    .arg(CGlobal::lastPathComponent(run.address))
                    .arg(attempt)
                    .arg(left));
        // Mount points that a failed attempt may have added must not be searched for packages
        // later.
        run.mountPoints.clear();
        answer = mounter.mountIso(run.rawAddress, run.mountPoints, QLatin1String(kMediaType));
        // Busy media are announced but then treated like any other failure: the next attempt
        // follows after the pause.
        if (answer == 29) {
            output(QStringLiteral("Ombrix Virtual Media is busy"), true, true, OK_INFO, AK_NONE);
        } else if (answer == 0) {
            break;
        }
        // No pause and no retry status after the last attempt, because nothing follows that would
        // need them.
        if (left == 0) {
            break;
        }
        setGranularStatus(SC_VirtualMediaMountRetry, QString(), false);
        output(QStringLiteral("Mount attempt failed sleeping for %1 seconds before retry %2 out of total %3 retries.")
                   .arg(delay)
                   .arg(attempt)
                   .arg(retries),
               true, true, OK_INFO, AK_NONE);
        // The pause counts against the stage budget: long delays leave less time for the copies
        // and the inventory.
        CGlobal::sleepMilliseconds(retryPauseMs(delay));
    }
    return answer;
}

// The order matters: the root is checked against its image before anything is read from it, the
// staging path is judged before the first file is written there, and the database is read before
// the choice of the package source, which depends on it.
int CStageCommandExecutor::prepare(StageRun& run)
{
    CNUVMetadataInterface& facade = *m_metadataInterface;
    run.packageRoot = findPackageRoot(run.mountPoints);
    if (!isOnItsImage(run.packageRoot, run.mountPoints)) {
        return fail(kXupCopyFailed);
    }
    for (const QString& mountPoint : run.mountPoints) {
        if (run.packageRoot.startsWith(mountPoint + QLatin1Char('/'))) {
            // The copies reach their sources from the mount point: no directory of the
            // image on the way is taken when it is a link, not even one swapped meanwhile.
            run.imageRoot.reset(new CSourceRoot(QFile::encodeName(mountPoint).toStdString()));
            break;
        }
    }
    run.stagingSetting = facade.getString(NamespaceName::ZQNUV, QStringLiteral("StagingDirectory"));
    // The setting keeps the controller's form and is what messages show; file operations use the
    // path derived from it here.
    run.staging = CStagingPathRule::hostPath(run.stagingSetting);
    // An empty text means that the path may be used; anything else is the reason against it. Both
    // tests answer in this way.
    QString refusal = CStagingPathRule::refusal(run.stagingSetting);
    if (refusal.isEmpty()) {
        // The cleaner judged the name before the mount; in the system temporary directory
        // another account may have taken it since.
        refusal = CStagingOwnership::takenName(run.stagingSetting);
    }
    if (!refusal.isEmpty()) {
        // The setting is written from outside the host: nothing is copied into a system tree.
        NUV_ERROR(QStringLiteral("Staging directory %1 is not used: %2")
                      .arg(CGlobal::printableText(run.stagingSetting), CGlobal::printableText(refusal)));
        return fail(kNoStagingDirectory, {run.stagingSetting});
    }
    run.debranded = !run.packageRoot.isEmpty() && CZQXUPAdapter::isDebrandedXup(run.packageRoot);
    // The first copy into the staging directory happens in here, so it has to stay behind the
    // refusal above.
    readBundleDatabase(run);
    // With a usable database, a debranded image or offline, the inventory reads the packages on
    // the image and only applicable ones are copied afterwards. Otherwise the packages go to the
    // staging directory first and the inventory reads them there. A direct deploy copies before
    // the inventory phase in either case.
    run.copyAfterInventory = run.databaseUsable || run.debranded || m_offlineFlag;
    run.packageSource = run.copyAfterInventory ? run.packageRoot : run.staging;
    run.adapter.reset(
        new CZQXUPAdapter(run.staging, run.packageSource, m_metadataInterface, m_offlineFlag, run.debranded));
    NUV_INFO(QStringLiteral("zqxupPath=%1").arg(CGlobal::printableText(run.packageRoot)));
    // The empty root is tested first, so the bundle check is never asked about an empty path.
    if (run.packageRoot.isEmpty() || CZQXUPAdapter::isBundleXmlMissing(run.packageRoot)) {
        return fail(kNoBundle, {run.address});
    }
    const char* program = run.debranded ? "x64/xup_bin_x64" : "x64/zqxup_bin_x64";
    if (!QFileInfo(under(run.packageRoot, program)).isFile()) {
        return fail(kNoUpdateManager);
    }
    // The directory is created only when it is not there yet; the database copy above may have run
    // before this point.
    if (!QFileInfo(run.staging).isDir() && !CStagingPathRule::create(run.staging)) {
        return fail(kNoStagingDirectory, {run.stagingSetting});
    }
    return copyUpdateManager(run);
}

// Mount points are tried in their order, and within each one "packages" goes before
// "zq/swpackages". isDir() follows links, so a found root may itself be a link; prepare() has
// isOnItsImage() judge that before using it.
QString CStageCommandExecutor::findPackageRoot(const QStringList& mountPoints)
{
    for (const QString& mountPoint : mountPoints) {
        for (const char* tree : {"packages", "zq/swpackages"}) {
            const QFileInfo found(under(mountPoint, tree));
            if (found.isDir()) {
                return found.filePath();
            }
        }
    }
    return QString();
}

// Reading the database is optional: each early return leaves databaseUsable false, and the stage
// goes on by copying the components before the inventory.
void CStageCommandExecutor::readBundleDatabase(StageRun& run)
{
    if (run.debranded || run.packageRoot.isEmpty() || !QFileInfo(under(run.packageRoot, "db")).isDir() ||
        m_offlineFlag) {
        return;
    }
    const QString target = under(run.staging, "db");
    // Only this one file of the directory is asked for; the rest of "db" stays on the image.
    if (!CGlobal::copyDirectoryWithRetry(imagePath(run.packageRoot, "db"), target, {QStringLiteral("BaselineDB.pdb")},
                                         false, false, false, QStringList(), 0)) {
        NUV_ERROR(QStringLiteral("Copying BaselineDB.pdb file to staging directory failed."));
        return;
    }
    const QString database = under(target, "BaselineDB.pdb");
    // A copy that reported success may still have brought nothing, for instance when the image's
    // "db" lacks the file.
    if (!QFileInfo(database).isFile()) {
        return;
    }
    // Zero means that the database was read, even if it names no self discovery component; the
    // database then still replaces copying everything up front.
    if (readSelfDiscoveryComponents(run.selfDiscovery, database, run.packageRoot) == 0) {
        run.databaseUsable = true;
    } else {
        NUV_INFO(QStringLiteral("Unable to read self discovery components from BaselineDB.pdb, all components will be "
                                "downloaded."));
    }
}

// Room first, then the programs, their signatures, their version and last the extra files. The
// version check executes the staged program, so it must not move in front of the signature check.
int CStageCommandExecutor::copyUpdateManager(StageRun& run)
{
    const CSyncBatch copies; // the update manager's files, synced at the end of its copy
    const QStringList programs = programFileList(run.debranded);
    const QStringList extras = extraFileList();
    // The room check counts the catalogue too: it comes before any copy.
    quint64 required = 0;
    // The check fills in the required amount, which is reported with the failure. It covers the
    // extra files too, though they are copied only at the end.
    if (!hasSpaceForXupFiles(run.packageRoot, programs + extras, run.staging, run.debranded, required)) {
        return fail(kNoRoom, {run.stagingSetting, QString::number(required)});
    }
    // The catalogue is optional: a missing one is skipped, and a failed copy is logged without
    // ending the stage.
    if (QFileInfo(under(run.packageRoot, "assets/XUPRegistryEN.json")).isFile() &&
        !CGlobal::copyFileWithRetry(imagePath(run.packageRoot, "assets/XUPRegistryEN.json"),
                                    under(run.staging, "XUPRegistryEN.json"), false, CFileCopy::Links::Refuse)) {
        NUV_INFO(QStringLiteral("Failed to copy XUPRegistryEN.json to staging directory"));
    }
    if (copyXupFiles(run.packageRoot, run.staging, run.debranded, programs, restFileList(run.debranded)) != 0) {
        return failUpdateManagerCopy();
    }
    // Without a security utility nothing can be verified, and that counts as a failed
    // verification.
    if (m_securityUtility.isNull() || m_securityUtility->verifyXupFiles(run.staging) != 0) {
        const int result = fail(kXupUnverified);
        // The directory is cleared only when the failure was recorded under its own code; if
        // finishStage() answered something else, that answer is returned and the files stay.
        if (result == SC_XUPSecurityVerficationFailed) {
            clearAfterFailure(QStringLiteral("Successfully cleared staging directory after XUP signature verify "
                                             "failure\n"));
        }
        return result;
    }
    const int version = run.adapter->getXupVersion();
    if (version != 0) {
        // Two codes stand for a version that is too low, the second one for the higher security
        // modes. Any other code that is not zero becomes the message code itself.
        if (version == SC_ZQXUPVersionMismatch || version == SC_XUPVersionMismatchInHighSecurityMode) {
            return fail(version == SC_ZQXUPVersionMismatch ? kXupTooOld : kXupTooOldForSecurity);
        }
        return fail(FailRow{version, kNoDetail, kVersionRunFailed});
    }
    if (copyRemainingXupFiles(run.packageRoot, run.staging, run.debranded, extras) != 0) {
        return failUpdateManagerCopy();
    }
    syncCopies();
    // From here on the staged update manager is complete, and close() may pass that on to the log
    // gatherer even if a later step fails, unless componentPhase() ends the run.
    run.pastUpdateManager = true;
    run.directDeploy = m_metadataInterface->getBool(NamespaceName::Settings, QStringLiteral("DirectDeploy"));
    return kGoOn;
}

int CStageCommandExecutor::failUpdateManagerCopy()
{
    // Read once, so that the choice between the two failures and the minutes in the log rest on
    // the same time.
    const qint64 elapsed = gStagingStopwatch.elapsedMs();
    if (copyFailureStatus(elapsed, false) == SC_FileCopyError) {
        return fail(kXupCopyFailed);
    }
    NUV_ERROR(QString::fromLatin1(kTimeOut).arg(elapsed / 60000));
    return fail(kXupCopyTimedOut);
}

// Used after failed signatures. The result of clearing is logged and does not change the result of
// the stage; a missing cleaner is logged like a failed one.
void CStageCommandExecutor::clearAfterFailure(const QString& cleared)
{
    if (!m_clearStagingExecutor.isNull() && m_clearStagingExecutor->execute() == 0) {
        NUV_INFO(cleared);
    } else {
        NUV_INFO(QStringLiteral("Could not clear the staging directory after stage failure\n"));
    }
}

// The state is written first. If that fails, its code is returned at once, with no message and
// without clearing the directory.
int CStageCommandExecutor::failComponentSignatures()
{
    const int written = setStateAndMessage(kStageFailed, SC_CompSecurityVerficationFailed);
    if (written != 0) {
        return written;
    }
    output(QStringLiteral("Signature verification of components failed; Staging Failed"), true, true, OK_INFO, AK_NONE);
    clearAfterFailure(QStringLiteral("Successfully cleared staging directory after component signature verify "
                                     "failure\n"));
    return SC_CompSecurityVerficationFailed;
}

int CStageCommandExecutor::componentPhase(StageRun& run)
{
    // Online with the branded update manager, components are copied now unless the database makes
    // that unnecessary: usable, no self discovery names, no direct deploy. Example: a usable
    // database with two names copies now, one with none waits for the inventory. Offline or
    // debranded, only a direct deploy copies here.
    const bool checked = !m_offlineFlag && !run.debranded;
    const bool copyNow =
        checked ? !(run.databaseUsable && run.selfDiscovery.isEmpty() && !run.directDeploy) : run.directDeploy;
    if (!copyNow) {
        return kGoOn;
    }
    bool activated = false;
    const int copied = copyInstallSet(run.packageRoot, run.staging, run.installSet, run.selfDiscovery, run.directDeploy,
                                      run.debranded, activated);
    // The run ends on either condition. With activated set, copied may be SC_Success and is still
    // returned as the final result, not as kGoOn.
    if (copied != SC_Success || activated) {
        // The copy wrote its end ("StageFailed", or "Activated" when nothing applies).
        return copied;
    }
    // Verified while the self discovery packages are still in the directory, so they are covered
    // by the check. They are then removed whatever the outcome, and only after that is a failure
    // reported.
    const int verified = checked ? verifyComponents(run.staging) : 0;
    if (!run.selfDiscovery.isEmpty()) {
        removeSelfDiscoveryPackages(run.staging, run.selfDiscovery);
    }
    return verified == 0 ? kGoOn : failComponentSignatures();
}

// Zero means verified. A missing utility answers 1, so callers fail instead of passing over the
// check.
int CStageCommandExecutor::verifyComponents(const QString& staging)
{
    return m_securityUtility.isNull() ? 1 : m_securityUtility->verifyComponents(staging);
}

// Every failure in here is only logged. Since "db" goes as well, inventoryPhase() does not find
// the staged database afterwards and leaves the journal files alone.
void CStageCommandExecutor::removeSelfDiscoveryPackages(const QString& staging, const QStringList& names)
{
    const QDir dir(staging);
    const QStringList descriptions = dir.entryList({QStringLiteral("bp*.xml")}, QDir::Files | QDir::System);
    if (!descriptions.isEmpty() && !CGlobal::removeFile(dir.filePath(descriptions.first()))) {
        NUV_ERROR(QStringLiteral("Failed to delete %1.").arg(QStringLiteral("bp*.xml")));
    }
    const QString database = dir.filePath(QStringLiteral("db"));
    if (QFileInfo(database).exists() && !CGlobal::removeDirectoryRecursively(database)) {
        NUV_ERROR(QStringLiteral("Failed to delete %1.").arg(CGlobal::printableText(database)));
    }
    // The names come from the database on the image, so each one is looked up in the real listing
    // of the directory, and only the entry found there is removed. An empty answer is logged as a
    // failed deletion.
    const QStringList listing = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QString entry = listedPlainName(name, listing);
        if (entry.isEmpty() || !CGlobal::removeFile(dir.filePath(entry))) {
            NUV_ERROR(QStringLiteral("Failed to delete %1.").arg(CGlobal::printableText(name)));
        }
        // Everything from the first dot on is dropped: "abc.rpm" leads to "abc_conf", but
        // "pkg-1.2.rpm" leads to "pkg-1_conf".
        const QString configuration = dir.filePath(name.section(QLatin1Char('.'), 0, 0) + QStringLiteral("_conf"));
        const QFileInfo found(configuration);
        // exists() follows links and is false for a dangling one, so the link itself is asked
        // about as well.
        if ((found.exists() || found.isSymLink()) && !CGlobal::removeDirectoryRecursively(configuration)) {
            NUV_ERROR(QStringLiteral("Failed to delete %1.").arg(CGlobal::printableText(configuration)));
        }
    }
}

// Answers with a run result for endPhase() and writes no end state itself. The timeout code is the
// starting value, so it stands when neither branch below is taken.
int CStageCommandExecutor::inventoryPhase(StageRun& run)
{
    CNUVMetadataInterface& facade = *m_metadataInterface;
    output(QStringLiteral("Analyzing applicable components..."), true, true, OK_INFO, AK_NONE);
    QString version;
    // An answer other than zero means that the version could not be read; "Unknown" is then stored
    // in the settings and later in the statistics.
    run.bundleVersion = run.adapter->getBundleVersion(version) ? QStringLiteral("Unknown") : version;
    (void)facade.setString(NamespaceName::Settings, QStringLiteral("UriBaselineVersion"), run.bundleVersion);
    if (QFileInfo(under(run.staging, "db/BaselineDB.pdb")).isFile()) {
        QString temporary;
        if (!run.adapter->getXupTempDirectory(temporary) || !CZQXUPAdapter::removeDatabaseJournalFiles(temporary)) {
            NUV_INFO(QStringLiteral("Unable to remove .pdb-wal and .pdb-shm files\n"));
        }
    }
    const qint64 remaining = remainingStageTime(gStagingStopwatch.elapsedMs());
    NUV_INFO(QStringLiteral("Remaining time = %1").arg(remaining));
    // With too little left neither the inventory nor a direct deploy's own set goes on.
    int runResult = SC_StagingTimeOutOccurred;
    // A direct deploy starts no inventory: its set was copied in componentPhase(), and whether it
    // contains the own component is read from the settings. It still needs enough time left, or it
    // ends as timed out.
    if (mayStartInventory(remaining) && run.directDeploy) {
        run.selfUpdate = facade.getBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate"));
        run.ownName = facade.getString(NamespaceName::ZQNUV, QStringLiteral("NUVCompName"));
        NUV_INFO(QStringLiteral("selfupdateflag=%1 nuvcomponentname=%2")
                     .arg(run.selfUpdate)
                     .arg(CGlobal::printableText(run.ownName)));
        runResult = XupRunResult::Success;
    } else if (mayStartInventory(remaining)) {
        setGranularStatus(SC_LaunchXUPStaging, QString(), false);
        // Fills the install set, the self update flag and the own component's name, and gets what
        // is left of the budget as its limit.
        runResult = run.adapter->stage(run.installSet, run.selfUpdate, run.ownName, static_cast<int>(remaining));
        NUV_INFO(QStringLiteral("selfupdateflag=%1 nuvcomponentname=%2")
                     .arg(run.selfUpdate)
                     .arg(CGlobal::printableText(run.ownName)));
        // Read whatever the run result was, so failed dependencies are known even if the stage
        // fails.
        m_hasfaileddependencies = run.adapter->hasFailedDependencies();
        if (m_hasfaileddependencies) {
            m_faileddependencycomponents = run.adapter->getFailedDependencyComponents();
        }
    }
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("stage() returned retCode=%1").arg(runResult));
    return runResult;
}

// Turns the run result into the end of the stage. Success, success with a reboot needed and up to
// date go on to the results; everything else ends here as a timeout or a failed inventory.
int CStageCommandExecutor::endPhase(StageRun& run, int runResult)
{
    if (runResult != XupRunResult::Success && runResult != XupRunResult::SuccessRebootRequired &&
        runResult != XupRunResult::UptoDate) {
        const qint64 elapsed = gStagingStopwatch.elapsedMs();
        // An inventory that failed for any reason after the budget ran out is reported as timed
        // out, not as failed.
        if (runResult == SC_StagingTimeOutOccurred || elapsed > kStageBudgetMs) {
            NUV_ERROR(QString::fromLatin1(kTimeOut).arg(elapsed / 60000));
            return fail(kInventoryTimedOut);
        }
        const int id = run.debranded ? SC_XUPInventoryFailed : SC_ZQXUPInventoryFailed;
        return fail(FailRow{id, kNoDetail, kInventoryFailed}, QStringList(), CZQXUPAdapter::getExecutionDetailsError());
    }
    // The inventory's results are read before any end is written, so that a stage whose
    // packages failed their signature check is never reported staged.
    CZQToolsSystemInventoryNS inventory;
    // Other results than zero or the signature failure do not end the stage; writeStatistics()
    // logs them and leaves the inventory unrecorded.
    const int results = run.adapter->getInventoryResults(inventory);
    if (results == SC_CompSecurityVerficationFailed) {
        writeStatistics(run, inventory, results);
        NUV_ERROR(QStringLiteral("Inventory Results reported signature verification failures, Staging will fail"));
        (void)setStateAndMessage(kStageFailed, SC_CompSecurityVerficationFailed);
        output(QStringLiteral("Signature verification of components failed; Staging Failed"), true, true, OK_INFO,
               AK_NONE);
        clearAfterFailure(QStringLiteral("Successfully cleared staging directory after component signature verify "
                                         "failure\n"));
        // Returned even when the state could not be written, unlike in failComponentSignatures(),
        // which then returns the writer's code.
        return SC_CompSecurityVerficationFailed;
    }
    // The statistics follow the copying on purpose of the end time: writeStatistics() takes it
    // when called, so the copies made in finishInventory() are part of the total.
    const int result = finishInventory(run);
    writeStatistics(run, inventory, results);
    return result;
}

// Either copies the applicable packages from the image, or trims what already lies in the staging
// directory. Each step can empty the install set, so emptiness is tested again after each; an
// empty set always ends as up to date.
int CStageCommandExecutor::finishInventory(StageRun& run)
{
    if (run.installSet.isEmpty()) {
        return endUpToDate();
    }
    if (!run.directDeploy && run.copyAfterInventory) {
        const int copied =
            copyComponent(run.installSet, run.staging, run.packageSource, run.ownName, run.selfUpdate, run.ownFound);
        // Tested before the copy's answer: when the set has become empty, the stage ends as up to
        // date even if the copy answered with an error.
        if (run.installSet.isEmpty()) {
            return endUpToDate();
        }
        if (copied != 0) {
            return fail(kComponentCopyFailed);
        }
    } else {
        // The packages were staged before the inventory, so those it did not choose are deleted. A
        // direct deploy keeps its whole set, as no inventory judged it.
        if (!run.directDeploy && deleteInapplicableComponents(run.staging, run.installSet) != 0) {
            NUV_INFO(QStringLiteral("Failed to delete inapplicable components"));
        }
        if (run.selfUpdate) {
            (void)keepHighestOwnComponent(run.selfUpdate, run.ownName, run.installSet, run.staging, run.ownFound);
        }
        if (run.installSet.isEmpty()) {
            return endUpToDate();
        }
    }
    // With a usable database the applicable packages arrived only after the check in
    // componentPhase(), so the directory is verified once more before "Staged" is written.
    if (!run.debranded && run.databaseUsable && verifyComponents(run.staging) != 0) {
        return failComponentSignatures();
    }
    return endStaged(run);
}

// A good end without staged packages: the state goes straight to "Activated" with SC_Success.
int CStageCommandExecutor::endUpToDate()
{
    NUV_INFO(QStringLiteral("Components are not applicable/up to date; moving the deploy status to activated\n"));
    output(QStringLiteral("No applicable components found"), true, true, OK_INFO, AK_NONE);
    QString state = QStringLiteral("Activated");
    return finishStage(state,
                       QStringLiteral("Moving the firmware Install state to activated as the server is up-to-date"),
                       SC_Success, true, kNoDetail, QStringList(), QString());
}

int CStageCommandExecutor::endStaged(StageRun& run)
{
    CNUVMetadataInterface& facade = *m_metadataInterface;
    // A direct deploy's install set names patterns, which may match no package or several.
    const int staged = run.directDeploy ? stagedPackageCount(run.staging) : run.installSet.size();
    const QString message = QStringLiteral("Staged %1 components to [%2]").arg(staged).arg(run.stagingSetting);
    // A direct deploy read this flag from the same setting in inventoryPhase(), so only the other
    // way has a new value to store.
    if (!run.directDeploy) {
        (void)facade.setBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate"), run.selfUpdate);
    }
    if (run.selfUpdate && run.ownFound) {
        (void)facade.setString(NamespaceName::ZQNUV, QStringLiteral("NUVCompName"), run.ownName);
        (void)facade.setString(NamespaceName::ZQNUV, QStringLiteral("SelfUpdateStatus"), QStringLiteral("Pending"));
    }
    int id = SC_Success;
    // The state is "Staged" in both cases; only the message code changes, when the mode is
    // "autostage" in any case and the allowed operations contain "Deploy".
    if (facade.getString(NamespaceName::ZQNUV, QStringLiteral("Mode"))
                .compare(QLatin1String("autostage"), Qt::CaseInsensitive) == 0 &&
        holds(facade.getString(NamespaceName::Settings, QStringLiteral("UpdateSubOperationAllowed")), "Deploy")) {
        NUV_INFO(QStringLiteral("Higher NUV mode is needed to proceed to deployment"));
        id = SC_HigherNUVModeIsNeeded;
    }
    QString state = QStringLiteral("Staged");
    return finishStage(state, message, id, false, kNoDetail, QStringList(), QString());
}

// Adds times and versions to the inventory and stores it only when the results were read without
// error. The total is logged in each case, also for a stage that fails its signature check.
void CStageCommandExecutor::writeStatistics(StageRun& run, CZQToolsSystemInventoryNS& inventory, int results)
{
    CNUVMetadataInterface& facade = *m_metadataInterface;
    const QDateTime end = QDateTime::currentDateTime();
    const qint64 seconds = run.start.secsTo(end);
    inventory.setInt(QStringLiteral("TotalStageTimeInSecs"), static_cast<int>(seconds));
    // Digits only, in 24-hour form: a start at 14:07:09 ends in 140709.
    inventory.setString(QStringLiteral("StageStartTime"), run.start.toString(QStringLiteral("yyyyMMddhhmmss")));
    inventory.setString(QStringLiteral("StageEndTime"), end.toString(QStringLiteral("yyyyMMddhhmmss")));
    inventory.setString(QStringLiteral("BundleVersion"), run.bundleVersion);
    int generation = 0;
    float firmware = 0;
    // Generation 9 with firmware 4.4 becomes "Ombrix9 4.40", always with two decimals; if the
    // controller's version cannot be read, the entry is empty.
    inventory.setString(QStringLiteral("OmbrixVersion"),
                        facade.getControllerFirmwareVersion(generation, firmware, false) == 0
                            ? QStringLiteral("Ombrix%1 %2").arg(generation).arg(firmware, 0, 'f', 2)
                            : QString());
    QString os;
    QString version;
    (void)CGlobal::detectEsxiVersion(os, version);
    inventory.setString(QStringLiteral("OSVersion"), os + QLatin1Char(' ') + version);
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("Total stage time - %1").arg(seconds));
    if (results == SC_CompSecurityVerficationFailed) {
        return; // the stage fails; nothing of its inventory is recorded
    }
    if (results != 0) {
        NUV_INFO(QStringLiteral("Reading inventory results from XUP failed"));
        return;
    }
    NUV_INFO(QStringLiteral("Updating inventory results to systeminventory"));
    if (facade.setSystemInventoryNamespace(inventory) != 0) {
        NUV_ERROR(QStringLiteral("Updating inventory results to systeminventory failed"));
    }
}

// Runs once for every run, whichever step ended it, so it must cope with a run that never mounted
// or never got an adapter.
void CStageCommandExecutor::close(StageRun& run)
{
    if (run.mounted) {
        // Offline, logs are gathered only for a stage that did not succeed; both 0 and SC_Success
        // count as success. The image was not mounted here and stays in place.
        if (m_offlineFlag && run.result != 0 && run.result != SC_Success) {
            if (m_metadataInterface->gatherOfflineLogs(run.staging, QStringLiteral("Stage")) == 0) {
                output(QStringLiteral("Successful collection of gatherlogs during offline mode"), true, true, OK_INFO,
                       AK_NONE);
            } else {
                output(QStringLiteral("Collection of gatherlogs during offline mode failed"), true, true, OK_ERROR,
                       AK_NONE);
            }
        } else if (!m_offlineFlag) {
            NUV_INFO(QStringLiteral("Dismounting ISO\n"));
            // The same mounter object that mounted the image ejects it, so this comes before the
            // reset below. A failure is logged and leaves the result as it is.
            if (run.mounter->dismountIso(QLatin1String(kMediaType)) != 0) {
                NUV_INFO(QStringLiteral("Dismounting ISO failed\n"));
            }
        }
    }
    run.adapter.reset();
    run.mounter.reset();
    CNUVMetadataInterface& facade = *m_metadataInterface;
    // Read again from the settings, because the run's own copy is still empty when the stage ended
    // before prepare().
    const QString staging = facade.getString(NamespaceName::ZQNUV, QStringLiteral("StagingDirectory"));
    if (facade.getBool(NamespaceName::Settings, QStringLiteral("SaveLogs"))) {
        QString archive;
        (void)CZQXUPAdapter::gatherlogs(QStringLiteral("Stage"), run.pastUpdateManager, true,
                                        CStagingPathRule::hostPath(staging), archive, false, run.debranded);
    }
    // Last, so that the entries written while closing are flushed too.
    flushAudit();
}

#pragma once

#include "ccommandexecutor.h"
#include "csecurityutility.h"

#include <QStringList>

class CIsoMounter;
class CRVXAdapter;
class CZQToolsSystemInventoryNS;

// Stages the baseline image through the controller's virtual media into the staging
// directory: the update manager and the packages that apply to this server are copied
// out of the image and verified, and the update manager takes the inventory within what
// is left of the stage's budget. Keeps its clear-staging companion and the package
// verifier for the whole stage. finishStage is the one place where a stage writes its
// end state. Pointers are borrowed, companions shared.
//
// Names from the image and the controller (the inventory's package names, the own
// package) reach a copy or a removal only as plain names that the directory they are
// taken from lists; any other fails the copy. A direct deploy's install set names
// patterns of the image's package directory, never paths. Nothing is copied from a link
// on the image (imagePath).
//
// The copies of the update manager (copyUpdateManager's phase), of the install set and
// of the selected components each sync their files together at the phase's end, and
// finishStage syncs what a phase copied so far before it writes a state: a state never
// names files that a crash could still take away.
class CStageCommandExecutor : public CCommandExecutor
{
public:
    // What finishStage is given when a row has no detail message.
    static const int kNoDetail = 112;
    // The whole stage, on gStagingStopwatch.
    static const qint64 kStageBudgetMs = 7200000;
    // The inventory is started only with more than this left.
    static const qint64 kLeastInventoryTimeMs = 300000;

    // One failed end of a stage: its message id, detail id and message.
    struct FailRow
    {
        int messageId;
        int detailId;
        const char* message;
    };

    CStageCommandExecutor(bool serviceFlag, bool quietFlag, CRVXAdapter* rvxAdapter,
                          CNUVMetadataInterface* metadataInterface,
                          const CCommandExecutorSharedPtr& clearStagingExecutor,
                          const CSecurityUtilitySharedPtr& securityUtility, bool offlineFlag, bool taskQueueFlag);
    ~CStageCommandExecutor() override;

    int execute() override;
    // Whether a stage may run now: the environment matches "OperationMode", the request
    // is "Pending", "Staged" or "Scheduled", no update manager runs, and an automatic
    // mode has the controller's go-ahead (else the current state is written again with 82).
    bool isCommandAllowed() override;

    // Writes the end state, after the copies of the running phase are synced: while a deploy schedule waits every end
    // but "Activated" becomes "Scheduled" (a failure with "StageImmediatelyAndRetryAtDeployTime" also carries 71); a
    // "StageFailed" after an inventory with failed dependencies carries 111 with their file names; then the detail
    // message with its arguments. Answers the failing write's code (nothing printed), else prints the message and
    // answers messageId. state is the state written.
    int finishStage(QString& state, const QString& message, int messageId, bool activated, int detailId,
                    const QStringList& detailArguments, const QString& updateManagerMessageId);

    // The bundle database's self-discovery packages that lie in the package directory,
    // then the directory's packages the database does not know. 0, or 1 (names
    // untouched) when the database cannot be opened, names a class that is no table, a
    // read passes its bound (the stage's budget, a minute, a number of rows) or neither
    // query works. The database is read-only and its schema untrusted.
    static int readSelfDiscoveryComponents(QStringList& names, const QString& databasePath,
                                           const QString& packageDirectory);
    // Deletes the packages, signature files and configuration directories of the
    // directory that belong to none of the components ("filename" of each record): 0
    // when something was deleted, 1 otherwise. No records, or one without a file name,
    // keep everything.
    static int deleteInapplicableComponents(const QString& directory, const HIntentList& components);

    // ---- The budget, from the stage's elapsed milliseconds ----
    // The status of a copy that failed: 55 once the budget is spent or the copy was
    // stopped by it, else 45.
    static int copyFailureStatus(qint64 elapsedMs, bool stoppedByBudget);
    // What is left of the budget.
    static qint64 remainingStageTime(qint64 elapsedMs) { return kStageBudgetMs - elapsedMs; }
    // Whether the inventory may start with that much left.
    static bool mayStartInventory(qint64 remainingMs) { return remainingMs > kLeastInventoryTimeMs; }
    // The pause before a mount retry: "StageRetryDelay" seconds in milliseconds, at most
    // the longest pause there is.
    static int retryPauseMs(int delaySeconds);

    // ---- The update manager's copy (cstagecommandexecutor_xupcopy.cpp) ----
    // The update manager's file lists (name patterns): its programs by naming, the files of
    // "x64/rest" (debranded only, else empty) and the extras.
    static QStringList programFileList(bool debranded);
    static QStringList restFileList(bool debranded);
    static QStringList extraFileList();
    // True when the staging directory's file system holds twice the matching entries of
    // the whole source tree and what the update manager's copy takes beside them (the
    // rest and tunl driver trees of a debranded one) plus 1,000,000,000 bytes, or its free
    // space cannot be read; else false with the required bytes.
    bool hasSpaceForXupFiles(const QString& source, const QStringList& patterns, const QString& staging, bool debranded,
                             quint64& required);
    // The programs (top level and "x64", owner-executable), the signature files, the
    // "x64/rest" tree of the debranded update manager and the message catalogue: 0 done,
    // 1 programs not copied (also when stopped by the budget), 45 after the rest tree
    // failed (written through finishStage).
    int copyXupFiles(const QString& source, const QString& staging, bool debranded, const QStringList& programs,
                     const QStringList& rest);
    // The extras and the debranded update manager's "x64/tunldriver" tree: 0 done, 1
    // extras not copied (also when a copy was stopped by the budget), 45 after the tree
    // failed (written through finishStage).
    int copyRemainingXupFiles(const QString& source, const QString& staging, bool debranded, const QStringList& extras);

    // ---- The component copy (cstagecommandexecutor_components.cpp) ----
    // True when the staging directory's file system holds twice the named files of the
    // source (a missing one counts 0) or its free space cannot be read; else false with
    // twice their size.
    bool hasSpaceForComponents(const QString& source, const QStringList& names, const QString& staging,
                               quint64& required);
    // The signature files of the packages ("<name without .rpm>*.compsig"); names becomes
    // the patterns. True when none matches or all were copied.
    bool copyCompsigFiles(const QString& source, const QString& target, QStringList& names);
    // Before the inventory: the packages of the install set (direct deploy: the
    // controller's "InstallSet", which replaces installSet), else the self-discovery
    // names, else every RPM (and, for the older naming, the built-in package names), with
    // the bundle description and the configuration directories. 34 copied; otherwise
    // finishStage's answer: 34 with activated set when nothing is there to copy, 38, 45
    // or 55.
    int copyInstallSet(const QString& source, const QString& staging, HIntentList& installSet,
                       const QStringList& selfDiscovery, bool directDeploy, bool debranded, bool& activated);
    // After the inventory: each record's package with its signature files and
    // configuration directory, then the bundle description; the own package only while it
    // is a self-update candidate. 0 done, 1 no room, 45 a package or the bundle
    // description not copied.
    int copyComponent(HIntentList& installSet, const QString& staging, const QString& source, const QString& ownName,
                      bool& selfUpdate, bool& ownFound);
    // Whether the package (file name lower-cased in place) is a newer build of this
    // program: a newer version, or 6.6.0 with a higher build than the installed one.
    // isOwn is set when the name is the program's at all.
    bool findOwnComponentVersion(const QString& directory, QString& fileName, bool& isOwn);
    // True when the own package stays a self-update candidate; otherwise clears the
    // self-update flag (and "IsSelfUpdate"), removes the package from the directory and
    // its record from the install set, and answers false.
    bool keepHighestOwnComponent(bool& selfUpdate, QString& ownName, HIntentList& installSet, const QString& directory,
                                 bool& ownFound);
    // findOwnComponentVersion for the first record that is the own package (ownName then
    // names it); false when none is.
    bool findNewerOwnComponent(const HIntentList& installSet, const QString& directory, QString& ownName);
    // True when the target's file system holds twice the records' packages of the source,
    // or its free space cannot be read.
    bool hasSpaceForComponentFiles(const QString& source, const HIntentList& installSet, const QString& target);

    // Whether a baseline address may be staged: "http://" or "https://" ... ".iso", in any case.
    static bool isStageableAddress(const QString& address);
    // The first mount point's "packages", else its "zq/swpackages"; empty when none has either.
    static QString findPackageRoot(const QStringList& mountPoints);
    // root/relative when it is a real entry of the image below root, or nothing at all
    // (a copy from it then fails as from a missing one); empty, after one ERROR naming
    // it, when it is a link or leads out of root: a copy would bring in whatever it names.
    // Without report the ERROR is left to a caller that has named the entry already.
    static QString imagePath(const QString& root, const QString& relative, bool report = true);
    static QString imagePath(const QString& root, const char* relative, bool report = true)
    {
        return imagePath(root, QLatin1String(relative), report);
    }

protected:
    // A name from outside taken as one entry of a directory's listing: no path, no
    // pattern, and listed (letter case aside, as the copies match). The answer is the
    // listed entry itself, in its own case, and the one to open: the name as given may
    // be another entry (a link beside it); empty when none is listed.
    static QString listedPlainName(const QString& name, const QStringList& listing);

    CRVXAdapter* m_rvxAdapter = nullptr;              // borrowed: the mounter's
    CCommandExecutorSharedPtr m_clearStagingExecutor; // companion
    CSecurityUtilitySharedPtr m_securityUtility;      // the package verifier of the chain
    bool m_offlineFlag = false;                       // the offline environment's rules ("OperationMode" "Offline")
    bool m_taskQueueFlag = false;                     // the controller's task queue governs updates: no stage
    bool m_hasfaileddependencies = false;             // the last inventory reported failed dependencies
    HIntentList m_faileddependencycomponents;         // their records ("ComponentFileName")

private:
    // The steps of one run (cstagecommandexecutor_run.cpp); each answers its result or
    // that the run goes on.
    class StageRun;
    int begin(StageRun& run);
    int mount(StageRun& run);
    int mountWithRetries(StageRun& run, CIsoMounter& mounter);
    int prepare(StageRun& run);
    void readBundleDatabase(StageRun& run);
    int copyUpdateManager(StageRun& run);
    int componentPhase(StageRun& run);
    int inventoryPhase(StageRun& run);
    int endPhase(StageRun& run, int runResult);
    int finishInventory(StageRun& run);
    int endUpToDate();
    int endStaged(StageRun& run);
    void writeStatistics(StageRun& run, CZQToolsSystemInventoryNS& inventory, int results);
    void close(StageRun& run);

    int fail(const FailRow& row, const QStringList& arguments = QStringList(),
             const QString& updateManagerId = QString());
    int failUpdateManagerCopy();
    int failComponentSignatures();
    void clearAfterFailure(const QString& cleared);
    int verifyComponents(const QString& staging);
    static void removeDebugLogDirectory(const QString& staging);
    static void removeSelfDiscoveryPackages(const QString& staging, const QStringList& names);
    static void flushAudit();
    // Syncs what the current phase copied so far (CSyncBatch); a failure only warns, as a
    // copy's own failed sync never failed it.
    static void syncCopies();
};

#pragma once

#include "ccommandexecutor.h"
#include "csecurityutility.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class CInstall;
class COmbrixUpdateTask;
class CRVXAdapter;

// Works through the controller's update task queue, front to back, once per execute: the
// items this program applies are carried out and their outcome written back into the item
// (marked "!NUV!" in "ResultLog" once taken), the items of the controller's firmware or
// the UEFI are waited for or noted, and at the end the walk decides whether the host must
// reboot and leaves the run's message id in "Settings".
//
// Borrows the metadata interface and the adapter (the application owns both); shares the
// clear-staging and reboot companions and the package verifier with the factory's chain;
// owns the item record reader, the component installer and the write-back payload. One
// executor serves one walk: the cumulative flags and the payload start fresh with every
// build.
//
// What the controller hands over is held to its place: a component file must be a plain
// file name, and a component's configuration file is written where its record names it
// (below the root path) only when the name holds no NUL or ".." step, atomically and
// never through a link at the name.
//
// Every long wait of the walk ends at once on the service's stop request; the walk then
// leaves without a further PATCH, reboot or message id.
class COmbrixQueuedUpdateExecutor : public CCommandExecutor
{
public:
    // An item's "command".
    enum TaskQueueCommand {
        ApplyUpdate = 0,
        ResetServer = 1,
        HostPoweroff = 2,
        ResetBmc = 3,
        HardPowerCycle = 4,
        Wait = 5,
        OtherCommand = 6,
    };
    // Where the controller's time lies in an item's window.
    enum ScheduleWindow { WindowExpired = 93, InsideWindow = 94, NotYetDue = 95 };

    // Waits, in program time.
    static constexpr int64_t kPollPauseMs = 30000;
    static constexpr int64_t kWaitLimitMs = 3600000;
    // How long a wait goes on once the controller says the item no longer exists.
    static constexpr int64_t kGoneLimitMs = 300000;
    static constexpr int kProgressPolls = 20;
    static constexpr int64_t kHeldPowerOffPauseMs = 120000;
    static constexpr int64_t kApplianceStatePauseMs = 30000;
    // The host takes this long to go down after a started reboot.
    static constexpr int64_t kAfterRebootPauseMs = 900000;
    static constexpr int kDefaultExecutionTimeoutMs = 3600000;
    // A boot counts as a reboot since a record only beyond this (clock steps, rounding).
    static constexpr qint64 kBootToleranceMs = 5000;

    COmbrixQueuedUpdateExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                                CRVXAdapter* rvxAdapter, const CCommandExecutorSharedPtr& clearStagingExecutor,
                                const CCommandExecutorSharedPtr& rebootExecutor,
                                const CSecurityUtilitySharedPtr& securityUtility, bool rebootAllowedFlag,
                                bool offlineFlag, const QString& returnCode);
    ~COmbrixQueuedUpdateExecutor() override;

    // The walk (processTaskQueue).
    int execute() override;
    // Whether the reboot of "ACTIVATE" is due for the queue: 1, or 0 (a reboot already
    // seen while entries are still to be completed, or no pending UEFI item first in line).
    int checkActivation() override;
    // The admission of a walk; reports every refusal itself.
    bool isCommandAllowed() override;

    // ---- The walk (combrixqueuedupdateexecutor_walk.cpp) ----
    // 15 (or 50, 1 with the update manager running) when refused; the clear-staging
    // companion's failure, 1 for a staging directory that may not be used; 0 for an empty
    // queue; else the answer of the last action taken.
    int processTaskQueue();

    // ---- Item helpers (combrixqueuedupdateexecutor.cpp) ----
    static int commandFromText(const QString& command);
    // The six words, "unknown" for OtherCommand, empty for any other code.
    static QString commandToText(int command);
    // 94, 93 or 95 by the item's "StartAfter" and "Expire" against the controller's time
    // (read once per walk); a bound or a controller time that cannot be read gives 95.
    int checkScheduleWindow(const HSharedPtr& item);
    // An item of this program found "InProgress": 96 with "Exception" and "UpdateFailed"
    // in the payload when its "resultlog" carries the marker, else 1 with an empty payload.
    int recoverInterruptedItem(const HSharedPtr& item);
    // "Exception" for 96, "Complete" for any other result.
    static QString stateWordForResult(int result);
    bool isSelfUpdate();
    // Records the host's boot time, then has the reboot companion power the host off: 34
    // started, 129 failed, 1 when the companion cannot.
    int runHostPowerOff();
    // The item's "result" "MessageId": failed when it holds none of the success-like
    // words; asks for a reboot when it holds "SystemResetRequired". No result: neither.
    static bool isItemFailed(const HSharedPtr& item);
    static bool isItemRebootRequired(const HSharedPtr& item);
    // 0 Complete or Expired, 95 InProgress and Pending (unless pendingCounts), 1 otherwise.
    static int classifyItemState(const HSharedPtr& item, bool pendingCounts);
    // Whether "updatableby" names this program ("RuntimeAgent" or "XUP/NUV"), or only the
    // UEFI, or only the controller's firmware.
    static bool isUpdatableByAgent(const HSharedPtr& record);
    static bool isUpdatableByUefi(const HSharedPtr& record);
    static bool isUpdatableByBmc(const HSharedPtr& record);
    // A log as an item's "ResultLog" takes it: its last 2048 bytes of UTF-8 (from the
    // first whole character), up to a NUL.
    static QString toResultLog(const QString& log);

    // ---- Applying one item (combrixqueuedupdateexecutor_apply.cpp) ----
    // Downloads and installs an "ApplyUpdate" item's component and fills the payload: 96
    // when it ended "Exception" (before an installation, or the installer installed
    // nothing), 0 for the program's own package already up to date, else the installer's
    // answer. selfUpdate is false when it returns (the own package installs in place);
    // an installation outlasting timeoutMs is only logged.
    int applyUpdateItem(const HSharedPtr& item, bool& selfUpdate, qint64 timeoutMs);
    // Whether the offered version is newer than the running one in its first three pieces.
    static bool isSelfUpdateAllowed(const QString& offered, const QString& running);
    // Writes a configuration object's "Content" to its "FileName", absolute or relative to
    // the working directory (at most 1 MiB, atomically, with the permissions the umask
    // gives a new file); false for a name with a NUL or ".." step and for a failed write.
    bool writeConfigurationFiles(const HSharedPtr& configuration);
    // "/tpmbypass" added or removed by the host's TPM for the installation's listed components.
    void applyTpmBypassRule(const QString& componentId, QStringList& parameters);
    // Whether the bundle holds a build of the program above its own (esxcli's answer).
    bool isNewerOwnBuildAvailable(const QString& bundleDirectory, const QString& bundleFileName);
    // The build of the program's own package, "2026.03.00".
    static QString ownBuildVersion();

    // ---- Items of this program and of others (combrixqueuedupdateexecutor_items.cpp) ----
    // The payload of the program's own package found in progress after its update:
    // Complete/"Success" when the return code is "1" (or, without one, when the running
    // build is not older than the offered one), else Exception/"UpdateFailed"; the
    // self-update marks reset. Always 0.
    int updateTaskQueueItem(const HSharedPtr& item);
    // Polls an item of another agent until it ends (0, its outcome folded into the
    // cumulative flags) or a limit passes or it stays gone (1).
    int waitForTaskQueueItem(const QString& uri);

    // ---- Reboots (combrixqueuedupdateexecutor_reboot.cpp) ----
    // Records the boot time and reboots through the companion when the reset-server item
    // asks or reboots are allowed, and the management appliance's request state permits:
    // the companion's answer (34 started, 56 failed), 1 when no reboot was started.
    int resetServer(bool resetServerTask);
    // Whether the host booted beyond the tolerance after the recorded boot time and at
    // least a second after time (an invalid time does not count against it).
    bool isRebootAlreadyDone(const QDateTime& time);

protected:
    // What one walk keeps while it goes through the queue; reset at its start.
    struct WalkState
    {
        int result = 0;
        bool uefiPending = false;
        bool agentItemSeen = false;
        bool rebootConfirmed = false;
        // The controller's clock, read once per walk: its time then, and when that was
        // by the host's clock.
        bool controllerTimeRead = false;
        QDateTime controllerTime;
        QDateTime controllerTimeReadAt;
        qint64 controllerAheadSeconds = 0;
        // The latest "modified" of the completed items, as the host's clock has it.
        QDateTime latestCompletion;
        // "LastBootUptime" as the walk found it, before it may write "None".
        QString bootRecordAtStart;
        // "IsSelfUpdate" set for the current item, cleared with its final write-back.
        bool selfUpdateSet = false;
        // The current item was found "Complete": it ends without the cumulative flags' log.
        bool itemComplete = false;
    };
    // How the walk goes on after an item.
    enum class ItemEnd {
        Next,   // the next item
        Finish, // the walk ends after this item
        Stop,   // the walk ends at once
    };

    CRVXAdapter* m_rvxAdapter = nullptr;              // borrowed
    CCommandExecutorSharedPtr m_clearStagingExecutor; // companion
    CCommandExecutorSharedPtr m_rebootExecutor;       // companion
    CSecurityUtilitySharedPtr m_securityUtility;      // the package verifier of the chain, kept
    std::unique_ptr<COmbrixUpdateTask> m_updateTask;  // owned
    QString m_stagingDirectory;                       // of the current walk, as the page names it
    bool m_rebootAllowedFlag = false;                 // the walk may reboot the host
    bool m_cumulativeRebootFlag = false;              // the items handled so far need a reboot
    bool m_cumulativeFailureFlag = false;             // an item failed or ended the walk abnormally
    bool m_offlineFlag = false;                       // does not refuse a run whose "OperationMode" is "Offline"
    QString m_returnCode;                             // read as a decimal number for an item's result
    std::unique_ptr<CInstall> m_install;              // owned
    HSharedPtr m_taskPayload;                         // the write-back of the current item
    int m_messageCode = 1;                            // the walk's message id, by its name
    WalkState m_walk;

private:
    // ---- The walk's steps ----
    // Reads the staging directory and the boot record, then creates or empties the
    // staging directory: false with the walk's answer in result when it cannot.
    bool prepareWalk(int& result);
    ItemEnd walkItem(const HSharedPtr& entry);
    ItemEnd pendingOfOtherAgent(const HSharedPtr& item, const QString& uri);
    ItemEnd pendingOfThisProgram(const HSharedPtr& item, const QString& uri, int readResult, qint64 timeoutMs);
    // The held-back power-off's pause and report; false when a stop ended the pause.
    bool holdBackPowerOff();
    // Carries out a taken item's command; the payload then goes back in the final PATCH.
    ItemEnd runCommand(const HSharedPtr& item, const QString& uri, int command, bool executable, qint64 timeoutMs);
    ItemEnd resetOrPowerOff(const QString& uri, int command);
    ItemEnd inProgressOfThisProgram(const HSharedPtr& item, const QString& uri);
    ItemEnd completedItem(const HSharedPtr& item);
    ItemEnd otherState(const HSharedPtr& item, const QString& uri, int state, int readResult);
    ItemEnd waitForOtherAgent(const HSharedPtr& item, const QString& uri);
    void endOfWalk();
    void reboot();

    // ---- Applying one item ----
    // Sets the "Exception" ending with the result word and the failure flag: 96.
    int exceptionEnding(const char* resultWord);
    // The component file into the staging directory; false (a partial file removed) when
    // it is not there.
    bool downloadInto(const QString& fileName);
    // The own package's version test; when not newer, the item's "AlreadyUpToDate" payload.
    bool ownPackageIsNewer(const HSharedPtr& component, const QString& fileName);
    int install(const HSharedPtr& component, const QString& fileName, bool ownPackage, qint64 timeoutMs);
    // The component's configuration file from its Base64 record; problems are only logged.
    void writeConfiguration(const QString& encoded);
    // -1, 0 or 1 by the first three pieces of each (a missing or unreadable piece is 0).
    static int compareBuildVersions(const QString& version, const QString& other);
    bool ownUpdateSucceeded(const HSharedPtr& item) const;

    // ---- Payload and messages ----
    void setPayload(const QString& state, const QString& resultWord, bool marker);
    void setResultWord(const QString& word);
    // PATCH of the payload; a failure is logged.
    int patchPayload(const QString& uri);
    void show(const QString& text, AuditKind auditKind = AK_SERVICE);
    void showError(const QString& text);
    // The controller's time, read at the first need of a walk; false when unreadable.
    bool controllerNow(QDateTime& now);
};

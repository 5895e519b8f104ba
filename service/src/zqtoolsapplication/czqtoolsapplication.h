#pragma once

#include "cclock.h"
#include "cjsoninterface.h"
#include "cnuvmetadatainterface.h"
#include "crvxadapter.h"
#include "crvxinterface.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <cstdint>

class CApplicationServices;
class CHIntent;

// The one application object of the process: main builds it on its stack and it lives
// for the whole run. It owns the controller objects every command and the service use
// (built in this order, destroyed in the reverse one): the REST adapter, the namespace
// facade, the controller namespace interface and the local store. The facade borrows
// the namespace interface and the store, which borrow the adapter; their addresses are
// fixed before they are built, so the facade may take them first.
//
// The service's tick and pause are operations of this object too
// (czqtoolsapplication_tick.cpp); the loop around them is startOnLinuxAsService.
// Main thread only: no lock.
class CZQTOOLSApplication : public QCoreApplication
{
    Q_OBJECT

public:
    // argc and argv as main hands them to the base; the three flags of start-up.
    CZQTOOLSApplication(int& argc, char** argv, bool quentar, bool serverSupported, bool miniIsoQuentar);
    ~CZQTOOLSApplication() override;
    CZQTOOLSApplication(const CZQTOOLSApplication&) = delete;
    CZQTOOLSApplication& operator=(const CZQTOOLSApplication&) = delete;

    // The application object of the process, null before main built it.
    static CZQTOOLSApplication* application();

    CRVXAdapter* rvxAdapter() { return &m_rvxAdapter; }
    CNUVMetadataInterface* metadataInterface() { return &m_metadataInterface; }
    CRVXInterface* rvxInterface() { return &m_rvxInterface; }
    CJsonInterface* jsonInterface() { return &m_jsonInterface; }
    bool isQuentar() const { return m_isQuentar; }
    bool isServerSupported() const { return m_isServerSupported; }
    bool isMiniIsoQuentar() const { return m_isMiniIsoQuentar; }
    int argumentCount() const { return m_argc; }
    char** argumentVector() const { return m_argv; }

    // ---- Shared by the service and the one-shot path (czqtoolsapplication.cpp) ----
    // Stores "ServiceState" of "ZQNUV" unless it holds the state already (ignoring case):
    // the write's result, or 0 without a write. The exact text "Stopped" also clears
    // "isread" of the credential record, so the next service reloads the credentials.
    int setServiceState(const QString& state);
    // Whether a self-update of the program runs now, by the program page's self-update
    // status, else by a live update-manager process of a self-update request.
    bool isSelfUpdateInProgress();
    // Whether this start without arguments follows a self-update of the program: the
    // local mode is "ondemand", "IsSelfUpdate" is set and the controller already carries
    // this version's provider.
    bool isFirstStartAfterSelfUpdate();
    // One framed log entry with the controller's generation and firmware and the host's
    // name and version; nothing when neither answers.
    void printSystemDetails();
    // Creates from the shipped defaults each local document the store cannot read; an
    // existing document is not touched.
    void initLocalDocuments();
    // 0 when the file holds a JSON object with members, which then replaces the target's
    // content; 1 when it cannot be read or parsed, the target unchanged.
    int loadDefaultDocument(const QString& path, CHIntent& target);
    // Finishes an interrupted initialisation with the deploy-finish executor run
    // unattended: its result, or 1 when it cannot be built.
    int recoverInitialisation();

    // ---- Services for executors (czqtoolsapplication_services.cpp) ----
    // They use no application instance: the caller hands in every controller object.
    // The executors reach them through this one object, which every factory context of
    // the application carries; it lives as long as the process.
    static CApplicationServices* executorServices();
    // CEventWait::sleepMs: lets pending events run (at most ms each time), then sleeps ms
    // of program time, until ms passed: at least one full sleep.
    static void sleepMs(int ms);
    // Runs "SET mode=autostage" (the set executor's refusals are its own); nothing when
    // the text does not validate.
    static void setAutoStageMode(CNUVMetadataInterface* metadataInterface, CRVXAdapter* rvxAdapter,
                                 CRVXInterface* rvxInterface, bool offlineFlag, bool taskQueueMode);
    // Runs the controller task-queue executor with "nuvreturncode": its result, or 1 when
    // the factory declines it (outside the task-queue mode).
    static int runOmbrixQueuedUpdate(bool taskQueueMode, CNUVMetadataInterface* metadataInterface,
                                     CRVXAdapter* rvxAdapter, CRVXInterface* rvxInterface, bool offlineFlag,
                                     const QString& returnCode);
    // Runs the scheduled stage and deploy unattended and quietly; its result is the
    // schedule's own to record. Its caller would be a baseline auto-mode pass with a
    // waiting schedule, which this platform's service loop does not run.
    static void runScheduleCommand(CNUVMetadataInterface* metadataInterface, CRVXAdapter* rvxAdapter,
                                   CRVXInterface* rvxInterface, bool offlineFlag);
    // "../config/backup_cfg_installing.dat" beside the program.
    static QString installingBackupPath();
    // Runs the import executor on the backup file quietly: its result, or 1 when it
    // cannot be built.
    static int importSettingsFromBackup(bool serviceFlag, CNUVMetadataInterface* metadataInterface,
                                        CRVXAdapter* rvxAdapter, CRVXInterface* rvxInterface, bool offlineFlag,
                                        const QString& path, bool importEverything);
    // The installer's backup "../config/backup_cfg_installing.dat" beside the program,
    // imported once on a controller without the program's page: 0 imported, 1 nothing
    // imported. The file goes after a successful import or when the page is present (it
    // is not needed then); a failed import keeps it for the next try.
    static int importInstallingBackup(bool serviceFlag, CNUVMetadataInterface* metadataInterface,
                                      CRVXAdapter* rvxAdapter, CRVXInterface* rvxInterface, bool offlineFlag);
    // The self-update's settings backup "backup_cfg_selfupdate.dat" of the work directory.
    static QString selfUpdateBackupPath();
    // Imports the self-update backup and, once it took, renames it aside
    // ("<name>.imported"), so that a later provider migration does not take old settings
    // again: the import's result, or 1 when there is no backup.
    static int importSelfUpdateBackup(bool serviceFlag, CNUVMetadataInterface* metadataInterface,
                                      CRVXAdapter* rvxAdapter, CRVXInterface* rvxInterface, bool offlineFlag);

    // ---- The controller-credential step of a one-shot command (czqtoolsapplication_credentials.cpp) ----
    // Takes "OMBRIXUSERNAME", "OMBRIXPASSWORD" and a valued "OMBRIXCERTIFICATE" out of the
    // parameter list, asks on the console for what is missing and hands the credentials to
    // the adapter for this run; "SET" alone tests them against the controller and stores
    // them. Without a user name the stored credentials are loaded. Nothing for "DELETE"
    // and "CREATE", whose password is an app account's. False when "SET" was given
    // credentials and stored none (refused, an empty password, a failed store).
    bool handleOMBRIXCredentials(int commandId, const HSharedPtr& command, HIntentList& parameters);
    // The step on the given facade and its adapter (the application's own above).
    static bool applyCredentialParameters(CNUVMetadataInterface& metadata, CRVXAdapter& adapter, int commandId,
                                          HIntentList& parameters);

    // ---- The provider version check (czqtoolsapplication_provider.cpp) ----
    // Brings the local documents in step when their ETag and the controller's differ and,
    // when the controller carries an older version's provider, replaces it and takes the
    // settings over from a backup. guidance: log what the administrator has to do when
    // the controller cannot be reached, and run the export and import as the service.
    // 1 when nothing was migrated (also without a provider type), the deregistration's
    // failure, else the settings import's result.
    int syncProviderVersion(bool guidance);
    // Whether the provider type names this version ("6.6.0" or "6_6_0").
    static bool isProviderOfThisVersion(const QString& providerType);
    // A provider of a version below 2.5 ("major.minor.sub-build"; a field that is no
    // number counts as 0).
    static bool isProviderVersionBelow250(const QString& version);
    // The backup a migration from that provider version imports: the self-update's, else
    // the settings backup, or the work directory's "backup_cfg.dat" of a version below 2.5.
    static QString providerMigrationBackup(const QString& serviceVersion);

    // ---- The one-shot command road (czqtoolsapplication_oneshot.cpp) ----
    // Runs the one command of the argument vector: 0, 1, 28 (nothing to do) or the
    // executor's status code. main turns 0 and 34 into exit status 0. Throws what a
    // namespace read or the factory throws.
    int executeOnDemandCommand();
    // The argument vector as texts from the locale's encoding, the program path first.
    void getArguments(QStringList& arguments) const;
    // Ends the adapter's controller session; its answer does not matter.
    void endCommandSession();

    // ---- The service's tick and pause (czqtoolsapplication_tick.cpp) ----
    // One tick: the credential record, the local documents, the self-update gate and the
    // due check, which runs the auto-mode pass when the interval is reached.
    void runAutoModeTick();
    // The pause between ticks: "PollingIntervalInMinutes" x 60 ms (not x 60000), so a
    // tick comes every few seconds and decides for itself whether a pass is due.
    void pauseForPollingInterval();
    // Cycles of event processing (at most 1000 ms) and a 5-second sleep until limitMs
    // passed or a stop was asked for; at least one cycle.
    void pause(int64_t limitMs);
    // One auto-mode pass (czqtoolsapplication_automode.cpp).
    void runAutoMode();

    // ---- The auto-mode pass's own steps (czqtoolsapplication_automode.cpp) ----
    // What the service may do by itself with the work in the controller's task queue, by
    // "Mode", the requestor and the request state: nothing ("autostage", 0), or "DEPLOY" /
    // "DEPLOYREBOOT" built in task-queue mode and run (its result); 1 when refused or
    // nothing could be built. Throws what the namespace reads throw.
    int runAutoModeDecision();
    // The host firewall's state from "esxcli network firewall get"; both flags stay as
    // they are when the tool gives no answer.
    void readFirewallState(bool& loaded, bool& enabled);
    // "/var/brk/Component.log" grows with every install; deleted above this size.
    static constexpr qint64 kComponentLogLimitBytes = 1048575;
    // "/usr/local/nuv/nuv_recovery.dat": a provider registration stopped half-way.
    static QString recoveryFilePath();

    // The polling interval in minutes as the tick uses it: "PollingIntervalInMinutes" of
    // "ZQNUV" held to 2..1440; the documents' default when the member is missing or the
    // document unreadable (one log line). Throws what the read throws.
    int pollingIntervalMinutes();
    static constexpr int kMinPollingMinutes = 2;
    static constexpr int kMaxPollingMinutes = 1440;
    // The longest wait for a running self-update, and the re-check distance meanwhile.
    static constexpr int64_t kSelfUpdateWaitMs = 21599999;
    static constexpr int64_t kSelfUpdateRecheckMs = 29999;
    // With a scheduled deploy waiting and an interval above this, passes come every 10 min.
    static constexpr int kScheduleIntervalThreshold = 14;
    static constexpr int64_t kScheduleDueMs = 600000;
    static constexpr int64_t kPauseSleepMs = 5000;
    static constexpr int kPauseEventsMs = 1000;

private:
    // The provider migration of syncProviderVersion, from the self-update export on.
    int migrateProvider(bool guidance);

    // Steps of the one-shot road (czqtoolsapplication_oneshot.cpp).
    bool isControllerCheckDue(int commandId, const QStringList& arguments, bool installer, bool expiryMarker) const;
    // True when the executor is to run; false with result set when the road ends first.
    bool runsPath(int commandId, const QStringList& arguments, bool expiryMarker, int& result);
    bool prepareFullPath(int commandId, int& result);
    int runCommandExecutor(int commandId, const HIntentList& parameters, bool installer);

    // The pass from the controller connection on, and its action on the queued-update
    // state (czqtoolsapplication_automode.cpp).
    void runAutoModeOnController();
    // On demand, after the reboot a deployment registered the service for: "VERIFY".
    void verifyAfterReboot();
    static constexpr qint64 kVerifyBootToleranceMs = 5000;
    void actOnQueuedUpdateState(int state);
    // State 89: the queue holds nothing left for the program.
    void finishQueuedUpdate();
    // Whether the update manager's process of the request is alive.
    bool isUpdateManagerAlive();

    // Declaration order is construction order.
    CRVXAdapter m_rvxAdapter;
    CNUVMetadataInterface m_metadataInterface;
    CRVXInterface m_rvxInterface;
    CJsonInterface m_jsonInterface;
    bool m_isQuentar = false;
    bool m_isServerSupported = false;
    bool m_isMiniIsoQuentar = false;
    int m_argc = 0;
    char** m_argv = nullptr;

    // Tick state, kept from tick to tick (czqtoolsapplication_tick.cpp).
    CStopwatch m_passTimer;
    int64_t m_passAgeMs = 0; // 0: no tick has ended yet
    bool m_isSelfUpdateWait = false;
    CStopwatch m_selfUpdateTimer;
    QString m_lastIntervalWarning; // the interval's last warning, so it is logged once
};

#pragma once

#include "chintent.h"
#include "combrixtaskqueuens.h"
#include "coperatingsystemsettingsns.h"
#include "ctasksettingsns.h"
#include "ctqtasksettingsns.h"
#include "czqtoolsns.h"
#include "czqtoolssettingsns.h"
#include "czqtoolssysteminventoryns.h"

#include <QString>
#include <QStringList>

class CRVXAdapter;

// The controller side of the program's namespaces: one cached copy per namespace page,
// read through the adapter at most once until a caller forces or clears the read, typed
// member reads from the copy, and member or whole writes back to the controller page.
//
// Owns the seven cached page objects; borrows the adapter, which must outlive it. Used
// on the main thread only (the update manager's progress watcher reaches it only while
// the main thread waits), so it takes no lock.
//
// The scalar getters throw std::runtime_error for a member the page lacks or holds with
// another type; the callers' handlers (the service tick, the command call) catch it.
//
// gatherOfflineLogs is virtual so that tests can stand a double in for the hand-over.
class CRVXInterface
{
public:
    // quentar, miniIsoQuentar: the QUENTAR and MINISOQUENTAR switches of start-up.
    CRVXInterface(CRVXAdapter* adapter, bool quentar, bool miniIsoQuentar);
    virtual ~CRVXInterface();
    CRVXInterface(const CRVXInterface&) = delete;
    CRVXInterface& operator=(const CRVXInterface&) = delete;

    CRVXAdapter* adapter() const { return m_rvxAdapter; }
    bool isOffline() const { return m_isQuentar; }
    bool isSecondOffline() const { return m_isMiniIsoQuentar; }

    // ---- Namespace objects (crvxinterface.cpp) ----
    // Reads the namespace into its cached object unless its read-once flag says it is
    // there (force reads anyway). 0, or the adapter's result.
    int refreshNamespace(const QString& name, QString& etag, bool force);
    // Forgets the read of "ZQNUV", "Settings", "SystemInventory" or "ZqServerSettings".
    void clearReadFlag(const QString& name);
    // A deep copy of the cached object; an empty object for an unknown name.
    CHIntent getCachedNamespace(const QString& name) const;
    bool hasMember(const QString& name, const QString& member, QString& etag);

    // 0, "", 0.0 or false when the namespace cannot be read; throw for a member that is
    // missing or of another type.
    int getInt(const QString& name, const QString& member, QString& etag);
    // The same in 64 bits, where getInt keeps only the low 32.
    qlonglong getLongLong(const QString& name, const QString& member, QString& etag);
    QString getString(const QString& name, const QString& member, QString& etag);
    double getNumber(const QString& name, const QString& member, QString& etag);
    bool getBool(const QString& name, const QString& member, QString& etag);
    // Null or empty for an unreadable namespace, a missing member or one of another type.
    HSharedPtr getHIntent(const QString& name, const QString& member, QString& etag);
    HIntentList getHIntentList(const QString& name, const QString& member, QString& etag);
    QStringList getStringList(const QString& name, const QString& member, QString& etag);

    // The refresh result; out becomes a copy of the cache whatever the refresh answered.
    int getZQToolsNamespace(CHIntent& out, QString& etag, bool force);
    int getZQToolsSettingsNamespace(CHIntent& out, QString& etag, bool force);
    int getTQNamespace(CHIntent& out, QString& etag, bool force);
    int getTQTaskSettingsNamespace(CHIntent& out, QString& etag);
    int getTaskSettingsNamespace(CHIntent& out, QString& etag);
    // 1, out untouched, until the inventory page has been read once.
    int getSystemInventoryNamespace(CHIntent& out, QString& etag, bool force);
    int getOperationMode(QString& mode);
    // Force reads the page even when it is cached, so that etag is set.
    int getProviderType(QString& type, QString& etag, bool force = false);

    // One member into the cached page and out to the controller: 0 without a request
    // when the value is unchanged; the refresh's result when the page cannot be read.
    int setString(const QString& name, const QString& member, const QString& value, QString& etag);
    int setInt(const QString& name, const QString& member, int value, QString& etag);
    int setNumber(const QString& name, const QString& member, double value, QString& etag);
    int setBool(const QString& name, const QString& member, bool value, QString& etag);
    int setHIntent(const QString& name, const QString& member, const HSharedPtr& value, QString& etag);

    // The cached page becomes a copy of the object, then goes to the controller whole.
    int setZQToolsNamespace(const CZQToolsNS& object, QString& etag);
    int setZQToolsSettingsNamespace(const CZQToolsSettingsNS& object, QString& etag);
    int setSystemInventoryNamespace(const CZQToolsSystemInventoryNS& object, QString& etag);
    int setTaskSettingsNamespace(const CTaskSettingsNS& object, QString& etag);
    int setTQTaskSettingsNamespace(const CTQTaskSettingsNS& object, QString& etag);

    // Forwarders to the adapter.
    int getFirmwareVersion(int& generation, float& version, const QString& text, bool withoutObject);
    bool isManagedByGlm();
    bool isManagedByTrovane();

    // ---- Schedule status and controller time (crvxinterface_schedule.cpp) ----
    int getScheduleStatus() const { return m_scheduleStatus; }
    void setScheduleStatus(int status) { m_scheduleStatus = status; }
    // What the Settings page shows in "Schedule"."ScheduleStatus".
    QString getScheduleStatusDisplayText() const;
    static QString scheduleStatusToString(int status);
    bool isScheduleWaiting() const;
    QString getScheduleOptions() const;
    QString getScheduledDateTime() const;
    // The controller's date-time text, up to three tries 10 s apart; empty when none got it.
    QString getCurrentControllerTime(QString& etag);
    void updateLastControllerTimeStamp(QString& etag);
    int updateLastOperationTime(QString& etag);
    // The non-empty "MessageID" texts of the list's objects, in order.
    static QStringList collectMessageIds(const HIntentList& list);

    // ---- Queued-update mode (crvxinterface_taskqueue.cpp) ----
    // The member of the task queue that counts its entries.
    static constexpr char kTaskQueueCountMember[] = "Members@odata.count";
    // The task queue with its entries, as the mode check reads it.
    static constexpr char kExpandedTaskQueueUri[] = "/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.";
    // Computes, keeps and answers the QueuedUpdateState.
    int checkQueuedUpdateMode();
    // 0 (no entries), 1 (expanded queue unreadable), 86, 88 or 89.
    int getTaskQueueState();
    int getQueuedUpdateState() const { return m_queuedUpdateState; }
    bool isQueuedUpdateActive() const;
    bool hasTaskQueueEntries() const { return m_taskQueueEntryCount > 0; }
    // True when every entry is updatable by the controller alone and one asks for a
    // system reset.
    bool isRebootRequiredForTaskQueue();
    static bool isTaskUpdatableByBmcOnly(const HSharedPtr& item);
    static bool taskRequiresSystemReset(const HSharedPtr& item);

    // ---- Appliance settings (crvxinterface_appliance.cpp) ----
    // True when the cached appliance settings hold something the program does not understand.
    bool validateTQSettings();
    bool hasDowngradeAndRewrite();
    // Fills the installation options from the appliance settings; always 0.
    int applyTQInstallOptions(const CHIntent& settings, const HSharedPtr& options);
    // Removes "AdditionalMessageIDs" from the program's Settings page and, when asked and
    // the appliance requested the update, from the appliance's "InstallState".
    int clearAdditionalMessageIds(bool alsoOnAppliance);
    // Copies the appliance's task settings into the program's tasksettings page.
    int syncTaskSettingsFromTQ();
    bool tqStatePermitsWrite(const CHIntent& fresh, const CHIntent& cached) const;
    // 0 no mismatch, -1 a state missing, 1 the states differ.
    int detectStateMismatch(const CHIntent& fresh, const CHIntent& cached) const;

    // ---- Appliance synchronisation (crvxinterface_sync.cpp) ----
    // Takes the appliance's request from the cached appliance page into the Settings
    // page and publishes the schedule; 1 when the page is unavailable or has no
    // "InstallState", else the schedule (or "UpdateSubOperationAllowed") write's result.
    int syncTQToZQTools(QString& etag, bool queuedUpdateMode);
    // Mirrors the program's request into the appliance's "InstallState" while the
    // appliance is the requestor: 0, 1 (the appliance page unreadable), 17 when the
    // appliance's state changed since the last read (an in-progress request is then
    // failed), or the failed "RequestStatus" write's result.
    int syncZQToolsToTQ(QString& etag, bool messageIdOnly, bool putWhole);
    int syncInstallStateToTQ(const COperatingSystemSettingsNS& fresh, bool skipStateCheck, bool putWhole);
    int syncMessageIdToTQ(const COperatingSystemSettingsNS& fresh);
    // The message (arguments split at "," when asked) as the first of ten additional
    // message ids of the Settings page, then mirrored.
    int addMessageId(const QString& id, const QString& arguments, bool splitArguments);
    // The list-of-objects member write; no unchanged-value check.
    int setHIntentList(const QString& name, const QString& member, const HIntentList& list, QString& etag);
    int syncTaskSettingsToTQ(int index);
    // "OperationRequestor" "ZQTrovane" while the appliance drives the request, else
    // "OS Administrator" (the request fields reset when the appliance uninitialised it).
    int updateOperationRequestor(QString& etag);
    bool isTQSettingsAvailable();
    // "StageFailed", "InstallFailed" or "ActivateFailed" for an in-progress request state;
    // empty for any other.
    static QString failureWordOf(const QString& requestStatus);

    // ---- Schedule state machine and request reset (crvxinterface_state.cpp) ----
    // Decides the schedule status from the appliance's request state and page and fills
    // schedule (an empty object) as the Settings page's "Schedule".
    void updateScheduleState(const QString& state, const CHIntent& page, const HSharedPtr& schedule, QString& etag);
    // Keeps the code and writes its display word into "Schedule"."ScheduleStatus"; 1
    // when the Settings page has no "Schedule".
    int setScheduleStatus(int code, QString& etag);
    // The request fields back to idle: the first failing write's result, else 0.
    int resetRequestStatus(QString& etag);
    // Re-reads the chosen namespaces; the first failed page read's result.
    int refresh(bool own, bool appliance, bool taskQueue, bool requestor, QString& etag);
    // An empty inventory page to the controller.
    int clearSystemInventory();

    // ---- Offline log hand-over ----
    // Gathers the update manager's logs for the staging directory and writes them into
    // the controller's BLOB store: 0 on success, 1 when gathering or the chunk count
    // failed, 61 for an empty archive, 62 when the count file cannot be made, 63 when
    // writing the chunks failed.
    virtual int gatherOfflineLogs(const QString& stagingDirectory, const QString& state);
    // ---- Offline log chunks (crvxinterface_offlinelog.cpp) ----
    // The archive's chunks into the BLOB store, each key of the listing deleted before it
    // is written again: 0 when every chunk was written, 1 when one could not be made,
    // read or written (the chunk count is then reset), or the single write's result.
    int writeOfflineLogChunks(int count, const QString& stagingDirectory, const QString& archivePath,
                              const QStringList& existingKeys);
    // Writes 0 as the chunk count, so that nobody puts a partial hand-over together.
    void resetOfflineLogChunkCount();
    static constexpr int kOfflineLogChunkSize = 15280;
    // The hand-over's working files live here ("/opt/nuv/tmp/offlinelog", owner only).
    static QString offlineLogWorkDirectory();

protected:
    // The cached object of a namespace that member writes address; null for others.
    CHIntent* writableNamespace(const QString& name);
    // Reads one of the program's own pages, publishing it when the controller lacks it.
    int readOwnPage(const QString& name, QString& etag);
    // Sends the member just set in the cached page with the namespace's member write.
    int writeMember(const QString& name, CHIntent& page, const QString& member, int kind, QString& etag);
    // Throws unless the member holds the type.
    static void checkMemberType(const CHIntent& object, const QString& member, int expectedType);
    // Shows the adapter's guidance on a failed read, except for a page that is gone.
    int readFailure(int rc);
    template <typename T, typename Read>
    T readScalar(const QString& name, const QString& member, QString& etag, int type, T empty, Read read);
    template <typename T, typename Read, typename Write>
    int writeScalar(const QString& name, const QString& member, const T& value, int kind, QString& etag, Read read,
                    Write write);

    // The appliance synchronisation's writes of a taken request (crvxinterface_sync.cpp).
    void takeTQRequest(const QString& tqState, const CHIntent& installState, bool queuedUpdateMode, QString& etag);
    // Minutes from the controller's time to the schedule's, cut toward zero; false when
    // either cannot be read (crvxinterface_state.cpp).
    bool minutesUntil(const QString& scheduled, qint64& minutes);
    // The schedule status the appliance's state asks for; 0 for no change.
    int decideScheduleStatus(const QString& state, const QString& via, const QStringList& ids, const QString& options,
                             const QString& dateTime, QString& etag);

    bool m_isQuentar = false;
    bool m_isMiniIsoQuentar = false;
    COperatingSystemSettingsNS m_tqSettingsNS;
    CZQToolsSettingsNS m_settingsNS;
    CZQToolsSystemInventoryNS m_systemInventoryNS;
    CZQToolsNS m_zqToolsNS;
    CTQTaskSettingsNS m_tqTaskSettingsNS;
    CTaskSettingsNS m_taskSettingsNS;
    COmbrixTaskQueueNS m_taskQueueNS;
    CRVXAdapter* m_rvxAdapter = nullptr; // borrowed
    int m_taskQueueEntryCount = 0;
    bool m_isZQToolsRead = false;
    bool m_isSettingsRead = false;
    bool m_isSystemInventoryRead = false;
    bool m_isTQSettingsChecked = false;
    bool m_isTQSettingsValid = false;
    bool m_isManagedByTrovane = false;
    bool m_isTaskSettingsRead = false;
    int m_scheduleStatus = 1;
    int m_queuedUpdateState = 85;
};

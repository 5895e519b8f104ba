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

class CJsonInterface;
class CRVXInterface;

// The one facade through which the program reads and writes its namespaces. The
// controller's "updatetaskqueue", "tqtasksettings" and "tasksettings" are read from the
// controller namespace interface; the program's own four documents ("ZQNUV", "Settings",
// "SystemInventory", "ZqServerSettings") from the local store, its working copy.
//
// Borrows the controller namespace interface and the local store (the application owns
// all three and may hand over their addresses before they are built). Copies are cheap
// and share both, so a write through one copy is seen through every other. Takes no
// lock: the update manager's progress watcher only adds message ids, and only while the
// main thread waits for it.
//
// Reads never fail loudly, except that the controller interface's scalar getters throw
// std::runtime_error for a member its page lacks or holds with another type; the facade
// lets that pass to the caller's handler.
class CNUVMetadataInterface
{
public:
    // offline: the QUENTAR switch, kept for the callers.
    CNUVMetadataInterface(CRVXInterface* rvxInterface, CJsonInterface* jsonInterface, bool offline);
    ~CNUVMetadataInterface();
    CNUVMetadataInterface(const CNUVMetadataInterface&) = default;
    CNUVMetadataInterface& operator=(const CNUVMetadataInterface&) = default;

    bool isOffline() const { return m_isOffline; }
    CRVXInterface* rvxInterface() const { return m_rvxInterface; }
    CJsonInterface* jsonInterface() const { return m_jsonInterface; }

    // The local document of a namespace ("ZQNUV" -> "CNUVData", ...); any other name as
    // it is (names are compared exactly).
    static QString toLocalNamespaceName(const QString& name);

    // ---- Queries and forwarders (cnuvmetadatainterface_queries.cpp) ----
    // The schedule as the local store keeps it.
    QString getScheduleOptions();
    int getScheduleStatus();
    bool isScheduleWaiting();
    QString getScheduleStatusDisplayText();
    static QString scheduleStatusToString(int code);
    QString getScheduledDateTime();
    // The controller's own time and the controller's "OperationMode"; empty when unread.
    QString getCurrentControllerTime();
    QString getOperationMode();
    // The queued-update state as the controller namespace interface keeps it.
    int checkQueuedUpdateMode();
    int getQueuedUpdateState();
    bool isQueuedUpdateActive();
    bool hasTaskQueueEntries();
    // Controller firmware and the stored controller login, through the adapter.
    int checkControllerVersion();
    int getControllerFirmwareVersion(int& generation, float& version, bool withoutObject);
    void setControllerCredentials(const QString& userName, const QString& password);
    int saveControllerCredentials(const QString& userName, const QString& password);
    int loadControllerCredentials();
    int removeControllerCredentials();
    bool isManagedByGlm();
    bool isManagedByTrovane();
    bool validateTQSettings();
    int syncTaskSettingsFromTQ();
    int syncTaskSettingsToTQ(int index);
    int gatherOfflineLogs(const QString& stagingDirectory, const QString& state);
    int writeOfflineLogChunks(int count, const QString& stagingDirectory, const QString& archivePath,
                              const QStringList& existingKeys);
    void resetOfflineLogChunkCount();
    bool isTQDataInitialised();
    // Checks the staging directory, creates it when it is missing and records in
    // "IsStagingPathValid" (and a "MessageID" of 51 on failure) how that went.
    void ensureStagingDirectory();
    // True when "StagingDirectory" is absolute, clean, allowed (CStagingPathRule) and an
    // existing directory; path becomes the directory as the program reaches it once the
    // path is judged allowed, and stays untouched otherwise.
    bool checkStagingDirectory(QString& path);
    // An empty inventory on the controller, then the local inventory forgotten whatever
    // the controller answered; the local store's answer.
    int clearSystemInventory();
    // The non-empty "MessageID" texts of the list's objects, in order.
    static QStringList collectMessageIds(const HIntentList& list);

    // ---- Member reads (routing) ----
    int getInt(const QString& name, const QString& member);
    QString getString(const QString& name, const QString& member);
    bool getBool(const QString& name, const QString& member);
    double getNumber(const QString& name, const QString& member);
    QStringList getStringList(const QString& name, const QString& member);
    HSharedPtr getHIntent(const QString& name, const QString& member);
    HIntentList getHIntentList(const QString& name, const QString& member);
    // Asks the local store only, for every name.
    bool hasMember(const QString& name, const QString& member);

    // ---- Whole-document reads ----
    CZQToolsNS getZQToolsNamespace();
    CZQToolsSettingsNS getZQToolsSettingsNamespace();
    COperatingSystemSettingsNS getTQNamespace();
    // The local store's result (1 when the inventory is unreadable).
    int getSystemInventory(CHIntent& target);
    // The controller's copies, read without forcing; their ETag is dropped.
    CTQTaskSettingsNS getTQTaskSettingsNamespace();
    CTaskSettingsNS getTaskSettingsNamespace();

    // ---- Writes (cnuvmetadatainterface_writes.cpp) ----
    // A member goes to the controller first, then to the local document (whatever the
    // controller answered), which is marked synced only when the controller took it and
    // keeps its "isWriteSynced" when it did not. On 72 the pages are published again and the write
    // repeated once. The answer is the local store's (1 for the controller namespaces,
    // which have no local document).
    int setString(const QString& name, const QString& member, const QString& value);
    int setInt(const QString& name, const QString& member, int value);
    int setNumber(const QString& name, const QString& member, double value);
    int setBool(const QString& name, const QString& member, bool value);
    int setHIntent(const QString& name, const QString& member, const HSharedPtr& value);
    int setHIntentList(const QString& name, const QString& member, const HIntentList& value);
    // A whole page goes to the local document first, then (without its "etag" and
    // "isWriteSynced", also removed from the caller's object) to the controller; a
    // failed controller write marks the document unsynced and answers that mark's result.
    int setZQToolsNamespace(CZQToolsNS& page);
    int setZQToolsSettingsNamespace(CZQToolsSettingsNS& page);
    // The controller's result.
    int setSystemInventoryNamespace(CZQToolsSystemInventoryNS& page);
    int setTaskSettingsNamespace(CTaskSettingsNS& page);
    int setTQTaskSettingsNamespace(CTQTaskSettingsNS& page);
    // The local appliance document only.
    int setTQNamespace(COperatingSystemSettingsNS& page);
    // The progress message as the request's additional message, locally and on the
    // controller (mirrored to the appliance); the controller's result.
    int addMessageId(const QString& messageId, const QString& arguments, bool split);
    void setScheduleStatus(int code);
    // The request fields back to idle on the controller and locally; the local result.
    int resetRequestStatus();
    // Records a new controller etag of the document, which marks it synced; an empty or
    // unchanged etag changes nothing.
    void updateEtag(const QString& document, const QString& etag);
    int setOperationRequestor();
    void updateLastOperationTime();
    // A "RebootOptions" of the settings whose "Action" is neither "IfNeeded" nor "No"
    // becomes "IfNeeded" with 60 seconds and "Rebooting this server"; settings without
    // the member stay as they are.
    void normaliseRebootOptions();

    // ---- Initialisation and synchronisation (cnuvmetadatainterface_sync.cpp) ----
    // Publishes the program's pages from the local documents or, on the first run, from
    // the default-value files, whose controller copies then become the local documents.
    int initNamespaces(bool force);
    // 0 when the file holds a JSON object, which replaces the object's members.
    static int readDefaults(const QString& path, CHIntent& object);
    int syncFromRVX(bool program, bool appliance, bool taskQueue, bool requestor);
    // The controller's pages into the local documents; a document with a change the
    // controller has not seen is published first. The inventory read's result.
    int syncFromRVXToDB(bool program, bool appliance);
    void resetNamespace(const QString& name);
    // Empty when the program's page cannot be read. Fresh reads the page even when this
    // run holds it already, so that etag is the page's present one.
    QString getZQNUVProviderType(QString& etag, bool fresh = false);
    // 17 when the appliance's request changed meanwhile (the program's state is then
    // written over it).
    int syncZQToolsToTQ(bool messageIdOnly, bool putWhole);
    int syncTQToZQTools(bool queuedUpdateMode);
    int syncTQToZQTools();
    int initNamespace(const QString& name);

private:
    // True for the namespaces that live only on the controller.
    static bool isControllerNamespace(const QString& name);
    // The write, repeated once after publishing the pages again when it answers 72.
    template <typename Write> int withRepublish(Write write);
    template <typename Remote, typename Local>
    int writeMember(const QString& name, const char* failure, Remote remote, Local local);
    template <typename Page, typename Local, typename Remote>
    int writeWhole(Page& page, const QString& document, const char* failure, Local local, Remote remote);
    template <typename Page, typename Read, typename Write>
    void syncOwnPage(const QString& document, const char* label, QString& etag, Read read, Write write);
    // A data file's path as the program directory gives it, ".." left in.
    static QString defaultsPath(const QString& relative);
    // The page's type and identity members from its default file where the page lacks them.
    static void restorePageIdentity(CHIntent& page, const QString& defaultsFile);
    // A forced read of the controller's page into the object and the local document.
    void storeProgramFromController(CZQToolsNS& program);
    void storeSettingsFromController(CZQToolsSettingsNS& settings);
    // The settings defaults of the controller's interface.
    QString settingsDefaultsName() const;

    bool m_isOffline = false;
    COperatingSystemSettingsNS m_operatingSystemSettingsNS;
    CZQToolsSettingsNS m_zqToolsSettingsNS;
    CZQToolsSystemInventoryNS m_zqToolsSystemInventoryNS;
    CZQToolsNS m_zqToolsNS;
    CTQTaskSettingsNS m_tqTaskSettingsNS;
    CTaskSettingsNS m_taskSettingsNS;
    COmbrixTaskQueueNS m_ombrixTaskQueueNS;
    CRVXInterface* m_rvxInterface = nullptr;   // borrowed
    CJsonInterface* m_jsonInterface = nullptr; // borrowed
};

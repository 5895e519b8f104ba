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

private:
    // True for the namespaces that live only on the controller.
    static bool isControllerNamespace(const QString& name);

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

#pragma once

#include "chintent.h"
#include "combrixtaskqueuens.h"
#include "coperatingsystemsettingsns.h"
#include "ctasksettingsns.h"
#include "ctqtasksettingsns.h"
#include "czqtoolsns.h"
#include "czqtoolssettingsns.h"
#include "czqtoolssysteminventoryns.h"

#include <QChar>
#include <QString>
#include <QStringList>

class CRVXAdapter;

// The program's local copy of its namespace pages: one JSON document per page class
// ("CNUVData", "CNUVSettingsData", "CSystemInventory", "CTQData") under "/opt/nuv/vital/".
//
// Every call reads its document afresh and every write replaces the whole file
// atomically, so another process's changes are always seen and a crash never leaves half
// a document. Nothing is locked: of two writers the later one wins.
//
// The "etag" and "isWriteSynced" members keep the local copy in step with the
// controller's: while "isWriteSynced" is false, a whole-page write that comes with an
// etag (any non-null text) is refused with 127. A null etag is "no etag at all"; an empty
// one never replaces the stored etag. Two more bookkeeping members lift the refusal for a
// document that holds no change of the program's own: "isDefaultCopy" (created from the
// class defaults, no controller copy taken since) and "isUnread" (unsynced only because
// the controller's page came without an etag); both go with the next controller copy.
//
// Results: 0 done; 1 the document is unreadable, the page is not valid or the file
// could not be written; 127 refused by the etag rule.
//
// Owns its page wrapper objects; borrows the application's adapter, which must outlive it.
class CJsonInterface
{
public:
    // The document names, which are the class names of the pages.
    inline static const QString NUVDataDocument = QString::fromLatin1("CNUVData");
    inline static const QString NUVSettingsDataDocument = QString::fromLatin1("CNUVSettingsData");
    inline static const QString SystemInventoryDocument = QString::fromLatin1("CSystemInventory");
    inline static const QString TQDataDocument = QString::fromLatin1("CTQData");

    CJsonInterface(int quentar, CRVXAdapter& adapter);
    ~CJsonInterface();
    CJsonInterface(const CJsonInterface&) = delete;
    CJsonInterface& operator=(const CJsonInterface&) = delete;

    // ---- Documents ----
    // The first use of a document name in this process creates the document from its
    // class defaults when its file cannot be read. Always 0.
    int ensureInitialised(const QString& name);
    void initNUVData();
    void initNUVSettingsData();
    void initSystemInventory();
    void initTQData();
    // Deletes the document file of any name and re-arms the set-up of the four documents.
    void resetDocument(const QString& name);
    int resetSystemInventory(); // always 1
    bool exists(const QString& name);
    bool hasProperty(const QString& name, const QString& property);
    bool isTQDataInitialised() const { return m_tqDataInitialised; }
    // How many document files took no write so far, and the last of them: what a command
    // tells the administrator when a state it writes is not saved.
    int failedWrites() const { return m_failedWrites; }
    QString lastFailedWrite() const { return m_lastFailedWrite; }

    // ---- Properties ----
    // A property holding another type keeps its value (result 0), except that an object
    // list replaces a list of another kind. synced true marks the document in step.
    int setString(const QString& document, const QString& property, const QString& value,
                  const QString& etag = QString(), bool synced = false);
    int setInt(const QString& document, const QString& property, int value, const QString& etag = QString(),
               bool synced = false);
    int setDouble(const QString& document, const QString& property, double value, const QString& etag = QString(),
                  bool synced = false);
    int setBool(const QString& document, const QString& property, bool value, const QString& etag = QString(),
                bool synced = false);
    int setObjectList(const QString& document, const QString& property, const HIntentList& value,
                      const QString& etag = QString(), bool synced = false);
    // An unreadable document gives the empty text, 0, 0.0, false or an empty list; a
    // missing property the object store's not-found value.
    QString getString(const QString& document, const QString& property);
    int getInt(const QString& document, const QString& property);
    double getDouble(const QString& document, const QString& property);
    bool getBool(const QString& document, const QString& property);
    QStringList getStringList(const QString& document, const QString& property);
    HIntentList getObjectList(const QString& document, const QString& property);
    // "@odata.type" of the status page, else its "Type".
    QString getNUVDataType();

    // ---- Child objects ----
    // On the settings page the four known children are copied property by property;
    // properties the given object lacks keep their stored values.
    int setChildObject(const QString& document, const QString& child, const HSharedPtr& object,
                       const QString& etag = QString(), bool synced = false);
    // Null when the document is unreadable. On the settings page always a new flat object
    // named after the child.
    HSharedPtr getChildObject(const QString& document, const QString& child);

    // ---- Whole pages ----
    // Removes the bookkeeping members from a page about to be published.
    static void dropBookkeeping(CHIntent& page);
    // Marks the document unsynced because the controller's page gave no etag.
    int markUnread(const QString& document);
    // The document holds its class defaults and no controller copy yet.
    bool isDefaultCopy(const QString& document);
    // Only the properties the page carries are written; the others keep their values.
    int setNUVData(const CZQToolsNS& page, const QString& etag);
    int setNUVSettingsData(const CZQToolsSettingsNS& page, const QString& etag);
    int setTQData(const CHIntent& page, const QString& etag);
    // Replaces the whole inventory document; no etag rule.
    int setSystemInventory(const CHIntent& page);
    // The target becomes a copy of the document; unchanged when it is unreadable.
    void getNUVData(CZQToolsNS& target);
    void getNUVSettingsData(CZQToolsSettingsNS& target);
    void getTQData(COperatingSystemSettingsNS& target);
    // 1 when the inventory is unreadable or holds no "ComponentInventory".
    int getSystemInventory(CHIntent& target);

    // ---- Schedule and request state ----
    void setLastOperationTime();
    QString getScheduleOptions();
    QString getScheduledDateTime();
    // The schedule state code lives in this object only: every process starts at 1.
    int getScheduleState() const { return m_scheduleState; }
    bool isSchedulePending() const;
    QString scheduleStateText() const;
    static QString scheduleStatusName(int code);
    // Keeps the code and mirrors its display word into the settings page's schedule.
    void setScheduleState(int code);
    // Puts the settings page's request fields back to idle; the last write's result.
    int resetRequestState();
    // Replaces "AdditionalMessageIDs" of the settings page by one message per part of
    // the text split at the separator.
    void setAdditionalMessageIds(const QString& messageIds, const QString& unused, QChar separator);
    // Keeps "OperationRequestor" in step with the appliance's request.
    int resolveOperationRequestor(const QString& etag, bool synced);

    // ---- The appliance's request ----
    int takeApplianceRequest(const QString& etag, bool queuedUpdates);
    int refreshApplianceRequest(const QString& etag);
    // Sets the schedule state from the appliance page and fills the schedule object.
    void mapApplianceSchedule(const QString& requestState, CHIntent& schedule);
    int applyTQInstallOptions(CHIntent& options);
    static QStringList collectMessageIds(const HIntentList& list);

    // setObjectList with standard members reset that also replaces a list of another
    // kind: an empty list reads back from JSON as an empty text list.
    static bool storeObjectList(CHIntent& target, const QString& name, const HIntentList& list);

private:
    enum Document { DocNUVData, DocNUVSettingsData, DocSystemInventory, DocTQData, DocCount };

    // The document's tree with its list members in their declared kinds; null when
    // the file cannot be read.
    HSharedPtr readDocument(const QString& name) const;
    int writeDocument(const HSharedPtr& document, const QString& name) const;
    void createUnlessReadable(const QString& name, const char* existsMessage);
    static void markWritten(CHIntent& document, const QString& etag, bool synced);
    template <typename Apply> int writeProperty(const QString& document, const QString& etag, bool synced, Apply apply);
    int refusedByEtagRule(const QString& document, const QString& etag);
    template <typename Validate, typename Copy>
    int writeWholePage(const QString& document, const CHIntent& page, const QString& etag, Validate validate,
                       const char* invalidMessage, Copy copy);
    bool readInto(CHIntent& target, const QString& document, const char* failureMessage);
    int takeRequest(const QString& etag, bool queuedUpdates, bool refresh);

    int m_quentar = 0; // kept for the application; nothing here reads it
    COperatingSystemSettingsNS m_operatingSystemSettingsNS;
    CZQToolsSettingsNS m_zqToolsSettingsNS;
    CZQToolsSystemInventoryNS m_zqToolsSystemInventoryNS;
    CZQToolsNS m_zqToolsNS;
    CTQTaskSettingsNS m_tqTaskSettingsNS;
    CTaskSettingsNS m_taskSettingsNS;
    COmbrixTaskQueueNS m_ombrixTaskQueueNS;
    CRVXAdapter& m_adapter; // borrowed: only its controller time is used
    bool m_setUp[DocCount] = {false, false, false, false};
    bool m_taskSettingsSeen = false;
    bool m_tqTaskSettingsSeen = false;
    bool m_tqDataInitialised = false;
    int m_scheduleState = 1;
    mutable int m_failedWrites = 0;
    mutable QString m_lastFailedWrite;
};

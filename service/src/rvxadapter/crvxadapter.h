#pragma once

#include "cclock.h"
#include "cjsonresourcesource.h"

#include <QByteArray>
#include <QHash>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <memory>

class CCryptoInterface;
class CHIntent;
class COmbrixTaskQueueNS;
class COperatingSystemSettingsNS;
class CRedfishLib;
class CTQTaskSettingsNS;
class CTaskSettingsNS;
class CZQToolsNS;
class CZQToolsSettingsNS;
class CZQToolsSystemInventoryNS;

// The "MessageId" of the last controller error reply that carried one; empty at start,
// never cleared. Read by the command framework for a request's additional message ids.
extern QString ombrixErrorMsgId;

// The controller REST adapter: the one object through which the program reads and
// writes the management controller's resources. Owned by the application for the whole
// run (the exit-time log hand-over builds a short-lived second one).
//
// Every controller request of every process of the program runs under the request lock,
// an exclusive flock on "ombrixrest.lock" in the work directory, waited for within a
// bound of program time; the access object is created, detects the controller
// generation and logs in only under that lock (a login can move an app token on). The
// app-token store's own lock (libs/tpm) is taken inside this one, never around it, so
// the two cannot wait for each other.
//
// Owns the access object (created on first use; replaced after an invalid session;
// destroyed with the adapter, which ends its controller session), the cipher object with
// the pass phrase and session key of the stored credentials, and the credentials loaded
// from the record: user name and password scrambled, certificate data as given. They are
// wiped when replaced or when the adapter goes, and never logged.
//
// Several operations are virtual so that tests can stand a double in for the controller.
class CRVXAdapter : public CJsonResourceSource
{
public:
    // programDirectory is kept for callers that ask for it; the adapter's own program
    // directory is always "/opt/nuv/bin". offline: the QUENTAR switch (not read here).
    CRVXAdapter(const QString& programDirectory, bool offline, bool redfish);
    ~CRVXAdapter() override;
    CRVXAdapter(const CRVXAdapter&) = delete;
    CRVXAdapter& operator=(const CRVXAdapter&) = delete;

    bool isRedfish() const { return m_isredfish; }
    QString applicationDirectory() const { return m_programdirectory; }
    QString keyFilePath() const { return m_aeskeyfile; }

    // ---- Request lock (crvxadapter.cpp) ----
    // 0 when the exclusive lock is held (re-entrant within this adapter); 1 without a
    // lock file, on a failed lock call, or when another holder keeps it past kLockWaitMs.
    int lock();
    // 0 when released (the outermost holder releases the file lock); 1 when not held.
    int unlock();
    // Whether requests can take the lock at all (the file opens, without following a link,
    // and takes a lock); opens it again when it could not be opened before. With report,
    // logs one ERROR naming the lock file when not.
    bool checkRequestLock(bool report = true);
    // The longest a request waits for another process's request (program time): longer
    // than the longest hold of the program, three attempts of a component download with
    // the pauses between them after a detection and login (crvxadapter_requests.cpp
    // checks it), and still bounded.
    static constexpr int64_t kLockWaitMs = 13LL * 60 * 60 * 1000;
    // An access object whose detection failed is replaced by the first request after this.
    static constexpr int64_t kRedetectAfterMs = 10LL * 60 * 1000;

    // ---- Access object and its queries (crvxadapter.cpp) ----
    // Each ensures the access object first (under the lock) and answers its operation.
    bool isVnicMode();
    bool isOmbrixTypeDetected();
    bool ensureAppAccount(bool recheck);
    void useVnicServer(bool appAccountExists);
    void setAppAccountRemoved(bool removed);
    bool recheckAppAccount();
    void setLedgerboxAuthToken();
    void touchRedfishLib();
    // The access object of the run, when there is one, leaves its session open at the
    // end instead of logging out.
    void keepSessionAtEnd();
    // 0 when the TPM module is present and enabled, else 1; under the lock, without
    // the access object.
    int checkTpmModule();
    void setSessionValid() { m_sessionvalid = true; }
    // 0 with the controller's firmware generation and version (over a channel of its
    // own when withoutObject), 1 on the virtual NIC, while the generation is unknown or
    // when the version cannot be read.
    int getFirmwareVersion(int& generation, float& version, const QString& unused, bool withoutObject);
    // 0 when the firmware is recent enough (generation above 4, or 4 from 2.30), 25 when
    // it is too old, else getFirmwareVersion's result.
    int checkFirmwareVersion(const QString& unused);
    // 0 when the file holds a JSON object with members, which then replaces the
    // target's content; 1 otherwise, the target unchanged.
    int getHIntentFromJSONFile(const QString& path, CHIntent& target);
    // A data file of the tables below, beside the program directory.
    QString dataFilePath(const QString& relative) const;

    // ---- Stored credentials and session key (crvxadapter_credentials.cpp) ----
    // New pass phrase and session key: the wrapped key goes to the key file, the pass
    // phrase into the credential record together with the stored passwords, which are
    // re-encrypted under the new key (or cleared when the old key cannot decrypt them).
    // 0 on success, else the failing step's code or 1; a record that exists but cannot
    // be read leaves the key file as it is.
    virtual int initializeKeys();
    // Imports the keys from the record and the key file and, with loadCredentials, hands
    // the decrypted credentials on. 0 when the keys were loaded; 1 without a record or
    // key file; the import's code when a key does not import.
    virtual int loadStoredKeys(bool loadCredentials);
    // Record updates; empty texts (and provider type 0) leave the stored values. 0 when
    // the record was written, else 1.
    virtual int storeCredentials(const QString& passphrase, const QString& userName, const QString& passwordCipher,
                                 int providerType);
    virtual int storeCertificate(const QString& passphrase, const QString& certificatePath,
                                 const QString& privateKeyPath, const QString& privateKeyPasswordCipher,
                                 int providerType);
    // Empty the stored login data of one kind; the key file goes once neither kind is
    // left. 0 when cleared, 1 without a record or when the write fails.
    virtual int removeCredentials();
    virtual int removeCertificate();
    // Encrypts and stores new login data (making keys first when there are none, or when
    // the stored ones do not match each other) and hands it to the access object.
    // 0, or the failing step's code.
    int saveOmbrixCredentials(const QString& userName, const QString& password);
    int saveOmbrixCertificate(const QString& certificatePath, const QString& privateKeyPath,
                              const QString& privateKeyPassword);
    // Loads the stored login data (user name and password, certificate, or both) once per
    // process; after the key file went, drops what was loaded. 0 when loaded or dropped,
    // 1 when there is nothing to load or it is loaded already, else loadStoredKeys's code.
    int loadOmbrixCredentials();

    // The credentials in memory, handed to the access object when it exists; otherwise
    // the access object is made with them (under the lock), which detects the controller
    // and logs in.
    virtual void setCredentials(const QString& userName, const QString& password);
    virtual void setCertificate(const QString& certificatePath, const QString& privateKeyPath,
                                const QString& privateKeyPassword);
    // Decoded in-memory credentials; empty texts when none are set.
    void getCredentials(QString& userName, QString& password) const;

    // ---- Request execution (crvxadapter_requests.cpp) ----
    // One operation by name on a URI with a body object; a RedfishReturnCode. response
    // holds the reply body of the last request made and etag its ETag. Refuses (1) while
    // the generation is unknown or the virtual-NIC session is marked invalid; keeps the
    // error reply's MessageId in ombrixErrorMsgId and recovers once from "NoValidSession".
    virtual int performOperation(const QString& operation, const QString& uri, QByteArray& response, QString& etag,
                                 const CHIntent& body);
    // Under the lock, up to three attempts 2000 ms apart; a successful write is read back
    // as a second locked request, whose result, body and ETag the caller gets.
    virtual int executeWithRetry(const QString& operation, const QString& uri, QByteArray& response,
                                 const QString& body, QString& etag);
    // A component of the controller's repository into a file: 0, else a result code (1
    // for the test flag, whose mock road is not built).
    virtual int downloadComponent(const QString& component, const QString& destination, bool test);
    // Replaces the access object (under the lock); whether the new one is logged in.
    bool recreateRedfishLib(const QString& userName, const QString& password);

    // A controller resource read and parsed from its first "{": 0 with the object in out
    // (replacing what it held), 1 when the reply holds no JSON object, else the code.
    int getResource(const QString& uri, HSharedPtr& out, QString& etag, bool test);
    // getResource; notFound tells a 404 (72).
    int getJson(const QString& address, HSharedPtr& result, bool& notFound) override;
    // The controller's current date and time ("DateTime" of the manager's date-time
    // resource); empty when it cannot be read.
    virtual QString getOmbrixDateTime(const QString& etag);

    // ---- Controller state queries and guidance texts (crvxadapter_queries.cpp) ----
    // Whether the Managers collection reads (result 0) with the current login data.
    virtual bool isManagersReachable(QString& etag);
    bool isManagersReachable();
    // Whether the Managers collection reads with exactly these credentials: over the
    // virtual NIC in a session of their own, since the run's session may be an application
    // account's; over the host channel, whose session the channel's own login decides,
    // with the run's login data as isManagersReachable. Never for an empty password.
    bool isManagersReachableWith(const QString& userName, const QString& password);
    // Whether an "ExternalManager" of the service root's "Oem"."Zqx"."Manager" list names
    // the cloud management console / the management appliance (ignoring case); false
    // when the root or the list cannot be read.
    virtual bool isManagedByGlm();
    virtual bool isManagedByTrovane();
    // The virtual NIC's "SecurityState" as "SecureStandard", "FIPS", "CNSA" or "None";
    // true when no state was named (read failed, or no "SecurityState"), state unchanged.
    bool getSecurityStateOverRedfish(QString& state);
    // 0 with the state by the controller's road (the host channel names "Production",
    // "High Security", "FIPS" or "CNSA"); 1, state unchanged, while the generation is
    // unknown or when no state could be read.
    virtual int getSecurityState(QString& state);
    // Whether a word of getSecurityState names a state above the standard one. The two
    // roads name the standard state differently ("Production" on the host channel,
    // "SecureStandard" on the virtual NIC, either in any case); every other word is
    // higher, "None" too: the virtual NIC's word for any state it does not know.
    static bool isHigherSecurityState(const QString& state);
    // 0 with "CertificateLoginEnabled" and "StrictCACModeEnabled" (false when missing);
    // the read's result, or 1 for a reply that is no JSON object, outputs unchanged.
    int getCertificateLoginState(bool& certificateLoginEnabled, bool& strictCacModeEnabled);
    // What the administrator is told when no source of the virtual NIC connects.
    static QString vnicUnreachableText();
    // Prints, at most once for the adapter's life, the one guidance text that tells the
    // administrator why the controller cannot be reached and what to do. Answers the text
    // this call printed, empty when it printed none.
    virtual QString getCommunicationFailureText();

    // ---- Virtual media (crvxadapter_virtualmedia.cpp) ----
    // The first device of the managers whose "MediaTypes" offers the type (ignoring
    // case), kept per media type for the adapter's life: 0 with its URI; else the last
    // failed read's code, or 1 when no device offers it, with path unchanged.
    int findVirtualMediaPath(QString& path, const QString& mediaType);
    // Whether that device reports "Inserted"; false when it cannot be found or read.
    bool isVirtualMediaInserted(const QString& mediaType, QString& etag);
    // Sets the device's "Image" (a DVD's without booting from it at the next reset): 0,
    // 29 when the controller has no free virtual-media connection, 1 without a device,
    // else the request's code.
    int insertVirtualMedia(const QString& imageUrl, const QString& mediaType, QString& etag);
    // Sets the device's "Image" to null: 0, 1 without a device, else the request's code.
    int ejectVirtualMedia(const QString& mediaType);

    // ---- The program's pages and the appliance's pages (crvxadapter_pages.cpp) ----
    // Namespace names are lower case: "" (the status page), "settings", "systeminventory",
    // "tasksettings", "deployresults", "zqserversettings" with the sub-namespace
    // "firmwaredriverbaselinesettings" or "tqtasksettings", and "updatetaskqueue" (read
    // only). Results are 0 or a RedfishReturnCode; 1 when nothing was sent.
    // The object sent whole with "rawput" or "rawpatch" to the page's URI.
    int putNamespace(const CHIntent& object, const QString& name, const QString& operation, QString& etag,
                     const QString& subNamespace = QString());
    // The page read; on success the target becomes a copy of it, else it is unchanged.
    int getNamespace(const QString& name, CHIntent& target, QString& etag, const QString& subNamespace = QString());
    // The page's URI in this adapter's table; empty when the name has none.
    QString namespaceUri(const QString& name, const QString& subNamespace, bool reading) const;
    // Any controller resource: read (0 with the object in result), patched or put whole.
    int getJson(const QString& uri, HSharedPtr& result, QString& etag);
    int patchJson(const HSharedPtr& object, const QString& uri, QString& etag, bool unused = false);
    int putJson(const HSharedPtr& object, const QString& uri, QString& etag, bool unused = false);
    // One member of the source into the target by value kind (0 bool, 1 int, 2 double,
    // 3 text, 4 64-bit int, 5 nested object, 6 object list); whether the source has it.
    static bool copyMember(const CHIntent& source, CHIntent& target, const QString& member, int kind);

    // Whole-page writes; a page that fails its validation is not sent (1).
    int putNuvData(const CZQToolsNS& page, QString& etag);
    // putNuvData after setting "ServiceVersion" and, while there is no local status
    // document yet, the default "StagingDirectory".
    int publishNuvData(CZQToolsNS& page, QString& etag);
    int putSettings(const CZQToolsSettingsNS& page, QString& etag);
    int publishSettings(const CZQToolsSettingsNS& page, QString& etag);
    int putInitialTaskSettings(const CTaskSettingsNS& page, QString& etag);
    // The page filled from "../data/NUVTasksettings.json" and put; 1 when that file
    // cannot be read, with nothing sent.
    int publishInitialTaskSettings(CTaskSettingsNS& page);
    int putSystemInventory(const CHIntent& page, QString& etag);
    int publishSystemInventory(const CHIntent& page, QString& etag);
    int putDeployResults(const CHIntent& page, QString& etag);
    int putTaskSettings(const CTaskSettingsNS& page, QString& etag);
    int patchTqTaskSettings(const CTQTaskSettingsNS& page, QString& etag);
    // One member of the source patched into the page (copyMember's kinds); 1 with nothing
    // sent when the source lacks it.
    int patchBaselineSettings(const CHIntent& source, const QString& member, int kind, QString& etag);
    int patchSettings(const CHIntent& source, const QString& member, int kind, QString& etag);
    int patchNuvData(const CHIntent& source, const QString& member, int kind, QString& etag);
    int patchTaskSettings(const CHIntent& source, const QString& member, int kind, QString& etag);
    // Validated reads: the target becomes the page only when it reads and validates.
    // getNuvData: 0, 20 (no content, after a second read), 72 (404) or 1.
    // getSettings, getTaskSettings: 0, 20 or 1.
    int getNuvData(CZQToolsNS& target, QString& etag);
    int getSettings(CZQToolsSettingsNS& target, QString& etag);
    int getTaskSettings(CTaskSettingsNS& target, QString& etag);
    // Straight reads into the target, unvalidated; the read's result.
    int getSystemInventory(CHIntent& target, QString& etag);
    int getDeployResults(CHIntent& target, QString& etag);
    int getBaselineSettings(CHIntent& target, QString& etag);
    int getTqTaskSettings(CHIntent& target, QString& etag);
    // Whether the status page can be read (valid or not).
    bool isNuvPagePresent(QString& etag);
    // The controller's update task queue into the target; 0 without a request (target
    // unchanged) on the legacy interface, which has none.
    int getUpdateTaskQueue(COmbrixTaskQueueNS& target, QString& etag);
    // Deletes the recorded session; 1 with nothing sent when none is recorded.
    int deleteSession(QString& etag);

    // ---- Provider registration (crvxadapter_registration.cpp) ----
    // Registers the program as a provider with its pages, registries and schemas (once
    // per adapter unless forced), rolling back when a first page fails; then acts on the
    // recovery file. 0 or a result code.
    int registerProvider(CZQToolsNS& nuvData, CZQToolsSettingsNS& settings, CZQToolsSystemInventoryNS& inventory,
                         bool force);
    // Uploads the registries and schemas again when an earlier registration left the
    // recovery file "../data/NUVRegisterSequence.json".
    void recoverRegistration();
    // The provider description posted to the Providers collection.
    int postProvider(QString& etag);
    // The program's provider entry (and the appliance's resource link) among the
    // Providers; 0, or the first failing read's result.
    int findOwnProvider(QString& providerUri, QString& resourceLink, QString& type, QString& applianceLink);
    // Deletes the program's provider entry; 0 when there is none or it was deleted.
    int deregisterProvider(QString& etag);
    // A gzip file body PUT under the request lock, without retries or read-back.
    int putCompressed(const QString& operation, const QString& uri, QString& etag, const char* data, int length);
    int registerRegistries();
    int registerSchemas();
    bool isProviderRegistered() const { return m_providerregistered; }

protected:
    // The pages after a successful post, with the rollback; registerProvider's result.
    int publishProviderPages(CZQToolsNS& nuvData, CZQToolsSettingsNS& settings, CZQToolsSystemInventoryNS& inventory,
                             QString& etag);
    // One gzip data file read once and put to each URI in turn; the first failure ends it.
    int uploadDataFile(const QString& file, const QStringList& uris);

protected:
    // Drops the keys, the credentials held in memory and the access object.
    void resetLoadedCredentials();
    // The access object, created under the lock when there is none (or when its
    // detection failed kRedetectAfterMs ago); false when the lock cannot be had.
    bool ensureRedfishLib();
    // A new access object with these credentials and the certificate data; the lock is held.
    void createRedfishLib(const QString& userName, const QString& password);
    // Destroys the access object under the lock, which ends its session.
    void dropRedfishLib();
    // Whether a failed attempt may have reached the controller (500, an I/O error, or no
    // reply to a request that was sent).
    bool mayHaveReachedController(int rc) const;

    // Keys for a save: those loaded, else those stored, else new ones (also when the
    // stored ones do not match each other). 0 or the failing step's code.
    int prepareKeys();
    void createLockFile();
    static QString lockFilePath();
    // The lock file's descriptor, or -1 (logged when report is set).
    static int openLockFile(bool report);
    void fillTables();

    QString m_programdirectory;
    QString m_bindir;
    QByteArray m_scrambledusername;
    QByteArray m_scrambledpassword;
    QString m_certificatepath;
    QString m_privatekeypath;
    QString m_privatekeypassword;
    QString m_resttoolpath;
    QString m_resttooldir;
    QString m_nuvnamespaceuri;
    QString m_servernamespaceuri;
    QHash<QString, QString> m_virtualmediapaths; // device URI by lower-case media type
    bool m_providerregistered = false;
    bool m_guidanceshown = false;
    bool m_loginrefused = false; // the controller answered the last request: not authorised
    bool m_isredfish = true;
    QString m_sessionlocation;
    // URI table.
    QString m_providersuri;
    QString m_managersuri;
    QString m_registryenuri;
    QString m_registryjpuri;
    QString m_schemaenuri;
    QString m_settingsschemaenuri;
    QString m_tasksettingsschemaenuri;
    QString m_systeminventoryschemaenuri;
    QString m_schemajpuri;
    QString m_settingsschemajpuri;
    QString m_tasksettingsschemajpuri;
    QString m_systeminventoryschemajpuri;
    QString m_datetimeuri;
    // Data-file table, relative to m_bindir.
    QString m_providerfile;
    QString m_registryenfile;
    QString m_registryjpfile;
    QString m_schemafile;
    QString m_settingsschemafile;
    QString m_tasksettingsschemafile;
    QString m_systeminventoryschemafile;
    QString m_oemkey;
    bool m_offline = false;
    std::unique_ptr<CCryptoInterface> m_crypto; // null until keys are loaded or made
    std::unique_ptr<CRedfishLib> m_redfishlib;  // null until first use
    bool m_redfishlibcreated = false;
    CStopwatch m_redfishlibage; // since the access object was made
    QString m_aeskeyfile;
    bool m_sessionvalid = true;
    int m_lockfd = -1;
    int m_lockdepth = 0;
};

#pragma once

#include "cchannellibraryscope.h"
#include "redfish/client.h"
#include "zqbuffer.h"
#include "zqhttp.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace TUNL {
class Channel;
}

// The program's one object for talking to the management controller: a Redfish client
// with the controller credentials, the controller generation and the provider-id header
// of the program's write requests. Construction detects the generation (once, with one
// retry after a general failure) and logs in on the road it needs: over the virtual NIC
// (generation 7) with the application account, else with user name and password; over
// the host channel (5 and 6) with a certificate, user name and password or nothing, as
// the controller's security state asks.
//
// The generation is detected once per object: while it is unknown, every request
// answers at once instead of running the detection, with its pauses, again. The owner
// (the adapter) replaces the object to try again.
//
// Owns its client session, its transport and the host channel of its channel login.
// Holds the credentials in memory only, wiped when replaced and at destruction; no
// password, pass phrase, application secret, token or request body is ever logged.
// Used by one thread, under the adapter's request lock.
class CRedfishLib : public redfish::Client
{
public:
    CRedfishLib(const QString& userName, const QString& password, bool isRedfish, const QString& certificatePath,
                const QString& privateKeyPath, const QString& privateKeyPassword);
    // Ends the session and closes the channel.
    ~CRedfishLib();
    CRedfishLib(const CRedfishLib&) = delete;
    CRedfishLib& operator=(const CRedfishLib&) = delete;

    // ---- Generation, login and account state (credfishlib.cpp) ----
    // 0 or the detection's error; sets the type and the detected flag.
    int detectOmbrixType();
    // Whether the construction's detection succeeded; never detects again.
    bool isOmbrixTypeDetected() const { return m_ombrixtypedetected; }
    // Detected and generation 7.
    bool isVnicMode() const { return m_ombrixtypedetected && m_ombrixtype == 7; }
    int ombrixType() const { return m_ombrixtype; }
    // By generation: the virtual-NIC login, the channel login, else -1.
    int login();
    int loginWithAppId();
    int loginOverChannel();
    // m_appaccountexists, recomputed when asked.
    bool ensureAppAccount(bool recheck);
    // True without a check unless the last virtual-NIC login failed.
    bool recheckAppAccount();
    void useVnicServer(bool appAccountExists);
    void setAppAccountRemoved(bool removed);
    // Both replaced only when both are non-empty; used at the next login.
    void setCredentials(const QString& userName, const QString& password);
    // Over the virtual NIC: whether a session of these credentials alone, opened for the
    // question and ended after it, reads the link. The object's own session (often the
    // application account's) would read it whatever password came. False for an empty
    // name or password, and off the virtual NIC.
    bool readsWithCredentials(const QString& userName, const QString& password, const QString& link);
    // An empty pass phrase keeps the previous one.
    void setOmbrixCertificate(const QString& certificatePath, const QString& privateKeyPath,
                              const QString& privateKeyPassword);
    // The controller's security state ("Production", "High Security", "FIPS", "CNSA")
    // over the object's channel; true when no state could be named (text unchanged).
    bool getSecurityState(QString& state);
    // Generation and version from the controller's firmware text; false on success.
    bool getFirmwareVersion(int& generation, float& version);
    // The same over a channel of the call's own.
    static bool getFirmwareVersionWithoutObject(int& generation, float& version);
    // "Ombrix <4..7> version <n.nn>" found in the text; false on success.
    static bool parseFirmwareVersion(const QString& text, int& generation, float& version);
    // 0 when the SMBIOS record says the TPM module is present and enabled, else 1.
    static int checkTpmModule();
    // Hands the session token to the health-log client (switching it to HTTPS).
    void setLedgerboxAuthToken();
    bool isLoggedIn() const { return !m_loginfailed; }
    // Whether the last login with the app id failed because the app-token file could not
    // be written (-58): a local fault, not one of the controller's security mode.
    bool appTokenWriteFailed() const { return m_apptokenwritefailed; }
    // Whether the last readiness check of the virtual NIC found no source that connects
    // (-50): the controller was not reached, so no mode or login of it is why.
    bool vnicUnreachable() const { return m_vnicunreachable; }
    // The program's app-token file, as the app-token store names it.
    static QString appTokenFilePath();
    // Has no effect; kept for the adapter operation that calls it.
    void touch() {}
    // The destructor leaves the session to the controller instead of ending it.
    void keepSessionAtEnd() { m_keepsession = true; }

    // "appAccExpiryStatus.log" in the work directory: an expired application account.
    static QString expiryMarkerPath();
    // The program's work directory ("/opt/nuv/tmp", as set at start-up), canonical when
    // it exists.
    static QString workDirectory();

    // ---- Operations and result codes (credfishlib_calls.cpp) ----
    // One controller operation by name ("rawget", "rawpost", "rawpatch", "rawput",
    // "rawdelete", "downloadcomp", "zqrimbo", any case): a RedfishReturnCode. response
    // receives the reply body (or the BLOB list output), etag the reply's ETag without
    // quotes or an empty text. retry is 0 on outside calls; after an authorisation
    // failure the object logs in again and repeats the request once.
    int executeRedfishCall(const QString& operation, const QString& link, const QString& body, QByteArray& response,
                           QString& etag, int retry);
    // HTTP status to result code.
    static int validateOutput(const QString& operation, int httpStatus, const QByteArray& body);
    // A PUT of a gzip-compressed JSON body, with its own provider id.
    int putCompressed(const QString& link, const char* bytes, size_t length, bool provider);
    // Library codes on the host channel (-5 124, -8 125, -13 128, else 1) and on the
    // virtual NIC (-11 131, else 1); 0 stays 0.
    static int mapLibraryError(int code);
    static int mapConnectError(int code);
    // The reply's ETag header (any case) without W/ and quotes.
    static QString etagOf(const zqsrv::HttpResponse& response);
    // Whether a host-channel result calls for a re-login and a repeat: always for 22 and
    // 124; for 125 with stored credentials or a certificate; for 128 unless the
    // controller is in production mode (an unnamed state counts as secured).
    static bool reloginWanted(int rc, bool credentials, bool certificate, const QString& securityState);
    // Status of the last reply (0: none).
    int lastHttpStatus() const { return m_response.status; }

    // ---- Repository downloads and BLOB commands (credfishlib_blob.cpp) ----
    // A component from the repository into destination: 0 or 1. Streamed into a file
    // beside the destination that replaces it only when complete.
    int downloadFromRepository(const QString& component, const QString& destination);
    int downloadFromRepositoryOverChannel(const QString& component, const QString& destination);
    // A plain file name of a repository component: no "/" or "\", not "." or "..", no
    // control characters, at most maxLength bytes of UTF-8.
    static bool isPlainComponentName(const QString& component, int maxLength);
    // One BLOB-store command line (list, delete, read into a file, write from a file)
    // over a channel of its own: 0 or 1; the list appends the keys to output.
    int blobOperation(const QString& commandLine, QByteArray& output);
    // Namespace, key and file of a command line; true when it names a complete command.
    static bool parseBlobArguments(const QString& commandLine, QString& nameSpace, QString& key, QString& file);

    // Longest repository name, the length of an exchange that downloads a component.
    static constexpr int kMaxComponentName = 255;
    static constexpr int64_t kDownloadExchangeMs = 4LL * 60 * 60 * 1000;

private:
    int getResource(const QString& link);
    int sendWithBody(const char* method, const QString& link, const QString& body);
    int deleteResource(const QString& link);
    // The map of the road in use for a failed transaction, with its log lines.
    int mapTransaction(int code);
    int failedTransaction(int rc, const char* message, const QString& link);
    void logHttpFailure(int auditKind);
    bool shouldReloginOverChannel(int rc);
    int runBlobCommand(TUNL::Channel& channel, const QString& commandLine, QByteArray& output);
    int listBlobNamespace(TUNL::Channel& channel, const QString& commandLine, QByteArray& output);
    int deleteBlob(TUNL::Channel& channel, const QString& commandLine);
    int readBlobToFile(TUNL::Channel& channel, const QString& commandLine);
    int writeBlobFromFile(TUNL::Channel& channel, const QString& commandLine);
    int credentialLoginOverChannel(const QString& securityState);
    // Closes the channel's handle and opens it again: its next exchange logs in anew.
    void reopenChannel();
    static bool firmwareVersionOver(TUNL::Channel* channel, int& generation, float& version);
    void updateExpiryMarker(int loginResult);
    void setVnicServerName();

    zqsrv::HttpResponse m_response;
    zqsrv::Buffer m_providerheaders; // "X-DXLV-RVX-PROVIDER-ID" only
    QString m_username;
    QString m_password;
    QString m_certificatepath;
    QString m_privatekeypath;
    QString m_privatekeypassword;
    bool m_isredfish = true;
    // The channel library stays started while the channel exists: its last stop would
    // close every channel, this one too.
    std::unique_ptr<CChannelLibraryScope> m_channelLibrary;
    std::unique_ptr<TUNL::Channel> m_channel; // of the channel login; null before it
    bool m_appaccountexists = false;
    int m_ombrixtype = 0;
    bool m_ombrixtypedetected = false;
    bool m_loginfailed = true;
    bool m_apptokenwritefailed = false;
    bool m_vnicunreachable = false;
    bool m_keepsession = false;
};

// Construction, generation detection, the logins of both roads and the small queries.
#include "credfishlib.h"

#include "appaccount/vnicappaccounts.h"
#include "cchannellibraryscope.h"
#include "cglobal.h"
#include "clogger.h"
#include "cnuvappidentity.h"
#include "credfishlogtext.h"
#include "crootpath.h"
#include "csecretutf8.h"
#include "cstoprequest.h"
#include "cwipedtext.h"
#include "detect/detect.h"
#include "healthlog/ledgerbox.h"
#include "ombrix.h"
#include "smbios/smbios.h"
#include "tpm/tpmutilitycfgimpl.h"
#include "tunl.h"
#include "vnic/vnic.h"
#include "zqcredentials.h"
#include "zqrc.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Must stay equal to the word getSecurityState writes for state 3, because both channel login
// methods choose their branch by comparing with it.
const char kProduction[] = "Production";
const char kExpiryMarker[] = "appAccExpiryStatus.log";

void logLibraryError(const char* operation, int code)
{
    NUV_ERROR(QStringLiteral("Error value from %1 is : %2 and error name is: %3")
                  .arg(QLatin1String(operation))
                  .arg(code)
                  .arg(QLatin1String(GetErrorString(code))));
}

} // namespace

// Detects the controller type and logs in at once, so an object can exist whose login failed. The
// constructor does not throw for this: it logs the code and, for type 7, sets m_loginfailed. Type
// 7 runs through detection, account check, server name and login; types 5 and 6 go from detection
// straight to login.
CRedfishLib::CRedfishLib(const QString& userName, const QString& password, bool isRedfish,
                         const QString& certificatePath, const QString& privateKeyPath,
                         const QString& privateKeyPassword)
    : m_username(userName), m_password(password), m_certificatepath(certificatePath), m_privatekeypath(privateKeyPath),
      m_privatekeypassword(privateKeyPassword), m_isredfish(isRedfish)
{
    zqsrv::SetHttpHeader(m_providerheaders, "X-DXLV-RVX-PROVIDER-ID", isRedfish ? "NUV-PROVIDER" : "ZQNUV-PROVIDER",
                         true);
    int rc = detectOmbrixType();
    // Only this general failure earns a second attempt, and only one; a different error code goes
    // on to login, which refuses while no type is detected.
    if (rc == ZQSRV_RC_GeneralFailure) {
        NUV_INFO(QStringLiteral("Detection of Ombrix failed. Will retry again after 10 seconds."));
        // A stopping service does not try again.
        if (CStopRequest::sleepUnlessRequested(10000)) {
            rc = detectOmbrixType();
        }
    }
    // This has to come before login, since loginWithAppId reads the account flag set here. The
    // server name is set even when no account is found, because the login with user name and
    // password needs it as well.
    if (rc == 0 && m_ombrixtype == 7) {
        ensureAppAccount(true);
        setVnicServerName();
    }
    const int loginRc = login();
    if (loginRc != 0) {
        logLibraryError("login", loginRc);
        if (m_ombrixtype == 7) {
            m_loginfailed = true;
        }
    }
}

CRedfishLib::~CRedfishLib()
{
    // The transport borrows the channel: it goes first, with the session.
    if (m_keepsession) {
        // A session meant to be kept must be given up before Reset, while the client still has it.
        AbandonSession();
    }
    Reset();
    if (m_channel) {
        m_channel->Close();
        m_channel.reset();
    }
    CWipedText::wipe(m_username);
    CWipedText::wipe(m_password);
    CWipedText::wipe(m_privatekeypassword);
    zqsrv::FreeHttpHeaders(m_providerheaders);
}

// A failed detection also clears the type, so an earlier result cannot steer a later login. The
// detected flag is kept besides the type because detection can succeed with a type that login has
// no road for.
int CRedfishLib::detectOmbrixType()
{
    OmbrixType type = 0;
    int32_t securityState = 0;
    const int rc = UTIL::DetectOMBRIX(CNuvAppIdentity::appIdText(), type, securityState);
    if (rc != 0) {
        m_ombrixtypedetected = false;
        m_ombrixtype = 0;
        logLibraryError("DetectOMBRIX", rc);
        return rc;
    }
    NUV_INFO(QStringLiteral("OmbrixType is %1").arg(type));
    m_ombrixtype = static_cast<int>(type);
    m_ombrixtypedetected = true;
    return 0;
}

// Type 7 uses the application account or credentials and then passes the session token on to the
// Ledgerbox library; types 5 and 6 use the host channel. Any other detected type returns the same
// general failure as no detection at all.
int CRedfishLib::login()
{
    if (!m_ombrixtypedetected) {
        NUV_INFO(QStringLiteral(" Invalid ombrix type detected. Login not performed"));
        return ZQSRV_RC_GeneralFailure;
    }
    NUV_INFO(QStringLiteral(" Performing login.."));
    if (m_ombrixtype == 7) {
        const int rc = loginWithAppId();
        if (rc != 0) {
            return rc;
        }
        setLedgerboxAuthToken();
        return 0;
    }
    if (m_ombrixtype == 5 || m_ombrixtype == 6) {
        return loginOverChannel();
    }
    return ZQSRV_RC_GeneralFailure;
}

// Tries the application account first and falls back to user name and password. The caller gets
// the code of the last step: if the account login fails and no credentials are stored, that is the
// general failure, and the account's own code remains only in the log and in what the flags and
// the expiry marker derived from it.
int CRedfishLib::loginWithAppId()
{
    if (m_appaccountexists) {
        const zqsrv::String appId = CNuvAppIdentity::appIdText();
        const zqsrv::String appName(CNuvAppIdentity::appName());
        zqsrv::String secret(CNuvAppIdentity::secret());
        const int rc = Client::Login(appId, appName, secret);
        secret.WipeAndClear();
        // Assigned after every account login, not just on failure, so a later attempt with another
        // result clears the flag again.
        m_apptokenwritefailed = rc == ZQSRV_RC_VitalFileWriteFailed;
        if (rc == 0) {
            // The session is ours to end: the destructor logs out.
            NUV_INFO(QStringLiteral("login with Appid returned success"));
            m_loginfailed = false;
            return 0;
        }
        NUV_ERROR(QStringLiteral("Error value from login with Appid is : %1 and error name is: %2")
                      .arg(rc)
                      .arg(QLatin1String(GetErrorString(rc))));
        // Set before the fallback runs; a successful login with credentials below clears it,
        // otherwise it stays set and recheckAppAccount will look for the account again.
        m_loginfailed = true;
        updateExpiryMarker(rc);
    }
    NUV_INFO(QStringLiteral("AppId does not exist or login with appid failed. Performing login with credentials."));
    if (m_username.isEmpty() || m_password.isEmpty()) {
        NUV_INFO(QStringLiteral("Invalid credentials. Login not performed. "));
        return ZQSRV_RC_GeneralFailure;
    }
    // Named objects rather than temporaries, so the converted texts stay alive as long as Login
    // uses the pointers taken from them.
    const CSecretUtf8 user(m_username);
    const CSecretUtf8 password(m_password);
    const int rc = Client::Login(user.get(), password.get());
    if (rc != 0) {
        NUV_ERROR(QStringLiteral("Error value from loginwithAppid(with credentials) is : %1 and error message %2")
                      .arg(rc)
                      .arg(QLatin1String(GetErrorString(rc))));
    } else {
        NUV_INFO(QStringLiteral("Login with credentials successful."));
        m_loginfailed = false;
    }
    return rc;
}

// The marker is an empty file whose existence alone carries the message. The inactive account code
// creates it unless it is there already; another code removes it, since the failure then has a
// different cause.
void CRedfishLib::updateExpiryMarker(int loginResult)
{
    const QString marker = expiryMarkerPath();
    const bool present = QFileInfo::exists(marker);
    if (loginResult == ZQSRV_RC_InactiveAppAccount) {
        NUV_ERROR(QStringLiteral(
            "App account is expired in Ombrix due to inactivity. NUV application requires app account or Ombrix "
            "credentials to communicate to Ombrix via virtual NIC (VNIC). Use nuv appaccount create -u <username> -p "
            "<password> to reactivate app account or use nuv -set ombrixusername=<username> "
            "ombrixpassword=<password> to set the Ombrix credentials. If Ombrix is in CAC mode, then use nuv "
            "-addcertificate <path_to_certificate_file> to set the certificate details"));
        if (!present && !CGlobal::writeTextFile(QString(), marker)) {
            NUV_ERROR(QStringLiteral("App account expiry file creation failed"));
        }
    } else if (present) {
        CGlobal::removeFile(marker);
    }
}

QString CRedfishLib::workDirectory()
{
    QString directory = gWorkDir.path();
    if (directory.isEmpty() || directory == QStringLiteral(".")) {
        directory = CRootPath::path("/opt/nuv/tmp"); // before the logger's start set it
    }
    // canonicalFilePath resolves symbolic links but returns an empty string for a path that does
    // not exist, in which case the unresolved directory is returned instead.
    const QString canonical = QFileInfo(directory).canonicalFilePath();
    return canonical.isEmpty() ? directory : canonical;
}

QString CRedfishLib::appTokenFilePath()
{
    zqsrv::String path;
    Ombrix::VNIC::TPMUtilityCFGImpl().GetVitalFilePath(CNuvAppIdentity::appIdText(), path);
    return QString::fromStdString(path.ToStdString());
}

QString CRedfishLib::expiryMarkerPath()
{
    return workDirectory() + QLatin1Char('/') + QLatin1String(kExpiryMarker);
}

// Builds a fresh channel and picks one login by what is stored: a certificate first, then user
// name and password, then the login for production mode, and otherwise only the secured channel.
// If a certificate login fails and both credentials are stored, credentialLoginOverChannel runs
// next and its code replaces the certificate's. The order of teardown matters: transport, then
// channel, then the new channel.
int CRedfishLib::loginOverChannel()
{
    // Created at the first channel login and kept for later ones, so the library is running before
    // a Channel is made and its start is counted once for this object.
    if (!m_channelLibrary) {
        m_channelLibrary.reset(new CChannelLibraryScope());
    }
    if (GetTransport() != nullptr) {
        Reset(); // a transport must not outlive the channel it borrows
    }
    if (m_channel) {
        NUV_INFO(QStringLiteral("Channel is not NULL"));
        m_channel->Close();
        m_channel.reset();
    } else {
        NUV_INFO(QStringLiteral("Channel is  NULL"));
    }
    m_channel.reset(new TUNL::Channel(TUNL_CHANNEL_DEFAULT));
    NUV_INFO(QStringLiteral("Channel handle value after channel creation is %1")
                 .arg(QString::asprintf("%p", static_cast<void*>(m_channel->handle()))));

    QString state;
    // The return value is not needed: an unknown state leaves the text empty, which then counts as
    // not being in production.
    getSecurityState(state);
    const bool production = state == QLatin1String(kProduction);
    const bool credentialsStored = !m_username.isEmpty() && !m_password.isEmpty();
    // Starts as a failure because one path performs no login: a user name without a password, and
    // no certificate, leaves this value to be returned.
    int rc = ZQSRV_RC_GeneralFailure;
    bool credentialLogin = false;
    if (!m_certificatepath.isEmpty()) {
        NUV_INFO(QStringLiteral("Passing available Ombrix certificate to login"));
        const CSecretUtf8 certificate(m_certificatepath);
        const CSecretUtf8 key(m_privatekeypath);
        const CSecretUtf8 keyPassword(m_privatekeypassword);
        zqsrv::Credentials record;
        zqsrv::ZeroCredentials(&record);
        record.type = zqsrv::CREDENTIAL_CERTIFICATE_SOURCES;
        // The record borrows these texts from the three locals above, which must therefore live
        // until Login returns. The casts only satisfy the field types.
        record.certificate.certificateFile = const_cast<char*>(certificate.get());
        record.certificate.privateKeyFile = const_cast<char*>(key.get());
        // A null pointer, not an empty text, tells the login that the key has no password.
        record.certificate.keyPassword = keyPassword.isEmpty() ? nullptr : const_cast<char*>(keyPassword.get());
        if (production) {
            TunlDisableSecurity();
        } else {
            // The secured channel logs in when it opens, and reading the security state
            // opened it without login data: it opens again with the certificate.
            reopenChannel();
            TunlEnableSecurity();
        }
        // The channel library keeps the first login data it is given: forget older ones.
        TunlClearCredentials();
        UseLocalServer(m_channel.get());
        rc = Client::Login(&record);
        zqsrv::ZeroCredentials(&record);
        // Falls back only after a failed certificate login, and only with both user name and
        // password at hand; otherwise the certificate's code stands.
        credentialLogin = rc != 0 && credentialsStored;
    } else if (!m_username.isEmpty()) {
        credentialLogin = !m_password.isEmpty();
    } else if (production) {
        TunlDisableSecurity();
        NUV_INFO(QStringLiteral("Performing login in production mode"));
        UseLocalServer(m_channel.get());
        rc = Client::Login("", "");
    } else {
        // No session login: requests carry the secured channel's own session.
        TunlEnableSecurity();
        rc = UseLocalServer(m_channel.get());
    }
    if (credentialLogin) {
        rc = credentialLoginOverChannel(state);
    }
    // Applied after every channel login, whatever its result, so later requests of an object built
    // with isRedfish false leave out the OData version.
    if (!m_isredfish) {
        SetOmitODataVersion(true);
    }
    NUV_INFO(QStringLiteral("In CRedfishLib(), retCode of login is %1").arg(rc));
    return rc;
}

// Closes and creates again within the same Channel object, so a transport that already borrows its
// address keeps a valid pointer; a new object would leave it dangling. The return codes are only
// logged, and a failure shows up in the login that follows.
void CRedfishLib::reopenChannel()
{
    NUV_INFO(QStringLiteral("Channel close return code is %1").arg(m_channel->Close()));
    NUV_INFO(QStringLiteral("Channel create return code is %1").arg(m_channel->Create(TUNL_CHANNEL_DEFAULT)));
}

// Takes the state already read by loginOverChannel instead of asking again, since asking opens the
// channel. In production the stored user name and password are not sent. Otherwise the channel is
// reopened first, so that it opens with the new login data rather than with what it had before.
int CRedfishLib::credentialLoginOverChannel(const QString& securityState)
{
    if (securityState == QLatin1String(kProduction)) {
        NUV_INFO(QStringLiteral("Ombrix is in production mode, passing default credentials"));
        TunlDisableSecurity();
        UseLocalServer(m_channel.get());
        return Client::Login("", "");
    }
    reopenChannel();
    TunlEnableSecurity();
    NUV_INFO(QStringLiteral("Passing available Ombrix credentials to login"));
    // After a certificate attempt the local transport exists already, on this channel,
    // and the channel library still holds the certificate.
    TunlClearCredentials();
    UseLocalServer(m_channel.get());
    const CSecretUtf8 user(m_username);
    const CSecretUtf8 password(m_password);
    return Client::Login(user.get(), password.get());
}

// Without recheck this only returns the remembered answer. With it, the virtual NIC must be ready
// before the account is looked up, and an error in either step counts as no account, so
// m_appaccountexists does not keep an outdated true.
bool CRedfishLib::ensureAppAccount(bool recheck)
{
    if (!recheck) {
        return m_appaccountexists;
    }
    int rc = VNIC::ReadyToUse();
    // Updated on every recheck, so the flag drops again once the connection works or fails for a
    // different reason.
    m_vnicunreachable = rc == ZQSRV_RC_VnicConnectFailure;
    if (rc != 0) {
        logLibraryError("ReadyToUse", rc);
        m_appaccountexists = false;
        return false;
    }
    bool exists = false;
    rc = VNIC::AppIdExistsInTPM(CNuvAppIdentity::appIdText(), exists);
    if (rc != 0) {
        logLibraryError("AppIdExistsInTPM", rc);
        m_appaccountexists = false;
        return false;
    }
    m_appaccountexists = exists;
    if (exists) {
        NUV_INFO(QStringLiteral("Appaccount exists."));
    }
    return exists;
}

bool CRedfishLib::recheckAppAccount()
{
    // True here means that no recheck is needed, not that an account was found: after a login with
    // credentials it is returned even without one.
    if (!m_loginfailed) {
        return true;
    }
    NUV_INFO(QStringLiteral("Rechecking App account existence.."));
    return ensureAppAccount(true);
}

void CRedfishLib::setVnicServerName()
{
    const int rc = SetServerName("vnic:");
    if (rc != 0) {
        logLibraryError("SetServerName", rc);
    } else {
        NUV_INFO(QStringLiteral("set server name success"));
    }
}

// Takes the caller's word on the account and queries nothing; the server name is left as it was
// when there is none.
void CRedfishLib::useVnicServer(bool appAccountExists)
{
    m_appaccountexists = appAccountExists;
    if (appAccountExists) {
        setVnicServerName();
    } else {
        NUV_INFO(QStringLiteral("App account does not exist"));
    }
}

void CRedfishLib::setAppAccountRemoved(bool removed)
{
    m_appaccountexists = !removed;
    NUV_INFO(removed ? QStringLiteral("App account removed") : QStringLiteral("App account not removed"));
}

void CRedfishLib::setCredentials(const QString& userName, const QString& password)
{
    // User name and password change only as a pair: if either is empty, both old values stay, so a
    // new name is not combined with an old password. No login happens here; the new pair serves
    // the next one.
    if (userName.isEmpty() || password.isEmpty()) {
        return;
    }
    CWipedText::wipe(m_username);
    CWipedText::wipe(m_password);
    m_username = userName;
    m_password = password;
}

// Tests the credentials with a client of its own, so this object's session and stored login stay
// untouched. A login that succeeds is not enough: the GET on the link must return 0 too, since an
// account may log in without being able to read that resource.
bool CRedfishLib::readsWithCredentials(const QString& userName, const QString& password, const QString& link)
{
    if (userName.isEmpty() || password.isEmpty() || !isVnicMode()) {
        return false;
    }
    redfish::Client probe;
    int rc = probe.SetServerName("vnic:");
    if (rc == 0) {
        const CSecretUtf8 user(userName);
        const CSecretUtf8 secret(password);
        rc = probe.Login(user.get(), secret.get());
    }
    if (rc == 0) {
        zqsrv::HttpResponse response;
        const QByteArray uri = link.toUtf8();
        // The probe logs out even if the GET failed, and the result of that logout is dropped so
        // that rc still tells how the read went.
        rc = probe.Transaction("GET", uri.constData(), nullptr, nullptr, 0, response);
        (void)probe.Logout();
    }
    if (rc != 0) {
        NUV_INFO(QStringLiteral("The credentials given do not read %1: %2 (%3)")
                     .arg(CRedfishLogText::link(link))
                     .arg(rc)
                     .arg(QLatin1String(GetErrorString(rc))));
    }
    return rc == 0;
}

void CRedfishLib::setOmbrixCertificate(const QString& certificatePath, const QString& privateKeyPath,
                                       const QString& privateKeyPassword)
{
    NUV_INFO(QStringLiteral("In setOmbrixCertificate of redfishlib"));
    m_certificatepath = certificatePath;
    m_privatekeypath = privateKeyPath;
    // An empty key password keeps the earlier one, whereas both paths are replaced even by empty
    // texts. The new values take effect at the next channel login.
    if (!privateKeyPassword.isEmpty()) {
        CWipedText::wipe(m_privatekeypassword);
        m_privatekeypassword = privateKeyPassword;
    }
}

// Returns true when no state is known, the reverse of the usual sense. An unknown state leaves the
// text as it was passed in, so callers must hand in an empty string; an old word left in it would
// be taken for the current state.
bool CRedfishLib::getSecurityState(QString& state)
{
    switch (Ombrix::GetSecurityState(m_channel.get())) {
    case 3:
        state = QStringLiteral("Production");
        NUV_INFO(QStringLiteral("Ombrix is in Production mode"));
        break;
    case 4:
        state = QStringLiteral("High Security");
        NUV_INFO(QStringLiteral("Ombrix is in High Security mode"));
        break;
    case 5:
        state = QStringLiteral("FIPS");
        NUV_INFO(QStringLiteral("Ombrix is in FIPS mode"));
        break;
    case 6:
        state = QStringLiteral("CNSA");
        NUV_INFO(QStringLiteral("Ombrix is in CNSA mode"));
        break;
    default:
        NUV_INFO(QStringLiteral("Security State in Ombrix is unknown"));
        break;
    }
    return state.isEmpty();
}

bool CRedfishLib::parseFirmwareVersion(const QString& text, int& generation, float& version)
{
    static const QRegularExpression pattern(QStringLiteral("Ombrix ([4567]) version ([0-9]+\\.[0-9][0-9])"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        NUV_WARN(QStringLiteral("Unable to get firmwareversion"));
        return true;
    }
    generation = match.captured(1).toInt();
    version = match.captured(2).toFloat();
    return false;
}

bool CRedfishLib::getFirmwareVersion(int& generation, float& version)
{
    return firmwareVersionOver(m_channel.get(), generation, version);
}

bool CRedfishLib::getFirmwareVersionWithoutObject(int& generation, float& version)
{
    return firmwareVersionOver(nullptr, generation, version);
}

bool CRedfishLib::firmwareVersionOver(TUNL::Channel* channel, int& generation, float& version)
{
    // Without a channel the library opens one of its own for the call.
    const std::string text = Ombrix::GetFirmwareVersionString(channel);
    // An empty text returns true at once, without the parser's warning, and leaves the outputs
    // unchanged.
    return text.empty() || parseFirmwareVersion(QString::fromStdString(text), generation, version);
}

int CRedfishLib::checkTpmModule()
{
    // Zero stands for the bit being set and 1 for it being clear, so the result must not be read
    // as a boolean.
    return IsType224Bit0Set() ? 0 : 1;
}

void CRedfishLib::setLedgerboxAuthToken()
{
    // Login calls this only after loginWithAppId has succeeded and cleared the flag, so the token
    // read below belongs to a working session.
    if (m_loginfailed) {
        NUV_INFO(QStringLiteral("Auth token not set."));
        return;
    }
    const zqsrv::String& token = GetSessionAuthToken();
    if (token.IsEmpty()) {
        NUV_INFO(QStringLiteral("Auth token is empty"));
        NUV_INFO(QStringLiteral("Setting Auth token for Ledgerbox lib failed"));
        return;
    }
    // Only the outcome is logged, because whoever holds the token can use the session.
    NUV_INFO(SetLedgerboxXAuthToken(token.Text()) ? QStringLiteral("Setting Auth token for Ledgerbox lib succeeded")
                                                  : QStringLiteral("Setting Auth token for Ledgerbox lib failed"));
}

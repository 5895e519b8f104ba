// Questions about the controller's state (its managers, who manages the server, its
// security state and certificate login) and the one guidance text printed when the
// controller cannot be reached.
#include "crvxadapter.h"

#include "cglobal.h"
#include "chintent.h"
#include "chintentjson.h"
#include "clogger.h"
#include "credfishlib.h"
#include "crequestlock.h"

#include <QFileInfo>

namespace {

const char kServiceRoot[] = "/redfish/v1/";
const char kSecurityService[] = "/redfish/v1/Managers/1/SecurityService/";
const char kCertificateAuthentication[] = "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/";
// Only fills the %1 of the guidance texts. The comparison is made by checkFirmwareVersion(), which
// is not passed this value, so the two have to be kept in step.
const char kMinimumFirmware[] = "2.30";

// The guidance texts, as the administrator reads them.
const char kCredentialsText[] =
    "Communication to Ombrix failed. If Ombrix is configured in any of the higher security modes, then use nuv -set "
    "ombrixusername=<username> ombrixpassword=<password> to set the Ombrix credentials. If Ombrix is in CAC mode, then "
    "use nuv -addcertificate <path_to_certificate_file> to set the certificate details";
const char kExpiredAccountText[] =
    "App account is expired in Ombrix due to inactivity. NUV application requires app account or Ombrix credentials "
    "to communicate to Ombrix via virtual NIC (VNIC). Use nuv appaccount create -u <username> -p <password> to "
    "reactivate app account or use nuv -set ombrixusername=<username> ombrixpassword=<password> to set the Ombrix "
    "credentials. If Ombrix is in CAC mode, then use nuv -addcertificate <path_to_certificate_file> to set the "
    "certificate details";
const char kVnicText[] =
    "Ombrix has been configured in one of the high security modes. NUV application uses virtual NIC (VNIC) to "
    "communicate with Ombrix. Virtual NIC requires app account or Ombrix credentials to communicate to Ombrix. Use nuv "
    "appaccount create -u <username> -p <password> to create app account. Use nuv -set ombrixusername=<username> "
    "ombrixpassword=<password> to set the Ombrix credentials. If Ombrix is in CAC mode, then use nuv -addcertificate "
    "<path_to_certificate_file> to set the certificate details";
// One arg() call fills both places, because QString::arg() replaces every occurrence of the lowest
// numbered marker.
const char kOldFirmwareText[] = "Current Ombrix version is less than v%1. Upgrade Ombrix firmware to v%1 or higher";
const char kNoDriverText[] =
    "Ombrix Channel Interface Driver is not installed; NUV cannot function with out Ombrix Channel Interface Driver";
const char kNoVersionText[] = "Unable to read Ombrix version details. Ensure that Ombrix version is v%1 or higher";
const char kServiceStoppedText[] =
    "NUV service is not running. Execute '/etc/init.d/nuv restart' and retry the command.";
const char kVnicUnreachableText[] =
    "Unable to access Ombrix using virtual NIC. Please ensure virtual NIC is enabled in Ombrix. Ensure that virtual "
    "NIC in the host OS is configured properly. Refer to documentation for more information.";
const char kAppTokenWriteText[] =
    "Vital File Write Failed. Unable to write %1: NUV cannot log in to Ombrix until that file can be written";
const char kHigherSecurityText[] =
    "Ombrix is in a higher security mode. NUV needs credentials to communicate with Ombrix. Use nuv -set "
    "ombrixusername=<username> ombrixpassword=<password> to set the Ombrix credentials. If Ombrix is in CAC mode, then "
    "use nuv -addcertificate <path_to_certificate_file> to set the certificate details";

// An "ExternalManager" of the service root's manager list holding the pattern.
bool managedBy(CRVXAdapter& adapter, const char* pattern, const char* message)
{
    HSharedPtr root;
    bool notFound = false;
    if (adapter.getJson(QLatin1String(kServiceRoot), root, notFound) != 0) {
        return false;
    }
    bool found = false;
    const HSharedPtr oem = root->getObject(QStringLiteral("Oem"), found);
    // The next level is looked up only when the one above exists. The null pointer carries the
    // outcome, since each lookup overwrites the shared flag.
    const HSharedPtr zqx = oem.isNull() ? HSharedPtr() : oem->getObject(QStringLiteral("Zqx"), found);
    if (zqx.isNull()) {
        return false;
    }
    bool matched = false;
    // The loop runs on after a match, so the message is logged once for each matching entry.
    for (const HSharedPtr& entry : zqx->getObjectList(QStringLiteral("Manager"), found)) {
        if (!entry.isNull() && entry->getString(QStringLiteral("ExternalManager"), found)
                                   .contains(QLatin1String(pattern), Qt::CaseInsensitive)) {
            NUV_INFO(QLatin1String(message));
            matched = true;
        }
    }
    return matched;
}

} // namespace

bool CRVXAdapter::isManagersReachable(QString& etag)
{
    HSharedPtr managers;
    // Any result other than 0 counts as not reachable, so a refused login and a missing connection
    // look the same to the caller.
    return getResource(m_managersuri, managers, etag, false) == 0;
}

bool CRVXAdapter::isManagersReachable()
{
    QString etag;
    return isManagersReachable(etag);
}

// Tries the given login without storing it in the adapter. The login is used only over the virtual
// NIC. On the host channel the answer is that of the ordinary read, and a wrong password makes no
// difference there.
bool CRVXAdapter::isManagersReachableWith(const QString& userName, const QString& password)
{
    if (userName.isEmpty() || password.isEmpty()) {
        return false;
    }
    if (!isVnicMode()) {
        return isManagersReachable();
    }
    // The read below goes straight to the library instead of through getResource(), so the request
    // lock is taken here, as in putCompressed(). It is held until the method returns.
    const CRequestLock lock(*this);
    if (!lock.held()) {
        NUV_ERROR(QStringLiteral("Unable to lock ombrixrest.lock"));
        return false;
    }
    return m_redfishlib->readsWithCredentials(userName, password, m_managersuri);
}

bool CRVXAdapter::isManagedByGlm()
{
    return managedBy(*this, "Glimmora Management", "Server Managed by GLM");
}

bool CRVXAdapter::isManagedByTrovane()
{
    return managedBy(*this, "ZQX Trovane", "Server Managed by Trovane");
}

// The result is true on failure, the reverse of most checks in this class. The state is written
// only when the controller's answer has a SecurityState member.
bool CRVXAdapter::getSecurityStateOverRedfish(QString& state)
{
    HSharedPtr service;
    QString etag;
    bool found = false;
    QString named;
    const QString text = getResource(QLatin1String(kSecurityService), service, etag, false) == 0
                             ? service->getString(QStringLiteral("SecurityState"), found)
                             : QString();
    if (found) {
        static const char* const kStates[] = {"SecureStandard", "FIPS", "CNSA"};
        for (const char* known : kStates) {
            // Matches a part of the text in any case, and the first hit in the order of the table
            // wins. A text of "fips" is thus reported as "FIPS", in the spelling of the table.
            if (text.contains(QLatin1String(known), Qt::CaseInsensitive)) {
                named = QLatin1String(known);
                NUV_INFO(QStringLiteral("Ombrix is in %1 mode").arg(named));
                break;
            }
        }
        if (named.isEmpty()) {
            NUV_INFO(QStringLiteral("Ombrix type could not be detected. Security State in Ombrix is unknown"));
            // An unfamiliar state is still an answer. "None" makes named non-empty, so the method
            // reports success, and isHigherSecurityState() then counts "None" as a higher security
            // mode.
            named = QStringLiteral("None");
        }
        state = named;
    }
    return named.isEmpty();
}

int CRVXAdapter::getSecurityState(QString& state)
{
    // The route chosen below depends on the kind of controller, so an undetected type ends the
    // call before either route is tried.
    if (!isOmbrixTypeDetected()) {
        NUV_ERROR(QStringLiteral("Ombrix version could not be detected. Failed to determine security state."));
        return 1;
    }
    // Read into a text of our own: a failed read must not pass the caller's old text
    // off as the state.
    QString read;
    bool failed = true;
    if (isVnicMode()) {
        failed = getSecurityStateOverRedfish(read);
    } else {
        NUV_ERROR(QStringLiteral("Fetching the security state for Ombrix 5/6.."));
        // The library must exist before it is asked, and the short circuit makes a failed creation
        // count as a failed read. The library's call returns true on failure, like
        // getSecurityStateOverRedfish().
        failed = !ensureRedfishLib() || m_redfishlib->getSecurityState(read);
        if (failed) {
            NUV_ERROR(QStringLiteral("Failed to fetch security state for Ombrix 5/6."));
        }
    }
    if (failed) {
        NUV_ERROR(QStringLiteral("Failed to determine ombrix security state."));
        return 1;
    }
    state = read;
    NUV_LOG(LL_INFO, AK_SERVICE, QStringLiteral("security state is %1").arg(state));
    return 0;
}

// Works by exclusion: only the two standard names, compared whole and in any case, give false.
// "securestandard" is standard, while "FIPS", "None" and an empty text all count as higher. A new
// standard mode therefore has to be added to this list.
bool CRVXAdapter::isHigherSecurityState(const QString& state)
{
    for (const char* standard : {"Production", "SecureStandard"}) {
        if (state.compare(QLatin1String(standard), Qt::CaseInsensitive) == 0) {
            return false;
        }
    }
    return true;
}

// Writes both flags together and only once the answer has been parsed. On a non-zero result the
// caller's values are unchanged.
int CRVXAdapter::getCertificateLoginState(bool& certificateLoginEnabled, bool& strictCacModeEnabled)
{
    QByteArray response;
    QString etag;
    const int rc = performOperation(QStringLiteral("rawget"), QLatin1String(kCertificateAuthentication), response, etag,
                                    CHIntent());
    if (rc != 0) {
        return rc;
    }
    // The raw answer may have other text in front of the JSON, so parsing starts at the first
    // brace. If that is at index 17, the first 17 bytes are skipped. An answer without a brace
    // yields a null object and the result 1.
    const int brace = response.indexOf('{');
    const HSharedPtr settings =
        brace < 0 ? HSharedPtr() : CHIntentJson::parseJson(QString::fromUtf8(response.mid(brace)));
    if (settings.isNull()) {
        return 1;
    }
    bool found = false;
    certificateLoginEnabled = settings->getBool(QStringLiteral("CertificateLoginEnabled"), found);
    strictCacModeEnabled = settings->getBool(QStringLiteral("StrictCACModeEnabled"), found);
    NUV_INFO(QStringLiteral("isCertificateLoginEnabled is - %1 and isStrictCACModeEnabled is - %2")
                 .arg(certificateLoginEnabled ? 1 : 0)
                 .arg(strictCacModeEnabled ? 1 : 0));
    return 0;
}

QString CRVXAdapter::vnicUnreachableText()
{
    return QLatin1String(kVnicUnreachableText);
}

// Picks the one text that best explains the failure, so the order of the checks matters: each
// rules out a cause that would make the later texts misleading. The text is shown and returned
// once per adapter. Later calls return an empty string, because nothing here resets
// m_guidanceshown.
QString CRVXAdapter::getCommunicationFailureText()
{
    const auto show = [this](const QString& text) {
        if (m_guidanceshown) {
            return QString();
        }
        // Set before the output, and shared by all the texts: whichever cause is found first
        // silences the others for good, even if the cause changes later.
        m_guidanceshown = true;
        // The service has no console: its administrator finds the text in the log.
        if (CGlobal::isServiceMode()) {
            NUV_INFO(text);
        } else {
            CGlobal::printToConsole(text, true);
        }
        return text;
    };
    if (m_redfishlibcreated && !isOmbrixTypeDetected()) {
        return show(QLatin1String(kCredentialsText));
    }
    // A login that failed on the host's own file: no mode or credential of the controller
    // is why.
    if (m_redfishlib && m_redfishlib->appTokenWriteFailed()) {
        return show(QString::fromLatin1(kAppTokenWriteText).arg(CRedfishLib::appTokenFilePath()));
    }
    // No source of the virtual NIC connected: the controller was never asked, so its
    // security mode and the login data are not why.
    if (m_redfishlib && m_redfishlib->vnicUnreachable()) {
        return show(vnicUnreachableText());
    }
    if (isVnicMode()) {
        // Returns before the marker file is looked up, since show() would discard the text anyway.
        if (m_guidanceshown) {
            return QString();
        }
        // The marker's existence is enough, its content is not read. It separates an app account
        // that has expired and needs reactivating from one that has yet to be created.
        const bool expired = QFileInfo::exists(CRedfishLib::expiryMarkerPath());
        return show(QLatin1String(expired ? kExpiredAccountText : kVnicText));
    }
    // The host channel: every check runs again on each call, only the first text shows.
    const QString minimum = QLatin1String(kMinimumFirmware);
    // The result 25 stands for firmware that is too old. It is tested first on this channel
    // because the advice in the later texts would not help before an upgrade.
    if (checkFirmwareVersion(QString()) == 25) {
        return show(QString::fromLatin1(kOldFirmwareText).arg(minimum));
    }
    // A controller that refused the login was reached: the host's driver, the version
    // table and the service are not why, the login data are.
    if (!m_loginrefused) {
        // From the bottom up: without the driver no request can leave the host, without a detected
        // Redfish interface the version is unknown, and only then is the service's pid file worth
        // checking.
        if (!CGlobal::isOmbrixVibInstalled()) {
            return show(QLatin1String(kNoDriverText));
        }
        if (!m_isredfish) {
            return show(QString::fromLatin1(kNoVersionText).arg(minimum));
        }
        if (!QFileInfo::exists(CGlobal::linuxServicePidFilePath())) {
            return show(QLatin1String(kServiceStoppedText));
        }
    }
    QString state;
    // An unreadable state gets the general credentials text, because the more specific one would
    // claim a security mode that nobody has confirmed.
    if (getSecurityState(state) != 0 || !isHigherSecurityState(state)) {
        return show(QLatin1String(kCredentialsText));
    }
    // Has to come before show(), which sets the flag this test depends on.
    if (!m_guidanceshown) {
        NUV_LOG(LL_INFO, AK_SERVICE, QLatin1String(kHigherSecurityText));
    }
    return show(QLatin1String(kHigherSecurityText));
}

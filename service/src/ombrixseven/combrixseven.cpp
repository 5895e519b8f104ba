/*
 * Turns the library's application-account calls into the few results the commands work with.
 * Creation and removal first go through readStore(), which needs the virtual NIC to answer and
 * then asks whether the program's id is held, and they stop there when nothing is left to do.
 * Reactivation skips that step, and detection stands alone. Logins and the application secret pass
 * through two scoped holders that wipe their text when they leave scope. No state is kept between
 * calls, so the store is asked afresh.
 */
#include "combrixseven.h"

#include "appaccount/vnicappaccounts.h"
#include "clogger.h"
#include "cnuvappidentity.h"
#include "csecretutf8.h"
#include "redfish/client.h"
#include "vnic/vnic.h"
#include "vnic/vnicconstants.h"
#include "zqrc.h"

namespace {

// VNIC::ReadyToUse when no discovery source connects.
constexpr int kVnicNotReachable = -50;

// Takes no argument of the failed call, just its name and code, which keeps logins and the secret
// out of the log line.
void logLibraryError(const char* operation, int code)
{
    NUV_ERROR(QStringLiteral("Error value from %1 is : %2 and error name is: %3")
                  .arg(QLatin1String(operation))
                  .arg(code)
                  .arg(QLatin1String(GetErrorString(code))));
}

// The application secret as the library takes it, wiped when the call is done.
class CSecretSalt
{
public:
    CSecretSalt() : m_text(CNuvAppIdentity::secret()) {}
    ~CSecretSalt() { m_text.WipeAndClear(); }
    // Copying is barred because a second object would still hold the secret after the first was
    // wiped.
    CSecretSalt(const CSecretSalt&) = delete;
    CSecretSalt& operator=(const CSecretSalt&) = delete;
    // The reference is good only while this object lives, so callers keep the holder in a named
    // local across the library call.
    const zqsrv::String& get() const { return m_text; }

private:
    zqsrv::String m_text;
};

// A user's login for one library call, as UTF-8 bytes, wiped when the call is done.
class CUserLogin
{
public:
    CUserLogin(const QString& userName, const QString& password)
        : m_user(CSecretUtf8(userName).get()), m_password(CSecretUtf8(password).get())
    {
    }
    // Runs on the early failure returns too, since callers hold the login as a local.
    ~CUserLogin()
    {
        m_user.WipeAndClear();
        m_password.WipeAndClear();
    }
    CUserLogin(const CUserLogin&) = delete;
    CUserLogin& operator=(const CUserLogin&) = delete;
    const zqsrv::String& user() const { return m_user; }
    const zqsrv::String& password() const { return m_password; }

private:
    zqsrv::String m_user;
    zqsrv::String m_password;
};

bool loginGiven(const QString& userName, const QString& password)
{
    // Tests for null, not for empty: QString() is refused here, while QString("") passes.
    if (userName.isNull() || password.isNull()) {
        NUV_ERROR(QStringLiteral("User name or password is null. App account not created."));
        return false;
    }
    return true;
}

// The virtual NIC answers and the store's knowledge of the program's id; false after
// logging the failing step.
bool readStore(bool& inStore)
{
    // Readiness comes first, so an unreachable virtual NIC is logged under ReadyToUse and not as a
    // failed store query. inStore means something only when the answer is true.
    int rc = VNIC::ReadyToUse();
    if (rc != 0) {
        logLibraryError("ReadyToUse", rc);
        return false;
    }
    rc = VNIC::AppIdExistsInTPM(CNuvAppIdentity::appIdText(), inStore);
    if (rc != 0) {
        logLibraryError("AppIdExistsInTPM", rc);
        return false;
    }
    return true;
}

} // namespace

int COmbrixSeven::detectOmbrixType(OmbrixType& type)
{
    // The detection resets its outputs before it fails: work on a copy.
    OmbrixType detected = type;
    int32_t securityState = 0;
    const int rc = UTIL::DetectOMBRIX(CNuvAppIdentity::appIdText(), detected, securityState);
    // Tested before the general failure because here the caller's type has to stay untouched; the
    // branch below overwrites it.
    if (rc == kVnicNotReachable) {
        logLibraryError("DetectOMBRIX", rc);
        return VnicUnreachable;
    }
    if (rc != 0) {
        type = kOmbrixUndetermined;
        logLibraryError("DetectOMBRIX", rc);
        return Failure;
    }
    NUV_INFO(QStringLiteral("OmbrixType is %1").arg(detected));
    type = detected;
    return Success;
}

int COmbrixSeven::createAppAccount(const QString& userName, const QString& password, bool setVnicServer)
{
    bool inStore = false;
    if (!readStore(inStore)) {
        return Failure;
    }
    // Checked before the login, so an id already held gives AccountExists even when the user name
    // or password is null.
    if (inStore) {
        NUV_INFO(QStringLiteral("App account already exists."));
        return AccountExists;
    }
    NUV_INFO(QStringLiteral("App account does not exist."));
    if (!loginGiven(userName, password)) {
        return Failure;
    }
    {
        // The inner block ends the life of the login and the secret before the client below is set
        // up.
        const CUserLogin login(userName, password);
        const CSecretSalt salt;
        const int rc = VNIC::GenerateAndSaveAppToken(CNuvAppIdentity::appIdText(), CNuvAppIdentity::appName(),
                                                     salt.get(), login.user(), login.password());
        if (rc != 0) {
            logLibraryError("GenerateAndSaveAppToken", rc);
            return Failure;
        }
    }
    NUV_INFO(QStringLiteral("Appaccount creation successful."));
    if (setVnicServer) {
        redfish::Client client;
        const int rc = client.SetServerName(Ombrix::VNIC::kVnicServerName);
        // The account exists by now, so a failure to set the server name is logged but does not
        // change the result.
        if (rc != 0) {
            logLibraryError("SetServerName", rc);
        }
    }
    return Success;
}

int COmbrixSeven::removeAppAccount()
{
    bool inStore = false;
    if (!readStore(inStore)) {
        return Failure;
    }
    if (!inStore) {
        NUV_INFO(QStringLiteral("App account does not exist."));
        return AccountMissing;
    }
    NUV_INFO(QStringLiteral("App account exists."));
    const CSecretSalt salt;
    const int rc = VNIC::RemoveAppToken(CNuvAppIdentity::appIdText(), CNuvAppIdentity::appName(), salt.get());
    if (rc != 0) {
        logLibraryError("RemoveAppToken", rc);
        return Failure;
    }
    NUV_INFO(QStringLiteral("Removal of app account  successfull"));
    return Success;
}

int COmbrixSeven::reactivateAppAccount(const QString& userName, const QString& password)
{
    // The login is checked first, so a null user name or password never reaches the library.
    if (!loginGiven(userName, password)) {
        return Failure;
    }
    const CUserLogin login(userName, password);
    const CSecretSalt salt;
    const int rc = VNIC::ReactivateAppToken(CNuvAppIdentity::appIdText(), CNuvAppIdentity::appName(), salt.get(),
                                            login.user(), login.password());
    if (rc != 0) {
        NUV_ERROR(QStringLiteral("Error value from ReactivateAppToken with Appid error : %1 and error name is: %2")
                      .arg(rc)
                      .arg(QLatin1String(GetErrorString(rc))));
        return Failure;
    }
    NUV_INFO(QStringLiteral("Appaccount creation successfull."));
    return Success;
}

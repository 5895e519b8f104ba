// The access object's construction: the generation detection with its one retry and
// the login of each road. Every case runs in a process of its own (the channel library
// learns the generation once per process).
#include "apptokenfile.h"
#include "cnuvappidentity.h"
#include "controllerhost.h"
#include "credfishlib.h"
#include "smbiosfile.h"

#include <ostream>

using controllerhost::ControllerTest;

namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Looks in the controller's own session list for one that belongs to this user, compared exactly.
// An empty list gives false.
bool sessionOf(const Json::Value& sessions, const std::string& user)
{
    for (const Json::Value& s : sessions["sessions"]) {
        if (s["user"].asString() == user) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST_F(ControllerTest, TheApplicationAccountLogsInOverTheVirtualNicAndTheDestructorLogsOut)
{
    // The account is added after the simulator starts and before the object is built, because the
    // constructor already performs the login.
    startVnic();
    addAppAccount();
    {
        // The inner block ends the object's life before the session list is read again, which
        // makes the logout of the destructor visible.
        CRedfishLib lib(QString(), QString(), true, QString(), QString(), QString());
        EXPECT_TRUE(lib.isVnicMode());
        EXPECT_EQ(lib.ombrixType(), 7);
        EXPECT_TRUE(lib.isLoggedIn());
        EXPECT_TRUE(logged("OmbrixType is 7"));
        EXPECT_TRUE(logged("Appaccount exists."));
        EXPECT_TRUE(logged("login with Appid returned success"));
        EXPECT_TRUE(logged("Setting Auth token for Ledgerbox lib succeeded"));
        // The credentials are not tried once the application account has worked.
        EXPECT_FALSE(logged("Performing login with credentials"));
        EXPECT_EQ(esxcliCalls(), 1u) << "the PCI ids settle the generation";
        EXPECT_EQ(control(R"({"cmd":"sessions"})")["sessions"].size(), 1u);
        QByteArray response;
        QString etag;
        EXPECT_EQ(lib.executeRedfishCall(QStringLiteral("rawget"), QStringLiteral("/redfish/v1/SessionService"),
                                         QString(), response, etag, 0),
                  0);
        EXPECT_TRUE(response.contains("SessionService"));
    }
    EXPECT_EQ(control(R"({"cmd":"sessions"})")["sessions"].size(), 0u) << "the destructor ends the session";
    // Checked after the object is gone, so the log lines of the logout are covered too.
    EXPECT_EQ(logText().find(CNuvAppIdentity::secret()), std::string::npos);
}

namespace {

// The virtual-NIC logins when the application account cannot be used.
struct VnicRow
{
    const char* name;
    const char* account; // "none", "inactive", "unknown" (in the store, not at the controller)
    bool credentials;
    bool wrongPassword;
    // Whether the expiry marker file exists before the login. Together with markerAfter it tells
    // creating the marker from keeping or removing it.
    bool markerBefore;
    bool loggedIn;
    // A log text that shows which path the login took.
    const char* message;
    bool markerAfter;
};

void PrintTo(const VnicRow& row, std::ostream* os)
{
    *os << row.name;
}

// In these rows the application account does not work, so the result hangs on the credentials. An
// inactive account leaves the marker in place, whether it was there before or not. The "unknown"
// account fails with -8, which is not an expiry, so a marker from earlier is removed. Without
// usable credentials the object ends up not logged in.
const VnicRow kVnicRows[] = {
    {"NoAccountCredentials", "none", true, false, false, true, "Login with credentials successful.", false},
    {"NoAccountNoPassword", "none", false, false, false, false, "Invalid credentials. Login not performed.", false},
    {"WrongPassword", "none", true, true, false, false, "Error value from loginwithAppid(with credentials) is : -8",
     false},
    {"InactiveAccountMarksItsExpiry", "inactive", true, false, false, true, "App account is expired in Ombrix", true},
    {"InactiveAccountKeepsTheMarker", "inactive", false, false, true, false, "App account is expired in Ombrix", true},
    {"OtherFailureRemovesTheMarker", "unknown", true, false, true, true, "Error value from login with Appid is : -8",
     false},
};

class VnicLogin : public ControllerTest, public ::testing::WithParamInterface<VnicRow>
{
};

} // namespace

TEST_P(VnicLogin, FallsBackToTheStoredCredentials)
{
    const VnicRow& row = GetParam();
    startVnic();
    // Copied into a string so that the comparisons below compare the text and not the pointers.
    const std::string account = row.account;
    if (account == "inactive") {
        addAppAccount(false);
    } else if (account == "unknown") {
        // Writes the store alone. The controller has no such account, so it refuses the token.
        nuvtest::AppTokenFile::writeRecord({{CNuvAppIdentity::appId(), nuvtest::AppTokenFile::kSeedToken}},
                                           CNuvAppIdentity::secret());
    }
    const std::string marker = nuvtest::path("/opt/nuv/tmp/appAccExpiryStatus.log");
    if (row.markerBefore) {
        // An empty file is enough, as the test looks at whether the marker exists and not at what
        // it holds.
        nuvtest::writeFile(marker, "");
    }
    const QString user = row.credentials ? q(sim().userName()) : QString();
    // The wrong password matters only in rows with credentials. Rows without them pass both the
    // name and the password empty.
    const QString password = !row.credentials    ? QString()
                             : row.wrongPassword ? QStringLiteral("nope")
                                                 : q(sim().password());
    CRedfishLib lib(user, password, true, QString(), QString(), QString());
    EXPECT_EQ(lib.isLoggedIn(), row.loggedIn);
    EXPECT_TRUE(logged(row.message)) << logText();
    // Expected in every row, also in those without credentials: the message comes before it is
    // known whether there is anything to log in with.
    EXPECT_EQ(logged("AppId does not exist or login with appid failed. Performing login with credentials."), true);
    EXPECT_EQ(nuvtest::exists(marker), row.markerAfter);
    // The controller's session list has to agree with what the object says of itself, so a login
    // that is merely claimed would fail here.
    EXPECT_EQ(sessionOf(control(R"({"cmd":"sessions"})"), sim().userName()), row.loggedIn);
    if (!row.loggedIn) {
        // Without a login there is no token to pass on, and the call logs that instead.
        lib.setLedgerboxAuthToken();
        EXPECT_TRUE(logged("Auth token not set."));
    }
    EXPECT_EQ(logText().find(sim().password()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Roads, VnicLogin, ::testing::ValuesIn(kVnicRows),
                         [](const ::testing::TestParamInfo<VnicRow>& info) { return info.param.name; });

TEST_F(ControllerTest, AnAccountRemovedGoesStraightToTheCredentials)
{
    // Both the application account and the credentials are valid here, so what decides between
    // them afterwards is the removed flag alone.
    startVnic();
    addAppAccount();
    CRedfishLib lib(q(sim().userName()), q(sim().password()), true, QString(), QString(), QString());
    ASSERT_TRUE(lib.isLoggedIn());
    lib.setAppAccountRemoved(true);
    // Once the flag is set the account counts as absent, although the controller and the store
    // still have it.
    EXPECT_FALSE(lib.ensureAppAccount(false));
    EXPECT_TRUE(logged("App account removed"));
    // The session from the construction has to end first. The next line then drops its login and
    // logout from the log, so that the single entry left is the new login.
    ASSERT_EQ(lib.Logout(), 0);
    newRequests();
    // Despite its name this logs in with the credentials here: the one request posted carries the
    // user name, and no attempt with the token comes before it.
    EXPECT_EQ(lib.loginWithAppId(), 0);
    const Json::Value posts = newRequests();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["user"].asString(), sim().userName());
}

TEST_F(ControllerTest, AFailedDetectionIsRetriedOnceAndNotRepeatedByRequests)
{
    startUndetectable();
    // The credentials are valid, so the missing login comes from the failed detection and not from
    // them.
    CRedfishLib lib(q(sim().userName()), q(sim().password()), true, QString(), QString(), QString());
    EXPECT_FALSE(lib.isOmbrixTypeDetected());
    EXPECT_EQ(lib.ombrixType(), 0);
    EXPECT_EQ(loggedCount("Detection of Ombrix failed. Will retry again after 10 seconds."), 1);
    // Two calls are the first detection and its one retry. The same number after the request below
    // proves that the request did not detect again.
    EXPECT_EQ(esxcliCalls(), 2u);
    EXPECT_TRUE(logged(" Invalid ombrix type detected. Login not performed"));
    EXPECT_TRUE(logged("Error value from login is : -1 and error name is: General failure."));
    EXPECT_FALSE(lib.isLoggedIn());

    // No transport: the request answers at once, without another detection.
    QByteArray response;
    QString etag;
    EXPECT_EQ(
        lib.executeRedfishCall(QStringLiteral("rawget"), QStringLiteral("/redfish/v1"), QString(), response, etag, 0),
        131);
    EXPECT_FALSE(lib.isVnicMode());
    EXPECT_EQ(esxcliCalls(), 2u);
    EXPECT_TRUE(logged("Invalid Ombrix type detected."));
    // Covers the construction as well as the request, since the log was not read before: the
    // controller was never asked anything.
    EXPECT_EQ(newRequests().size(), 0u);
}

namespace {

// The channel logins by security state and the login data stored.
struct ChannelRow
{
    const char* name;
    int securityState;
    bool credentials;
    // The user name is given but the password is left empty. This has an effect only together with
    // credentials.
    bool passwordMissing;
    const char* certificate; // nullptr, "good" (an account's), "stranger" (nobody's)
    // Whether a GET after the construction succeeds, which is how a channel login shows, because
    // isLoggedIn() stays false on this road.
    bool requestWorks;
    const char* sessionUser; // of the Redfish session posted, nullptr: none posted
    // Log texts that must appear. A row may give fewer than three: the remaining entries are null
    // and the test passes over them.
    const char* messages[3];
};

void PrintTo(const ChannelRow& row, std::ostream* os)
{
    *os << row.name;
}

// In state 3 a Redfish session is posted for the user "host", even when other credentials are
// stored. In the other states no session is posted and the login data goes to the channel itself.
// A certificate is tried before the credentials, and when it fails, as the stranger's does, the
// credentials still make the request work. A user name without a password ends the login with -1.
const ChannelRow kChannelRows[] = {
    {"ProductionIgnoresStoredCredentials",
     3,
     true,
     false,
     nullptr,
     true,
     "host",
     {"Ombrix is in Production mode", "Ombrix is in production mode, passing default credentials", nullptr}},
    {"ProductionWithoutCredentials", 3, false, false, nullptr, true, "host", {"Performing login in production mode"}},
    {"HighSecurityCredentials",
     4,
     true,
     false,
     nullptr,
     true,
     nullptr,
     {"Channel close return code is 0", "Channel create return code is 0",
      "Passing available Ombrix credentials to login"}},
    // The channel itself is the road; without login data it cannot log in.
    {"FipsWithoutLoginDataUsesTheChannel",
     5,
     false,
     false,
     nullptr,
     false,
     nullptr,
     {"Ombrix is in FIPS mode", "In CRedfishLib(), retCode of login is 0"}},
    {"UserWithoutPassword", 4, true, true, nullptr, false, nullptr, {"In CRedfishLib(), retCode of login is -1"}},
    {"CertificateLogin", 4, false, false, "good", true, nullptr, {"Passing available Ombrix certificate to login"}},
    {"FailedCertificateFallsBackToCredentials",
     6,
     true,
     false,
     "stranger",
     true,
     nullptr,
     {"Ombrix is in CNSA mode", "Passing available Ombrix certificate to login", "Channel create return code is 0"}},
};

class ChannelLogin : public ControllerTest, public ::testing::WithParamInterface<ChannelRow>
{
};

} // namespace

TEST_P(ChannelLogin, FollowsTheSecurityState)
{
    const ChannelRow& row = GetParam();
    if (!startChannel(5, row.securityState)) {
        GTEST_SKIP() << "no channel devices on this machine";
    }
    QString certificate;
    QString key;
    if (row.certificate != nullptr) {
        // "good" puts the account's user name into the certificate, so the controller can match it
        // to that account. Any other text gives a self-signed one for "stranger", with
        // ,"selfSigned":true added to the request.
        const std::string cn = std::string(row.certificate) == "good" ? sim().userName() : "stranger";
        const Json::Value made = control(R"({"cmd":"client-cert","name":"client","cn":")" + cn + "\"" +
                                         (cn == "stranger" ? R"(,"selfSigned":true)" : "") + "}");
        certificate = q(made["cert"].asString());
        key = q(made["key"].asString());
    }
    const QString user = row.credentials ? q(sim().userName()) : QString();
    // Rows without credentials and the row with a missing password both end up with an empty
    // password. They differ in whether a user name is given.
    const QString password = row.credentials && !row.passwordMissing ? q(sim().password()) : QString();
    CRedfishLib lib(user, password, true, certificate, key, QString());
    EXPECT_TRUE(lib.isOmbrixTypeDetected());
    EXPECT_EQ(lib.ombrixType(), 5);
    EXPECT_FALSE(lib.isVnicMode());
    EXPECT_FALSE(lib.isLoggedIn()) << "the channel road never reports itself logged in";
    for (const char* message : row.messages) {
        if (message != nullptr) {
            EXPECT_TRUE(logged(message)) << message << "\n" << logText();
        }
    }
    // The request log is read here, before the GET below, so that the posts counted are those of
    // the construction.
    int posts = 0;
    for (const Json::Value& entry : newRequests()) {
        if (entry["method"].asString() == "POST" && entry["path"].asString() == "/redfish/v1/SessionService/Sessions") {
            ++posts;
            EXPECT_EQ(entry["status"].asInt(), 201);
            EXPECT_EQ(entry["user"].asString(), row.sessionUser != nullptr ? row.sessionUser : "");
        }
    }
    // Exactly one session in the rows that name a user, and none in the others.
    EXPECT_EQ(posts, row.sessionUser != nullptr ? 1 : 0);

    QByteArray response;
    QString etag;
    const int rc = lib.executeRedfishCall(QStringLiteral("rawget"), QStringLiteral("/redfish/v1/SessionService"),
                                          QString(), response, etag, 0);
    if (row.requestWorks) {
        EXPECT_EQ(rc, 0) << response.constData();
    } else {
        // The exact code is left open; what counts is that the request does not succeed without a
        // login.
        EXPECT_NE(rc, 0);
    }
    lib.setLedgerboxAuthToken();
    // Holds for every row, also where requests work: the channel road has no token to hand over.
    EXPECT_TRUE(logged("Auth token not set."));
    EXPECT_EQ(logText().find(sim().password()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(SecurityStates, ChannelLogin, ::testing::ValuesIn(kChannelRows),
                         [](const ::testing::TestParamInfo<ChannelRow>& info) { return info.param.name; });

TEST(RedfishLibText, FirmwareVersionTexts)
{
    // The function answers true for a failure. Text before and after the version is allowed.
    // Generation 8, a minor version with one digit and a lower-case name are refused, and both
    // outputs are then 0. "10.05" shows that the major part may have two digits.
    const struct
    {
        const char* text;
        bool failed;
        int generation;
        float version;
    } rows[] = {
        {"Ombrix 5 version 2.30 (09/04/2022)", false, 5, 2.3f},
        {"x Ombrix 4 version 2.20", false, 4, 2.2f},
        {"Ombrix 7 version 10.05", false, 7, 10.05f},
        {"Ombrix 8 version 2.30", true, 0, 0.0f},
        {"Ombrix 5 version 2.3", true, 0, 0.0f},
        {"ombrix 5 version 2.30", true, 0, 0.0f},
    };
    for (const auto& row : rows) {
        // Set anew for each row, so that a refused text cannot show the values of the row before.
        int generation = 0;
        float version = 0.0f;
        EXPECT_EQ(CRedfishLib::parseFirmwareVersion(QString::fromLatin1(row.text), generation, version), row.failed)
            << row.text;
        EXPECT_EQ(generation, row.generation) << row.text;
        EXPECT_FLOAT_EQ(version, row.version) << row.text;
    }
}

TEST_F(ControllerTest, TheTpmModuleIsReadFromTheOemRecord)
{
    // No simulator is started, as the check needs just the SMBIOS table. The lowest bit of the
    // status byte is set, and 0 means the module is there.
    nuvtest::SmbiosFile().addOemStatus(0x01).write();
    EXPECT_EQ(CRedfishLib::checkTpmModule(), 0);
}

TEST_F(ControllerTest, WithoutTheTpmBitTheModuleIsMissing)
{
    // 0x02 leaves the lowest bit clear while another one is set, so a check for any nonzero status
    // would wrongly give 0 here.
    nuvtest::SmbiosFile().addOemStatus(0x02).write();
    EXPECT_EQ(CRedfishLib::checkTpmModule(), 1);
}

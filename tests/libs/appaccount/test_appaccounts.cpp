/*
 * Runs the app-account operations of the virtual-NIC library against a simulated controller and
 * compares the two places where a registration lives: the token file below the test root and the
 * simulator's account list. The fixture points the library at the simulator before each case and
 * resets the library's state on both sides of it. The cases call the operations through short
 * helpers, then read both places back and check the return code. Where a reply must be malformed,
 * a fault injected into the simulator answers a single request. The request log shows which calls
 * reached the account collection and in what order.
 */
#include "appaccount/vnicappaccounts.h"
#include "apptokenfile.h"
#include "jsontext.h"
#include "nuvtest.h"
#include "ombrixsim.h"
#include "redfish/client.h"
#include "swtpm.h"
#include "tcplistener.h"
#include "vnic/vnic.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

using nuvtest::AppTokenFile;

namespace {

const char* const kName = AppTokenFile::kHostAppName;
const std::string kId = AppTokenFile::kHostAppId;
const std::string kSeed = AppTokenFile::kSeedToken;
const char kCollection[] = "/redfish/v1/AccountService/Oem/Zqx/AppAccounts";

using nuvtest::parseJson;

// The app-account operations against the simulator, found through the virtual NIC
// record of the case's SMBIOS table, with this program's token file in the root.
class AppAccounts : public ::testing::Test
{
protected:
    // The simulator is a member and so already exists here, which is why its port can go into the
    // SMBIOS table. The library state is reset first so that nothing a former case left behind is
    // used with this case's address and files.
    void SetUp() override
    {
        VNIC::ResetState();
        VNIC::SetDefaultServiceAddress(nuvtest::uniqueLoopbackAddress().c_str());
        m_scale = std::make_unique<nuvtest::ScopedEnv>("NUV_TIME_SCALE", "100");
        m_ip = std::make_unique<nuvtest::ScopedEnv>(VNIC::kEnvServiceIp, nullptr);
        sim.installCaFile();
        AppTokenFile::writeSmbios("127.0.0.1", sim.port());
        AppTokenFile::createEmpty();
        nuvtest::makeDirs(nuvtest::path("/opt/nuv/tmp"));
    }
    // The address set for this case is process-wide state of the library, so it is put back;
    // otherwise a later test in the same process would start with it.
    void TearDown() override
    {
        VNIC::ResetState();
        VNIC::SetDefaultServiceAddress("127.0.0.1");
    }

    Json::Value accounts() { return parseJson(sim.control(R"({"cmd":"app-accounts"})"))["accounts"]; }
    void addAccount(const std::string& id, const std::string& hostAppId, const std::string& name,
                    const std::string& token = kSeed, bool active = true)
    {
        // The arguments are spliced into the JSON text unescaped, so a quote or a backslash in one
        // of them would break the command.
        sim.control(R"({"cmd":"app-account-add","id":")" + id + R"(","hostAppId":")" + hostAppId +
                    R"(","hostAppName":")" + name + R"(","token":")" + token + R"(","active":)" +
                    (active ? "true" : "false") + "}");
    }
    // Reads the file anew on each call, so a check made after an operation sees what that
    // operation wrote.
    std::string storedToken() { return AppTokenFile::token(AppTokenFile::read(), kId); }
    AppAccountCredentials user()
    {
        return AppAccountCredentials::WithUser(sim.userName().c_str(), sim.password().c_str());
    }
    int create()
    {
        return VNIC::GenerateAndSaveAppToken(kId.c_str(), kName, AppTokenFile::kSalt, sim.userName().c_str(),
                                             sim.password().c_str());
    }
    int reactivate()
    {
        return VNIC::ReactivateAppToken(kId.c_str(), kName, AppTokenFile::kSalt, sim.userName().c_str(),
                                        sim.password().c_str());
    }
    int appLogin()
    {
        // The client lives only for this call; callers see the return code and judge the login by
        // the tokens on both sides.
        redfish::Client client;
        return VNIC::RedfishLogin(kId.c_str(), kName, AppAccountCredentials::WithSalt(AppTokenFile::kSalt), client);
    }
    // Requests to the collection (and below it) since the last call.
    std::vector<std::string> accountRequests()
    {
        // Each call uses up the log: m_seen moves past every entry, also those outside the
        // collection, so the next call starts after them. The comparison is by prefix, so a
        // request to one account below the collection is listed too, while session requests are
        // left out.
        std::vector<std::string> out;
        const Json::Value log = parseJson(sim.requestLog(m_seen));
        for (const Json::Value& entry : log) {
            m_seen = entry["seq"].asUInt64();
            if (entry["path"].asString().rfind(kCollection, 0) == 0) {
                out.push_back(entry["method"].asString() + " " + entry["path"].asString());
            }
        }
        return out;
    }
    // Looks for the exact text of an empty list. Any other reply counts as open sessions, so an
    // unexpected answer fails an EXPECT_FALSE instead of passing it.
    bool sessionsOpen() { return sim.control(R"({"cmd":"sessions"})").find("\"sessions\":[]") == std::string::npos; }

    nuvtest::OmbrixSim sim;

private:
    std::unique_ptr<nuvtest::ScopedEnv> m_scale;
    std::unique_ptr<nuvtest::ScopedEnv> m_ip;
    unsigned long long m_seen = 0;
};

} // namespace

TEST_F(AppAccounts, AnAccountIsCreatedUsedAndRemovedOnBothSides)
{
    nuvtest::Swtpm swtpm; // the empty token file gets its record's IV and key from the TPM
    nuvtest::ScopedEnv tpm("NUV_TPM_TCTI", swtpm.tctiSetting().c_str());
    ASSERT_EQ(create(), 0);
    // Kept as a snapshot: the later login changes the token, and the comparison needs the value
    // from creation.
    const Json::Value made = accounts();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]["hostAppId"].asString(), kId);
    EXPECT_EQ(made[0]["hostAppName"].asString(), kName);
    EXPECT_EQ(storedToken(), made[0]["token"].asString());
    EXPECT_FALSE(sessionsOpen()) << "the user session ended with the operation";
    EXPECT_EQ(accountRequests(),
              (std::vector<std::string>{"GET " + std::string(kCollection), "POST " + std::string(kCollection)}));

    bool present = false;
    EXPECT_EQ(VNIC::AppIdExistsInTPM(kId.c_str(), present), 0);
    EXPECT_TRUE(present);
    // The Id without its first character is refused with -2, not reported as absent.
    EXPECT_EQ(VNIC::AppIdExistsInTPM(kId.substr(1).c_str(), present), -2);
    ASSERT_EQ(appLogin(), 0);
    EXPECT_NE(storedToken(), made[0]["token"].asString()) << "the login moved the token on";
    EXPECT_EQ(storedToken(), accounts()[0]["token"].asString());
    EXPECT_EQ(create(), -55) << "registered on both sides";

    ASSERT_EQ(VNIC::RemoveAppToken(kId.c_str(), kName, zqsrv::String(AppTokenFile::kSalt)), 0);
    EXPECT_EQ(accounts().size(), 0u);
    EXPECT_TRUE(AppTokenFile::ids(AppTokenFile::read()).empty());
    EXPECT_FALSE(sessionsOpen());
}

TEST_F(AppAccounts, HalfMadeRegistrationsAreRefusedAndCanBeCleared)
{
    AppTokenFile::writeRecord({{kId, kSeed}});
    // Called for its side effect only: it discards what was logged so far, so the next list holds
    // the requests of create() alone.
    accountRequests();
    EXPECT_EQ(create(), -53) << "in the store only";
    EXPECT_EQ(accountRequests(), std::vector<std::string>{"GET " + std::string(kCollection)}) << "no creation";
    EXPECT_EQ(VNIC::RemoveAppToken(kId.c_str(), kName, zqsrv::String(AppTokenFile::kSalt)), 0)
        << "the controller's side fails to log in and is only logged";
    EXPECT_TRUE(AppTokenFile::ids(AppTokenFile::read()).empty());

    addAccount("7", kId, kName);
    EXPECT_EQ(create(), -54) << "at the controller only";
    // The user's credentials are needed here, as the store holds no token to log in with. Once
    // this side is cleared too, create() succeeds.
    EXPECT_EQ(VNIC::RemoveAppToken(kId.c_str(), kName, user()), 0);
    EXPECT_EQ(accounts().size(), 0u);
    EXPECT_EQ(create(), 0);
}

TEST_F(AppAccounts, AnAccountWhoseTokenIsNotKeptIsDeletedAgain)
{
    const struct
    {
        const char* name;
        const char* header;
        int rc;
    } rows[] = {{"no token", "", -33}, {"a token of the wrong size", "0123", -17}};
    // A record without any Id, unlike the empty file of SetUp, lets create() work without a TPM.
    AppTokenFile::writeRecord({});
    for (const auto& row : rows) {
        sim.injectFault(std::string(R"({"uri":")") + kCollection +
                        R"(","method":"POST","count":1,"headers":{"X-Auth-AppToken":")" + row.header + R"("}})");
        EXPECT_EQ(create(), row.rc) << row.name;
        EXPECT_EQ(accounts().size(), 0u) << row.name << ": the half-made account is gone";
        EXPECT_TRUE(AppTokenFile::ids(AppTokenFile::read()).empty()) << row.name;
        const std::vector<std::string> requests = accountRequests();
        // An empty account list would also fit a creation that never took place. The three
        // requests are the listing, the POST and the DELETE, which shows that the operation itself
        // took the account back.
        ASSERT_EQ(requests.size(), 3u) << row.name;
        EXPECT_EQ(requests[2].rfind("DELETE " + std::string(kCollection) + "/", 0), 0u) << row.name;
        EXPECT_FALSE(sessionsOpen()) << row.name;
    }
    EXPECT_EQ(create(), 0) << "a later creation starts clean";
}

TEST_F(AppAccounts, AnInactiveAccountIsRecreatedWithANewToken)
{
    addAccount("3", kId, kName, kSeed, false);
    AppTokenFile::writeRecord({{kId, kSeed}});
    EXPECT_EQ(appLogin(), -62);
    ASSERT_EQ(reactivate(), 0);
    const std::string fresh = accounts()[0]["token"].asString();
    EXPECT_NE(fresh, kSeed);
    EXPECT_EQ(storedToken(), fresh);
    EXPECT_EQ(appLogin(), 0);

    // The path names Id 3, the account added above, so the faults only take effect if re-creation
    // addresses that account.
    const std::string action = std::string(kCollection) + "/3/Actions/ZqxOmbrixAppAccount.RecreateAccount";
    const std::string newer = "fedcba9876543210fedcba9876543210";
    // The first row passes over the 31-character argument and stores the 32-character one. The
    // others must leave that token in the file: -16 stands for a reply of the wrong shape, -33 for
    // a well-formed one without a token, where the stray 7 in the list must do no harm.
    const struct
    {
        const char* name;
        std::string body;
        int rc;
        std::string stored;
    } rows[] = {
        {"a 31- and a 32-character argument",
         R"({"error":{"@Message.ExtendedInfo":[{"MessageArgs":["0123456789abcdef0123456789abcde",")" + newer +
             R"("]}]}})",
         0, newer},
        {"error is a string", R"({"error":"no"})", -16, newer},
        {"no extended info", R"({"error":{}})", -16, newer},
        {"no token among the arguments", R"({"error":{"@Message.ExtendedInfo":[{"MessageArgs":["short"]},7]}})", -33,
         newer},
    };
    for (const auto& row : rows) {
        sim.injectFault(R"({"uri":")" + action + R"(","method":"POST","count":1,"status":200,"body":)" + row.body +
                        "}");
        EXPECT_EQ(reactivate(), row.rc) << row.name;
        EXPECT_EQ(storedToken(), row.stored) << row.name;
    }
    // Removes the controller's account only. The -54 that follows means a missing account, whereas
    // create() returns the same number when the account exists at the controller only.
    ASSERT_EQ(VNIC::RemoveAppTokenOMBRIX(kId.c_str(), kName, user()), 0);
    EXPECT_EQ(reactivate(), -54) << "no account to re-create";
}

TEST_F(AppAccounts, AccountsMatchOnTheLastFourCharactersAndTheName)
{
    const std::string sameEnd = "00000000-0000-0000-0000-0000000081b0";
    addAccount("b", sameEnd, kName);
    addAccount("a", sameEnd, kName);
    addAccount("c", sameEnd, "another application");
    addAccount("..", sameEnd, kName);

    VNIC::AppIdList ids;
    ASSERT_EQ(VNIC::GetAppIdsFromOMBRIX(kId.c_str(), kName, user(), ids), 0);
    // The listing goes by the suffix alone, so a, b and c appear although c has another name; only
    // the account called ".." is dropped.
    ASSERT_EQ(ids.size(), 3u) << "an Id that is no plain path segment is skipped";
    EXPECT_EQ(ids[0].first.ToStdString(), "********-****-****-****-********81b0") << "listed masked, in Id order";
    EXPECT_EQ(ids[2].second.ToStdString(), "another application");

    // With a name given, both a and b match. One call removes one account, and it is a, although b
    // was added first; b, c and ".." remain.
    ASSERT_EQ(VNIC::RemoveAppTokenOMBRIX(kId.c_str(), kName, user()), 0);
    Json::Value left = accounts();
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[0]["id"].asString(), "b") << "the account whose Id sorts first went";

    const std::string otherApp = "11111111-2222-3333-4444-5555555500b5";
    bool present = false;
    ASSERT_EQ(VNIC::AppIdExistsInOMBRIX(otherApp.c_str(), "x", user(), present), 0);
    EXPECT_FALSE(present);
    addAccount("d", "abc-00b5", "yet another");
    ASSERT_EQ(VNIC::AppIdExistsInOMBRIX(otherApp.c_str(), "x", user(), present), 0);
    EXPECT_TRUE(present) << "the last four characters alone";
    // Account d matches by suffix but not by name, so the call succeeds and all four accounts
    // stay. The next call gives no name and removes d.
    EXPECT_EQ(VNIC::RemoveAppTokenOMBRIX(otherApp.c_str(), "x", user()), 0) << "another name: nothing to remove";
    EXPECT_EQ(accounts().size(), 4u);
    EXPECT_EQ(VNIC::RemoveAppTokenOMBRIX(otherApp.c_str(), user()), 0) << "without a name the suffix is enough";
    EXPECT_EQ(accounts().size(), 3u);

    sim.injectFault(std::string(R"({"uri":")") + kCollection +
                    R"(","method":"GET","count":1,"status":200,"body":{"Members":[{"Id":"1","HostAppId":"x81b0"},)"
                    R"({"Id":"2","HostAppId":"y81b0","HostAppName":"kept"},"not an object"]}})");
    // The list still holds the three entries from above; cleared, its size speaks for this reply
    // alone.
    ids.clear();
    ASSERT_EQ(VNIC::GetAppIdsFromOMBRIX(kId.c_str(), kName, user(), ids), 0);
    ASSERT_EQ(ids.size(), 1u) << "a member without HostAppName is skipped";
    EXPECT_EQ(ids[0].second.ToStdString(), "kept");
    sim.injectFault(std::string(R"({"uri":")") + kCollection +
                    R"(","method":"GET","count":1,"status":200,"body":{"Members":{}}})");
    EXPECT_EQ(VNIC::GetAppIdsFromOMBRIX(kId.c_str(), kName, user(), ids), -16);
}

TEST_F(AppAccounts, WithoutTheControllerTheLocalTokenIsRemovedAllTheSame)
{
    AppTokenFile::writeRecord({{kId, kSeed}});
    sim.stop();
    // The unreachable controller does not turn the result into an error, so 0 here vouches for the
    // local side only.
    EXPECT_EQ(VNIC::RemoveAppToken(kId.c_str(), kName, user()), 0);
    EXPECT_TRUE(AppTokenFile::ids(AppTokenFile::read()).empty());
    EXPECT_EQ(create(), -50) << "the virtual NIC does not answer";
}

TEST_F(AppAccounts, TheOperationsThatNothingCallsYet)
{
    AppTokenFile::writeRecord({});
    ASSERT_EQ(create(), 0);
    std::vector<VNIC::AppIdComparison> comparison;
    ASSERT_EQ(VNIC::CompareAppIds(kId.c_str(), kName, AppTokenFile::kSalt, comparison), 0);
    ASSERT_EQ(comparison.size(), 1u);
    EXPECT_EQ(comparison[0].hostAppId.ToStdString(), kId);
    EXPECT_EQ(comparison[0].hostAppName.ToStdString(), kName);
    EXPECT_TRUE(comparison[0].inStore && comparison[0].inController);

    zqsrv::String token;
    ASSERT_EQ(VNIC::RetrieveAppToken(kId.c_str(), AppTokenFile::kSalt, token), 0);
    EXPECT_EQ(token.ToStdString(), storedToken());
    zqsrv::String signature;
    // Starts as true, the opposite of what a store without a TPM would suggest; only the return
    // code is checked.
    bool keyPresent = true;
    EXPECT_EQ(VNIC::Sign(kId.c_str(), "data", signature, keyPresent), -52) << "no TPM here";

    VNIC::AppAccountMap map;
    ASSERT_EQ(VNIC::GetAppAccountIdsFromOMBRIX(kId.c_str(), user(), map), 0);
    EXPECT_EQ(map.size(), 1u);
    // This one call clears both sides, which the two checks after it confirm separately.
    ASSERT_EQ(VNIC::RemoveAppTokenWithOmbrixCredentials(kId.c_str(), sim.userName().c_str(), sim.password().c_str()),
              0);
    EXPECT_EQ(accounts().size(), 0u);
    EXPECT_TRUE(AppTokenFile::ids(AppTokenFile::read()).empty());
    EXPECT_EQ(VNIC::RemoveAppToken(kId.c_str(), AppAccountCredentials()), -2) << "no valid credentials";
}

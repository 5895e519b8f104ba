// The app-account service against the simulated controller: its results 0, 1, 132, 133
// and 134 with the entries that go with them. Each case runs in a process of its own.
#include "apptokenfile.h"
#include "cnuvappidentity.h"
#include "combrixseven.h"
#include "controllerhost.h"
#include "simhost.h"
#include "tcplistener.h"

using controllerhost::ControllerTest;
using nuvtest::AppTokenFile;

namespace {

// Also used as a prefix, so that requests for a single account below the collection are counted
// too.
const char kAccounts[] = "/redfish/v1/AccountService/Oem/Zqx/AppAccounts";
// Differs from the 7 and the 0 that detection gives in these tests, so a type left alone can be
// told from one that was cleared.
constexpr OmbrixType kUntouched = 42;

class AppAccountService : public ControllerTest
{
protected:
    // The controller's side of the account; storedIds gives the host's side. The two can disagree,
    // and several results depend on which of them is asked.
    Json::Value accounts() { return control(R"({"cmd":"app-accounts"})")["accounts"]; }
    std::vector<std::string> storedIds() { return AppTokenFile::ids(AppTokenFile::read()); }
    // Requests that reached the app-account collection (or below it) since the last call.
    int accountRequests()
    {
        // Reading the requests uses them up, those for other paths included. Some tests therefore
        // call this just to start a new count.
        int n = 0;
        for (const Json::Value& entry : newRequests()) {
            // rfind with position 0 matches at the start of the path and nowhere else.
            n += entry["path"].asString().rfind(kAccounts, 0) == 0 ? 1 : 0;
        }
        return n;
    }
    QString user() { return QString::fromStdString(sim().userName()); }
    QString password() { return QString::fromStdString(sim().password()); }
    // A detection from a type of kUntouched: its result, its entry and the type after it.
    void expectDetection(int result, const std::string& message, OmbrixType after)
    {
        // Seeded anew for each detection, so an earlier result cannot pass for this one.
        OmbrixType type = kUntouched;
        EXPECT_EQ(COmbrixSeven().detectOmbrixType(type), result);
        EXPECT_EQ(type, after);
        EXPECT_TRUE(logged(message)) << logText();
    }
    // Covers the application secret, the password of the login and the token that seeded accounts
    // carry.
    void expectNoSecretsLogged()
    {
        const std::string all = logText();
        EXPECT_EQ(all.find(CNuvAppIdentity::secret()), std::string::npos);
        EXPECT_EQ(all.find(sim().password()), std::string::npos);
        EXPECT_EQ(all.find(AppTokenFile::kSeedToken), std::string::npos);
    }
};

} // namespace

TEST_F(AppAccountService, CreatesAndRemovesTheAccountOnBothSides)
{
    startVnic();
    // An empty record means a store that is there but holds no account.
    AppTokenFile::writeRecord({});
    COmbrixSeven service;
    ASSERT_EQ(service.createAppAccount(user(), password(), false), 0);
    EXPECT_TRUE(logged("App account does not exist."));
    EXPECT_TRUE(logged("Appaccount creation successful."));
    ASSERT_EQ(accounts().size(), 1u);
    EXPECT_EQ(accounts()[0]["hostAppId"].asString(), CNuvAppIdentity::appId());
    EXPECT_EQ(accounts()[0]["hostAppName"].asString(), CNuvAppIdentity::appName());
    // Reading the token back with the id and the secret, and comparing it with the controller's,
    // shows that both sides hold the same one.
    EXPECT_EQ(AppTokenFile::token(AppTokenFile::read(), CNuvAppIdentity::appId(), CNuvAppIdentity::secret()),
              accounts()[0]["token"].asString())
        << "the token is kept under the program's application secret";

    // Called for its side effect: the requests of the creation must not count against the next
    // step.
    accountRequests();
    m_syslog.clear();
    // A null login gives 1 when there is no account, as the next test shows. Here the existing
    // account is found first and gives 132.
    EXPECT_EQ(service.createAppAccount(QString(), QString(), true), 132) << "no check of user name and password";
    EXPECT_TRUE(logged("App account already exists."));
    // The message for a missing login contains this word, so its absence shows that the login was
    // not examined.
    EXPECT_FALSE(logged("null"));
    EXPECT_EQ(accountRequests(), 0) << "the store alone answers";

    ASSERT_EQ(service.removeAppAccount(), 0);
    EXPECT_TRUE(logged("App account exists."));
    EXPECT_TRUE(logged("Removal of app account  successfull"));
    EXPECT_EQ(accounts().size(), 0u);
    EXPECT_TRUE(storedIds().empty());

    m_syslog.clear();
    // The account now exists on the controller while the host's store stays empty.
    control(R"({"cmd":"app-account-add","hostAppId":")" + std::string(CNuvAppIdentity::appId()) +
            R"(","hostAppName":")" + CNuvAppIdentity::appName() + R"("})");
    accountRequests();
    // The store decides whether there is anything to remove, so the answer is 133 without a single
    // account request.
    EXPECT_EQ(service.removeAppAccount(), 133);
    EXPECT_TRUE(logged("App account does not exist."));
    EXPECT_EQ(accounts().size(), 1u) << "an account only the controller holds stays";
    EXPECT_EQ(accountRequests(), 0);
    expectNoSecretsLogged();
}

TEST_F(AppAccountService, CreationWithoutAUsableLoginCreatesNothing)
{
    startVnic();
    AppTokenFile::writeRecord({});
    // A null QString and an empty one take different ways: the null one is stopped by the check of
    // the login, while the empty one passes it and fails when the token is generated. Both give 1,
    // so the message tells them apart.
    const struct
    {
        const char* name;
        QString user;
        QString password;
        const char* message;
    } rows[] = {
        {"null password", user(), QString(), "User name or password is null. App account not created."},
        {"null user name", QString(), password(), "User name or password is null. App account not created."},
        {"empty texts", QStringLiteral(""), QStringLiteral(""), "Error value from GenerateAndSaveAppToken is : "},
        {"wrong password", user(), QStringLiteral("not-the-password"),
         "Error value from GenerateAndSaveAppToken is : "},
    };
    COmbrixSeven service;
    for (const auto& row : rows) {
        m_syslog.clear();
        newRequests();
        EXPECT_EQ(service.createAppAccount(row.user, row.password, false), 1) << row.name;
        EXPECT_TRUE(logged("App account does not exist.")) << row.name;
        EXPECT_TRUE(logged(row.message)) << row.name;
        // The result alone would not show an account that was created and then given up, hence the
        // count of POST requests as well as both stores.
        EXPECT_EQ(count(newRequests(), "POST", kAccounts), 0) << row.name << ": nothing created";
        EXPECT_EQ(accounts().size(), 0u) << row.name;
        EXPECT_TRUE(storedIds().empty()) << row.name;
    }
    expectNoSecretsLogged();
}

TEST_F(AppAccountService, ReactivatesAnInactiveAccountWithANewToken)
{
    startVnic();
    // An account that is present but inactive, with the seed token that has to be replaced.
    addAppAccount(false);
    COmbrixSeven service;
    // The missing password is turned down first, and the account is still fit to be reactivated by
    // the call after it.
    EXPECT_EQ(service.reactivateAppAccount(user(), QString()), 1);
    EXPECT_TRUE(logged("User name or password is null. App account not created."));
    ASSERT_EQ(service.reactivateAppAccount(user(), password()), 0);
    EXPECT_TRUE(logged("Appaccount creation successfull."));
    const Json::Value account = accounts()[0];
    EXPECT_TRUE(account["active"].asBool());
    // The old token must be gone, and the check after this one makes sure that the store has
    // followed the controller to the new one.
    EXPECT_NE(account["token"].asString(), AppTokenFile::kSeedToken);
    EXPECT_EQ(AppTokenFile::token(AppTokenFile::read(), CNuvAppIdentity::appId(), CNuvAppIdentity::secret()),
              account["token"].asString());
    expectNoSecretsLogged();
}

TEST_F(AppAccountService, DetectsTheNextGeneration)
{
    startVnic();
    expectDetection(0, "OmbrixType is 7", 7);
}

TEST_F(AppAccountService, AnUndetectableControllerAnswersOneWithTheTypeCleared)
{
    startUndetectable();
    // The type goes from 42 to 0, so the output is written although the call fails. A caller
    // cannot keep an earlier value in it.
    expectDetection(1, "Error value from DetectOMBRIX is : ", 0);
}

TEST_F(AppAccountService, AnUnreachableVirtualNicFailsEveryOperation)
{
    // PCI ids of neither generation, and a virtual NIC that refuses connections.
    nuvtest::sim::setState("esxcli", "pci_devices", "0000:00:1f.0 0x8086 0xa2c5 0x8086 0x7270 ISA bridge\n");
    // Port 0 lets the system choose a free port, which is then written as the address of the
    // virtual NIC.
    nuvtest::TcpListener refusing("127.0.0.1", 0, false);
    ASSERT_TRUE(refusing.ok()) << refusing.error();
    AppTokenFile::writeSmbios("127.0.0.1", refusing.port());
    // One stored account gives the removal something it could lose, which the last check looks
    // for.
    AppTokenFile::writeRecord({{CNuvAppIdentity::appId(), AppTokenFile::kSeedToken}}, CNuvAppIdentity::secret());
    COmbrixSeven service;

    // Unlike the undetectable controller, this failure leaves the type as it was, so 134 comes
    // with 42 and not with 0.
    expectDetection(134, "Error value from DetectOMBRIX is : -50 and error name is: ", kUntouched);

    // Creation and removal stop at the readiness check. Reactivation has none, so the same -50
    // appears from its own call under another message. The lambdas delay each call until the log
    // has been cleared for its row.
    const struct
    {
        const char* name;
        std::function<int()> call;
        const char* message;
    } rows[] = {
        {"create", [&] { return service.createAppAccount(QStringLiteral("u"), QStringLiteral("p"), false); },
         "Error value from ReadyToUse is : -50"},
        {"remove", [&] { return service.removeAppAccount(); }, "Error value from ReadyToUse is : -50"},
        {"reactivate without the readiness check",
         [&] { return service.reactivateAppAccount(QStringLiteral("u"), QStringLiteral("p")); },
         "Error value from ReactivateAppToken with Appid error : -50"},
    };
    for (const auto& row : rows) {
        m_syslog.clear();
        // These operations turn the library's -50 into a plain 1, where detection answers 134; the
        // log is where the cause can be seen.
        EXPECT_EQ(row.call(), 1) << row.name;
        EXPECT_TRUE(logged(row.message)) << row.name << "\n" << logText();
    }
    EXPECT_EQ(storedIds().size(), 1u) << "nothing removed";
}

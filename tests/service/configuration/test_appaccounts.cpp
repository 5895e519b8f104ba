// "appaccount create" and "appaccount delete" run by the installed program against the
// simulated controller, with the token store keyed from a software TPM.
#include "configtest.h"

#include "apptokenfile.h"
#include "cnuvappidentity.h"
#include "golden.h"
#include "jsontext.h"
#include "nuvtest.h"
#include "simhost.h"
#include "swtpm.h"

#include <gtest/gtest.h>

using configtest::Host;
using nuvtest::AppTokenFile;

namespace {

const char kCreated[] = "App account successfully created in Ombrix and stored in TPM. Use the command nuv appaccount "
                        "delete to delete the app account from TPM\n";
const char kExists[] = "App account already exists\n";
const char kFailed[] = "Failed to create the app account\n";
const char kDeleted[] = "App account has been deleted Successfully\n";
const char kMissing[] = "App account does not exist\n";
const char kNoVnic[] = "Unable to access Ombrix using virtual NIC. Please ensure virtual NIC is enabled in Ombrix. "
                       "Ensure that virtual NIC "
                       "in the host OS is configured properly. Refer to documentation for more information.\n";
const char kEarlierGeneration[] = "App account is supported only on Kyr12 servers with Ombrix7\n";

// A next-generation host whose token store is keyed from its own software TPM.
class TpmHost : public Host
{
public:
    // Hides the base class's run and adds the TPM setting to each call. Every run on one host
    // therefore reaches the same TPM, so a token stored by one command can be read back by the
    // next.
    nuvtest::E2eHost::Run run(const std::vector<std::string>& arguments, const std::string& input = std::string(),
                              bool holdInput = false) const
    {
        return Host::run(arguments, input, {{"NUV_TPM_TCTI", m_tpm.tctiSetting()}}, holdInput);
    }
    Json::Value accounts() const { return nuvtest::parseJson(sim().control(R"({"cmd":"app-accounts"})"))["accounts"]; }
    // The token the store keeps for the program, "" when it keeps none.
    static std::string storedToken()
    {
        // Reads the store file directly, with the program's own id and secret, so the result does
        // not depend on what a command printed.
        return AppTokenFile::token(AppTokenFile::read(), CNuvAppIdentity::appId(), CNuvAppIdentity::secret());
    }
    static std::string marker() { return nuvtest::path("/opt/nuv/tmp/appAccExpiryStatus.log"); }

private:
    // One TPM for the host's whole life: it is made after the Host base and destroyed before it.
    nuvtest::Swtpm m_tpm;
};

// The last characters of the console, so that text printed before the expected message does not
// matter. The smaller of the two sizes is taken off because the sizes are unsigned: for 5
// characters and a wanted 8 it starts at 5 - 5 = 0 and returns the whole text, where 5 - 8 would
// wrap around.
std::string tail(const std::string& console, size_t size)
{
    return console.substr(console.size() - std::min(console.size(), size));
}

} // namespace

// The account's life: created on both sides, found again, reactivated once the controller
// let it expire, deleted, and deleted again with nothing left to delete.
TEST(AppAccountCommand, IsCreatedReactivatedAndDeletedOnBothSides)
{
    const TpmHost host;
    const std::string user = host.sim().userName();
    const std::string password = host.sim().password();
    // The steps run in order on one host, and each starts from what the one before left: "create
    // again" needs the first account, and "delete again" needs it gone. The last member is the
    // number of accounts the controller holds after the step.
    struct Step
    {
        const char* name;
        std::vector<std::string> arguments;
        bool expire; // the controller makes the account inactive first
        int exitCode;
        const char* console;
        size_t accounts;
    } steps[] = {
        {"create", {"appaccount", "create", "-u", user, "-p", password}, false, 0, kCreated, 1},
        {"create again", {"appaccount", "CREATE", "-u", user, "-p", password}, false, 0, kExists, 1},
        {"create while expired", {"appaccount", "create", "-u", user, "-p", password}, true, 0, kCreated, 1},
        {"delete", {"appaccount", "delete"}, false, 0, kDeleted, 0},
        {"delete again", {"appaccount", "delete"}, false, 0, kMissing, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.expire) {
            // The step before left exactly one account, so the first entry is the one to make
            // inactive. Its id is spliced into the control command between the two raw strings.
            const Json::Value account = host.accounts()[0];
            host.sim().control(R"({"cmd":"app-account-set","id":")" + account["id"].asString() +
                               R"(","active":false})");
        }
        const nuvtest::E2eHost::Run run = host.run(step.arguments);
        EXPECT_EQ(run.exitCode, step.exitCode) << run.console << run.log;
        // Only as many characters as the expected message has are compared: the 27 of "App account
        // already exists" with its line break, for example.
        EXPECT_EQ(tail(run.console, std::string(step.console).size()), step.console) << run.console;
        const Json::Value accounts = host.accounts();
        // A wrong count ends the test here, before the first entry of a possibly empty list is
        // looked at below.
        ASSERT_EQ(accounts.size(), step.accounts);
        if (step.accounts == 1) {
            EXPECT_TRUE(accounts[0]["active"].asBool());
            EXPECT_EQ(accounts[0]["hostAppId"].asString(), CNuvAppIdentity::appId());
            // Both sides must agree on the token. After the reactivation this also shows that the
            // store was not left with a token the controller no longer has.
            EXPECT_EQ(TpmHost::storedToken(), accounts[0]["token"].asString()) << "the store holds the account's token";
        } else {
            EXPECT_EQ(TpmHost::storedToken(), "");
        }
        if (step.expire) {
            EXPECT_NE(run.log.find("App account is expired in Ombrix due to inactivity"), std::string::npos)
                << "the login left the marker";
        }
        // Holds for both delete steps, so the removal is logged even when there was no account
        // left to delete.
        if (step.accounts == 0) {
            EXPECT_NE(run.log.find("App account removed"), std::string::npos) << "the adapter was told";
        }
        // Checked after every step, including the one with the expired account: a marker made
        // during a run must be gone when the command ends.
        EXPECT_FALSE(nuvtest::exists(TpmHost::marker()));
        EXPECT_EQ(configtest::whereShown(host, run, password), "");
    }
}

// Without a user name nothing is created; "-p" without a password is asked for only on a
// terminal: from a pipe (a job's, left open) the command ends at once and reads nothing.
TEST(AppAccountCommand, AMissingPasswordIsAskedForOnlyOnATerminal)
{
    const TpmHost host;
    const std::string password = host.sim().password();
    // The password is given but no user name, so the command has to fail before an account is
    // made.
    nuvtest::E2eHost::Run run = host.run({"appaccount", "create", "-p", password});
    EXPECT_EQ(run.exitCode, 1);
    // The size of the array counts the closing null, which the console does not hold: 34 - 1 = 33
    // characters are compared.
    EXPECT_EQ(tail(run.console, sizeof(kFailed) - 1), kFailed) << run.console;
    EXPECT_EQ(host.accounts().size(), 0u);

    // Empty input shows whether the command waits, since the pipe stays open and a read would
    // block until the time limit. The typed password shows whether it reads: a command that took
    // the line could go on and create the account.
    for (const std::string& input : {std::string(), password + "\n"}) {
        SCOPED_TRACE(input.empty() ? "nothing typed" : "the password typed ahead");
        run = host.run({"appaccount", "create", "-u", host.sim().userName(), "-p"}, input, true);
        EXPECT_FALSE(run.timedOut) << "waited for input";
        EXPECT_EQ(run.exitCode, 1) << run.console << run.log;
        EXPECT_EQ(run.console.find("Enter password"), std::string::npos) << run.console;
        EXPECT_EQ(tail(run.console, sizeof(kFailed) - 1), kFailed) << run.console;
        EXPECT_EQ(host.accounts().size(), 0u);
        EXPECT_EQ(TpmHost::storedToken(), "");
        EXPECT_EQ(configtest::whereShown(host, run, password), "");
    }
}

// Without the virtual NIC, and on a generation without application accounts, neither
// command does anything.
TEST(AppAccountCommand, NeedsTheVirtualNicOfTheNextGeneration)
{
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    // Each row gives the host's set-up and the end of the console expected from create and from
    // delete. The first two rows both lack a controller and differ only in the PCI devices, which
    // changes the message from a missing virtual NIC to a plain failure.
    struct Row
    {
        const char* name;
        nuvtest::E2eHost::Options options;
        bool pciIdsTell; // the host's PCI devices name the controller's generation
        const char* create;
        const char* remove;
    } rows[] = {
        {"no virtual NIC to ask", nuvtest::E2eHost::Options(), false, kNoVnic, kNoVnic},
        {"a virtual NIC that does not answer", nuvtest::E2eHost::Options(), true, kFailed,
         "Failed to delete the app account\n"},
        {"generation 5", configtest::channelOptions(5, 3), true, kEarlierGeneration, kEarlierGeneration},
    };
    // The first two rows are picked by index, so a row added before them would have to move these
    // lines too. The third keeps the controller its channel options chose.
    rows[0].options.controller = nuvtest::E2eHost::Controller::None;
    rows[1].options.controller = nuvtest::E2eHost::Controller::None;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Only this row is passed over, so the rows that need no channel devices still run.
        if (row.options.controller == nuvtest::E2eHost::Controller::Channel && !nuvtest::E2eHost::canServeChannel()) {
            std::cout << "skipped " << row.name << ": no channel devices on this machine\n";
            continue;
        }
        const Host host(row.options);
        // Leaves a single host bridge in the simulated device list, so nothing there names a
        // controller generation. It has to be set before the first command runs.
        if (!row.pciIdsTell) {
            nuvtest::sim::setState("esxcli", "pci_devices", "0000:00:00.0 8086 1237 0000 0000 Host bridge\n");
        }
        // Fixed login data, because a host without a controller has no simulator to ask for an
        // account.
        const nuvtest::E2eHost::Run created = host.run({"appaccount", "create", "-u", "admin", "-p", "secret"});
        EXPECT_EQ(created.exitCode, 1);
        EXPECT_EQ(tail(created.console, std::string(row.create).size()), row.create) << created.console;
        const nuvtest::E2eHost::Run removed = host.run({"appaccount", "delete"});
        EXPECT_EQ(removed.exitCode, 1);
        EXPECT_EQ(tail(removed.console, std::string(row.remove).size()), row.remove) << removed.console;
        // Where a simulator runs, it is asked directly whether the refused create left an account
        // behind.
        if (host.host().hasSim()) {
            EXPECT_EQ(nuvtest::parseJson(host.sim().control(R"({"cmd":"app-accounts"})"))["accounts"].size(), 0u);
        }
    }
}

// The version check and the TPM rule, against the stand-in's "-v" and the simulated
// controller's security state and the host's SMBIOS table.
#include "xupadaptertest.h"

#include "cglobal.h"
#include "statuscode.h"

#include <filesystem>

using xupadaptertest::q;
using xupadaptertest::XupAdapterTest;

namespace {

// For the tests that change gServerSupported. It is a global, so it is put back after each test,
// also after a failed one; otherwise a false would carry over into whatever runs next in the
// process.
class VersionCheck : public XupAdapterTest
{
protected:
    void TearDown() override
    {
        gServerSupported = true;
        XupAdapterTest::TearDown();
    }
};

} // namespace

// Two limits are at work. Below 7.4 the version is refused in the standard state, and in a higher
// state on a supported server it has to be at least 8.1.
TEST_F(VersionCheck, MinimumAndSecurityStateOverTheVirtualNic)
{
    // "Nuvarro Manager 8.2.1" is cut after the banner and shortened to its first two parts, "8.2".
    // A text without a dot, such as "9", gives an empty version, which passes in the standard
    // state but not in a higher one. "8.10" passes the 8.1 limit while "8.05" does not, so the
    // part after the dot is not compared as the whole number 5.
    const struct
    {
        const char* output;
        const char* state; // the controller's "SecurityState"; null: none named (unreadable)
        bool supported;
        int code;
        const char* version;
    } rows[] = {
        {"Nuvarro Manager 7.4.0", "SecureStandard", true, 0, "7.4"},
        {"NUVARRO MANAGER 8.2.1", "FIPS", true, 0, "8.2"},
        {"Copyright\nNuvarro Manager\n8.1.0.15\n", "CNSA", true, 0, "8.1"},
        {"Nuvarro Manager 7.3.9", "SecureStandard", true, SC_ZQXUPVersionMismatch, "7.3"},
        {"Nuvarro Manager 6.9", "SecureStandard", true, SC_ZQXUPVersionMismatch, "6.9"},
        {"8.2.1", "SecureStandard", true, SC_ZQXUPVersionMismatch, ""}, // no banner: the cut eats the text
        {"Nuvarro Manager 9", "SecureStandard", true, 0, ""},
        {"Nuvarro Manager 9", "FIPS", true, SC_XUPVersionMismatchInHighSecurityMode, ""},
        {"Nuvarro Manager 8.0.0", "FIPS", true, SC_XUPVersionMismatchInHighSecurityMode, "8.0"},
        {"Nuvarro Manager 8.0.0", "FIPS", false, 0, "8.0"},
        {"Nuvarro Manager 8.0.0", "SecureStandard", true, 0, "8.0"},
        // Words the virtual NIC does not know are a higher state than standard.
        {"Nuvarro Manager 8.0.0", "unknown words", true, SC_XUPVersionMismatchInHighSecurityMode, "8.0"},
        {"Nuvarro Manager 8.0.0", "HighSecurity", true, SC_XUPVersionMismatchInHighSecurityMode, "8.0"},
        {"Nuvarro Manager 8.0.0", "SuiteB", true, SC_XUPVersionMismatchInHighSecurityMode, "8.0"},
        {"Nuvarro Manager 8.1.0", "SuiteB", true, 0, "8.1"},
        {"Nuvarro Manager 8.0.0", nullptr, true, 0, "8.0"},
        {"Nuvarro Manager 8.10", "CNSA", true, 0, "8.10"},
        {"Nuvarro Manager 8.05", "CNSA", true, SC_XUPVersionMismatchInHighSecurityMode, "8.05"},
    };
    for (const auto& row : rows) {
        // A named state goes in with quotes, a null pointer as the bare JSON null, which stands
        // for a controller that names no state. The text isn't escaped, so a state with a quote in
        // it would break the command.
        control(std::string(R"({"cmd":"security-service","securityState":)") +
                (row.state != nullptr ? "\"" + std::string(row.state) + "\"" : "null") + "}");
        gServerSupported = row.supported;
        nuvtest::xup::setState("version", "output", row.output);
        // A new adapter for each row, so that a version kept from the row before cannot pass for
        // this one's. xupVersion() is asked only after getXupVersion() has run.
        auto xup = adapter();
        EXPECT_EQ(xup->getXupVersion(), row.code) << row.output << " / " << (row.state ? row.state : "none");
        EXPECT_EQ(xup->xupVersion(), QLatin1String(row.version)) << row.output;
    }
    const auto calls = nuvtest::xup::calls();
    // An ASSERT, as back() on an empty vector is undefined. The log isn't cleared between rows, so
    // the last call and the 8.05 entry below both belong to the last row of the table.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().args(), std::vector<std::string>{"-v"});
    EXPECT_EQ(calls.back().get("cwd"), staging + "/x64");
    EXPECT_TRUE(logged("XUP version : 8.05"));
}

// The same 8.1 limit with the state read over the channel: 8.0.0 is refused in states 4 and 5
// only, 8.1.0 passes in all three.
TEST_F(VersionCheck, HighSecurityOverTheChannel)
{
    const struct
    {
        int securityState; // 3 Production, 4 High Security, 5 FIPS
        int code;
    } rows[] = {{3, 0}, {4, SC_XUPVersionMismatchInHighSecurityMode}, {5, SC_XUPVersionMismatchInHighSecurityMode}};
    for (const auto& row : rows) {
        // The state is given when the channel starts, so each row needs the simulator stopped and
        // started again. The facade is rebuilt after that and before the adapter, which is handed
        // the facade's address.
        sim().stop();
        if (!startChannel(5, row.securityState)) {
            GTEST_SKIP() << "no channel devices on this machine";
        }
        rebuildFacade();
        auto xup = adapter();
        EXPECT_EQ(checkVersion(*xup, "8.0.0"), row.code) << row.securityState;
        // Asked of the same adapter on purpose: the second check must give its own answer and not
        // repeat the first one's refusal.
        EXPECT_EQ(checkVersion(*xup, "8.1.0"), 0) << row.securityState;
    }
}

TEST_F(VersionCheck, AVersionRunThatDoesNotEndIsAnExecutionError)
{
    nuvtest::ScopedEnv fast("NUV_TIME_SCALE", "1000");
    nuvtest::xup::setState("version", "hang", "");
    // The same hang gives a different code by the debranded flag, XUP for true and ZQXUP for
    // false.
    EXPECT_EQ(adapter(true)->getXupVersion(), SC_XUPExecutionError);
    EXPECT_EQ(adapter(false)->getXupVersion(), SC_ZQXUPExecutionError);
    std::filesystem::remove_all(staging + "/x64");
    EXPECT_EQ(adapter(true)->getXupVersion(), SC_XUPExecutionError) << "no program";
    // Giving up on a run must also end its process. The wait is there because a process may take a
    // moment to disappear after the adapter has returned.
    for (const long pid : nuvtest::xup::recordedPids()) {
        EXPECT_TRUE(nuvtest::waitUntil([pid] { return !nuvtest::xup::isRunning(pid); })) << pid;
    }
}

// How the bypass is passed depends on the version: 7.4 takes -tpmbypass, 7.5 takes -ignore_tpm,
// and 8.1 takes no argument but a TPMBYPASS line at the top of the input file. The debranded flag
// changes only the line expected after it.
TEST_F(XupAdapterTest, TpmRuleByVersionWhenTheTpmIsEnabledAndPresent)
{
    // Comes before any adapter is made, so that each of them finds the TPM in the table.
    writeSmbiosWithTpm();
    const struct
    {
        const char* version;
        bool debranded;
        std::vector<std::string> firstArguments;
        const char* firstLine;
    } rows[] = {
        {"7.4.0", true, {"-tpmbypass", "-overridedb"}, "DEBUGLOGDIR="},
        {"7.5.2", true, {"-ignore_tpm", "-overridedb"}, "DEBUGLOGDIR="},
        {"8.1.0", true, {"-overridedb"}, "TPMBYPASS=YES\nDEBUGLOGDIR="},
        {"8.1.0", false, {"-overridedb"}, "TPMBYPASS=YES\nSILENT=YES"},
    };
    for (const auto& row : rows) {
        auto xup = adapter(row.debranded);
        ASSERT_EQ(checkVersion(*xup, row.version), 0);
        EXPECT_EQ(runOperation(*xup, QStringLiteral("Stage"), 600000), XupRunResult::Success) << row.version;
        const auto call = lastCall();
        std::vector<std::string> first = call.args();
        // Only the leading arguments are compared. Should a call have fewer of them, resize fills
        // up with empty strings and the comparison fails, as it should.
        first.resize(row.firstArguments.size());
        EXPECT_EQ(first, row.firstArguments) << row.version;
        // rfind with position 0 can match only at the very start, so this asks whether the input
        // begins with that text.
        EXPECT_EQ(call.get("input").rfind(row.firstLine, 0), 0u) << row.version << "\n" << call.get("input");
    }
    EXPECT_TRUE(logged("TPMModule is Enabled and Present, hence passing tpmbypass flag"));

    // A deployment only on request: the settings' flag, or the management appliance.
    const struct
    {
        bool flag;
        const char* requestor;
        bool bypass;
    } deploys[] = {{false, "", false}, {true, "", true}, {false, "zqtrovane", true}, {false, "Console", false}};
    // Both values are stored anew for each row, as the store outlives the adapter. Otherwise the
    // flag set in the second row would also decide the two after it.
    for (const auto& row : deploys) {
        setSetting("TpmByPassFlag", row.flag);
        ASSERT_EQ(
            store().setString(facadetest::kNUVData, QStringLiteral("OperationRequestor"), QLatin1String(row.requestor)),
            0);
        auto xup = adapter();
        ASSERT_EQ(checkVersion(*xup, "8.1.0"), 0);
        EXPECT_EQ(xup->install(), XupRunResult::Success);
        EXPECT_EQ(lastCall().get("input").rfind("TPMBYPASS=YES\n", 0) == 0, row.bypass) << row.requestor;
    }
}

TEST_F(XupAdapterTest, NoTpmNoBypass)
{
    // 7.4.0 is taken because with a TPM its bypass would be the very first argument, so
    // -overridedb in front shows that it is absent.
    auto xup = adapter();
    ASSERT_EQ(checkVersion(*xup, "7.4.0"), 0);
    EXPECT_EQ(runOperation(*xup, QStringLiteral("Stage"), 600000), XupRunResult::Success);
    EXPECT_EQ(lastCall().args().front(), "-overridedb");
    EXPECT_EQ(lastCall().get("input").find("TPMBYPASS"), std::string::npos);
    EXPECT_FALSE(logged("TPMModule is Enabled"));
}

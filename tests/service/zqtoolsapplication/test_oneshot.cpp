// The one-shot command road end to end: the program installed on a host laid out in the
// case's root, run as a child against the simulated controller and the host-tool
// stand-ins, the way an administrator runs a command.
#include "apptokenfile.h"
#include "cnuvappidentity.h"
#include "e2ehost.h"
#include "jsontext.h"
#include "nuvtest.h"
#include "simhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char kInvalid[] =
    "Command or parameter(s) is invalid or out-of-range. Use nuv /help to get available commands and syntax.\n";
const char kNotAllowed[] = "Command not allowed.\n";
const char kInstalling[] = "NUV installation is in progress, please retry the command later.\n";
const char kSaved[] = "Successfully saved Ombrix credentials. Use the command nuv -clearombrixcreds to clear stored "
                      "Ombrix credentials.\n";
const char kRefused[] = "Ombrix cannot be accessed with the username and password supplied.\n";
const char kNothingQueued[] = "No action needed, firmware deployment request and Ombrix task queue both are empty.\n";
const char kNoTaskQueue[] = "Firmware update request is not supported\n";
const char kInitialising[] = "NUV initialization is in progress, please retry the command later.\n";

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string recordPath()
{
    return nuvtest::path("/opt/nuv/vital/CNUVOmbrixDetails.json");
}

// An end-to-end host whose controller (when it has one) carries its managers.
class Host
{
public:
    explicit Host(const nuvtest::E2eHost::Options& options = nuvtest::E2eHost::Options()) : m_host(options)
    {
        if (m_host.hasSim()) {
            m_host.sim().seed("/redfish/v1/Managers", R"({"Members":[]})");
            m_host.sim().seed("/redfish/v1/Managers/1", R"({"Id":"1"})");
        }
    }

    // The program, or the road's driver on controller objects of the generation without
    // the Redfish interface, which the program never builds on a supported server.
    void installProgram(bool legacyDriver) const
    {
        fs::remove(m_host.program());
        fs::copy_file(nuvtest::binDir() + (legacyDriver ? "/oneshot-driver" : "/nuv"), m_host.program());
    }

    // The application account an installed program has on its controller.
    void giveAppAccount() const
    {
        const std::string id = std::string(CNuvAppIdentity::appId());
        sim().control(R"({"cmd":"app-account-add","hostAppId":")" + id + R"(","hostAppName":")" +
                      std::string(CNuvAppIdentity::appName()) + R"(","token":")" + nuvtest::AppTokenFile::kSeedToken +
                      R"("})");
        nuvtest::AppTokenFile::writeRecord({{id, nuvtest::AppTokenFile::kSeedToken}}, CNuvAppIdentity::secret());
    }

    // A command under the sanitizers on a loaded machine can take minutes, most of them
    // spent handing its log to the controller's health log.
    nuvtest::E2eHost::Run run(const std::vector<std::string>& arguments,
                              nuvtest::E2eHost::RunOptions options = nuvtest::E2eHost::RunOptions()) const
    {
        options.timeLimitMs = 180000;
        return m_host.run(arguments, options);
    }
    // The help file as printed: with a line end.
    std::string helpText() const { return dataFile("OnDemandHelp.txt") + "\n"; }
    nuvtest::OmbrixSim& sim() const { return m_host.sim(); }
    std::string dataFile(const std::string& name) const { return nuvtest::readFile(m_host.dataDir() + "/" + name); }

private:
    nuvtest::E2eHost m_host;
};

nuvtest::E2eHost::Options withoutController()
{
    nuvtest::E2eHost::Options options;
    options.controller = nuvtest::E2eHost::Controller::None;
    return options;
}

} // namespace

// A refused line gets one text, printed and logged; on ESXi 7.0.0 a line that names the
// program's own service gets the text of a command the host does not allow.
TEST(OneShot, ARefusedCommandLineIsTold)
{
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    const Host host(withoutController());
    struct Row
    {
        const char* version; // the host's "rizere -v"
        std::vector<std::string> arguments;
        const char* console;
    } rows[] = {
        {"RIzere ESXi 7.0.3 build-20036589", {"-bogus"}, kInvalid},
        {"RIzere ESXi 7.0.3 build-20036589", {"-bogus", "/STOP"}, kInvalid},
        {"RIzere ESXi 7.0.0 build-15843807", {"-register"}, kNotAllowed},
        {"RIzere ESXi 7.0.0 build-15843807", {"-bogus", "/STOP"}, kNotAllowed},
        {"RIzere ESXi 7.0.0 build-15843807", {"-bogus"}, kInvalid},
    };
    for (const Row& row : rows) {
        nuvtest::sim::setState("rizere", "version", row.version);
        const nuvtest::E2eHost::Run run = host.run(row.arguments);
        const std::string name = std::string(row.version) + " " + row.arguments.front();
        EXPECT_EQ(run.exitCode, 1) << name;
        EXPECT_EQ(run.console, row.console) << name;
        // Logged once too (the log cuts lines at 100 characters).
        EXPECT_EQ(occurrences(run.log, std::string(row.console).substr(0, 20)), 1u) << name << run.log;
    }
}

// The installer's lock holds every command back unless the first argument names one of
// the installer's own words; "-installer" itself is taken off the line before it is read.
TEST(OneShot, TheInstallerLockLetsOnlyTheInstallersWordsThrough)
{
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    const Host host(withoutController());
    nuvtest::writeFile(nuvtest::path("/tmp/installer.lock"), "");
    struct Row
    {
        std::vector<std::string> arguments;
        int exitCode;
        std::string console;
    } rows[] = {
        {{"-help"}, 1, kInstalling},
        {{"-help", "-installer"}, 1, kInstalling},
        {{"-installer", "-help"}, 0, host.helpText()},
        {{"-INSTALLER", "-help"}, 1, kInvalid}, // recognised, but only "-installer" is taken off
        {{"-getapptoken"}, 1, kInvalid},        // past the lock, then not a command word
        {{"-detectombrix"}, 1, kInvalid},
    };
    for (const Row& row : rows) {
        std::string name;
        for (const std::string& argument : row.arguments) {
            name += argument + " ";
        }
        const nuvtest::E2eHost::Run run = host.run(row.arguments);
        EXPECT_EQ(run.exitCode, row.exitCode) << name;
        EXPECT_EQ(run.console, row.console) << name;
        EXPECT_EQ(contains(run.log, "NUV installation is in progress"), row.console == kInstalling) << name;
    }
    const nuvtest::E2eHost::Run run = host.run({"-installer", "-help"});
    EXPECT_TRUE(contains(run.log, "Detected Installer parameter, truncating it to -help")) << run.log;
}

// Without a controller a command that needs it ends with status 1 before anything is
// prepared: the road prints nothing of its own (the adapter's one connection guidance is
// all the console shows); help and version need no controller.
TEST(OneShot, AnUnreachableControllerStopsTheCommandButNotHelp)
{
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    const Host host(withoutController());
    const nuvtest::E2eHost::Run status = host.run({"-status"});
    EXPECT_EQ(status.exitCode, 1);
    EXPECT_EQ(occurrences(status.console, "\n"), 1u) << status.console;
    EXPECT_TRUE(contains(status.console, "Unable to access Ombrix using virtual NIC.")) << status.console;
    EXPECT_TRUE(contains(status.log, "Command 2 execution will not proceed as RVX is not accessible.")) << status.log;
    for (const char* step : {"Mode of update is detected", "Object creation"}) {
        EXPECT_FALSE(contains(status.log, step)) << step;
    }

    for (const char* command : {"-help", "-?"}) {
        const nuvtest::E2eHost::Run help = host.run({command});
        EXPECT_EQ(help.exitCode, 0) << command;
        EXPECT_EQ(help.console, host.helpText()) << command;
        EXPECT_FALSE(contains(help.log, "not accessible")) << command;
    }
}

// "-set" with both controller credentials skips the presence check: the credential step
// tests them and tells the result, then the set executor runs on what is left. Refused
// credentials still serve the run, whose reads then fail (the adapter's guidance once),
// and with nothing else to set the run fails.
TEST(OneShot, SetWithCredentialsTestsThemAndGoesOnToTheSetExecutor)
{
    const Host host;
    struct Row
    {
        const char* name;
        bool accepted;
        const char* told;
    } rows[] = {
        {"refused", false, kRefused},
        {"accepted", true, kSaved},
    };
    for (const Row& row : rows) {
        const std::string password = row.accepted ? host.sim().password() : "n0t-the-Pässword";
        const nuvtest::E2eHost::Run run =
            host.run({"-set", "ombrixusername=" + host.sim().userName(), "ombrixpassword=" + password});
        // The keys themselves change nothing: the run rewrites the backup, and answers 0 only
        // when the credentials were stored.
        EXPECT_EQ(run.exitCode, row.accepted ? 0 : 1) << row.name;
        EXPECT_EQ(run.console.rfind(row.told, 0), 0u) << row.name << ":\n" << run.console;
        if (row.accepted) {
            EXPECT_EQ(run.console, row.told) << row.name;
        }
        EXPECT_FALSE(contains(run.log, "not accessible")) << row.name;
        EXPECT_TRUE(contains(run.log, "Object creation successfull, executing the command 6")) << row.name;
        // The start-up keeps a credential record; only accepted credentials go into it.
        const Json::Value record =
            nuvtest::exists(recordPath()) ? nuvtest::parseJson(nuvtest::readFile(recordPath())) : Json::Value();
        EXPECT_EQ(record["username"].asString() == host.sim().userName(), row.accepted) << row.name;
        for (const std::string& where : {run.console, run.log}) {
            EXPECT_FALSE(contains(where, password)) << row.name << ": the password shows";
        }
    }
}

// A damaged credential record and a damaged object store are set aside at start; storing
// the credentials again writes a fresh record, so the administrator recovers.
TEST(OneShot, ADamagedRecordAndStoreAreKeptAsideAndTheNextCredentialSaveRecovers)
{
    const Host host;
    const std::string database = nuvtest::path("/opt/nuv/vital/nuv.pdb");
    nuvtest::writeFile(recordPath(), "{ \"username\": \"adm", 0600);
    nuvtest::writeFile(database, std::string(4096, '\x5a'), 0600);
    const nuvtest::E2eHost::Run run =
        host.run({"-set", "ombrixusername=" + host.sim().userName(), "ombrixpassword=" + host.sim().password()});
    EXPECT_EQ(run.console.rfind(kSaved, 0), 0u) << run.console;
    EXPECT_EQ(nuvtest::readFile(recordPath() + ".corrupt"), "{ \"username\": \"adm");
    EXPECT_TRUE(contains(run.log, "[ERROR]")) << run.log;
    EXPECT_TRUE(contains(run.log, "The object store " + database + " cannot be read")) << run.log;
    EXPECT_EQ(nuvtest::readFile(database + ".corrupt"), std::string(4096, '\x5a'));
    const Json::Value record = nuvtest::parseJson(nuvtest::readFile(recordPath()));
    EXPECT_EQ(record["username"].asString(), host.sim().userName());
    EXPECT_FALSE(record["password"].asString().empty());
    EXPECT_EQ(record["nuvversionDB"].asString(), "6.6.0.0");
}

// STAGE with nothing queued, or on a controller without a task queue, does nothing and
// answers 28: the text once on the console, no executor.
TEST(OneShot, StageWithNothingToDoAnswersTwentyEight)
{
    const Host host;
    host.giveAppAccount();
    host.sim().control(R"({"cmd":"task-queue","entries":[]})");
    // The earlier generation's interface, where the program's page names its provider
    // by "Type".
    host.sim().seed("/rest/v1/Providers", R"({"Members":[]})");
    host.sim().seed("/rest/v1/systems/1/zqnuv", host.dataFile("NUV_Kyr10.json"));
    host.sim().seed("/rest/v1/systems/1/zqnuv/settings", host.dataFile("NUVSettings.json"));
    struct Row
    {
        const char* name;
        bool legacy;
        const char* console;
        const char* logged;
    } rows[] = {
        {"84", false, kNothingQueued, "Mode of update is detected as 84."},
        {"85", true, kNoTaskQueue, "A legacy update is initiated on a RIZere system. Skipping the request"},
    };
    for (const Row& row : rows) {
        host.installProgram(row.legacy);
        const nuvtest::E2eHost::Run run = host.run({"-stage"});
        EXPECT_EQ(run.exitCode, 1) << row.name;
        EXPECT_EQ(run.console, row.console) << row.name << "\n" << run.log;
        EXPECT_TRUE(contains(run.log, row.logged)) << row.name << "\n" << run.log;
        EXPECT_FALSE(contains(run.log, "Object creation")) << row.name;
    }
}

// "--silent" goes only in its exact spelling; "-installer" is taken off and skips the
// controller check; help, version and a start after the app account expired need no
// controller, a start otherwise does.
TEST(OneShot, TheLineDecidesWhichCommandsNeedTheController)
{
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    const Host host(withoutController());
    struct Row
    {
        std::vector<std::string> arguments;
        bool expiryMarker;
        int exitCode;
        const char* logged; // the road went this far
        bool checked;       // the controller check ran (and stopped the command)
    } rows[] = {
        {{"-help", "--silent"}, false, 0, "Object creation successfull, executing the command 1", false},
        {{"-help", "--SILENT"}, false, 1, "Command or parameter(s) is invalid", false},
        {{"-register", "-installer"}, false, 1, "Detected Installer parameter, truncating it to -register", false},
        {{"-version"}, false, 0, "Object creation successfull, executing the command 15", false},
        {{"-start"}, true, 1, "Object creation successfull, executing the command 14", false},
        {{"-start"}, false, 1, "Executing command 14", true},
    };
    const std::string marker = nuvtest::path("/opt/nuv/tmp/appAccExpiryStatus.log");
    for (const Row& row : rows) {
        const std::string name = row.arguments.front() + (row.arguments.size() > 1 ? " " + row.arguments[1] : "") +
                                 (row.expiryMarker ? " (expired account)" : "");
        if (row.expiryMarker) {
            nuvtest::writeFile(marker, "");
        } else {
            fs::remove(marker);
        }
        const nuvtest::E2eHost::Run run = host.run(row.arguments);
        EXPECT_EQ(run.exitCode, row.exitCode) << name;
        EXPECT_TRUE(contains(run.log, row.logged)) << name << "\n" << run.log;
        EXPECT_EQ(contains(run.log, "execution will not proceed as RVX is not accessible"), row.checked) << name;
        // Without the check's stop, none of these prepares the program's state.
        EXPECT_FALSE(contains(run.log, "Mode of update is detected")) << name;
    }
}

// An interrupted initialisation is finished before a command that needs the program's
// state (a failed recovery ends the command), but not before an offline high-security
// deploy, which takes the direct road.
TEST(OneShot, ARecoveryFileIsActedOnFirstUnlessTheRoadIsDirect)
{
    const Host host;
    host.giveAppAccount();
    // The program's pages are published first: publishing acts on the file itself.
    EXPECT_EQ(host.run({"-status"}).exitCode, 0);
    nuvtest::writeFile(nuvtest::path("/usr/local/nuv/nuv_recovery.dat"), "{}");
    // A settings backup that the import rejects (a value out of range): the recovery
    // fails.
    nuvtest::writeFile(nuvtest::path("/usr/local/nuv/nuv_cfg_bkp.dat"), "[<POLLINGINTERVALINMINUTES>]\n1\n");
    struct Row
    {
        std::vector<std::string> arguments;
        bool recovered;
    } rows[] = {
        // The direct road first: the recovery's provider registration republishes the
        // program's page from the local document, which has no "@odata.type", and the
        // next command's provider check then fails.
        {{"-deploy", "offlinehighsecurity"}, false},
        {{"-stage"}, true},
    };
    for (const Row& row : rows) {
        const nuvtest::E2eHost::Run run = host.run(row.arguments);
        const std::string& name = row.arguments.back();
        EXPECT_EQ(run.exitCode, 1) << name;
        // The service probe reads the machine's process table, which other programs
        // named "nuv" share: while one runs, the command is only told to wait.
        const bool serviceSeen = run.console == kInitialising;
        EXPECT_EQ(contains(run.log, "In CZQTOOLSApplication::recoverInitialisation()"), row.recovered && !serviceSeen)
            << name << "\n"
            << run.console;
        // The failed recovery ends the command before it goes any further.
        EXPECT_EQ(contains(run.log, "Object creation successfull"), !row.recovered) << name;
        EXPECT_FALSE(contains(run.log, "Mode of update is detected")) << name;
        EXPECT_TRUE(nuvtest::exists(nuvtest::path("/usr/local/nuv/nuv_recovery.dat"))) << name;
    }
}

// Under the reduced image's offline switch every command but DEREGISTER leaves the
// program's settings in the offline mode.
TEST(OneShot, TheReducedImageLeavesTheSettingsOffline)
{
    const Host host;
    host.giveAppAccount();
    const std::string settings = nuvtest::path("/opt/nuv/vital/CNUVSettingsData.json");
    struct Row
    {
        const char* command;
        bool offline;
        int exitCode;
    } rows[] = {
        {"-deregister", false, 0},
        {"-status", true, 0},
    };
    for (const Row& row : rows) {
        nuvtest::E2eHost::RunOptions options;
        options.environment = {{"MINISOQUENTAR", "1"}};
        const nuvtest::E2eHost::Run run = host.run({row.command}, options);
        EXPECT_EQ(run.exitCode, row.exitCode) << row.command;
        EXPECT_FALSE(contains(run.log, "not accessible")) << row.command << ": no controller check offline";
        EXPECT_EQ(contains(run.log, "Setting operation mode to offline after command completion in MINI ISO"),
                  row.offline)
            << row.command;
        const Json::Value local = nuvtest::parseJson(nuvtest::readFile(settings));
        EXPECT_EQ(local["OperationMode"].asString() == "Offline", row.offline) << row.command << "\n" << local;
    }
}

// A command's health-log posts ride one kept-alive connection beside the Redfish
// client's, instead of one connection a post. The controller keeps idle connections, so
// that a slow moment of the machine between two posts does not count as one more.
TEST(OneShot, TheHealthLogPostsOfACommandShareOneConnection)
{
    nuvtest::E2eHost::Options options;
    options.sim.args = {"--idle-close-ms", "0"};
    const Host host(options);
    host.giveAppAccount();
    const auto accepted = [&host] {
        return nuvtest::parseJson(host.sim().control(R"({"cmd":"connections"})"))["accepted"].asUInt64();
    };
    const uint64_t before = accepted();
    const nuvtest::E2eHost::Run run = host.run({"-status"});
    EXPECT_EQ(run.exitCode, 0) << run.console;
    size_t posts = 0;
    for (const Json::Value& request : nuvtest::parseJson(host.sim().requestLog())) {
        if (request["path"].asString() == "/phlwrite") {
            ++posts;
            EXPECT_EQ(request["status"].asInt(), 200);
        }
    }
    EXPECT_GE(posts, 10u) << "the run's log reached the health log";
    EXPECT_LE(accepted() - before, 3u) << posts << " posts";
}

// A version query leaves the session its run opened to the controller; the other
// commands, help among them, still log theirs out when they end.
TEST(OneShot, OnlyAVersionQueryLeavesItsSessionOpen)
{
    const Host host;
    host.giveAppAccount();
    const struct
    {
        std::vector<std::string> arguments;
        bool loggedOut;
    } rows[] = {
        {{"-version"}, false},
        {{"-version", "short"}, false},
        {{"-help"}, true},
        {{"-status"}, true},
    };
    for (const auto& row : rows) {
        const std::string name = row.arguments.front() + (row.arguments.size() > 1 ? " " + row.arguments[1] : "");
        host.sim().clearRequestLog();
        host.sim().expireSessions();
        EXPECT_EQ(host.run(row.arguments).exitCode, 0) << name;
        size_t logins = 0;
        size_t logouts = 0;
        for (const Json::Value& request : nuvtest::parseJson(host.sim().requestLog())) {
            const bool sessions = request["path"].asString().rfind("/redfish/v1/SessionService/Sessions", 0) == 0;
            logins += sessions && request["method"].asString() == "POST" ? 1 : 0;
            logouts += sessions && request["method"].asString() == "DELETE" ? 1 : 0;
        }
        EXPECT_EQ(logins, 1u) << name;
        EXPECT_EQ(logouts, row.loggedOut ? 1u : 0u) << name;
        const Json::Value open = nuvtest::parseJson(host.sim().control(R"({"cmd":"sessions"})"))["sessions"];
        EXPECT_EQ(open.size(), row.loggedOut ? 0u : 1u) << name;
    }
}

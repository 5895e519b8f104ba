// The task-queue road end to end: the installed program run as the service against the
// simulated controller's queue and repository and the host's esxcli stand-in, the way the
// host runs it. What the items, the controller's pages and the stand-in hold afterwards,
// and, where the pass reboots, the pass after the simulated reboot.
#include "apptokenfile.h"
#include "cnuvappidentity.h"
#include "componentarchive.h"
#include "e2ehost.h"
#include "jsontext.h"
#include "simhost.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using nuvtest::E2eHost;

const char kStatusPage[] = "/redfish/v1/systems/1/zqnuv";
const char kSettingsPage[] = "/redfish/v1/systems/1/zqnuv/settings";
const char kQueue[] = "/redfish/v1/UpdateService/UpdateTaskQueue/";
const char kServiceLog[] = "nuvservice_1.log";
const char kPassDone[] = "PollingIntervalInMinutes=";
const char kRebootOutput[] = "Installation Result\n   Message: Host is not changed.\n   Reboot Required: true\n";
const char kDependencyOutput[] = "[DependencyError]\n"
                                 " VIB comp requires a lower acceptance level; change the host acceptance level.\n";
const char kUntrustedOutput[] = "[InstallationError]\n Could not find a trusted signer: self signed certificate\n";
// The service waits this long in real time for a pass (program time runs 20 times faster).
constexpr int kPassWaitMs = 120000;

int stateCount(const char* file)
{
    const std::string path = nuvtest::sim::stateDir("esxcli") + "/" + file;
    return nuvtest::exists(path) ? std::stoi(nuvtest::readFile(path)) : 0;
}

struct RoadRow
{
    const char* name;
    const char* mode;
    std::string entries;              // the queue's entries (a JSON list's members)
    std::string component;            // the record /redfish/v1/c/1 (empty: none)
    const char* file;                 // the package in the repository (nullptr: none)
    std::vector<std::string> outputs; // the bundle's esxcli answers
    const char* passEnd;              // logged when the first pass has done what the row looks at
    std::vector<std::string> patches; // "<State>/<MessageId>" of the own entry's writes, in order
    const char* messageId;            // "MessageID" of the settings after the first pass
    int reboots;
    std::vector<const char*> lines; // logged by the first pass
    bool rebootThenPass;            // the host reboots; the next start's pass is looked at too
    const char* messageIdAfterReboot;
    int ownNumber = 1;                                       // the entry of the program's item
    const char* move = nullptr;                              // another agent's move of entry 1
    std::vector<std::pair<std::string, std::string>> host{}; // esxcli stand-in state files
    const char* settingsWrite = nullptr;                     // held by one write of the settings
};

void PrintTo(const RoadRow& row, std::ostream* out)
{
    *out << row.name;
}

std::string ownEntry(const char* command)
{
    return std::string(R"({"State":"Pending","UpdatableBy":["RuntimeAgent"],"Command":")") + command +
           R"(","Filename":"nic.zip","Component":"/redfish/v1/c/1"})";
}

std::string record(const char* file, const char* more = "")
{
    return std::string(R"({"Filename":")") + file + R"(","UpdatableBy":["RuntimeAgent"])" + more + "}";
}

class RoadHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* directory : {"/tmp", "/var/run/rizere"}) {
            nuvtest::makeDirs(nuvtest::path(directory));
        }
        nuvtest::OmbrixSim& sim = m_host.sim();
        const std::string id = CNuvAppIdentity::appId();
        sim.control(R"({"cmd":"app-account-add","hostAppId":")" + id + R"(","hostAppName":")" +
                    CNuvAppIdentity::appName() + R"(","token":")" + nuvtest::AppTokenFile::kSeedToken + R"("})");
        nuvtest::AppTokenFile::writeRecord({{id, nuvtest::AppTokenFile::kSeedToken}}, CNuvAppIdentity::secret());
    }

    void seedPages(const char* mode, const char* staging = "/vmfs/volumes/datastore1/nuvstage")
    {
        Json::Value status = dataFile("NUV_Kyr10.json");
        status["Mode"] = mode;
        // One pass per start: the next would come after an hour of program time.
        status["PollingIntervalInMinutes"] = 60;
        status["StagingDirectory"] = staging;
        m_host.sim().seed(kStatusPage, nuvtest::compactJson(status));
        Json::Value settings = dataFile("NUVSettings_Kyr10.json");
        settings["EnableOmbrixQueuedUpdates"] = true;
        m_host.sim().seed(kSettingsPage, nuvtest::compactJson(settings));
    }

    // The service from its start until the log shows passEnd (then SIGTERM); its exit code.
    // during, given the service's pid once it runs, answers whether to go on waiting.
    int runService(const char* passEnd, const std::function<bool(int)>& during = nullptr)
    {
        const size_t before = nuvtest::occurrences(m_host.logFile(kServiceLog), passEnd);
        std::atomic<int> pid{0};
        E2eHost::Run run;
        E2eHost::RunOptions options;
        options.timeLimitMs = 2 * kPassWaitMs;
        options.started = [&pid](int started) { pid = started; };
        std::thread service([&] { run = m_host.run({}, options); });
        const bool started = nuvtest::waitUntil([&] { return pid > 0; }, kPassWaitMs);
        if (started && during != nullptr && !during(pid)) {
            service.join();
            return run.exitCode;
        }
        const bool passed =
            started &&
            nuvtest::waitUntil([&] { return nuvtest::occurrences(m_host.logFile(kServiceLog), passEnd) > before; },
                               kPassWaitMs);
        if (pid > 0) {
            ::kill(pid, SIGTERM);
        }
        service.join();
        EXPECT_TRUE(passed) << "no [" << passEnd << "] in\n" << m_host.logFile(kServiceLog);
        return run.exitCode;
    }

    // "<State>/<MessageId>" of every write of the entry since the request log's mark.
    std::vector<std::string> entryPatches(unsigned long long since, int entry = 1)
    {
        std::vector<std::string> out;
        for (const Json::Value& request : nuvtest::parseJson(m_host.sim().requestLog(since))) {
            if (request["method"].asString() == "PATCH" &&
                request["path"].asString() == kQueue + std::to_string(entry)) {
                const Json::Value body = nuvtest::parseJson(request["body"].asString());
                out.push_back(body["State"].asString() + "/" + body["Result"]["MessageId"].asString());
            }
        }
        return out;
    }
    unsigned long long requestMark()
    {
        const Json::Value log = nuvtest::parseJson(m_host.sim().requestLog());
        return log.empty() ? 0 : log[log.size() - 1]["seq"].asUInt64();
    }

    std::string pageMember(const char* uri, const char* member)
    {
        const Json::Value value = nuvtest::parseJson(m_host.sim().resource(uri))["body"][member];
        return value.isString() ? value.asString() : nuvtest::compactJson(value);
    }

    static Json::Value dataFile(const std::string& name)
    {
        return nuvtest::parseJson(nuvtest::readFile(nuvtest::sourceDir() + "/data/" + name));
    }

    // Entry 1 of the queue and its component record, its package in the repository.
    void seedQueue(const std::string& entries, const std::string& component, const char* file,
                   const std::vector<std::string>& outputs)
    {
        m_host.sim().control(R"({"cmd":"task-queue","entries":[)" + entries + "]}");
        if (!component.empty()) {
            m_host.sim().seed("/redfish/v1/c/1", component);
        }
        if (file != nullptr) {
            nuvtest::writeFile(m_host.sim().stateDir() + "/repository/" + file,
                               nuvtest::offlineBundlePackage(file, outputs));
        }
    }

    E2eHost m_host;
};

class RoadTest : public RoadHost, public ::testing::WithParamInterface<RoadRow>
{
};

const RoadRow kRows[] = {
    {"OwnBundleNeedingARebootInAutodeployreboot",
     "autodeployreboot",
     ownEntry("ApplyUpdate"),
     record("nic.zip"),
     "nic.zip",
     {kRebootOutput},
     "The reboot action return code [34]",
     {"InProgress/", "Complete/SystemResetRequired"},
     "OmbrixQueuedUpdateRebootRequired",
     1,
     {"Downloading component nic.zip to staging directory successful", "Processing reset server request"},
     true,
     "OmbrixQueuedUpdateCompleted"},
    {"OwnBundleNeedingARebootInAutodeploy",
     "autodeploy",
     ownEntry("ApplyUpdate"),
     record("nic.zip"),
     "nic.zip",
     {kRebootOutput},
     kPassDone,
     {"InProgress/", "Complete/SystemResetRequired"},
     "OmbrixQueuedUpdateRebootRequired",
     0,
     {"Reset server request is not processed by NUV", "Set the nuv service mode to autodeployreboot"},
     false,
     nullptr},
    {"AnInstallationFailingTwice",
     "autodeployreboot",
     ownEntry("ApplyUpdate"),
     record("nic.zip"),
     "nic.zip",
     {kDependencyOutput, kUntrustedOutput},
     kPassDone,
     {"InProgress/", "Exception/UpdateInvalidFile"},
     "OmbrixQueuedUpdateCompleted",
     0,
     {"had been attempted to install 2 time(s)", "further processing of the Ombrix queue is skipped"},
     false,
     nullptr},
    {"OwnResetServerInAutodeploy",
     "autodeploy",
     ownEntry("ResetServer"),
     "",
     nullptr,
     {},
     kPassDone,
     // Taken, then the started reset at once and as the final write-back.
     {"InProgress/", "Complete/", "Complete/Success", "Complete/Success"},
     nullptr,
     1,
     {"Processing Reset server request and overriding present NUV settings"},
     true,
     nullptr},
    // The controller's firmware completes its item while the walk waits; the program's own
    // item comes next.
    {"AFirmwareItemTheControllerCompletesThenAnOwnItem",
     "autodeploy",
     std::string(R"({"State":"Pending","UpdatableBy":["Bmc"],"Filename":"bmc.fw"},)") + ownEntry("ApplyUpdate"),
     record("nic.zip"),
     "nic.zip",
     {},
     kPassDone,
     {"InProgress/", "Complete/Success"},
     "OmbrixQueuedUpdateCompleted",
     0,
     {"Component [bmc.fw] deployment completed", "Component (nic.zip) deployment completed with (Success)"},
     false,
     nullptr,
     2,
     R"("state":"Complete","result":{"MessageId":"Success"},"afterReads":2)"},
    // The controller asks esxcli to skip its signature check for a bundle it hands over.
    {"AnUnsignedBundleWithNoSigCheck",
     "autodeploy",
     ownEntry("ApplyUpdate"),
     record("nic.zip", R"(,"ExecutionParameters":"--no-sig-check")"),
     "nic.zip",
     {},
     kPassDone,
     {"InProgress/", "Complete/Success"},
     "OmbrixQueuedUpdateCompleted",
     0,
     {"Setting the passed parameters software component apply --no-sig-check",
      "Component (nic.zip) deployment completed with (Success)"},
     false,
     nullptr,
     1,
     nullptr,
     {{"bundles/nic_1.0-1.zip/unsigned", ""}}},
    {"AnUnsignedBundleWithoutIt",
     "autodeploy",
     ownEntry("ApplyUpdate"),
     record("nic.zip"),
     "nic.zip",
     {},
     kPassDone,
     {"InProgress/", "Exception/UpdateInvalidFile"},
     "OmbrixQueuedUpdateCompleted",
     0,
     {"Component (nic.zip) deployment completed with (UpdateInvalidFile)"},
     false,
     nullptr,
     1,
     nullptr,
     {{"bundles/nic_1.0-1.zip/unsigned", ""}}},
    {"ARebootFailingOutsideMaintenanceMode",
     "autodeployreboot",
     ownEntry("ApplyUpdate"),
     record("nic.zip"),
     "nic.zip",
     {kRebootOutput},
     "The reboot action return code [56]",
     {"InProgress/", "Complete/SystemResetRequired"},
     nullptr,
     0,
     {"Processing reset server request"},
     false,
     nullptr,
     1,
     nullptr,
     {{"exit.system_shutdown_reboot", "1"}, {"maintenance_mode", "Disabled"}},
     "SystemNotInMaintenanceMode"},
};

} // namespace

TEST_P(RoadTest, ThePassWritesTheItemsAndRebootsAsTheQueueAsks)
{
    const RoadRow& row = GetParam();
    seedPages(row.mode);
    seedQueue(row.entries, row.component, row.file, row.outputs);
    if (row.move != nullptr) {
        m_host.sim().control(std::string(R"({"cmd":"task-queue-move","entry":1,)") + row.move + "}");
    }
    for (const auto& file : row.host) {
        nuvtest::sim::setState("esxcli", file.first, file.second);
    }
    const unsigned long long mark = requestMark();
    EXPECT_EQ(runService(row.passEnd), 0);
    EXPECT_EQ(entryPatches(mark, row.ownNumber), row.patches);
    if (row.settingsWrite != nullptr) {
        bool written = false;
        for (const Json::Value& request : nuvtest::parseJson(m_host.sim().requestLog(mark))) {
            written =
                written || (request["method"].asString() == "PATCH" && request["path"].asString() == kSettingsPage &&
                            request["body"].asString().find(row.settingsWrite) != std::string::npos);
        }
        EXPECT_TRUE(written) << row.settingsWrite << " never reached the controller";
    }
    if (row.messageId != nullptr) {
        EXPECT_EQ(pageMember(kSettingsPage, "MessageID"), row.messageId);
    }
    EXPECT_EQ(stateCount("reboots"), row.reboots);
    const std::string log = m_host.logFile(kServiceLog);
    for (const char* line : row.lines) {
        EXPECT_NE(log.find(line), std::string::npos) << line << " not in\n" << log;
    }
    if (row.file != nullptr) {
        bool applied = false;
        for (const std::vector<std::string>& call : nuvtest::sim::calls("esxcli")) {
            applied = applied || (call.size() > 3 && call[0] == "software" && call[2] == "apply");
        }
        EXPECT_TRUE(applied) << "the bundle went to esxcli";
    }
    if (!row.rebootThenPass) {
        return;
    }

    // The host reboots: it comes up a second ago, after every write of the pass (the
    // controller stamps them to the second) and well after the boot recorded before it.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    nuvtest::sim::setState("esxcli", "uptime_us", "1000000");
    const unsigned long long after = requestMark();
    EXPECT_EQ(runService(kPassDone), 0);
    EXPECT_TRUE(entryPatches(after, row.ownNumber).empty()) << "the item is done";
    EXPECT_EQ(stateCount("reboots"), row.reboots) << "no second reboot";
    if (row.messageIdAfterReboot != nullptr) {
        EXPECT_EQ(pageMember(kSettingsPage, "MessageID"), row.messageIdAfterReboot);
    }
}

INSTANTIATE_TEST_SUITE_P(Road, RoadTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<RoadRow>& info) { return std::string(info.param.name); });

TEST_F(RoadHost, ANewerOwnPackageIsTheSelfUpdateOnlyWhileItInstalls)
{
    seedPages("autodeploy");
    seedQueue(ownEntry("ApplyUpdate"), record("nic.zip", R"(,"Name":"Nuvarro Tools","Version":"2026.04.00")"),
              "nic.zip", {});
    // The apply waits until the controller's page has been read meanwhile.
    const std::string hold = nuvtest::sim::stateDir("esxcli") + "/hold.software_component_apply";
    nuvtest::sim::setState("esxcli", "hold.software_component_apply", "");
    const unsigned long long mark = requestMark();
    bool duringInstall = false;
    EXPECT_EQ(runService(kPassDone,
                         [&](int) {
                             duringInstall = nuvtest::waitUntil(
                                 [&] { return pageMember(kStatusPage, "IsSelfUpdate") == "true"; }, kPassWaitMs);
                             ::unlink(hold.c_str());
                             return true;
                         }),
              0);
    EXPECT_TRUE(duringInstall);
    EXPECT_EQ(pageMember(kStatusPage, "IsSelfUpdate"), "false");
    EXPECT_EQ(entryPatches(mark), (std::vector<std::string>{"InProgress/", "Complete/Success"}));
}

TEST_F(RoadHost, AServiceKilledDuringTheApplyClosesTheItemAtItsNextStart)
{
    seedPages("autodeploy");
    seedQueue(ownEntry("ApplyUpdate"), record("nic.zip"), "nic.zip", {});
    nuvtest::sim::setState("esxcli", "delay.software_component_apply", "4");
    const auto applying = [] {
        for (const std::vector<std::string>& call : nuvtest::sim::calls("esxcli")) {
            if (call.size() > 3 && call[0] == "software" && call[2] == "apply") {
                return true;
            }
        }
        return false;
    };
    EXPECT_EQ(runService(kPassDone,
                         [&](int pid) {
                             EXPECT_TRUE(nuvtest::waitUntil(applying, kPassWaitMs));
                             ::kill(pid, SIGKILL);
                             return false;
                         }),
              -1);
    // The stand-in's apply outlives the service; the host is left as it leaves it.
    EXPECT_TRUE(nuvtest::waitUntil([] { return stateCount("bundles/nic_1.0-1.zip/applied") > 0; }, kPassWaitMs));
    ::unlink(nuvtest::path("/var/run/rizere/daemon-nuv-nuv.pid").c_str());
    const unsigned long long after = requestMark();
    EXPECT_EQ(runService(kPassDone), 0);
    EXPECT_EQ(entryPatches(after), (std::vector<std::string>{"Exception/UpdateFailed"}));
}

TEST_F(RoadHost, AComponentsConfigurationFileIsWrittenWhereItsRecordNamesIt)
{
    seedPages("autodeploy");
    Json::Value configuration;
    configuration["Type"] = "File";
    configuration["FileName"] = "/etc/nic/nic.conf";
    configuration["Content"] = "speed=auto\n";
    const std::string text = nuvtest::compactJson(configuration);
    const std::string encoded = QByteArray(text.data(), int(text.size())).toBase64().toStdString();
    seedQueue(ownEntry("ApplyUpdate"), record("nic.zip", (R"(,"Configuration":")" + encoded + "\"").c_str()), "nic.zip",
              {});
    const unsigned long long mark = requestMark();
    EXPECT_EQ(runService(kPassDone), 0);
    EXPECT_EQ(entryPatches(mark), (std::vector<std::string>{"InProgress/", "Complete/Success"}));
    // Below the case's root, where the host keeps it.
    EXPECT_EQ(nuvtest::readFile(nuvtest::path("/etc/nic/nic.conf")), "speed=auto\n") << m_host.logFile(kServiceLog);
}

// A pass empties only the program's own staging directory: somebody else's is left as it
// is and the work directory is refused, and then no item is taken; the program's own is
// emptied, stays the program's, and the walk goes on.
TEST_F(RoadHost, ThePassEmptiesOnlyTheProgramsOwnStagingDirectory)
{
    struct Row
    {
        const char* name;
        const char* directory;
        std::vector<std::string> files;
        const char* line; // logged by the pass
        bool ours;
    } rows[] = {
        {"somebody else's",
         "/vmfs/volumes/datastore1/vm1",
         {"vm1-flat.vmdk", "vm1.vmx"},
         "Clearing Staging directory failed",
         false},
        {"the work directory", "/opt/nuv/tmp", {"keep.txt"}, "/opt/nuv/tmp is a system directory", false},
        {"the program's own",
         "/vmfs/volumes/datastore1/nuvstage",
         {".nuvstaging", "old.zip"},
         "Cleared Staging directory",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        seedPages("autodeploy", row.directory);
        seedQueue(ownEntry("Wait"), "", nullptr, {});
        const std::string dir = nuvtest::path(row.directory);
        for (const std::string& file : row.files) {
            nuvtest::writeFile(dir + "/" + file, "x");
        }
        const size_t before = nuvtest::occurrences(m_host.logFile(kServiceLog), row.line);
        const unsigned long long mark = requestMark();
        EXPECT_EQ(runService(kPassDone), 0);
        EXPECT_GT(nuvtest::occurrences(m_host.logFile(kServiceLog), row.line), before);
        const std::vector<std::string> taken = {"InProgress/", "Complete/Success"};
        EXPECT_EQ(entryPatches(mark), row.ours ? taken : std::vector<std::string>());
        for (const std::string& file : row.files) {
            EXPECT_EQ(nuvtest::exists(dir + "/" + file), !row.ours || file == ".nuvstaging") << file;
        }
    }
}

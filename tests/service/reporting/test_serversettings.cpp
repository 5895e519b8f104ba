// "nuv -status serversettings", the offline update's question, end to end: the
// appliance's request lines and the answer whether anything of it is pending in the
// production security state (over the host channel, the road that names that state),
// and the two lines of every other state. The direct road reads the appliance settings
// the program keeps; the controller's pages say what the appliance carries.
#include "golden.h"
#include "jsontext.h"
#include "nuvtest.h"
#include "simhost.h"
#include "statushost.h"

#include <gtest/gtest.h>

#include <string>

using reportingtest::StatusHost;

namespace {

// The appliance's settings as the program keeps them from its last synchronisation.
void keepApplianceSettings(const std::string& json)
{
    nuvtest::writeFile(nuvtest::path("/opt/nuv/vital/CTQData.json"), json);
}

nuvtest::E2eHost::Options channelRoad()
{
    nuvtest::E2eHost::Options options;
    options.controller = nuvtest::E2eHost::Controller::Channel;
    options.securityState = 3;
    return options;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

// The appliance's request as the program keeps it (its address, type, baseline and
// state), the downgrade and rewrite settings its page carries or not, its task states.
TEST(ServerSettings, TheProductionStateShowsTheAppliancesRequestAndWhetherItIsPending)
{
    if (!nuvtest::E2eHost::canServeChannel()) {
        GTEST_SKIP() << "the simulator cannot serve the host channel's device files here";
    }
    const StatusHost host(channelRoad());
    const char* const noTasks = R"({"TaskSettings":[]})";
    struct Row
    {
        const char* name;
        const char* state;   // of the appliance's request
        bool force;          // its "ForceInstall"
        bool separate;       // its page carries "Downgrade" and "Rewrite"
        const char* tasks;   // its task settings
        const char* options; // the program's "InstallationOptions"
        const char* baseline;
        int exitCode;
    } rows[] = {
        {"a BIOS task pending", "Uninitialized", false, false,
         R"({"TaskSettings":[)"
         R"({"Properties":{"BaselineSettings":{"Type":"bios"},"TaskResults":{"TaskState":"Pending"}}},)"
         R"({"Properties":{"BaselineSettings":{"Type":"STORAGE"}}},)"
         R"({"Properties":{"BaselineSettings":{"Type":"Storage"},"TaskResults":{"TaskState":"Completed"}}}]})",
         "{}", "https://u:p@127.0.0.1/b.iso", 0},
        {"nothing pending", "Uninitialized", false, false, noTasks, "{}", "None", 1},
        {"staged counts as pending", "staged", false, false, noTasks, R"({"Rewrite":true})", "None", 0},
        {"separate downgrade and rewrite", "Pending", true, true, noTasks, R"({"Downgrade":true})", "None", 0},
    };
    std::string text;
    for (const Row& row : rows) {
        Json::Value appliance =
            nuvtest::parseJson(R"({"ApplianceUri":"https://127.0.0.1:8443/trovane",)"
                               R"("InstallType":"FirmwareOnly","EnableOmbrixQueuedUpdates":false})");
        appliance["BaselineUri"] = row.baseline;
        appliance["ForceInstall"] = row.force;
        appliance["InstallState"]["State"] = row.state;
        keepApplianceSettings(nuvtest::compactJson(appliance));
        if (row.separate) {
            appliance["Downgrade"] = false;
            appliance["Rewrite"] = true;
        }
        host.sim().seed(reportingtest::kAppliancePage, nuvtest::compactJson(appliance));
        host.sim().seed(reportingtest::kApplianceTasks, row.tasks);
        host.seedPages(std::string(R"({"InstallationOptions":)") + row.options + "}");
        const nuvtest::E2eHost::Run run = host.status({"SERVERSETTINGS"});
        EXPECT_EQ(run.exitCode, row.exitCode) << row.name;
        EXPECT_EQ(contains(run.log, "Cannot proceed offline update wit Deploy:"), row.exitCode == 1) << row.name << "\n"
                                                                                                     << run.log;
        text += "=== " + std::string(row.name) + " (exit " + std::to_string(run.exitCode) + ")\n" + run.console;
    }
    // Without a request state the program keeps, nothing is shown.
    keepApplianceSettings(R"({"BaselineUri":"None"})");
    const nuvtest::E2eHost::Run run = host.status({"serversettings"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.console, "");
    EXPECT_TRUE(contains(run.log, "Unable to read InstallState from zqserversettings namespace")) << run.log;
    EXPECT_TRUE(nuvtest::matchesGolden("tests/service/reporting/golden/serversettings.txt", text));
}

// Any other security state, or one that cannot be read, gives the two lines and 0; the
// deploy is pending only when a mounted USB key holds an install set (the deploy value
// then fills its 40 characters, the other one runs past them).
TEST(ServerSettings, OtherSecurityStatesShowTwoLines)
{
    const StatusHost host;
    host.seedPages();
    struct Row
    {
        const char* name;
        const char* securityService; // the control command's members; nullptr: none set
        const char* value;           // of the task line
        bool unreadable;
    } rows[] = {
        {"secure standard, no key", R"("securityState":"SecureStandard")",
         "Bios:NA; LocalStorage:NA; Deploy:Uninitialized", false},
        {"secure standard, a key without an install set", R"("securityState":"SecureStandard")",
         "Bios:NA; LocalStorage:NA; Deploy:Uninitialized", false},
        {"secure standard, a key with an install set", R"("securityState":"SecureStandard")",
         "Bios:NA; LocalStorage:NA; Deploy:Pending", false},
        {"state unreadable, a key with an install set", R"("securityState":null)",
         "Bios:NA; LocalStorage:NA; Deploy:Pending", true},
    };
    const std::string key = nuvtest::path("/vmfs/volumes/usb-key");
    nuvtest::writeFile(key + "/notes.txt", "a key of the administrator's\n");
    for (const Row& row : rows) {
        host.sim().control(std::string(R"({"cmd":"security-service",)") + row.securityService + "}");
        if (std::string(row.name).find("a key") != std::string::npos) {
            nuvtest::sim::setState("mount", "lines", "/dev/sdb1 on " + key + " type vfat (rw,usb)\n");
        }
        if (std::string(row.name).find("with an install set") != std::string::npos) {
            nuvtest::writeFile(key + "/installset.json", "{}");
        }
        const nuvtest::E2eHost::Run run = host.status({"serversettings"});
        EXPECT_EQ(run.exitCode, 0) << row.name;
        EXPECT_EQ(run.console, std::string("Task Status.............................: ") + row.value + "\n" +
                                   "Ombrix Security Mode....................: High Security" + std::string(27, ' ') +
                                   "\n")
            << row.name;
        EXPECT_EQ(contains(run.log, "Unable to fetch Security State from Ombrix.. Proceeding with Non Production mode"),
                  row.unreadable)
            << row.name;
    }
}

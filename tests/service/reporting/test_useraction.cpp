// What "User Action Needed" tells the user, one "nuv -status" run a fixed text: the
// request state, the mode, the requestor, the allowed sub-operations, a waiting schedule,
// a running service and a running update manager decide it, the first rule that matches
// winning. The failed states' texts come from the registries (test_status.cpp).
#include "nuvtest.h"
#include "statushost.h"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using reportingtest::StatusHost;

namespace {

const char kWaitingSchedule[] = R"("Schedule":{"ScheduleStatus":"Waiting","DateTime":"2026-01-31T12:30:00Z"})";

struct Row
{
    const char* name;
    std::string settings; // the program's settings, merged into the defaults
    std::string program;  // its status page, likewise
    std::string action;   // the text shown
};

// The value of the "User Action Needed" line, its trailing blanks cut.
std::string userAction(const std::string& console)
{
    const std::string label = "User Action Needed......................: ";
    const size_t at = console.find(label);
    if (at == std::string::npos) {
        return "(no line)";
    }
    std::string value = console.substr(at + label.size(), console.find('\n', at) - at - label.size());
    value.erase(value.find_last_not_of(' ') + 1);
    return value;
}

// A process the process table lists as the program's service ("nuv /svc"): a link named
// "nuv" to xargs, which waits on its input until it goes.
class ServiceInstance
{
public:
    ServiceInstance()
    {
        const std::string link = nuvtest::path("/fake/nuv");
        nuvtest::makeDirs(nuvtest::path("/fake"));
        std::filesystem::create_symlink("/usr/bin/xargs", link);
        int pipe[2];
        if (::pipe(pipe) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe[0], 0);
        posix_spawn_file_actions_addclose(&actions, pipe[1]);
        char* const argv[] = {const_cast<char*>(link.c_str()), const_cast<char*>("/svc"), nullptr};
        if (posix_spawn(&m_pid, link.c_str(), &actions, nullptr, argv, environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[0]);
        m_input = pipe[1];
    }
    ~ServiceInstance()
    {
        ::close(m_input);
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    ServiceInstance(const ServiceInstance&) = delete;
    ServiceInstance& operator=(const ServiceInstance&) = delete;

private:
    pid_t m_pid = -1;
    int m_input = -1;
};

// Whether the machine's process table lists a service instance of the program (another
// test's, when this case starts none).
bool serviceListed()
{
    FILE* ps = ::popen("ps -C nuv -ww -o args=", "r");
    std::string out;
    char buffer[512];
    while (ps != nullptr && std::fgets(buffer, sizeof buffer, ps) != nullptr) {
        out += buffer;
    }
    if (ps != nullptr) {
        ::pclose(ps);
    }
    return out.find("/nuv /svc") != std::string::npos;
}

void check(const StatusHost& host, const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        host.seedPages(row.settings, row.program);
        const nuvtest::E2eHost::Run run = host.status();
        EXPECT_EQ(run.exitCode, 0) << row.name;
        EXPECT_EQ(userAction(run.console), row.action) << row.name << "\n" << run.console;
    }
}

// The rows without a schedule, each a case of its own (a run a row).
const Row kStateRows[] = {
    {"idle, administrator", R"({"RequestStatus":"Idle"})", "{}",
     "To perform firmware update, in Trovane,  import the server, create, and apply a server profile "
     "with baseline. In Glimmora Management, connect the server to GlM and trigger an Update "
     "Firmware action. In Ombrix Brisant Pack, import the server and perform Firmware Update."},
    {"idle, brisant pack", R"({"RequestStatus":"Idle"})", R"({"OperationRequestor":"Ombrix Brisant Pack"})",
     "If the mode is one of the auto modes, wait for the service to start the operation / If the "
     "mode is onDemand, execute any command to update the status"},
    {"pending, on demand", R"({"RequestStatus":"Pending"})", R"({"Mode":"OnDemand"})",
     R"(Execute "stage" or "deploy" or "deployreboot" command to stage or deploy the components)"},
    {"pending, auto, deploy allowed", R"({"RequestStatus":"Pending","UpdateSubOperationAllowed":"Deploy"})",
     R"({"Mode":"autodeploy"})",
     "The update state is waiting for a user triggered action. Provide further instructions from "
     "Management Appliance to allow the update to proceed."},
    {"scheduled, auto, stage allowed", R"({"RequestStatus":"Scheduled","UpdateSubOperationAllowed":"StageDeploy"})",
     R"({"Mode":"autodeploy"})", "None"},
    {"staging", R"({"RequestStatus":"Staging"})", "{}",
     "Staging is in progress and will take several minutes to complete"},
    {"staged, auto stage", R"({"RequestStatus":"Staged","UpdateSubOperationAllowed":"Ignore"})", "{}",
     R"(Execute "deploy" or "deployreboot" command to deploy the components)"},
    {"staged, auto stage, deploy asked", R"({"RequestStatus":"Staged","UpdateSubOperationAllowed":"Deploy"})", "{}",
     "The current mode of NUV is not sufficient to proceed with update. Upgrade the NUV mode to "
     "proceed."},
    {"staged in lower case", R"({"RequestStatus":"staged"})", "{}", ""},
    {"installing", R"({"RequestStatus":"Installing"})", "{}",
     "Deploy is in progress, user needs to wait for the operation to complete"},
    {"pending reboot, on demand", R"({"RequestStatus":"InstalledPendingReboot"})", R"({"Mode":"ondemand"})",
     R"(Execute "activate" or "deployreboot" command to reboot the system to activate the components)"},
    {"pending reboot, reboot allowed",
     R"({"RequestStatus":"InstalledPendingReboot","UpdateSubOperationAllowed":"Reboot"})",
     R"({"Mode":"autodeployreboot"})", "None"},
    {"activating, automatic verification", R"({"RequestStatus":"Activating"})", R"({"Mode":"ondemand"})",
     "Verification is automatic, user needs to wait until the state moves to Activated"},
    {"activating, verification by hand", R"({"RequestStatus":"Activating"})",
     R"({"Mode":"ondemand","Verify":"manualVerify"})", "Execute verify command after the system gets rebooted"},
    {"activated", R"({"RequestStatus":"Activated"})", "{}",
     "None. Activation is complete and node is updated with the current baseline"},
    {"offline mode online, whatever the state", R"({"RequestStatus":"Activated","OperationMode":"offline"})", "{}",
     R"(Mode is recognised as Offline, but the Environment is Online. "stage", "deploy" and "deployreboot" commands are not allowed.)"},
};

// A row names itself in the test's output.
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

class UserActionByState : public ::testing::TestWithParam<Row>
{
};

std::string rowName(const ::testing::TestParamInfo<Row>& info)
{
    std::string name;
    bool upper = true;
    for (const char* c = info.param.name; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)) != 0) {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

} // namespace

// Without a schedule, the request state, the mode, the requestor and the allowed
// sub-operations decide; "Offline" on an online host wins whatever the state.
TEST_P(UserActionByState, TheTextOfTheRow)
{
    const StatusHost host;
    check(host, {GetParam()});
}

INSTANTIATE_TEST_SUITE_P(Rows, UserActionByState, ::testing::ValuesIn(kStateRows), rowName);

// A waiting schedule needs the service, a mode that deploys and no update manager at work.
TEST(UserAction, AWaitingScheduleNeedsTheServiceAndAnAutomaticDeploy)
{
    const StatusHost host;
    const std::string running =
        R"(,"AdditionalMessageIDs":[{"MessageID":"nuv.6.6.0.XupRunningInstanceFound","MessageArgs":[]}])";
    {
        const ServiceInstance service;
        check(host, {
                        {"auto deploy", std::string(R"({"RequestStatus":"Pending",)") + kWaitingSchedule + "}",
                         R"({"Mode":"autodeploy"})", "None"},
                        {"auto deploy, the update manager at work",
                         std::string(R"({"RequestStatus":"Scheduled",)") + kWaitingSchedule + running + "}",
                         R"({"Mode":"AutoDeployReboot"})",
                         "An instance of XUP is found to be running. Stage/Deploy operation cannot be performed when "
                         "XUP is running."},
                        {"auto stage", std::string(R"({"RequestStatus":"Pending",)") + kWaitingSchedule + "}", "{}",
                         "Current mode is not supported for schedule, please make sure that mode is changed to "
                         "AutoDeploy/AutoDeployReboot before schedule time."},
                    });
        // The appliance schedules only for its own deploy mode.
        host.sim().seed(
            reportingtest::kAppliancePage,
            R"({"ApplianceUri":"https://127.0.0.1:8443/trovane","InstallType":"FirmwareOnly",)"
            R"("BaselineUri":"None","ForceInstall":false,"EnableOmbrixQueuedUpdates":false,)"
            R"("InstallState":{"State":"Scheduled"},"InstallSchedule":{"DateTime":"2026-01-31T12:30:00Z"}})");
        check(host, {
                        {"auto stage, the appliance's request",
                         std::string(R"({"RequestStatus":"Scheduled",)") + kWaitingSchedule + "}",
                         R"({"OperationRequestor":"ZQTrovane"})",
                         "Current mode is not supported for schedule, please make sure that mode is changed to "
                         "AutoDeployReboot before schedule time."},
                    });
        host.sim().control(R"({"cmd":"absent","uri":")" + std::string(reportingtest::kAppliancePage) + R"("})");
    }
    // Other tests on this machine may run the program's service meanwhile.
    const bool before = serviceListed();
    host.seedPages(std::string(R"({"RequestStatus":"Pending",)") + kWaitingSchedule + running + "}",
                   R"({"Mode":"autodeploy"})");
    const nuvtest::E2eHost::Run run = host.status();
    if (before || serviceListed()) {
        GTEST_SKIP() << "another service instance of the program runs on this machine";
    }
    EXPECT_EQ(userAction(run.console), "Currently NUV Service is not running, NUV service must be running at the "
                                       "scheduled time for deployment to happen.")
        << run.console;
}

// A failed request shows the message the controller's page holds for it, also when the
// program's own document has not seen it yet (a new installation's first run, or an
// earlier request's message still there): a page read takes the messages along.
TEST(UserAction, AFailedRequestShowsItsAdditionalMessage)
{
    const StatusHost host;
    const std::string document = nuvtest::path("/opt/nuv/vital/CNUVSettingsData.json");
    const std::string failed =
        R"({"RequestStatus":"InstallFailed","MessageID":"ZQXUPInventoryFailed","AdditionalMessageIDs":[)"
        R"({"MessageID":"NUV.6.6.0.ComponentFailedToDeploy","MessageArgs":["bios.fwpkg"]},{"MessageID":""}]})";
    const std::string shown = "These components failed to deploy: bios.fwpkg. Review the component logs in the "
                              "staging directory, correct the cause and deploy the baseline again.";
    struct Row
    {
        const char* name;
        const char* local; // the program's settings document before the command; null: none
    } rows[] = {
        {"no document of its own yet", nullptr},
        {"an earlier request's message in the document",
         R"({"RequestStatus":"Idle","isWriteSynced":true,"etag":"",)"
         R"("AdditionalMessageIDs":[{"MessageID":"NUV.6.6.0.XupRunningInstanceFound"}]})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        host.seedPages(failed);
        if (row.local == nullptr) {
            (void)std::remove(document.c_str());
        } else {
            nuvtest::writeFile(document, row.local);
        }
        const nuvtest::E2eHost::Run run = host.status();
        EXPECT_EQ(run.exitCode, 0) << run.log;
        EXPECT_EQ(userAction(run.console), shown) << run.console;
    }
}

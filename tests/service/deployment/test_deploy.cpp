// The deploy executor through the real facade against the simulated controller, with the
// stand-in update manager in the staging directory, the real reboot and verify
// companions and a stand-in stage.
#include "deploytest.h"

#include "cglobal.h"
#include "czqxupadapter.h"
#include "statuscode.h"
#include "verifiertest.h"
#include "xupstandin.h"

#include <filesystem>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using deploytest::DeployTest;
using deploytest::q;
using deploytest::s;

namespace {

// A null part matches any text, so a table row can leave a text unchecked by giving none.
bool has(const std::string& text, const char* part)
{
    return part == nullptr || text.find(part) != std::string::npos;
}

// Execution details with one error code. The failing rows expect DeployError17 in the additional
// message wherever no failed component takes its place.
const char kDetailsWithError[] =
    "<executiondetails><startuperror>false</startuperror><noderesults><node><name>localhost</name>"
    "<error><code>DeployError17</code></error></node></noderesults></executiondetails>";

} // namespace

// Asks isCommandAllowed alone, without a deployment, for combinations of environment, state, mode
// and permission. Each row checks the answer, the console text, the message id, that the state is
// untouched and what becomes of "Verify".
TEST_F(DeployTest, TheAdmissionByEnvironmentStateAndMode)
{
    const char* none = nullptr;
    struct Row
    {
        const char* name;
        // The environment the executor is told it runs in, while operationMode is what the
        // settings page says. The two have to agree.
        bool offline;
        // True for "DEPLOYREBOOT", which also admits "InstalledPendingReboot"; plain "DEPLOY" is
        // refused in that state.
        bool reboot;
        // Compared with its case: "Offline" means offline, while "offline" counts as online. That
        // is why the lower-case word is admitted in an online environment and refused in an
        // offline one.
        const char* operationMode;
        // Unlike the operation mode, the state is compared without regard to case, as the row with
        // "staged" shows.
        const char* state;
        const char* mode;
        // The permission is weighed for the automatic modes; the row with "OnDemand" and "Reboot"
        // is admitted all the same. A permission beyond the mode gives "HigherNUVModeIsNeeded",
        // one that does not cover a deploy gives "WaitingForUpdateManagerInstruction".
        const char* subOperation;
        bool admitted;
        const char* printed;
        const char* messageId; // written by the refusal; null: unchanged
    };
    const Row rows[] = {
        {"online, \"offline\" is online", false, false, "offline", "Staged", "ondemand", "Ignore", true, none, none},
        {"online, Offline", false, false, "Offline", "Staged", "ondemand", "Ignore", false,
         "Mode is recognised as Offline, but the Environment is Online. Command will not proceed", none},
        {"offline environment", true, false, "Offline", "Staged", "ondemand", "Ignore", true, none, none},
        {"offline environment, \"offline\"", true, false, "offline", "Staged", "ondemand", "Ignore", false,
         "Mode is recognised as Online but Environment is Offline. Command will not proceed", none},
        {"DEPLOYREBOOT in an offline page", false, true, "Offline", "Staged", "ondemand", "Ignore", false,
         "Mode is recognised as Offline, but the Environment is Online", none},
        {"staged in lower case", false, false, "Online", "staged", "ondemand", "Ignore", true, none, none},
        {"pending", false, false, "Online", "Pending", "ondemand", "Ignore", true, none, none},
        {"scheduled", false, false, "Online", "Scheduled", "ondemand", "Ignore", true, none, none},
        {"installing", false, false, "Online", "Installing", "ondemand", "Ignore", false,
         "Current deploy status is Installing. Deployment not allowed", none},
        {"activated", false, false, "Online", "Activated", "ondemand", "Ignore", false,
         "Current deploy status is Activated. Deployment not allowed", none},
        {"idle", false, false, "Online", "Idle", "ondemand", "Ignore", false,
         "Current deploy status is Idle. Deployment not allowed", none},
        {"waiting for its reboot, DEPLOY", false, false, "Online", "InstalledPendingReboot", "ondemand", "Ignore",
         false, "Current deploy status is InstalledPendingReboot. Deployment not allowed", none},
        {"waiting for its reboot, DEPLOYREBOOT", false, true, "Online", "InstalledPendingReboot", "ondemand", "Ignore",
         true, none, none},
        {"autostage may only stage", false, false, "Online", "Staged", "AutoStage", "Stage", false, "",
         "HigherNUVModeIsNeeded"},
        {"autodeploy may stage", false, false, "Online", "Pending", "AutoDeploy", "Stage", true, none, none},
        {"autodeploy, reboot alone", false, false, "Online", "Staged", "AutoDeploy", "Reboot", false, "",
         "WaitingForUpdateManagerInstruction"},
        {"autodeploy ignoring", false, false, "Online", "Staged", "autodeploy", "IGNORE", true, none, none},
        {"on demand, whatever the permission", false, false, "Online", "Staged", "OnDemand", "Reboot", true, none,
         none},
    };
    // Each row writes every member the admission is tested on, so the order of the rows does not
    // matter and nothing leaks from one to the next.
    for (const Row& row : rows) {
        set(NamespaceName::Settings, "OperationMode", row.operationMode);
        set(NamespaceName::Settings, "RequestStatus", row.state);
        set(NamespaceName::ZQNUV, "Mode", row.mode);
        set(NamespaceName::Settings, "UpdateSubOperationAllowed", row.subOperation);
        set(NamespaceName::Settings, "MessageID", "Before");
        set(NamespaceName::ZQNUV, "Verify", "autoVerify");
        // Built after the pages are written, with the row's command and environment.
        const auto executor = deployExecutor(row.reboot, row.offline);
        bool admitted = false;
        const std::string console = nuvtest::captureStdout([&] { admitted = executor->isCommandAllowed(); });
        EXPECT_EQ(admitted, row.admitted) << row.name << "\n" << console;
        EXPECT_TRUE(has(console, row.printed)) << row.name << "\n" << console;
        // "Before" is a marker: finding it again shows that the refusal wrote no message id.
        EXPECT_EQ(messageId(), row.messageId == nullptr ? "Before" : row.messageId) << row.name;
        EXPECT_EQ(state(), row.state) << row.name << ": the state stays";
        // An admitted offline run switches the verification off; a refused one must leave the
        // setting as it was.
        EXPECT_EQ(get(NamespaceName::ZQNUV, "Verify"), row.offline && row.admitted ? "noVerify" : "autoVerify")
            << row.name;
    }

    // A refusal answers 15; nothing runs.
    set(NamespaceName::Settings, "RequestStatus", "Installing");
    // The mode and permission are still those of the last, admitted row, so "Installing" is the
    // reason for this refusal.
    const auto executor = deployExecutor(false, false);
    EXPECT_EQ(run(*executor).answer, SC_StateNotAllowed);
    EXPECT_EQ(stageCompanion.staticCast<deploytest::CompanionStandIn>()->runs, 0);
}

// Starts a real process under the service's name, because the check looks at what is running on
// the host. The deployment has to be refused with the request still "Staged", so it can be tried
// again later.
TEST_F(DeployTest, ARunningUpdateManagerServiceRefusesWith50)
{
    const std::string service = nuvtest::path("/opt/xup_service_x64");
    nuvtest::xup::linkAs(service);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl(service.c_str(), "xup_service_x64", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool listed = false;
    // The child needs a moment before it is listed under its new name. The loop asks up to 200
    // times, 20 ms apart, so it gives up after about 4 seconds.
    for (int i = 0; i < 200 && !listed; ++i) {
        listed = CGlobal::isUpdateManagerServiceRunning();
        if (!listed) {
            ::usleep(20000);
        }
    }
    const auto executor = deployExecutor(false, false);
    const Run result = run(*executor);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // Asserted after the child was stopped and waited for. A failure here then leaves no service
    // process behind to have later cases refused.
    ASSERT_TRUE(listed);
    EXPECT_EQ(result.answer, SC_XupRunningInstanceFound);
    EXPECT_TRUE(has(result.console, "An instance of XUP is already running. Deployment not allowed"));
    EXPECT_TRUE(has(additional(), "XupRunningInstanceFound")) << additional();
    EXPECT_EQ(state(), "Staged");
}

// Follows a staged request through install, verification and reboot for each kind of result the
// update manager reports, and checks what is left on the controller, on the console, in the
// inventory and with the companions.
TEST_F(DeployTest, TheRoadFromStagedByTheUpdateManagersResult)
{
    const char* none = nullptr;
    struct Row
    {
        const char* name;
        // The code may be signed or its low byte: 255 is treated like -1 and 253 like -3, as 256 -
        // 1 and 256 - 3 give the same bytes.
        std::string nodeReturnCode; // empty: no install-details report
        // Whether the report names fw1.zip as failed. With the name the additional message is
        // "ComponentFailedToDeploy[fw1.zip]", without it the bare id.
        bool componentFailed;
        // An offline run has no pending state to wait in: code 1 ends as "Activated" there, and as
        // "InstalledPendingReboot" online unless the reboot is done at once.
        bool offline;
        bool reboot;
        const char* mode;
        // "AutoDeploy" with the permission "DeployReboot" installs but may not reboot, hence
        // "HigherNUVModeIsNeeded" beside a finished installation. "autodeployreboot" has the right
        // and ends with "Success".
        const char* subOperation;
        // The older update manager has its own message id and answer for a failed install: 48 in
        // place of 103.
        bool older;
        const char* endState;
        const char* messageId;
        // 34 for an online install that succeeds and wherever code 1 asks for a reboot, even
        // offline; a plain offline success answers 0.
        int answer;
        const char* printed;
        const char* additional;
        int reboots;
        // Runs of the companion that registers the service for verification after the reboot. The
        // on-demand online rows with code 1 expect one, whether or not the reboot follows at once.
        int registrations;
    };
    const Row rows[] = {
        {"success", "0", false, false, false, "ondemand", "Ignore", false, "Activated", "Success", 34,
         "Verification successful", none, 0, 0},
        {"success offline", "0", false, true, false, "ondemand", "Ignore", false, "Activated", "Success", 0, none, none,
         0, 0},
        {"up to date", "3", false, false, false, "ondemand", "Ignore", false, "Activated", "Success", 34,
         "Deployment successful", none, 0, 0},
        {"reboot required", "1", false, false, false, "ondemand", "Ignore", false, "InstalledPendingReboot", "Success",
         34, "Registering NUV service for autoVerification", none, 0, 1},
        {"reboot required, rebooted", "1", false, false, true, "ondemand", "Ignore", false, "Activating", "Success", 34,
         "Reboot required", none, 1, 1},
        {"reboot required offline", "1", false, true, false, "ondemand", "Ignore", false, "Activated", "Success", 34,
         "Reboot required", none, 0, 0},
        {"autodeploy cannot reboot", "1", false, false, false, "AutoDeploy", "DeployReboot", false,
         "InstalledPendingReboot", "HigherNUVModeIsNeeded", 34, "Reboot required", none, 0, 0},
        {"autodeployreboot", "1", false, false, false, "autodeployreboot", "DeployReboot", false,
         "InstalledPendingReboot", "Success", 34, "Reboot required", none, 0, 0},
        {"general failure", "-1", false, false, false, "ondemand", "Ignore", false, "InstallFailed",
         "XUPDeploymentFailed", 103, "Deployment Failed", "DeployError17", 0, 0},
        {"general failure, older update manager", "255", false, false, false, "ondemand", "Ignore", true,
         "InstallFailed", "ZQXUPDeploymentFailed", 48, "Deployment Failed", "DeployError17", 0, 0},
        {"a component failed", "-3", true, false, false, "ondemand", "Ignore", false, "InstallFailed",
         "XUPDeploymentFailed", 103, "Deployment Failed", "ComponentFailedToDeploy[fw1.zip]", 0, 0},
        {"a component failed, none named", "253", false, false, false, "ondemand", "Ignore", false, "InstallFailed",
         "XUPDeploymentFailed", 103, "Deployment Failed", "ComponentFailedToDeploy", 0, 0},
        {"bad parameter offline", "-2", false, true, false, "ondemand", "Ignore", false, "InstallFailed",
         "XUPDeploymentFailed", 103, "Deployment Failed", "DeployError17", 0, 0},
        {"no report", "", false, false, false, "ondemand", "Ignore", false, "InstallFailed", "XUPDeploymentFailed", 103,
         "Failed to update deploy results", "DeployError17", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Back to a fresh staged request: the rows end in different states, and the counts of
        // reboots, imports and exports below are meant for one row.
        prepare();
        if (row.older) {
            useOlderUpdateManager();
        }
        deployReports(row.nodeReturnCode, row.componentFailed);
        // Set for the successful rows too, so the details are present whatever the result.
        nuvtest::xup::setState("deploy", "details", kDetailsWithError);
        set(NamespaceName::ZQNUV, "Mode", row.mode);
        set(NamespaceName::Settings, "UpdateSubOperationAllowed", row.subOperation);
        if (row.offline) {
            set(NamespaceName::Settings, "OperationMode", "Offline");
        }
        const auto executor = deployExecutor(row.reboot, row.offline);
        const Run result = run(*executor);
        EXPECT_EQ(result.answer, row.answer) << result.console << logText();
        EXPECT_EQ(state(), row.endState);
        EXPECT_EQ(messageId(), row.messageId);
        EXPECT_TRUE(has(result.console, row.printed)) << result.console;
        EXPECT_TRUE(has(additional(), row.additional)) << additional();
        EXPECT_EQ(reboots(), row.reboots);
        EXPECT_EQ(registerCompanion.staticCast<deploytest::CompanionStandIn>()->runs, row.registrations);
        EXPECT_EQ(services.imports, 1) << "the installing backup is looked for";
        // An assertion, since the next line takes the first element and must not run on an empty
        // list.
        ASSERT_EQ(services.exports.size(), 1u);
        EXPECT_EQ(services.exports[0], "../config/backup_cfg_installing.dat with keys");

        // "this->" is needed: the local variable is already in scope in its own initializer and
        // would hide the method.
        const Json::Value inventory = this->inventory();
        // The end time and the total come with the install-details report, so a run without one
        // has neither. The start time is expected in both cases.
        const bool written = !row.nodeReturnCode.empty();
        EXPECT_EQ(inventory.isMember("DeployEndTime"), written);
        EXPECT_EQ(inventory.isMember("TotalDeployTimeInSecs"), written);
        EXPECT_TRUE(inventory.isMember("DeployStartTime"));
        EXPECT_TRUE(inventory["HasFailedDependencies"].asBool()) << "the write-back keeps every member";
        EXPECT_FALSE(inventory.isMember("FailedComponents"));
        // The results file belongs to an install that went through, except a plain offline
        // success. "Reboot required offline" still gets one: its end state is "Activated" and its
        // code is 1, not 0.
        const bool reported =
            std::string(row.endState) != "InstallFailed" && !(row.offline && row.nodeReturnCode == "0");
        EXPECT_EQ(nuvtest::exists(nuvtest::path("/opt/nuv/tmp/logs/nuv_deploy_results.txt")), reported);
        EXPECT_EQ(has(result.console, "review"), reported);
        // The boot time is recorded for code 1, offline as well. Later runs compare it with the
        // host's boot to tell whether the reboot took place.
        const bool rebootRecorded = row.nodeReturnCode == "1";
        EXPECT_EQ(get(NamespaceName::ZQNUV, "LastBootUptime").empty(), !rebootRecorded) << logText();
    }
}

// Breaks one thing at a time on a host whose deployment would succeed, and expects the run to stop
// with "InstallFailed" before the update manager is told to deploy.
TEST_F(DeployTest, ChecksBeforeTheInstall)
{
    struct Row
    {
        const char* name;
        // Called after the working host is laid out, so the damage it does is the one reason for
        // the failure.
        std::function<void()> arrange;
        int answer;
        const char* messageId;
        const char* printed;
        const char* additional;
    };
    const Row rows[] = {
        {"update manager below 7.4", [] { xupVersion("7.3.9"); }, SC_ZQXUPVersionMismatch, "ZQXUPVersionMismatch",
         "lower than 7.4; Deploy Failed", nullptr},
        {"update manager that does not run",
         [this] {
             // The old entry goes first, so the write makes a new file and does not change
             // whatever the path led to.
             std::filesystem::remove(staging + "/x64/xup_bin_x64");
             nuvtest::writeFile(staging + "/x64/xup_bin_x64", "not a program");
         },
         SC_XUPExecutionError, "XUPExecutionError", "Unable to execute XUP to verify XUP version", nullptr},
        {"older update manager that does not run",
         [this] {
             // The switch comes first: it brings in the older program that the next lines replace
             // with a broken one.
             useOlderUpdateManager();
             std::filesystem::remove(staging + "/x64/zqxup_bin_x64");
             nuvtest::writeFile(staging + "/x64/zqxup_bin_x64", "not a program");
         },
         SC_ZQXUPExecutionError, "ZQXUPExecutionError", "Unable to execute XUP", nullptr},
        {"no staging directory", [this] { std::filesystem::remove_all(staging); }, SC_StagingDirectoryValidationFailed,
         "StagingDirectoryValidationFailed", "Staging directory does not exists; deploy failed",
         "StagingDirectoryValidationFailedDetail[/opt/nuv/tmp/stagingdirectory]"},
        {"an update-manager file missing", [this] { std::filesystem::remove(staging + "/x64/gatherlogs.sh"); },
         SC_InstallFailedDueToMissingFiles, "InstallFailedDueToMissingFiles",
         "Deployment failed due to missing XUP files/components in the staging directory", nullptr},
        {"the component missing", [this] { std::filesystem::remove(staging + "/fw1.zip"); },
         SC_InstallFailedDueToMissingFiles, "InstallFailedDueToMissingFiles", "missing XUP files", nullptr},
        {"an install-details report that cannot be removed",
         [] {
             // A directory with something in it takes the report's place, so removing it as a file
             // fails. The run must stop there, since a report left from before could pass for the
             // result of this one.
             nuvtest::makeDirs(s(CZQXUPAdapter::getInstallDetailsFilePath(true)) + "/kept");
             nuvtest::xup::setState("", "details", kDetailsWithError);
             nuvtest::writeFile(nuvtest::path("/var/log/xup/XUP_Execution_Details_1_1.xml"), kDetailsWithError);
         },
         SC_XUPDeploymentFailed, "XUPDeploymentFailed", "Deployment Failed", nullptr},
        // Last: the controller keeps its security state for the rest of the case.
        {"below 8.1 in a higher security state",
         [this] {
             // 8.0.2 is above the general minimum of 7.4 and below the 8.1 asked for in a higher
             // security state, so the row reaches the second check and fails there.
             xupVersion("8.0.2");
             gServerSupported = true;
             control(R"({"cmd":"security-service","securityState":"FIPS"})");
         },
         SC_XUPVersionMismatchInHighSecurityMode, "XUPVersionMismatchInHighSecurityMode", "minimum required version",
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row damages the staging directory or the host in its own way, so the next has to
        // start from a whole one.
        prepare();
        deployReports("0");
        row.arrange();
        const auto executor = deployExecutor(false, false);
        const Run result = run(*executor);
        EXPECT_EQ(result.answer, row.answer) << result.console << logText();
        EXPECT_EQ(state(), "InstallFailed");
        EXPECT_EQ(messageId(), row.messageId);
        EXPECT_TRUE(has(result.console, row.printed)) << result.console;
        EXPECT_TRUE(has(additional(), row.additional)) << additional();
        EXPECT_TRUE(services.exports.empty()) << "no backup before a failed check";
        // The size is asked first because back() on an empty list is undefined. No calls at all,
        // or a last call other than "deploy", both pass.
        EXPECT_EQ(nuvtest::xup::calls().size() > 0 && nuvtest::xup::calls().back().get("operation") == "deploy", false)
            << "the update manager did not deploy";
    }

    // The flag is a global and the controller keeps its security state, so both are put back
    // before the run below.
    gServerSupported = false;
    control(R"({"cmd":"security-service","securityState":"SecureStandard"})");

    // Without the staged components checked, a missing component does not stop the run.
    prepare();
    deployReports("0");
    std::filesystem::remove(staging + "/fw1.zip");
    setFlag(NamespaceName::Settings, "DirectDeploy", true);
    // An offline executor, so the page is set to "Offline" before it runs; otherwise the admission
    // would refuse it.
    const auto direct = deployExecutor(false, true);
    set(NamespaceName::Settings, "OperationMode", "Offline");
    // The same answer as a plain offline success in the table above, although fw1.zip is gone.
    EXPECT_EQ(run(*direct).answer, 0) << logText();
    EXPECT_EQ(state(), "Activated");
}

TEST_F(DeployTest, TheStageStepAndTheAppliancesPermission)
{
    // A pending request is staged first; a failed stage ends the run with its answer.
    set(NamespaceName::Settings, "RequestStatus", "Pending");
    auto executor = deployExecutor(false, false, 36, "StageFailed");
    Run result = run(*executor);
    EXPECT_EQ(result.answer, 36);
    EXPECT_TRUE(has(result.console, "Staging failed; could not proceed to deploy"));
    EXPECT_EQ(state(), "StageFailed");

    // The appliance allows only the stage: the staged request waits, answered 82.
    set(NamespaceName::Settings, "RequestStatus", "Pending");
    set(NamespaceName::ZQNUV, "Mode", "AutoDeploy");
    set(NamespaceName::Settings, "UpdateSubOperationAllowed", "Stage");
    // This time the stage succeeds. The request is admitted from "Pending" under the permission
    // "Stage", is staged once and is then held back before the deploy.
    executor = deployExecutor(false, false, 3, "Staged");
    result = run(*executor);
    EXPECT_EQ(result.answer, SC_WaitingForUpdateManagerInstruction);
    EXPECT_EQ(stageCompanion.staticCast<deploytest::CompanionStandIn>()->runs, 1);
    EXPECT_EQ(state(), "Staged");
    EXPECT_EQ(messageId(), "WaitingForUpdateManagerInstruction");
    EXPECT_TRUE(has(logText(), "Deploy is not performed since the updatesuboperationallowed is Stage"));

    // A scheduled request is staged again only when asked to retry at its time.
    set(NamespaceName::ZQNUV, "Mode", "ondemand");
    set(NamespaceName::Settings, "UpdateSubOperationAllowed", "Ignore");
    set(NamespaceName::Settings, "RequestStatus", "Scheduled");
    deployReports("0");
    executor = deployExecutor(false, false, 1, "StageFailed");
    result = run(*executor);
    EXPECT_EQ(stageCompanion.staticCast<deploytest::CompanionStandIn>()->runs, 0);
    EXPECT_EQ(result.answer, 34) << result.console << logText();
}

// Two ends of the road: a request that is installed and lacks its reboot, and one that installs
// without error but turns out not to be in effect.
TEST_F(DeployTest, ARequestWaitingForItsRebootAndAFailedActivation)
{
    // "DEPLOYREBOOT" of a request waiting for its reboot only reboots.
    set(NamespaceName::Settings, "RequestStatus", "InstalledPendingReboot");
    recordBoot(-600);
    auto executor = deployExecutor(true, false);
    Run result = run(*executor);
    EXPECT_EQ(result.answer, 34) << result.console << logText();
    EXPECT_EQ(reboots(), 1);
    EXPECT_EQ(state(), "Activating");
    EXPECT_EQ(stageCompanion.staticCast<deploytest::CompanionStandIn>()->runs, 0);
    // The install is not repeated: the update manager is not called at all.
    EXPECT_TRUE(nuvtest::xup::calls().empty());

    // Deployed without a reboot, but the verification finds a component not in effect.
    prepare();
    deployReports("0");
    // The verification report still lists fw1.zip under "needs_install", although the install
    // reported 0.
    nuvtest::xup::setState("verify", "combined",
                           "<?xml version=\"1.0\"?>\n<combinedreport><updatetobeappliedreport><system><needs_install>"
                           "<component><filename>fw1.zip</filename></component></needs_install></system>"
                           "</updatetobeappliedreport></combinedreport>\n");
    executor = deployExecutor(false, false);
    result = run(*executor);
    // The install succeeded, so the failure belongs to the activation: the state is
    // "ActivateFailed" and not "InstallFailed".
    EXPECT_EQ(result.answer, SC_ActivationFailed) << result.console << logText();
    EXPECT_EQ(state(), "ActivateFailed");
    EXPECT_EQ(messageId(), "ActivationFailed");
    EXPECT_TRUE(has(result.console, "Verification failed")) << result.console;
}

// When the program itself is to be updated, the executor checks the new package's signature and
// hands over to it instead of deploying the other components. The rows cover a signed, an unsigned
// and a wrongly named package, and a hand-over already under way.
TEST_F(DeployTest, TheSelfUpdateHandOver)
{
    using verifiertest::material;
    // rpm's key store of the case knows the maker's key, and so does the verifier.
    const std::string home = nuvtest::root() + "/home";
    // rpm finds its per-user macros through HOME. Pointing it into the test root keeps the
    // machine's own key store out of the case, for as long as this variable lives.
    nuvtest::ScopedEnv homeEnv("HOME", home.c_str());
    nuvtest::writeFile(home + "/.rpmmacros",
                       "%_dbpath " + nuvtest::root() + "/rpmdb\n%_tmppath " + nuvtest::root() + "/rpmtmp\n");
    nuvtest::makeDirs(nuvtest::root() + "/rpmtmp");
    // The order counts: the macros have to name the database before it is created, and it has to
    // exist before a key is imported.
    verifiertest::sh("rpm --initdb");
    verifiertest::sh("rpm --import " + verifiertest::shellWord(material().maker.publicFile) + " 2>/dev/null");
    CStagingSettings settings;
    // The verifier is told the same maker's key by its short id, in upper case, and by its package
    // name.
    settings.knownSigningKeyIds << q(material().maker.shortId).toUpper();
    settings.knownSigningKeyPackages << q(material().maker.package);
    verifier = CSecurityUtilitySharedPtr(new CSecurityUtilityLinux(settings, q(nuvtest::root() + "/trust")));

    const char kPackage[] = "nuvComponent-6.7.0.rpm";
    struct Row
    {
        const char* name;
        const char* status;
        std::string package;
        // What the controller says the package is called. The row with a path leads back to the
        // very same signed file and is still refused with 80, so the name is judged and not just
        // the file behind it.
        const char* componentName;
        int answer;
        // A refused package leaves "Pending"; a verified one moves on to "InProgress" while the
        // request itself stays "Staged".
        const char* selfUpdateStatus;
        const char* state;
        const char* printed;
    };
    // The last row stages the unsigned package and still answers 0: with the status "InProgress"
    // the run ends before a signature is looked at.
    const Row rows[] = {
        {"signed", "Pending", material().makerRpm, kPackage, 0, "InProgress", "Staged",
         "Another version of NUV is about to get deployed"},
        {"unsigned", "Pending", material().unsignedRpm, kPackage, 80, "Pending", "InstallFailed",
         "Signature verification of components failed; Staging Failed"},
        {"a path instead of a name", "Pending", material().makerRpm, "../stagingdirectory/nuvComponent-6.7.0.rpm", 80,
         "Pending", "InstallFailed", "Signature verification of components failed"},
        {"in progress", "InProgress", material().unsignedRpm, kPackage, 0, "InProgress", "Staged", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        set(NamespaceName::Settings, "RequestStatus", "Staged");
        setFlag(NamespaceName::ZQNUV, "IsSelfUpdate", true);
        set(NamespaceName::ZQNUV, "SelfUpdateStatus", row.status);
        set(NamespaceName::ZQNUV, "NUVCompName", row.componentName);
        // The rows share one target name, and copy_file fails on an existing file unless told to
        // overwrite it.
        std::filesystem::copy_file(row.package, staging + "/" + kPackage,
                                   std::filesystem::copy_options::overwrite_existing);
        const auto executor = deployExecutor(false, false);
        const Run result = run(*executor);
        EXPECT_EQ(result.answer, row.answer) << result.console << logText();
        EXPECT_EQ(get(NamespaceName::ZQNUV, "SelfUpdateStatus"), row.selfUpdateStatus);
        EXPECT_EQ(state(), row.state);
        EXPECT_TRUE(has(result.console, row.printed)) << result.console;
        EXPECT_TRUE(nuvtest::xup::calls().empty()) << "nothing else is deployed";
    }
}

TEST_F(DeployTest, DeployTimesAndTheWaitForAReadingClient)
{
    // No start time recorded: the total is 0.
    nuvtest::writeFile(s(CZQXUPAdapter::getInstallDetailsFilePath(true)),
                       "<InstallDetails><NodeReturnCode>0</NodeReturnCode></InstallDetails>");
    QString summary;
    QStringList failed;
    const QString path = CInstallCommandExecutor::stagingPath(&facade());
    // The report's code 0 comes back as 2, so the answer is the method's own value and not the
    // node's return code.
    EXPECT_EQ(CInstallCommandExecutor::recordDeployResults(path, false, &facade(), summary, failed), 2);
    EXPECT_EQ(inventory()["TotalDeployTimeInSecs"].asInt64(), 0);
    // 14 characters, the length of a time written as yyyyMMddhhmmss.
    EXPECT_EQ(inventory()["DeployEndTime"].asString().size(), 14u);
    EXPECT_TRUE(summary.isEmpty());

    // 30 s of program time, and a page without the member waits nothing, with a warning.
    patchPage(controllertest::kSettingsPage, R"({"WaitTimeInSeconds":30})");
    // The page was changed behind the facade's back, so it is built anew to take the value in.
    rebuildFacade();
    CStopwatch watch;
    watch.start();
    CInstallCommandExecutor::waitForInventoryReader(&controllerSide());
    // A lower bound only, as a busy host may take longer than the 30 seconds.
    EXPECT_GE(watch.elapsedMs(), 30000);
    EXPECT_TRUE(logged("Waiting for 30 seconds for the client to read system inventory results"));
    // Emptied so that the entry of the first wait cannot satisfy the checks that follow.
    m_syslog.clear();
    // The member has to be absent and not merely zero, so the page is fetched whole, stripped of
    // it and seeded again.
    Json::Value settings = page(controllertest::kSettingsPage);
    settings.removeMember("WaitTimeInSeconds");
    seed(controllertest::kSettingsPage, Json::writeString(Json::StreamWriterBuilder(), settings));
    rebuildFacade();
    CInstallCommandExecutor::waitForInventoryReader(&controllerSide());
    EXPECT_TRUE(logged("[WARN]") && logged("WaitTimeInSeconds")) << logText();
    EXPECT_TRUE(logged("Waiting for 0 seconds")) << logText();

    // Read in 64 bits: the low 32 bits of this value would be a wait of 30 s.
    m_syslog.clear();
    // Adding 2^32, which is 4294967296, gives 30. A read cut to 32 bits would therefore log and
    // wait 30 seconds, while the full value shows up unchanged in the log.
    patchPage(controllertest::kSettingsPage, R"({"WaitTimeInSeconds":-4294967266})");
    rebuildFacade();
    CInstallCommandExecutor::waitForInventoryReader(&controllerSide());
    EXPECT_TRUE(logged("Waiting for -4294967266 seconds")) << logText();
}

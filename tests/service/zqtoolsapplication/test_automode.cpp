// The auto-mode decision and the auto-mode pass, run in the application driver against
// the simulated controller with the real adapter; a deploy in the task-queue mode shows
// as the walk over the queue.
#include "apptest.h"

#include "cboottime.h"
#include "healthlogtexts.h"
#include "jsontext.h"
#include "xupstandin.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QProcess>
#include <QString>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ostream>
#include <string>

using apptest::AppTest;

namespace {

const char kDeploying[] = "Performing deployment";
// What the task-queue executor says when its walk starts.
const char kQueueExecutor[] = "Processing the Ombrix task queue";
const char kStaging[] = "/vmfs/volumes/datastore1/stage";
// Only "DEPLOYREBOOT" writes "Verify".
const char kRebootChain[] = "successfully set verify field to autoverify";
const char kGuidance[] = "Execute deploy or deployreboot command to deploy the components in the task queue";
const char kStatePrefix[] = "Mode of update is detected as ";

class AutoMode : public AppTest
{
protected:
    // A deploy walks the task queue, which asks whether an update manager runs: only the
    // case's own processes count.
    nuvtest::sim::ScopedCaseProcesses m_processes;

    // The program's pages as the controller holds them; the pass takes them into the
    // local documents.
    void onController(const Json::Value& status, const Json::Value& settings)
    {
        Json::Value typed = status;
        typed["@odata.type"] = "#NUV.v6_6_0.NUV";
        sim().patch(apptest::kStatusPage, nuvtest::compactJson(typed));
        if (!settings.isNull()) {
            sim().patch(apptest::kSettingsPage, nuvtest::compactJson(settings));
        }
    }
    void setQueue(const std::string& entries) { control(R"({"cmd":"task-queue","entries":)" + entries + "}"); }
    Json::Value controllerPage(const std::string& uri)
    {
        return control(R"({"cmd":"get","uri":")" + uri + R"("})")["body"];
    }
};

struct DecisionRow
{
    const char* mode;
    const char* requestor;
    const char* state;
    int result;
    int deployId; // 0: nothing built
    const char* line;
};

} // namespace

TEST_F(AutoMode, DecisionByModeRequestorAndRequestState)
{
    const DecisionRow rows[] = {
        {"ondemand", "OS Administrator", "Staged", 1, 0, "Mode is not auto mode, exiting"},
        {"AutoStage", "OS Administrator", "Staged", 0, 0, "auto mode is AutoStage : nothing to be done"},
        {"automatic", "OS Administrator", "Staged", 1, 0, "Unknown Auto mode : automatic"},
        // The log cuts this longer line at 100 characters.
        {"autodeploy", "ZQTrovane", "InstalledPendingReboot", 1, 0,
         "Operation Requestor is ZQTrovane and Request state is InstalledPendingReboot, not starting"},
        {"autodeployreboot", "ZQTrovane", "InstalledPendingReboot", 0, 5, nullptr},
        {"autodeploy", "os administrator", "Idle", 0, 4, nullptr},
        {"autodeploy", "ZQTrovane", "scheduled", 0, 4, nullptr},
        {"autodeployreboot", "ZQTrovane", "Staging", 1, 0,
         "Operation Requestor is ZQTrovane and Request state is Staging, not starting deployment"},
    };
    int deploys = 0;
    int reboots = 0;
    for (const DecisionRow& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + " / " + row.requestor + " / " + row.state);
        Json::Value status;
        status["Mode"] = row.mode;
        status["OperationRequestor"] = row.requestor;
        setStatus(status);
        Json::Value settings;
        settings["RequestStatus"] = row.state;
        setSettings(settings);
        const apptest::DriverRun run = runOperation("decision");
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.result, row.result);
        deploys += row.deployId != 0 ? 1 : 0;
        reboots += row.deployId == 5 ? 1 : 0;
        // Each run appends to the same log: the counts grow only with a deploy.
        EXPECT_EQ(driverLogCount(kDeploying), deploys) << driverLog();
        EXPECT_EQ(driverLogCount(kQueueExecutor), deploys);
        EXPECT_EQ(driverLogCount(kRebootChain), reboots);
        if (row.line != nullptr) {
            EXPECT_GE(driverLogCount(row.line), 1) << driverLog();
        }
    }
    EXPECT_EQ(driverLogCount(kGuidance), 1);
}

namespace {

// What the pass's decision did, as the log shows it.
enum class Decision { None, Guidance, Deploy, DeployReboot };

struct PassRow
{
    const char* name;
    const char* entries;   // the task queue
    const char* messageId; // the request's "MessageID" on the controller
    const char* mode;
    int state;
    Decision decision;
};

void PrintTo(const PassRow& row, std::ostream* out)
{
    *out << row.name;
}

// The pending entries are the program's and not yet due, so that a walk stops at them.
const char kPending[] =
    R"([{"State":"Complete"},{"State":"pending","UpdatableBy":["RuntimeAgent"],"StartAfter":"2099-01-01T00:00:00Z"}])";
const char kInProgress[] = R"([{"State":"InProgress","UpdatableBy":["RuntimeAgent"],"Command":"Wait"},)"
                           R"({"State":"Pending","UpdatableBy":["RuntimeAgent"],"StartAfter":"2099-01-01T00:00:00Z"}])";
const char kDone[] = R"([{"State":"Complete","UpdatableBy":["Uefi"]}])";
// Only the controller applies these, and one asks for a system reset.
const char kDoneResetNeeded[] =
    R"([{"State":"Complete","UpdatableBy":["Bmc"]},)"
    R"({"State":"Complete","UpdatableBy":["bmc"],"Result":{"MessageId":"Zqx.1.0.SystemResetRequired"}}])";
const char kCompleted[] = "OmbrixQueuedUpdateCompleted";

class PassByState : public AutoMode, public ::testing::WithParamInterface<PassRow>
{
};

} // namespace

TEST_P(PassByState, ActsOnTheQueuedUpdateStateByMode)
{
    const PassRow& row = GetParam();
    Json::Value status;
    status["Mode"] = row.mode;
    status["OperationRequestor"] = "OS Administrator";
    Json::Value settings;
    settings["MessageID"] = row.messageId;
    settings["RequestStatus"] = "Staged";
    onController(status, settings);
    setQueue(row.entries);

    const apptest::DriverRun run = runOperation("automode");
    ASSERT_EQ(run.exitCode, 0) << driverLog();
    EXPECT_EQ(driverLogCount(kStatePrefix + std::to_string(row.state) + "."), 1) << driverLog();
    EXPECT_EQ(driverLogCount(kGuidance), row.decision == Decision::Guidance ? 1 : 0);
    const bool deployed = row.decision == Decision::Deploy || row.decision == Decision::DeployReboot;
    EXPECT_EQ(driverLogCount(kDeploying), deployed ? 1 : 0);
    EXPECT_EQ(driverLogCount(kQueueExecutor), deployed ? 1 : 0);
    EXPECT_EQ(driverLogCount(kRebootChain), row.decision == Decision::DeployReboot ? 1 : 0);
    EXPECT_EQ(driverLogCount("No action needed, firmware deployment request is empty and Ombrix queue is empty."),
              row.state == 84 ? 1 : 0);
    EXPECT_EQ(driverLogCount("No action needed, Ombrix queued firmware/software update is completed."),
              row.state == 89 ? 1 : 0);
    // A new queue of the host's administrator starts from a clean request.
    const Json::Value page = controllerPage(apptest::kSettingsPage);
    EXPECT_EQ(page["RequestStatus"].asString(), row.state == 86 ? "Idle" : "Staged");
    EXPECT_EQ(controllerPage(apptest::kStatusPage)["ServiceState"].asString(), "Running");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PassByState,
    ::testing::Values(
        PassRow{"EmptyQueueStage", "[]", "None", "autostage", 84, Decision::None},
        PassRow{"EmptyQueueDeploy", "[]", "None", "autodeploy", 84, Decision::None},
        PassRow{"EmptyQueueDeployReboot", "[]", "None", "autodeployreboot", 84, Decision::None},
        PassRow{"PendingStage", kPending, "None", "autostage", 86, Decision::Guidance},
        PassRow{"PendingDeploy", kPending, "None", "autodeploy", 86, Decision::Deploy},
        PassRow{"PendingDeployReboot", kPending, "None", "autodeployreboot", 86, Decision::DeployReboot},
        PassRow{"UnfinishedStage", kDone, "None", "autostage", 87, Decision::Guidance},
        PassRow{"UnfinishedDeploy", kDone, "None", "autodeploy", 87, Decision::Deploy},
        PassRow{"UnfinishedDeployReboot", kDone, "None", "autodeployreboot", 87, Decision::DeployReboot},
        PassRow{"InProgressStage", kInProgress, "None", "autostage", 88, Decision::Guidance},
        PassRow{"InProgressDeploy", kInProgress, "None", "autodeploy", 88, Decision::Deploy},
        PassRow{"InProgressDeployReboot", kInProgress, "None", "autodeployreboot", 88, Decision::DeployReboot},
        PassRow{"DoneStage", kDone, kCompleted, "autostage", 89, Decision::None},
        PassRow{"DoneDeploy", kDone, kCompleted, "autodeploy", 89, Decision::None},
        PassRow{"DoneDeployReboot", kDone, kCompleted, "autodeployreboot", 89, Decision::None},
        PassRow{"DoneResetNeededStage", kDoneResetNeeded, kCompleted, "autostage", 89, Decision::Guidance},
        PassRow{"DoneResetNeededDeploy", kDoneResetNeeded, kCompleted, "autodeploy", 89, Decision::Deploy},
        PassRow{"DoneResetNeededDeployReboot", kDoneResetNeeded, kCompleted, "autodeployreboot", 89,
                Decision::DeployReboot}),
    [](const ::testing::TestParamInfo<PassRow>& info) { return std::string(info.param.name); });

TEST_F(AutoMode, AFailedRecoveryEndsThePassBeforeAnyControllerWorkAndTheNextPassTriesAgain)
{
    nuvtest::writeFile(nuvtest::path("/usr/local/nuv/nuv_recovery.dat"), "");
    // A settings backup that the import rejects (a value out of range): the recovery
    // answers 1.
    nuvtest::writeFile(nuvtest::path("/usr/local/nuv/nuv_cfg_bkp.dat"), "[<POLLINGINTERVALINMINUTES>]\n1\n");
    setQueue(R"([{"State":"Pending"}])");
    // The recovery's "-set mode=autostage" (the mode it already has, with the service
    // disabled) rewrites the page as it was; only the seeded document bookkeeping goes.
    const auto content = [this] {
        Json::Value page = controllerPage(apptest::kStatusPage);
        page.removeMember("etag");
        page.removeMember("isWriteSynced");
        return page;
    };
    const Json::Value before = content();
    for (int pass = 1; pass <= 2; ++pass) {
        EXPECT_EQ(runOperation("automode").exitCode, 0);
        EXPECT_EQ(driverLogCount("Performing recovery of initialisation"), pass) << driverLog();
    }
    EXPECT_EQ(driverLogCount(kStatePrefix), 0);
    EXPECT_EQ(driverLogCount("ReadytoUse called."), 0);
    EXPECT_EQ(content(), before) << "nothing changed on the controller";
    EXPECT_TRUE(nuvtest::exists(nuvtest::path("/usr/local/nuv/nuv_recovery.dat")));
}

TEST_F(AutoMode, TheComponentLogIsDeletedOnlyAboveItsLimit)
{
    const std::string log = nuvtest::path("/var/brk/Component.log");
    for (const size_t size : {size_t{1048575}, size_t{1048576}}) {
        SCOPED_TRACE(size);
        nuvtest::writeFile(log, std::string(size, 'x'));
        // Nothing else of the pass is needed to see the trim.
        nuvtest::writeFile(nuvtest::path("/usr/local/nuv/nuv_recovery.dat"), "");
        EXPECT_EQ(runOperation("automode").exitCode, 0);
        EXPECT_EQ(nuvtest::exists(log), size <= 1048575);
    }
}

TEST_F(AutoMode, HostStatesAndTheServiceStateAreRecorded)
{
    // Letter case differs from the tool's usual answer, and the firewall is loaded only.
    nuvtest::sim::setState("esxcli", "firewall", "   Default Action: DROP\n   Enabled: false\n   LOADED: TRUE\n");
    nuvtest::sim::setState("esxcli", "maintenance_mode", "Enabled");
    Json::Value status;
    status["Mode"] = "OnDemand";
    onController(status, Json::Value());
    setQueue("[]");
    ASSERT_EQ(runOperation("automode").exitCode, 0);
    const Json::Value page = controllerPage(apptest::kStatusPage);
    EXPECT_EQ(page["ServiceState"].asString(), "Disabled");
    EXPECT_TRUE(page["IsMaintenanceModeSet"].asBool());
    EXPECT_TRUE(page["IsFirewallLoaded"].asBool());
    EXPECT_FALSE(page["IsFirewallEnabled"].asBool());
    EXPECT_EQ(document("CNUVData")["IsFirewallLoaded"], true);
    // The maintenance answer stays for the administrator, inside the host.
    const std::string staging = page["StagingDirectory"].asString();
    EXPECT_TRUE(nuvtest::exists(nuvtest::path(staging + "/nuvmaintenancemode.log"))) << staging;
    // The rest of the pass ran as usual.
    EXPECT_EQ(driverLogCount(std::string(kStatePrefix) + "84."), 1);
    // The query ran by its argument list, not through a shell.
    bool queried = false;
    for (const std::vector<std::string>& call : nuvtest::sim::calls("esxcli")) {
        queried = queried || call == std::vector<std::string>{"network", "firewall", "get"};
    }
    EXPECT_TRUE(queried);
}

TEST_F(AutoMode, ACompletedQueueSetsTheRebootOptionsBackUnlessTheyAreIfNeededOrNo)
{
    struct Row
    {
        const char* action;
        bool rewritten;
    } rows[] = {{"Never", true}, {"No", false}, {"IfNeeded", false}, {"ifneeded", true}};
    setQueue(kDone);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.action);
        Json::Value settings;
        settings["MessageID"] = kCompleted;
        settings["RebootOptions"]["Action"] = row.action;
        settings["RebootOptions"]["DelaySeconds"] = 300;
        settings["RebootOptions"]["RebootMessage"] = "later";
        onController(Json::Value(Json::objectValue), settings);
        ASSERT_EQ(runOperation("automode").exitCode, 0);
        const Json::Value options = controllerPage(apptest::kSettingsPage)["RebootOptions"];
        EXPECT_EQ(options["Action"].asString(), row.rewritten ? "IfNeeded" : row.action);
        EXPECT_EQ(options["DelaySeconds"].asInt(), row.rewritten ? 60 : 300);
        EXPECT_EQ(options["RebootMessage"].asString(), row.rewritten ? "Rebooting this server" : "later");
        EXPECT_EQ(document("CNUVSettingsData")["RebootOptions"]["Action"], options["Action"]);
    }
}

TEST_F(AutoMode, EveryPassFeedsTheHealthLogAgainAfterTheLogIsReopened)
{
    nuvtest::ScopedEnv feeder("APP_DRIVER_HEALTH_LOG", "1");
    setQueue("[]");
    ASSERT_EQ(runOperation("automode", "2").exitCode, 0);
    const std::string line = std::string(kStatePrefix) + "84.";
    ASSERT_EQ(driverLogCount(line), 2) << driverLog();
    // The second pass's feeder goes on the session token again, which the first one's
    // clean-up cleared when the log was re-opened.
    EXPECT_EQ(nuvtest::occurrences(nuvtest::healthLogTexts(control(R"({"cmd":"healthlog"})")), line), 2u)
        << driverLog();
}

TEST_F(AutoMode, TextsAnUnavailableHealthLogDidNotTakeGoWithTheNextPass)
{
    nuvtest::ScopedEnv feeder("APP_DRIVER_HEALTH_LOG", "1");
    // The first pass's feeder cannot register; the second one's can.
    fault(R"({"uri":"/phlwrite","status":500,"count":1})");
    setQueue("[]");
    ASSERT_EQ(runOperation("automode", "2").exitCode, 0);
    const std::string line = std::string(kStatePrefix) + "84.";
    ASSERT_EQ(driverLogCount(line), 2) << driverLog();
    EXPECT_EQ(nuvtest::occurrences(nuvtest::healthLogTexts(control(R"({"cmd":"healthlog"})")), line), 2u)
        << driverLog();
}

TEST_F(AutoMode, AStagingDirectoryTheRuleRefusesIsNotWhereTheMaintenanceAnswerGoes)
{
    Json::Value status;
    status["StagingDirectory"] = "/etc/cron.d";
    status["OperationRequestor"] = "ZQTrovane";
    onController(status, Json::Value());
    setQueue("[]");
    ASSERT_EQ(runOperation("automode").exitCode, 0);
    EXPECT_FALSE(nuvtest::exists(nuvtest::path("/etc/cron.d/nuvmaintenancemode.log")));
    EXPECT_TRUE(nuvtest::exists(nuvtest::path("/opt/nuv/tmp/nuvmaintenancemode.log"))) << driverLog();
}

TEST_F(AutoMode, SigtermDuringTheWaitForAnotherAgentsItemEndsTheServiceAndLeavesTheItem)
{
    // Real time: the walk polls the item every 30 s, so an exit within seconds is the stop's.
    nuvtest::ScopedEnv scale("NUV_TIME_SCALE", nullptr);
    Json::Value status;
    status["Mode"] = "autodeploy";
    status["OperationRequestor"] = "OS Administrator";
    status["PollingIntervalInMinutes"] = 60;
    status["StagingDirectory"] = kStaging;
    Json::Value settings;
    settings["RequestStatus"] = "Staged";
    onController(status, settings);
    // Every page of the pass answers, so that no retry of a missing one holds it up.
    sim().seed("/redfish/v1/systems/1/zqnuv/systeminventory", "{}");
    sim().seed("/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings",
               R"({"InstallState":{"State":"Uninitialized"}})");
    setQueue(R"([{"State":"Pending","UpdatableBy":["Bmc"],"Filename":"bmc.fw"}])");
    startService();
    ASSERT_TRUE(waitForDriverLog("Wait for the component bmc.fw to be updated", 120000)) << driverLog();
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(static_cast<pid_t>(service().processId()), SIGTERM), 0);
    const int exitStatus = waitForService();
    // About a tenth of a second when the machine is idle; the rest is for a loaded one.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count(),
              3000);
    EXPECT_EQ(exitStatus, 0) << driverLog();
    EXPECT_EQ(driverLogCount("The service is stopping; the wait for /redfish/v1/UpdateService/UpdateTaskQueue/1 ends"),
              1)
        << driverLog();
    // The item as the controller left it, and no message id of a finished walk.
    EXPECT_EQ(controllerPage("/redfish/v1/UpdateService/UpdateTaskQueue/1")["State"].asString(), "Pending");
    int patches = 0;
    for (const Json::Value& entry : newRequests()) {
        patches += entry["method"].asString() == "PATCH" &&
                           entry["path"].asString() == "/redfish/v1/UpdateService/UpdateTaskQueue/1"
                       ? 1
                       : 0;
    }
    EXPECT_EQ(patches, 0);
    const std::string messageId = controllerPage(apptest::kSettingsPage)["MessageID"].asString();
    EXPECT_NE(messageId, kCompleted);
    EXPECT_NE(messageId, "OmbrixQueuedUpdateRebootRequired");
}

TEST_F(AutoMode, ALaterPassTakesThePagesInAgainOnlyWhenTheyChangedOnTheController)
{
    setQueue("[]");
    const std::string gate = nuvtest::path("/opt/nuv/tmp/pass-gate");
    nuvtest::ScopedEnv gated("APP_DRIVER_PASS_GATE", gate.c_str());
    const char kSync[] = "Inside syncFromRVX\n";
    const struct
    {
        const char* name;
        const char* modeBetween; // null: the controller's pages stay as they are
        const char* serviceState;
        int syncs; // of the second pass
    } rows[] = {
        {"unchanged", nullptr, "Running", 1},
        // The version check sees the page's new ETag, so the pass stores the new mode's state.
        {"changed", "ondemand", "Disabled", 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Json::Value status;
        status["Mode"] = "autostage";
        onController(status, Json::Value());
        QProcess driver;
        driver.start(QString::fromStdString(program()), {QStringLiteral("automode"), QStringLiteral("2")});
        ASSERT_TRUE(nuvtest::waitUntil([&] { return nuvtest::exists(gate + ".waiting"); }, 120000)) << driverLog();
        std::remove((gate + ".waiting").c_str());
        const int before = driverLogCount(kSync);
        if (row.modeBetween != nullptr) {
            status["Mode"] = row.modeBetween;
            onController(status, Json::Value());
        }
        nuvtest::writeFile(gate, "");
        ASSERT_TRUE(driver.waitForFinished(120000));
        EXPECT_EQ(driverLogCount(kSync) - before, row.syncs) << driverLog();
        EXPECT_EQ(controllerPage(apptest::kStatusPage)["ServiceState"].asString(), row.serviceState);
    }
}

TEST_F(AutoMode, AnIdlePassAgainstAHealthyControllerWarnsOfNothing)
{
    // The pages a registered program finds on its controller: its inventory as it
    // published it and the appliance's page without a request.
    sim().seed("/redfish/v1/systems/1/zqnuv/systeminventory",
               R"({"@odata.id":"/redfish/v1/Systems/1/zqnuv/systeminventory/",)"
               R"("@odata.context":"/redfish/v1/$metadata#nuv.nuv/"})");
    sim().seed("/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings",
               R"({"BaselineUri":"","InstallType":"FirmwareOnly","InstallState":{"State":"Uninitialized"}})");
    Json::Value status;
    status["Mode"] = "autostage";
    onController(status, Json::Value());
    setQueue("[]");
    ASSERT_EQ(runOperation("automode").exitCode, 0);
    ASSERT_EQ(driverLogCount(std::string(kStatePrefix) + "84."), 1) << driverLog();
    EXPECT_EQ(driverLogCount("[ERROR]"), 0) << driverLog();
    EXPECT_EQ(driverLogCount("[WARN]"), 0) << driverLog();
}

TEST_F(AutoMode, AnOnDemandRequestIsVerifiedOnceTheHostRebooted)
{
    // What the deployment left: the staged baseline with the update manager, and the
    // inventory on the controller.
    const std::string staging = nuvtest::path("/opt/nuv/tmp/stagingdirectory");
    nuvtest::xup::install(staging, true);
    for (const char* name : {"zqoncfg", "libzqoncfg64.so", "xup_service_x64", "gatherlogs.sh", "ombrixrest",
                             "ombrixrest_tunl.so", "redfish.conf"}) {
        nuvtest::writeFile(staging + "/x64/" + name, "x");
    }
    nuvtest::writeFile(staging + "/xup821_b17.txt", "build");
    nuvtest::writeFile(staging + "/fw1.zip", "component");
    nuvtest::writeFile(nuvtest::path("/dev/urandom"), nuvtest::pseudoRandomBytes(4096, 7));
    nuvtest::xup::setState("verify", "combined",
                           "<?xml version=\"1.0\"?>\n<combinedreport><updatetobeappliedreport><system></system>"
                           "</updatetobeappliedreport></combinedreport>\n");
    sim().seed("/redfish/v1/systems/1/zqnuv/systeminventory",
               R"({"ComponentInventory":[{"ComponentFileName":"fw1.zip","DeploymentResult":"SuccessRebootRequired"}],
                    "NodeStatus":"SuccessRebootRequired","@odata.id":"/redfish/v1/systems/1/zqnuv/systeminventory"})");
    setQueue("[]");

    const char kVerifying[] = "The host rebooted since the deployment; verifying the activation";
    struct Row
    {
        const char* name;
        const char* mode;
        const char* verify;
        const char* state;
        int recordedBefore; // seconds before the host's boot
        bool verified;
        const char* record = nullptr; // "LastBootUptime" instead
    };
    const Row rows[] = {
        {"the request waits, the host rebooted", "ondemand", "autoVerify", "InstalledPendingReboot", 600, true},
        // A deploy that could not read the uptime recorded nothing: a boot before any.
        {"nothing recorded", "ondemand", "autoVerify", "InstalledPendingReboot", 0, true, ""},
        {"None recorded", "ondemand", "autoVerify", "Activating", 0, true, "None"},
        {"activating, the host rebooted", "OnDemand", "autoverify", "Activating", 600, true},
        {"no reboot since the deployment", "ondemand", "autoVerify", "InstalledPendingReboot", -600, false},
        {"another mode", "autodeploy", "autoVerify", "InstalledPendingReboot", 600, false},
        {"no automatic verification asked", "ondemand", "noAutoVerify", "InstalledPendingReboot", 600, false},
        {"another state", "ondemand", "autoVerify", "Staged", 600, false},
    };
    int verifications = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QDateTime boot = CBootTime::lastBoot();
        ASSERT_TRUE(boot.isValid());
        Json::Value status;
        status["Mode"] = row.mode;
        status["OperationRequestor"] = "OS Administrator";
        status["StagingDirectory"] = "/opt/nuv/tmp/stagingdirectory";
        status["Verify"] = row.verify;
        status["LastBootUptime"] = row.record != nullptr
                                       ? std::string(row.record)
                                       : CBootTime::recordText(boot.addSecs(-row.recordedBefore)).toStdString();
        Json::Value settings;
        settings["RequestStatus"] = row.state;
        settings["MessageID"] = "None";
        settings["SaveLogs"] = false;
        onController(status, settings);

        ASSERT_EQ(runOperation("automode").exitCode, 0) << driverLog();
        verifications += row.verified ? 1 : 0;
        EXPECT_EQ(driverLogCount(kVerifying), verifications) << driverLog();
        const Json::Value page = controllerPage(apptest::kSettingsPage);
        EXPECT_EQ(page["RequestStatus"].asString(), row.verified ? "Activated" : row.state);
        EXPECT_EQ(controllerPage(apptest::kStatusPage)["Verify"].asString(), row.verified ? "noVerify" : row.verify);
        // The rest of the pass ran as usual.
        EXPECT_GE(driverLogCount(kStatePrefix), 1);
    }
}

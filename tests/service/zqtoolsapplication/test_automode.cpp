// The auto-mode decision and the auto-mode pass, run in the application driver against
// the simulated controller with the real adapter; the deploy executors of this build are
// the not-available ones, so a deploy shows as that executor's answer.
#include "apptest.h"

#include "jsontext.h"

#include <gtest/gtest.h>

#include <string>

using apptest::AppTest;

namespace {

const char kDeploying[] = "Performing deployment";
// What the task-queue executor of this build says when it runs.
const char kQueueExecutor[] = "The controller task-queue update is not available in this build";
// Only "DEPLOYREBOOT" writes "Verify".
const char kRebootChain[] = "successfully set verify field to autoverify";
const char kGuidance[] = "Execute deploy or deployreboot command to deploy the components in the task queue";
const char kStatePrefix[] = "Mode of update is detected as ";

class AutoMode : public AppTest
{
protected:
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
        {"autodeployreboot", "ZQTrovane", "InstalledPendingReboot", 1, 5, nullptr},
        {"autodeploy", "os administrator", "Idle", 1, 4, nullptr},
        {"autodeploy", "ZQTrovane", "scheduled", 1, 4, nullptr},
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

// "nuv -stage" while the update manager's service runs on the host: refused with 50, the
// request left as it was. The service is the stand-in idling under its service's name.
#include "stagehost.h"

#include "nuvtest.h"

#include <gtest/gtest.h>

using stagehost::StageHost;

TEST(StageRunning, ARunningUpdateManagerRefusesTheStage)
{
    StageHost host;
    host.useBaseline("b1");
    host.runUpdateManagerService();
    const nuvtest::E2eHost::Run run = host.stage();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.console, "An instance of XUP is already running. Staging not allowed\n");
    const Json::Value settings = host.page(stagehost::kSettingsPage);
    EXPECT_EQ(settings["RequestStatus"].asString(), "Pending");
    EXPECT_EQ(settings["MessageID"].asString(), "None");
    EXPECT_EQ(host.additional(), "NUV.6.6.0.XupRunningInstanceFound");
}

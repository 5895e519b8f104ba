// A deploy of a request still "Pending", run by the installed program: it stages a
// baseline made by sim/xup/mkbaseline.sh through the controller's virtual DVD, installs it
// with the update manager the stage copied (the stand-in) and reboots through the esxcli
// stand-in.
#include "stagehost.h"

#include "nuvtest.h"
#include "simhost.h"
#include "xupstandin.h"

#include <gtest/gtest.h>

#include <algorithm>

using stagehost::StageHost;

namespace {

bool has(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

int reboots()
{
    const std::string file = nuvtest::sim::stateDir("esxcli") + "/reboots";
    return nuvtest::exists(file) ? std::stoi(nuvtest::readFile(file)) : 0;
}

std::vector<std::string> calledOperations()
{
    std::vector<std::string> operations;
    for (const nuvtest::xup::Call& call : nuvtest::xup::calls()) {
        operations.push_back(call.get("operation"));
    }
    return operations;
}

bool called(const char* operation)
{
    const std::vector<std::string> operations = calledOperations();
    return std::find(operations.begin(), operations.end(), operation) != operations.end();
}

class DeployBaseline : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!StageHost::canMount()) {
            GTEST_SKIP() << "the host's mounts need /dev/fuse";
        }
        m_host.useBaseline("b1");
        nuvtest::xup::setState(
            "deploy", "installdetails",
            "<InstallDetails><NodeReturnCode>1</NodeReturnCode><ComponentCount>1</ComponentCount><ComponentResults>"
            "<Component><ComponentName>alpha-1.0-1.noarch.rpm</ComponentName><IsComponentSuccess>true"
            "</IsComponentSuccess><ComponentReturnCode>SuccessRebootRequired</ComponentReturnCode>"
            "<InstalledVersion>1.0</InstalledVersion><PreviousVersion>0.9</PreviousVersion></Component>"
            "</ComponentResults></InstallDetails>");
    }
    std::string state() { return m_host.page(stagehost::kSettingsPage)["RequestStatus"].asString(); }

    StageHost m_host;
};

} // namespace

TEST_F(DeployBaseline, APendingBaselineIsStagedDeployedAndTheHostRebooted)
{
    const nuvtest::E2eHost::Run run = m_host.run({"-deployreboot"});
    EXPECT_TRUE(has(run.console, "Staging in progress...")) << run.console;
    EXPECT_TRUE(has(run.console, "Staged 3 components to [/opt/nuv/tmp/stagingdirectory]")) << run.console;
    EXPECT_TRUE(has(run.console, "Reboot required")) << run.console;
    EXPECT_EQ(state(), "Activating") << run.console << run.log;
    EXPECT_EQ(m_host.page(stagehost::kSettingsPage)["MessageID"].asString(), "Success");
    EXPECT_TRUE(called("stage"));
    EXPECT_TRUE(called("deploy")) << "the staged update manager installs";
    EXPECT_EQ(reboots(), 1);
    EXPECT_FALSE(m_host.dvdInserted()) << "ejected after the stage";
    EXPECT_EQ(m_host.page(stagehost::kStatusPage)["LastBootUptime"].asString().size(), 14u);
    EXPECT_EQ(run.exitCode, 0) << run.console;
}

// The stage's own ending for "AutoStage" with deploying allowed is never reached through a
// deploy: the deploy's admission asks for the higher mode before anything is staged.
TEST_F(DeployBaseline, InAutoStageWithDeployAllowedTheDeployStagesNothing)
{
    m_host.patchStatus(R"({"Mode":"AutoStage"})");
    m_host.patchSettings(R"({"UpdateSubOperationAllowed":"StageAndDeploy"})");
    const nuvtest::E2eHost::Run run = m_host.run({"-deploy"});
    EXPECT_EQ(state(), "Pending") << run.console << run.log;
    EXPECT_EQ(m_host.page(stagehost::kSettingsPage)["MessageID"].asString(), "HigherNUVModeIsNeeded");
    EXPECT_TRUE(calledOperations().empty()) << "no update manager ran";
    EXPECT_FALSE(m_host.dvdInserted());
    EXPECT_EQ(reboots(), 0);
    EXPECT_NE(run.exitCode, 0);
}

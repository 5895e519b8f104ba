// "DEPLOY" of a staged baseline and "VERIFY" run by the installed program, the way an
// administrator runs them, against the simulated controller, the stand-in update
// manager in the staging directory and the esxcli stand-in.
#include "apptokenfile.h"
#include "cnuvappidentity.h"
#include "controllertest.h"
#include "e2ehost.h"
#include "jsontext.h"
#include "simhost.h"
#include "xupstandin.h"

#include <QDateTime>

#include <cstdio>

#include <gtest/gtest.h>

using controllertest::kInventoryPage;
using controllertest::kSettingsPage;
using controllertest::kStatusPage;

namespace {

bool has(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

class DeployCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        nuvtest::OmbrixSim& sim = m_host.sim();
        sim.seed("/redfish/v1/Managers", R"({"Members":[]})");
        sim.seed("/redfish/v1/Managers/1", R"({"Id":"1"})");
        const std::string id = CNuvAppIdentity::appId();
        sim.control(R"({"cmd":"app-account-add","hostAppId":")" + id + R"(","hostAppName":")" +
                    CNuvAppIdentity::appName() + R"(","token":")" + nuvtest::AppTokenFile::kSeedToken + R"("})");
        nuvtest::AppTokenFile::writeRecord({{id, nuvtest::AppTokenFile::kSeedToken}}, CNuvAppIdentity::secret());

        // What the stage left: the update manager, its files and the one component.
        const std::string staging = nuvtest::path("/opt/nuv/tmp/stagingdirectory");
        nuvtest::xup::install(staging, true);
        for (const char* name : {"zqoncfg", "libzqoncfg64.so", "xup_service_x64", "gatherlogs.sh", "ombrixrest",
                                 "ombrixrest_tunl.so", "redfish.conf"}) {
            nuvtest::writeFile(staging + "/x64/" + name, "x");
        }
        nuvtest::writeFile(staging + "/xup821_b17.txt", "build");
        nuvtest::writeFile(staging + "/fw1.zip", "component");
        nuvtest::makeDirs(nuvtest::path("/opt/nuv/tmp/logs"));
        nuvtest::xup::setState(
            "deploy", "installdetails",
            "<InstallDetails><NodeReturnCode>1</NodeReturnCode><ComponentCount>1</ComponentCount><ComponentResults>"
            "<Component><ComponentName>fw1.zip</ComponentName><IsComponentSuccess>true</IsComponentSuccess>"
            "<ComponentReturnCode>SuccessRebootRequired</ComponentReturnCode><InstalledVersion>2.0</InstalledVersion>"
            "<PreviousVersion>1.0</PreviousVersion></Component></ComponentResults></InstallDetails>");
        nuvtest::xup::setState("verify", "combined",
                               "<?xml version=\"1.0\"?>\n<combinedreport><updatetobeappliedreport><system></system>"
                               "</updatetobeappliedreport></combinedreport>\n");
    }
    std::string pageMember(const char* uri, const char* member)
    {
        return nuvtest::parseJson(m_host.sim().resource(uri))["body"][member].asString();
    }

    // The program's pages published, and a staged request an administrator deploys.
    void stagedRequest()
    {
        nuvtest::E2eHost::Run run = m_host.run({"-isselfupdate"});
        ASSERT_EQ(run.exitCode, 1) << run.console;
        m_host.sim().patch(kStatusPage, R"({"StagingDirectory":"/opt/nuv/tmp/stagingdirectory","Mode":"ondemand",
                                             "OperationRequestor":"OS Administrator"})");
        m_host.sim().patch(kSettingsPage, R"({"RequestStatus":"Staged","UpdateSubOperationAllowed":"Ignore",
                                               "SaveLogs":false,"EnableOmbrixQueuedUpdates":true})");
        m_host.sim().seed(kInventoryPage,
                          R"({"@odata.id":"/redfish/v1/systems/1/zqnuv/systeminventory","NodeStatus":"ReadyToDeploy",
                "ComponentInventory":[{"ComponentFileName":"fw1.zip","DeploymentResult":"ReadyToDeploy"}]})");
        // The one-shot road builds a deploy only when the queue holds work (a finished entry
        // of the controller's firmware: a pending one would start a new, clean request).
        m_host.sim().control(R"({"cmd":"task-queue","entries":[{"State":"Complete","UpdatableBy":["Uefi"]}]})");
    }

    nuvtest::E2eHost m_host;
    // Only the case's own processes count as a running update manager.
    nuvtest::sim::ScopedCaseProcesses m_processes;
};

} // namespace

TEST_F(DeployCommands, AStagedBaselineIsDeployedThenVerified)
{
    stagedRequest();
    nuvtest::E2eHost::Run run = m_host.run({"-deploy"});
    EXPECT_EQ(run.exitCode, 0) << run.console << run.log;
    EXPECT_TRUE(has(run.console, "Deployment successful\nReboot required\n")) << run.console;
    EXPECT_TRUE(has(run.console, "nuv_deploy_results.txt")) << run.console;
    EXPECT_EQ(pageMember(kSettingsPage, "RequestStatus"), "InstalledPendingReboot");
    EXPECT_EQ(pageMember(kStatusPage, "LastBootUptime").size(), 14u);
    EXPECT_EQ(pageMember(kStatusPage, "Verify"), "autoVerify");
    EXPECT_TRUE(nuvtest::exists(nuvtest::path("/opt/nuv/tmp/logs/nuv_deploy_results.txt")));

    // The host rebooted since: its boot (the stand-in's hour of uptime) lies ten minutes
    // after the one the deploy recorded.
    const QDateTime recorded = QDateTime::currentDateTime().addSecs(-3600 - 600);
    m_host.sim().patch(kStatusPage, R"({"LastBootUptime":")" +
                                        recorded.toString(QStringLiteral("yyyyMMddhhmmss")).toStdString() + R"("})");
    run = m_host.run({"-verify"});
    EXPECT_EQ(run.exitCode, 0) << run.console;
    EXPECT_TRUE(has(run.console, "Verification successful")) << run.console;
    EXPECT_EQ(pageMember(kSettingsPage, "RequestStatus"), "Activated");
    EXPECT_EQ(pageMember(kStatusPage, "Verify"), "noVerify");
    EXPECT_EQ(
        nuvtest::parseJson(m_host.sim().resource(kInventoryPage))["body"]["ComponentInventory"][0]["DeploymentResult"]
            .asString(),
        "Success");

    run = m_host.run({"-verify"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(has(run.console, "Verify command is not allowed as verification is already performed")) << run.console;
}

// The deploy could not read the host's uptime and recorded no boot: that counts as a boot
// before any, so after the reboot the request is verified instead of waiting for
// "-verify force".
TEST_F(DeployCommands, ADeployThatCouldNotReadTheUptimeIsVerifiedAfterTheReboot)
{
    stagedRequest();
    nuvtest::sim::setState("esxcli", "exit.system_stats_uptime_get", "1");
    nuvtest::E2eHost::Run run = m_host.run({"-deploy"});
    EXPECT_EQ(run.exitCode, 0) << run.console << run.log;
    EXPECT_EQ(pageMember(kSettingsPage, "RequestStatus"), "InstalledPendingReboot");
    EXPECT_EQ(pageMember(kStatusPage, "LastBootUptime"), "");

    // The host is back with a readable uptime.
    std::remove((nuvtest::sim::stateDir("esxcli") + "/exit.system_stats_uptime_get").c_str());
    run = m_host.run({"-verify"});
    EXPECT_EQ(run.exitCode, 0) << run.console << run.log;
    EXPECT_TRUE(has(run.console, "Verification successful")) << run.console;
    EXPECT_FALSE(has(run.console, "Requires reboot")) << run.console;
    EXPECT_EQ(pageMember(kSettingsPage, "RequestStatus"), "Activated");
    EXPECT_EQ(pageMember(kStatusPage, "Verify"), "noVerify");
    EXPECT_EQ(pageMember(kStatusPage, "LastBootUptime").size(), 14u);
}

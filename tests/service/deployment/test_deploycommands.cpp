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

#include <thread>

using controllertest::kInventoryPage;
using controllertest::kSettingsPage;
using controllertest::kStatusPage;

namespace {

bool has(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

const char kOneShotRefusal[] = "Another Instance of iNUV ondemand instance is running already / update through iNUV "
                               "is happening in background. Please retry the command later\n";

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

// The self-update road: while the deploy waits for the update manager, which installs the
// program's new version, that version's installer records the update manager's process and
// runs the deploy finish, which waits for it too. Nothing holds those back; another deploy
// or a stage is refused until the first deploy ends.
TEST_F(DeployCommands, TheSelfUpdatesDeployFinishRunsWhileTheDeployWaits)
{
    stagedRequest();
    nuvtest::xup::setState("deploy", "steps", "await installed\n");
    nuvtest::E2eHost::Run deploy;
    std::thread first([&] { deploy = m_host.run({"-deploy"}); });
    std::string pid;
    const bool installing = nuvtest::waitUntil(
        [&] {
            for (const nuvtest::xup::Call& call : nuvtest::xup::calls()) {
                if (call.get("operation") == "deploy") {
                    pid = call.get("pid");
                }
            }
            return !pid.empty();
        },
        120000);
    std::vector<nuvtest::E2eHost::Run> meanwhile;
    nuvtest::E2eHost::Run finish;
    bool finishWaited = false;
    if (installing) {
        for (const char* command : {"-deploy", "-stage", "-status"}) {
            meanwhile.push_back(m_host.run({command}));
        }
        // What the new version's installation leaves for its deploy finish: the program's
        // document names the update manager, and the recovery file asks for the finish.
        const std::string document = nuvtest::path("/opt/nuv/vital/CNUVData.json");
        Json::Value program = nuvtest::parseJson(nuvtest::readFile(document));
        program["IsSelfUpdate"] = true;
        program["ZQXUPPID"] = std::stoi(pid);
        nuvtest::writeFile(document, nuvtest::compactJson(program), 0600);
        nuvtest::writeFile(nuvtest::path("/usr/local/nuv/nuv_recovery.dat"), "");
        std::thread second([&] { finish = m_host.run({"-deployfinish", "nuvreturncode=1"}); });
        finishWaited = nuvtest::waitUntil(
            [&] { return nuvtest::occurrences(m_host.logFile(), "Waiting for XUP to exit") > 0; }, 60000);
        nuvtest::xup::openGate("installed");
        second.join();
    }
    nuvtest::xup::openGate("installed");
    first.join();
    ASSERT_TRUE(installing) << deploy.console << deploy.log;

    ASSERT_EQ(meanwhile.size(), 3u);
    EXPECT_EQ(meanwhile[0].console, kOneShotRefusal);
    EXPECT_EQ(meanwhile[0].exitCode, 1);
    EXPECT_EQ(meanwhile[1].console, kOneShotRefusal);
    EXPECT_EQ(meanwhile[2].exitCode, 0) << meanwhile[2].console;
    EXPECT_TRUE(finishWaited) << finish.console << finish.log;
    EXPECT_TRUE(has(finish.console, "Deployment in progress...")) << finish.console;
    EXPECT_FALSE(has(finish.console, "Another Instance")) << finish.console;
    EXPECT_EQ(pageMember(kStatusPage, "IsSelfUpdate"), "false");
    EXPECT_EQ(pageMember(kStatusPage, "ZQXUPPID"), "0");
    EXPECT_EQ(deploy.exitCode, 0) << deploy.console << deploy.log;
    EXPECT_EQ(pageMember(kSettingsPage, "RequestStatus"), "InstalledPendingReboot");
}

// The stage as the factory's chains build it, run against the simulated controller: the
// "STAGE" command in task-queue mode, which the one-shot road never builds, and the stage
// companion of the deploy chain on an offline host with a baseline from mkbaseline.sh.
#include "factorytest.h"

#include "baseline.h"
#include "cinstallcommandexecutor.h"
#include "commandid.h"
#include "cstagecommandexecutor.h"
#include "namespacename.h"
#include "nuvtest.h"
#include "simhost.h"

#include <filesystem>

using namespace factorytest;
using controllertest::kSettingsPage;

namespace {

namespace fs = std::filesystem;

const char kStaging[] = "/opt/nuv/tmp/stagingdirectory";

class StageChains : public FactoryTest
{
protected:
    void setPage(const QString& name, const char* member, const char* value)
    {
        ASSERT_EQ(facade().setString(name, QString::fromUtf8(member), QString::fromUtf8(value)), 0) << member;
    }
    static int run(const E& executor, std::string& printed)
    {
        int result = -1;
        printed = nuvtest::captureStdout([&] { result = executor->execute(); });
        return result;
    }
    static std::string staging() { return nuvtest::path(kStaging); }

    nuvtest::sim::ScopedSimPath m_path;
    nuvtest::sim::ScopedCaseProcesses m_processes; // the state check sees this case's processes only
};

} // namespace

TEST_F(StageChains, InTaskQueueModeTheStageOnlyEmptiesTheStagingDirectory)
{
    nuvtest::writeFile(staging() + "/x64/xup_bin_x64", "x");
    setPage(NamespaceName::ZQNUV, "StagingDirectory", kStaging);
    setPage(NamespaceName::Settings, "RequestStatus", "Installing");
    newRequests();
    std::string printed;
    EXPECT_EQ(run(build(CMD_STAGE, {}, true), printed), 1);
    EXPECT_EQ(nuvtest::entriesOf(staging()), std::vector<std::string>{".nuvstaging"}) << "emptied, still the program's";
    EXPECT_EQ(page(kSettingsPage)["RequestStatus"].asString(), "Installing");
    EXPECT_EQ(count(newRequests(), "PATCH", kSettingsPage), 0) << "no state written";
    EXPECT_TRUE(logged("Ombrix queued updates mode is enabled, staging operation is not required"));
    EXPECT_EQ(printed, "") << "a service's executor prints nothing";
}

// The repository ships no trust files, so the chain's own verifier refuses the image's
// update manager; what matters is that the companion runs the whole road with the chain's
// cleaner and verifier, and quietly.
TEST_F(StageChains, TheDeployChainsCompanionStagesQuietlyWithTheChainsCleanerAndVerifier)
{
    nuvtest::Baseline::Options options;
    options.iso = false;
    nuvtest::writeFile(nuvtest::path("/cfg/nuv_cfg.dat"), "ombrixusername=admin\n");
    options.nuvCfgs = {{"9", nuvtest::path("/cfg/nuv_cfg.dat")}};
    const nuvtest::Baseline baseline("b1", options);
    nuvtest::makeDirs(nuvtest::path("/mnt/boot"));
    fs::copy(baseline.dir() + "/tree", nuvtest::path("/mnt/boot"), fs::copy_options::recursive);
    nuvtest::writeFile(staging() + "/left-over.rpm", "old");
    setPage(NamespaceName::ZQNUV, "StagingDirectory", kStaging);
    setPage(NamespaceName::ZQNUV, "Mode", "autostage");
    setPage(NamespaceName::Settings, "OperationMode", "Offline");
    setPage(NamespaceName::Settings, "RequestStatus", "Pending");
    setPage(NamespaceName::Settings, "UpdateSubOperationAllowed", "StageAndDeploy");
    setPage(NamespaceName::Settings, "UriBaseline", baseline.address().c_str());

    const E deploy = build(CMD_DEPLOY, {}, false);
    const E stage = get(deploy, EXECUTOR_MEMBER(CInstallCommandExecutor, m_stageExecutor));
    std::string printed;
    EXPECT_EQ(run(stage, printed), 73);
    EXPECT_EQ(printed, "");
    const Json::Value settings = page(kSettingsPage);
    EXPECT_EQ(settings["RequestStatus"].asString(), "StageFailed");
    EXPECT_EQ(settings["MessageID"].asString(), "XUPSecurityVerficationFailed");
    EXPECT_TRUE(logged("ISO already mounted in Offline Mode."));
    EXPECT_TRUE(logged("Successfully cleared staging directory after XUP signature verify failure"));
    EXPECT_EQ(nuvtest::entriesOf(staging()), std::vector<std::string>{".nuvstaging"}) << "cleared before and after";
    EXPECT_TRUE(fs::exists(nuvtest::path("/mnt/boot/packages/x64/xup_bin_x64"))) << "the image is never touched";
    EXPECT_EQ(nuvtest::readFile(nuvtest::path("/mnt/boot/packages/zqnuv-1.0.1-9.linux.x86_64_conf/nuv_cfg.dat")),
              "ombrixusername=admin\n");
}

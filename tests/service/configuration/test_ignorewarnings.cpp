// "nuv -set ignorewarnings=true" takes effect: the program's own document keeps it, the
// settings backup says so, a later settings write leaves it on the controller, and the
// deploy hands the update manager "-ignore_warnings" (the stage does not).
#include "stagehost.h"

#include "nuvtest.h"
#include "xupstandin.h"

#include <gtest/gtest.h>

#include <algorithm>

using stagehost::StageHost;

namespace {

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The arguments of the update manager's calls of the operation, each call's joined.
std::vector<std::string> argumentsOf(const char* operation)
{
    std::vector<std::string> calls;
    for (const nuvtest::xup::Call& call : nuvtest::xup::calls()) {
        if (call.get("operation") == operation) {
            std::string joined;
            for (const std::string& argument : call.args()) {
                joined += argument + " ";
            }
            calls.push_back(joined);
        }
    }
    return calls;
}

} // namespace

TEST(IgnoreWarnings, TheSettingReachesTheUpdateManagersDeployAndStays)
{
    if (!StageHost::canMount()) {
        GTEST_SKIP() << "the host's mounts need /dev/fuse";
    }
    StageHost host;
    host.useBaseline("b1");
    nuvtest::xup::setState(
        "deploy", "installdetails",
        "<InstallDetails><NodeReturnCode>0</NodeReturnCode><ComponentCount>1</ComponentCount><ComponentResults>"
        "<Component><ComponentName>alpha-1.0-1.noarch.rpm</ComponentName><IsComponentSuccess>true"
        "</IsComponentSuccess><ComponentReturnCode>Success</ComponentReturnCode>"
        "<InstalledVersion>1.0</InstalledVersion><PreviousVersion>0.9</PreviousVersion></Component>"
        "</ComponentResults></InstallDetails>");
    const auto ignoring = [&host] { return host.page(stagehost::kSettingsPage)["IgnoreWarnings"].asBool(); };
    const std::string document = nuvtest::path("/opt/nuv/vital/CNUVSettingsData.json");
    const std::string backup = nuvtest::path("/opt/nuv/vital/backup_cfg.dat");

    nuvtest::E2eHost::Run run = host.run({"-set", "ignorewarnings=true"});
    ASSERT_EQ(run.exitCode, 0) << run.console << run.log;
    EXPECT_TRUE(ignoring());
    EXPECT_TRUE(has(nuvtest::readFile(document), "\"IgnoreWarnings\":true")) << nuvtest::readFile(document);
    EXPECT_TRUE(has(nuvtest::readFile(backup), "[<IGNOREWARNINGS>]\ntrue\n")) << nuvtest::readFile(backup);

    // The next whole settings write takes the program's own document as it stands.
    run = host.run({"-set", "savelogs=true"});
    ASSERT_EQ(run.exitCode, 0) << run.console << run.log;
    EXPECT_TRUE(ignoring()) << "the next settings write keeps it";
    EXPECT_TRUE(has(nuvtest::readFile(backup), "[<IGNOREWARNINGS>]\ntrue\n")) << nuvtest::readFile(backup);

    run = host.run({"-deploy"});
    const std::vector<std::string> stages = argumentsOf("stage");
    const std::vector<std::string> deploys = argumentsOf("deploy");
    ASSERT_FALSE(stages.empty()) << run.console << run.log;
    ASSERT_EQ(deploys.size(), 1u) << run.console << run.log;
    EXPECT_TRUE(has(deploys.front(), "-ignore_warnings ")) << deploys.front();
    EXPECT_FALSE(has(stages.front(), "-ignore_warnings")) << stages.front();
    EXPECT_TRUE(ignoring()) << "the deploy's writes keep it";

    // Switched off again, the deploy goes without it.
    run = host.run({"-set", "ignorewarnings=false"});
    ASSERT_EQ(run.exitCode, 0) << run.console << run.log;
    EXPECT_FALSE(ignoring());
    EXPECT_TRUE(has(nuvtest::readFile(document), "\"IgnoreWarnings\":false"));
}

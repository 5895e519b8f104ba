// Two one-shot commands of a baseline request at once, as two administrators (or a script
// and an administrator) start them: the built program against the simulated controller,
// the stand-in update manager and a baseline of sim/xup/mkbaseline.sh.
#include "stagehost.h"

#include "nuvtest.h"
#include "xupstandin.h"

#include <gtest/gtest.h>

#include <thread>

using stagehost::StageHost;

namespace {

const char kRefusal[] = "Another Instance of iNUV ondemand instance is running already / update through iNUV is "
                        "happening in background. Please retry the command later\n";

} // namespace

// The second stage, started while the first one's update manager takes the inventory, is
// refused before it touches anything: the controller never sees the request fail.
TEST(OneShotInstances, ASecondStageWaitsItsTurn)
{
    if (!StageHost::canMount()) {
        GTEST_SKIP() << "the host's mounts need /dev/fuse";
    }
    StageHost host;
    host.useBaseline("b1");
    nuvtest::xup::setState("stage", "steps", "await second-refused\n");
    nuvtest::E2eHost::Run first;
    std::thread firstStage([&] { first = host.stage(); });
    const bool inventoryRuns = nuvtest::waitUntil(
        [] {
            for (const nuvtest::xup::Call& call : nuvtest::xup::calls()) {
                if (call.get("operation") == "stage") {
                    return true;
                }
            }
            return false;
        },
        120000);
    nuvtest::E2eHost::Run second;
    size_t callsMeanwhile = 0;
    if (inventoryRuns) {
        const size_t before = nuvtest::xup::calls().size();
        second = host.stage();
        callsMeanwhile = nuvtest::xup::calls().size() - before;
    }
    nuvtest::xup::openGate("second-refused");
    firstStage.join();
    ASSERT_TRUE(inventoryRuns) << first.console << first.log;

    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.console, kRefusal);
    EXPECT_EQ(second.log.find("Arguments="), std::string::npos) << second.log;
    EXPECT_EQ(callsMeanwhile, 0u) << "the second stage ran no update manager";

    EXPECT_EQ(first.exitCode, 0) << first.console;
    EXPECT_EQ(host.page(stagehost::kSettingsPage)["RequestStatus"].asString(), "Staged");
    EXPECT_EQ(host.sim().requestLog().find("StageFailed"), std::string::npos) << "no failure was ever written";

    // Its turn has come now.
    const nuvtest::E2eHost::Run again = host.stage();
    EXPECT_NE(again.console, kRefusal);
    EXPECT_NE(again.log.find("Arguments=-stage"), std::string::npos);
}

// "nuv -stage" ended from the terminal (Ctrl-C, or the terminal closed) while the update
// manager takes the inventory: the request stays "Staging" with the image inserted and
// mounted. The administrator sets the request "Pending" again and stages once more, which
// must end as any stage does, the image ejected and nothing left mounted.
#include "stagehost.h"

#include "nuvtest.h"
#include "xupstandin.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <unistd.h>

using stagehost::StageHost;

namespace {

const char kOwnMountPoint[] = "/media/zqnuvvmediaiso";

// The mount table's mount points below the case's root.
std::vector<std::string> mountsBelowTheRoot()
{
    std::vector<std::string> found;
    std::ifstream table("/proc/mounts");
    std::string source;
    std::string target;
    std::string rest;
    while (table >> source >> target && std::getline(table, rest)) {
        if (target.rfind(nuvtest::root() + "/", 0) == 0) {
            found.push_back(target);
        }
    }
    return found;
}

// A failed case leaves no mount behind, which would keep its root from going.
struct UnmountAtTheEnd
{
    ~UnmountAtTheEnd()
    {
        for (const std::string& target : mountsBelowTheRoot()) {
            (void)std::system(("fusermount -u '" + target + "' >/dev/null 2>&1").c_str());
        }
    }
};

bool stageRunStarted()
{
    for (const nuvtest::xup::Call& call : nuvtest::xup::calls()) {
        if (call.get("operation") == "stage") {
            return true;
        }
    }
    return false;
}

struct Row
{
    const char* name;
    int signal;               // what the terminal sends the command's process group
    const char* presentation; // what the host makes of the inserted image
    const char* mountedAt;    // where the interrupted stage left it mounted
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

class InterruptedStage : public ::testing::TestWithParam<Row>
{
};

const Row kRows[] = {
    // The host mounted the image by itself.
    {"CtrlCWithTheHostsMount", SIGINT, R"("mountPoint":"media/hostcd")", stagehost::kHostMount},
    // The host made a drive of it, which the program mounted at its own mount point.
    {"AClosedTerminalWithTheProgramsOwnMount", SIGHUP, R"("drives":[{"name":"sr1"}])", kOwnMountPoint},
};

} // namespace

TEST_P(InterruptedStage, TheNextStageAfterPendingEndsAsAnyStage)
{
    const Row& row = GetParam();
    if (!StageHost::canMount()) {
        GTEST_SKIP() << "the host's mounts need /dev/fuse";
    }
    const UnmountAtTheEnd unmount;
    StageHost host;
    host.sim().control(std::string(R"({"cmd":"virtual-media-present",)") + row.presentation + "}");
    host.useBaseline("b1");
    // The inventory waits until the terminal ends the command.
    nuvtest::xup::setState("stage", "steps", "await never\n");

    nuvtest::E2eHost::RunOptions options;
    options.timeLimitMs = 240000;
    const char* path = std::getenv("PATH");
    options.environment.emplace_back("PATH", nuvtest::simBinDir() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    std::thread terminal;
    options.started = [&terminal, &row](int pid) {
        terminal = std::thread([pid, &row] {
            (void)nuvtest::waitUntil(stageRunStarted, 200000);
            ::kill(-pid, row.signal);
        });
    };
    const nuvtest::E2eHost::Run interrupted = host.host().run({"-stage"}, options);
    terminal.join();
    ASSERT_EQ(interrupted.signal, row.signal) << interrupted.console;
    ASSERT_EQ(host.page(stagehost::kSettingsPage)["RequestStatus"].asString(), "Staging");
    ASSERT_TRUE(host.dvdInserted());
    ASSERT_EQ(mountsBelowTheRoot(), std::vector<std::string>{nuvtest::path(row.mountedAt)});

    nuvtest::xup::setState("stage", "steps", "");
    host.patchSettings(R"({"RequestStatus":"Pending"})");
    const nuvtest::E2eHost::Run run = host.stage();
    EXPECT_EQ(run.exitCode, 0) << run.console << run.log;
    const Json::Value settings = host.page(stagehost::kSettingsPage);
    EXPECT_EQ(settings["RequestStatus"].asString(), "Staged") << run.console;
    EXPECT_EQ(settings["MessageID"].asString(), "Success");
    EXPECT_NE(run.console.find("Staged 3 components to [/opt/nuv/tmp/stagingdirectory]"), std::string::npos)
        << run.console;
    EXPECT_FALSE(host.dvdInserted()) << "ejected at the end";
    EXPECT_TRUE(mountsBelowTheRoot().empty()) << "nothing left mounted";
}

INSTANTIATE_TEST_SUITE_P(StageRun, InterruptedStage, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

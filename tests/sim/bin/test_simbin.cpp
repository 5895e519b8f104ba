#include "cglobal.h"
#include "nuvtest.h"
#include "simhost.h"

#include <gtest/gtest.h>

namespace {
struct ToolRun
{
    bool finished = false;
    int code = -1;
    std::string out;
    std::string err;
};

ToolRun runTool(const std::string& tool, const QStringList& args)
{
    ToolRun run;
    QByteArray out;
    QByteArray err;
    run.finished = CGlobal::runProcessWithExitCode(QString(), QString::fromStdString(nuvtest::simBinDir() + "/" + tool),
                                                   args, out, err, run.code, 10000);
    run.out = out.toStdString();
    run.err = err.toStdString();
    return run;
}
} // namespace

TEST(SimBinStandIns, CallsAreRecordedArgumentByArgument)
{
    const QStringList odd = {QStringLiteral("software"), QStringLiteral("vib"),    QStringLiteral("get"),
                             QStringLiteral("-n"),       QStringLiteral("a b\nc"), QString(),
                             QStringLiteral("%s\\0")};
    runTool("esxcli", odd);
    runTool("rizere", {QStringLiteral("-v")});
    const auto calls = nuvtest::sim::calls("esxcli");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::vector<std::string>({"software", "vib", "get", "-n", "a b\nc", "", "%s\\0"}));
    EXPECT_EQ(nuvtest::sim::calls("rizere"), std::vector<std::vector<std::string>>({{"-v"}}));
}

TEST(SimBinStandIns, StateAnswersAndForcedExits)
{
    EXPECT_EQ(
        runTool("esxcli", {QStringLiteral("system"), QStringLiteral("maintenanceMode"), QStringLiteral("get")}).out,
        "Disabled");
    runTool("esxcli", {QStringLiteral("system"), QStringLiteral("maintenanceMode"), QStringLiteral("set"),
                       QStringLiteral("-e"), QStringLiteral("true")});
    EXPECT_EQ(
        runTool("esxcli", {QStringLiteral("system"), QStringLiteral("maintenanceMode"), QStringLiteral("get")}).out,
        "Enabled");
    for (int i = 0; i < 2; ++i) {
        runTool("esxcli", {QStringLiteral("system"), QStringLiteral("shutdown"), QStringLiteral("reboot"),
                           QStringLiteral("-r"), QStringLiteral("update")});
    }
    EXPECT_EQ(nuvtest::readFile(nuvtest::sim::stateDir("esxcli") + "/reboots"), "2\n");

    nuvtest::sim::setState("esxcli", "components/fw-nic", "2.1\n");
    EXPECT_NE(runTool("esxcli", {QStringLiteral("software"), QStringLiteral("component"), QStringLiteral("list")})
                  .out.find("fw-nic"),
              std::string::npos);
    // Names that would leave the state directory are never looked up.
    nuvtest::sim::setState("esxcli", "secret", "x\n");
    EXPECT_EQ(runTool("esxcli", {QStringLiteral("software"), QStringLiteral("component"), QStringLiteral("get"),
                                 QStringLiteral("-n"), QStringLiteral("../esxcli/secret")})
                  .code,
              1);

    nuvtest::sim::setState("esxcli", "exit.system_stats_uptime_get", "7");
    nuvtest::sim::setState("esxcli", "stderr.system_stats_uptime_get", "busy\n");
    const ToolRun forced = runTool(
        "esxcli", {QStringLiteral("system"), QStringLiteral("stats"), QStringLiteral("uptime"), QStringLiteral("get")});
    EXPECT_EQ(forced.code, 7);
    EXPECT_EQ(forced.err, "busy");
    EXPECT_EQ(runTool("esxcli", {QStringLiteral("no"), QStringLiteral("such")}).code, 1);
}

TEST(SimBinStandIns, NothingRunsOutsideATestRoot)
{
    {
        nuvtest::ScopedEnv noRoot("NUV_ROOT", nullptr);
        for (const char* tool : {"esxcli", "rizere", "lspci", "dmidecode", "mount", "umount"}) {
            const ToolRun run = runTool(tool, {QStringLiteral("-v")});
            EXPECT_EQ(run.code, 2) << tool;
            EXPECT_NE(run.err.find("refuses to run without NUV_ROOT"), std::string::npos) << tool;
        }
    }
    // Sources and mount points outside the root are refused.
    nuvtest::makeDirs(nuvtest::root() + "/mnt");
    EXPECT_EQ(runTool("mount", {QStringLiteral("--"), QStringLiteral("/etc/hostname"),
                                QString::fromStdString(nuvtest::root() + "/mnt")})
                  .code,
              32);
    EXPECT_EQ(runTool("umount", {QStringLiteral("/proc")}).code, 32);
    // A ".." segment is refused before anything is mounted, even where it leads back in.
    const std::string root = nuvtest::root();
    nuvtest::writeFile(root + "/image.iso", "not an image");
    const std::string back = root + "/../" + root.substr(root.rfind('/') + 1);
    EXPECT_EQ(
        runTool("mount", {QString::fromStdString(back + "/image.iso"), QString::fromStdString(root + "/mnt")}).code,
        32);
    EXPECT_FALSE(nuvtest::exists(nuvtest::sim::stateDir("mount") + "/last_options"));
}

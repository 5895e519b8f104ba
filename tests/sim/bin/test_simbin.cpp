#include "cglobal.h"
#include "nuvtest.h"
#include "simhost.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace {
struct ToolRun
{
    bool finished = false;
    // No test here expects -1, so a run that never set an exit code fails its check.
    int code = -1;
    std::string out;
    std::string err;
};

// The tool is named by its full path below simBinDir, so the search path has no say in which
// program answers. Output and exit code are handed back unjudged, because many tests want a
// failing call.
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
    // Arguments that a careless record would garble: one with a space and a newline inside, an
    // empty one, and one with a percent sign and a backslash. All seven must come back as seven
    // separate entries.
    const QStringList odd = {QStringLiteral("software"), QStringLiteral("vib"),    QStringLiteral("get"),
                             QStringLiteral("-n"),       QStringLiteral("a b\nc"), QString(),
                             QStringLiteral("%s\\0")};
    runTool("esxcli", odd);
    runTool("rizere", {QStringLiteral("-v")});
    // Calls are kept per tool, so the rizere run above must not raise this count to 2.
    const auto calls = nuvtest::sim::calls("esxcli");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::vector<std::string>({"software", "vib", "get", "-n", "a b\nc", "", "%s\\0"}));
    EXPECT_EQ(nuvtest::sim::calls("rizere"), std::vector<std::vector<std::string>>({{"-v"}}));
}

TEST(SimBinStandIns, StateAnswersAndForcedExits)
{
    // With no state set the host answers "Disabled"; the set call below has to change what the
    // same query says in a later process.
    EXPECT_EQ(
        runTool("esxcli", {QStringLiteral("system"), QStringLiteral("maintenanceMode"), QStringLiteral("get")}).out,
        "Disabled");
    runTool("esxcli", {QStringLiteral("system"), QStringLiteral("maintenanceMode"), QStringLiteral("set"),
                       QStringLiteral("-e"), QStringLiteral("true")});
    EXPECT_EQ(
        runTool("esxcli", {QStringLiteral("system"), QStringLiteral("maintenanceMode"), QStringLiteral("get")}).out,
        "Enabled");
    // Two runs, because one could not tell a counter from a mere marker: the file must read 2
    // afterwards.
    for (int i = 0; i < 2; ++i) {
        runTool("esxcli", {QStringLiteral("system"), QStringLiteral("shutdown"), QStringLiteral("reboot"),
                           QStringLiteral("-r"), QStringLiteral("update")});
    }
    EXPECT_EQ(nuvtest::readFile(nuvtest::sim::stateDir("esxcli") + "/reboots"), "2\n");
    // A shutdown needs its reason, which may be empty.
    const QStringList powerOff = {QStringLiteral("system"), QStringLiteral("shutdown"), QStringLiteral("poweroff"),
                                  QStringLiteral("-d"), QStringLiteral("10")};
    // First without "-r" at all, then with "-r" but no value after it. Both must fail and leave no
    // counter file, so that the accepted call further down is the one that brings it to 1.
    EXPECT_EQ(runTool("esxcli", powerOff).code, 1);
    EXPECT_EQ(runTool("esxcli", powerOff + QStringList{QStringLiteral("-r")}).code, 1);
    EXPECT_FALSE(nuvtest::exists(nuvtest::sim::stateDir("esxcli") + "/poweroffs"));
    EXPECT_EQ(runTool("esxcli", powerOff + QStringList{QStringLiteral("-r"), QString()}).code, 0);
    EXPECT_EQ(nuvtest::readFile(nuvtest::sim::stateDir("esxcli") + "/poweroffs"), "1\n");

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

    // The key is "exit." followed by the words of the sub-command joined with underscores: "system
    // stats uptime get" is forced by exit.system_stats_uptime_get. The "stderr." key is built the
    // same way.
    nuvtest::sim::setState("esxcli", "exit.system_stats_uptime_get", "7");
    nuvtest::sim::setState("esxcli", "stderr.system_stats_uptime_get", "busy\n");
    const ToolRun forced = runTool(
        "esxcli", {QStringLiteral("system"), QStringLiteral("stats"), QStringLiteral("uptime"), QStringLiteral("get")});
    EXPECT_EQ(forced.code, 7);
    // The state text ends in a newline, but the captured error text is expected without it.
    EXPECT_EQ(forced.err, "busy");
    EXPECT_EQ(runTool("esxcli", {QStringLiteral("no"), QStringLiteral("such")}).code, 1);
}

TEST(SimBinStandIns, NothingRunsOutsideATestRoot)
{
    {
        // Takes NUV_ROOT away for this block only. The calls after the block need it back, or they
        // would end with 2 instead of the codes expected there.
        nuvtest::ScopedEnv noRoot("NUV_ROOT", nullptr);
        for (const char* tool : {"esxcli", "rizere", "lspci", "dmidecode", "mount", "umount", "chattr"}) {
            const ToolRun run = runTool(tool, {QStringLiteral("-v")});
            EXPECT_EQ(run.code, 2) << tool;
            EXPECT_NE(run.err.find("refuses to run without NUV_ROOT"), std::string::npos) << tool;
        }
    }
    // Sources and mount points outside the root are refused.
    nuvtest::makeDirs(nuvtest::root() + "/mnt");
    // The mount point lies inside the root, so only the source can be the reason for the refusal.
    // 32 is the exit code the real mount uses for a failed mount.
    EXPECT_EQ(runTool("mount", {QStringLiteral("--"), QStringLiteral("/etc/hostname"),
                                QString::fromStdString(nuvtest::root() + "/mnt")})
                  .code,
              32);
    EXPECT_EQ(runTool("umount", {QStringLiteral("/proc")}).code, 32);
    // A ".." segment is refused before anything is mounted, even where it leads back in.
    const std::string root = nuvtest::root();
    // The image exists and lies inside the root, which leaves the ".." in its path as the thing to
    // refuse.
    nuvtest::writeFile(root + "/image.iso", "not an image");
    // For a root of /tmp/abc this gives /tmp/abc/../abc, which names the same directory by way of
    // its parent.
    const std::string back = root + "/../" + root.substr(root.rfind('/') + 1);
    EXPECT_EQ(
        runTool("mount", {QString::fromStdString(back + "/image.iso"), QString::fromStdString(root + "/mnt")}).code,
        32);
    // Covers both mount calls above: neither may have got as far as recording its options.
    EXPECT_FALSE(nuvtest::exists(nuvtest::sim::stateDir("mount") + "/last_options"));
}

namespace {
const QStringList kDaemonStart = {QStringLiteral("daemon"), QStringLiteral("control"), QStringLiteral("start"),
                                  QStringLiteral("-s"), QStringLiteral("nuv")};
const QStringList kDaemonStop = {QStringLiteral("daemon"), QStringLiteral("control"), QStringLiteral("stop"),
                                 QStringLiteral("-s"), QStringLiteral("nuv")};

// The program installed as the installer does, on a server the program supports.
void installProgram()
{
    // The device list lspci will answer with; it has to be in place before the program starts and
    // looks at its host.
    nuvtest::sim::setState("lspci", "devices", "0000:07:00.1 1e7a:0b10 1e7a:0040 V/    /    A V zqombrix   BMC\n");
    nuvtest::writeFile(nuvtest::path("/opt/nuv/data/hostsupport.json"),
                       nuvtest::readFile(nuvtest::sourceDir() + "/data/hostsupport.json"));
    // copy_file carries the permissions over, so the copy stays executable, and it throws when the
    // copy fails. Overwriting lets the program be installed where a copy already lies.
    std::filesystem::copy_file(nuvtest::binDir() + "/nuv", nuvtest::path("/opt/nuv/bin/nuv"),
                               std::filesystem::copy_options::overwrite_existing);
}

} // namespace

// Follows one whole life of the service: start, polling loop, stop. Every stage is awaited through
// the log or the pid file, because the exit code of the daemon control only covers the call
// itself.
TEST(SimBinStandIns, DaemonControlStartsTheInstalledProgramWithNoArgument)
{
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    nuvtest::sim::ScopedSimPath path;
    installProgram();
    // The script does nothing, but it has to exist: without it the daemon control answers that the
    // daemon is not installed.
    nuvtest::writeFile(nuvtest::path("/opt/nuv/bin/nuvd.sh"), "#!/bin/sh\n", 0755);

    // Its first pass looks for a controller this host does not have.
    const nuvtest::ScopedEnv scale("NUV_TIME_SCALE", "50");

    EXPECT_EQ(runTool("esxcli", kDaemonStart).code, 0);
    // The program runs as the service, below the same root, until the daemon control stops it.
    const std::string log = nuvtest::path("/opt/nuv/tmp/nuvservice_1.log");
    // Present while the service runs and gone after the stop, which makes it the sign to wait on
    // for the end.
    const std::string pidFile = nuvtest::path("/var/run/rizere/daemon-nuv-nuv.pid");
    EXPECT_TRUE(nuvtest::waitUntil([&] {
        return nuvtest::readFile(log).find("Starting polling loop") != std::string::npos;
    })) << nuvtest::readFile(log);
    EXPECT_TRUE(nuvtest::exists(pidFile));
    EXPECT_EQ(runTool("esxcli", kDaemonStop).code, 0);
    // Stopping gets a longer limit than the other waits, and the log is read for its last message
    // only after the pid file is gone.
    EXPECT_TRUE(nuvtest::waitUntil([&] { return !nuvtest::exists(pidFile); }, 40000));
    EXPECT_TRUE(nuvtest::waitUntil([&] { return nuvtest::readFile(log).find("Service stopped") != std::string::npos; }))
        << nuvtest::readFile(log);
}

// Goes through the refusals one row at a time, then checks that a second start leaves the running
// service alone. The rows come first because the log must still be absent after them.
TEST(SimBinStandIns, DaemonControlRefusesWhatItCannotDo)
{
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    nuvtest::sim::ScopedSimPath path;
    installProgram();
    const nuvtest::ScopedEnv scale("NUV_TIME_SCALE", "50");
    const std::string pidFile = nuvtest::path("/var/run/rizere/daemon-nuv-nuv.pid");
    const std::string log = nuvtest::path("/opt/nuv/tmp/nuvservice_1.log");
    // A process of no test root, whose id a stale pid file names.
    QProcess stranger;
    // The test's own environment carries NUV_ROOT, so it is removed from the copy to make the
    // process one of no test root.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("NUV_ROOT"));
    stranger.setProcessEnvironment(environment);
    stranger.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    // The table below takes the process id, which is only valid once the process has started.
    ASSERT_TRUE(stranger.waitForStarted());

    const struct
    {
        const char* name;
        QStringList arguments;
        // Whether nuvd.sh is written for the row; without it the daemon counts as not installed.
        bool script;
        std::string pid; // empty: no pid file
        const char* error;
    } rows[] = {
        {"unknown daemon", {"daemon", "control", "start", "-s", "other"}, true, "", "Unknown daemon 'other'"},
        {"no service script", kDaemonStart, false, "", "daemon nuv is not installed"},
        {"stop without a pid file", kDaemonStop, true, "", "daemon nuv is not running"},
        {"stop of a foreign process", kDaemonStop, true, std::to_string(stranger.processId()),
         "daemon nuv is not running"},
    };
    for (const auto& row : rows) {
        // Each row starts from a clean slate, so nothing of the row before decides its answer.
        // Removing a file that is not there merely fails, and the result is ignored.
        std::remove(pidFile.c_str());
        std::remove(nuvtest::path("/opt/nuv/bin/nuvd.sh").c_str());
        if (row.script) {
            nuvtest::writeFile(nuvtest::path("/opt/nuv/bin/nuvd.sh"), "#!/bin/sh\n", 0755);
        }
        if (!row.pid.empty()) {
            nuvtest::writeFile(pidFile, row.pid);
        }
        const ToolRun run = runTool("esxcli", row.arguments);
        EXPECT_EQ(run.code, 1) << row.name;
        EXPECT_NE(run.err.find(row.error), std::string::npos) << row.name << ": " << run.err;
    }
    // The stop that named this process in the pid file must have left it running, not just
    // reported an error.
    EXPECT_EQ(stranger.state(), QProcess::Running);
    EXPECT_FALSE(nuvtest::exists(log)) << "a refused call started the service";

    // A second start while the service runs starts nothing.
    std::remove(pidFile.c_str());
    // The last row left the service script in place, so with its pid file removed this start can
    // succeed.
    ASSERT_EQ(runTool("esxcli", kDaemonStart).code, 0);
    // The second start has to meet a service that is already known, so the pid file is awaited
    // first.
    ASSERT_TRUE(nuvtest::waitUntil([&] { return nuvtest::exists(pidFile); }));
    const ToolRun again = runTool("esxcli", kDaemonStart);
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.err.find("already running"), std::string::npos);
    EXPECT_EQ(runTool("esxcli", kDaemonStop).code, 0);
    EXPECT_TRUE(nuvtest::waitUntil([&] { return !nuvtest::exists(pidFile); }, 40000));
    const std::string logged = nuvtest::readFile(log);
    // Equal first and last positions mean the message does not occur twice, as it would had the
    // second start launched another service.
    EXPECT_EQ(logged.find("Service started"), logged.rfind("Service started")) << logged;
    stranger.kill();
    stranger.waitForFinished();
}

TEST(SimBinStandIns, OfflineBundlesAreKnownByTheirFileName)
{
    const std::string bundle = nuvtest::root() + "/nuv_6.6.0-1234.zip";
    // The content is no real archive, so nothing but the file name can tie the bundle to its
    // state.
    nuvtest::writeFile(bundle, "bundle");
    const QString depot = QString::fromStdString(bundle);
    const QStringList vibGet = {QStringLiteral("software"), QStringLiteral("sources"), QStringLiteral("vib"),
                                QStringLiteral("get"),      QStringLiteral("-d"),      depot,
                                QStringLiteral("-n"),       QStringLiteral("nuv")};
    const ToolRun unknown = runTool("esxcli", vibGet);
    EXPECT_EQ(unknown.code, 1);
    // The error is looked for on standard output, not on the error stream.
    EXPECT_NE(unknown.out.find("[MetadataDownloadError]"), std::string::npos);

    // The key holds the bundle's file name, and the value is a name and a version separated by a
    // space; the version is what the next call prints.
    nuvtest::sim::setState("esxcli", "bundles/nuv_6.6.0-1234.zip/component", "nuv 6.6.0-1234\n");
    const ToolRun known = runTool("esxcli", vibGet);
    EXPECT_EQ(known.code, 0);
    EXPECT_NE(known.out.find("Version: 6.6.0-1234"), std::string::npos) << known.out;
    // A depot outside the root is never looked at, even under a known name.
    EXPECT_EQ(runTool("esxcli", {QStringLiteral("software"), QStringLiteral("sources"), QStringLiteral("component"),
                                 QStringLiteral("list"), QStringLiteral("-d"),
                                 QString::fromStdString(nuvtest::root() + "/../nuv_6.6.0-1234.zip")})
                  .code,
              1);
    // Leading options do not change the sub-command a forced exit is keyed by.
    nuvtest::sim::setState("esxcli", "exit.software_component_get", "9");
    EXPECT_EQ(runTool("esxcli",
                      {QStringLiteral("--formatter=keyvalue"), QStringLiteral("software"), QStringLiteral("component"),
                       QStringLiteral("get"), QStringLiteral("-n"), QStringLiteral("nuv")})
                  .code,
              9);
}

// Runs each row and builds the expected record alongside it, so that refused calls are shown to be
// recorded just like accepted ones.
TEST(SimBinStandIns, ChattrOnlyRecordsAndWantsExistingFilesInsideTheRoot)
{
    const std::string dir = nuvtest::path("/opt/zq/zqnuv/stagingdirectory");
    nuvtest::makeDirs(dir);
    const QString inside = QString::fromStdString(dir);
    const struct
    {
        const char* what;
        QStringList args;
        int code;
    } rows[] = {
        {"an existing directory", {QStringLiteral("-R"), QStringLiteral("-i"), inside}, 0},
        {"a missing file", {QStringLiteral("-i"), inside + QStringLiteral("/gone")}, 1},
        {"outside the root", {QStringLiteral("-i"), QStringLiteral("/etc")}, 1},
        {"a way out", {QStringLiteral("-i"), inside + QStringLiteral("/../../../../..")}, 1},
        {"no file", {QStringLiteral("-R"), QStringLiteral("-i")}, 1},
    };
    std::vector<std::vector<std::string>> expected;
    for (const auto& row : rows) {
        EXPECT_EQ(runTool("chattr", row.args).code, row.code) << row.what;
        std::vector<std::string> call;
        for (const QString& arg : row.args) {
            call.push_back(arg.toStdString());
        }
        expected.push_back(call);
    }
    // Compared before the forced run below, which would add a call that the list does not hold.
    EXPECT_EQ(nuvtest::sim::calls("chattr"), expected);
    // Here the key is plain "exit", with no sub-command in it. The file exists inside the root, so
    // the 1 can only come from the forced exit.
    nuvtest::sim::setState("chattr", "exit", "1");
    EXPECT_EQ(runTool("chattr", {QStringLiteral("-i"), inside}).code, 1) << "forced";
}

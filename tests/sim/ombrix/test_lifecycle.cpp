/*
 * Checks how the simulator process ends and what it leaves behind. It is stopped by stop(), by
 * kill() or by the death of its parent, and the tests then look at the process, the control
 * socket, the device mount and the files under the test root. Two tests start a second simulator
 * beside the first, to tell a dead mount, which may be replaced, from one still in use.
 */
#include "ombrixsim.h"
#include "simclient.h"

#include "nuvtest.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Lists files and directories alike. Errors go to ec instead of being thrown, so a missing
// directory gives an empty set and an error on the way ends the walk with what was found so far.
std::set<std::string> treeOf(const std::string& dir)
{
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        out.insert(it->path().string());
    }
    return out;
}

// Without device support the tests that use this still run, with no devices, and check the rest.
nuvtest::OmbrixSim::Options withDevices()
{
    nuvtest::OmbrixSim::Options o;
    o.devices = nuvtest::OmbrixSim::hasDeviceSupport() ? 2 : 0;
    return o;
}

} // namespace

TEST(SimLifecycle, SigtermStopsCleanlyAndLeavesOnlyItsState)
{
    const std::string root = nuvtest::root();
    // Taken before the start, so that whatever other tests left under the root is not blamed on
    // this simulator.
    const std::set<std::string> before = treeOf(root);
    nuvtest::OmbrixSim sim(withDevices());
    const std::string state = sim.stateDir();
    sim.seed("/redfish/v1/Systems/1", R"({"Id":"1"})");
    EXPECT_EQ(simtest::curl(sim.caFile(), sim.baseUrl() + "/redfish/v1").status, 200);
    // Kept now, to ask about the process after it has been stopped.
    const pid_t pid = sim.pid();

    EXPECT_EQ(sim.stop(), 0) << sim.diagnostics();
    // Signal 0 is not delivered, it just tests whether the process exists. One that has ended but
    // was not reaped still exists, so ESRCH proves both.
    EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH); // stopped and reaped
    EXPECT_FALSE(sim.devicesMounted());
    EXPECT_FALSE(nuvtest::exists(sim.controlSocket()));
    for (const auto& path : treeOf(root)) {
        // A new path is fine below the state directory or below vmfs under the root; 5 is the
        // length of "/vmfs".
        const bool known = before.count(path) != 0 || path.compare(0, state.size(), state) == 0 ||
                           path.compare(0, root.size() + 5, root + "/vmfs") == 0;
        EXPECT_TRUE(known) << path;
    }
    EXPECT_NE(nuvtest::readFile(state + "/sim.stderr").find("stopping on signal 15"), std::string::npos);
}

TEST(SimLifecycle, StopsPromptlyWhileADeviceIsHeldOpen)
{
    if (!nuvtest::OmbrixSim::hasDeviceSupport()) {
        GTEST_SKIP() << "no device support";
    }
    nuvtest::OmbrixSim sim(withDevices());
    // Still open when stop() is called, so the mount is in use while the simulator has to take it
    // down.
    const int fd = ::open(sim.deviceFile(0).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_FALSE(sim.devicesMounted());
    // Eight bytes are a packet that a running controller accepts, so the failure comes from its
    // absence and not from the size.
    const char packet[8] = {0};
    EXPECT_EQ(::write(fd, packet, sizeof(packet)), -1); // the holder learns the controller is gone
    ::close(fd);
}

TEST(SimLifecycle, AKilledSimulatorIsCleanedUpByTheNextStart)
{
    nuvtest::OmbrixSim::Options o = withDevices();
    // A fixed directory lets the second start find what the first one stored.
    o.stateDir = nuvtest::root() + "/kept-state";
    std::string etag;
    {
        nuvtest::OmbrixSim first(o);
        etag = first.seed("/redfish/v1/Systems/1", R"({"Id":"1","PowerState":"On"})");
        first.kill();
        if (o.devices > 0) {
            EXPECT_TRUE(first.devicesMounted()); // a crash leaves the mount behind, dead
            EXPECT_NE(::access(first.deviceFile(0).c_str(), F_OK), 0);
        }
        // Starts while the first object still exists, though its process is dead. It must replace
        // the dead mount and load the resources: nothing is seeded again, yet PowerState must be
        // there.
        nuvtest::OmbrixSim second(o);
        EXPECT_NE(second.resource("/redfish/v1/Systems/1").find(R"("PowerState":"On")"), std::string::npos);
        if (o.devices > 0) {
            EXPECT_TRUE(second.devicesMounted());
            const int fd = ::open(second.deviceFile(1).c_str(), O_RDWR | O_CLOEXEC);
            EXPECT_GE(fd, 0) << std::strerror(errno);
            ::close(fd);
        }
        // The CA survives, so a client configured for the first run still trusts the second.
        simtest::TlsClient c(second.port(), first.caFile());
        EXPECT_TRUE(c.connect());
        EXPECT_EQ(second.stop(), 0);
        EXPECT_FALSE(second.devicesMounted());
    }
}

TEST(SimLifecycle, ASecondSimulatorLeavesLiveDevicesAlone)
{
    if (!nuvtest::OmbrixSim::hasDeviceSupport()) {
        GTEST_SKIP() << "no device support";
    }
    nuvtest::OmbrixSim first(withDevices());
    nuvtest::OmbrixSim::Options o = withDevices();
    // A state directory of its own, so that the devices are what the two simulators clash over.
    o.stateDir = nuvtest::root() + "/intruder";
    try {
        nuvtest::OmbrixSim second(o);
        ADD_FAILURE() << "a second simulator took over the devices";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("another simulator serves the devices"), std::string::npos) << e.what();
    }
    // The refused start must not have unmounted anything on its way out: the first simulator's
    // device still opens.
    const int fd = ::open(first.deviceFile(0).c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
}

TEST(SimLifecycle, EndsWithTheProcessThatStartedIt)
{
    // A stand-in for a test program that is killed: a shell that starts the simulator.
    // This process adopts the orphan, so it can reap it (the machine's init may not).
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string state = nuvtest::root() + "/orphan";
    nuvtest::makeDirs(state, 0700);
    const bool devices = nuvtest::OmbrixSim::hasDeviceSupport();
    QProcess shell;
    shell.setProcessChannelMode(QProcess::SeparateChannels);
    // The first argument after the script becomes $0, the program, and the rest become its
    // arguments. The simulator runs in the background, $! is its process number, and wait keeps
    // the shell alive as its parent.
    shell.start("/bin/sh", QStringList() << "-c"
                                         << "\"$0\" \"$@\" 2>/dev/null & echo \"pid $!\"; wait"
                                         << QString::fromStdString(nuvtest::OmbrixSim::program()) << "--state"
                                         << QString::fromStdString(state) << "--root"
                                         << QString::fromStdString(nuvtest::root()) << "--devices"
                                         << (devices ? "1" : "0") << "--exit-with-parent");
    ASSERT_TRUE(shell.waitForStarted());
    std::string out;
    // The output comes in pieces, so they are collected until the address is announced, for at
    // most 200 rounds of 100 ms, or 20 seconds.
    for (int i = 0; i < 200 && out.find("listening") == std::string::npos; ++i) {
        shell.waitForReadyRead(100);
        out += shell.readAllStandardOutput().toStdString();
    }
    ASSERT_NE(out.find("listening https://127.0.0.1:"), std::string::npos) << out;
    // Searched for by its label, as the shell and the simulator write to the same pipe. For "pid
    // 4711" the 4 skips the label, and atoi stops at the line's end.
    const pid_t simPid = std::atoi(out.c_str() + out.find("pid ") + 4);
    ASSERT_GT(simPid, 0);

    ::kill(static_cast<pid_t>(shell.processId()), SIGKILL);
    // SIGKILL gave the shell no chance to pass anything on, so the simulator has to notice the
    // death by itself.
    shell.waitForFinished();
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t reaped = 0;
    // waitpid returns 0 while the simulator still runs, so this asks every 10 ms for up to 10
    // seconds. An error gives -1, which ends the loop and fails the check below.
    while ((reaped = ::waitpid(simPid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_EQ(reaped, simPid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status; // a clean stop on the parent's death
    EXPECT_FALSE(nuvtest::isMountPoint(nuvtest::root() + "/vmfs/devices/char/vmkdriver"));
    EXPECT_FALSE(nuvtest::exists(state + "/ctl.sock"));
}

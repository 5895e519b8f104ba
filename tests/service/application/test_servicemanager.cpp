// The service manager against the real service: the program installed on a host laid
// out in the case's root, which the esxcli stand-in's daemon control starts detached and
// stops by its pid file, so every state comes from a process that really comes and goes.
#include "czqtoolslinuxservicemanager.h"
#include "e2ehost.h"
#include "loggedtest.h"
#include "simhost.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Manager = CZQToolsLinuxServiceManager;

const std::vector<std::string> kStartCall = {"daemon", "control", "start", "-s", "nuv"};
const std::vector<std::string> kStopCall = {"daemon", "control", "stop", "-s", "nuv"};

std::string pidFile()
{
    return nuvtest::path("/var/run/rizere/daemon-nuv-nuv.pid");
}

// The state a manager settles on, or the last one it answered when it does not.
int settledState(Manager& manager, int expected)
{
    int state = -1;
    nuvtest::waitUntil([&] { return (state = manager.queryState()) == expected; });
    return state;
}

// The daemon-control calls among the host's esxcli calls (the service makes its own).
std::vector<std::vector<std::string>> daemonCalls()
{
    std::vector<std::vector<std::string>> daemon;
    for (const auto& call : nuvtest::sim::calls("esxcli")) {
        if (!call.empty() && call.front() == "daemon") {
            daemon.push_back(call);
        }
    }
    return daemon;
}

pid_t servicePid()
{
    return static_cast<pid_t>(std::strtol(nuvtest::readFile(pidFile()).c_str(), nullptr, 10));
}

// A service started for this case's root, never anything else the pid file may name.
bool isServiceOfThisRoot(pid_t pid)
{
    const std::string environment = nuvtest::readFile("/proc/" + std::to_string(pid) + "/environ");
    return environment.find(std::string("NUV_ROOT=") + nuvtest::root() + '\0') != std::string::npos;
}

class ServiceManager : public nuvtest::LoggedTest
{
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        // No controller answers here; the service's passes only try to find one.
        nuvtest::E2eHost::Options options;
        options.controller = nuvtest::E2eHost::Controller::None;
        m_host = std::make_unique<nuvtest::E2eHost>(options);
        nuvtest::writeFile(nuvtest::path("/opt/nuv/bin/nuvd.sh"), "#!/bin/sh\n", 0755);
    }
    void TearDown() override
    {
        // Whatever a case left running ends with it.
        if (m_zombie > 0) {
            ::waitpid(m_zombie, nullptr, 0);
            m_zombie = 0;
            std::remove(pidFile().c_str());
        }
        const pid_t pid = servicePid();
        if (pid > 0 && isServiceOfThisRoot(pid) && ::kill(pid, SIGTERM) == 0) {
            nuvtest::waitUntil([&] { return !nuvtest::exists(pidFile()); }, 40000);
        }
        m_host.reset();
        LoggedTest::TearDown();
    }

    // The service started directly, as the host would after a reboot.
    pid_t startServiceDirectly()
    {
        qint64 pid = 0;
        EXPECT_TRUE(CGlobal::startDetachedProcess(QString::fromStdString(nuvtest::root()),
                                                  QString::fromStdString(m_host->program()), {}, pid));
        EXPECT_TRUE(nuvtest::waitUntil([&] { return servicePid() == pid; }));
        return static_cast<pid_t>(pid);
    }

    // A service that was killed and is not yet reaped: its pid file stays, and its
    // process is a zombie that still carries the program's name.
    void makeZombieService()
    {
        const std::string program = m_host->program();
        m_zombie = ::fork();
        if (m_zombie == 0) {
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_TRUE(nuvtest::waitUntil([&] { return servicePid() == m_zombie; }));
        ::kill(m_zombie, SIGKILL);
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(m_zombie), &info, WEXITED | WNOWAIT);
    }

    nuvtest::sim::ScopedSimPath m_path;
    // The service's passes and pauses in program time.
    nuvtest::ScopedEnv m_timeScale{"NUV_TIME_SCALE", "50"};
    std::unique_ptr<nuvtest::E2eHost> m_host;
    pid_t m_zombie = 0;
};

TEST_F(ServiceManager, StateFollowsTheScriptAndALiveServiceProcess)
{
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    struct Row
    {
        const char* name;
        bool script;
        std::function<std::string()> pidFileContent; // nullptr: no pid file
        int expected;
    } rows[] = {
        {"running service", true, [this] { return std::to_string(startServiceDirectly()); }, 9},
        {"no script, service running", false, [this] { return std::to_string(startServiceDirectly()); }, 11},
        {"no pid file", true, nullptr, 10},
        {"no script, no pid file", false, nullptr, 11},
        // Stale files a crash leaves behind.
        {"pid of no process", true, [] { return std::string("2147483646"); }, 10},
        {"pid of another program", true, [] { return std::to_string(::getpid()); }, 10},
        {"pid of a killed, unreaped service", true,
         [this] {
             makeZombieService();
             return std::to_string(m_zombie);
         },
         10},
        {"not a number", true, [] { return std::string("nuv"); }, 10},
        {"empty", true, [] { return std::string(); }, 10},
    };
    for (const Row& row : rows) {
        TearDown();
        SetUp();
        std::remove(pidFile().c_str());
        if (!row.script) {
            std::remove(nuvtest::path("/opt/nuv/bin/nuvd.sh").c_str());
        }
        if (row.pidFileContent) {
            nuvtest::writeFile(pidFile(), row.pidFileContent());
        }
        Manager manager(nullptr);
        // The process table's query has 10 s of program time, which the service's fast
        // clock would make shorter than ps takes on a loaded machine.
        const nuvtest::ScopedEnv queryClock("NUV_TIME_SCALE", "2");
        EXPECT_EQ(manager.queryState(), row.expected) << row.name;
    }
    // The host probe of every query names this host, whose script lives in /opt/nuv/bin.
    EXPECT_FALSE(nuvtest::sim::calls("rizere").empty());
    EXPECT_TRUE(daemonCalls().empty());
}

TEST_F(ServiceManager, StartsAndStopsARealServiceThroughTheDaemonControl)
{
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    Manager manager(nullptr);
    ASSERT_EQ(manager.queryState(), 10);

    ASSERT_EQ(manager.start(), 0);
    EXPECT_TRUE(logged("Starting NUV service Succeeded"));
    ASSERT_EQ(settledState(manager, 9), 9);
    EXPECT_EQ(daemonCalls(), std::vector<std::vector<std::string>>({kStartCall}));
    // Started with no argument, detached into a process group of its own.
    const pid_t pid = servicePid();
    EXPECT_EQ(nuvtest::readFile("/proc/" + std::to_string(pid) + "/cmdline"), m_host->program() + '\0');
    EXPECT_EQ(::getpgid(pid), pid);
    EXPECT_NE(::getpgid(pid), ::getpgid(0));

    ASSERT_EQ(manager.stop(), 0);
    // Having launched a start, this manager reads a stopped service as a pending start.
    ASSERT_EQ(settledState(manager, 13), 13);
    EXPECT_EQ(Manager(nullptr).queryState(), 10);
    EXPECT_EQ(daemonCalls(), std::vector<std::vector<std::string>>({kStartCall, kStopCall}));
    EXPECT_TRUE(nuvtest::waitUntil([&] { return !isServiceOfThisRoot(pid); }));
}

TEST_F(ServiceManager, ALaunchedRequestReadsPendingUntilThePidFileFollows)
{
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    // The daemon control is launched but does nothing: the service stays stopped.
    nuvtest::sim::setState("esxcli", "exit.daemon_control_start", "1");
    Manager starter(nullptr);
    ASSERT_EQ(starter.start(), 0);
    ASSERT_TRUE(nuvtest::waitUntil([] { return daemonCalls().size() == 1; }));
    m_syslog.clear();
    EXPECT_EQ(starter.queryState(), 13);
    EXPECT_TRUE(logged("NUV Start service request pending"));
    EXPECT_EQ(Manager(nullptr).queryState(), 10);

    // Likewise a stop that leaves the service running.
    startServiceDirectly();
    nuvtest::sim::setState("esxcli", "exit.daemon_control_stop", "1");
    Manager stopper(nullptr);
    ASSERT_EQ(stopper.stop(), 0);
    m_syslog.clear();
    EXPECT_EQ(stopper.queryState(), 14);
    EXPECT_TRUE(logged("NUV Stop service request pending"));
    EXPECT_FALSE(logged("Stopping NUV service failed"));
    EXPECT_EQ(Manager(nullptr).queryState(), 9);
    // Once the pid file is gone the stop is no longer pending.
    std::remove((nuvtest::root() + "/sim/state/esxcli/exit.daemon_control_stop").c_str());
    ASSERT_EQ(Manager(nullptr).stop(), 0);
    EXPECT_EQ(settledState(stopper, 10), 10);
}

TEST_F(ServiceManager, AMissingScriptReadsNotRegisteredEvenAfterAStart)
{
    std::remove(nuvtest::path("/opt/nuv/bin/nuvd.sh").c_str());
    Manager manager(nullptr);
    ASSERT_EQ(manager.start(), 0);
    ASSERT_TRUE(nuvtest::waitUntil([] { return daemonCalls().size() == 1; }));
    EXPECT_EQ(manager.queryState(), 11);
}

TEST_F(ServiceManager, ALaunchThatFailsAnswersOneAndRequestsNothing)
{
    struct Row
    {
        const char* name;
        std::function<void()> breakLaunch;
    } rows[] = {
        {"no daemon control on the path", [] { ::setenv("PATH", nuvtest::root().c_str(), 1); }},
        {"no program directory", [] { std::filesystem::remove_all(nuvtest::path("/opt/nuv/bin")); }},
    };
    const std::string path = std::getenv("PATH");
    for (const Row& row : rows) {
        TearDown();
        SetUp();
        row.breakLaunch();
        Manager manager(nullptr);
        m_syslog.clear();
        EXPECT_EQ(manager.start(), 1) << row.name;
        EXPECT_EQ(manager.stop(), 1) << row.name;
        EXPECT_TRUE(logged("Starting NUV service failed")) << row.name;
        EXPECT_TRUE(logged("Stopping NUV service failed")) << row.name;
        nuvtest::writeFile(nuvtest::path("/opt/nuv/bin/nuvd.sh"), "#!/bin/sh\n", 0755);
        EXPECT_EQ(manager.queryState(), 10) << row.name;
        ::setenv("PATH", path.c_str(), 1);
    }
    EXPECT_TRUE(daemonCalls().empty());
}

TEST_F(ServiceManager, RegistrationIsTheInstallersAndTouchesNothing)
{
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    startServiceDirectly();
    Manager manager(nullptr);
    EXPECT_EQ(manager.registerService(), 0);
    EXPECT_EQ(manager.deregisterService(), 0);
    EXPECT_EQ(manager.queryState(), 9);
    EXPECT_TRUE(daemonCalls().empty());
    EXPECT_FALSE(manager.usesSystemd());
}

TEST(ServiceManagerHosts, SystemdHostsByNameAndVersion)
{
    const struct
    {
        const char* name;
        const char* version;
        bool systemd;
    } rows[] = {
        {"RIzere ESXi", "8.0.1", false},  {"Red Hat Linux", "7.9", true}, {"red hat linux", "6.10", false},
        {"SUSE Linux", "15", true},       {"SUSE Linux", "14.4", false},  {"Ubuntu", "", true},
        {"Red Hat Linux", "beta", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Manager::isSystemdHost(QString::fromLatin1(row.name), QString::fromLatin1(row.version)), row.systemd)
            << row.name << " " << row.version;
    }
}

} // namespace

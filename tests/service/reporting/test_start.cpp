// "START" end to end against a real service of the case's root.
#include "servicehost.h"

#include "nuvtest.h"
#include "simhost.h"

#include <cstdio>

using servicetest::E2eHost;
using servicetest::expectGolden;
using servicetest::members;
using servicetest::ServiceHost;
using servicetest::SlowServiceHost;

namespace {

using Strings = std::vector<std::string>;

} // namespace

TEST_F(ServiceHost, StartRefusesOrFailsAndNoServiceComes)
{
    struct Row
    {
        const char* name;
        const char* mode;
        const char* requestStatus;
        bool script;
        bool daemonControl;
        const char* golden;
        Strings audit;
    } rows[] = {
        {"on-demand", "OnDemand", "Idle", true, true, "start_ondemand.txt", {}},
        {"not registered", "AutoDeploy", "Idle", false, true, "start_not_registered.txt", {}},
        {"staging", "AutoDeploy", "Staging", true, true, "start_staging.txt", {}},
        {"no daemon control",
         "AutoDeploy",
         "Idle",
         true,
         false,
         "start_failed.txt",
         {"NUV failed to start its service"}},
    };
    for (const Row& row : rows) {
        seedPages(members({{"Mode", row.mode}, {"ServiceState", "Stopped"}}),
                  members({{"RequestStatus", row.requestStatus}}));
        std::remove(nuvtest::path("/opt/nuv/bin/nuvd.sh").c_str());
        if (row.script) {
            writeServiceScript();
        }
        const size_t audited = auditTexts().size();
        const TimedRun timed = run({"-start"}, row.daemonControl ? E2eHost::RunOptions() : withoutDaemonControl());
        EXPECT_EQ(timed.run.exitCode, 1) << row.name;
        expectGolden(timed.run.console, row.golden);
        const Strings audit = auditTexts();
        EXPECT_EQ(Strings(audit.begin() + static_cast<long>(audited), audit.end()), row.audit) << row.name;
        EXPECT_TRUE(daemonCalls().empty()) << row.name;
        EXPECT_FALSE(serviceRuns()) << row.name;
        EXPECT_EQ(serviceState(), "Stopped") << row.name;
    }
}

TEST_F(ServiceHost, StartLeavesARunningServiceAlone)
{
    seedPages(members({{"Mode", "AutoDeploy"}}));
    writeServiceScript();
    const int pid = startService();
    const TimedRun timed = run({"-start"});
    EXPECT_EQ(timed.run.exitCode, 0);
    expectGolden(timed.run.console, "start_running.txt");
    EXPECT_TRUE(daemonCalls().empty());
    EXPECT_TRUE(serviceRuns());
    EXPECT_EQ(servicePid(), pid) << "the same service";
}

// The daemon control takes the start and does nothing: after the program's wait the
// request counts as accepted.
TEST_F(ServiceHost, StartTakenButNotYetDoneIsAccepted)
{
    seedPages(members({{"Mode", "AutoStage"}, {"ServiceState", "Stopped"}}));
    writeServiceScript();
    nuvtest::sim::setState("esxcli", "exit.daemon_control_start", "1");
    const TimedRun timed = run({"-start"});
    EXPECT_EQ(timed.run.exitCode, 0);
    expectGolden(timed.run.console, "start_accepted.txt");
    EXPECT_GE(timed.programMs, 20000);
    EXPECT_EQ(daemonCalls(), std::vector<Strings>{kStartCall});
    // The audit entry keeps the line break the console folds.
    EXPECT_EQ(auditTexts(),
              Strings{"NUV Service accepted the start request successfully\nCheck the service status after some time"});
    EXPECT_FALSE(serviceRuns());
    EXPECT_EQ(serviceState(), "Stopped");
}

TEST_F(SlowServiceHost, StartBringsAStoppedServiceUp)
{
    seedPages(members({{"Mode", "AutoDeployReboot"}, {"ServiceState", "Stopped"}}));
    writeServiceScript();
    const TimedRun timed = run({"-start"});
    EXPECT_EQ(timed.run.exitCode, 0) << timed.run.log;
    expectGolden(timed.run.console, "start_started.txt");
    EXPECT_GE(timed.programMs, 20000);
    EXPECT_EQ(daemonCalls(), std::vector<Strings>{kStartCall});
    EXPECT_EQ(auditTexts(), Strings{"NUV Service started successfully"});
    EXPECT_TRUE(serviceRuns());
    EXPECT_EQ(serviceState(), "Running");
}

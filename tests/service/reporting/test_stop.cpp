// "STOP" end to end against a real service of the case's root.
#include "servicehost.h"

#include "nuvtest.h"
#include "simhost.h"

using servicetest::expectGolden;
using servicetest::ServiceHost;
using servicetest::SlowServiceHost;

namespace {

using Strings = std::vector<std::string>;

const char kStopped[] = "NUV Service stopped successfully";
const char kInProgress[] =
    R"({"cmd":"task-queue","entries":[{"Name":"BIOS 2.4.1","Command":"Install","State":"InProgress",)"
    R"("UpdatableBy":["NUV"]}]})";

} // namespace

TEST_F(SlowServiceHost, StopEndsARunningServiceAndRecordsItsState)
{
    struct Row
    {
        const char* mode;
        const char* serviceState;
    } rows[] = {
        {"AutoDeploy", "Stopped"},
        {"OnDemand", "Disabled"},
    };
    for (const Row& row : rows) {
        Json::Value status(Json::objectValue);
        status["Mode"] = row.mode;
        seedPages(status);
        writeServiceScript();
        startService();
        const size_t calls = daemonCalls().size();
        const size_t audited = auditTexts().size();
        const TimedRun timed = run({"-stop"});
        EXPECT_EQ(timed.run.exitCode, 0) << row.mode;
        expectGolden(timed.run.console, "stop_running.txt");
        EXPECT_GE(timed.programMs, 20000) << row.mode;
        EXPECT_FALSE(serviceRuns()) << row.mode;
        EXPECT_EQ(serviceState(), row.serviceState) << row.mode;
        EXPECT_EQ(daemonCalls().size(), calls + 1) << row.mode;
        EXPECT_EQ(daemonCalls().back(), kStopCall) << row.mode;
        const Strings audit = auditTexts();
        EXPECT_EQ(Strings(audit.begin() + static_cast<long>(audited), audit.end()), Strings{kStopped}) << row.mode;
    }
}

TEST_F(ServiceHost, StopOfAStoppedServiceRecordsItsState)
{
    struct Row
    {
        const char* name;
        const char* mode;
        const char* requestStatus;
        const char* golden;
        const char* serviceState;
    } rows[] = {
        {"on-demand", "OnDemand", "Idle", "stop_not_running.txt", "Disabled"},
        // The warning names the stored time: the stopped service will not deploy then.
        {"scheduled deploy", "AutoDeploy", "Scheduled", "stop_scheduled.txt", "Stopped"},
    };
    writeServiceScript();
    for (const Row& row : rows) {
        Json::Value status(Json::objectValue);
        status["Mode"] = row.mode;
        status["ServiceState"] = "Running";
        Json::Value settings(Json::objectValue);
        settings["RequestStatus"] = row.requestStatus;
        settings["Schedule"]["DateTime"] = "2027-03-01T02:30:00Z";
        settings["Schedule"]["ScheduleType"] = "Deploy";
        seedPages(status, settings);
        const size_t audited = auditTexts().size();
        const TimedRun timed = run({"-stop"});
        EXPECT_EQ(timed.run.exitCode, 0) << row.name;
        expectGolden(timed.run.console, row.golden);
        EXPECT_EQ(serviceState(), row.serviceState) << row.name;
        const Strings audit = auditTexts();
        EXPECT_EQ(Strings(audit.begin() + static_cast<long>(audited), audit.end()), Strings{kStopped}) << row.name;
    }
    EXPECT_TRUE(daemonCalls().empty());
}

// The daemon control takes the stop and does nothing: the program waits out its bound
// and then counts the service as stopped.
TEST_F(ServiceHost, StopTakenButNotDoneCountsAsStoppedAfterItsBound)
{
    Json::Value status(Json::objectValue);
    status["Mode"] = "AutoStage";
    seedPages(status);
    writeServiceScript();
    const int pid = startService();
    nuvtest::sim::setState("esxcli", "exit.daemon_control_stop", "1");
    const TimedRun timed = run({"-stop"});
    EXPECT_EQ(timed.run.exitCode, 0);
    expectGolden(timed.run.console, "stop_pending.txt");
    // The 20 s wait, then 10 s steps until more than 299999 ms have passed.
    EXPECT_GE(timed.programMs, 20000 + 300000);
    EXPECT_EQ(daemonCalls(), std::vector<Strings>{kStopCall});
    EXPECT_EQ(servicePid(), pid);
    EXPECT_EQ(serviceState(), "Stopped");
    EXPECT_EQ(auditTexts(), Strings{kStopped});
}

TEST_F(ServiceHost, StopRefusedWhileAnUpdateRuns)
{
    struct Row
    {
        const char* name;
        const char* requestor;
        const char* golden;
    } rows[] = {
        {"the administrator's queued update", "OS Administrator", "stop_queued_update.txt"},
        {"another requestor's install", "Ombrix Brisant Pack", "stop_installing.txt"},
    };
    writeServiceScript();
    const int pid = startService();
    host().sim().control(kInProgress);
    for (const Row& row : rows) {
        Json::Value status(Json::objectValue);
        status["Mode"] = "AutoDeploy";
        status["OperationRequestor"] = row.requestor;
        Json::Value settings(Json::objectValue);
        settings["RequestStatus"] = "Installing";
        settings["EnableOmbrixQueuedUpdates"] = true;
        seedPages(status, settings);
        const TimedRun timed = run({"-stop"});
        EXPECT_EQ(timed.run.exitCode, 1) << row.name;
        expectGolden(timed.run.console, row.golden);
    }
    EXPECT_TRUE(daemonCalls().empty());
    EXPECT_EQ(servicePid(), pid);
    EXPECT_TRUE(auditTexts().empty());
}

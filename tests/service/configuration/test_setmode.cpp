// "nuv -set mode=..." end to end on the host-channel road, where the service companions
// check the controller and the request state: a real service of the case's root is
// registered and started, or stopped and deregistered, through the esxcli stand-in.
#include "golden.h"
#include "jsontext.h"
#include "nuvtest.h"
#include "servicehost.h"
#include "simhost.h"

#include <algorithm>

using servicetest::members;
using servicetest::ServiceHost;
using servicetest::SlowServiceHost;

namespace {

using Strings = std::vector<std::string>;

::testing::AssertionResult matches(const std::string& console, const std::string& name)
{
    return nuvtest::matchesGolden("tests/service/configuration/golden/" + name, console);
}

bool holds(const Strings& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

} // namespace

// On demand to an automatic mode registers and starts the service; back to on demand
// stops and deregisters it. Each change is audited in the controller's health log.
TEST_F(SlowServiceHost, AModeChangeStartsAndStopsTheService)
{
    seedPages(members({{"Mode", "ondemand"}, {"ServiceState", "Disabled"}}), members({{"RequestStatus", "Idle"}}));
    writeServiceScript();
    TimedRun timed = run({"-set", "mode=autostage"});
    EXPECT_EQ(timed.run.exitCode, 0) << timed.run.console;
    EXPECT_TRUE(matches(timed.run.console, "setmode-start.txt"));
    EXPECT_EQ(daemonCalls(), std::vector<Strings>{kStartCall});
    EXPECT_TRUE(nuvtest::waitUntil([&] { return serviceRuns(); }, 120000));
    EXPECT_TRUE(holds(auditTexts(), "NUV's mode of operation is changing from ondemand to autostage"))
        << ::testing::PrintToString(auditTexts());

    timed = run({"-set", "mode=ondemand"});
    EXPECT_EQ(timed.run.exitCode, 0) << timed.run.console;
    EXPECT_TRUE(matches(timed.run.console, "setmode-stop.txt"));
    EXPECT_EQ(daemonCalls(), (std::vector<Strings>{kStartCall, kStopCall}));
    EXPECT_TRUE(nuvtest::waitUntil([&] { return !serviceRuns(); }, 120000));
    EXPECT_TRUE(holds(auditTexts(), "NUV's mode of operation is changing from autostage to ondemand"))
        << ::testing::PrintToString(auditTexts());
}

TEST_F(ServiceHost, AModeMovesOnlyWhereItsTransitionAllows)
{
    struct Row
    {
        const char* name;
        const char* current;
        const char* serviceState;
        const char* next;
        const char* state;
        int exitCode;
        const char* golden;
        const char* stored; // "Mode" afterwards
    } rows[] = {
        {"the same mode in another case", "autostage", "Running", "AUTOSTAGE", "Idle", 0, "setmode-same.txt",
         "autostage"},
        {"a reboot pending after an automatic reboot", "autodeployreboot", "Running", "ondemand",
         "InstalledPendingReboot", 1, "setmode-refused.txt", "autodeployreboot"},
        {"a reboot pending after an automatic deploy", "autodeploy", "Running", "ondemand", "InstalledPendingReboot", 0,
         "setmode-allowed.txt", "ondemand"},
    };
    writeServiceScript();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        seedPages(members({{"Mode", row.current}, {"ServiceState", row.serviceState}}),
                  members({{"RequestStatus", row.state}}));
        const TimedRun timed = run({"-set", std::string("mode=") + row.next});
        EXPECT_EQ(timed.run.exitCode, row.exitCode) << timed.run.console;
        EXPECT_TRUE(matches(timed.run.console, row.golden));
        const Json::Value page = nuvtest::parseJson(host().sim().resource("/redfish/v1/systems/1/zqnuv"))["body"];
        EXPECT_EQ(page["Mode"].asString(), row.stored);
    }
    EXPECT_TRUE(daemonCalls().empty()) << "no service was running to stop";
}

// That host version keeps the service as it is: the mode change only records the state.
TEST_F(ServiceHost, OnA700HostTheModeChangeRecordsTheServiceStateOnly)
{
    nuvtest::sim::setState("rizere", "version", "RIzere ESXi 7.0.0 build-15843807");
    seedPages(members({{"Mode", "ondemand"}, {"ServiceState", "Disabled"}}), members({{"RequestStatus", "Idle"}}));
    writeServiceScript();
    const TimedRun timed = run({"-set", "mode=autostage"});
    EXPECT_EQ(timed.run.exitCode, 0) << timed.run.console;
    EXPECT_TRUE(matches(timed.run.console, "setmode-700.txt"));
    EXPECT_TRUE(daemonCalls().empty());
    EXPECT_FALSE(serviceRuns());
    EXPECT_EQ(serviceState(), "Running");
}

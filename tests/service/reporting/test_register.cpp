// "REGISTER" and "DEREGISTER" end to end against a real service of the case's root.
#include "servicehost.h"

#include "jsontext.h"
#include "nuvtest.h"
#include "simhost.h"

#include <cstdio>
#include <filesystem>

using servicetest::expectGolden;
using servicetest::ServiceHost;
using servicetest::SlowServiceHost;

namespace {

using Strings = std::vector<std::string>;

// Both texts are compared whole with the entries of the audit log, so a change of wording in the
// program has to be made here too.
const char kRegistered[] = "NUV service is registered successfully";
const char kDeregistered[] = "NUV service deregistration successful";

Json::Value withMode(const char* mode)
{
    Json::Value status(Json::objectValue);
    status["Mode"] = mode;
    return status;
}

std::string stagingDirectory()
{
    return nuvtest::path("/opt/nuv/tmp/stagingdirectory");
}

// The provider entries among the controller's Providers.
size_t providers(nuvtest::OmbrixSim& sim)
{
    // The simulator's answer holds the page under "body". A page without members also counts as 0,
    // so a case that expects 0 after a removal should first know that an entry was there.
    return nuvtest::parseJson(sim.resource("/redfish/v1/Providers"))["body"]["Members"].size();
}

bool hasLocalDocument(const char* name)
{
    return nuvtest::exists(nuvtest::path("/opt/nuv/vital/") + name + ".json");
}

} // namespace

TEST_F(ServiceHost, RegisterOnDemandOnlyConfirmsAndMakesTheStagingDirectory)
{
    seedPages(withMode("OnDemand"));
    // Removed first, so that finding it after the run shows that the command made it.
    std::filesystem::remove_all(stagingDirectory());
    const TimedRun timed = run({"-register"});
    EXPECT_EQ(timed.run.exitCode, 0);
    expectGolden(timed.run.console, "register_ondemand.txt");
    EXPECT_TRUE(std::filesystem::is_directory(stagingDirectory()));
    EXPECT_TRUE(daemonCalls().empty());
    EXPECT_FALSE(serviceRuns());
    EXPECT_EQ(auditTexts(), Strings{kRegistered});
}

// Both rows exit with 1 but for different reasons: the first gets as far as the start and audits
// the failure, the second is refused for its request status and audits nothing.
TEST_F(ServiceHost, RegisterFailsOrIsRefused)
{
    struct Row
    {
        const char* name;
        const char* requestStatus;
        bool script;
        const char* golden;
        Strings audit;
    } rows[] = {
        // The registration itself is the installer's here; the start then finds no service.
        {"not registered", "Idle", false, "register_not_registered.txt", {"NUV service registration failed"}},
        {"staging", "Staging", true, "register_staging.txt", {}},
    };
    for (const Row& row : rows) {
        Json::Value settings(Json::objectValue);
        settings["RequestStatus"] = row.requestStatus;
        seedPages(withMode("AutoStage"), settings);
        // Each row starts without the script, whatever the row before it left. The staging row
        // then writes it, so its refusal cannot come from a missing service.
        std::remove(nuvtest::path("/opt/nuv/bin/nuvd.sh").c_str());
        if (row.script) {
            writeServiceScript();
        }
        const size_t audited = auditTexts().size();
        const TimedRun timed = run({"-register"});
        EXPECT_EQ(timed.run.exitCode, 1) << row.name;
        expectGolden(timed.run.console, row.golden);
        const Strings audit = auditTexts();
        // The audit log grows over the rows, so only the entries past the count taken before the
        // run are compared. The first row adds one, and the second starts behind it and expects
        // none.
        EXPECT_EQ(Strings(audit.begin() + static_cast<long>(audited), audit.end()), row.audit) << row.name;
    }
    EXPECT_TRUE(daemonCalls().empty());
    EXPECT_FALSE(serviceRuns());
}

TEST_F(SlowServiceHost, RegisterStartsAStoppedServiceInAnAutomaticMode)
{
    Json::Value status = withMode("AutoDeploy");
    status["ServiceState"] = "Stopped";
    seedPages(status);
    writeServiceScript();
    const TimedRun timed = run({"-register"});
    EXPECT_EQ(timed.run.exitCode, 0);
    expectGolden(timed.run.console, "register_started.txt");
    // Only a lower bound in milliseconds: the command has to wait for the start, which the console
    // text alone would not show.
    EXPECT_GE(timed.programMs, 20000);
    EXPECT_EQ(daemonCalls(), std::vector<Strings>{kStartCall});
    EXPECT_TRUE(serviceRuns());
    EXPECT_EQ(serviceState(), "Running");
    // The order is part of the check: the registration is confirmed only after the start has
    // succeeded.
    EXPECT_EQ(auditTexts(), (Strings{"NUV Service started successfully", kRegistered}));
}

TEST_F(SlowServiceHost, DeregisterStopsARunningServiceAndRemovesTheProvider)
{
    writeServiceScript();
    startService();
    // Without this entry at the outset, the count of 0 after the run would prove nothing.
    ASSERT_EQ(providers(host().sim()), 1u);
    const TimedRun timed = run({"-deregister"});
    EXPECT_EQ(timed.run.exitCode, 0);
    expectGolden(timed.run.console, "deregister_running.txt");
    EXPECT_GE(timed.programMs, 60000);
    // Holds the stop alone; the start by which the case set up its service is not expected in the
    // list.
    EXPECT_EQ(daemonCalls(), std::vector<Strings>{kStopCall});
    EXPECT_FALSE(serviceRuns());
    EXPECT_EQ(providers(host().sim()), 0u);
    for (const char* name : {"CNUVData", "CNUVSettingsData", "CSystemInventory"}) {
        EXPECT_FALSE(hasLocalDocument(name)) << name;
    }
    EXPECT_EQ(auditTexts(), Strings{kDeregistered});
}

// Without a running service the registration still goes after the wait; only the
// installer's run takes the service lock along, and the locks that processes may hold stay.
TEST_F(ServiceHost, DeregisterWithoutAServiceAndTheInstallersLockFiles)
{
    struct Row
    {
        Strings arguments;
        bool locksRemoved;
    } rows[] = {
        {{"-deregister"}, false},
        {{"-deregister", "-installer"}, true},
    };
    for (const Row& row : rows) {
        const std::string name = row.arguments.size() > 1 ? "from the installer" : "by hand";
        seedPages(Json::Value(Json::objectValue));
        // Written anew for each row together with the pages, since the run before has removed the
        // provider and local documents.
        for (const char* lock : {"ondemand.lock", "service.lock", "ombrixrest.lock"}) {
            nuvtest::writeFile(nuvtest::path("/opt/nuv/tmp/") + lock, "");
        }
        const size_t audited = auditTexts().size();
        const TimedRun timed = run(row.arguments);
        EXPECT_EQ(timed.run.exitCode, 0) << name;
        expectGolden(timed.run.console, "deregister_not_running.txt");
        // The wait of 60 seconds applies although there is no service to stop.
        EXPECT_GE(timed.programMs, 60000) << name;
        EXPECT_EQ(providers(host().sim()), 0u) << name;
        EXPECT_FALSE(hasLocalDocument("CNUVData")) << name;
        const std::string serviceLock = nuvtest::path("/opt/nuv/tmp/service.lock");
        // Exactly one of the two must be true: by hand the file exists and locksRemoved is false,
        // from the installer it is the other way round. The log line is then expected 0 times and
        // once.
        EXPECT_NE(nuvtest::exists(serviceLock), row.locksRemoved) << name;
        EXPECT_EQ(nuvtest::occurrences(timed.run.log, "Deleted " + serviceLock), row.locksRemoved ? 1u : 0u) << name;
        // A process holding or waiting for one of these would lock another file than the next one.
        for (const char* lock : {"ombrixrest.lock", "ondemand.lock"}) {
            EXPECT_TRUE(nuvtest::exists(nuvtest::path("/opt/nuv/tmp/") + lock)) << name << ": " << lock;
        }
        const Strings audit = auditTexts();
        EXPECT_EQ(Strings(audit.begin() + static_cast<long>(audited), audit.end()), Strings{kDeregistered}) << name;
    }
    EXPECT_TRUE(daemonCalls().empty());
}

// A stop that cannot be requested leaves the service registered and running, and the
// command says so even though the provider goes.
TEST_F(ServiceHost, DeregisterWhoseStopFailsAnswersTheFailure)
{
    writeServiceScript();
    const int pid = startService();
    const TimedRun timed = run({"-deregister"}, withoutDaemonControl());
    EXPECT_EQ(timed.run.exitCode, 1);
    expectGolden(timed.run.console, "deregister_stop_failed.txt");
    // The same process id shows that the service was neither stopped nor replaced by a new one,
    // while the provider count below shows that the deregistration went on after the failed stop.
    EXPECT_EQ(servicePid(), pid);
    EXPECT_EQ(providers(host().sim()), 0u);
    EXPECT_EQ(auditTexts(), Strings{"NUV failed to stop its service. Service deregistration failed"});
}

// The service loop as a real process: the application driver runs it and the test
// signals, kills and watches it, reading back the pid file, the stored service state and
// the log.
#include "apptest.h"

#include "cnuvombrixdetails.h"
#include "czqtoolslinuxservicemanager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

using apptest::AppTest;

namespace {

const char kPassLine[] = "Mode of update is detected as ";
const char kFirstPass[] = "Running automode on service start";
const char kStopped[] = "Service stopped";

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class ServiceLoop : public AppTest
{
protected:
    void setInterval(int minutes)
    {
        Json::Value status;
        status["PollingIntervalInMinutes"] = minutes;
        setStatus(status);
    }
    // A controller that answers every page of the pass, whose retries of a missing one
    // take seconds in real time.
    void answerEveryPageOfThePass()
    {
        sim().patch(apptest::kStatusPage, R"({"@odata.type":"#NUV.v6_6_0.NUV"})");
        sim().seed("/redfish/v1/systems/1/zqnuv/systeminventory",
                   R"({"@odata.id":"/redfish/v1/Systems/1/zqnuv/systeminventory/"})");
        sim().seed("/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings",
                   R"({"BaselineUri":"","InstallState":{"State":"Uninitialized"}})");
        control(R"({"cmd":"task-queue","entries":[]})");
    }
    // Started, its pid file written and the first tick's pass behind it.
    void startPolling()
    {
        startService();
        ASSERT_TRUE(waitForDriverLog("PollingIntervalInMinutes=")) << driverLog();
        ASSERT_TRUE(nuvtest::exists(pidFile()));
    }
    void signalService(int signalNumber)
    {
        ASSERT_EQ(::kill(static_cast<pid_t>(service().processId()), signalNumber), 0);
    }
    // A stopped service as every stop must leave it.
    void expectCleanStop(int status, int expectedStatus = 0)
    {
        EXPECT_EQ(status, expectedStatus) << driverLog();
        EXPECT_FALSE(nuvtest::exists(pidFile()));
        EXPECT_EQ(document("CNUVData")["ServiceState"].asString(), "Stopped");
        EXPECT_EQ(driverLogCount(kStopped), 1);
    }
};

} // namespace

class StopSignal : public ServiceLoop, public ::testing::WithParamInterface<int>
{
};

TEST_P(StopSignal, DuringThePauseCutsTheSleepShort)
{
    // Real time: a pause cycle sleeps 5 s, which the signal must cut short.
    nuvtest::ScopedEnv scale("NUV_TIME_SCALE", nullptr);
    setInterval(60);
    answerEveryPageOfThePass();
    startPolling();
    const Clock::time_point sent = Clock::now();
    signalService(GetParam());
    const int status = waitForService();
    EXPECT_LT(msSince(sent), 3000);
    expectCleanStop(status);
    EXPECT_EQ(driverLogCount("In killSignalHandler(); received kill signal"), 1);
    EXPECT_EQ(driverLogCount(kPassLine), 1);
}

TEST_P(StopSignal, DuringATickRunsNoPassButLetsTheTickFinish)
{
    setInterval(60);
    // The first tick starts with the host's version query, which takes a while now.
    nuvtest::sim::setState("rizere", "delay", "1");
    startService();
    ASSERT_TRUE(nuvtest::waitUntil([] { return !nuvtest::sim::calls("rizere").empty(); })) << driverLog();
    ASSERT_EQ(driverLogCount(kPassLine), 0) << "the signal must come before the pass";
    signalService(GetParam());
    expectCleanStop(waitForService());
    const std::string log = driverLog();
    const size_t skipped = log.find("The service is stopping; no pass is run");
    const size_t tickEnd = log.find("PollingIntervalInMinutes=60 minutes");
    ASSERT_NE(skipped, std::string::npos) << log;
    ASSERT_NE(tickEnd, std::string::npos) << log;
    EXPECT_EQ(driverLogCount(kPassLine), 0);
    EXPECT_LT(skipped, tickEnd);
    EXPECT_LT(tickEnd, log.find(kStopped));
}

INSTANTIATE_TEST_SUITE_P(BothSignals, StopSignal, ::testing::Values(SIGTERM, SIGUSR1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGTERM ? std::string("SIGTERM") : std::string("SIGUSR1");
                         });

TEST_F(ServiceLoop, SigtermDuringAnExecutorsLongWaitEndsTheServiceAtOnce)
{
    // Real time: the executor's wait is an hour long.
    nuvtest::ScopedEnv scale("NUV_TIME_SCALE", nullptr);
    setInterval(60);
    answerEveryPageOfThePass();
    startService("service-executor-wait");
    ASSERT_TRUE(waitForDriverLog("The executor waits an hour")) << driverLog();
    const Clock::time_point sent = Clock::now();
    signalService(SIGTERM);
    const int status = waitForService();
    // About 80 ms when the machine is idle; the rest is for a loaded one.
    EXPECT_LT(msSince(sent), 3000);
    expectCleanStop(status);
    EXPECT_EQ(driverLogCount("The executor's wait ended on the stop request"), 1) << driverLog();
}

TEST_F(ServiceLoop, SigtermDuringAStalledPassEndsTheServiceWithinSeconds)
{
    // Every read of the program's pages stalls for ten minutes (the simulator runs in
    // real time); the service's own waits run 20 times faster, as on an end-to-end host.
    nuvtest::ScopedEnv scale("NUV_TIME_SCALE", "20");
    setInterval(60);
    answerEveryPageOfThePass();
    control(R"({"cmd":"fault","uri":"/redfish/v1/systems/1/zqnuv*","method":"GET","delayMs":600000})");
    startService();
    ASSERT_TRUE(waitForDriverLog("Performing rawget onto /redfish/v1/systems/1/zqnuv")) << driverLog();
    // The request is on its way; give it time to reach the controller and stall there.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Clock::time_point sent = Clock::now();
    signalService(SIGTERM);
    const int status = waitForService(60000);
    EXPECT_LT(msSince(sent), 5000);
    expectCleanStop(status);
    // The pass ended between two of its steps, and nothing was tried again.
    EXPECT_EQ(driverLogCount("The service is stopping; the pass ends after "), 1) << driverLog();
    EXPECT_EQ(driverLogCount(kPassLine), 0);
    EXPECT_EQ(driverLogCount("before retrying"), 0);
}

TEST_F(ServiceLoop, KilledServiceLeavesAStalePidFileThatIsNotARunningService)
{
    setInterval(60);
    // Registered: the service script is installed.
    nuvtest::writeFile(nuvtest::path("/opt/nuv/bin/nuvd.sh"), "#!/bin/sh\n", 0755);
    startPolling();
    CZQToolsLinuxServiceManager manager(nullptr);
    EXPECT_EQ(manager.queryState(), CZQToolsServiceManager::Running);
    signalService(SIGKILL);
    service().waitForFinished(10000);
    EXPECT_TRUE(nuvtest::exists(pidFile()));
    EXPECT_EQ(driverLogCount(kStopped), 0);
    EXPECT_EQ(manager.queryState(), CZQToolsServiceManager::Stopped);
}

TEST_F(ServiceLoop, FirstPassAtOnceAndTheNextAfterTheInterval)
{
    // 2 minutes of program time are 120 ms.
    nuvtest::ScopedEnv scale("NUV_TIME_SCALE", "1000");
    setInterval(2);
    startService();
    ASSERT_TRUE(waitForDriverLog(kFirstPass)) << driverLog();
    const Clock::time_point first = Clock::now();
    ASSERT_TRUE(nuvtest::waitUntil([&] { return driverLogCount("Polling interval reached") > 0; }, 20000))
        << driverLog();
    EXPECT_GE(msSince(first), 100);
    EXPECT_TRUE(nuvtest::waitUntil([&] { return driverLogCount(kPassLine) >= 3; }, 20000)) << "passes go on";
    signalService(SIGTERM);
    expectCleanStop(waitForService());
    EXPECT_EQ(driverLogCount(kFirstPass), 1);
    EXPECT_EQ(driverLogCount(kPassLine), driverLogCount("Running automode\n") + 1);
}

namespace {

struct IntervalRow
{
    const char* name;
    Json::Value stored; // null: the member is missing; "unreadable": a broken document
    int used;
    const char* warning;
};

void PrintTo(const IntervalRow& row, std::ostream* out)
{
    *out << row.name;
}

class PollingInterval : public ServiceLoop, public ::testing::WithParamInterface<IntervalRow>
{
};

const char kDefaultWarning[] = "PollingIntervalInMinutes could not be read from the local CNUVData; using the "
                               "default of 5 minutes";

} // namespace

TEST_P(PollingInterval, IsHeldToTheAllowedRangeAndReportedOnce)
{
    const IntervalRow& row = GetParam();
    if (row.stored.isString()) {
        // Broken, and no shipped defaults to mend it with.
        nuvtest::writeFile(nuvtest::path("/opt/nuv/vital/CNUVData.json"), "{\"Mode\": ", 0600);
        std::filesystem::remove(programDefaultsFile());
    } else if (row.stored.isNull()) {
        setStatus(Json::Value(Json::objectValue));
        Json::Value status = document("CNUVData");
        status.removeMember("PollingIntervalInMinutes");
        writeDocument("CNUVData", status);
    } else {
        setInterval(row.stored.asInt());
    }
    startService();
    ASSERT_TRUE(waitForDriverLog("PollingIntervalInMinutes=" + std::to_string(row.used) + " minutes")) << driverLog();
    // A few more ticks read it again without another warning.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    signalService(SIGTERM);
    expectCleanStop(waitForService());
    if (row.warning != nullptr) {
        EXPECT_EQ(driverLogCount(row.warning), 1) << driverLog();
    } else {
        EXPECT_EQ(driverLogCount("PollingIntervalInMinutes could not be read"), 0);
        EXPECT_EQ(driverLogCount("minutes; using"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PollingInterval,
    ::testing::Values(IntervalRow{"missing", Json::Value(), 5, kDefaultWarning},
                      IntervalRow{"unreadable", Json::Value("unreadable"), 5, kDefaultWarning},
                      IntervalRow{"one", Json::Value(1), 2,
                                  "PollingIntervalInMinutes 1 is outside 2..1440 minutes; using 2"},
                      IntervalRow{"two", Json::Value(2), 2, nullptr},
                      IntervalRow{"max", Json::Value(1440), 1440, nullptr},
                      IntervalRow{"above", Json::Value(1441), 1440,
                                  "PollingIntervalInMinutes 1441 is outside 2..1440 minutes; using 1440"},
                      IntervalRow{"notfound", Json::Value(-3276890), 5, kDefaultWarning}),
    [](const ::testing::TestParamInfo<IntervalRow>& info) { return std::string(info.param.name); });

TEST_F(ServiceLoop, UnwritablePidFileEndsWithoutPollingAndStatusOne)
{
    std::filesystem::remove_all(nuvtest::path("/var/run/rizere"));
    nuvtest::writeFile(nuvtest::path("/var/run/rizere"), "not a directory");
    startService();
    EXPECT_EQ(waitForService(), 1) << driverLog();
    EXPECT_EQ(driverLogCount("writeLinuxServicePidToFile:not able to create a pid file"), 1);
    EXPECT_EQ(driverLogCount("Starting polling loop"), 0);
    EXPECT_EQ(driverLogCount(kPassLine), 0);
}

TEST_F(ServiceLoop, FaultOutsideTheTickStopsTheServiceAsAStopDoesButWithStatusOne)
{
    setInterval(60);
    startService("service-pause-fault");
    expectCleanStop(waitForService(), 1);
    EXPECT_EQ(driverLogCount("Application error: fault raised by a test event"), 1) << driverLog();
    EXPECT_EQ(driverLogCount("received kill signal"), 0);
}

TEST_F(ServiceLoop, SelfUpdateRunningAtStartHoldsThePassUntilTheControllerShowsItCompleted)
{
    // The re-check comes 30 s of program time after the first tick: 1.5 s here. A faster
    // clock would leave the controller's detection and handshakes, which take real time,
    // less of it than a loaded machine needs.
    nuvtest::ScopedEnv scale("NUV_TIME_SCALE", "20");
    Json::Value status;
    status["PollingIntervalInMinutes"] = 60;
    status["SelfUpdateStatus"] = "InProgress";
    setStatus(status);
    sim().patch(apptest::kStatusPage, R"({"PollingIntervalInMinutes":60,"SelfUpdateStatus":"InProgress"})");
    startService();
    ASSERT_TRUE(waitForDriverLog("Self update is in progress; skipping automode execution")) << driverLog();
    ASSERT_TRUE(waitForDriverLog("waiting for completion before resuming normal auto mode execution")) << driverLog();
    EXPECT_EQ(driverLogCount(kPassLine), 0);
    EXPECT_EQ(driverLogCount(kFirstPass), 0);

    // The re-check takes the controller's page into the local document.
    sim().patch(apptest::kStatusPage, R"({"SelfUpdateStatus":"None"})");
    ASSERT_TRUE(waitForDriverLog("Self update process is completed and NUV Service is going to resume the normal mode "
                                 "of operation"))
        << driverLog();
    // The pass runs in that same tick, although the interval of 60 minutes has not passed.
    ASSERT_TRUE(waitForDriverLog(kPassLine)) << driverLog();
    signalService(SIGTERM);
    expectCleanStop(waitForService());
    const std::string log = driverLog();
    const size_t completed = log.find("Self update process is completed");
    EXPECT_LT(completed, log.find("Polling interval reached", completed));
    EXPECT_LT(log.find("Polling interval reached", completed), log.find(kPassLine));
    EXPECT_EQ(driverLogCount(kPassLine), 1);
}

TEST_F(ServiceLoop, TheFirstTickTakesTheStoredCredentialsAndTheStopHandsThemBack)
{
    setInterval(60);
    CNUVOmbrixDetails record;
    record.setString(QStringLiteral("username"), QStringLiteral("admin"));
    record.setBool(QStringLiteral("isread"), false);
    ASSERT_TRUE(CNUVOmbrixDetails::writeRecord(record));
    const auto isRead = [] {
        bool found = false;
        const HSharedPtr stored = CNUVOmbrixDetails::readRecord();
        return !stored.isNull() && stored->getBool(QStringLiteral("isread"), found);
    };
    startPolling();
    EXPECT_TRUE(isRead());
    // Some more ticks.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    signalService(SIGTERM);
    expectCleanStop(waitForService());
    EXPECT_EQ(driverLogCount("Successfully set the isread flag to true"), 1) << "once, not at every tick";
    EXPECT_FALSE(isRead());
    EXPECT_EQ(driverLogCount("Successfully set the isread flag to false"), 1);
}

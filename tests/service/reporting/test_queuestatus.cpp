// "nuv -status" while the controller's update task queue drives the updates: the status
// block, then the queued components counted by the agent that applies them, each with
// its details from the component repository; end to end against the simulated
// controller, the console compared with golden/queue.txt.
#include "golden.h"
#include "jsontext.h"
#include "nuvtest.h"
#include "statushost.h"

#include <gtest/gtest.h>

#include <string>

using reportingtest::StatusHost;

namespace {

const char kQueue[] = "/redfish/v1/UpdateService/UpdateTaskQueue";

// The repository with these entries (a JSON list).
void seedRepository(const StatusHost& host, const std::string& entriesJson)
{
    host.sim().seed(reportingtest::kRepository, R"({"Name":"Component Repository","Members":[]})");
    int number = 0;
    for (const Json::Value& entry : nuvtest::parseJson(entriesJson)) {
        host.sim().seed(std::string(reportingtest::kRepository) + "/" + std::to_string(++number),
                        nuvtest::compactJson(entry));
    }
}

void seedQueue(const StatusHost& host, const std::string& entriesJson)
{
    host.sim().control(R"({"cmd":"task-queue","entries":)" + entriesJson + "}");
}

// How many reads of the task queue the run made.
int queueReads(const StatusHost& host)
{
    int reads = 0;
    for (const Json::Value& entry : nuvtest::parseJson(host.sim().requestLog())) {
        reads += entry["method"].asString() == "GET" && entry["path"].asString() == kQueue ? 1 : 0;
    }
    return reads;
}

} // namespace

// Only "ApplyUpdate" entries count, in any case, repeats included (each block shows the
// later entry); the agents are counted by their exact names, one given as a text too;
// a component that activates otherwise than immediately asks for a reboot, one the
// queue does not hold is ignored.
TEST(QueueStatus, TheQueuedComponentsAreCountedAndListed)
{
    const StatusHost host;
    host.seedPages();
    seedQueue(host, R"([
  {"Command":"ApplyUpdate","Filename":"bios.fwpkg","Name":"System BIOS","State":"Pending","UpdatableBy":["Uefi","RuntimeAgent"]},
  {"Command":"applyupdate","Filename":"nic.zip","Name":"NIC firmware","State":"Pending","UpdatableBy":"Bmc"},
  {"Command":"ResetServer","State":"Pending","UpdatableBy":["Bmc"]},
  {"Command":"ApplyUpdate","Filename":"bios.fwpkg","Name":"System BIOS 2","State":"Pending","UpdatableBy":["RuntimeAgent"]},
  {"Command":"ApplyUpdate","Filename":"cpld.bin","Name":"CPLD","State":"Pending","UpdatableBy":["bmc"]}])");
    seedRepository(host, R"([
  {"Filename":"other.zip","Version":"9.9","Criticality":"Optional","Activates":"OnReset"},
  {"Filename":"bios.fwpkg","Version":"2.4.1","Criticality":"Recommended","Activates":"iMMEDIATELY"},
  {"Filename":"nic.zip","Version":"1.2","Criticality":"Critical","Activates":"OnReset"},
  {"Filename":"cpld.bin","Version":"0.7"}])");
    std::string text = "=== queue (exit ";
    nuvtest::E2eHost::Run run = host.status();
    text += std::to_string(run.exitCode) + ")\n" + run.console;

    seedQueue(host, R"([{"Command":"ApplyUpdate","Filename":"bios.fwpkg","Name":"System BIOS","State":"Pending",)"
                    R"("UpdatableBy":["RuntimeAgent"]}])");
    run = host.status();
    text += "=== immediately only (exit " + std::to_string(run.exitCode) + ")\n" + run.console;
    EXPECT_TRUE(nuvtest::matchesGolden("tests/service/reporting/golden/queue.txt", text));
}

// The executor's own read of the queue fails (the mode check's reads before it do not):
// zero counts, no reboot, no component blocks, and still 0.
TEST(QueueStatus, AQueueThatCannotBeReadCountsNothing)
{
    const StatusHost host;
    host.seedPages();
    seedQueue(host, R"([{"Command":"ApplyUpdate","Filename":"bios.fwpkg","State":"Pending","UpdatableBy":["Bmc"]}])");
    seedRepository(host, R"([{"Filename":"bios.fwpkg","Activates":"OnReset"}])");
    host.sim().control(R"({"cmd":"clear-log"})");
    const nuvtest::E2eHost::Run read = host.status();
    ASSERT_NE(read.console.find("ComponentCountInOmbrixTaskQueue.........: 1"), std::string::npos) << read.console;
    const int reads = queueReads(host);
    ASSERT_GE(reads, 2) << "the mode check's and the executor's";

    // Every attempt of the executor's read fails; the adapter tries three times.
    host.sim().injectFault(R"({"uri":")" + std::string(kQueue) + R"(","method":"GET","status":500,"skip":)" +
                           std::to_string(reads - 1) + "}");
    const nuvtest::E2eHost::Run failed = host.status();
    EXPECT_EQ(failed.exitCode, 0);
    const std::string report = failed.console.substr(failed.console.find("\n--------------------"));
    EXPECT_EQ(report, "\n--------------------\n[ INVENTORY REPORT ]\n--------------------\n\n" +
                          std::string("ComponentCountInOmbrixTaskQueue.........: 0") + std::string(39, ' ') + "\n" +
                          "NUVUpdateableComponents.................: 0" + std::string(39, ' ') + "\n" +
                          "UEFIUpdateableComponents................: 0" + std::string(39, ' ') + "\n" +
                          "OmbrixUpdateableComponents..............: 0" + std::string(39, ' ') + "\n" +
                          "RebootRequiredAfterDeploy...............: no" + std::string(38, ' ') + "\n")
        << failed.console;
    EXPECT_EQ(failed.console.rfind("System Update Manager", 0), 0u) << "the block comes first";
}

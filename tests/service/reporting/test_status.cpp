// "nuv -status" end to end: the program run as a child against the simulated controller,
// its whole console text read through a pipe and compared with the golden files of
// golden/ byte for byte. Each file holds the runs of one table, each run under a heading
// that names the row and the exit status.
#include "golden.h"
#include "jsontext.h"
#include "nuvtest.h"
#include "statushost.h"

#include <gtest/gtest.h>

#include <string>

using reportingtest::StatusHost;

namespace {

// The consoles of a table's runs, one after the other.
class Runs
{
public:
    void add(const std::string& row, const nuvtest::E2eHost::Run& run)
    {
        m_text += "=== " + row + " (exit " + std::to_string(run.exitCode) + ")\n" + run.console;
    }
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

std::string golden(const char* name)
{
    return std::string("tests/service/reporting/golden/") + name;
}

// The update manager's registry, as a staged baseline brings it.
void seedUpdateManagerRegistry()
{
    nuvtest::writeFile(nuvtest::path("/opt/nuv/tmp/stagingdirectory/XUPRegistryEN.json"), R"({
  "Id": "xupreg.1.0",
  "Messages": {
    "ComponentDeploymentInProgress": {"Message": "Deploying %1, component %2 of %3.", "Resolution": "None"},
    "InstallationFailed": {"Message": "The installation of %1 failed. ", "Resolution": "See %2."}
  }
})");
}

} // namespace

// The idle program of an administrator: every line of the block with its default, the
// controller's security state and smartcard switches, and the long text on how to start
// an update.
TEST(StatusReport, AnIdleProgramShowsTheBlockAndHowToStartAnUpdate)
{
    const StatusHost host;
    host.seedPages(R"({"EnableOmbrixQueuedUpdates":false,"OptionalComponents":{"WRM":true,"SNMP":true,"WBEM":true},)"
                   R"("UriBaseline":"https://admin:secret@127.0.0.1/baseline.iso","UriBaselineVersion":"2026.01"})");
    host.sim().control(R"({"cmd":"security-service","securityState":"SecureStandard","strictCac":true})");
    Runs runs;
    runs.add("idle", host.status());
    EXPECT_TRUE(nuvtest::matchesGolden(golden("idle.txt"), runs.text()));
}

// Who manages the server: the appliance's request names it with its address, deploy type
// and separate downgrade and rewrite settings; a cloud console named by the service root
// otherwise.
TEST(StatusReport, TheApplianceOrTheExternalManagerIsTheUpdateManager)
{
    const StatusHost host;
    host.seedPages(R"({"InstallationOptions":{"Downgrade":true}})");
    host.sim().seed(reportingtest::kAppliancePage,
                    R"({"ApplianceUri":"https://127.0.0.1:8443/trovane","InstallType":"FirmwareOnly",)"
                    R"("BaselineUri":"https://127.0.0.1/baseline.iso","ForceInstall":false,"Downgrade":true,)"
                    R"("Rewrite":false,"EnableOmbrixQueuedUpdates":false,"InstallState":{"State":"Pending"}})");
    Runs runs;
    runs.add("appliance request", host.status());
    host.sim().control(
        R"({"cmd":"absent","uri":"/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings"})");
    host.sim().control(R"({"cmd":"external-managers","names":["Glimmora Management"]})");
    host.seedPages();
    runs.add("cloud console", host.status());
    EXPECT_TRUE(nuvtest::matchesGolden(golden("manager.txt"), runs.text()));
}

// A waiting schedule counts the minutes to its time, those since it, and gives up on it
// past its 15-minute window; a time that cannot be read counts as no difference.
TEST(StatusReport, AWaitingScheduleCountsTheMinutes)
{
    const StatusHost host;
    Runs runs;
    const struct Row
    {
        const char* name;
        const char* dateTime;
    } rows[] = {
        {"30 minutes ahead", "2026-01-31T12:30:00Z"},
        {"10 minutes past", "2026-01-31T11:50:00Z"},
        {"20 minutes past", "2026-01-31T17:10:00+05:30"},
        {"unparsable", "tomorrow at noon"},
    };
    for (const Row& row : rows) {
        host.seedPages(
            std::string(R"({"RequestStatus":"Staging","Schedule":{"ScheduleStatus":"Waiting","DateTime":")") +
            row.dateTime + R"("}})");
        runs.add(row.name, host.status());
    }
    EXPECT_TRUE(nuvtest::matchesGolden(golden("schedule.txt"), runs.text()));
}

// Staging results follow the block while a staged baseline waits or installs, and while
// a schedule waits unless its stage is to be retried then: split by type, unknown types
// left out, the software block left out while its count is 0.
TEST(StatusReport, StagedResultsFollowTheBlock)
{
    const StatusHost host;
    host.sim().seed(reportingtest::kInventoryPage, R"({
  "ComponentCount": 4, "SoftwareAndDriverComponentCount": 2, "FirmwareComponentCount": 1,
  "HasFailedDependencies": false, "HasOmittedComponents": true, "RebootRequiredAfterDeploy": true,
  "ComponentInventory": [
    {"ComponentFileName": "nic.zip", "ComponentName": "NIC driver", "ComponentType": "Driver",
     "InstalledVersion": "1.0", "VersionInBaseline": "1.2", "RebootRequired": "No", "DeploymentResult": "x"},
    {"ComponentFileName": "bios.fwpkg", "ComponentName": "System BIOS", "ComponentType": "firmware",
     "InstalledVersion": "2.1", "VersionInBaseline": "", "RebootRequired": "Yes"},
    {"ComponentFileName": "odd.bin", "ComponentName": "Odd", "ComponentType": "BIOS"},
    {"ComponentFileName": "agent.vib", "ComponentName": "Agent", "ComponentType": "software"}
  ]})");
    Runs runs;
    const struct Row
    {
        const char* name;
        std::string settings;
    } rows[] = {
        {"Staged", R"({"RequestStatus":"Staged"})"},
        {"Installing, no software counted", R"({"RequestStatus":"Installing"})"},
        {"scheduled, the stage retried at its time",
         R"({"RequestStatus":"scheduled","AdditionalMessageIDs":[{"MessageID":"NUV.6.6.0.RetryStageAtScheduleTime"}]})"},
        {"scheduled",
         R"({"RequestStatus":"scheduled","AdditionalMessageIDs":[{"MessageID":"NUV.6.6.0.StageComponent"}]})"},
    };
    for (const Row& row : rows) {
        if (row.settings.find("Installing") != std::string::npos) {
            host.sim().patch(reportingtest::kInventoryPage, R"({"SoftwareAndDriverComponentCount":0})");
        }
        host.seedPages(row.settings);
        runs.add(row.name, host.status());
    }
    EXPECT_TRUE(nuvtest::matchesGolden(golden("inventory.txt"), runs.text()));
}

// After a deployment the deploy results follow: per-type blocks with the results and the
// previous versions, or one block as the components came for a direct deploy, and the
// failed dependencies with the missing items one a line.
TEST(StatusReport, DeployResultsFollowTheBlockAfterADeployment)
{
    const StatusHost host;
    host.sim().seed(reportingtest::kInventoryPage, R"({
  "IsInstallerSuccess": true, "NodeStatus": "RebootRequired",
  "ComponentCount": 2, "SoftwareAndDriverComponentCount": 1, "FirmwareComponentCount": 1,
  "HasFailedDependencies": true, "HasOmittedComponents": false, "RebootRequiredAfterDeploy": true,
  "ComponentInventory": [
    {"ComponentFileName": "nic.zip", "ComponentName": "NIC driver", "ComponentType": "driver",
     "DeploymentResult": "Success", "InstalledVersion": "1.2", "PreviousInstalledVersion": "1.0",
     "VersionInBaseline": "1.2", "RebootRequired": "No"},
    {"ComponentFileName": "bios.fwpkg", "ComponentType": "Firmware", "DeploymentResult": "Success"}
  ],
  "FailedDependencyComponents": [
    {"ComponentFileName": "agent.vib", "ComponentName": "Agent", "VersionInBaseline": "3.0",
     "ReasonForFailedDependency": "libssl,,libxml"}
  ]})");
    Runs runs;
    host.seedPages(R"({"RequestStatus":"InstalledPendingReboot","Mode":"ondemand"})");
    runs.add("InstalledPendingReboot", host.status());
    host.seedPages(R"({"RequestStatus":"InstalledPendingReboot","Mode":"ondemand","DirectDeploy":true})");
    runs.add("direct deploy", host.status());
    EXPECT_TRUE(nuvtest::matchesGolden(golden("deployresults.txt"), runs.text()));
}

// The current operation comes from the update manager's registry, its progress message
// filled with its last three arguments; a failed request's user action from the
// program's own registry, the later of two qualifying messages with its argument.
TEST(StatusReport, MessagesAreLookedUpInTheRegistries)
{
    const StatusHost host;
    seedUpdateManagerRegistry();
    Runs runs;
    const struct Row
    {
        const char* name;
        const char* settings;
    } rows[] = {
        {"Installing",
         R"({"RequestStatus":"Installing","EnableOmbrixQueuedUpdates":false,"AdditionalMessageIDs":[)"
         R"({"MessageID":"XUP.1.0.ComponentDeploymentInProgress","MessageArgs":["x","y","nic.zip","2","5"]}]})"},
        {"Staging, two arguments",
         R"({"RequestStatus":"Staging","EnableOmbrixQueuedUpdates":false,"AdditionalMessageIDs":[)"
         R"({"MessageID":"XUP.1.0.ComponentDeploymentInProgress","MessageArgs":["nic.zip","2"]}]})"},
        {"InstallFailed",
         R"({"RequestStatus":"InstallFailed","MessageID":"ZQXUPDeploymentFailed","AdditionalMessageIDs":[)"
         R"({"MessageID":"NUV.6.6.0.ComponentFailedToDeploy","MessageArgs":["bios.fwpkg"]},)"
         R"({"MessageID":"XUP.1.0.InstallationFailed","MessageArgs":["nic.zip","the log"]},)"
         R"({"MessageID":"NUV.6.6.0.FailedDependencyComponent","MessageArgs":["agent.vib"]}]})"},
        {"StageFailed, only success and dependencies",
         R"({"RequestStatus":"StageFailed","MessageID":"ZQXUPInventoryFailed","AdditionalMessageIDs":[)"
         R"({"MessageID":"NUV.6.6.0.Success"},{"MessageID":"NUV.6.6.0.FailedDependencyComponent"}]})"},
    };
    for (const Row& row : rows) {
        host.seedPages(row.settings);
        runs.add(row.name, host.status());
    }
    EXPECT_TRUE(nuvtest::matchesGolden(golden("registries.txt"), runs.text()));
}

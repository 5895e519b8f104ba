// The demo's task-queue section: the service's main job on a host root of its own. The
// controller holds the program page in "autodeployreboot" mode and a queue with one
// "ApplyUpdate" item of this program, its component record and the package (an archive
// with one offline bundle that asks for a reboot) in the controller's repository. The
// service takes the item, downloads and installs the package through esxcli, writes the
// item back and reboots; the demo then simulates the reboot (the host's uptime set to a
// boot after it) and starts the service again, whose pass sees the reboot done.
#include "servicedemo_taskqueue.h"

#include "apptokenfile.h"
#include "cnuvappidentity.h"
#include "componentarchive.h"
#include "e2ehost.h"
#include "jsontext.h"
#include "simhost.h"

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using nuvtest::E2eHost;

const char kStatusPage[] = "/redfish/v1/systems/1/zqnuv";
const char kSettingsPage[] = "/redfish/v1/systems/1/zqnuv/settings";
// The trailing slash matters: showWrites tests paths against this prefix, so it matches a single
// item below the queue and not the queue's own address without the slash.
const char kQueuePath[] = "/redfish/v1/UpdateService/UpdateTaskQueue/";
const char kServiceLog[] = "nuvservice_1.log";
// Bounds each of the two waits in runServiceUntil, for the process to start and for the log mark.
// The run's own time limit is twice this value, 240000 ms, so that it covers both waits one after
// the other.
constexpr int kWaitMs = 120000;

Json::Value dataFile(const std::string& name)
{
    return nuvtest::parseJson(nuvtest::readFile(nuvtest::sourceDir() + "/data/" + name));
}

void seedController(nuvtest::OmbrixSim& sim)
{
    // The controller's account and the host's token record get the same id and seed token, so both
    // sides agree before the service first starts.
    const std::string id = CNuvAppIdentity::appId();
    sim.control(R"({"cmd":"app-account-add","hostAppId":")" + id + R"(","hostAppName":")" + CNuvAppIdentity::appName() +
                R"(","token":")" + nuvtest::AppTokenFile::kSeedToken + R"("})");
    nuvtest::AppTokenFile::writeRecord({{id, nuvtest::AppTokenFile::kSeedToken}}, CNuvAppIdentity::secret());
    Json::Value status = dataFile("NUV_Kyr10.json");
    status["Mode"] = "autodeployreboot";
    // An hour is far longer than the two minutes of kWaitMs, so no wait in this demo lasts until a
    // next poll.
    status["PollingIntervalInMinutes"] = 60;
    status["StagingDirectory"] = "/vmfs/volumes/datastore1/nuvstage";
    sim.seed(kStatusPage, nuvtest::compactJson(status));
    Json::Value settings = dataFile("NUVSettings_Kyr10.json");
    settings["EnableOmbrixQueuedUpdates"] = true;
    sim.seed(kSettingsPage, nuvtest::compactJson(settings));
    // The names tie the pieces together: Component is the address the component record is seeded
    // at below, and Filename is the name of the package in the repository. Change one and the
    // others must follow, including the "Component (nic.zip)" text that runTaskQueueDemo looks for
    // in the log.
    sim.control(R"({"cmd":"task-queue","entries":[{"Name":"NIC driver 1.0","Command":"ApplyUpdate",)"
                R"("State":"Pending","UpdatableBy":["RuntimeAgent"],"Filename":"nic.zip",)"
                R"("Component":"/redfish/v1/c/1"}]})");
    // Built before the component record, because SizeBytes there must be the real size of this
    // archive.
    const std::string package =
        nuvtest::offlineBundlePackage("nic.zip", {"Installation Result\n   Message: Operation finished successfully.\n"
                                                  "   Components Installed: nic_1.0-1\n   Reboot Required: true\n"});
    sim.seed("/redfish/v1/c/1", R"({"Name":"NIC driver","Version":"1.0","Filename":"nic.zip",)"
                                R"("UpdatableBy":["RuntimeAgent"],"SizeBytes":)" +
                                    std::to_string(package.size()) + "}");
    nuvtest::writeFile(sim.stateDir() + "/repository/nic.zip", package);
    std::cout << "== The controller holds the program page (Mode \"autodeployreboot\"), queued updates on, a task\n"
                 "   queue with one \"ApplyUpdate\" item of the program, its component record /redfish/v1/c/1 and\n"
                 "   nic.zip ("
              << package.size() << " bytes, one offline bundle that asks for a reboot) in the repository\n";
}

// Runs the service until its log shows mark, then ends it with SIGTERM.
bool runServiceUntil(const E2eHost& host, const char* mark)
{
    // The second start looks at the same log name as the first, so the mark may already be there.
    // Only a count above this one ends the wait: with one old occurrence, a second has to appear.
    const size_t before = nuvtest::occurrences(host.logFile(kServiceLog), mark);
    // Set by the started callback while the service thread runs and polled by this thread, hence
    // atomic. It stays 0 if the process never starts.
    std::atomic<int> pid{0};
    E2eHost::Run run;
    E2eHost::RunOptions options;
    options.timeLimitMs = 2 * kWaitMs;
    options.started = [&pid](int started) { pid = started; };
    // host.run gives its result only when the process is over, so it gets a thread of its own
    // while this one watches the log and sends the signal.
    std::thread service([&] { run = host.run({}, options); });
    nuvtest::waitUntil([&] { return pid > 0; }, kWaitMs);
    const bool reached =
        nuvtest::waitUntil([&] { return nuvtest::occurrences(host.logFile(kServiceLog), mark) > before; }, kWaitMs);
    std::cout << "   nuv started as the service, pid " << pid << "; "
              << (reached ? "the log shows \"" + std::string(mark) + "\""
                          : "the log never showed \"" + std::string(mark) + "\"")
              << ", SIGTERM\n";
    // kill with pid 0 would signal the whole process group, this demo included, so nothing is sent
    // when no process id arrived in time.
    if (pid > 0) {
        ::kill(pid, SIGTERM);
    }
    // The join must come before run is read: the thread fills it in, and it also uses host and
    // options by reference. It returns once the service has ended or host.run has given up.
    service.join();
    std::cout << "   exit status " << run.exitCode << "\n";
    // Seeing the mark is not enough; the service must also answer SIGTERM with exit status 0.
    return reached && run.exitCode == 0;
}

// The writes of the queue's items since the sequence number, and what the host's esxcli did.
unsigned long long showWrites(const E2eHost& host, unsigned long long since)
{
    // Starts at since, so an empty log hands back the same number. It follows each entry read,
    // shown or not, and the caller passes the result to the next call to get only newer requests.
    unsigned long long last = since;
    bool shown = false;
    for (const Json::Value& entry : nuvtest::parseJson(host.sim().requestLog(since))) {
        last = entry["seq"].asUInt64();
        const std::string path = entry["path"].asString();
        // rfind with position 0 can match only at the start, so this is a prefix test.
        const bool download = path.rfind("/fwrepo/", 0) == 0;
        const bool itemWrite = entry["method"].asString() == "PATCH" && path.rfind(kQueuePath, 0) == 0;
        shown = shown || download || itemWrite;
        if (download) {
            std::cout << "   " << entry["method"].asString() << " " << path << " -> " << entry["status"].asInt()
                      << "\n";
        } else if (itemWrite) {
            const Json::Value body = nuvtest::parseJson(entry["body"].asString());
            std::string log = body["ResultLog"].asString();
            for (char& c : log) {
                c = c == '\n' ? ' ' : c;
            }
            // Newlines were turned into spaces above to keep the entry on one line. A log of 71
            // characters or more is cut to 67 plus "...", which makes 70; one of exactly 70 is
            // printed whole. An item written without a Result shows "-".
            std::cout << "   PATCH " << path << "  State " << body["State"].asString() << ", Result "
                      << (body.isMember("Result") ? body["Result"]["MessageId"].asString() : "-") << ", ResultLog \""
                      << (log.size() > 70 ? log.substr(0, 67) + "..." : log) << "\"\n";
        }
    }
    if (!shown) {
        std::cout << "   (none)\n";
    }
    return last;
}

// calls is a cursor into the tool's call record: printing starts there and the cursor is moved to
// the end, so the next showHost covers only what came after.
void showHost(const E2eHost& host, size_t& calls)
{
    const std::vector<std::vector<std::string>> all = nuvtest::sim::calls("esxcli");
    for (size_t i = calls; i < all.size(); ++i) {
        const std::vector<std::string>& call = all[i];
        // The size test comes first because call[0] and call[1] are read after it. Calls whose
        // second word is "stats" or "maintenanceMode" are left out of the listing.
        if (call.size() > 1 && (call[0] == "software" || call[0] == "system") && call[1] != "stats" &&
            call[1] != "maintenanceMode") {
            std::string line = "esxcli";
            for (const std::string& argument : call) {
                // The temporary root has a different name on each run, so an argument that begins
                // with it is shown with $NUV_ROOT in its place: <root>/tmp/x becomes
                // $NUV_ROOT/tmp/x.
                line += " " + (argument.rfind(nuvtest::root(), 0) == 0
                                   ? "$NUV_ROOT" + argument.substr(nuvtest::root().size())
                                   : argument);
            }
            std::cout << "   " << line << "\n";
        }
    }
    calls = all.size();
    const std::string reboots = nuvtest::sim::stateDir("esxcli") + "/reboots";
    std::cout << "   reboots the esxcli stand-in counted (sim/state/esxcli/reboots): "
              << (nuvtest::exists(reboots) ? nuvtest::readFile(reboots) : "0\n");
    std::cout << "   MessageID of the settings: "
              << nuvtest::parseJson(host.sim().resource(kSettingsPage))["body"]["MessageID"].asString() << "\n";
}

} // namespace

namespace {

// Both starts share one host, root and log, so the second pass meets what the first left behind.
// mark and calls carry over between the reports, which keeps each report to its own start.
int runTaskQueueDemo(const std::string& root)
{
    ::setenv("NUV_ROOT", root.c_str(), 1);
    for (const char* directory : {"/tmp", "/var/run/rizere"}) {
        nuvtest::makeDirs(nuvtest::path(directory));
    }
    std::cout << "\n==== The task-queue road: the service applies a queued component and reboots\n";
    const E2eHost host;
    std::cout << "== Host root " << root << ", simulated controller at " << host.sim().baseUrl() << "\n";
    seedController(host.sim());

    std::cout << "== First start: the pass takes the item, installs it and reboots\n";
    // The text stops at the bracket, so the wait ends whatever return code is logged.
    bool ok = runServiceUntil(host, "The reboot action return code [");
    size_t calls = 0;
    std::cout << "== What reached the controller (item writes, repository downloads)\n";
    unsigned long long mark = showWrites(host, 0);
    std::cout << "== What the host's esxcli was asked to do\n";
    showHost(host, calls);

    std::cout << "== The reboot, simulated: the host is up for one second (sim/state/esxcli/uptime_us)\n";
    // Boot time is now minus uptime. If the first run ended at T, it is now at least T+3, and an
    // uptime of 1000000 microseconds puts the boot at T+2 or later, after the reboot request.
    // Without the pause it could come out near T-1, before the request.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    nuvtest::sim::setState("esxcli", "uptime_us", "1000000");
    std::cout << "== Second start: the pass finds the item complete and the reboot done\n";
    // The run stands left of && so that the second start happens even when the first one failed.
    ok = runServiceUntil(host, "PollingIntervalInMinutes=") && ok;
    std::cout << "== What reached the controller since\n";
    mark = showWrites(host, mark);
    std::cout << "== The host since\n";
    showHost(host, calls);
    std::cout << "== What the passes decided, as the log tells it\n";
    const std::string log = host.logFile(kServiceLog);
    size_t at = 0;
    // Takes only lines closed by a newline; an unfinished last line is not looked at.
    for (size_t end = log.find('\n'); end != std::string::npos; at = end + 1, end = log.find('\n', at)) {
        const std::string line = log.substr(at, end - at);
        for (const char* text : {"Mode of update is detected as", "Component (nic.zip) deployment completed",
                                 "Processing reset server request", "Requested reboot is already performed",
                                 "Last reboot time is not set"}) {
            // Prints from the found text on, dropping whatever the log puts before it. The break
            // keeps a line that holds two of the texts from being printed twice.
            const size_t found = line.find(text);
            if (found != std::string::npos) {
                std::cout << "   " << line.substr(found) << "\n";
                break;
            }
        }
    }
    return ok ? 0 : 1;
}

} // namespace

int runTaskQueueSection(bool keep)
{
    // An empty TMPDIR counts as unset; otherwise the directory would be made directly under "/".
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/nuv-run-queue.XXXXXX";
    // mkdtemp replaces the X's in the string's own buffer, so from here on pattern is the name of
    // the created directory.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::cerr << "cannot make a temporary root\n";
        return 1;
    }
    // Stays 1 if the demo throws, and the clean-up below still runs.
    int status = 1;
    try {
        status = runTaskQueueDemo(pattern);
    } catch (const std::exception& e) {
        std::cerr << "task-queue demo failed: " << e.what() << "\n";
    }
    if (!keep) {
        std::error_code ec;
        // With the error code given, a failed removal does not throw and leaves the status as it
        // is.
        std::filesystem::remove_all(pattern, ec);
    }
    return status;
}

// The demo's main-job section: the program's main job as an administrator sees it, on a
// host root of its own. The controller holds the program page on demand, queued updates
// off, and an update task queue of three items: two components of this program (in the
// controller's repository, offline bundles the host's esxcli installs, the second asking
// for a reboot) and, between them, a firmware item the controller updates itself. The
// administrator runs "nuv -status", then "nuv -set enableombrixqueuedupdates=true
// mode=autodeployreboot", which registers the service and starts it through the host's
// daemon control (the esxcli stand-in really starts it), "nuv -status" while the service
// works the queue, and, after the reboot the service asks for (the stand-in only counts
// it; the demo then plays the host going down and coming up), "nuv -set mode=ondemand",
// which stops the service. Then each exit status, the items' states on the controller, the
// host's components and reboots, and the service's log.
#include "servicedemo_mainjob.h"

#include "apptokenfile.h"
#include "childprocess.h"
#include "cnuvappidentity.h"
#include "componentarchive.h"
#include "e2ehost.h"
#include "jsontext.h"
#include "simhost.h"

#include <json/json.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using nuvtest::E2eHost;

const char kStatusPage[] = "/redfish/v1/systems/1/zqnuv";
const char kSettingsPage[] = "/redfish/v1/systems/1/zqnuv/settings";
const char kQueuePath[] = "/redfish/v1/UpdateService/UpdateTaskQueue/";
const char kServiceLog[] = "nuvservice_1.log";
const char kPidFile[] = "/var/run/rizere/daemon-nuv-nuv.pid";
// What the service logs once a pass is over.
const char kPassDone[] = "PollingIntervalInMinutes=";
// Program time runs this much faster than real time, for the commands and the service
// they start alike.
constexpr int kTimeScale = 20;
// The longest the demo waits for a step, in program time (40 minutes: 2 minutes here).
constexpr int kWaitMs = 40 * 60 * 1000 / kTimeScale;
// How long each install takes on the host (real seconds), so that the status command
// meets the service at work.
const char kApplySeconds[] = "3";

struct Component
{
    const char* name;
    const char* version;
    const char* file;
    const char* output; // the host's answer to its install
};

const Component kComponents[] = {
    {"NIC driver", "1.0", "nic.zip",
     "Installation Result\n   Message: Operation finished successfully.\n   Components Installed: nic_1.0-1\n"
     "   Reboot Required: false\n"},
    {"Storage driver", "1.0", "storage.zip",
     "Installation Result\n   Message: Operation finished successfully.\n   Components Installed: storage_1.0-1\n"
     "   Reboot Required: true\n"},
};

Json::Value dataFile(const std::string& name)
{
    return nuvtest::parseJson(nuvtest::readFile(nuvtest::sourceDir() + "/data/" + name));
}

void seedController(nuvtest::OmbrixSim& sim)
{
    const std::string id = CNuvAppIdentity::appId();
    sim.control(R"({"cmd":"app-account-add","hostAppId":")" + id + R"(","hostAppName":")" + CNuvAppIdentity::appName() +
                R"(","token":")" + nuvtest::AppTokenFile::kSeedToken + R"("})");
    nuvtest::AppTokenFile::writeRecord({{id, nuvtest::AppTokenFile::kSeedToken}}, CNuvAppIdentity::secret());
    Json::Value status = dataFile("NUV_Kyr10.json");
    status["Mode"] = "ondemand";
    // One pass per start of the service: the next would come after an hour of program time.
    status["PollingIntervalInMinutes"] = 60;
    status["StagingDirectory"] = "/vmfs/volumes/datastore1/nuvstage";
    sim.seed(kStatusPage, nuvtest::compactJson(status));
    Json::Value settings = dataFile("NUVSettings_Kyr10.json");
    settings["EnableOmbrixQueuedUpdates"] = false;
    sim.seed(kSettingsPage, nuvtest::compactJson(settings));

    Json::Value entries(Json::arrayValue);
    const auto component = [&](const Component& c, int record) {
        Json::Value entry;
        entry["Name"] = std::string(c.name) + " " + c.version;
        entry["Command"] = "ApplyUpdate";
        entry["State"] = "Pending";
        entry["UpdatableBy"].append("RuntimeAgent");
        entry["Filename"] = c.file;
        entry["Component"] = "/redfish/v1/c/" + std::to_string(record);
        entries.append(entry);
        const std::string package = nuvtest::offlineBundlePackage(c.file, {c.output});
        Json::Value body;
        body["Name"] = c.name;
        body["Version"] = c.version;
        body["Filename"] = c.file;
        body["UpdatableBy"].append("RuntimeAgent");
        body["SizeBytes"] = static_cast<Json::UInt64>(package.size());
        sim.seed("/redfish/v1/c/" + std::to_string(record), nuvtest::compactJson(body));
        nuvtest::writeFile(sim.stateDir() + "/repository/" + c.file, package);
    };
    component(kComponents[0], 1);
    Json::Value firmware;
    firmware["Name"] = "Controller firmware 3.10";
    firmware["State"] = "Pending";
    firmware["UpdatableBy"].append("Bmc");
    firmware["Filename"] = "ombrix.fw";
    entries.append(firmware);
    component(kComponents[1], 2);
    Json::Value queue;
    queue["cmd"] = "task-queue";
    queue["entries"] = entries;
    sim.control(nuvtest::compactJson(queue));
    // The controller flashes its own firmware while the program's walk waits on the item.
    sim.control(R"({"cmd":"task-queue-move","entry":2,"state":"Complete","result":{"MessageId":"Success"},)"
                R"("afterReads":2})");
    std::cout << "== The controller holds the program page (Mode \"ondemand\"), queued updates off, and an\n"
                 "   update task queue of three items:\n"
                 "     1 NIC driver 1.0            ApplyUpdate, RuntimeAgent, nic.zip in the repository\n"
                 "     2 Controller firmware 3.10  Bmc: the controller updates it itself\n"
                 "     3 Storage driver 1.0        ApplyUpdate, RuntimeAgent, storage.zip in the repository,\n"
                 "                                 whose installation asks for a reboot\n";
}

std::string shortText(std::string text, size_t size)
{
    for (char& c : text) {
        c = c == '\n' ? ' ' : c;
    }
    return text.size() > size ? text.substr(0, size - 3) + "..." : text;
}

// The item writes and repository downloads that reached the controller since the
// sequence number; answers the last number seen.
unsigned long long showWrites(const E2eHost& host, unsigned long long since)
{
    unsigned long long last = since;
    bool shown = false;
    for (const Json::Value& entry : nuvtest::parseJson(host.sim().requestLog(since))) {
        last = entry["seq"].asUInt64();
        const std::string path = entry["path"].asString();
        if (path.rfind("/fwrepo/", 0) == 0) {
            std::cout << "   " << entry["method"].asString() << " " << path << " -> " << entry["status"].asInt()
                      << "\n";
            shown = true;
        } else if (entry["method"].asString() == "PATCH" && path.rfind(kQueuePath, 0) == 0) {
            const Json::Value body = nuvtest::parseJson(entry["body"].asString());
            std::cout << "   PATCH " << path << "  State " << body["State"].asString() << ", Result "
                      << (body.isMember("Result") ? body["Result"]["MessageId"].asString() : "-") << ", ResultLog \""
                      << shortText(body["ResultLog"].asString(), 60) << "\"\n";
            shown = true;
        }
    }
    if (!shown) {
        std::cout << "   (none)\n";
    }
    return last;
}

int reboots()
{
    const std::string file = nuvtest::sim::stateDir("esxcli") + "/reboots";
    return nuvtest::exists(file) ? std::atoi(nuvtest::readFile(file).c_str()) : 0;
}

// What the host's esxcli was asked to install or do since the call number; answers the
// count of calls.
size_t showHost(size_t since)
{
    const std::vector<std::vector<std::string>> all = nuvtest::sim::calls("esxcli");
    for (size_t i = since; i < all.size(); ++i) {
        const std::vector<std::string>& call = all[i];
        if (call.size() > 1 && (call[0] == "software" || call[0] == "system" || call[0] == "daemon") &&
            call[1] != "stats" && call[1] != "maintenanceMode") {
            std::string line = "esxcli";
            for (const std::string& argument : call) {
                line += " " + (argument.rfind(nuvtest::root(), 0) == 0
                                   ? "$NUV_ROOT" + argument.substr(nuvtest::root().size())
                                   : argument);
            }
            std::cout << "   " << line << "\n";
        }
    }
    std::cout << "   reboots the esxcli stand-in counted: " << reboots() << "\n";
    return all.size();
}

// The service process of this root, by its pid file (0: none runs).
int servicePid()
{
    const int pid = std::atoi(nuvtest::readFile(nuvtest::path(kPidFile)).c_str());
    if (pid <= 0) {
        return 0;
    }
    const std::string environment = nuvtest::readFile("/proc/" + std::to_string(pid) + "/environ");
    return environment.find("NUV_ROOT=" + nuvtest::root() + '\0') != std::string::npos ? pid : 0;
}

size_t passes(const E2eHost& host)
{
    return nuvtest::occurrences(host.logFile(kServiceLog), kPassDone);
}

struct Session
{
    const E2eHost& host;
    std::vector<std::pair<std::string, int>> statuses; // each command and its exit status

    // Runs the command as an administrator types it, and shows what it printed.
    int command(const std::vector<std::string>& arguments)
    {
        std::string line = "nuv";
        for (const std::string& argument : arguments) {
            line += " " + argument;
        }
        std::cout << "$ " << line << "\n";
        E2eHost::RunOptions options;
        options.timeLimitMs = kWaitMs;
        const E2eHost::Run run = host.run(arguments, options);
        std::cout << run.console;
        if (!run.console.empty() && run.console.back() != '\n') {
            std::cout << "\n";
        }
        std::cout << "   (exit status " << run.exitCode << ")\n";
        statuses.emplace_back(line, run.exitCode);
        return run.exitCode;
    }
};

// The host goes down (its daemons get SIGTERM) and comes up a second ago, after every
// write of the pass (the controller stamps them to the second), and starts its registered
// service, as a boot does, through its daemon control; true once that service's pass is over.
bool rebootHost(const E2eHost& host, int pid)
{
    ::kill(pid, SIGTERM);
    if (!nuvtest::waitUntil([] { return servicePid() == 0; }, kWaitMs)) {
        return false;
    }
    const size_t before = passes(host);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    nuvtest::sim::setState("esxcli", "uptime_us", "1000000");
    // Run as the host runs it, not in a process group that is ended with it: the service
    // it detaches must outlive it.
    std::vector<std::string> environment = nuvtest::currentEnvironment();
    nuvtest::setEnvironment(environment, "NUV_TIME_SCALE", std::to_string(kTimeScale).c_str());
    const std::string path = nuvtest::sim::caseProcessesDir() + ":" + nuvtest::simBinDir() + ":/usr/bin:/bin";
    nuvtest::setEnvironment(environment, "PATH", path.c_str());
    std::vector<std::string> arguments = {nuvtest::simBinDir() + "/esxcli", "daemon", "control", "start", "-s", "nuv"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(&entry[0]);
    }
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    const bool started =
        child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return started && nuvtest::waitUntil([&] { return passes(host) > before; }, kWaitMs);
}

bool itemIs(const E2eHost& host, int number, const char* state)
{
    return nuvtest::parseJson(host.sim().resource(kQueuePath + std::to_string(number)))["body"]["State"].asString() ==
           state;
}

// From the service's start by the set until its pass after the reboot: the status command
// meanwhile, what reached the controller and the host, and the reboot played.
bool workTheQueue(Session& session, int pid)
{
    // The status while the service installs the first component.
    const E2eHost& host = session.host;
    bool ok = nuvtest::waitUntil([&] { return itemIs(host, 1, "InProgress"); }, kWaitMs);
    ok = session.command({"-status"}) == 0 && ok;

    const bool rebooted = nuvtest::waitUntil(
        [&] { return nuvtest::occurrences(host.logFile(kServiceLog), "The reboot action return code [") > 0; },
        kWaitMs);
    std::cout << "== The pass is over: " << (rebooted ? "the service asked the host for a reboot" : "no reboot asked")
              << "\n== What reached the controller (item writes, repository downloads)\n";
    unsigned long long mark = showWrites(host, 0);
    std::cout << "== What the host's esxcli was asked to do\n";
    size_t calls = showHost(0);

    std::cout << "== The reboot, played: the service gets SIGTERM as the host goes down, the host comes up\n"
                 "   (sim/state/esxcli/uptime_us one second) and starts its service\n";
    ok = rebooted && rebootHost(host, pid) && ok;
    std::cout << "== The service runs again, pid " << servicePid() << "; its pass finds the reboot done\n"
              << "== What reached the controller since\n";
    showWrites(host, mark);
    std::cout << "== The host since\n";
    showHost(calls);
    return ok;
}

int runMainJob(const std::string& root)
{
    ::setenv("NUV_ROOT", root.c_str(), 1);
    for (const char* directory : {"/tmp", "/var/run/rizere"}) {
        nuvtest::makeDirs(nuvtest::path(directory));
    }
    // The walk asks whether an update manager runs: another run's stand-in must not answer.
    const nuvtest::sim::ScopedCaseProcesses processes;
    std::cout << "\n==== The main job: the service works the controller's update task queue\n";
    E2eHost::Options options;
    options.timeScale = kTimeScale;
    const E2eHost host(options);
    std::cout << "== Host root " << root << ", simulated controller at " << host.sim().baseUrl()
              << " (the virtual NIC),\n   NUV_TIME_SCALE=" << kTimeScale
              << "; the installer's service script opt/nuv/bin/nuvd.sh is in place\n";
    nuvtest::writeFile(nuvtest::path("/opt/nuv/bin/nuvd.sh"), "#!/bin/sh\n", 0755);
    seedController(host.sim());
    nuvtest::sim::setState("esxcli", "delay.software_component_apply", kApplySeconds);
    Session session{host, {}};
    bool ok = session.command({"-status"}) == 0;

    std::cout << "== The set's register and start companions check the request state and the mode on the\n"
                 "   host-channel road only: on this virtual-NIC road they skip those checks\n";
    ok = session.command({"-set", "enableombrixqueuedupdates=true", "mode=autodeployreboot"}) == 0 && ok;
    int pid = 0;
    ok = nuvtest::waitUntil([&] { return (pid = servicePid()) != 0; }, kWaitMs) && ok;
    std::cout << (pid != 0 ? "== The service runs, pid " + std::to_string(pid) +
                                 ", started by esxcli daemon control; its first pass at once\n"
                           : std::string("== No service runs\n"));

    ok = pid != 0 && workTheQueue(session, pid) && ok;

    ok = session.command({"-set", "mode=ondemand"}) == 0 && ok;
    const bool stopped = nuvtest::waitUntil([] { return servicePid() == 0; }, kWaitMs);
    std::cout << "== The service " << (stopped ? "has stopped" : "still runs") << "\n";
    ok = stopped && ok;

    std::cout << "== Exit status of each command\n";
    for (const auto& status : session.statuses) {
        std::cout << "   " << status.second << "  " << status.first << "\n";
        ok = status.second == 0 && ok;
    }
    std::cout << "== The items on the controller\n";
    for (int number = 1; number <= 3; ++number) {
        const Json::Value item = nuvtest::parseJson(host.sim().resource(kQueuePath + std::to_string(number)))["body"];
        std::cout << "   " << number << " " << item["Name"].asString() << ": " << item["State"].asString() << ", "
                  << (item.isMember("Result") ? item["Result"]["MessageId"].asString() : "-") << "\n";
        ok = item["State"].asString() == "Complete" && ok;
    }
    const std::string messageId =
        nuvtest::parseJson(host.sim().resource(kSettingsPage))["body"]["MessageID"].asString();
    std::cout << "   MessageID of the settings: " << messageId << "\n";
    ok = messageId == "OmbrixQueuedUpdateCompleted" && ok;
    std::cout << "== The host's components (sim/state/esxcli/components)\n";
    const std::string components = nuvtest::sim::stateDir("esxcli") + "/components";
    if (std::filesystem::is_directory(components)) {
        for (const auto& entry : std::filesystem::directory_iterator(components)) {
            const std::string content = nuvtest::readFile(entry.path().string());
            std::cout << "   " << entry.path().filename().string() << " " << content.substr(0, content.find('\n'))
                      << "\n";
        }
    }
    std::cout << "   reboots counted (sim/state/esxcli/reboots): " << reboots() << "\n";
    ok = reboots() == 1 && ok;
    std::cout << "== What the passes decided, as the log tells it\n";
    const std::string log = host.logFile(kServiceLog);
    size_t at = 0;
    for (size_t end = log.find('\n'); end != std::string::npos; at = end + 1, end = log.find('\n', at)) {
        const std::string line = log.substr(at, end - at);
        for (const char* text :
             {"Mode of update is detected as", "deployment completed", "Processing reset server request",
              "Requested reboot is already performed", "Last reboot time is not set", "Service stopped"}) {
            const size_t found = line.find(text);
            if (found != std::string::npos) {
                std::cout << "   " << line.substr(found) << "\n";
                break;
            }
        }
    }
    std::cout << "== The service's log, opt/nuv/tmp/" << kServiceLog << "\n" << log;
    return ok ? 0 : 1;
}

} // namespace

int runMainJobSection(bool keep)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/nuv-run-mainjob.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::cerr << "cannot make a temporary root\n";
        return 1;
    }
    int status = 1;
    try {
        status = runMainJob(pattern);
    } catch (const std::exception& e) {
        std::cerr << "main-job demo failed: " << e.what() << "\n";
    }
    // A service the demo could not stop would outlive its root.
    const int pid = servicePid();
    if (pid != 0) {
        ::kill(pid, SIGTERM);
        nuvtest::waitUntil([] { return servicePid() == 0; }, kWaitMs);
    }
    if (!keep) {
        std::error_code ec;
        std::filesystem::remove_all(pattern, ec);
    }
    return status;
}

// The service at work, as ./run.sh shows it: a throw-away host root laid out as the
// end-to-end tests lay it out (the program installed, the host-tool stand-ins, the
// simulated controller over the virtual NIC with the program's application account),
// the controller holding a program page in "autostage" mode and an update task queue
// with one pending entry, and nuv started as the service. The demo waits for its first
// pass and for the next one after the polling interval (sped up by NUV_TIME_SCALE),
// stops it with SIGTERM and shows the exit status, the pages the service wrote on the
// controller and the service's log.
// A second section (servicedemo_mainjob.cpp) shows the main job: the task-queue road as
// an administrator turns it on with "nuv -set".
// Then, in a root of its own, an administrator's one-shot "nuv -stage": a baseline made by
// sim/xup/mkbaseline.sh, served through the controller's virtual media and mounted by the
// host, staged with the stand-in update manager; the demo shows the console, the end
// state, the system-inventory page and the staged files. Where the host cannot mount the
// image (no /dev/fuse), the stage runs as an offline host runs it, from "/mnt/boot".
//   nuv-service-demo [--keep]   (--keep leaves the roots in place)
#include "e2ehost.h"
#include "jsontext.h"
#include "nuvtest.h"
#include "servicedemo_mainjob.h"
#include "simhost.h"
#include "stagehost.h"

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using nuvtest::E2eHost;

const char kStatusPage[] = "/redfish/v1/systems/1/zqnuv";
const char kSettingsPage[] = "/redfish/v1/systems/1/zqnuv/settings";
const char kServiceLog[] = "nuvservice_1.log";
// Program time runs this much faster than real time: the 2-minute interval takes 2 s.
constexpr int kTimeScale = 60;
constexpr int kWaitSeconds = 120;

std::string pretty(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    return Json::writeString(builder, value);
}

void seedController(nuvtest::OmbrixSim& sim)
{
    stagehost::addProgramAppAccount(sim);

    Json::Value status = stagehost::dataFile("NUV_Kyr10.json");
    status["Mode"] = "autostage";
    status["PollingIntervalInMinutes"] = 2;
    sim.seed(kStatusPage, nuvtest::compactJson(status));
    Json::Value settings = stagehost::dataFile("NUVSettings_Kyr10.json");
    settings["EnableOmbrixQueuedUpdates"] = true;
    sim.seed(kSettingsPage, nuvtest::compactJson(settings));
    sim.control(R"({"cmd":"task-queue","entries":[{"Name":"BIOS 2.4.1","Command":"Install","State":"Pending",)"
                R"("UpdatableBy":["NUV"]}]})");
    std::cout << "== The controller holds the program page (Mode \"autostage\", PollingIntervalInMinutes 2),\n"
                 "   its settings (EnableOmbrixQueuedUpdates true) and a task queue with one pending entry\n";
}

// What the service wrote on the controller: every write it sent, in order, repeats of
// one line counted.
void showWrites(nuvtest::OmbrixSim& sim)
{
    std::cout << "== What the service wrote on the controller\n";
    std::string last;
    int repeats = 0;
    const auto flush = [&] {
        if (repeats > 0) {
            std::cout << "   " << last << (repeats > 1 ? "  (x" + std::to_string(repeats) + ")" : "") << "\n";
        }
    };
    for (const Json::Value& entry : nuvtest::parseJson(sim.requestLog())) {
        const std::string method = entry["method"].asString();
        const std::string path = entry["path"].asString();
        if (method == "GET" || path.find("/SessionService/Sessions") != std::string::npos) {
            continue;
        }
        std::string body = entry.isMember("bodyBase64") ? "(binary)" : entry["body"].asString();
        if (body.size() > 160) {
            body = body.substr(0, 157) + "...";
        }
        const std::string line = method + " " + path + " -> " + std::to_string(entry["status"].asInt()) + "  " + body;
        if (line != last) {
            flush();
            last = line;
            repeats = 0;
        }
        ++repeats;
    }
    flush();
    std::cout << "== The program page on the controller now\n"
              << pretty(nuvtest::parseJson(sim.resource(kStatusPage))["body"]) << "\n";
}

// The lines of the log that tell what each pass made of the controller's state.
void showDecisions(const std::string& log)
{
    std::cout << "== What the passes decided, as the log tells it\n";
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        for (const char* mark : {"Running automode", "Polling interval reached", "Mode of update is detected as",
                                 "auto mode is", "No action needed", "Service stopped"}) {
            const size_t at = line.find(mark);
            if (at != std::string::npos) {
                std::cout << "   " << line.substr(at) << "\n";
                break;
            }
        }
    }
}

int runDemo(const std::string& root)
{
    // The host's own directories, as a test case's root has them.
    for (const char* directory : {"/tmp", "/var/run/rizere"}) {
        nuvtest::makeDirs(nuvtest::path(directory));
    }
    E2eHost::Options options;
    options.timeScale = kTimeScale;
    const E2eHost host(options);
    std::cout << "== Host root " << root << ", simulated controller at " << host.sim().baseUrl() << "\n";
    seedController(host.sim());

    std::atomic<int> pid{0};
    E2eHost::Run run;
    E2eHost::RunOptions runOptions;
    runOptions.timeLimitMs = 4 * kWaitSeconds * 1000;
    runOptions.started = [&pid](int started) { pid = started; };
    std::thread service([&] { run = host.run({}, runOptions); });
    const auto start = std::chrono::steady_clock::now();
    const auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const auto waitForLog = [&](const char* text, size_t count) {
        return nuvtest::waitUntil([&] { return nuvtest::occurrences(host.logFile(kServiceLog), text) >= count; },
                                  kWaitSeconds * 1000);
    };
    nuvtest::waitUntil([&] { return pid > 0; });
    std::cout << "== nuv started as the service (no argument), pid " << pid << ", NUV_TIME_SCALE=" << kTimeScale
              << "\n";
    bool ok = waitForLog("Running automode on service start", 1) && waitForLog("PollingIntervalInMinutes=", 1);
    if (ok) {
        std::cout << "== First pass at once, done after " << seconds() << " s\n";
        ok = waitForLog("Polling interval reached", 1);
    }
    if (ok) {
        std::cout << "== Second pass after the 2-minute interval of program time, " << seconds() << " s\n";
    } else {
        std::cout << "== The service did not get that far within " << kWaitSeconds << " s\n";
    }
    if (pid > 0) {
        std::cout << "== SIGTERM to the service\n";
        ::kill(pid, SIGTERM);
    }
    service.join();
    std::cout << "== Exit status " << run.exitCode
              << (run.signal != 0 ? " (signal " + std::to_string(run.signal) + ")" : "") << ", pid file "
              << (nuvtest::exists(nuvtest::path("/var/run/rizere/daemon-nuv-nuv.pid")) ? "left" : "removed")
              << ", ServiceState stored locally: "
              << nuvtest::parseJson(nuvtest::readFile(nuvtest::path("/opt/nuv/vital/CNUVData.json")))["ServiceState"]
                     .asString()
              << "\n";
    showWrites(host.sim());
    showDecisions(host.logFile(kServiceLog));
    std::cout << "== The service's log, opt/nuv/tmp/" << kServiceLog << "\n" << host.logFile(kServiceLog);
    return ok && run.exitCode == 0 ? 0 : 1;
}

// The staging directory's files below it, with their sizes, in name order.
void showStagedFiles(const std::string& staging)
{
    namespace fs = std::filesystem;
    std::cout << "== The staged files, " << stagehost::kStaging << "\n";
    std::vector<std::string> lines;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(staging)) {
        if (entry.is_regular_file()) {
            const std::string size = std::to_string(entry.file_size());
            lines.push_back(std::string(size.size() < 10 ? 10 - size.size() : 0, ' ') + size + "  " +
                            fs::relative(entry.path(), staging).string());
        }
    }
    std::sort(lines.begin(), lines.end(),
              [](const std::string& a, const std::string& b) { return a.substr(12) < b.substr(12); });
    for (const std::string& line : lines) {
        std::cout << line << "\n";
    }
}

int runStageDemo(const std::string& root)
{
    stagehost::StageHost host;
    std::cout << "\n== An administrator stages a baseline: host root " << root << ", simulated controller at "
              << host.sim().baseUrl() << "\n";
    const bool mounts = stagehost::StageHost::canMount();
    nuvtest::Baseline::Options options;
    options.iso = mounts;
    const nuvtest::Baseline& baseline = host.useBaseline("baseline", options);
    std::cout << "== Baseline made by sim/xup/mkbaseline.sh: the update manager (the stand-in of sim/xup) with\n"
                 "   its signature files, two signed RPMs with signature files and a configuration directory,\n"
                 "   a self-extracting package and the bundle description; the host trusts its signing key\n";
    if (mounts) {
        std::cout << "== The controller serves it as " << baseline.address()
                  << " through a virtual DVD drive;\n   the host mounts an inserted image at " << stagehost::kHostMount
                  << "\n";
    } else {
        std::cout << "== This machine has no /dev/fuse, so the host cannot mount the image the controller\n"
                     "   inserts: the stage runs as an offline host runs it, from the image's files at /mnt/boot\n"
                     "   (OperationMode \"Offline\", QUENTAR set), without virtual media\n";
        host.layOutOffline(baseline);
        host.patchSettings(R"({"OperationMode":"Offline"})");
        host.setEnvironment("QUENTAR", "1");
    }
    std::cout << "== The controller's settings: RequestStatus \"Pending\", UriBaseline the baseline,\n"
                 "   EnableOmbrixQueuedUpdates true with one entry in the update task queue\n"
              << "$ nuv -stage\n";
    const nuvtest::E2eHost::Run run = host.stage();
    std::cout << run.console;
    const Json::Value settings = host.page(stagehost::kSettingsPage);
    std::cout << "== Exit status " << run.exitCode << "; request state \"" << settings["RequestStatus"].asString()
              << "\", message \"" << settings["MessageID"].asString() << "\", baseline version \""
              << settings["UriBaselineVersion"].asString() << "\"\n";
    if (mounts) {
        std::cout << "== The virtual DVD after the stage: " << (host.dvdInserted() ? "still inserted" : "ejected")
                  << "\n";
    }
    std::cout << "== The system-inventory page on the controller\n"
              << pretty(host.page(stagehost::kInventoryPage)) << "\n";
    showStagedFiles(host.stagingPath());
    return run.exitCode == 0 && settings["RequestStatus"].asString() == "Staged" ? 0 : 1;
}

// Runs a section in a fresh root of its own (NUV_ROOT), removed afterwards unless kept.
int inRoot(bool keep, int (*section)(const std::string&))
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/nuv-run.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::cerr << "cannot make a temporary root\n";
        return 1;
    }
    const std::string root = pattern;
    ::setenv("NUV_ROOT", root.c_str(), 1);
    int status = 1;
    try {
        // Only the processes of this root count, as in a test case.
        const nuvtest::sim::ScopedCaseProcesses processes;
        status = section(root);
    } catch (const std::exception& e) {
        std::cerr << "demo failed: " << e.what() << "\n";
    }
    if (!keep) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    ::unsetenv("NUV_ROOT");
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    const bool keep = argc > 1 && std::string(argv[1]) == "--keep";
    const int service = inRoot(keep, runDemo);
    // The main job, on a root of its own.
    const int queue = runMainJobSection(keep);
    const int stage = inRoot(keep, runStageDemo);
    return service != 0 || queue != 0 || stage != 0 ? 1 : 0;
}

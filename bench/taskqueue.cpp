// Task-queue benchmark: the installed program run as the service (no argument, mode
// "autodeploy") on a host root whose controller queue holds N "ApplyUpdate" items of the
// program, each with its component record and a small package (an archive with one
// offline bundle) in the repository, installed through the esxcli stand-in, no reboot.
// For N = 0 (an empty queue), 1, 10 and 50 it times the service from its start to the
// end of its first pass and counts the controller requests of that run; per item, the
// run's figures less the empty run's, over N. Beside it, on the same simulator with the
// queue seeded again, tools/bench-taskqueue-by-hand.sh does the least an administrator
// would script: curl for the item, its component record, the download and both PATCHes,
// unzip, and the esxcli stand-in for the apply. Prints both and their ratios.
// Usage: bench_taskqueue [--runs N] [--keep]
#include "benchprogram.h"
#include "benchsupport.h"
#include "nuvtest.h"

#include <json/json.h>

#include <zip.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char kUser[] = "bench";
const char kPassword[] = "bench-only-password";
const char kServiceLog[] = "/opt/nuv/tmp/nuvservice_1.log";
const char kPassDone[] = "PollingIntervalInMinutes=";
const char kStaging[] = "/vmfs/volumes/datastore1/nuvstage";
constexpr int kTimeScale = 20;

// An archive with one entry of these bytes.
void writeZip(const std::string& archive, const std::string& name, const std::string& bytes)
{
    zipFile zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
    zip_fileinfo info{};
    if (zip == nullptr ||
        zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 0) != ZIP_OK ||
        zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) != ZIP_OK ||
        zipCloseFileInZip(zip) != ZIP_OK || zipClose(zip, nullptr) != ZIP_OK) {
        throw std::runtime_error("cannot write " + archive);
    }
}

std::string item(int i)
{
    return "comp" + std::to_string(i);
}

// The queue of n items of the program, all pending; their records and packages once.
void seedQueue(const std::string& root, const std::string& state, int n, bool packages)
{
    Json::Value entries(Json::arrayValue);
    for (int i = 1; i <= n; ++i) {
        Json::Value entry;
        entry["Name"] = item(i);
        entry["Command"] = "ApplyUpdate";
        entry["State"] = "Pending";
        entry["UpdatableBy"].append("RuntimeAgent");
        entry["Filename"] = item(i) + ".zip";
        entry["Component"] = "/redfish/v1/c/" + std::to_string(i);
        entries.append(entry);
        if (!packages) {
            continue;
        }
        const std::string bundle = item(i) + "_1.0-1.zip";
        nuvtest::makeDirs(root + "/sim/state/esxcli/bundles/" + bundle);
        benchsupport::writeText(root + "/sim/state/esxcli/bundles/" + bundle + "/component", item(i) + " 1.0\n");
        nuvtest::makeDirs(state + "/repository");
        writeZip(state + "/repository/" + item(i) + ".zip", bundle, std::string(4096, 'b'));
        Json::Value record;
        record["Name"] = item(i);
        record["Version"] = "1.0";
        record["Filename"] = item(i) + ".zip";
        record["UpdatableBy"].append("RuntimeAgent");
        benchsupport::putResource(state, "/redfish/v1/c/" + std::to_string(i), record);
    }
    Json::Value command;
    command["cmd"] = "task-queue";
    command["entries"] = entries;
    benchsupport::control(state, benchsupport::compactJson(command));
}

void prepare(const std::string& root, const std::string& state, int port, int n)
{
    benchsupport::installProgram(root, state, port);
    benchsupport::control(state, std::string(R"({"cmd":"account","user":")") + kUser + R"(","password":")" + kPassword +
                                     "\"}");
    Json::Value status = benchsupport::parseJson(nuvtest::readFile(NUV_SOURCE_DIR "/data/NUV_Kyr10.json"));
    status["Mode"] = "autodeploy";
    status["PollingIntervalInMinutes"] = 60;
    status["StagingDirectory"] = kStaging;
    benchsupport::putResource(state, "/redfish/v1/systems/1/zqnuv", status);
    Json::Value settings = benchsupport::parseJson(nuvtest::readFile(NUV_SOURCE_DIR "/data/NUVSettings_Kyr10.json"));
    settings["EnableOmbrixQueuedUpdates"] = true;
    benchsupport::putResource(state, "/redfish/v1/systems/1/zqnuv/settings", settings);
    // The pages a registered program finds beside them: its inventory as it published it,
    // and the appliance's page without a request. Without them each read of theirs is
    // three refused attempts two seconds apart.
    benchsupport::putResource(state, "/redfish/v1/systems/1/zqnuv/systeminventory",
                              benchsupport::parseJson(R"({"@odata.id":"/redfish/v1/Systems/1/zqnuv/systeminventory/",)"
                                                      R"("@odata.context":"/redfish/v1/$metadata#nuv.nuv/"})"));
    benchsupport::putResource(
        state, "/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings",
        benchsupport::parseJson(
            R"({"@odata.id":"/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings",)"
            R"("BaselineUri":"","InstallType":"FirmwareOnly","InstallState":{"State":"Uninitialized"}})"));
    seedQueue(root, state, n, true);
}

size_t requestCount(const std::string& state)
{
    return benchsupport::parseJson(benchsupport::control(state, R"({"cmd":"log"})"))["entries"].size();
}

struct Figures
{
    double serviceSeconds = 0;
    size_t serviceRequests = 0;
    double scriptSeconds = 0;
    size_t scriptRequests = 0;
};

Figures measure(const std::string& dir, int n)
{
    const std::string root = dir + "/root";
    const std::string state = dir + "/state";
    nuvtest::makeDirs(root, 0700);
    nuvtest::makeDirs(state, 0700);
    ::setenv("NUV_ROOT", root.c_str(), 1);
    int port = 0;
    const pid_t sim = benchsupport::startSimulator(state, root, {}, &port);
    Figures figures;
    try {
        prepare(root, state, port, n);
        const size_t before = requestCount(state);
        const auto begin = Clock::now();
        const pid_t service = benchsupport::spawnChild(
            {root + "/opt/nuv/bin/nuv"}, benchsupport::programEnvironment(root, kTimeScale), dir + "/service.console");
        const auto deadline = begin + std::chrono::minutes(10);
        while (nuvtest::readFile(root + kServiceLog).find(kPassDone) == std::string::npos) {
            if (Clock::now() > deadline) {
                ::kill(service, SIGKILL);
                throw std::runtime_error("the service's pass did not end; see " + root + kServiceLog);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        figures.serviceSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
        figures.serviceRequests = requestCount(state) - before;
        ::kill(service, SIGTERM);
        (void)benchsupport::waitChild(service);

        // The same items again, by hand.
        seedQueue(root, state, n, false);
        const size_t scriptBefore = requestCount(state);
        const auto scriptBegin = Clock::now();
        std::vector<std::string> environment = benchsupport::programEnvironment(root, kTimeScale);
        environment.push_back(std::string("BENCH_CREDENTIALS=") + kUser + ":" + kPassword);
        const int status = benchsupport::waitChild(
            benchsupport::spawnChild({"/bin/sh", NUV_SOURCE_DIR "/tools/bench-taskqueue-by-hand.sh",
                                      std::to_string(port), state + "/ca.pem", root + kStaging, std::to_string(n)},
                                     environment, dir + "/script.console"));
        figures.scriptSeconds = std::chrono::duration<double>(Clock::now() - scriptBegin).count();
        figures.scriptRequests = requestCount(state) - scriptBefore;
        if (status != 0) {
            throw std::runtime_error("the script failed; see " + dir + "/script.console");
        }
    } catch (...) {
        ::kill(sim, SIGTERM);
        ::waitpid(sim, nullptr, 0);
        throw;
    }
    ::kill(sim, SIGTERM);
    ::waitpid(sim, nullptr, 0);
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    benchsupport::Options options(1);
    if (!options.parse(argc, argv) || options.mib != 1) {
        std::fprintf(stderr, "usage: %s [--runs N] [--keep]\n", argv[0]);
        return 2;
    }
    std::printf("the service's first pass over N queued items of the program (small bundles, no reboot), "
                "NUV_TIME_SCALE=%d, best of %d, against tools/bench-taskqueue-by-hand.sh\n",
                kTimeScale, options.runs);
    std::vector<Figures> best;
    for (int n : {0, 1, 10, 50}) {
        Figures kept;
        for (int r = 1; r <= options.runs; ++r) {
            const std::string dir = benchsupport::workDirectory("nuvqueuebench");
            if (dir.empty()) {
                std::perror("mkdtemp");
                return 1;
            }
            try {
                const Figures f = measure(dir, n);
                if (r == 1 || f.serviceSeconds < kept.serviceSeconds) {
                    kept.serviceSeconds = f.serviceSeconds;
                    kept.serviceRequests = f.serviceRequests;
                }
                if (r == 1 || f.scriptSeconds < kept.scriptSeconds) {
                    kept.scriptSeconds = f.scriptSeconds;
                    kept.scriptRequests = f.scriptRequests;
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
                return 1;
            }
            if (!options.keep) {
                (void)benchsupport::waitChild(benchsupport::spawnChild({"/bin/rm", "-rf", "--", dir}, {}, "/dev/null"));
            }
        }
        best.push_back(kept);
    }
    const Figures& empty = best.front();
    std::printf("%6s %12s %10s %14s %16s %12s %14s %9s %9s\n", "items", "service s", "requests", "s per item",
                "requests/item", "script s", "requests/item", "time x", "reqs x");
    std::printf("%6d %12.2f %10zu %14s %16s %12s %14s\n", 0, empty.serviceSeconds, empty.serviceRequests, "-", "-", "-",
                "-");
    const int counts[] = {1, 10, 50};
    for (size_t i = 1; i < best.size(); ++i) {
        const Figures& f = best[i];
        const double n = counts[i - 1];
        const double seconds = (f.serviceSeconds - empty.serviceSeconds) / n;
        const double requests =
            (static_cast<double>(f.serviceRequests) - static_cast<double>(empty.serviceRequests)) / n;
        const double scriptSeconds = f.scriptSeconds / n;
        const double scriptRequests = static_cast<double>(f.scriptRequests) / n;
        std::printf("%6d %12.2f %10zu %14.3f %16.1f %12.2f %14.1f %9.2f %9.2f\n", counts[i - 1], f.serviceSeconds,
                    f.serviceRequests, seconds, requests, f.scriptSeconds, scriptRequests, seconds / scriptSeconds,
                    requests / scriptRequests);
    }
    return 0;
}

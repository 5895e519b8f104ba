// Status benchmark: one "nuv -status" on a host root against a simulated controller that
// delays every request by the same time (50 ms unless --delay-ms says otherwise), beside,
// in the same run, one curl that reads once each distinct resource the program read (from
// the simulator's request log) over one connection: what a script that only wants the
// controller's pages would cost. Prints both wall times and their ratio, and the
// program's requests per distinct resource, the resources read more than once first.
// Usage: bench_status_report [--delay-ms N] [--time-scale N] [--runs N] [--keep]
#include "apptokenfile.h"
#include "benchhost.h"
#include "benchsupport.h"
#include "cnuvappidentity.h"
#include "nuvtest.h"

#include <json/json.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const char kUser[] = "bench";
const char kPassword[] = "bench-only-password";
// The controller as "lspci -p" lists it, of the ids the shipped hostsupport.json supports.
const char kSupportedController[] = "0000:01:00.2 1e7a:0b10 1e7a:0040 V/    /    A V zqombrix     Ombrix\n";

Json::Value parse(const std::string& text)
{
    Json::Value value;
    std::istringstream in(text);
    std::string errors;
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) {
        throw std::runtime_error("not JSON: " + errors);
    }
    return value;
}

std::string compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

std::string ownDirectory()
{
    char self[4096] = "";
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    const std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./x");
    return path.substr(0, path.rfind('/'));
}

// Runs the program with the environment (the driver's own when empty), its output to a
// file; answers its exit status and the wall time it took.
int run(const std::vector<std::string>& args, const std::vector<std::string>& environment, const std::string& output,
        double& seconds)
{
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : environment) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const auto begin = Clock::now();
    pid_t pid = -1;
    const int spawned =
        posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + args.front());
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The program's environment on the host root, as the end-to-end harness gives it.
std::vector<std::string> programEnvironment(const std::string& root, uint64_t timeScale)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool keep = true;
        for (const char* name : {"NUV_ROOT=", "NUV_TIME_SCALE=", "PATH=", "ZQX_VNIC_SERVICE_IP=",
                                 "ZQX_VNIC_SERVICE_PORT=", "QUENTAR=", "MINISOQUENTAR="}) {
            keep = keep && entry.compare(0, std::strlen(name), name) != 0;
        }
        if (keep) {
            environment.push_back(entry);
        }
    }
    const char* path = std::getenv("PATH");
    environment.push_back("PATH=" NUV_SOURCE_DIR "/sim/bin:" + std::string(path != nullptr ? path : "/usr/bin:/bin"));
    environment.push_back("NUV_ROOT=" + root);
    environment.push_back("NUV_TIME_SCALE=" + std::to_string(timeScale));
    return environment;
}

void put(const std::string& state, const std::string& uri, const Json::Value& body)
{
    Json::Value request;
    request["cmd"] = "put";
    request["uri"] = uri;
    request["body"] = body;
    benchsupport::control(state, compact(request));
}

// The program installed with its application account, and a controller whose pages give
// the report something to show: a staged baseline with its inventory.
void prepare(const std::string& root, const std::string& state, int port)
{
    benchsupport::prepareControllerHost(root, state);
    for (const char* d : {"/opt/nuv/bin", "/var/run/rizere", "/sim/state/lspci"}) {
        nuvtest::makeDirs(root + d);
    }
    nuvtest::makeDirs(root + "/tmp", 01777);
    double ignored = 0;
    if (run({"/bin/cp", "--", ownDirectory() + "/nuv", root + "/opt/nuv/bin/nuv"}, {}, root + "/../install.log",
            ignored) != 0 ||
        run({"/bin/cp", "-r", "--", NUV_SOURCE_DIR "/data", root + "/opt/nuv/data"}, {}, root + "/../install.log",
            ignored) != 0) {
        throw std::runtime_error("cannot install the program; see " + root + "/../install.log");
    }
    benchsupport::writeText(root + "/sim/state/lspci/devices", kSupportedController);
    nuvtest::AppTokenFile::writeSmbios("127.0.0.1", port);
    const std::string id = CNuvAppIdentity::appId();
    nuvtest::AppTokenFile::writeRecord({{id, nuvtest::AppTokenFile::kSeedToken}}, CNuvAppIdentity::secret());
    Json::Value account;
    account["cmd"] = "app-account-add";
    account["hostAppId"] = id;
    account["hostAppName"] = CNuvAppIdentity::appName();
    account["token"] = nuvtest::AppTokenFile::kSeedToken;
    benchsupport::control(state, compact(account));
    benchsupport::control(state, std::string(R"({"cmd":"account","user":")") + kUser + R"(","password":")" + kPassword +
                                     "\"}");

    put(state, "/redfish/v1/Managers", parse(R"({"Members":[]})"));
    put(state, "/redfish/v1/Managers/1", parse(R"({"Id":"1"})"));
    benchsupport::control(state, R"({"cmd":"security-service","securityState":"SecureStandard"})");
    Json::Value status = parse(nuvtest::readFile(NUV_SOURCE_DIR "/data/NUV_Kyr10.json"));
    status["PollingIntervalInMinutes"] = 60;
    put(state, "/redfish/v1/systems/1/zqnuv", status);
    Json::Value settings = parse(nuvtest::readFile(NUV_SOURCE_DIR "/data/NUVSettings_Kyr10.json"));
    settings["RequestStatus"] = "Staged";
    settings["EnableOmbrixQueuedUpdates"] = false;
    put(state, "/redfish/v1/systems/1/zqnuv/settings", settings);
    put(state, "/redfish/v1/systems/1/zqnuv/systeminventory",
        parse(R"({"ComponentCount":2,"SoftwareAndDriverComponentCount":1,"FirmwareComponentCount":1,)"
              R"("HasFailedDependencies":false,"ComponentInventory":[)"
              R"({"ComponentFileName":"nic.zip","ComponentType":"driver","VersionInBaseline":"1.2"},)"
              R"({"ComponentFileName":"bios.fwpkg","ComponentType":"firmware","VersionInBaseline":"2.4"}]})"));
    put(state, "/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings",
        parse(R"({"BaselineUri":"None","EnableOmbrixQueuedUpdates":false,"InstallState":{"State":"Uninitialized"}})"));
    benchsupport::control(state, R"({"cmd":"task-queue","entries":[]})");
}

struct Figures
{
    double nuvSeconds = 0;
    double curlSeconds = 0;
    size_t requests = 0;
    size_t resources = 0;
};

Figures benchmarkOnce(const std::string& dir, uint64_t delayMs, uint64_t timeScale)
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
        prepare(root, state, port);
        const std::vector<std::string> environment = programEnvironment(root, timeScale);
        const std::string program = root + "/opt/nuv/bin/nuv";
        // A first run publishes the program's pages and registers it, as an installation has.
        if (run({program, "-status"}, environment, dir + "/first.console", figures.nuvSeconds) != 0) {
            throw std::runtime_error("the first nuv -status failed; see " + dir + "/first.console");
        }
        benchsupport::control(state, R"({"cmd":"clear-log"})");
        benchsupport::control(state, R"({"cmd":"fault","uri":"*","delayMs":)" + std::to_string(delayMs) + "}");
        if (run({program, "-status"}, environment, dir + "/status.console", figures.nuvSeconds) != 0) {
            throw std::runtime_error("nuv -status failed; see " + dir + "/status.console");
        }
        const Json::Value log = parse(benchsupport::control(state, R"({"cmd":"log"})"))["entries"];
        std::map<std::string, int> reads;
        std::map<std::string, int> writes; // the other requests, by method and path
        std::vector<std::string> order;
        for (const Json::Value& entry : log) {
            ++figures.requests;
            if (entry["method"].asString() != "GET") {
                ++writes[entry["method"].asString() + " " + entry["path"].asString()];
                continue;
            }
            const std::string uri = entry["uri"].asString();
            if (reads[uri]++ == 0) {
                order.push_back(uri);
            }
        }
        figures.resources = order.size();

        std::vector<std::string> curl = {
            "curl", "-sS", "--fail", "--cacert", state + "/ca.pem", "-u", std::string(kUser) + ":" + kPassword};
        for (const std::string& uri : order) {
            curl.insert(curl.end(), {"-o", "/dev/null", "https://127.0.0.1:" + std::to_string(port) + uri});
        }
        if (run(curl, {}, dir + "/curl.console", figures.curlSeconds) != 0) {
            throw std::runtime_error("curl failed; see " + dir + "/curl.console");
        }
        std::printf("%-34s %9s\n", "run", "seconds");
        std::printf("%-34s %9.2f\n", "nuv -status", figures.nuvSeconds);
        std::printf("%-34s %9.2f\n", "curl, each resource once", figures.curlSeconds);
        size_t gets = 0;
        for (const auto& r : reads) {
            gets += static_cast<size_t>(r.second);
        }
        const double distinct = static_cast<double>(std::max<size_t>(1, figures.resources));
        std::printf("nuv/curl wall time %.2f; nuv sent %zu requests (%zu reads) for %zu distinct resources read: "
                    "%.2f requests and %.2f reads a resource\n",
                    figures.nuvSeconds / figures.curlSeconds, figures.requests, gets, figures.resources,
                    static_cast<double>(figures.requests) / distinct, static_cast<double>(gets) / distinct);
        std::vector<std::pair<int, std::string>> repeated;
        for (const auto& r : reads) {
            if (r.second > 1) {
                repeated.emplace_back(r.second, r.first);
            }
        }
        std::sort(repeated.rbegin(), repeated.rend());
        std::printf("reads of a resource more than once:\n");
        for (const auto& r : repeated) {
            std::printf("  %3d GET %s\n", r.first, r.second.c_str());
        }
        std::printf("the other requests:\n");
        for (const auto& w : writes) {
            std::printf("  %3d %s\n", w.second, w.first.c_str());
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
    uint64_t delayMs = 50;
    uint64_t timeScale = 20;
    benchsupport::Options options(1);
    options.sizes = {{"--delay-ms", &delayMs}, {"--time-scale", &timeScale}};
    if (!options.parse(argc, argv) || options.mib != 1) {
        std::fprintf(stderr, "usage: %s [--delay-ms N] [--time-scale N] [--runs N] [--keep]\n", argv[0]);
        return 2;
    }
    std::printf("nuv -status against a controller that delays every request by %llu ms, the program's waits at "
                "NUV_TIME_SCALE=%llu\n",
                static_cast<unsigned long long>(delayMs), static_cast<unsigned long long>(timeScale));
    double best = 0;
    for (int r = 1; r <= options.runs; ++r) {
        const std::string dir = benchsupport::workDirectory("nuvstatusbench");
        if (dir.empty()) {
            std::perror("mkdtemp");
            return 1;
        }
        std::printf("\nrun %d of %d (%s)\n", r, options.runs, dir.c_str());
        try {
            const Figures figures = benchmarkOnce(dir, delayMs, timeScale);
            const double ratio = figures.nuvSeconds / figures.curlSeconds;
            best = r == 1 ? ratio : std::min(best, ratio);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        if (!options.keep) {
            double ignored = 0;
            (void)run({"/bin/rm", "-rf", "--", dir}, {}, "/dev/null", ignored);
        }
    }
    std::printf("\nbest nuv/curl wall-time ratio of %d: %.2f\n", options.runs, best);
    return 0;
}

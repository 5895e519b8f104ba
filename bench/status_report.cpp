// Status benchmark: one "nuv -status" on a host root against a simulated controller that
// delays every request by the same time (50 ms unless --delay-ms says otherwise), beside,
// in the same run, one curl that reads once each distinct resource the program read (from
// the simulator's request log) over one connection: what a script that only wants the
// controller's pages would cost. Prints both wall times and their ratio, the program's
// requests per distinct resource (the resources read more than once first) and the TLS
// connections it opened; over the runs the best, median and worst ratio.
// Usage: bench_status_report [--delay-ms N] [--time-scale N] [--runs N] [--keep]
#include "benchprogram.h"
#include "benchsupport.h"
#include "nuvtest.h"

#include <json/json.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The same pair is registered with the simulator in prepare() and passed to curl with -u, so both
// sides have to use these constants.
const char kUser[] = "bench";
const char kPassword[] = "bench-only-password";

// Runs the program with the environment (the driver's own when empty), its output to a
// file; answers its exit status and the wall time it took.
int run(const std::vector<std::string>& args, const std::vector<std::string>& environment, const std::string& output,
        double& seconds)
{
    // The clock starts before the spawn and stops once the child has been waited for, so process
    // start-up counts in both the program's time and curl's.
    const auto begin = Clock::now();
    const int status = benchsupport::waitChild(benchsupport::spawnChild(args, environment, output));
    seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    return status;
}

// The program installed with its application account, and a controller whose pages give
// the report something to show: a staged baseline with its inventory.
void prepare(const std::string& root, const std::string& state, int port)
{
    // The simulator has to be running by now, because the calls below send it commands through its
    // state directory.
    benchsupport::installProgram(root, state, port);
    benchsupport::control(state, std::string(R"({"cmd":"account","user":")") + kUser + R"(","password":")" + kPassword +
                                     "\"}");

    benchsupport::putResource(state, "/redfish/v1/Managers", benchsupport::parseJson(R"({"Members":[]})"));
    benchsupport::putResource(state, "/redfish/v1/Managers/1", benchsupport::parseJson(R"({"Id":"1"})"));
    benchsupport::control(state, R"({"cmd":"security-service","securityState":"SecureStandard"})");
    // NUV_SOURCE_DIR must be a string literal macro, since it is joined to the path at compile
    // time. The page starts from the file in data/ and only the polling interval is replaced.
    Json::Value status = benchsupport::parseJson(nuvtest::readFile(NUV_SOURCE_DIR "/data/NUV_Kyr10.json"));
    status["PollingIntervalInMinutes"] = 60;
    benchsupport::putResource(state, "/redfish/v1/systems/1/zqnuv", status);
    Json::Value settings = benchsupport::parseJson(nuvtest::readFile(NUV_SOURCE_DIR "/data/NUVSettings_Kyr10.json"));
    settings["RequestStatus"] = "Staged";
    settings["EnableOmbrixQueuedUpdates"] = false;
    benchsupport::putResource(state, "/redfish/v1/systems/1/zqnuv/settings", settings);
    // The counts agree with the list: one driver and one firmware entry make the ComponentCount of
    // 2. Keep them in step when adding a component.
    benchsupport::putResource(
        state, "/redfish/v1/systems/1/zqnuv/systeminventory",
        benchsupport::parseJson(
            R"({"ComponentCount":2,"SoftwareAndDriverComponentCount":1,"FirmwareComponentCount":1,)"
            R"("HasFailedDependencies":false,"ComponentInventory":[)"
            R"({"ComponentFileName":"nic.zip","ComponentType":"driver","VersionInBaseline":"1.2"},)"
            R"({"ComponentFileName":"bios.fwpkg","ComponentType":"firmware","VersionInBaseline":"2.4"}]})"));
    benchsupport::putResource(
        state, "/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings",
        benchsupport::parseJson(
            R"({"BaselineUri":"None","EnableOmbrixQueuedUpdates":false,"InstallState":{"State":"Uninitialized"}})"));
    benchsupport::control(state, R"({"cmd":"task-queue","entries":[]})");
}

// What one run measured. It starts at zero and is filled step by step in benchmarkOnce().
struct Figures
{
    double nuvSeconds = 0;
    double curlSeconds = 0;
    // Requests of every method in the timed run, whereas resources counts only the distinct URIs
    // read with GET.
    size_t requests = 0;
    size_t resources = 0;
    uint64_t connections = 0; // TLS connections the program opened
};

// The simulator's count as it stands now. The caller takes a reading before and after the timed
// run and uses the difference, so earlier connections drop out: 7 before and 10 after give 3.
uint64_t acceptedConnections(const std::string& state)
{
    return benchsupport::parseJson(benchsupport::control(state, R"({"cmd":"connections"})"))["accepted"].asUInt64();
}

// Measures one pair of runs in a fixed order: set up, an untimed first run, clear the log, switch
// on the delay, the timed run, read the log, then curl over the URIs found there. Curl comes last
// because its list of resources comes from the program's own requests.
Figures benchmarkOnce(const std::string& dir, uint64_t delayMs, uint64_t timeScale)
{
    const std::string root = dir + "/root";
    const std::string state = dir + "/state";
    nuvtest::makeDirs(root, 0700);
    nuvtest::makeDirs(state, 0700);
    ::setenv("NUV_ROOT", root.c_str(), 1);
    int port = 0;
    // The call fills in port, which both the setup and curl's URLs need. The process id is kept so
    // that the simulator can be stopped on either way out.
    const pid_t sim = benchsupport::startSimulator(state, root, {}, &port);
    Figures figures;
    try {
        prepare(root, state, port);
        const std::vector<std::string> environment = benchsupport::programEnvironment(root, timeScale);
        const std::string program = root + "/opt/nuv/bin/nuv";
        // A first run publishes the program's pages and registers it, as an installation has.
        if (run({program, "-status"}, environment, dir + "/first.console", figures.nuvSeconds) != 0) {
            throw std::runtime_error("the first nuv -status failed; see " + dir + "/first.console");
        }
        // Drops the requests made by the setup and the first run, so the log read later holds the
        // timed run's.
        benchsupport::control(state, R"({"cmd":"clear-log"})");
        // Set only after the first run, which therefore does not pay for it. Nothing here lifts it
        // again, so curl meets the same delay as the program.
        benchsupport::control(state, R"({"cmd":"fault","uri":"*","delayMs":)" + std::to_string(delayMs) + "}");
        const uint64_t connectionsBefore = acceptedConnections(state);
        // This overwrites the time that the first run left in nuvSeconds.
        if (run({program, "-status"}, environment, dir + "/status.console", figures.nuvSeconds) != 0) {
            throw std::runtime_error("nuv -status failed; see " + dir + "/status.console");
        }
        figures.connections = acceptedConnections(state) - connectionsBefore;
        // Read before curl starts, so that curl's own GETs are not counted as the program's.
        const Json::Value log = benchsupport::parseJson(benchsupport::control(state, R"({"cmd":"log"})"))["entries"];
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
            // The count before the increment is 0 only at the first sight of a URI. Reads of /a,
            // /b, /a leave order as /a, /b and the count of /a at 2.
            if (reads[uri]++ == 0) {
                order.push_back(uri);
            }
        }
        figures.resources = order.size();

        // One curl command takes all the URLs, which lets it reuse its connection. The simulator's
        // ca.pem lets it verify the certificate.
        std::vector<std::string> curl = {
            "curl", "-sS", "--fail", "--cacert", state + "/ca.pem", "-u", std::string(kUser) + ":" + kPassword};
        for (const std::string& uri : order) {
            // An -o covers one URL only, so each URL brings its own; otherwise the later bodies
            // would go to the console file.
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
        // At least 1, to keep the divisions below defined. With 12 requests, 10 of them GETs, for
        // 8 resources, the line shows 1.50 requests and 1.25 reads a resource.
        const double distinct = static_cast<double>(std::max<size_t>(1, figures.resources));
        std::printf("nuv/curl wall time %.2f; nuv sent %zu requests (%zu reads) for %zu distinct resources read: "
                    "%.2f requests and %.2f reads a resource, over %llu TLS connections (curl: 1)\n",
                    figures.nuvSeconds / figures.curlSeconds, figures.requests, gets, figures.resources,
                    static_cast<double>(figures.requests) / distinct, static_cast<double>(gets) / distinct,
                    static_cast<unsigned long long>(figures.connections));
        // The count comes first in the pair so that sorting goes by it. Sorting through reverse
        // iterators puts the largest first, and equal counts in descending URI order.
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
        // Rethrown only after the simulator has been stopped and reaped, so a failed run leaves no
        // child behind. The normal path below does the same.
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
    // The size option has no meaning here: it starts at 1, and any other value after parsing is
    // answered with the usage text.
    benchsupport::Options options(1);
    // The parser is given pointers to the two variables, so their initial values serve as the
    // defaults.
    options.sizes = {{"--delay-ms", &delayMs}, {"--time-scale", &timeScale}};
    if (!options.parse(argc, argv) || options.mib != 1) {
        std::fprintf(stderr, "usage: %s [--delay-ms N] [--time-scale N] [--runs N] [--keep]\n", argv[0]);
        return 2;
    }
    std::printf("nuv -status against a controller that delays every request by %llu ms, the program's waits at "
                "NUV_TIME_SCALE=%llu\n",
                static_cast<unsigned long long>(delayMs), static_cast<unsigned long long>(timeScale));
    std::vector<double> ratios;
    uint64_t mostConnections = 0;
    for (int r = 1; r <= options.runs; ++r) {
        // Each run gets a fresh directory, so no installed program or simulator state carries over
        // from the one before.
        const std::string dir = benchsupport::workDirectory("nuvstatusbench");
        if (dir.empty()) {
            std::perror("mkdtemp");
            return 1;
        }
        std::printf("\nrun %d of %d (%s)\n", r, options.runs, dir.c_str());
        try {
            const Figures figures = benchmarkOnce(dir, delayMs, timeScale);
            // Above 1 the program was slower than curl: 6.0 s against 2.0 s gives 3.00.
            ratios.push_back(figures.nuvSeconds / figures.curlSeconds);
            mostConnections = std::max(mostConnections, figures.connections);
        } catch (const std::exception& e) {
            // Returning here skips the removal below, so the console files that the message may
            // point to are still there to read.
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        if (!options.keep) {
            double ignored = 0;
            (void)run({"/bin/rm", "-rf", "--", dir}, {}, "/dev/null", ignored);
        }
    }
    // Ascending, so the front is the best ratio. With an even number of runs the median is the
    // upper of the two middle values: for 4 runs, the third.
    std::sort(ratios.begin(), ratios.end());
    std::printf("\nnuv/curl wall-time ratio of %d runs: best %.2f, median %.2f, worst %.2f; at most %llu TLS "
                "connections a -status\n",
                options.runs, ratios.front(), ratios[ratios.size() / 2], ratios.back(),
                static_cast<unsigned long long>(mostConnections));
    return 0;
}

// Idle-service benchmark: the installed program run as the service (no argument) on a
// host root, against a simulated controller with nothing to do (the program's pages and
// application account in place, "autostage", an empty update task queue), for a stretch
// of program time under NUV_TIME_SCALE. Prints, from the service's log markers, the
// CPU time (the service's own and its children's), the controller requests (the
// simulator's request log) and the health-log records among them of the start-up, of
// each auto-mode pass, of the idle ticks between passes and of the stop, and the
// service's peak RSS. Beside it, in the same run, one "nuv -status" (what an
// administrator would run by hand or from cron at every interval instead of the
// service) with the waits its log names, and how long a service takes to end after a
// SIGTERM sent during its first pass, with the program's waits at their real length.
// Usage: bench_service_idle [--minutes N] [--interval N] [--time-scale N] [--runs N] [--keep] [--requests]
#include "apptokenfile.h"
#include "benchhost.h"
#include "benchprogram.h"
#include "benchsupport.h"
#include "cbase64.h"
#include "cnuvappidentity.h"
#include "nuvtest.h"

#include <json/json.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char kStatusPage[] = "/redfish/v1/systems/1/zqnuv";
const char kSettingsPage[] = "/redfish/v1/systems/1/zqnuv/settings";
const char kInventoryPage[] = "/redfish/v1/systems/1/zqnuv/systeminventory";
const char kBaselinePage[] = "/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings";
const char kServiceLog[] = "/opt/nuv/tmp/nuvservice_1.log";
// The controller as "lspci -p" lists it, of the ids the shipped hostsupport.json supports.
const char kSupportedController[] = "0000:01:00.2 1e7a:0b10 1e7a:0040 V/    /    A V zqombrix     Ombrix\n";
// A pass begins with this line (first pass and later ones alike) and ends with the line
// of the queued-update state it found, or with the tick's report of its exception.
const char kPassStart[] = "Running automode";
const char* const kPassEnd[] = {"No action needed", "Skipping the request", "Not able to determine the update mode",
                                "Application error", "Unknown application error"};

// The log lines of the program's pauses after a failure (a retried request, the
// controller's clock, the detection).
const char* const kWaitLines[] = {"wait 2 seconds before retrying", "will retry after", "Will retry again after"};

// The audit flush that closes a pass, and the first tick's interval line after it.
bool isPassTail(const std::string& line)
{
    return line.find("[auditlog:") != std::string::npos || line.find("PollingIntervalInMinutes=") != std::string::npos;
}

struct Settings
{
    uint64_t minutes = 10;
    uint64_t interval = 60;
    uint64_t timeScale = 20;
    bool listRequests = false;
};

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string directoryOf(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

std::string ownDirectory()
{
    char self[4096] = "";
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    return n > 0 ? directoryOf(std::string(self, static_cast<size_t>(n))) : std::string(".");
}

// A child with this environment and its output to a file, stopped (SIGTERM) when the
// driver dies; answers its pid.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& environment,
            const std::string& directory, const std::string& output)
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
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0 || ::chdir(directory.c_str()) != 0) {
            _exit(127);
        }
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// A request line of the simulator's log that carries one health-log record: a feeder
// request (group 2) that writes data (operations 6 to 9 and 11).
bool isHealthLogRecord(const std::string& line)
{
    if (line.find("\"/phlwrite\"") == std::string::npos) {
        return false;
    }
    const Json::Value request = benchsupport::parseJson(line);
    const std::string text = request["bodyBase64"].asString().substr(0, 24);
    size_t length = 0;
    if (request["path"].asString() != "/phlwrite" ||
        !CBase64::decodedLength(text.data(), text.size(), CBase64::Rule::BlanksBeforeLineEnds, length) || length < 16) {
        return false;
    }
    unsigned char head[18] = {};
    CBase64::decode(text.data(), text.size(), head);
    const auto word = [&head](size_t at) {
        return static_cast<uint32_t>(head[at]) | static_cast<uint32_t>(head[at + 1]) << 8 |
               static_cast<uint32_t>(head[at + 2]) << 16 | static_cast<uint32_t>(head[at + 3]) << 24;
    };
    const uint32_t operation = word(12);
    return word(8) == 2 && ((operation >= 6 && operation <= 9) || operation == 11);
}

int waitFor(pid_t pid, rusage* usage)
{
    int status = 0;
    while (::wait4(pid, &status, 0, usage) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void runQuietly(const std::vector<std::string>& args, const std::string& output)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        environment.emplace_back(*e);
    }
    if (waitFor(spawn(args, environment, "/", output), nullptr) != 0) {
        throw std::runtime_error(args.front() + " failed; see " + output);
    }
}

// The environment of the program on the host root, as the end-to-end harness gives it;
// a time scale of 0 leaves the program's waits at their real length.
std::vector<std::string> programEnvironment(const std::string& root, uint64_t timeScale)
{
    const std::vector<std::string> dropped = {
        "NUV_ROOT", "NUV_TIME_SCALE",        "PATH",         "ZQX_VNIC_SERVICE_IP",
        "QUENTAR",  "ZQX_VNIC_SERVICE_PORT", "MINISOQUENTAR"};
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool keep = true;
        for (const auto& name : dropped) {
            keep = keep && entry.compare(0, name.size() + 1, name + "=") != 0;
        }
        if (keep) {
            environment.push_back(entry);
        }
    }
    const char* path = std::getenv("PATH");
    environment.push_back("PATH=" NUV_SOURCE_DIR "/sim/bin:" + std::string(path != nullptr ? path : "/usr/bin:/bin"));
    environment.push_back("NUV_ROOT=" + root);
    if (timeScale > 0) {
        environment.push_back("NUV_TIME_SCALE=" + std::to_string(timeScale));
    }
    return environment;
}

// The program installed on the host, its application account on the controller with the
// token in the host's token file, and the controller with nothing for it to do.
void prepareService(const std::string& root, const std::string& state, int port, const Settings& settings)
{
    benchsupport::prepareControllerHost(root, state);
    for (const char* d : {"/opt/nuv/bin", "/var/run/rizere", "/sim/state/lspci"}) {
        nuvtest::makeDirs(root + d);
    }
    nuvtest::makeDirs(root + "/tmp", 01777);
    const std::string program = root + "/opt/nuv/bin/nuv";
    // A hard link keeps the host's "../data" beside the program; a copy across file systems.
    if (::link((ownDirectory() + "/nuv").c_str(), program.c_str()) != 0) {
        runQuietly({"/bin/cp", "--", ownDirectory() + "/nuv", program}, directoryOf(root) + "/install.log");
    }
    runQuietly({"/bin/cp", "-r", "--", NUV_SOURCE_DIR "/data", root + "/opt/nuv/data"},
               directoryOf(root) + "/install.log");
    benchsupport::writeText(root + "/sim/state/lspci/devices", kSupportedController);
    nuvtest::AppTokenFile::writeSmbios("127.0.0.1", port);

    const std::string id = CNuvAppIdentity::appId();
    nuvtest::AppTokenFile::writeRecord({{id, nuvtest::AppTokenFile::kSeedToken}}, CNuvAppIdentity::secret());
    Json::Value account;
    account["cmd"] = "app-account-add";
    account["hostAppId"] = id;
    account["hostAppName"] = CNuvAppIdentity::appName();
    account["token"] = nuvtest::AppTokenFile::kSeedToken;
    benchsupport::control(state, benchsupport::compactJson(account));

    Json::Value put;
    put["cmd"] = "put";
    put["uri"] = kStatusPage;
    put["body"] = benchsupport::parseJson(readAll(NUV_SOURCE_DIR "/data/NUV_Kyr10.json"));
    put["body"]["Mode"] = "autostage";
    put["body"]["PollingIntervalInMinutes"] = static_cast<Json::UInt64>(settings.interval);
    benchsupport::control(state, benchsupport::compactJson(put));
    put["uri"] = kSettingsPage;
    put["body"] = benchsupport::parseJson(readAll(NUV_SOURCE_DIR "/data/NUVSettings_Kyr10.json"));
    put["body"]["EnableOmbrixQueuedUpdates"] = true;
    benchsupport::control(state, benchsupport::compactJson(put));
    // The pages a registered program finds: its inventory as it published it, and the
    // appliance's page without a request.
    put["uri"] = kInventoryPage;
    put["body"] = benchsupport::parseJson(R"({"@odata.id":"/redfish/v1/Systems/1/zqnuv/systeminventory/",)"
                                          R"("@odata.context":"/redfish/v1/$metadata#nuv.nuv/"})");
    benchsupport::control(state, benchsupport::compactJson(put));
    put["uri"] = kBaselinePage;
    put["body"] = benchsupport::parseJson(
        R"({"@odata.id":"/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings",)"
        R"("BaselineUri":"","InstallType":"FirmwareOnly","InstallState":{"State":"Uninitialized"}})");
    benchsupport::control(state, benchsupport::compactJson(put));
    benchsupport::control(state, R"({"cmd":"task-queue","entries":[]})");
}

// A file read as it grows; a file that shrank (a new log) is read from its start.
class Follower
{
public:
    explicit Follower(std::string path) : m_path(std::move(path)) {}

    // The complete lines added since the last call.
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        struct stat st
        {
        };
        if (::stat(m_path.c_str(), &st) != 0) {
            return out;
        }
        const auto size = static_cast<uint64_t>(st.st_size);
        if (size < m_offset) {
            m_offset = 0;
            m_partial.clear();
        }
        if (size == m_offset) {
            return out;
        }
        std::ifstream in(m_path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(m_offset));
        std::string added(size - m_offset, '\0');
        in.read(&added[0], static_cast<std::streamsize>(added.size()));
        added.resize(static_cast<size_t>(in.gcount()));
        m_offset += added.size();
        m_partial += added;
        for (size_t end; (end = m_partial.find('\n')) != std::string::npos; m_partial.erase(0, end + 1)) {
            out.push_back(m_partial.substr(0, end));
        }
        return out;
    }

private:
    std::string m_path;
    uint64_t m_offset = 0;
    std::string m_partial;
};

struct Sample
{
    double realMs = 0;
    double ownMs = 0;      // the service's own CPU time, user and system
    double childrenMs = 0; // of the children it has waited for
    size_t requests = 0;   // lines of the simulator's request log
    size_t records = 0;    // health-log records among them
    bool alive = false;    // the service still runs (not a zombie)
};

struct Pass
{
    Sample start;
    Sample end;
    bool ended = false;
};

bool readCpu(pid_t pid, Sample& sample)
{
    const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) {
        return false;
    }
    std::istringstream fields(stat.substr(paren + 2));
    std::vector<std::string> f;
    for (std::string field; fields >> field;) {
        f.push_back(field);
    }
    if (f.size() < 15) {
        return false;
    }
    const double tickMs = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    sample.ownMs = (std::stod(f[11]) + std::stod(f[12])) * tickMs;
    sample.childrenMs = (std::stod(f[13]) + std::stod(f[14])) * tickMs;
    sample.alive = f[0] != "Z";
    return true;
}

double cpuMs(const timeval& t)
{
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
}

struct Phase
{
    std::string name;
    double programS = 0;
    double realS = 0;
    double ownMs = 0;
    double childrenMs = 0;
    size_t requests = 0;
    size_t records = 0;
    size_t firstRequest = 0; // line index in the request log, for --requests
    size_t lastRequest = 0;
};

Phase between(const std::string& name, const Sample& from, const Sample& to, uint64_t scale)
{
    Phase p;
    p.name = name;
    p.realS = (to.realMs - from.realMs) / 1000.0;
    p.programS = p.realS * static_cast<double>(scale);
    p.ownMs = to.ownMs - from.ownMs;
    p.childrenMs = to.childrenMs - from.childrenMs;
    p.requests = to.requests - from.requests;
    p.records = to.records - from.records;
    p.firstRequest = from.requests;
    p.lastRequest = to.requests;
    return p;
}

void printPhase(const Phase& p)
{
    std::printf("%-24s %10.1f %8.2f %10.1f %12.1f %9zu %8zu\n", p.name.c_str(), p.programS, p.realS, p.ownMs,
                p.childrenMs, p.requests, p.records);
}

// "count METHOD path" of the requests of a phase, most frequent first.
void printRequests(const Phase& p, const std::vector<std::string>& log)
{
    std::map<std::string, int> counts;
    for (size_t i = p.firstRequest; i < p.lastRequest && i < log.size(); ++i) {
        const Json::Value entry = benchsupport::parseJson(log[i]);
        counts[entry["method"].asString() + " " + entry["path"].asString()]++;
    }
    std::multimap<int, std::string, std::greater<int>> byCount;
    for (const auto& c : counts) {
        byCount.emplace(c.second, c.first);
    }
    std::printf("  requests of %s:\n", p.name.c_str());
    for (const auto& c : byCount) {
        std::printf("  %5d %s\n", c.first, c.second.c_str());
    }
}

std::vector<std::string> requestLines(const std::string& state)
{
    std::vector<std::string> lines;
    std::istringstream in(readAll(state + "/requests.log"));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

struct Totals
{
    double passOwnMs = 0;
    double passChildrenMs = 0;
    size_t passRequests = 0;
    size_t passRecords = 0;
    size_t passes = 0;
    void add(const Phase& p)
    {
        passOwnMs += p.ownMs;
        passChildrenMs += p.childrenMs;
        passRequests += p.requests;
        passRecords += p.records;
        ++passes;
    }
    void print(const char* label) const
    {
        if (passes == 0) {
            return;
        }
        const double n = static_cast<double>(passes);
        std::printf("%s: %.1f CPU ms (+%.1f ms children), %.1f controller requests, %.1f health-log records\n", label,
                    passOwnMs / n, passChildrenMs / n, static_cast<double>(passRequests) / n,
                    static_cast<double>(passRecords) / n);
    }
};

// The log lines of the waits after a failure, each with how often it came; "none".
std::string waitsOf(const std::string& log)
{
    std::string said;
    for (const char* line : kWaitLines) {
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
            ++n;
        }
        if (n > 0) {
            said += (said.empty() ? "" : ", ") + std::to_string(n) + "x \"" + line + "\"";
        }
    }
    return said.empty() ? std::string("none") : said;
}

// A fresh service with the program's waits at their real length, sent SIGTERM as its
// first pass talks to the controller: seconds from the signal to its end.
double stopDuringAPass(const std::string& dir, const std::string& root, const std::string& program)
{
    Follower log(root + kServiceLog);
    log.lines();
    const pid_t service = spawn({program}, programEnvironment(root, 0), root, dir + "/stop.console");
    const auto begin = Clock::now();
    bool inPass = false;
    while (!inPass && Clock::now() - begin < std::chrono::seconds(120)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (const auto& line : log.lines()) {
            inPass = inPass || line.find("ReadytoUse called.") != std::string::npos;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto sent = Clock::now();
    ::kill(service, SIGTERM);
    int status = 0;
    while (::waitpid(service, &status, WNOHANG) == 0) {
        if (Clock::now() - sent > std::chrono::seconds(120)) {
            ::kill(service, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!inPass || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the stopped service did not end cleanly; see " + dir + "/stop.console");
    }
    return std::chrono::duration<double>(Clock::now() - sent).count();
}

int benchmarkOnce(const std::string& dir, const Settings& settings)
{
    const std::string root = dir + "/root";
    const std::string state = dir + "/state";
    for (const std::string& d : {root, state}) {
        ::mkdir(d.c_str(), 0700);
    }
    ::setenv("NUV_ROOT", root.c_str(), 1);
    int port = 0;
    const pid_t sim = benchsupport::startSimulator(state, root, {}, &port);
    int result = 1;
    try {
        prepareService(root, state, port, settings);
        benchsupport::control(state, R"({"cmd":"clear-log"})");
        const std::vector<std::string> environment = programEnvironment(root, settings.timeScale);
        const std::string program = root + "/opt/nuv/bin/nuv";
        const double realLimitMs =
            static_cast<double>(settings.minutes) * 60000.0 / static_cast<double>(settings.timeScale);

        Follower log(root + kServiceLog);
        Follower requests(state + "/requests.log");
        size_t requestCount = 0;
        size_t recordCount = 0;
        const auto begin = Clock::now();
        const pid_t service = spawn({program}, environment, root, dir + "/service.console");
        const auto now = [&] {
            Sample s;
            s.realMs = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
            for (const std::string& line : requests.lines()) {
                ++requestCount;
                recordCount += isHealthLogRecord(line) ? 1 : 0;
            }
            s.requests = requestCount;
            s.records = recordCount;
            readCpu(service, s);
            return s;
        };
        const Sample started = now();
        std::vector<Pass> passes;
        bool exited = false;
        Sample last = started;
        while (!exited && last.realMs < realLimitMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const std::vector<std::string> lines = log.lines();
            last = now();
            for (const auto& line : lines) {
                if (line.find(kPassStart) != std::string::npos) {
                    passes.push_back(Pass{last, last, false});
                } else if (!passes.empty() && !passes.back().ended) {
                    for (const char* end : kPassEnd) {
                        if (line.find(end) != std::string::npos) {
                            passes.back().end = last;
                            passes.back().ended = true;
                        }
                    }
                } else if (!passes.empty() && isPassTail(line)) {
                    passes.back().end = last;
                }
            }
            exited = !last.alive;
        }
        if (exited) {
            waitFor(service, nullptr);
            throw std::runtime_error("the service ended by itself; see " + dir + "/service.console and " + root +
                                     kServiceLog);
        }
        const Sample stopping = now();
        ::kill(service, SIGTERM);
        rusage usage{};
        const int status = waitFor(service, &usage);
        Sample stopped = stopping;
        stopped.realMs = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        // wait4 counts the service with its children; those of the stop count as its own.
        const double allMs = cpuMs(usage.ru_utime) + cpuMs(usage.ru_stime);
        stopped.ownMs = allMs - stopping.childrenMs;
        stopped.childrenMs = stopping.childrenMs;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stopped.requests = requestCount;
        stopped.records = recordCount;
        for (const std::string& line : requests.lines()) {
            ++stopped.requests;
            stopped.records += isHealthLogRecord(line) ? 1 : 0;
        }

        std::vector<Phase> phases;
        phases.push_back(
            between("start-up", started, passes.empty() ? stopping : passes.front().start, settings.timeScale));
        Phase idle;
        idle.name = "idle ticks";
        std::vector<Phase> gaps;
        Totals totals;
        Totals steady; // the passes after the first, which logs in and registers
        for (size_t i = 0; i < passes.size(); ++i) {
            const Pass& p = passes[i];
            const Sample& end = p.ended ? p.end : stopping;
            phases.push_back(between("pass " + std::to_string(i + 1) + (i == 0 ? " (at start)" : ""), p.start, end,
                                     settings.timeScale));
            // A pass that the stop cut short counts in the table only.
            if (p.ended) {
                totals.add(phases.back());
            }
            if (p.ended && i > 0) {
                steady.add(phases.back());
            }
            const Phase gap =
                between("idle", end, i + 1 < passes.size() ? passes[i + 1].start : stopping, settings.timeScale);
            idle.programS += gap.programS;
            idle.realS += gap.realS;
            idle.ownMs += gap.ownMs;
            idle.childrenMs += gap.childrenMs;
            idle.requests += gap.requests;
            idle.records += gap.records;
            gaps.push_back(gap);
        }
        phases.push_back(idle);
        phases.push_back(between("stop (SIGTERM to exit)", stopping, stopped, settings.timeScale));

        std::printf("%-24s %10s %8s %10s %12s %9s %8s\n", "phase", "program s", "real s", "CPU ms", "children ms",
                    "requests", "records");
        for (const Phase& p : phases) {
            printPhase(p);
        }
        const double idleMinutes = idle.programS / 60.0;
        std::printf("\nservice exit status %d, %zu passes in %.1f program minutes (%.1f s real)\n", status,
                    passes.size(), stopping.realMs * static_cast<double>(settings.timeScale) / 60000.0,
                    stopping.realMs / 1000.0);
        totals.print("per pass");
        steady.print("per steady pass (from the second on)");
        if (idleMinutes > 0) {
            // A tick comes every pause cycle of 5 s of program time, plus the tick's own time.
            std::printf("idle: %.2f CPU ms (+%.2f ms children) and %.2f requests per program minute, about %.3f "
                        "CPU ms per tick\n",
                        idle.ownMs / idleMinutes, idle.childrenMs / idleMinutes,
                        static_cast<double>(idle.requests) / idleMinutes, idle.ownMs / (idle.programS / 5.0));
        }
        std::printf("service peak RSS: %ld KiB, CPU in all %.1f ms (with children)\n", usage.ru_maxrss, allMs);

        // What an administrator runs instead: one status query, against the same controller.
        const size_t before = requestLines(state).size();
        const auto oneShotBegin = Clock::now();
        rusage oneShot{};
        const int oneShotStatus =
            waitFor(spawn({program, "-status"}, environment, root, dir + "/status.console"), &oneShot);
        const double oneShotS = std::chrono::duration<double>(Clock::now() - oneShotBegin).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const size_t oneShotRequests = requestLines(state).size() - before;
        std::printf("one \"nuv -status\" instead: exit status %d, %.2f s real, %.1f CPU ms (with children), %zu "
                    "requests, peak RSS %ld KiB\n",
                    oneShotStatus, oneShotS, cpuMs(oneShot.ru_utime) + cpuMs(oneShot.ru_stime), oneShotRequests,
                    oneShot.ru_maxrss);
        const std::string oneShotLog = readAll(root + "/opt/nuv/tmp/nuv_1.log");
        std::printf("  waits after a failure in its log: %s\n", waitsOf(oneShotLog).c_str());
        if (oneShotStatus != 0) {
            // Its last line says why.
            std::string said = readAll(dir + "/status.console");
            while (!said.empty() && said.back() == '\n') {
                said.pop_back();
            }
            said = said.substr(said.rfind('\n') + 1);
            std::printf("  (no ratio: the one-shot command failed: %s)\n", said.c_str());
        } else if (totals.passes > 0) {
            std::printf("ratio per check, pass/one-shot: CPU %.2f, requests %.2f\n",
                        totals.passOwnMs / static_cast<double>(totals.passes) /
                            (cpuMs(oneShot.ru_utime) + cpuMs(oneShot.ru_stime)),
                        static_cast<double>(totals.passRequests) / static_cast<double>(totals.passes) /
                            static_cast<double>(oneShotRequests > 0 ? oneShotRequests : 1));
        }
        if (settings.listRequests) {
            const std::vector<std::string> lines = requestLines(state);
            phases.insert(phases.end(), gaps.begin(), gaps.end());
            for (const Phase& p : phases) {
                if (p.requests > 0 && p.name != idle.name) {
                    printRequests(p, lines);
                }
            }
        }
        std::printf("SIGTERM during the first pass, waits at their real length: the service ended %.2f s later\n",
                    stopDuringAPass(dir, root, program));
        result = status == 0 ? 0 : 1;
    } catch (...) {
        ::kill(sim, SIGTERM);
        ::waitpid(sim, nullptr, 0);
        throw;
    }
    ::kill(sim, SIGTERM);
    ::waitpid(sim, nullptr, 0);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--requests") == 0) {
            settings.listRequests = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    benchsupport::Options options(1);
    options.sizes = {
        {"--minutes", &settings.minutes}, {"--interval", &settings.interval}, {"--time-scale", &settings.timeScale}};
    if (!options.parse(static_cast<int>(rest.size()), rest.data()) || options.mib != 1) {
        std::fprintf(stderr,
                     "usage: %s [--minutes N] [--interval N] [--time-scale N] [--runs N] [--keep] [--requests]\n",
                     argv[0]);
        return 2;
    }
    std::printf("Idle service: PollingIntervalInMinutes %llu, %llu minutes of program time at NUV_TIME_SCALE=%llu\n",
                static_cast<unsigned long long>(settings.interval), static_cast<unsigned long long>(settings.minutes),
                static_cast<unsigned long long>(settings.timeScale));
    int result = 0;
    for (int r = 1; r <= options.runs && result == 0; ++r) {
        const std::string dir = benchsupport::workDirectory("nuvservicebench");
        if (dir.empty()) {
            std::perror("mkdtemp");
            return 1;
        }
        std::printf("\nrun %d of %d\n", r, options.runs);
        std::fflush(stdout);
        try {
            result = benchmarkOnce(dir, settings);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_service_idle: %s\n", e.what());
            result = 1;
        }
        if (!options.keep && result == 0) {
            runQuietly({"/bin/rm", "-rf", "--", dir}, "/dev/null");
        } else {
            std::printf("kept %s\n", dir.c_str());
        }
    }
    return result;
}

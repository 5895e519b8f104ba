/*
 * Turns the case's root into a host, starts the simulated controller its options ask for, and runs
 * the installed program there as a child. The constructor installs the files and tool states
 * first, then starts the controller and writes the SMBIOS file that points to it. Each run builds
 * its environment anew, listens on the relocated system log and measures the log files before and
 * after, so its result holds only what that run produced. The files and the controller stay in
 * place between runs.
 */
#include "e2ehost.h"

#include "apptokenfile.h"
#include "childprocess.h"
#include "nuvtest.h"
#include "simhost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace nuvtest {

namespace {

const char kWorkDirectory[] = "/opt/nuv/tmp";
// The controller as "lspci -p" lists it, of the ids the shipped hostsupport.json supports.
const char kSupportedController[] = "0000:01:00.2 1e7a:0b10 1e7a:0040 V/    /    A V zqombrix     Ombrix\n";

std::vector<std::string> split(const std::string& text, char separator)
{
    // Empty items between separators are kept, but a separator at the end adds none: "a,,b" gives
    // three items, "a," gives one.
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, separator);) {
        out.push_back(item);
    }
    return out;
}

// "hardware pci list" lines of the controller's two functions, from the build's id
// settings: two vendor ids, two device ids, then the subsystem id (one for the next
// generation, two for the earlier ones).
std::string pciDevices(bool nextGeneration)
{
    // Positions 0 and 1 are the vendors, 2 and 3 the devices, each pair in function order.
    // Position 4 is the subsystem of the first function; the second shares it on the next
    // generation and takes position 5 on the earlier ones. at() throws when the setting lists too
    // few ids.
    const std::vector<std::string> ids = split(nextGeneration ? NUV_E2E_NEXT_PCI_IDS : NUV_E2E_EARLIER_PCI_IDS, ',');
    const std::string& second = ids.at(nextGeneration ? 4 : 5);
    return "0000:01:00.0 " + ids.at(0) + " " + ids.at(2) + " " + ids.at(0) + " " + ids.at(4) +
           " Management controller\n0000:01:00.1 " + ids.at(1) + " " + ids.at(3) + " " + ids.at(1) + " " + second +
           " Management controller\n";
}

// Appends the option to a sanitizer's settings of the child.
void addSanitizerOption(std::vector<std::string>& environment, const char* name, const std::string& option)
{
    // The inherited value comes from the test process itself. Options are joined by colons, so
    // "a=1" becomes "a=1:log_path=...", and the developer's own settings stay in force.
    const char* old = std::getenv(name);
    const std::string value = old != nullptr && *old != '\0' ? std::string(old) + ":" + option : option;
    setEnvironment(environment, name, value.c_str());
}

std::map<std::string, uintmax_t> logSizes()
{
    // With the error code a missing work directory gives an empty map instead of an exception. The
    // map also sorts by name, which sets the order in which logGrowth joins the files.
    std::map<std::string, uintmax_t> sizes;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(path(kWorkDirectory), ec)) {
        if (entry.is_regular_file() && entry.path().extension() == ".log") {
            sizes[entry.path().filename().string()] = entry.file_size();
        }
    }
    return sizes;
}

// What the files gained since before; a file that shrank counts whole.
std::string logGrowth(const std::map<std::string, uintmax_t>& before)
{
    std::string grown;
    for (const auto& file : logSizes()) {
        const auto old = before.find(file.first);
        // A log that went from 100 to 150 bytes gives its last 50. One that is now 30 bytes, or
        // that is new, is read from 0.
        const uintmax_t from = old != before.end() && old->second <= file.second ? old->second : 0;
        grown += readFile(path(kWorkDirectory) + "/" + file.first).substr(from);
    }
    return grown;
}

// The relocated system log ("/dev/log" below the root) for the length of one run.
class SystemLogSocket
{
public:
    SystemLogSocket() : m_path(path("/dev/log"))
    {
        sockaddr_un address{};
        // The path has to fit with its terminating NUL, which the zeroed address supplies. On this
        // return the descriptor stays -1, and run then watches nothing.
        if (m_path.size() >= sizeof(address.sun_path)) {
            return; // the program cannot send there either
        }
        makeDirs(path("/dev"));
        ::unlink(m_path.c_str());
        address.sun_family = AF_UNIX;
        m_path.copy(address.sun_path, m_path.size());
        // Non-blocking, because receive reads until nothing is left and would otherwise hang on
        // the empty socket. Close-on-exec keeps the descriptor out of the child.
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~SystemLogSocket()
    {
        // The path is removed only by an object that bound it.
        if (m_fd >= 0) {
            ::close(m_fd);
            ::unlink(m_path.c_str());
        }
    }
    // A copy would close the same descriptor and remove the same path a second time.
    SystemLogSocket(const SystemLogSocket&) = delete;
    SystemLogSocket& operator=(const SystemLogSocket&) = delete;

    int fd() const { return m_fd; }
    void receive(std::vector<std::string>& into) const
    {
        char buf[65536];
        // Each recv takes one whole datagram, so every element is one message. A result of 0 is an
        // empty message and not the end; the loop stops at the error an empty socket gives.
        for (ssize_t n; m_fd >= 0 && (n = ::recv(m_fd, buf, sizeof(buf), 0)) >= 0;) {
            into.emplace_back(buf, static_cast<size_t>(n));
        }
    }

private:
    std::string m_path;
    int m_fd = -1;
};

} // namespace

E2eHost::E2eHost() : E2eHost(Options()) {}

E2eHost::E2eHost(const Options& options) : m_options(options)
{
    install();
    startController();
}

E2eHost::~E2eHost() = default;

bool E2eHost::canServeChannel()
{
    return OmbrixSim::hasDeviceSupport();
}

std::string E2eHost::program() const
{
    return path("/opt/nuv/bin/nuv");
}

std::string E2eHost::dataDir() const
{
    return path("/opt/nuv/data");
}

void E2eHost::writeData(const std::string& name, const std::string& content) const
{
    writeFile(dataDir() + "/" + name, content);
}

std::string E2eHost::logFile(const std::string& name) const
{
    return readFile(path(kWorkDirectory) + "/" + name);
}

OmbrixSim& E2eHost::sim() const
{
    if (!m_sim) {
        throw std::logic_error("this host has no simulated controller");
    }
    return *m_sim;
}

void E2eHost::install() const
{
    makeDirs(path("/opt/nuv/bin"));
    makeDirs(path(kWorkDirectory));
    makeDirs(path("/opt/nuv/vital"), 0700);
    // A hard link keeps its own name as the program's path, so the program still finds
    // "../data" of the host; a copy where the build lies on another file system.
    fs::remove(program());
    // The old program had to go first, since neither the hard link nor the plain copy replaces an
    // existing file.
    std::error_code ec;
    fs::create_hard_link(binDir() + "/nuv", program(), ec);
    if (ec) {
        fs::copy_file(binDir() + "/nuv", program());
    }
    // For a second host in the same root this restores shipped files that a case changed through
    // writeData; files the case added under other names remain.
    fs::copy(sourceDir() + "/data", dataDir(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    if (!exists(AppTokenFile::path())) {
        AppTokenFile::createEmpty();
    }
    // The host's random source: a file of fixed bytes, so keys come out alike run by run.
    if (!exists(path("/dev/urandom"))) {
        makeDirs(path("/dev"));
        writeFile(path("/dev/urandom"), pseudoRandomBytes(4096, 20261227), 0644);
    }
    if (m_options.supportedServer) {
        sim::setState("lspci", "devices", kSupportedController);
    }
    sim::installTool("esxcli", "/bin/esxcli");
    // Controller::None also gets the next generation's ids; only the channel road lists the
    // earlier ones.
    sim::setState("esxcli", "pci_devices", pciDevices(m_options.controller != Controller::Channel));
}

void E2eHost::startController()
{
    // Leaves m_sim null, so hasSim answers false and sim() throws.
    if (m_options.controller == Controller::None) {
        AppTokenFile::writeSmbios();
        return;
    }
    OmbrixSim::Options simOptions = m_options.sim;
    const bool channel = m_options.controller == Controller::Channel;
    if (channel) {
        if (!canServeChannel()) {
            throw std::runtime_error("the host channel needs device files, which this machine cannot serve");
        }
        // The channel needs device files, so a count left at 0 becomes 2, while a count the case
        // chose stands.
        simOptions.devices = simOptions.devices > 0 ? simOptions.devices : 2;
        simOptions.args.insert(simOptions.args.end(), {"--device-handler", "channel", "--prodgen",
                                                       "Ombrix" + std::to_string(m_options.generation)});
    }
    m_sim = std::make_unique<OmbrixSim>(simOptions);
    m_sim->installCaFile();
    // The address and port are known only once the simulator exists, so this cannot move ahead of
    // its construction.
    AppTokenFile::writeSmbios(m_sim->address(), m_sim->port());
    if (channel) {
        // Generation 5 in state 3 sends
        // {"cmd":"channel-scenario","generation":5,"securityState":3}.
        m_sim->control(R"({"cmd":"channel-scenario","generation":)" + std::to_string(m_options.generation) +
                       R"(,"securityState":)" + std::to_string(m_options.securityState) + "}");
    }
}

E2eHost::Run E2eHost::run(const std::vector<std::string>& arguments) const
{
    return run(arguments, RunOptions());
}

E2eHost::Run E2eHost::run(const std::vector<std::string>& arguments, const RunOptions& options) const
{
    ChildProcess child;
    child.arguments.push_back(program());
    child.arguments.insert(child.arguments.end(), arguments.begin(), arguments.end());
    child.workingDirectory = root();
    child.input = options.input;
    child.holdInput = options.holdInput;
    child.timeLimitMs = options.timeLimitMs;
    child.separateStderr = options.separateStderr;
    child.started = options.started;

    std::vector<std::string>& env = child.environment;
    env = currentEnvironment();
    setEnvironment(env, "NUV_ROOT", root().c_str());
    const char* oldPath = std::getenv("PATH");
    setEnvironment(env, "PATH", (simBinDir() + ":" + (oldPath != nullptr ? oldPath : "/usr/bin:/bin")).c_str());
    for (const char* name : {"ZQX_VNIC_SERVICE_IP", "ZQX_VNIC_SERVICE_PORT", "QUENTAR", "MINISOQUENTAR"}) {
        setEnvironment(env, name, nullptr);
    }
    const std::string scale = std::to_string(m_options.timeScale);
    // Zero or less removes the variable, so a value in the test process's own environment does not
    // reach the child.
    setEnvironment(env, "NUV_TIME_SCALE", m_options.timeScale > 0 ? scale.c_str() : nullptr);
    // Reports of a sanitized build go to files, so the console stays the program's own.
    const std::string reports = root() + "/e2e-sanitizer";
    // Emptied before each run, so a report found afterwards belongs to this one.
    fs::remove_all(reports);
    makeDirs(reports);
    addSanitizerOption(env, "ASAN_OPTIONS", "log_path=" + reports + "/asan");
    addSanitizerOption(env, "UBSAN_OPTIONS", "log_path=" + reports + "/ubsan");
    // Applied last, so a case can override anything set above, even NUV_ROOT. An entry for
    // ASAN_OPTIONS replaces the whole value, log_path included.
    for (const auto& added : options.environment) {
        setEnvironment(env, added.first, added.second.c_str());
    }

    Run run;
    // Bound before the child starts, so its first message already finds a listener. The callback
    // refers to run and systemLog, which both live until after runChild.
    const SystemLogSocket systemLog;
    if (systemLog.fd() >= 0) {
        child.watched.push_back({systemLog.fd(), [&] { systemLog.receive(run.systemLog); }});
    }
    const auto before = logSizes();
    const ChildResult result = runChild(child);
    if (!result.started) {
        throw std::runtime_error("cannot start " + program());
    }
    run.exitCode = result.exitCode;
    run.signal = result.signal;
    run.timedOut = result.timedOut;
    run.peakRssKb = result.peakRssKb;
    run.console = result.output;
    run.errors = result.errors;
    run.log = logGrowth(before);
    // ADD_FAILURE does not leave the function, so every report is shown and the caller still gets
    // its result.
    for (const auto& report : fs::directory_iterator(reports)) {
        ADD_FAILURE() << "sanitizer report of the program:\n" << readFile(report.path().string());
    }
    return run;
}

} // namespace nuvtest

#pragma once

#include "ombrixsim.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The end-to-end harness: the current case's root laid out as a host with the program
// installed on it, and the built program run there as a child process, the way an
// administrator runs it.
//
// The host, as the constructor lays it out (a second host in the same root installs the
// program and data files anew and keeps the app-token file):
//   /opt/nuv/bin/nuv     the test build's program (the one every test target depends on,
//                        so it is always current; the same sources as the release)
//   /opt/nuv/data/...    a copy of the shipped data files, which a case may overwrite
//   /opt/nuv/tmp         the work directory, where the program's logs go
//   /opt/nuv/vital       mode 0700, with the empty app-token file the installer leaves
//   lspci                lists the controller the shipped settings call supported
//   /bin/esxcli          the stand-in, with the PCI ids of the chosen controller road
//   SMBIOS file          the system record, and the virtual NIC at the simulator's port
//   /etc/ombrix-ca.pem   the simulator's test CA
//   /dev/urandom         a file of fixed pseudo-random bytes (the key generator's source)
//   the simulator        sim/ombrix, started unless the road is None
// A child sees sim/bin first on PATH, the root as NUV_ROOT, the program's waits sped up
// (Options::timeScale), and none of the developer's controller or offline overrides.
//
// Use:
//   nuvtest::E2eHost host;                              // next generation, virtual NIC
//   host.sim().seed("/redfish/v1/Managers/1", "{...}"); // the controller the case needs
//   nuvtest::sim::setState("esxcli", "maintenance_mode", "Enabled"); // the host's tools
//   const nuvtest::E2eHost::Run run = host.run({"-help"});
//   EXPECT_EQ(run.exitCode, 0);
//   EXPECT_EQ(run.console, nuvtest::readFile(golden));   // what the user saw
//   EXPECT_NE(run.log.find("..."), std::string::npos);   // what this run logged
//   ... host.sim().requestLog() for what reached the controller ...
// A case that needs the host channel checks E2eHost::canServeChannel() first and skips
// without it. A sanitizer report of the child fails the case with the report's text.
namespace nuvtest {

class E2eHost
{
public:
    enum class Controller {
        None,       // no simulator; the SMBIOS file names no virtual NIC
        VirtualNic, // the next generation, reached over HTTPS on the virtual NIC
        Channel,    // an earlier generation, over the host channel's device files
    };

    struct Options
    {
        Controller controller = Controller::VirtualNic;
        int generation = 5;    // Channel: the controller's generation (5 or 6)
        int securityState = 3; // Channel: 3 Production, 4 High Security, 5 FIPS, 6 CNSA
        // lspci lists the controller that the shipped "hostsupport.json" supports.
        bool supportedServer = true;
        OmbrixSim::Options sim; // devices and device handler are set for Channel
        int timeScale = 20;     // NUV_TIME_SCALE of the child; 0 leaves it unset
    };

    struct RunOptions
    {
        std::string input;      // standard input (a pipe, never a terminal), closed after it
        bool holdInput = false; // the pipe stays open after the input, as a job's can
        std::vector<std::pair<std::string, std::string>> environment; // set or replaced
        int timeLimitMs = 120000; // real time; then the child's process group is ended
        bool separateStderr = false;
        // Called on the running thread once the program runs, with its process id: a
        // case that signals a service runs the program on a thread of its own.
        std::function<void(int pid)> started;
    };

    struct Run
    {
        int exitCode = -1; // -1 unless it exited
        int signal = 0;    // the signal that ended it
        bool timedOut = false;
        long peakRssKb = 0; // the peak resident memory of the program or of a child it waited for
        // Standard output and error as a terminal interleaves them (output alone with
        // separateStderr, error then in errors).
        std::string console;
        std::string errors;
        // What the run added to the program's log files (/opt/nuv/tmp/*.log), by name.
        std::string log;
        // Each message the run sent to the system log, "<priority>nuv[pid]: text".
        std::vector<std::string> systemLog;
    };

    E2eHost();
    explicit E2eHost(const Options& options);
    ~E2eHost();
    E2eHost(const E2eHost&) = delete;
    E2eHost& operator=(const E2eHost&) = delete;

    // Whether the Channel road can be served here (device files need FUSE).
    static bool canServeChannel();

    // The installed program, below the root.
    std::string program() const;
    std::string dataDir() const;
    // Writes (or replaces) a data file beside the program.
    void writeData(const std::string& name, const std::string& content) const;
    // A log file of the work directory, whole.
    std::string logFile(const std::string& name = "nuv_1.log") const;

    bool hasSim() const { return m_sim != nullptr; }
    // The simulated controller; throws without one.
    OmbrixSim& sim() const;

    // Runs the installed program with these arguments; another run may follow.
    Run run(const std::vector<std::string>& arguments) const;
    Run run(const std::vector<std::string>& arguments, const RunOptions& options) const;

private:
    void install() const;
    void startController();

    Options m_options;
    std::unique_ptr<OmbrixSim> m_sim;
};

} // namespace nuvtest

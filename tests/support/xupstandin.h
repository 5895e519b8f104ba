#pragma once

#include <string>
#include <utility>
#include <vector>

// The stand-in update manager (sim/xup, program xup-sim) as a test sets it up and reads
// back what it was asked: see sim/xup/README.md.
namespace nuvtest {
namespace xup {

// The built stand-in.
std::string program();
// Links the stand-in into <stagingDir>/x64 under the program name of the naming
// ("xup_bin_x64" or "zqxup_bin_x64"), so that the name survives in argv[0]; answers the
// link's path.
std::string install(const std::string& stagingDir, bool debranded = true);
// Links it at path (another of the update manager's names, e.g. "xup_service_x64").
void linkAs(const std::string& path);

// sim/state/xup/<operation>/<file>; an empty operation sets the file shared by every
// run of an input file.
void setState(const std::string& operation, const std::string& file, const std::string& content);
// Lets a run waiting in "await <name>" go on.
void openGate(const std::string& name);
// The process ids a hanging run recorded (itself and the grandchild it left).
std::vector<long> recordedPids();
// The process ids of the runs that went on detached ("detach"), in order.
std::vector<long> detachedPids();
// Whether the process runs (a zombie that nobody reaped has ended).
bool isRunning(long pid);

// One recorded call.
struct Call
{
    std::vector<std::pair<std::string, std::string>> fields; // in recorded order

    // The first value of the field, empty when there is none.
    std::string get(const std::string& key) const;
    bool has(const std::string& key) const;
    // Every "arg" in order.
    std::vector<std::string> args() const;
};
std::vector<Call> calls();

} // namespace xup
} // namespace nuvtest

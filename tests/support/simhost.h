#pragma once

#include "nuvtest.h"

#include <string>
#include <vector>

// The host-tool stand-ins of sim/bin (see sim/bin/README.md): their state, their
// call records, and the kernel fixture files the program reads.
namespace nuvtest {
namespace sim {

// Puts sim/bin first on PATH for the scope.
class ScopedSimPath
{
public:
    ScopedSimPath();

private:
    std::string m_value;
    ScopedEnv m_env;
};

// The process table as the case's host has it: `ps` found in this directory (below the
// root) shows only the processes whose environment names this case's NUV_ROOT, so that what
// other test runs on the machine start (an update manager's stand-in, a service) is not
// seen here. The case's own children inherit the root and stay in view. Every test case
// has it first on PATH from its start (the root listener, nuvtest.cpp); a program that a
// case starts with a PATH of its own puts it first there too.
std::string caseProcessesDir();

// Puts caseProcessesDir() first on PATH again for the scope, for a case or a driver that
// set PATH itself, or that made its root without the root listener (the demo).
class ScopedCaseProcesses
{
public:
    ScopedCaseProcesses();

private:
    std::string m_value;
    ScopedEnv m_env;
};

// Makes the stand-in answer at its fixed path below the root (for instance "/bin/esxcli",
// which the program runs by that path): a wrapper there runs sim/bin/<tool>.
void installTool(const std::string& tool, const std::string& fixedPath);

// <root>/sim/state/<tool>
std::string stateDir(const std::string& tool);
// Writes <root>/sim/state/<tool>/<file>.
void setState(const std::string& tool, const std::string& file, const std::string& content);
// Every recorded call of the tool, oldest first, each as its argument list.
std::vector<std::vector<std::string>> calls(const std::string& tool);

// "/proc/sys/dev/cdrom/info" listing the drives on its "drive name:" line.
void writeCdromInfo(const std::vector<std::string>& drives);
// "/sys/block/<drive>/device/{vendor,model}".
void writeBlockDevice(const std::string& drive, const std::string& vendor, const std::string& model);

} // namespace sim
} // namespace nuvtest

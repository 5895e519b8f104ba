#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// Runs a program as a child in a process group of its own, feeds its standard input,
// collects its output and waits for it within a real-time limit: past the limit the
// group gets SIGTERM, then SIGKILL. Whatever the child leaves running in its group is
// ended when it exits, so nothing outlives the test case; a daemon that detaches into a
// session of its own is left alone. Output is read until every writer has closed it,
// at most a second after the child's exit.
namespace nuvtest {

struct ChildProcess
{
    std::vector<std::string> arguments;   // the program first
    std::vector<std::string> environment; // "NAME=value" each, the whole environment
    std::string workingDirectory;         // empty: the test's own
    std::string input;
    bool holdInput = false; // standard input stays open after the input, until the child ends
    int timeLimitMs = 120000;
    bool separateStderr = false;
    // Further descriptors to serve while the child runs: each callback is called when
    // its descriptor is readable, and once more after the child ended.
    std::vector<std::pair<int, std::function<void()>>> watched;
    // Called once the program runs, with its process id (a case that signals it).
    std::function<void(int pid)> started;
};

struct ChildResult
{
    bool started = false;
    int exitCode = -1; // -1 unless it exited
    int signal = 0;
    bool timedOut = false;
    long peakRssKb = 0; // the peak resident memory of the child or of one it waited for
    std::string output; // standard output, with standard error unless separateStderr
    std::string errors;
};

ChildResult runChild(const ChildProcess& child);

// The test process's environment as "NAME=value" entries.
std::vector<std::string> currentEnvironment();
// Sets or replaces NAME in an environment list; a null value removes it.
void setEnvironment(std::vector<std::string>& environment, const std::string& name, const char* value);

} // namespace nuvtest

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One run of a host tool by its absolute path with an argument list, never through a
// shell: standard output through a pipe, standard input and error on /dev/null, the
// child in a process group of its own. A run that outlasts its time limit (program
// time, CClock) ends the whole group, TERM first and KILL after a grace period.
class HostCommand
{
public:
    struct Result
    {
        bool started = false;   // the program could be run at all
        bool finished = false;  // it ended on its own within the time limit
        bool signalled = false; // it was ended by a signal (a failure, never a success)
        int exitStatus = -1;    // its exit code when it ended normally
        bool outputCut = false; // it wrote more than the limit; the rest was dropped
        std::string output;

        // It ran, ended on its own by exit() and its output is whole.
        bool completed() const { return started && finished && !signalled && !outputCut; }
    };

    static constexpr int64_t kTerminateGraceMs = 2000;

    // program: an absolute path (relocated by the caller through CRootPath).
    static Result Run(const std::string& program, const std::vector<std::string>& arguments, int64_t timeoutMs,
                      size_t maxOutput);
};

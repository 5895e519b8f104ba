#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What the benchmark drivers share: their options, a scratch directory, a large test
// file and the simulated controller started beside the driver.
namespace benchsupport {

struct Options
{
    uint64_t mib;
    int runs = 1;
    bool keep = false;
    // Further "--name N" options of a driver, with where their values go.
    std::vector<std::pair<std::string, uint64_t*>> sizes;

    explicit Options(uint64_t defaultMib) : mib(defaultMib) {}
    // "--size-mib N", "--runs N", "--keep" and the driver's sizes; false for anything
    // else or a value of 0.
    bool parse(int argc, char** argv);
};

// A fresh directory below TMPDIR (or /tmp); empty on failure.
std::string workDirectory(const char* prefix);

// mib MiB of pseudo-random bytes; each MiB starts with its index, so a reordered or
// repeated block shows.
void makeFile(const std::string& path, uint64_t mib);

// ombrix-sim beside the driver with its state directory, root and further arguments,
// stopped when the driver dies; answers its pid and sets port. Throws when it does not
// come up (its diagnostics go to <state>.stderr).
pid_t startSimulator(const std::string& state, const std::string& root, const std::vector<std::string>& extra,
                     int* port = nullptr);

// One request on the simulator's control socket; answers the reply line. Throws when the
// simulator refuses it.
std::string control(const std::string& state, const std::string& request);

// Writes the whole file with this mode; throws when it cannot.
void writeText(const std::string& path, const std::string& text, mode_t mode = 0644);

} // namespace benchsupport

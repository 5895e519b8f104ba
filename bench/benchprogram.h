#pragma once

#include <json/json.h>

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// What the drivers that run the installed program as a child share: its installation on
// the host root with its application account on the simulator, its environment, and the
// simulator's JSON control.
namespace benchsupport {

// A child with the environment (the driver's own when empty), standard input /dev/null,
// its output and errors to the file; throws when it cannot start. waitChild answers its
// exit status, 128 + the signal that ended it.
pid_t spawnChild(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                 const std::string& output);
int waitChild(pid_t pid);

Json::Value parseJson(const std::string& text);
std::string compactJson(const Json::Value& value);
// The driver's own directory, where the build put nuv.
std::string driverDirectory();
// The program's environment on the host root, as the end-to-end harness gives it: sim/bin
// first on PATH, no controller overrides; a time scale of 0 leaves NUV_TIME_SCALE unset.
std::vector<std::string> programEnvironment(const std::string& root, uint64_t timeScale);
// The simulator's "put" of a resource.
void putResource(const std::string& state, const std::string& uri, const Json::Value& body);
// The program and its data files installed on the host root (prepareControllerHost
// first), lspci listing a supported controller, the virtual NIC at the simulator's port
// and the program's application account on both sides.
void installProgram(const std::string& root, const std::string& state, int port);

} // namespace benchsupport

#pragma once

#include <string>
#include <vector>

// The build's settings as a configure of the project computes them, without a compiler:
// a part of the build configured alone in a project of its own.
namespace nuvtest {

struct Configured
{
    int exitCode = -1;
    std::string output;   // what the configure printed
    std::string buildDir; // its fresh build directory

    // A file the configure wrote, by its path below the build directory; empty when none.
    std::string written(const std::string& relative) const;
};

// A project of no language whose CMakeLists.txt holds listing after its first two lines,
// configured with the settings in a fresh build directory below the case's root, as a
// first configure of a clean clone is.
Configured configureProject(const std::string& listing, const std::vector<std::string>& settings);

// The -D settings of the script's configure of the project ("cmake -S . -B ..."), its
// continued lines joined; the script is named from the source tree's top.
std::vector<std::string> scriptSettings(const std::string& script);
// The settings with one more.
std::vector<std::string> withSetting(std::vector<std::string> settings, const std::string& more);

} // namespace nuvtest

/*
 * Configures a throwaway CMake project as a child process and reads settings out of scripts to
 * feed it. configureProject rewrites the one project directory on each call but gives each call
 * its own build directory. A test can pass it the result of scriptSettings, extended through
 * withSetting, and then look up the generated files with written.
 */
#include "cmakeproject.h"

#include "childprocess.h"
#include "nuvtest.h"

#include <sstream>

namespace nuvtest {

Configured configureProject(const std::string& listing, const std::vector<std::string>& settings)
{
    static int runs = 0;
    const std::string project = root() + "/project";
    // The counter gives build1, build2 and so on, so no call sees the CMake cache of an earlier
    // one.
    const std::string build = root() + "/build" + std::to_string(++runs);
    writeFile(project + "/CMakeLists.txt",
              "cmake_minimum_required(VERSION 3.25)\nproject(settings NONE)\n" + listing + "\n");
    ChildProcess child;
    child.arguments = {NUV_CMAKE_COMMAND, "-S", project, "-B", build};
    child.arguments.insert(child.arguments.end(), settings.begin(), settings.end());
    child.environment = currentEnvironment();
    child.timeLimitMs = 60000;
    const ChildResult result = runChild(child);
    return Configured{result.exitCode, result.output, build};
}

std::string Configured::written(const std::string& relative) const
{
    const std::string file = buildDir + "/" + relative;
    return exists(file) ? readFile(file) : std::string();
}

std::vector<std::string> withSetting(std::vector<std::string> settings, const std::string& more)
{
    settings.push_back(more);
    return settings;
}

std::vector<std::string> scriptSettings(const std::string& script)
{
    std::string text = readFile(sourceDir() + "/" + script);
    for (std::string::size_type at; (at = text.find("\\\n")) != std::string::npos;) {
        text.replace(at, 2, " ");
    }
    std::istringstream lines(text);
    std::vector<std::string> settings;
    for (std::string line; std::getline(lines, line);) {
        // Only the first matching line counts. "cmake -S . -B out -DA=1 -G Ninja" yields just
        // "-DA=1".
        if (line.find("cmake -S . -B") == std::string::npos) {
            continue;
        }
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            if (word.rfind("-D", 0) == 0) {
                settings.push_back(word);
            }
        }
        break;
    }
    return settings;
}

} // namespace nuvtest

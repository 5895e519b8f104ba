#include "simhost.h"

#include <cstdlib>
#include <stdexcept>

namespace nuvtest {
namespace sim {

namespace {
std::string prependedPath()
{
    const char* old = std::getenv("PATH");
    return simBinDir() + ":" + (old != nullptr ? old : "/usr/bin:/bin");
}
} // namespace

ScopedSimPath::ScopedSimPath() : m_value(prependedPath()), m_env("PATH", m_value.c_str()) {}

void installTool(const std::string& tool, const std::string& fixedPath)
{
    const std::string wrapper = path(fixedPath);
    writeFile(wrapper, "#!/bin/sh\nexec '" + simBinDir() + "/" + tool + "' \"$@\"\n", 0755);
}

std::string stateDir(const std::string& tool)
{
    return root() + "/sim/state/" + tool;
}

void setState(const std::string& tool, const std::string& file, const std::string& content)
{
    writeFile(stateDir(tool) + "/" + file, content);
}

std::vector<std::vector<std::string>> calls(const std::string& tool)
{
    const std::string data = readFile(root() + "/sim/log/" + tool + ".calls");
    std::vector<std::vector<std::string>> result;
    size_t pos = 0;
    auto field = [&]() {
        const size_t end = data.find('\0', pos);
        if (end == std::string::npos) {
            throw std::runtime_error("truncated call record of " + tool);
        }
        std::string value = data.substr(pos, end - pos);
        pos = end + 1;
        return value;
    };
    while (pos < data.size()) {
        const int count = std::stoi(field());
        std::vector<std::string> args;
        for (int i = 0; i < count; ++i) {
            args.push_back(field());
        }
        result.push_back(args);
    }
    return result;
}

void writeCdromInfo(const std::vector<std::string>& drives)
{
    std::string line = "drive name:\t";
    for (const std::string& d : drives) {
        line += "\t" + d;
    }
    writeFile(path("/proc/sys/dev/cdrom/info"),
              "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\n" + line + "\ndrive speed:\t\t0\n");
}

void writeBlockDevice(const std::string& drive, const std::string& vendor, const std::string& model)
{
    writeFile(path("/sys/block/" + drive + "/device/vendor"), vendor + "\n");
    writeFile(path("/sys/block/" + drive + "/device/model"), model + "\n");
}

} // namespace sim
} // namespace nuvtest

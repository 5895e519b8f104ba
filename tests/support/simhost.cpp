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

// m_value is declared before m_env and so is built first; m_env is given a pointer into it.
ScopedSimPath::ScopedSimPath() : m_value(prependedPath()), m_env("PATH", m_value.c_str()) {}

namespace {

// The real ps, asked with the process id in front of every output format it is given
// ("-o args=" becomes "-o pid=,args="); the lines of processes outside the case's root are
// dropped and the id taken off again.
const char kCasePs[] = R"(#!/bin/sh
n=$#
format=false
for argument in "$@"; do
    if [ "$format" = true ]; then
        argument="pid=,$argument"
    fi
    format=false
    if [ "$argument" = "-o" ]; then
        format=true
    fi
    set -- "$@" "$argument"
done
shift "$n"
pids=$(grep -l -z -x -F "NUV_ROOT=$NUV_ROOT" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | tr '\n' ' ')
output=$(/bin/ps "$@")
status=$?
mine=$(printf '%s\n' "$output" | awk -v pids=" $pids " '{
    pid = $1
    sub(/^ *[0-9]+ /, "")
    if (pid != "" && index(pids, " " pid " ")) print
}')
# As ps answers when nothing matched.
if [ -z "$mine" ]; then
    exit 1
fi
printf '%s\n' "$mine"
exit "$status"
)";

} // namespace

// The script is written on the first call for a root; later calls find it there and just return
// the directory.
std::string caseProcessesDir()
{
    const std::string dir = root() + "/sim/caseps";
    if (!exists(dir + "/ps")) {
        writeFile(dir + "/ps", kCasePs, 0755);
    }
    return dir;
}

namespace {

std::string casePsPath()
{
    const char* old = std::getenv("PATH");
    return caseProcessesDir() + ":" + (old != nullptr ? old : "/usr/bin:/bin");
}

} // namespace

ScopedCaseProcesses::ScopedCaseProcesses() : m_value(casePsPath()), m_env("PATH", m_value.c_str()) {}

void installTool(const std::string& tool, const std::string& fixedPath)
{
    // exec lets the tool take the shell's place, so its exit status and signals are its own, and
    // "$@" passes arguments with spaces unchanged.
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
    // Each record is a count followed by that many arguments, every field closed by a NUL: "2",
    // "system", "x" reads as {system, x}. Empty arguments and ones with newlines therefore
    // survive.
    const std::string data = readFile(root() + "/sim/log/" + tool + ".calls");
    std::vector<std::vector<std::string>> result;
    size_t pos = 0;
    auto field = [&]() {
        const size_t end = data.find('\0', pos);
        // A field without its closing NUL means the record was cut off, so this throws instead of
        // returning a partial call.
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
    // With sr0 and sr1 the line becomes the label, two tabs, sr0, a tab, sr1. Without drives just
    // the label and one tab remain.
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

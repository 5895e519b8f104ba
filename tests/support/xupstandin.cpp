#include "xupstandin.h"

#include "nuvtest.h"
#include "simhost.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace nuvtest {
namespace xup {

std::string program()
{
    return binDir() + "/xup-sim";
}

// With "/s" as the staging directory and debranded false, the link is "/s/x64/zqxup_bin_x64".
std::string install(const std::string& stagingDir, bool debranded)
{
    const std::string link = stagingDir + "/x64/" + (debranded ? "xup_bin_x64" : "zqxup_bin_x64");
    linkAs(link);
    return link;
}

void linkAs(const std::string& path)
{
    makeDirs(std::filesystem::path(path).parent_path().string());
    // create_symlink() fails on an existing path, so an old link goes first. remove() takes away
    // the link and not its target, and a missing path is no error.
    std::filesystem::remove(path);
    std::filesystem::create_symlink(program(), path);
}

void setState(const std::string& operation, const std::string& file, const std::string& content)
{
    sim::setState("xup", operation.empty() ? file : operation + "/" + file, content);
}

void openGate(const std::string& name)
{
    sim::setState("xup", "gates/" + name, "");
}

namespace {
std::vector<long> pidsOf(const std::string& log)
{
    std::vector<long> pids;
    // A log that does not exist yet gives an empty list. Reading stops at the first text that is
    // not a number.
    std::istringstream in(exists(root() + log) ? readFile(root() + log) : "");
    for (long pid = 0; in >> pid;) {
        pids.push_back(pid);
    }
    return pids;
}
} // namespace

std::vector<long> recordedPids()
{
    return pidsOf("/sim/log/xup.pids");
}

std::vector<long> detachedPids()
{
    return pidsOf("/sim/log/xup.detached");
}

// The state letter stands two characters after the last ')', as the S in "42 (xup-sim) S 1".
// Searching from the end keeps a ')' in the program's name from misleading it. Text that is too
// short or has no ')' counts as not running.
bool isRunning(long pid)
{
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    if (pid <= 0 || !exists(stat)) {
        return false;
    }
    const std::string text = readFile(stat);
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// A field that is missing and one with an empty value both give an empty string; has() tells them
// apart.
std::string Call::get(const std::string& key) const
{
    for (const auto& field : fields) {
        if (field.first == key) {
            return field.second;
        }
    }
    return std::string();
}

bool Call::has(const std::string& key) const
{
    for (const auto& field : fields) {
        if (field.first == key) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> Call::args() const
{
    std::vector<std::string> out;
    for (const auto& field : fields) {
        if (field.first == "arg") {
            out.push_back(field.second);
        }
    }
    return out;
}

std::vector<Call> calls()
{
    std::vector<Call> out;
    // Before the first run there is no log, which means no calls and not an error.
    // StageHost::runUpdateManagerService() relies on this when it polls for the first record.
    if (!exists(root() + "/sim/log/xup.calls")) {
        return out;
    }
    for (const std::vector<std::string>& record : sim::calls("xup")) {
        Call call;
        for (const std::string& field : record) {
            // Only the first '=' separates, so a value may hold more of them: "arg=--set=a" gives
            // the key "arg" and the value "--set=a". A field without one throws, so a damaged
            // record does not pass unnoticed.
            const size_t eq = field.find('=');
            if (eq == std::string::npos) {
                throw std::runtime_error("bad field in a call record of the update manager: " + field);
            }
            call.fields.emplace_back(field.substr(0, eq), field.substr(eq + 1));
        }
        out.push_back(call);
    }
    return out;
}

} // namespace xup
} // namespace nuvtest

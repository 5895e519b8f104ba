/*
 * Ties a run to the directory tree named by NUV_ROOT: the test leaves files there that steer the
 * program, and the program appends logs of what it did. The steering files are read through
 * lookup, where a file of the operation's own wins over a shared one. The object keeps only the
 * root path and reads the files anew on each call, so a change made during a run is seen.
 * namingFor stands apart and derives names and directories from the name the program was started
 * under.
 */
#include "simstate.h"

#include "fileutil.h"
#include "xupfiles.h"

#include <cstdlib>
#include <stdexcept>

namespace xup {

bool namingFor(const std::string& program, Naming& naming)
{
    struct Row
    {
        const char* name;
        bool debranded;
        bool service;
    };
    static const Row kNames[] = {
        {"xup_bin_x64", true, false},
        {"zqxup_bin_x64", false, false},
        {"xup_service_x64", true, true},
        {"zqxup_service_x64", false, true},
    };
    // The name must match exactly and without a directory part. On false, naming is left
    // untouched.
    for (const Row& row : kNames) {
        if (program == row.name) {
            naming.program = program;
            naming.debranded = row.debranded;
            naming.service = row.service;
            naming.rootVariable = row.debranded ? "XUP_ROOT" : "ZQXUP_ROOT";
            naming.prefix = row.debranded ? "XUP_" : "ZQXUP_";
            naming.hostLogDir = row.debranded ? "/var/log/xup/localhost" : "/var/zq/log/localhost";
            return true;
        }
    }
    return false;
}

SimState::SimState()
{
    const char* root = std::getenv("NUV_ROOT");
    if (root == nullptr || root[0] != '/' || std::string(root) == "/") {
        throw std::runtime_error("stand-in refuses to run without NUV_ROOT");
    }
    m_root = root;
    // insideRoot and the paths built here add their own slash, so "/tmp/r/" is cut to "/tmp/r";
    // otherwise the prefix "/tmp/r//" would match no normal path.
    while (m_root.size() > 1 && m_root.back() == '/') {
        m_root.pop_back();
    }
    ombrix::makeDirs(stateDir(), 0755);
    ombrix::makeDirs(m_root + "/sim/log", 0755);
}

std::string SimState::lookup(const std::string& operation, const std::string& name) const
{
    const std::string own = stateDir() + "/" + operation + "/" + name;
    // For "verify" and "exit" this tries verify/exit and then exit in the state directory. An
    // empty operation skips the first step.
    if (!operation.empty() && ombrix::fileExists(own)) {
        return own;
    }
    // "-v" answers from its own files only, so that what a test sets for the runs
    // does not change the version check before them.
    const std::string shared = stateDir() + "/" + name;
    return operation != "version" && ombrix::fileExists(shared) ? shared : std::string();
}

std::string SimState::read(const std::string& operation, const std::string& name, const std::string& fallback) const
{
    std::string content;
    const std::string file = lookup(operation, name);
    // An empty file counts as set and gives "", not the fallback. A trailing line feed is kept, so
    // callers have to allow for it.
    return !file.empty() && ombrix::readFile(file, content) ? content : fallback;
}

void SimState::recordCall(const std::vector<std::pair<std::string, std::string>>& fields) const
{
    // A record is the field count and then the fields, each ended by a NUL, since values such as
    // the input text contain line feeds. Two fields give "2", "program=xup_bin_x64" and "pid=41".
    std::string record = std::to_string(fields.size());
    record.push_back('\0');
    for (const auto& field : fields) {
        std::string value;
        for (const char c : field.second) {
            // A NUL inside a value would split the field and upset the count, so it is written as
            // a backslash and a zero.
            value += c == '\0' ? std::string("\\0") : std::string(1, c);
        }
        record += field.first + "=" + value;
        record.push_back('\0');
    }
    appendFile(m_root + "/sim/log/xup.calls", record);
}

void SimState::recordPid(long pid) const
{
    appendFile(m_root + "/sim/log/xup.pids", std::to_string(pid) + "\n");
}

void SimState::recordDetached(long pid) const
{
    appendFile(m_root + "/sim/log/xup.detached", std::to_string(pid) + "\n");
}

bool SimState::insideRoot(const std::string& path) const
{
    // The slash after the root is part of the comparison: with the root "/tmp/r", "/tmp/r2/x" is
    // refused, and so is "/tmp/r" itself. A ".." component is refused in the middle or at the end.
    return path.compare(0, m_root.size() + 1, m_root + "/") == 0 && path.find("/../") == std::string::npos &&
           path.compare(path.size() >= 3 ? path.size() - 3 : 0, 3, "/..") != 0;
}

} // namespace xup

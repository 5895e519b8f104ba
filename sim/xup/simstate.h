#pragma once

#include <map>
#include <string>
#include <vector>

// Where the stand-in keeps what a test set and what it did: everything below NUV_ROOT.
namespace xup {

// How the stand-in was named: the program name decides the naming it follows.
struct Naming
{
    bool debranded = true;
    bool service = false;
    std::string program;      // the name it was started under
    std::string rootVariable; // "XUP_ROOT" or "ZQXUP_ROOT"
    std::string prefix;       // of its report names: "XUP_" or "ZQXUP_"
    std::string hostLogDir;   // the per-host log directory, absolute as on a host
};

// False for a name that is none of the update manager's programs.
bool namingFor(const std::string& program, Naming& naming);

class SimState
{
public:
    // Throws std::runtime_error without a usable NUV_ROOT.
    SimState();

    const std::string& root() const { return m_root; }
    // A fixed absolute path of the host, below the root.
    std::string hostPath(const std::string& absolute) const { return m_root + absolute; }
    std::string stateDir() const { return m_root + "/sim/state/xup"; }

    // The file for this operation: "<op>/<name>" when the test set it, else the
    // top-level "<name>" (not for "version"); empty when neither exists.
    std::string lookup(const std::string& operation, const std::string& name) const;
    // Its content, or fallback when there is none.
    std::string read(const std::string& operation, const std::string& name, const std::string& fallback) const;

    // Appends one record to sim/log/xup.calls: the field count, then each "key=value", each
    // ended by a NUL (a NUL inside a value is written as "\0").
    void recordCall(const std::vector<std::pair<std::string, std::string>>& fields) const;
    // Appends a process id the stand-in leaves running to sim/log/xup.pids.
    void recordPid(long pid) const;
    // Appends the process id of a detached run to sim/log/xup.detached.
    void recordDetached(long pid) const;

    // True when the path lies inside the root (no "..", no escape).
    bool insideRoot(const std::string& path) const;

private:
    std::string m_root;
};

} // namespace xup

#pragma once

#include "e2ehost.h"

#include <string>
#include <vector>

// The credential and app-account commands run by the installed program on an end-to-end
// host, the way an administrator runs them.
namespace configtest {

// A host whose controller (when it has one) carries its managers.
class Host
{
public:
    explicit Host(const nuvtest::E2eHost::Options& options = nuvtest::E2eHost::Options());

    // A command under the sanitizers on a loaded machine can take minutes.
    // holdInput: standard input stays open after the input, as a job's can.
    nuvtest::E2eHost::Run run(const std::vector<std::string>& arguments, const std::string& input = std::string(),
                              const std::vector<std::pair<std::string, std::string>>& environment = {},
                              bool holdInput = false) const;
    // The application account an installed program has on its controller (its token
    // record written straight, so no TPM is needed).
    void giveAppAccount() const;
    // "-set ombrixusername=... ombrixpassword=..." with the simulator's account: the
    // credential record and the key file as an administrator leaves them.
    void storeCredentials() const;

    nuvtest::OmbrixSim& sim() const { return m_host.sim(); }
    const nuvtest::E2eHost& host() const { return m_host; }

private:
    nuvtest::E2eHost m_host;
};

// A channel host of this generation and security state.
nuvtest::E2eHost::Options channelOptions(int generation, int securityState);

// The credential record and its key file below the root.
std::string recordPath();
std::string keyFilePath();

// "tests/service/configuration/golden/<name>".
std::string golden(const std::string& name);

// Where a secret must never show: the console, the program's log and system log entries,
// the argument lists of the host tools the program ran, the simulator's request log and
// the records of its health log. Empty when none holds it, else where it was found.
std::string whereShown(const Host& host, const nuvtest::E2eHost::Run& run, const std::string& secret);

} // namespace configtest

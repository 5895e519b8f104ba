#pragma once

#include "crebootcommandexecutor.h"
#include "facadetest.h"
#include "simhost.h"

#include <string>
#include <vector>

namespace rebootexecutortest {

using facadetest::q;
using facadetest::s;

constexpr char kStaging[] = "/opt/nuv/tmp/stagingdirectory";

// The reboot executor's host: the facade against the simulated controller with a
// request waiting for its reboot ("InstalledPendingReboot", "ondemand", the reboot
// options' "Always"), the esxcli stand-in first on the path (it only counts reboots and
// power-offs), the staging directory, and a health-log feeder that records the notices.
class RebootTest : public facadetest::FacadeTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    struct Run
    {
        int answer = -1;
        std::string console;
    };
    // execute (or, with powerOff, executeHostPowerOff) with the text as standard input.
    Run run(CRebootCommandExecutor& executor, const std::string& input = "", bool powerOff = false);

    void set(const QString& name, const char* member, const std::string& value);
    std::string get(const QString& name, const char* member);
    // "LastBootUptime" recorded this many seconds before the host's boot (negative: after).
    void recordBoot(int secondsBefore);
    // The reboot options' "Action" and "RebootMessage" on the controller and locally.
    void setRebootOptions(const std::string& action, const std::string& message);

    static int count(const char* stateFile);
    // The arguments of the last "system shutdown" call of esxcli (empty when none).
    static std::vector<std::string> lastShutdown();
    std::string staged(const char* name) const { return nuvtest::path(kStaging) + "/" + name; }

public:
    // What the health-log feeder was handed, in order.
    static std::vector<std::string> s_notices;

private:
    nuvtest::sim::ScopedSimPath m_path;
};

} // namespace rebootexecutortest

// A reboot message with control bytes: esxcli gets it as stored, the log line of the
// command shows the bytes as codes.
#include "rebootexecutortest.h"

#include "namespacename.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class RebootMessageText : public rebootexecutortest::RebootTest
{
};

TEST_F(RebootMessageText, TheArgumentKeepsTheBytesTheLogShowsThemAsCodes)
{
    const std::string message = "Reboot\x1b[31mNow\x07";
    set(NamespaceName::Settings, "RequestStatus", "InstalledPendingReboot");
    setRebootOptions("Always", message);
    CRebootCommandExecutor reboot(false, false, &facade(), false, false);
    EXPECT_EQ(run(reboot).answer, 34);
    EXPECT_EQ(lastShutdown(), std::vector<std::string>({"system", "shutdown", "reboot", "-d", "10", "-r", message}));
    const std::string log = logText();
    EXPECT_NE(log.find("-r 'Reboot\\x1b[31mNow\\x07'"), std::string::npos) << log;
    EXPECT_EQ(log.find_first_of("\x1b\x07"), std::string::npos) << log;
}

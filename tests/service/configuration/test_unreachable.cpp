// The commands that need the controller, run by the installed program on a host whose
// virtual NIC connects on no source, and on one whose controller refuses the login:
// what the administrator is told is why.
#include "apptokenfile.h"
#include "jsontext.h"
#include "nuvtest.h"
#include "statushost.h"
#include "tcplistener.h"

#include <gtest/gtest.h>

using reportingtest::StatusHost;

namespace {

const char kUnreachable[] =
    "Unable to access Ombrix using virtual NIC. Please ensure virtual NIC is enabled in Ombrix. "
    "Ensure that virtual NIC in the host OS is configured properly. Refer to documentation for "
    "more information.\n";
const char kHighSecurity[] = "Ombrix has been configured in one of the high security modes.";

std::vector<std::vector<std::string>> commands()
{
    return {{"-status"},
            {"-set", "pollingintervalinminutes=30"},
            {"-exportconfig", nuvtest::path("/opt/nuv/tmp/exported.cfg")}};
}

} // namespace

// No source connects (the record names a port that refuses, the default address and the
// environment give none): the controller was never asked, so its security modes and an
// app account are no remedy.
TEST(UnreachableController, IsToldOnceAndNotAsAHighSecurityMode)
{
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    StatusHost host;
    host.seedPages();
    nuvtest::TcpListener refusing("127.0.0.1", 0, false);
    ASSERT_TRUE(refusing.ok()) << refusing.error();
    nuvtest::AppTokenFile::writeSmbios("127.0.0.1", refusing.port());
    for (const std::vector<std::string>& command : commands()) {
        SCOPED_TRACE(command[0]);
        const nuvtest::E2eHost::Run run = host.host().run(command);
        EXPECT_EQ(run.exitCode, 1) << run.console;
        EXPECT_EQ(nuvtest::occurrences(run.console, kUnreachable), 1u) << run.console;
        EXPECT_EQ(nuvtest::occurrences(run.console, kHighSecurity), 0u) << run.console;
        EXPECT_EQ(nuvtest::occurrences(run.console, "appaccount create"), 0u) << run.console;
        EXPECT_NE(run.log.find("Error value from ReadyToUse is : -50"), std::string::npos) << "no source connected";
    }
}

// A controller that was reached and refused the program's token keeps the guidance of
// the high security modes.
TEST(UnreachableController, AReachedControllerThatRefusesTheLoginKeepsTheHighSecurityGuidance)
{
    StatusHost host;
    host.seedPages();
    const Json::Value account = nuvtest::parseJson(host.sim().control(R"({"cmd":"app-accounts"})"))["accounts"][0];
    host.sim().control(R"({"cmd":"app-account-set","id":")" + account["id"].asString() +
                       R"(","token":"another-token"})");
    const nuvtest::E2eHost::Run run = host.status();
    EXPECT_EQ(run.exitCode, 1) << run.console;
    EXPECT_EQ(nuvtest::occurrences(run.console, kHighSecurity), 1u) << run.console;
    EXPECT_EQ(nuvtest::occurrences(run.console, "Unable to access Ombrix using virtual NIC"), 0u) << run.console;
}

// "ACTIVATE", "DEPLOYFINISH", "ISSELFUPDATE" and "IMPORTKEYS" run by the installed program, the way an
// administrator runs them, against the simulated controller and the esxcli stand-in,
// which only counts the reboot.
#include "apptokenfile.h"
#include "cnuvappidentity.h"
#include "controllertest.h"
#include "e2ehost.h"
#include "jsontext.h"
#include "simhost.h"

#include <QDateTime>

#include <gtest/gtest.h>

using controllertest::kSettingsPage;
using controllertest::kStatusPage;

namespace {

// The last line of the console text with its line break. The search starts before the final
// character, so the closing break is not taken for the start of the line: in "a\nno\n" it starts
// at index 3, finds the break at 1 and gives "no\n". Texts of one character or none come back
// whole, since size() - 2 would wrap around for them.
std::string tail(const std::string& console)
{
    const size_t end = console.size() > 1 ? console.rfind('\n', console.size() - 2) : std::string::npos;
    return end == std::string::npos ? console : console.substr(end + 1);
}

int reboots()
{
    const std::string file = nuvtest::sim::stateDir("esxcli") + "/reboots";
    return nuvtest::exists(file) ? std::stoi(nuvtest::readFile(file)) : 0;
}

class ActivateCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        nuvtest::OmbrixSim& sim = m_host.sim();
        sim.seed("/redfish/v1/Managers", R"({"Members":[]})");
        sim.seed("/redfish/v1/Managers/1", R"({"Id":"1"})");
        const std::string id = CNuvAppIdentity::appId();
        // The same id and token go to both sides, to the controller with the account and to the
        // program in its token record. They have to agree, so change them together.
        sim.control(R"({"cmd":"app-account-add","hostAppId":")" + id + R"(","hostAppName":")" +
                    CNuvAppIdentity::appName() + R"(","token":")" + nuvtest::AppTokenFile::kSeedToken + R"("})");
        nuvtest::AppTokenFile::writeRecord({{id, nuvtest::AppTokenFile::kSeedToken}}, CNuvAppIdentity::secret());
    }
    std::string pageMember(const char* uri, const char* member)
    {
        // asString turns a boolean member into "true" or "false", which is why the cases compare
        // flags with text.
        return nuvtest::parseJson(m_host.sim().resource(uri))["body"][member].asString();
    }

    nuvtest::E2eHost m_host;
};

} // namespace

TEST_F(ActivateCommands, TheQuestionIsAnsweredThenForceRebootsAtOnce)
{
    // The first run publishes the program's pages.
    nuvtest::E2eHost::Run run = m_host.run({"-isselfupdate"});
    // The exit code is 1 for "no" here and for "yes" in the next case, so the last console line is
    // what tells the answers apart.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(tail(run.console), "no\n") << run.console;

    // The deploy recorded the boot a minute after the stand-in's (an hour of uptime), so
    // however long the runs take no reboot is seen since.
    const QDateTime recorded = QDateTime::currentDateTime().addSecs(-3600 + 60);
    m_host.sim().patch(kStatusPage, R"({"LastBootUptime":")" +
                                        recorded.toString(QStringLiteral("yyyyMMddhhmmss")).toStdString() + R"("})");
    m_host.sim().patch(kSettingsPage, R"({"RequestStatus":"InstalledPendingReboot"})");
    nuvtest::E2eHost::RunOptions answer;
    answer.input = "no\n";
    run = m_host.run({"-activate"}, answer);
    EXPECT_EQ(run.exitCode, 1);
    // The question ends without a line break, so the reply to "no" lands on the same line and tail
    // returns both together.
    EXPECT_EQ(tail(run.console), "Ready to activate need to reboot the server proceed with reboot?[yes/no]:Activate "
                                 "aborted\n")
        << run.console;
    EXPECT_EQ(reboots(), 0);
    EXPECT_EQ(pageMember(kSettingsPage, "RequestStatus"), "InstalledPendingReboot");

    // No input is given this time: "force" stands in for the answer, and the last line shows the
    // notice without the question.
    run = m_host.run({"-activate", "force"});
    EXPECT_EQ(run.exitCode, 0) << run.console;
    EXPECT_EQ(tail(run.console), "System is going to be rebooted in 10 seconds\n") << run.console;
    EXPECT_EQ(reboots(), 1);
    // This state is what turns the next activation away; the request no longer reads
    // "InstalledPendingReboot".
    EXPECT_EQ(pageMember(kSettingsPage, "RequestStatus"), "Activating");
    EXPECT_NE(run.log.find("Rebooting the system using command (esxcli system shutdown reboot -d 10 -r 'Rebooting "
                           "this server'"),
              std::string::npos)
        << run.log;

    // Once it went down, another activation finds nothing to reboot for.
    run = m_host.run({"-activate", "force"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(tail(run.console), "Current deploy status is Activating. Activation cannot be performed.\n");
    EXPECT_EQ(reboots(), 1);
}

TEST_F(ActivateCommands, SelfUpdateAndKeyImportAnswerAsTheyShould)
{
    // The directory exists but is empty, so the import fails for want of keys and not for a bad
    // path.
    nuvtest::makeDirs(nuvtest::root() + "/keys");
    nuvtest::E2eHost::Run run = m_host.run({"-importkeys", "dir=" + nuvtest::root() + "/keys"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(tail(run.console), "The Import of public keys has failed. Check Logs for more details.\n") << run.console;
    EXPECT_NE(run.log.find("No Keys to import. Verification of components might have a problem."), std::string::npos);

    // Changed on the controller between two runs, so the next run has to read it from there. The
    // command word is in upper case here and in lower case elsewhere; both are taken.
    m_host.sim().patch(kStatusPage, R"({"IsSelfUpdate":true})");
    run = m_host.run({"-ISSELFUPDATE"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(tail(run.console), "yes\n") << run.console;
}

TEST_F(ActivateCommands, DeployFinishCompletesTheInitialisationAndASelfUpdate)
{
    // The first run publishes the program's pages.
    EXPECT_EQ(m_host.run({"-isselfupdate"}).exitCode, 1);
    // The new program after a self-update: the request is still "Staged".
    m_host.sim().patch(kStatusPage, R"({"Mode":"autodeploy","IsSelfUpdate":true,"SelfUpdateStatus":"InProgress"})");
    m_host.sim().patch(kSettingsPage, R"({"RequestStatus":"Staged"})");
    EXPECT_EQ(m_host.run({"-status"}).exitCode, 0) << "takes the pages in";
    const std::string recovery = nuvtest::path("/usr/local/nuv/nuv_recovery.dat");
    // An empty file is enough, since the case looks only at whether the finish removes it.
    nuvtest::writeFile(recovery, "");
    const nuvtest::E2eHost::Run run = m_host.run({"-deployfinish", "nuvreturncode=1"});
    EXPECT_EQ(run.exitCode, 0) << run.console;
    EXPECT_FALSE(nuvtest::exists(recovery));
    EXPECT_EQ(pageMember(kStatusPage, "SelfUpdateStatus"), "Completed");
    EXPECT_EQ(pageMember(kStatusPage, "IsSelfUpdate"), "false");
    // Finishing the self-update closes the two self-update members and leaves the request alone,
    // so its own deployment is still to come.
    EXPECT_EQ(pageMember(kSettingsPage, "RequestStatus"), "Staged");
}

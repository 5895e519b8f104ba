// "nuv -set" end to end where a key could not be taken: the run answers for it, and a
// credential that was not stored never replaces the one that was.
#include "configtest.h"
#include "jsontext.h"
#include "nuvtest.h"
#include "statushost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char kRefused[] = "Ombrix cannot be accessed with the username and password supplied.\n";

bool holds(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

// A staging directory that could not be taken is a refused key: alone it fails the run,
// beside a key that was written the write answers.
TEST(SetRefusals, AStagingDirectoryNotTakenFailsTheRunAlone)
{
    const reportingtest::StatusHost host;
    const struct
    {
        const char* name;
        std::vector<std::string> keys;
        const char* told;
        int exitCode;
        int interval; // "PollingIntervalInMinutes" afterwards
    } rows[] = {
        {"a refused directory alone", {"stagingdirectory=/opt/nuv/tmp"}, "Target directory is not allowed", 1, 60},
        {"an uncreatable directory alone",
         {"stagingdirectory=/vmfs/volumes/none/s1"},
         "Target directory could not be created",
         1,
         60},
        {"a refused directory beside an interval",
         {"stagingdirectory=/opt/nuv/tmp", "pollingintervalinminutes=30"},
         "Target directory is not allowed",
         0,
         30},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        host.seedPages(R"({"RequestStatus":"Idle"})");
        std::vector<std::string> arguments{"-set"};
        arguments.insert(arguments.end(), row.keys.begin(), row.keys.end());
        const nuvtest::E2eHost::Run run = host.host().run(arguments);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.console;
        EXPECT_TRUE(holds(run.console, std::string("Failed to set StagingDirectory: ") + row.told)) << run.console;
        const Json::Value program = nuvtest::parseJson(host.sim().resource(reportingtest::kStatusPage))["body"];
        EXPECT_EQ(program["StagingDirectory"].asString(), "/opt/nuv/tmp/stagingdirectory");
        EXPECT_EQ(program["PollingIntervalInMinutes"].asInt(), row.interval);
    }
}

// "SET" stores only credentials that read the controller's managers in a session of their
// own: neither the application account's session of the run nor input that ended at the
// password prompt saves a wrong or empty password over the stored one.
TEST(SetRefusals, CredentialsThatWereNotTriedWithTheirOwnLoginAreNeverStored)
{
    const configtest::Host host;
    host.giveAppAccount();
    host.storeCredentials();
    const std::string stored = nuvtest::readFile(configtest::recordPath());
    const std::string user = "ombrixusername=" + host.sim().userName();
    const struct
    {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
        std::string console;
    } rows[] = {
        {"a wrong password", {"-set", user, "ombrixpassword=n0t-the-Pass"}, "", kRefused},
        {"a wrong password typed",
         {"-set", user},
         "n0t-the-Pass\n",
         std::string("Provide Ombrix password for Ombrix username: \n\n") + kRefused},
        {"input ended at the prompt",
         {"-set", user},
         "",
         std::string("Provide Ombrix password for Ombrix username: \n\n") + kRefused},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const nuvtest::E2eHost::Run run = host.run(row.arguments, row.input);
        EXPECT_EQ(run.exitCode, 1) << run.log;
        EXPECT_EQ(run.console, row.console);
        EXPECT_EQ(nuvtest::readFile(configtest::recordPath()), stored) << "the stored credentials stay";
        EXPECT_EQ(configtest::whereShown(host, run, "n0t-the-Pass"), "");
    }
}

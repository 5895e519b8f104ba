// Control bytes in what "-set" stores or moves away from, end to end: the terminal and the
// log get them as codes, the stored value and the export file's value line keep them.
#include "jsontext.h"
#include "nuvtest.h"
#include "statushost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What a terminal would act on: an escape sequence, a bell.
const char kRawBytes[] = "\x1b\x07";

// Where the run wrote for a person to read: the console, its log files, the system log.
std::string everythingShown(const nuvtest::E2eHost::Run& run)
{
    std::string shown = run.console + run.errors + run.log;
    for (const std::string& entry : run.systemLog) {
        shown += entry + "\n";
    }
    return shown;
}

bool holds(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

Json::Value page(const reportingtest::StatusHost& host, const char* uri)
{
    return nuvtest::parseJson(host.sim().resource(uri))["body"];
}

} // namespace

TEST(ControlBytes, TypedValuesAreShownPrintableAndKeptAsTyped)
{
    const reportingtest::StatusHost host;
    host.seedPages(R"({"RequestStatus":"Idle"})");
    const std::string message = "Reboot\x1b[31mNow\x07";
    const std::string shown = "Reboot\\x1b[31mNow\\x07";
    const std::string uri = "https://admin:pw@depot.example/b\x1b[2J1.iso";

    const nuvtest::E2eHost::Run set = host.host().run({"-set", "rebootmessage=" + message, "baselineuri=" + uri});
    EXPECT_EQ(set.exitCode, 0) << set.console;
    EXPECT_TRUE(holds(set.console, "Set RebootMessage: " + shown + "\n")) << set.console;
    EXPECT_TRUE(holds(set.console, "Set Baseline URI: https://<********>depot.example/b\\x1b[2J1.iso\n"))
        << set.console;
    EXPECT_EQ(everythingShown(set).find_first_of(kRawBytes), std::string::npos) << everythingShown(set);
    const Json::Value settings = page(host, reportingtest::kSettingsPage);
    EXPECT_EQ(settings["RebootOptions"]["RebootMessage"].asString(), message);
    EXPECT_EQ(settings["UriBaseline"].asString(), uri);

    const std::string file = nuvtest::root() + "/settings.dat";
    const nuvtest::E2eHost::Run exported = host.host().run({"-exportconfig", file});
    EXPECT_EQ(exported.exitCode, 0) << exported.console;
    EXPECT_TRUE(holds(exported.console, shown)) << exported.console;
    EXPECT_EQ(everythingShown(exported).find_first_of(kRawBytes), std::string::npos) << everythingShown(exported);
    EXPECT_TRUE(holds(nuvtest::readFile(file), "[<REBOOTMESSAGE>]\n" + message + "\n")) << nuvtest::readFile(file);
}

// The old staging directory's path comes from the controller page: whether it goes or is
// kept, its lines show it printable.
TEST(ControlBytes, TheOldStagingPathIsShownPrintable)
{
    const reportingtest::StatusHost host;
    const std::string old = "/vmfs/volumes/datastore1/s\x1b[2J\x07old";
    const std::string shown = "/vmfs/volumes/datastore1/s\\x1b[2J\\x07old";
    const struct
    {
        const char* name;
        const char* file; // what the old directory holds
        const char* next;
        std::string told;
    } rows[] = {
        {"the program's own", ".nuvstaging", "/vmfs/volumes/datastore1/s2",
         "Previous staging directory " + shown + " deleted"},
        {"somebody else's", "vm1.vmx", "/vmfs/volumes/datastore1/s3",
         "Failed to remove previous staging directory " + shown},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        nuvtest::writeFile(nuvtest::path(old) + "/" + row.file, "x");
        Json::Value program;
        program["StagingDirectory"] = old;
        host.seedPages(R"({"RequestStatus":"Idle"})", nuvtest::compactJson(program));
        const nuvtest::E2eHost::Run run = host.host().run({"-set", std::string("stagingdirectory=") + row.next});
        EXPECT_EQ(run.exitCode, 0) << run.console;
        EXPECT_TRUE(holds(run.console, row.told)) << run.console;
        EXPECT_EQ(everythingShown(run).find_first_of(kRawBytes), std::string::npos) << everythingShown(run);
        EXPECT_EQ(page(host, reportingtest::kStatusPage)["StagingDirectory"].asString(), row.next);
    }
}

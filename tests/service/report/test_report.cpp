// The report writer in process: its line format, its placeholders, the program's message
// registry and its failures, and the deploy-result file, on the real facade over the
// simulated controller with the local documents in the case's root. The whole console
// texts of the status commands are the end-to-end tests' (tests/service/reporting).
#include "creport.h"
#include "facadetest.h"
#include "jsontext.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

using facadetest::FacadeTest;
using facadetest::q;
using facadetest::s;

namespace {

// Removes line breaks as well as blanks. The lambda takes an unsigned char because isspace is
// undefined for negative values, which a plain char may hold for bytes above 127.
std::string withoutBlanks(std::string text)
{
    text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
               text.end());
    return text;
}

// The value of the report line with this label (trailing blanks cut); "(none)" without one.
std::string valueOf(const std::string& console, const std::string& label)
{
    // The dot ties the search to a label that has filling after it, so "Task Status" does not
    // match a longer label that merely starts with those words. A label of 40 characters or more
    // gets no dots and cannot be looked up this way.
    size_t at = console.find(label + '.');
    if (at == std::string::npos) {
        return "(none)";
    }
    at = console.find(": ", at) + 2;
    std::string value = console.substr(at, console.find('\n', at) - at);
    // For a value of blanks alone find_last_not_of answers npos, and npos + 1 wraps to 0, so
    // everything is erased. An empty value thus gives "", which the tests tell apart from "(none)"
    // for a line that is not there.
    value.erase(value.find_last_not_of(' ') + 1);
    return value;
}

class ReportTest : public FacadeTest
{
protected:
    void SetUp() override
    {
        FacadeTest::SetUp();
        installDataFiles();
    }

    // What the report prints on the console.
    std::string print()
    {
        return nuvtest::captureStdout([this] {
            CReport report(&facade(), QString(), false);
            report.generate(false);
        });
    }

    // A failed request whose message the program's registry explains.
    void failedRequest()
    {
        writeDocument(facadetest::kSettings,
                      R"({"RequestStatus":"InstallFailed","MessageID":"ZQXUPDeploymentFailed"})");
    }

    // Both sides lose their white space before the search, so a message is found even where the
    // log breaks it over several lines.
    bool loggedLong(const std::string& text) const
    {
        return withoutBlanks(logText()).find(withoutBlanks(text)) != std::string::npos;
    }

    static std::string registryPath() { return nuvtest::path("/opt/nuv/data/NUVRegistryEN_Redfish.json"); }
};

} // namespace

TEST(ReportLine, LabelsAndValuesAreFilledToFortyCharactersAndNeverCut)
{
    // The lengths lie on both sides of the 40-character column: 35 takes five dots, 40 takes none,
    // and 45 runs over uncut. Values are filled with blanks instead, so "Off" is followed by 37 of
    // them.
    const std::string label35(35, 'L');
    const std::string label45(45, 'L');
    const std::string value45(45, 'v');
    struct Row
    {
        std::string label;
        std::string value;
        std::string line;
    } rows[] = {
        {label35, "Off", label35 + "....." + ": Off" + std::string(37, ' ')},
        {std::string(40, 'L'), "x", std::string(40, 'L') + ": x" + std::string(39, ' ')},
        {label45, "x", label45 + ": x" + std::string(39, ' ')},
        {"Task Status", value45, "Task Status" + std::string(29, '.') + ": " + value45},
        {"Mode of Operation", "", "Mode of Operation" + std::string(23, '.') + ": " + std::string(40, ' ')},
    };
    for (const Row& row : rows) {
        const std::string line = s(CReport::formatLine(q(row.label), q(row.value)));
        EXPECT_EQ(line, row.line) << row.label.size() << " and " << row.value.size();
    }
    // 40 for the label, 2 for the separator and 40 for the value make 82. A null QString is filled
    // just like the empty value in the table.
    EXPECT_EQ(CReport::formatLine(QStringLiteral("Deploy Type"), QString()).size(), 82);
}

TEST(ReportLine, ArgumentsFillThePlaceholdersInOrderAndInOnePass)
{
    // The rows cover the edges: a placeholder without an argument stays as it stands, a "%2"
    // brought in by an argument is not filled again, "%10" is not taken for "%1" and a zero, and a
    // percent sign without a digit is plain text.
    struct Row
    {
        const char* text;
        QStringList arguments;
        const char* filled;
    } rows[] = {
        {"Deploying %1, %2 of %3.", {"nic.zip", "2", "5"}, "Deploying nic.zip, 2 of 5."},
        {"%2 before %1", {"a", "b"}, "b before a"},
        {"one %1, none for %2", {"a"}, "one a, none for %2"},
        {"brought along: %1", {"%2"}, "brought along: %2"},
        {"%10 is not %1 and 0", {"x"}, "%10 is not x and 0"},
        {"100% done", {"x"}, "100% done"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(s(CReport::fillPlaceholders(QString::fromLatin1(row.text), row.arguments)), row.filled) << row.text;
    }
}

// Each way the program's registry can fail leaves the failed request's user action empty
// and logs one error naming the file.
TEST_F(ReportTest, ARegistryThatFailsLeavesTheUserActionEmpty)
{
    failedRequest();
    // Read before the loop, which deletes the file at the start of each row. The first row points
    // into this string, so it has to outlive the table.
    const std::string shipped = nuvtest::readFile(registryPath());
    struct Row
    {
        const char* name;
        const char* content; // nullptr: no file
        // Empty where no error is expected; the log is then not checked.
        std::string error;
        std::string action;
    } rows[] = {
        {"the shipped registry", shipped.c_str(), "",
         "Review the update manager's logs in the staging directory, then deploy again."},
        {"no file", nullptr, "Reading Contents from file " + registryPath() + " failed", ""},
        {"not JSON", "Messages: none", "Could not convert JSON content from " + registryPath() + " to HIntent", ""},
        {"no messages", R"({"Id":"nuvreg"})", "File " + registryPath() + " does not contain 'Messages' section", ""},
        {"no entry", R"({"Messages":{"Success":{"Message":"Done.","Resolution":"None"}}})",
         "File " + registryPath() + " does not contain ZQXUPDeploymentFailed code", ""},
    };
    for (const Row& row : rows) {
        // Removing the file first gives the row without content its missing file, and keeps the
        // former row's registry from being read again. Removing a file that is already gone is no
        // error.
        std::filesystem::remove(registryPath());
        if (row.content != nullptr) {
            nuvtest::writeFile(registryPath(), row.content);
        }
        // Starts each row with an empty log, so that an error from the row before cannot satisfy
        // this one.
        m_syslog.clear();
        const std::string console = print();
        // The failing rows expect "" and not "(none)": the line must still be printed, with
        // nothing in its value.
        EXPECT_EQ(valueOf(console, "User Action Needed"), row.action) << row.name << "\n" << console;
        if (!row.error.empty()) {
            EXPECT_TRUE(loggedLong("[ERROR]") && loggedLong(row.error)) << row.name << "\n" << logText();
        }
    }
}

// The deploy finish's file holds exactly what the console shows, and its follow-up text
// names the file only when this report wrote it: not when the directory is missing, and
// not for an older file that could not be replaced.
TEST_F(ReportTest, TheDeployResultFileHoldsTheConsoleTextAndIsNamedOnlyWhenWritten)
{
    writeDocument(facadetest::kSettings, R"({"RequestStatus":"InstalledPendingReboot","Mode":"ondemand"})");
    writeDocument(facadetest::kInventory, R"({"IsInstallerSuccess":true,"NodeStatus":"RebootRequired",)"
                                          R"("ComponentCount":1,"SoftwareAndDriverComponentCount":1,)"
                                          R"("ComponentInventory":[{"ComponentFileName":"nic.zip",)"
                                          R"("ComponentType":"driver","VersionInBaseline":"1.2"}]})");
    // Taken before any results file is written; the file's content is compared with this text
    // further down.
    const std::string console = print();
    ASSERT_NE(console.find("SOFTWARE AND DRIVER COMPONENTS"), std::string::npos) << console;
    EXPECT_EQ(valueOf(console, "VersionInBaseline"), "1.2") << console;

    const std::string logs = nuvtest::path("/opt/nuv/tmp/logs");
    const std::string file = logs + "/nuv_deploy_results.txt";
    EXPECT_EQ(s(CReport::deployResultsPath()), file);
    const std::string named = "For more details use nuv -status command or review " + file;
    const std::string plain = "For more details use nuv -status command";
    struct Row
    {
        // The rows run in order and build on each other: the first removes the directory, the
        // second creates it again and has a report written, the third puts old text in that
        // report's place, and the fourth swaps the file for a directory.
        const char* name;
        std::function<void()> prepare;
        std::string followUp;
        bool written;
    } rows[] = {
        {"no logs directory", [&] { std::filesystem::remove_all(logs); }, plain, false},
        {"a first report", [&] { nuvtest::makeDirs(logs); }, named, true},
        {"an old report replaced", [&] { nuvtest::writeFile(file, "the last deploy's results\n"); }, named, true},
        {"an old report in the way",
         [&] {
             // The file has to go before a directory can take its name. A directory there makes
             // opening for writing fail even for root, whom permission bits would not stop.
             std::filesystem::remove(file);
             nuvtest::makeDirs(file);
         },
         plain, false},
    };
    for (const Row& row : rows) {
        row.prepare();
        m_syslog.clear();
        std::string printed;
        QString followUp;
        // The follow-up text comes back as the return value, so whatever is captured here was
        // printed by mistake.
        printed = nuvtest::captureStdout([&] { followUp = CReport::writeDeployResults(&facade()); });
        EXPECT_EQ(s(followUp), row.followUp) << row.name;
        EXPECT_EQ(printed, "") << row.name << ": the file takes the report, the console nothing";
        // Checks both directions: the error must be logged when the file was not written, and must
        // be absent when it was.
        EXPECT_EQ(loggedLong("Failed to open " + file + " for writing"), !row.written) << row.name;
        if (row.written) {
            EXPECT_EQ(nuvtest::readFile(file), console) << row.name;
        } else {
            // Holds both where nothing exists at the path and where the directory is in the way.
            EXPECT_FALSE(std::filesystem::is_regular_file(file)) << row.name;
        }
    }
}

// In the offline environment the task line starts with the program's BIOS and storage
// task states, and no current operation is shown.
TEST_F(ReportTest, OfflineTheTaskLineCarriesTheTaskStates)
{
    // The Bios entry has a task state and the storage entry has no TaskResults at all, so the
    // offline line shows "Bios:Pending" beside "LocalStorage:N/A".
    seed(
        controllertest::kTaskSettingsPage,
        R"({"TaskSettings":[{"Properties":{"BaselineSettings":{"Type":"Bios"},"TaskResults":{"TaskState":"Pending"}}},)"
        R"({"Properties":{"BaselineSettings":{"Type":"STORAGE"}}}]})");
    writeDocument(facadetest::kSettings, R"({"RequestStatus":"Staging","EnableOmbrixQueuedUpdates":false,)"
                                         R"("AdditionalMessageIDs":[{"MessageID":"NUV.6.6.0.CopyingRequiredFiles"}]})");
    // The page and the settings document are in place before the facade is built anew for the
    // offline environment; generate(true) below asks for the matching report.
    rebuildFacade(true);
    const std::string offline = nuvtest::captureStdout([this] {
        CReport report(&facade(), QString(), false);
        report.generate(true);
    });
    EXPECT_EQ(valueOf(offline, "Task Status"), "Bios:Pending; LocalStorage:N/A; Deploy:Staging") << offline;
    // "(none)" means that the line itself is absent, not that its value is empty.
    EXPECT_EQ(valueOf(offline, "Current Operation Status"), "(none)") << offline;
    // Back online with the same page and document: the Bios state now reads N/A although the page
    // still holds Pending, and the current operation appears, its text found through the MessageID
    // in AdditionalMessageIDs.
    rebuildFacade(false);
    const std::string online = print();
    EXPECT_EQ(valueOf(online, "Task Status"), "Bios:N/A; LocalStorage:N/A; Deploy:Staging") << online;
    EXPECT_EQ(valueOf(online, "Current Operation Status"),
              "The files of the baseline are being copied into the staging directory.")
        << online;
}

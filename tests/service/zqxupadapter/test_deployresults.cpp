// The reports of a deployment: the install-details report's edges, and the error the
// newest execution-details report names.
#include "czqtoolssysteminventoryns.h"
#include "xupadaptertest.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

using xupadaptertest::q;
using xupadaptertest::s;
using xupadaptertest::XupAdapterTest;

namespace {

// Gives the file a modification time seconds after a fixed instant.
void setAge(const std::string& file, int seconds)
{
    // Both entries, access and modification time, get the same whole second, so reports given
    // different seconds never tie when compared by age.
    const struct timespec times[2] = {{1700000000 + seconds, 0}, {1700000000 + seconds, 0}};
    // A failed assertion here returns only from this helper; the calling test records the failure
    // and carries on.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// An empty code leaves out the whole error element instead of writing an empty one, which is how a
// row gets a host node without an error.
std::string node(const std::string& name, const std::string& code)
{
    return "<node><name>" + name + "</name>" + (code.empty() ? "" : "<error><code>" + code + "</code></error>") +
           "<status_code>x</status_code></node>";
}

// The start-up code is fixed and differs from every node code in the rows, so the answer shows
// which part of the report it was taken from. With errorReport false the flag can still say true
// while the element it points to is absent.
std::string details(const std::string& startupError, const std::string& nodes, bool errorReport = true)
{
    return "<executiondetails><startuperror>" + startupError + "</startuperror>" +
           (errorReport ? "<errorreport><errorcode>StartupCode</errorcode></errorreport>" : "") + "<noderesults>" +
           nodes + "</noderesults></executiondetails>";
}

} // namespace

// Each row writes one report, runs updateDeployResults on a freshly staged record and checks the
// answer, the log and the record's members.
TEST_F(XupAdapterTest, TheInstallDetailsReportsEdges)
{
    const std::string report = s(CZQXUPAdapter::getInstallDetailsFilePath(true));
    const struct
    {
        const char* what;
        std::string xml; // empty: no report
        int answer;
        // Null marks a report that could not be used: the record must then keep its members, and
        // the row's reboot and count are not looked at.
        const char* status;
        bool reboot;
        // Where the results section is missing or empty-handed the source differs: "reboot
        // required, no results" keeps the report's own 4, while "results without components"
        // expects 5, the staged 2 + 3, although its report also says 4.
        qlonglong count;
        const char* message;
    } rows[] = {
        {"no report", "", 1, nullptr, false, -1, "XUP_InstallDetails.xml file does not exists."},
        {"unreadable", "<InstallDetails><NodeReturnCode>", 1, nullptr, false, -1, "Error in reading the file"},
        {"no node return code", "<d><ComponentCount>2</ComponentCount></d>", 1, "Unknown", false, 2,
         "ComponentResults section is empty"},
        {"a code that is no number", "<d><NodeReturnCode>done</NodeReturnCode></d>", 1, "Unknown", false, 0,
         "ComponentResults section is empty"},
        {"reboot required, no results", "<d><NodeReturnCode>1</NodeReturnCode><ComponentCount>4</ComponentCount></d>",
         3, "SuccessRebootRequired", true, 4, "ComponentResults section is empty"},
        {"results without components",
         "<d><NodeReturnCode>3</NodeReturnCode><ComponentCount>4</ComponentCount><ComponentResults><x>1</x>"
         "</ComponentResults></d>",
         4, "UptoDate", false, 5, "No components found in"},
        {"an empty results element", "<d><NodeReturnCode>255</NodeReturnCode><ComponentResults/></d>", 5,
         "GeneralFailure", false, 5, "No components found in"},
    };
    for (const auto& row : rows) {
        // Removing a file that is not there is no error, so this also works before the first
        // report is written.
        std::filesystem::remove(report);
        if (!row.xml.empty()) {
            nuvtest::writeFile(report, row.xml);
        }
        // As staged: the kinds counted 2 and 3.
        CZQToolsSystemInventoryNS record;
        record.setLongLong(QStringLiteral("FirmwareComponentCount"), 2);
        record.setLongLong(QStringLiteral("SoftwareAndDriverComponentCount"), 3);
        // Only the names are compared later, so this catches members added or removed, not changed
        // values.
        const QStringList before = record.memberNames();
        // Several rows expect the same message; without clearing, an earlier row's log line could
        // satisfy a later one.
        m_syslog.clear();
        EXPECT_EQ(adapter()->updateDeployResults(record), row.answer) << row.what;
        EXPECT_TRUE(logged(row.message)) << row.what << "\n" << logText();
        bool found = false;
        if (row.status == nullptr) {
            EXPECT_EQ(record.memberNames(), before) << row.what << ": unchanged";
            continue;
        }
        EXPECT_EQ(record.getString(QStringLiteral("NodeStatus"), found), QLatin1String(row.status)) << row.what;
        EXPECT_EQ(record.getBool(QStringLiteral("RebootRequiredAfterDeploy"), found), row.reboot) << row.what;
        EXPECT_EQ(record.getLongLong(QStringLiteral("ComponentCount"), found), row.count) << row.what;
        EXPECT_TRUE(record.hasMember(QStringLiteral("IsInstallerSuccess")));
        EXPECT_FALSE(record.hasMember(QStringLiteral("ComponentInventory"))) << row.what << ": no builder ran";
    }
}

TEST_F(XupAdapterTest, TheNewestExecutionDetailsNameTheError)
{
    const std::string dir = s(CZQXUPAdapter::executionDetailsDirectory());
    const struct
    {
        const char* what;
        // An empty list runs with no directory at all, since each row starts by removing it.
        std::vector<std::string> reports; // oldest first
        const char* code;
        // Null means that no log line may mention a report file.
        const char* message;
    } rows[] = {
        {"none", {}, "", nullptr},
        {"two: the newer one",
         {details("false", node("localhost", "Old")), details("false", node("localhost", "New"))},
         "New",
         "exists."},
        {"a start-up error", {details("true", node("localhost", "Node"))}, "StartupCode", "exists."},
        {"a start-up error without its report",
         {details("TRUE", node("localhost", "Node"), false)},
         "",
         "<errorreport> element does not exist in file"},
        {"startuperror false", {details("false", node("localhost", "Node"))}, "Node", "exists."},
        {"startuperror 0", {details("0", node("localhost", "Node"))}, "Node", "exists."},
        {"startuperror empty", {details("", node("localhost", "Node"))}, "Node", "exists."},
        {"the host in upper case among others",
         {details("false", node("remote", "Remote") + node("LOCALHOST", "Upper") + node("other", "Other"))},
         "Upper",
         "exists."},
        {"only other nodes", {details("false", node("remote", "Remote") + node("other", "Other"))}, "", "exists."},
        {"the host without an error",
         {details("false", node("Localhost", ""))},
         "",
         "<error> element does not exist in file"},
        {"no node results",
         {"<executiondetails><startuperror>false</startuperror></executiondetails>"},
         "",
         "<noderesults> element does not exist in file"},
        {"malformed", {"<executiondetails><startuperror>"}, "", "Error in reading the file or the file "},
    };
    for (const auto& row : rows) {
        std::filesystem::remove_all(dir);
        // The index is unsigned, so a row can hold at most ten reports before 9 - i in the file
        // name wraps around.
        for (size_t i = 0; i < row.reports.size(); ++i) {
            // Names in the other order than their times.
            const std::string file = dir + "/XUP_Execution_Details_" + std::to_string(9 - i) + ".xml";
            nuvtest::writeFile(file, row.reports[i]);
            // In the row with two reports, "Old" becomes _9 at the base instant and "New" becomes
            // _8 a minute later. Choosing by the highest name would give "Old"; only choosing by
            // time gives "New".
            setAge(file, static_cast<int>(i) * 60);
        }
        m_syslog.clear();
        EXPECT_EQ(s(CZQXUPAdapter::getExecutionDetailsError()), row.code) << row.what;
        if (row.message != nullptr) {
            EXPECT_TRUE(logged(row.message)) << row.what << "\n" << logText();
        } else {
            EXPECT_FALSE(logged("XUP_Execution_Details")) << row.what << ": nothing logged";
        }
    }
    // The last row leaves its malformed report behind, so there is a file to remove. The directory
    // itself must survive, as is_empty throws on a missing path.
    EXPECT_EQ(CZQXUPAdapter::removeExecutionDetailsFiles(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    EXPECT_EQ(CZQXUPAdapter::removeExecutionDetailsFiles(), 0) << "none to remove";
}

// Here the report comes from a simulated run instead of being written by the test, which joins the
// run's result to the error lookup.
TEST_F(XupAdapterTest, TheFinalExecutionDetailsOfARunNameItsError)
{
    nuvtest::xup::setState("deploy", "details", details("false", node("localhost", "ComponentInstallFailed")));
    nuvtest::xup::setState("deploy", "exit", "253");
    auto xup = adapter();
    // Clearing first ensures that the error read at the end can come only from this run.
    ASSERT_EQ(CZQXUPAdapter::removeExecutionDetailsFiles(), 0);
    EXPECT_EQ(xup->install(), XupRunResult::FailedToRunComponent);
    // The lookup is static and takes nothing from the adapter object, so the code has to reach it
    // through the report left on disk.
    EXPECT_EQ(CZQXUPAdapter::getExecutionDetailsError(), QStringLiteral("ComponentInstallFailed"));
}

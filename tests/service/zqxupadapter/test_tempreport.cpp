// The combined report an offline stage looks for in the update manager's temporary
// directory below the system temporary directory, where any local account may make a
// name: it is read only as the program's user's own, each level and the file no link.
#include "xupadaptertest.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <unistd.h>

using xupadaptertest::XupAdapterTest;

namespace fs = std::filesystem;

namespace {

// Must differ from the account the test runs under, which is 0. The second row's expected message
// spells this number out, so the two have to change together.
const uid_t kOther = 65534;
const char kReport[] = "<?xml version=\"1.0\"?>\n<combinedreport><updatetobeappliedreport><system><needs_install>"
                       "<component><filename>a.vib</filename></component></needs_install></system>"
                       "</updatetobeappliedreport></combinedreport>\n";

// Without white space: the log cuts long entries into lines at blanks.
std::string squeezed(std::string text)
{
    // The lambda takes an unsigned char because isspace is undefined for negative values, which a
    // plain char may hold for bytes above 127.
    text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
               text.end());
    return text;
}

} // namespace

// Each row starts from a good layout and spoils one level of it: the directory, the host directory
// or the report, by owner or by link. That way the refusal can be pinned to that one level.
TEST_F(XupAdapterTest, TheTemporaryReportIsReadOnlyAsTheProgramsOwn)
{
    // Giving a file to another account takes root, so without it most rows could not be laid out.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "another account's files cannot be made here";
    }
    const std::string shared = nuvtest::path("/tmp/ZQXUP");
    const std::string report = shared + "/localhost/XUP_Combined_Report_1.xml";
    // Serves two rows: as it stands it is the new place of the moved directory, and with ".xml"
    // added that of the moved report.
    const std::string elsewhere = nuvtest::path("/vmfs/volumes/datastore1/reports");
    const struct
    {
        const char* name;
        // An ASSERT inside one of these lambdas leaves only the lambda. A failed chown is recorded
        // as a failure, but the row still runs on.
        std::function<void()> arrange; // after the program's own directory and report are laid out
        const char* refusal;           // nullptr: read
    } rows[] = {
        {"the program's own", [] {}, nullptr},
        {"another account's directory", [&] { ASSERT_EQ(::chown(shared.c_str(), kOther, kOther), 0); },
         "/tmp/ZQXUP belongs to another account (uid 65534)"},
        {"another account's host directory in it",
         [&] { ASSERT_EQ(::chown((shared + "/localhost").c_str(), kOther, kOther), 0); },
         "/tmp/ZQXUP/localhost belongs to another account"},
        {"another account's report", [&] { ASSERT_EQ(::chown(report.c_str(), kOther, kOther), 0); },
         "XUP_Combined_Report_1.xml belongs to another account"},
        {"the host directory a link",
         [&] {
             // The directory is moved and then linked back under its old name, so the report can
             // still be reached by the same path and has the same owner. Only the link is left as
             // a ground for refusal.
             fs::rename(shared + "/localhost", elsewhere);
             fs::create_directory_symlink(elsewhere, shared + "/localhost");
         },
         "/tmp/ZQXUP/localhost is a link or no directory"},
        {"the report a link",
         [&] {
             fs::rename(report, elsewhere + ".xml");
             fs::create_symlink(elsewhere + ".xml", report);
         },
         "XUP_Combined_Report_1.xml is no regular file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // remove_all deletes a link but not what it points to, so the target area under /vmfs has
        // to be cleared separately. The datastore directory is made again straight away because
        // the renames need an existing parent.
        fs::remove_all(shared);
        fs::remove_all(nuvtest::path("/vmfs"));
        nuvtest::makeDirs(nuvtest::path("/vmfs/volumes/datastore1"));
        // Clears the staging directory too, leaving the report written next as the only one laid
        // out.
        removeCombinedReports();
        nuvtest::writeFile(report, kReport);
        row.arrange();
        m_syslog.clear();
        HIntentList needs;
        bool ownFound = false;
        QString ownFile;
        bool nothing = false;
        // The first true asks for the debranded adapter, the second for the offline one.
        const int answer = adapter(true, true)->readCombinedReport(needs, ownFound, ownFile, nothing, false);
        if (row.refusal == nullptr) {
            EXPECT_EQ(answer, 0) << logText();
            EXPECT_EQ(fileNames(needs), std::vector<std::string>{"a.vib"});
            continue;
        }
        EXPECT_EQ(answer, 1);
        EXPECT_TRUE(needs.isEmpty());
        // The entry names the host directory in every refused row, even where the fault lies in
        // its parent or in the report. What exactly was refused is checked apart, by the row's own
        // text. Both sides are squeezed, or a line cut in the log would break the match.
        EXPECT_NE(squeezed(logText()).find(squeezed(std::string("No combined report is taken from ") +
                                                    nuvtest::path("/tmp/ZQXUP/localhost") + ": ")),
                  std::string::npos)
            << logText();
        EXPECT_NE(squeezed(logText()).find(squeezed(row.refusal)), std::string::npos) << logText();
    }
}

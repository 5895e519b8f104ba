// The stage and verify runs through the stand-in, which writes the combined report of
// its run into the report directory the input file names.
#include "statuscode.h"
#include "xupadaptertest.h"

#include <filesystem>

using xupadaptertest::q;
using xupadaptertest::s;
using xupadaptertest::XupAdapterTest;

namespace {

// Wraps the components in the nesting the adapter reads. With an empty string the system element
// stays but holds no needs_install, which is how the verify test below lays out a run that leaves
// nothing to do.
std::string combined(const std::string& components)
{
    return "<?xml version=\"1.0\"?>\n<combinedreport><updatetobeappliedreport><system>" + components +
           "</system></updatetobeappliedreport></combinedreport>\n";
}

// Only the second entry carries the name and version of Nuvarro Tools, so its file name is the one
// expected back in ownFile. The first has a file name alone and must still be listed.
const char kTwoComponents[] = "<needs_install><component><filename>fw.bin</filename></component>"
                              "<component><filename>nuv-6.7.0-10.linux.x86_64.rpm</filename><name>Nuvarro Tools</name>"
                              "<version>6.7.0</version></component></needs_install>";

} // namespace

TEST_F(XupAdapterTest, StageReadsTheReportOnlyAfterTheUpdateManagersOwnResult)
{
    nuvtest::xup::setState("stage", "combined", combined(kTwoComponents));
    const struct
    {
        const char* exit;
        int result;
        bool read;
    } rows[] = {
        {"0", XupRunResult::Success, true},         {"1", XupRunResult::SuccessRebootRequired, true},
        {"3", XupRunResult::UptoDate, true},        {"255", XupRunResult::GeneralFailure, false},
        {"254", XupRunResult::BadParameter, false}, {"253", XupRunResult::FailedToRunComponent, false},
        {"2", XupRunResult::Failed, false},
    };
    for (const auto& row : rows) {
        nuvtest::xup::setState("stage", "exit", row.exit);
        // The rows that read the report come first, so without this the "Reading the report xml
        // file" entry of an earlier row would still be found when row 255 expects none.
        m_syslog.clear();
        // Marked values in place of empty ones: an output that was cleared and one that was never
        // touched would otherwise look alike in the failing rows.
        HIntentList needs{HSharedPtr(new CHIntent(QStringLiteral("untouched")))};
        bool ownFound = false;
        QString ownFile = QStringLiteral("untouched");
        auto xup = adapter();
        EXPECT_EQ(xup->stage(needs, ownFound, ownFile, 600000), row.result) << row.exit;
        EXPECT_EQ(lastCall().get("operation"), "stage");
        EXPECT_TRUE(logged("XUP return code while stage is : " + std::to_string(row.result)));
        EXPECT_EQ(logged("Reading the report xml file"), row.read) << row.exit;
        if (row.read) {
            EXPECT_EQ(fileNames(needs), (std::vector<std::string>{"fw.bin", "nuv-6.7.0-10.linux.x86_64.rpm"}));
            EXPECT_TRUE(ownFound);
            EXPECT_EQ(ownFile, QStringLiteral("nuv-6.7.0-10.linux.x86_64.rpm"));
        } else {
            // An ASSERT, because first() on the next line needs an entry in the list.
            ASSERT_EQ(needs.size(), 1) << row.exit;
            EXPECT_EQ(needs.first()->className(), QStringLiteral("untouched"));
            EXPECT_FALSE(ownFound);
            EXPECT_EQ(ownFile, QStringLiteral("untouched"));
        }
        // A stage that finds more than one report fails, as the next test shows, so each row has
        // to leave the directory without one.
        removeCombinedReports();
    }
}

TEST_F(XupAdapterTest, StageWithoutASingleReportOrInputFails)
{
    nuvtest::xup::setState("stage", "combined", combined(kTwoComponents));
    // The run itself ends well here. Two copies of a good report are enough to fail it, since
    // nothing tells which one belongs to the run, and the list stays empty.
    nuvtest::xup::setState("stage", "combined-copies", "2");
    HIntentList needs;
    bool ownFound = false;
    QString ownFile;
    EXPECT_EQ(adapter()->stage(needs, ownFound, ownFile, 600000), XupRunResult::GeneralFailure);
    EXPECT_TRUE(logged("There are multiple reports found, Staging will fail."));
    EXPECT_TRUE(needs.isEmpty());

    // A value that cannot stand in the input file: no run at all.
    auto refusing = adapter();
    // The version is asked for before the calls are counted, so that run is already in the number
    // and a further call could only come from stage.
    ASSERT_EQ(checkVersion(*refusing, "8.2.0"), 0);
    const size_t calls = nuvtest::xup::calls().size();
    // Written out as it stands, this user name would end its own line and add a second one,
    // SOURCEPATH=/, to the input file. The whole operation is refused with Failed, which is a
    // different answer from the GeneralFailure of the report count above.
    setCredentials("admin\nSOURCEPATH=/", "secret");
    EXPECT_EQ(refusing->stage(needs, ownFound, ownFile, 600000), XupRunResult::Failed);
    EXPECT_EQ(nuvtest::xup::calls().size(), calls);
}

TEST_F(XupAdapterTest, VerifyClearsEarlierReportsAndAnswersWhetherAnythingIsLeft)
{
    // Leftovers in mixed case, with two extensions and as a plain folder, all of which verify has
    // to clear before its run. An old report left in place could be taken for the new one.
    nuvtest::writeFile(staging + "/XUP_Combined_Report_old.XML", "old");
    nuvtest::writeFile(staging + "/zqxup_combined_report_old.Csv", "old");
    nuvtest::writeFile(staging + "/XUP_Combined_Report_old/part.txt", "old");
    // This one cannot be removed as a file because it is a directory with something in it. It is
    // left out of the list of vanished names below; expected are the log entry about the failed
    // removal and an answer of 0 all the same.
    nuvtest::writeFile(staging + "/XUP_Combined_Report_dir.xml/part.txt", "a directory named as a file");
    nuvtest::writeFile(staging + "/verifyinputfile.txt", "old input");
    nuvtest::xup::setState("verify", "steps", "sleep 1\n");
    nuvtest::xup::setState("verify", "combined", combined(""));
    // Starts with one entry, so the isEmpty() check shows that verify empties the caller's list
    // and doesn't just add nothing to it.
    HIntentList needs{HSharedPtr(new CHIntent())};
    EXPECT_EQ(adapter()->verify(needs), 0) << "no needs_install: nothing left";
    EXPECT_TRUE(needs.isEmpty());
    EXPECT_EQ(lastCall().get("operation"), "verify");
    for (const char* gone :
         {"/XUP_Combined_Report_old.XML", "/zqxup_combined_report_old.Csv", "/XUP_Combined_Report_old"}) {
        EXPECT_FALSE(nuvtest::exists(staging + gone)) << gone;
    }
    EXPECT_TRUE(logged("combinedreport file is removed"));
    EXPECT_TRUE(logged("combinedreport folder is removed"));
    EXPECT_TRUE(logged(" not able to remove combinedreport")) << "a failed removal stops nothing";
    EXPECT_TRUE(logged("XUP return code while verify is : 0"));

    nuvtest::xup::setState("verify", "combined", combined(kTwoComponents));
    // Kept in a variable, as stillNeededComponents() is asked of the same adapter that did the
    // verify.
    auto xup = adapter();
    EXPECT_EQ(xup->verify(needs), SC_ActivationFailed);
    EXPECT_EQ(fileNames(needs), (std::vector<std::string>{"fw.bin", "nuv-6.7.0-10.linux.x86_64.rpm"}));
    EXPECT_EQ(xup->stillNeededComponents(),
              QStringList({QStringLiteral("fw.bin"), QStringLiteral("nuv-6.7.0-10.linux.x86_64.rpm")}));

    // A failed run hands back no list; a run without its report is a general failure.
    nuvtest::xup::setState("verify", "exit", "253");
    // The list still holds the two components from the run before. Unlike stage, which leaves the
    // caller's list alone when the run fails, verify has to empty it.
    EXPECT_EQ(adapter()->verify(needs), XupRunResult::FailedToRunComponent);
    EXPECT_TRUE(needs.isEmpty());
    // Back to a good exit, so that the absent report is the only cause left for the failure.
    nuvtest::xup::setState("verify", "exit", "0");
    nuvtest::xup::setState("verify", "combined-copies", "0");
    EXPECT_EQ(adapter()->verify(needs), XupRunResult::GeneralFailure);
}

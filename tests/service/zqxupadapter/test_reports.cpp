// The update manager's combined report and bundle description as the adapter reads
// them: small fixtures in the staging directory and the image, read without a run.
#include "cglobal.h"
#include "rpmdatabase.h"
#include "xupadaptertest.h"

#include <filesystem>

using xupadaptertest::q;
using xupadaptertest::s;
using xupadaptertest::XupAdapterTest;

namespace {

// Doubles as the configured signature text and, in upper case, as a reason inside the report. It
// needs letters whose case can change, or the case-insensitive match would go untested.
const char kReason[] = "Signature validation failed on the component. Download the component again.";

// Neither argument is escaped, so both have to be valid XML already. Extra elements such as name,
// version or typeofcomponent follow the file name through the second argument.
std::string component(const std::string& file, const std::string& more = "")
{
    return "<component><filename>" + file + "</filename>" + more + "</component>";
}

// A combined report: the system flags, the needs-install part (none when needs is
// null) and the other two reports as they stand.
std::string report(const char* needs, const std::string& flags = "", const std::string& rest = "")
{
    // The flags and the needs-install part end up inside the same system element, while the rest
    // follows as a sibling of the first report. Passing null leaves the needs_install element out
    // entirely, which is a different input from an empty element; the tests use both.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<combinedreport>\n<updatetobeappliedreport><system>" + flags +
           (needs != nullptr ? std::string(needs) : std::string()) + "</system></updatetobeappliedreport>\n" + rest +
           "</combinedreport>\n";
}

// Callers hand the c_str() of this temporary to report() within the same expression. That works
// because report() copies the text before the temporary is destroyed; storing the pointer for
// later would leave it dangling.
std::string needsInstall(const std::string& components)
{
    return "<needs_install>" + components + "</needs_install>";
}

// Converts element by element and keeps the order, so a comparison with an expected vector also
// checks the order of the names.
std::vector<std::string> texts(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& text : list) {
        out.push_back(s(text));
    }
    return out;
}

// Holds the outputs of a read as members, so that a test can examine them after the call. read()
// refills only the needs list beforehand; ownFound and ownFile carry over from one read to the
// next, and a test that loops has to reset them itself.
class CombinedReport : public XupAdapterTest
{
protected:
    // Writing to the default name again replaces the earlier report, which lets a test move from
    // one report to the next without a clean-up. A second name is needed only to have two reports
    // side by side or to try another naming.
    std::string reportFile(const std::string& name = "XUP_Combined_Report_20260101.xml") const
    {
        return staging + "/" + name;
    }
    // Reads the staging directory's report with a fresh adapter.
    int read(CZQXUPAdapter& xup, bool verifyMode)
    {
        // The placeholder record makes leftovers visible: a row that expects an empty list fails
        // if the old entry survives, even when the read itself gives up early with answer 1.
        needs = {HSharedPtr(new CHIntent())}; // emptied by every read
        return xup.readCombinedReport(needs, ownFound, ownFile, nothing, verifyMode);
    }

    HIntentList needs;
    bool ownFound = false;
    QString ownFile;
    // Separate from the answer of the read. A valid report with nothing left to install answers 0
    // and sets this to true, while a report that cannot be read answers 1 and leaves it false.
    bool nothing = false;
};

} // namespace

// Every row sets up its own files, reads them once and checks four things together: the answer,
// the nothing-to-install flag, the file names in order and a piece of the log. The log text is
// what tells the several failures apart, since they share the answer 1.
TEST_F(CombinedReport, OneReportOfTheNamingIsRead)
{
    const std::string one = needsInstall(component("a.vib"));
    // Lies outside the staging directory. Two rows put the same report here and differ in the
    // offline flag: with it the report is found and gives a.vib, without it the read answers 1.
    const std::string offlineDir = nuvtest::path("/tmp/ZQXUP/localhost");
    const struct
    {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files; // path, content; "" a link to nowhere
        bool offline;
        bool verify;
        int answer;
        bool nothing;
        std::vector<std::string> needs;
        std::string message;
    } rows[] = {
        {"no report", {}, false, false, 1, false, {}, "The combined report xml file does not exists in " + staging},
        {"two, differing in case",
         {{reportFile(), report(one.c_str())}, {reportFile("xup_combined_report_20260101.xml"), report(one.c_str())}},
         false,
         true,
         1,
         false,
         {},
         "There are multiple reports found, Staging will fail."},
        {"vanished", {{reportFile(), ""}}, false, false, 1, false, {}, "The combined report xml file does not exist"},
        {"malformed",
         {{reportFile(), "<combinedreport><updatetobeappliedreport>"}},
         false,
         false,
         1,
         false,
         {},
         "Error in reading the mapping file"},
        {"the older naming's report",
         {{reportFile("ZQXUP_Combined_Report_1.xml"), report(one.c_str())}},
         false,
         false,
         1,
         false,
         {},
         "does not exists in"},
        {"offline, in the fallback directory",
         {{offlineDir + "/XUP_Combined_Report_1.xml", report(one.c_str())}},
         true,
         false,
         0,
         false,
         {"a.vib"},
         "checking in /tmp/ZQXUP/localhost path"},
        {"the fallback directory without the flag",
         {{offlineDir + "/XUP_Combined_Report_1.xml", report(one.c_str())}},
         false,
         false,
         1,
         false,
         {},
         "does not exists in"},
        {"needs_install missing",
         {{reportFile(), report(nullptr, "<has_failed_dependencies>true</has_failed_dependencies>")}},
         false,
         false,
         0,
         true,
         {},
         "needs to install components is empty in the combined report"},
        {"needs_install empty",
         {{reportFile(), report("<needs_install/>", "<has_failed_dependencies>true</has_failed_dependencies>")}},
         false,
         true,
         0,
         true,
         {},
         "needs to install components is empty in the combined report"},
        {"one component",
         {{reportFile(), report(one.c_str())}},
         false,
         false,
         0,
         false,
         {"a.vib"},
         "Reading the report"},
        {"three components in report order",
         {{reportFile(), report(needsInstall(component("c.vib") + component("a.vib") + component("b.zip")).c_str(),
                                "<has_omitted_components>yes</has_omitted_components>")}},
         false,
         false,
         0,
         false,
         {"c.vib", "a.vib", "b.zip"},
         "Reading the report xml file"},
    };
    for (const auto& row : rows) {
        // Both places are emptied before a row writes its files. A report left by an earlier row
        // would turn "no report" into a successful read, or a single report into the "multiple
        // reports" failure.
        std::filesystem::remove_all(offlineDir);
        removeCombinedReports();
        for (const auto& file : row.files) {
            // A dangling link gives a name that a directory listing shows but that cannot be
            // opened. This reproduces a report that disappears between the search and the read,
            // without depending on timing; gone.xml must therefore never be created.
            if (file.second.empty()) {
                std::filesystem::create_symlink(nuvtest::root() + "/gone.xml", file.first);
            } else {
                nuvtest::writeFile(file.first, file.second);
            }
        }
        // Several rows expect the same fragment, such as "does not exists in", so a message left
        // from an earlier row could satisfy a later one.
        m_syslog.clear();
        // The naming is the same for all rows, which is why the file starting with ZQXUP_ counts
        // as no report at all.
        auto xup = adapter(true, row.offline);
        EXPECT_EQ(read(*xup, row.verify), row.answer) << row.what;
        EXPECT_EQ(nothing, row.nothing) << row.what;
        EXPECT_EQ(fileNames(needs), row.needs) << row.what;
        EXPECT_TRUE(logged(row.message)) << row.what << "\n" << logText();
        // The two rows without components set has_failed_dependencies to true on purpose and still
        // expect false here. The remaining rows do not carry the flag.
        EXPECT_FALSE(xup->hasFailedDependencies()) << row.what << ": not read without needs_install";
    }
}

// A report offers the own package at build 120 next to an unrelated firmware file. The version is
// compared first and the build only breaks a tie: 6.6.1 stays whatever the build, 6.5.9 goes
// although 120 is above 115, and 6.6.0 depends on the installed build.
TEST_F(CombinedReport, TheOwnComponentStaysOnlyWhenNewer)
{
    nuvtest::RpmDatabase rpm;
    const struct
    {
        const char* version;
        // Null means that this row installs nothing, not that the database is empty, because the
        // loop never uninstalls. The first row relies on there being no installed build yet, so it
        // has to stay first.
        const char* installedRelease;
        bool stays;
    } rows[] = {
        {"6.6.0", nullptr, false}, // no installed build to compare with
        {"6.6.0", "115.1", true},  // the package's build 120 is higher
        {"6.6.0", "125.1", false}, // a lower build
        {"6.6.1", nullptr, true},  {"6.7.0", nullptr, true}, {"6.5.9", "115.1", false},
    };
    for (const auto& row : rows) {
        const std::string file = std::string("nuv-") + row.version + "-120.linux.x86_64.rpm";
        // The installed release changes between rows, and a version remembered from the row before
        // would decide this one.
        CGlobal::resetComponentVersionCache();
        m_syslog.clear();
        if (row.installedRelease != nullptr) {
            rpm.install(row.installedRelease);
        }
        // The firmware entry comes first and has to survive in every row, which shows that
        // dropping the own component leaves its neighbours alone. The own name is written here in
        // another case and with more words than in the second report below, and is recognised in
        // both.
        nuvtest::writeFile(reportFile(),
                           report(needsInstall(component("fw.bin", "<name>Firmware</name>") +
                                               component(file, std::string("<name>NUVARRO tools for hosts</name>") +
                                                                   "<version>" + row.version + "-120</version>"))
                                      .c_str()));
        auto xup = adapter();
        // Neither value is reset by read(). The text "none" shows that a skipped component leaves
        // the caller's file name untouched rather than clearing it.
        ownFound = false;
        ownFile = QStringLiteral("none");
        ASSERT_EQ(read(*xup, false), 0) << row.version;
        const std::vector<std::string> expected =
            row.stays ? std::vector<std::string>{"fw.bin", file} : std::vector<std::string>{"fw.bin"};
        EXPECT_EQ(fileNames(needs), expected)
            << row.version << " " << (row.installedRelease ? row.installedRelease : "");
        EXPECT_EQ(ownFound, row.stays) << row.version;
        EXPECT_EQ(ownFile, q(row.stays ? file : "none")) << row.version;
        EXPECT_EQ(logged("Skipping NUV component[" + file + "] to block rewrite to lower build number"), !row.stays);

        // Alone, a skipped own component leaves nothing to install; verify mode never
        // names it as the own component.
        nuvtest::writeFile(reportFile(),
                           report(needsInstall(component(file, std::string("<name>Nuvarro Tools</name>") + "<version>" +
                                                                   row.version + "</version>"))
                                      .c_str()));
        auto verifying = adapter();
        // The first read sets this to true in the rows where the component stays, and the check
        // below would then fail on the old value.
        ownFound = false;
        ASSERT_EQ(read(*verifying, true), 0);
        EXPECT_EQ(nothing, !row.stays) << row.version;
        EXPECT_FALSE(ownFound);
    }
    // Keeps the last row's installed version from reaching tests that run later in the same
    // process.
    CGlobal::resetComponentVersionCache();
}

TEST_F(CombinedReport, OnlySataDriverPackagesLeftMeansNothingToInstall)
{
    CStagingSettings settings;
    settings.sataDriverPackages = QStringList{QStringLiteral("sata-a.vib"), QStringLiteral("sata-b.vib")};
    const struct
    {
        // Serves as the input and also as the expected needs list, since the read does not take
        // the driver packages out of that list.
        std::vector<std::string> remaining;
        bool nothing;
        std::vector<std::string> stillNeeded;
    } rows[] = {
        {{"sata-a.vib"}, true, {}},
        {{"sata-a.vib", "sata-b.vib"}, true, {}},
        {{"sata-a.vib", "fw.bin", "drv.vib"}, false, {"fw.bin", "drv.vib"}},
        {{"fw.bin"}, false, {"fw.bin"}},
        {{"SATA-A.vib"}, false, {"SATA-A.vib"}}, // names compare exactly
    };
    for (const auto& row : rows) {
        std::string components;
        for (const std::string& file : row.remaining) {
            components += component(file);
        }
        nuvtest::writeFile(reportFile(), report(needsInstall(components).c_str()));
        // The settings are handed over when the adapter is made, and a new one per row starts
        // without the still-needed names of the row before.
        auto xup = adapterWith(settings);
        m_syslog.clear();
        ASSERT_EQ(read(*xup, true), 0);
        EXPECT_EQ(nothing, row.nothing) << row.remaining.size();
        EXPECT_EQ(fileNames(needs), row.remaining);
        // Unlike the needs list checked above, this one leaves the driver packages out. The two
        // lists differ in the mixed row, so code that wants the real remainder has to ask the
        // adapter.
        EXPECT_EQ(texts(xup->stillNeededComponents()), row.stillNeeded) << row.remaining.size();
        EXPECT_EQ(logged("SATA drivers are present"), row.nothing);
    }
}

// Follows a failed dependency from the report to the inventory result. The reasons of a component
// are joined with "; " into one text, and the result becomes 80 as soon as one of them equals the
// configured signature text in any letter case; otherwise it is 0.
TEST_F(CombinedReport, FailedDependenciesKeepEveryReason)
{
    // The record must show the reason exactly as the report spells it, so ignoring case applies to
    // the comparison and not to the stored text.
    const std::string upper = QString::fromLatin1(kReason).toUpper().toStdString();
    const struct
    {
        const char* what;
        // With an empty text the last row would match its own empty reason and answer 80 if
        // emptiness were not ruled out first.
        const char* configured;
        const char* hasFailed;
        std::string dependencies; // inside failed_dependencies_list; null text: no list
        // When false, the whole list element is missing rather than empty. The component still
        // yields a record, with an empty reason.
        bool list;
        std::string reason;
        int answer;
    } rows[] = {
        {"no list", kReason, "true", "", false, "", 0},
        {"one reason", kReason, "true", "<failed_dependency>Needs a newer driver</failed_dependency>", true,
         "Needs a newer driver", 0},
        {"several reasons, one the signature's", kReason, "true",
         "<failed_dependency>Needs a newer driver</failed_dependency><failed_dependency>" + upper +
             "</failed_dependency>",
         true, "Needs a newer driver; " + upper, 80},
        {"the reason in another case", kReason, "1", "<failed_dependency>" + upper + "</failed_dependency>", true,
         upper, 80},
        {"no configured text matches no reason", "", "true", "<failed_dependency></failed_dependency>", true, "", 0},
    };
    for (const auto& row : rows) {
        const std::string failed =
            "<component><filename>dep.vib</filename><name>Dep</name><version>2.0</version>" +
            (row.list ? "<failed_dependencies_list>" + row.dependencies + "</failed_dependencies_list>"
                      : std::string()) +
            "</component>";
        // a.vib has to be in the needs-install part, because the failed-dependency flag is not
        // taken from a report that has no components to install.
        nuvtest::writeFile(
            reportFile(),
            report(needsInstall(component("a.vib")).c_str(),
                   std::string("<has_failed_dependencies>") + row.hasFailed + "</has_failed_dependencies>",
                   "<faileddependencyreport><system>" + failed + "</system></faileddependencyreport>"));
        CStagingSettings settings;
        settings.signatureFailureReason = QString::fromLatin1(row.configured);
        auto xup = adapterWith(settings);
        // Failed dependencies do not make the read fail. They only show later, in the answer of
        // getInventoryResults().
        ASSERT_EQ(read(*xup, false), 0) << row.what;
        ASSERT_TRUE(xup->hasFailedDependencies()) << row.what;
        const HIntentList records = xup->getFailedDependencyComponents();
        ASSERT_EQ(records.size(), 1) << row.what;
        bool found = false;
        EXPECT_EQ(s(records.first()->getString(QStringLiteral("ReasonForFailedDependency"), found)), row.reason)
            << row.what;
        EXPECT_EQ(s(records.first()->getString(QStringLiteral("VersionInBaseline"), found)), "2.0");
        CZQToolsSystemInventoryNS record;
        EXPECT_EQ(xup->getInventoryResults(record), row.answer) << row.what;
        // The extra member accompanies the answer 80, so a reader of the record can tell a
        // signature failure from an ordinary failed dependency.
        EXPECT_EQ(record.hasMember(QStringLiteral("FailedDependencyVerificationFailedComponents")), row.answer == 80);
    }

    // Not flagged: the failed-dependency report is not read.
    nuvtest::writeFile(
        reportFile(),
        report(needsInstall(component("a.vib")).c_str(), "<has_failed_dependencies>false</has_failed_dependencies>",
               "<faileddependencyreport><system>" + component("dep.vib") + "</system></faileddependencyreport>"));
    // The report does contain a failed component this time, so the false flag alone keeps the list
    // empty.
    auto xup = adapter();
    ASSERT_EQ(read(*xup, false), 0);
    EXPECT_TRUE(xup->getFailedDependencyComponents().isEmpty());
    CZQToolsSystemInventoryNS record;
    EXPECT_EQ(xup->getInventoryResults(record), 0);
    EXPECT_FALSE(record.hasMember(QStringLiteral("FailedDependencyComponents")));
}

// The kind is looked up by file name. The inventory lists a.vib first as Firmware and then as
// Software, and the second value replaces the first; b.bin is not listed and keeps the kind from
// its own element; c.vib is listed but not needed, and must not add a third entry.
TEST_F(CombinedReport, KindsComeFromTheInventoryReportTheLaterOneWinning)
{
    nuvtest::writeFile(
        reportFile(),
        report(needsInstall(component("a.vib") + component("b.bin", "<typeofcomponent>Own</typeofcomponent>")).c_str(),
               "",
               "<inventoryreport>" + component("a.vib", "<typeofcomponent>Firmware</typeofcomponent>") +
                   component("c.vib", "<typeofcomponent>Driver</typeofcomponent>") +
                   component("a.vib", "<typeofcomponent>Software</typeofcomponent>") + "</inventoryreport>"));
    auto xup = adapter();
    ASSERT_EQ(read(*xup, false), 0);
    ASSERT_EQ(needs.size(), 2);
    bool found = false;
    EXPECT_EQ(s(needs.at(0)->getString(QStringLiteral("typeofcomponent"), found)), "Software");
    EXPECT_EQ(s(needs.at(1)->getString(QStringLiteral("typeofcomponent"), found)), "Own") << "not in the inventory";

    // Without an inventory report nothing is mapped.
    nuvtest::writeFile(reportFile(), report(needsInstall(component("a.vib")).c_str()));
    // The adapter is a temporary, but the results land in the fixture's members and can still be
    // checked after it is gone.
    ASSERT_EQ(read(*adapter(), false), 0);
    EXPECT_TRUE(logged("There are no components in inventory report"));
    EXPECT_FALSE(needs.at(0)->hasMember(QStringLiteral("typeofcomponent")));
}

TEST_F(XupAdapterTest, TheBundleVersionComesFromTheFirstBundleDescription)
{
    const struct
    {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        // True stands for failure here: the rows without a usable version expect true, and those
        // that yield one expect false.
        bool answer;
        // Value and revision are joined with one space, giving "25.03 A01". An empty revision adds
        // no trailing space, and a failed call leaves the caller's text as it was, hence
        // "unchanged".
        std::string version;
        std::string message;
    } rows[] = {
        {"none",
         {{"readme.txt", "x"}},
         true,
         "unchanged",
         "Bundle XML file is not found in this ISO; ISO is not a valid WPK"},
        {"an empty revision",
         {{"bp_1.xml", R"(<bundle><version value="25.03" revision=""/></bundle>)"}},
         false,
         "25.03",
         "and WPK version is : 25.03"},
        {"value and revision",
         {{"bp_1.xml", R"(<bundle><version value="25.03" revision="A01"/></bundle>)"}},
         false,
         "25.03 A01",
         "/bp_1.xml and WPK version is : 25.03 A01"},
        {"name order ignoring case",
         {{"bp_3.xml", R"(<b><version value="3"/></b>)"}, {"BP_2.XML", R"(<b><version value="2"/></b>)"}},
         false,
         "2",
         "BP_2.XML"},
        {"no version",
         {{"bp_1.xml", "<bundle><name>x</name></bundle>"}},
         true,
         "unchanged",
         "version field is empty in xml file"},
        {"malformed",
         {{"bp_1.xml", "<bundle><version value="}},
         true,
         "unchanged",
         "Failed to read the contents of file"},
    };
    for (const auto& row : rows) {
        // The directory is rebuilt for each row, as a description left behind could come first in
        // name order and be read in place of the row's own.
        std::filesystem::remove_all(source);
        nuvtest::makeDirs(source);
        for (const auto& file : row.files) {
            nuvtest::writeFile(source + "/" + file.first, file.second);
        }
        m_syslog.clear();
        auto xup = adapter();
        QString version = QStringLiteral("unchanged");
        EXPECT_EQ(xup->getBundleVersion(version), row.answer) << row.what;
        EXPECT_EQ(s(version), row.version) << row.what;
        EXPECT_TRUE(logged(row.message)) << row.what << "\n" << logText();
        // Narrower than the failure above: a malformed description or one without a version fails
        // too, but is not missing. The expectation looks at the first file, so every row needs at
        // least one.
        EXPECT_EQ(CZQXUPAdapter::isBundleXmlMissing(q(source)), row.files.front().first == "readme.txt") << row.what;
    }
}

TEST_F(XupAdapterTest, JournalFilesGoFromTheWholeTree)
{
    const std::string temp = nuvtest::path("/tmp/ZQXUP");
    nuvtest::makeDirs(temp);
    EXPECT_TRUE(CZQXUPAdapter::removeDatabaseJournalFiles(q(temp))) << "nothing to remove";
    // Covers both suffixes, upper and lower case and three directory depths. The last two names
    // must survive: the database itself, whose name is the journal's without the suffix, and an
    // unrelated file.
    for (const char* file :
         {"/BaselineDB.pdb-wal", "/a/BaselineDB.PDB-SHM", "/a/b/x.pdb-wal", "/a/b/x.pdb", "/a/b/keep.txt"}) {
        nuvtest::writeFile(temp + file, "j");
    }
    // A link out of the tree is not followed.
    nuvtest::writeFile(nuvtest::path("/elsewhere/y.pdb-wal"), "j");
    std::filesystem::create_directory_symlink(nuvtest::path("/elsewhere"), temp + "/a/out");
    EXPECT_TRUE(CZQXUPAdapter::removeDatabaseJournalFiles(q(temp)));
    for (const char* file : {"/BaselineDB.pdb-wal", "/a/BaselineDB.PDB-SHM", "/a/b/x.pdb-wal"}) {
        EXPECT_FALSE(nuvtest::exists(temp + file)) << file;
    }
    EXPECT_TRUE(nuvtest::exists(temp + "/a/b/x.pdb"));
    EXPECT_TRUE(nuvtest::exists(temp + "/a/b/keep.txt"));
    // Its name matches the pattern, so it would be gone if the walk had entered the linked
    // directory.
    EXPECT_TRUE(nuvtest::exists(nuvtest::path("/elsewhere/y.pdb-wal")));
}

TEST_F(XupAdapterTest, UpdateManagerFilesArePresentInAnyLetterCase)
{
    const std::string dir = nuvtest::path("/opt/nuv/copy");
    // Some names are deliberately in upper case. The files are empty, which is enough because the
    // check is about presence, not content.
    for (const char* file : {"/zqoncfg", "/x64/XUP_BIN_X64", "/libzqoncfg64.so", "/x64/xup_service_x64",
                             "/gatherlogs.sh", "/x64/rest/ombrixrest", "/x64/ombrixrest_tunl.so", "/redfish.conf"}) {
        nuvtest::writeFile(dir + file, "");
    }
    CZQXUPAdapter xup(q(dir), q(source), &facade(), false, true);
    EXPECT_EQ(xup.compareZQXUPFiles(), 0);
    // One missing file is enough to turn the answer from 0 to 1, and the log names it.
    std::filesystem::remove(dir + "/redfish.conf");
    EXPECT_EQ(xup.compareZQXUPFiles(), 1);
    EXPECT_TRUE(logged("XUP Files : redfish.conf"));
    EXPECT_EQ(CZQXUPAdapter(q(dir), q(source), &facade(), false, false).compareZQXUPFiles(), 1)
        << "the older naming's program is missing";
}

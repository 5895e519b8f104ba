// "nuv -stage" and "-set" against names another local account made first in the system
// temporary directory, which every account may write: the default staging directory's
// name as that account's link, and the update manager's temporary report directory as
// that account's, holding a report that nothing needs installing. Neither is ever taken.
#include "stagehost.h"

#include "frozendirectory.h"
#include "nuvtest.h"
#include "xupstandin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nuvtest::Baseline;
using stagehost::StageHost;

namespace {

const uid_t kOther = 65534;
const char kRootsFile[] = "* * * * * /usr/sbin/backup\n";
const char kNothingToInstall[] = "<?xml version=\"1.0\"?>\n<combinedreport><updatetobeappliedreport><system>"
                                 "</system></updatetobeappliedreport></combinedreport>\n";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

mode_t modeOf(const std::string& path)
{
    struct stat found = {};
    return ::lstat(path.c_str(), &found) == 0 ? found.st_mode & 07777 : 0;
}

// Without white space: the logger cuts long messages into lines at blanks.
std::string squeezed(std::string text)
{
    text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
               text.end());
    return text;
}

// How many of the log's ERROR entries hold the text.
size_t errorsNaming(const std::string& log, const std::string& part)
{
    size_t count = 0;
    size_t at = 0;
    while ((at = log.find("[ERROR] ::", at)) != std::string::npos) {
        const size_t end = log.find("\n[", at + 1);
        count +=
            contains(squeezed(log.substr(at, end == std::string::npos ? std::string::npos : end - at)), squeezed(part))
                ? 1
                : 0;
        at = end == std::string::npos ? log.size() : end;
    }
    return count;
}

// Root's empty spool directory elsewhere on the host (0700), and another account's link
// to it at the temporary directory's default staging name.
std::string linkToRootsSpool()
{
    const std::string spool = nuvtest::path("/var/spool/cron/crontabs");
    nuvtest::makeDirs(spool, 0700);
    ::chmod(spool.c_str(), 0700);
    const std::string name = nuvtest::path("/tmp/stagingdirectory");
    fs::remove_all(name);
    fs::create_directory_symlink(spool, name);
    if (::lchown(name.c_str(), kOther, kOther) != 0) {
        ADD_FAILURE() << "lchown failed";
    }
    return spool;
}

bool stageRunStarted()
{
    for (const nuvtest::xup::Call& call : nuvtest::xup::calls()) {
        if (call.get("operation") == "stage") {
            return true;
        }
    }
    return false;
}

// What another account does in the shared temporary directory while the update manager
// runs: its own report directory with a report that nothing needs installing. A child
// process with that account's ids, inside the root's temporary directory (the root itself
// is root's alone). Answers whether it got its report in.
bool anotherAccountPlantsAReport()
{
    const std::string temp = nuvtest::path("/tmp");
    const pid_t child = ::fork();
    if (child == 0) {
        const bool planted = ::chdir(temp.c_str()) == 0 && ::setgid(kOther) == 0 && ::setuid(kOther) == 0 &&
                             (::mkdir("ZQXUP", 0777) == 0 || errno == EEXIST) &&
                             (::mkdir("ZQXUP/localhost", 0777) == 0 || errno == EEXIST);
        const int fd =
            planted ? ::open("ZQXUP/localhost/XUP_Combined_Report_1.xml", O_WRONLY | O_CREAT | O_EXCL, 0644) : -1;
        const bool written = fd >= 0 && ::write(fd, kNothingToInstall, sizeof(kNothingToInstall) - 1) > 0;
        ::_exit(written ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

// Another account's link at the default's name, leading to root's empty 0700 spool: the
// stage fails on the cleaner's road, twice, and neither run follows it, makes the spool
// anew, stages into it or empties what root put there in between.
TEST(ForeignNames, AnotherAccountsLinkAtTheDefaultStagingNameIsNeverFollowed)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "another account's link cannot be made here";
    }
    StageHost host;
    host.useImage(false, Baseline::Options());
    const std::string spool = linkToRootsSpool();
    host.patchStatus(R"({"StagingDirectory":"/tmp/stagingdirectory"})");
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        host.patchSettings(R"({"RequestStatus":"Pending"})");
        const nuvtest::E2eHost::Run stage = host.stage();
        EXPECT_EQ(stage.exitCode, 1) << stage.console;
        const Json::Value settings = host.page(stagehost::kSettingsPage);
        EXPECT_EQ(settings["RequestStatus"].asString(), "StageFailed") << stage.console;
        EXPECT_EQ(settings["MessageID"].asString(), "ClearStagingFailed");
        EXPECT_TRUE(contains(stage.console, "Could not clear the staging directory. Staging failed")) << stage.console;
        EXPECT_EQ(errorsNaming(stage.log, "/tmp/stagingdirectory"), 1u) << stage.log;
        EXPECT_EQ(errorsNaming(stage.log, "is a link of another account"), 1u) << stage.log;
        EXPECT_TRUE(fs::is_symlink(nuvtest::path("/tmp/stagingdirectory")));
        EXPECT_EQ(modeOf(spool), 0700u);
        EXPECT_EQ(nuvtest::entriesOf(spool), run == 1 ? std::vector<std::string>{} : std::vector<std::string>{"root"})
            << "nothing staged into it, nothing taken from it";
        // Root's own use of its spool goes on meanwhile.
        nuvtest::writeFile(spool + "/root", kRootsFile, 0600);
    }
    EXPECT_EQ(nuvtest::readFile(spool + "/root"), kRootsFile);
}

// A move to the default's name while packages are staged would copy them through that
// account's link.
TEST(ForeignNames, AMoveToAnotherAccountsLinkIsRefused)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "another account's link cannot be made here";
    }
    StageHost host;
    nuvtest::writeFile(host.stagingPath() + "/alpha-1.0-1.noarch.rpm", "package");
    nuvtest::writeFile(host.stagingPath() + "/.nuvstaging", "");
    host.patchStatus(R"({"StagingDirectory":"/opt/nuv/tmp/stagingdirectory"})");
    host.patchSettings(R"({"RequestStatus":"Staged"})");
    const std::string spool = linkToRootsSpool();
    const nuvtest::E2eHost::Run run = host.run({"-set", "stagingdirectory=/tmp/stagingdirectory"});
    EXPECT_TRUE(contains(run.console, "Failed to set StagingDirectory: Target directory is not allowed"))
        << run.console;
    EXPECT_TRUE(nuvtest::entriesOf(spool).empty()) << "nothing copied through the link";
    EXPECT_EQ(modeOf(spool), 0700u);
    EXPECT_EQ(host.page(stagehost::kStatusPage)["StagingDirectory"].asString(), "/opt/nuv/tmp/stagingdirectory");
    EXPECT_TRUE(fs::exists(host.stagingPath() + "/alpha-1.0-1.noarch.rpm"));
}

// The update manager found three packages to install but wrote its report nowhere the
// program may read it; another account's report in the temporary report directory says
// nothing is needed. The offline stage must not end "up-to-date" on that report.
struct ReportRow
{
    const char* name;
    bool planted;
};

void PrintTo(const ReportRow& row, std::ostream* out)
{
    *out << row.name;
}

class ForeignReport : public ::testing::TestWithParam<ReportRow>
{
};

TEST_P(ForeignReport, NeverDecidesAnOfflineStage)
{
    const ReportRow& row = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "another account's directory cannot be made here";
    }
    StageHost host;
    host.useImage(false, Baseline::Options());
    // As the host's own is: every account may make a name there.
    ASSERT_EQ(::chmod(nuvtest::path("/tmp").c_str(), 01777), 0);
    nuvtest::xup::setState("stage", "combined-copies", "0");
    std::unique_ptr<nuvtest::FrozenDirectory> frozen;
    const std::string shared = nuvtest::path("/tmp/ZQXUP");
    if (row.planted) {
        // Made while the update manager runs, after the program's removal.
        nuvtest::xup::setState("stage", "steps", "await planted\n");
    } else {
        // Made before, in a way no removal of the program undoes (the immutable
        // attribute), so that its name is there again when the program makes its own.
        nuvtest::writeFile(shared + "/localhost/XUP_Combined_Report_1.xml", kNothingToInstall);
        for (const std::string& owned :
             {shared, shared + "/localhost", shared + "/localhost/XUP_Combined_Report_1.xml"}) {
            ASSERT_EQ(::chown(owned.c_str(), kOther, kOther), 0);
        }
        frozen.reset(new nuvtest::FrozenDirectory(shared + "/localhost"));
        if (!frozen->frozen()) {
            GTEST_SKIP() << "the immutable attribute cannot be set here";
        }
    }
    std::thread other;
    bool plantedIn = false;
    if (row.planted) {
        other = std::thread([&plantedIn] {
            (void)nuvtest::waitUntil(stageRunStarted, 200000);
            plantedIn = anotherAccountPlantsAReport();
            nuvtest::xup::openGate("planted");
        });
    }
    const nuvtest::E2eHost::Run run = host.stage();
    if (other.joinable()) {
        other.join();
    }
    frozen.reset();
    EXPECT_EQ(run.exitCode, 1) << run.console;
    const Json::Value settings = host.page(stagehost::kSettingsPage);
    EXPECT_EQ(settings["RequestStatus"].asString(), "StageFailed") << run.console;
    EXPECT_EQ(settings["MessageID"].asString(), "XUPInventoryFailed");
    EXPECT_FALSE(contains(run.console, "the server is up-to-date")) << run.console;
    EXPECT_FALSE(contains(run.console, "No applicable components found")) << run.console;
    if (row.planted) {
        EXPECT_FALSE(plantedIn) << "the program's own directory keeps other accounts out";
    } else {
        EXPECT_EQ(errorsNaming(run.log, "/tmp/ZQXUP is not made: the name is taken again"), 1u) << run.log;
        EXPECT_EQ(errorsNaming(run.log, "belongs to another account (uid 65534)"), 1u) << run.log;
    }
}

INSTANTIATE_TEST_SUITE_P(StageRun, ForeignReport,
                         ::testing::Values(ReportRow{"MadeWhileTheUpdateManagerRuns", true},
                                           ReportRow{"ThereAgainAfterTheRemoval", false}),
                         [](const ::testing::TestParamInfo<ReportRow>& info) { return std::string(info.param.name); });

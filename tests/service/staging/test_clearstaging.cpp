// The staging cleaner through the real facade against the simulated controller, on real
// directories in the case's root, and "CLEARSTAGING" run by the installed program.
#include "cclearstagingdirectorycommandexecutor.h"
#include "stagingtest.h"

#include "apptokenfile.h"
#include "cnuvappidentity.h"
#include "e2ehost.h"
#include "jsontext.h"
#include "namespacename.h"
#include "setkey.h"

#include <algorithm>
#include <filesystem>

#include <unistd.h>

using controllertest::kSettingsPage;
using controllertest::kStatusPage;
using stagingtest::q;
using stagingtest::s;

namespace {

namespace fs = std::filesystem;

// The path as the settings hold it. On disk the tests reach it through nuvtest::path, which
// staged() applies.
const char kStaging[] = "/opt/nuv/tmp/stagingdirectory";
const char kCleared[] = "Cleared Staging directory\n";
const char kFailed[] = "Failed to clear staging directory\n";

class ClearStaging : public stagingtest::StagingTest
{
protected:
    // The request state and the staging directory in both copies of the pages.
    void setPages(const std::string& state, const std::string& staging)
    {
        // The request state and the directory live in different namespaces, so both are set before
        // a cleaner runs. A failed ASSERT leaves this helper alone, and the calling test goes on.
        ASSERT_EQ(facade().setString(NamespaceName::Settings, QStringLiteral("RequestStatus"), q(state)), 0);
        ASSERT_EQ(facade().setString(NamespaceName::ZQNUV, QStringLiteral("StagingDirectory"), q(staging)), 0);
    }
    // Runs a cleaner built as the factory builds it; answers its result, console in printed.
    int clear(bool companion, bool taskQueue, std::string& printed)
    {
        CClearStagingDirectoryCommandExecutor cleaner(false, false, &facade(), companion, taskQueue);
        // The tests expect 0 or 1, so -1 shows up as a failure if execute() never gave its answer.
        int result = -1;
        printed = nuvtest::captureStdout([&] { result = cleaner.execute(); });
        return result;
    }
    static void fill(const std::string& dir)
    {
        // A plain file, a file one level down and a hidden file three levels down: emptying has to
        // recurse and has to include names that start with a dot.
        nuvtest::writeFile(dir + "/xup_bin_x64", "x");
        nuvtest::writeFile(dir + "/x64/lib.so", "l");
        nuvtest::writeFile(dir + "/pkg_conf/deep/er/.hidden", "h");
    }
    // Emptied by the cleaner: nothing left but the program's marker.
    static bool cleared(const std::string& dir)
    {
        // The whole listing is compared, so one leftover entry is enough to fail. symlink_status
        // looks at the marker itself, so a link to a regular file does not pass as the marker.
        return nuvtest::entriesOf(dir) == std::vector<std::string>{".nuvstaging"} &&
               fs::is_regular_file(fs::symlink_status(dir + "/.nuvstaging"));
    }
    std::string staged() const { return nuvtest::path(kStaging); }
};

} // namespace

TEST_F(ClearStaging, TheRequestStateDecidesForEachWayTheCleanerIsBuilt)
{
    // The order of these configs is the index into Row::allowed, so a config added or moved here
    // changes the columns of every row below.
    struct Config
    {
        const char* name;
        bool companion;
        bool taskQueue;
    } configs[] = {{"CLEARSTAGING", false, false}, {"companion", true, false}, {"task-queue companion", true, true}};
    // The states fall into three groups. Idle, failed, activated or empty states let each cleaner
    // run. "Staged" stops just the plain one, and a running stage or install leaves the task-queue
    // companion alone able to clear. The rows "staged" and "STAGING" show that letter case does
    // not matter.
    struct Row
    {
        const char* state;
        bool allowed[3]; // by config
    } rows[] = {
        {"Idle", {true, true, true}},
        {"Pending", {true, true, true}},
        {"StageFailed", {true, true, true}},
        {"Activated", {true, true, true}},
        {"", {true, true, true}},
        {"Staged", {false, true, true}},
        {"staged", {false, true, true}},
        {"Staging", {false, false, true}},
        {"STAGING", {false, false, true}},
        {"Installing", {false, false, true}},
        {"installedpendingreboot", {false, false, true}},
    };
    for (const Row& row : rows) {
        setPages(row.state, kStaging);
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE(std::string(row.state) + " / " + configs[c].name);
            // Filled anew for each config, since the one before may have emptied the directory,
            // and a refusal can only be seen on files that are there.
            fill(staged());
            std::string printed;
            const int result = clear(configs[c].companion, configs[c].taskQueue, printed);
            EXPECT_EQ(result, row.allowed[c] ? 0 : 1);
            // The refusal repeats the state in the spelling it was stored with, so "STAGING" is
            // printed as "STAGING" although it is judged like "Staging".
            EXPECT_EQ(printed, row.allowed[c] ? std::string(kCleared)
                                              : "Current deploy status is " + std::string(row.state) +
                                                    ". Staging directory cannot be cleared in this state\n");
            // This checks both directions: an allowed run leaves the marker alone, and a refused
            // run leaves files behind, which makes cleared() false.
            EXPECT_EQ(cleared(staged()), row.allowed[c]);
        }
        EXPECT_EQ(s(facade().getString(NamespaceName::Settings, QStringLiteral("RequestStatus"))), row.state)
            << "the cleaner writes no request state";
    }
}

TEST_F(ClearStaging, AMissingDirectoryIsToldAndNotCreated)
{
    // There is nothing to empty, which counts as success: the result is 0, but the console names
    // the directory instead of printing kCleared.
    setPages("Idle", "/opt/nuv/tmp/none");
    std::string printed;
    EXPECT_EQ(clear(false, false, printed), 0);
    EXPECT_EQ(printed, "Clear staging: Staging directory /opt/nuv/tmp/none does not exist\n");
    EXPECT_FALSE(nuvtest::exists(nuvtest::path("/opt/nuv/tmp/none")));
}

TEST_F(ClearStaging, TheBrandedDirectoryMovesToTheWorkDirectoryEvenWhenStoringItFails)
{
    const std::string branded = nuvtest::path("/opt/zq/zqnuv/stagingdirectory");
    // The old directory gets a file of its own, so emptying the wrong one of the two directories
    // would be noticed.
    nuvtest::writeFile(branded + "/old.rpm", "old");
    struct Row
    {
        const char* name;
        bool controllerFails;
        bool localStoreFails;
    } rows[] = {{"stored", false, false}, {"controller refuses", true, false}, {"local store refuses", false, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The setting is spelt in another letter case than the directory on disk, so the branded
        // path has to be recognised without regard to case. It is set before any fault, because
        // these writes must reach both copies.
        setPages("Idle", "/OPT/zq/ZQNUV/StagingDirectory");
        fill(staged());
        m_syslog.clear();
        if (row.controllerFails) {
            // From here the simulated controller answers a PATCH of the status page with 500, so
            // the new path can reach the local store but not the page.
            fault(std::string(R"({"uri":")") + kStatusPage + R"(","method":"PATCH","status":500,"count":20})");
        }
        std::unique_ptr<stagingtest::FrozenDirectory> frozen;
        if (row.localStoreFails) {
            // The local store is made unwritable for as long as this object lives, so it has to
            // outlive the call of clear() below.
            frozen = std::make_unique<stagingtest::FrozenDirectory>(nuvtest::path("/opt/nuv/vital"));
            // Setting the attribute can be refused to the account that runs the tests. The row is
            // then left out rather than failed.
            if (!frozen->frozen()) {
                std::cout << "skipped: the immutable attribute cannot be set here\n";
                continue;
            }
        }
        std::string printed;
        EXPECT_EQ(clear(false, false, printed), 0) << logText();
        // Thawed, and the faults dropped, before the pages are read and before the next row's
        // setPages has to write again.
        frozen.reset();
        sim().clearFaults();
        EXPECT_EQ(printed, kCleared);
        // The work directory is the one emptied, although the setting named the branded one when
        // the cleaner started.
        EXPECT_TRUE(cleared(staged()));
        EXPECT_TRUE(logged("The new staging directory is: /opt/nuv/tmp/stagingdirectory"));
        // Compared as two booleans: the message must appear when the local store fails and must be
        // absent in the other rows, a refusing controller included.
        EXPECT_EQ(logged("Failed to update the new staging directory in RVX"), row.localStoreFails);
        // The two copies can end up different. With a refusing controller the facade answers the
        // new path while the page keeps the old one; with a refusing local store it is the other
        // way round. Neither failure stops the clearing.
        EXPECT_EQ(s(facade().getString(NamespaceName::ZQNUV, QStringLiteral("StagingDirectory"))),
                  row.localStoreFails ? "/OPT/zq/ZQNUV/StagingDirectory" : kStaging);
        EXPECT_EQ(page(kStatusPage)["StagingDirectory"].asString(),
                  row.controllerFails ? "/OPT/zq/ZQNUV/StagingDirectory" : kStaging);
        EXPECT_EQ(nuvtest::readFile(branded + "/old.rpm"), "old") << "the old directory stays as it is";
    }
}

TEST_F(ClearStaging, EmptyingRemovesLinksAndNeverFollowsThem)
{
    const std::string outside = nuvtest::path("/data/outside");
    nuvtest::writeFile(outside + "/keep.txt", "keep");
    const std::string linkedStage = nuvtest::path("/data/stage");
    nuvtest::writeFile(linkedStage + "/pkg.rpm", "p");
    // The marker makes this directory the program's own, which the second half needs: without it a
    // directory holding just pkg.rpm would be refused.
    nuvtest::writeFile(linkedStage + "/.nuvstaging", "an earlier stage's");
    fill(staged());
    fs::create_symlink(outside + "/keep.txt", staged() + "/x64/file-link");
    // A removal that went through this link would delete keep.txt in the outside directory.
    fs::create_symlink(outside, staged() + "/pkg_conf/dir-link");

    setPages("Idle", kStaging);
    std::string printed;
    ASSERT_EQ(clear(false, false, printed), 0);
    EXPECT_TRUE(cleared(staged())) << "nested trees and hidden files go, the directory stays";
    EXPECT_EQ(nuvtest::readFile(outside + "/keep.txt"), "keep") << "a link's target stays";

    // A staging directory that is itself a link is emptied where it leads.
    fs::create_symlink(linkedStage, nuvtest::path("/opt/nuv/tmp/linked"));
    setPages("Idle", "/opt/nuv/tmp/linked");
    ASSERT_EQ(clear(false, false, printed), 0);
    EXPECT_EQ(printed, kCleared);
    // The link stays in place and only the contents of the directory it leads to are removed.
    EXPECT_TRUE(fs::is_symlink(nuvtest::path("/opt/nuv/tmp/linked")));
    EXPECT_TRUE(cleared(linkedStage));
}

// Whose directory the cleaner empties: the program's own (the default ones, a marked one,
// an empty one it adopts, one holding what an earlier stage left) is emptied and keeps or
// gets the marker; anybody else's is left as it is, with the failure and one ERROR that
// names it and says why. The temporary directory's default name is anybody's to take
// first: taken as a link or by another account, it is judged like any other directory.
TEST_F(ClearStaging, OnlyTheProgramsOwnDirectoryIsEmptied)
{
    const char* notOurs = "is not cleared: not this program's";
    // Another account's id, used to give a directory away; the row that uses it is skipped where
    // chown is not permitted.
    const uid_t nobody = 65534;
    // The last two members have defaults, so most rows stop at the refusal. A row with an owner
    // must also spell out linkTo, as nullptr, because the values are given by position.
    struct Row
    {
        const char* name;
        const char* directory;
        std::vector<std::string> files; // below the directory; "@name" a link to a marker elsewhere
        const char* refusal;            // why it is not cleared; nullptr: cleared
        const char* linkTo = nullptr;   // the directory is a link to this one, which holds the files
        uid_t owner = ::geteuid();      // of the directory
    } rows[] = {
        {"the default one", kStaging, {"xup_bin_x64", "x64/lib.so"}, nullptr},
        {"the default one in the temporary directory", "/tmp/stagingdirectory", {"a.rpm"}, nullptr},
        {"the default one spelt otherwise", "/tmp//stagingdirectory/", {"a.rpm"}, nullptr},
        {"the temporary directory's default name linked to a virtual machine",
         "/tmp/stagingdirectory",
         {"vm3-flat.vmdk", "vm3.vmx"},
         notOurs,
         "/vmfs/volumes/datastore1/vm3"},
        {"the temporary directory's default name linked to a marked directory",
         "/tmp/stagingdirectory",
         {".nuvstaging", "a.rpm"},
         nullptr,
         "/vmfs/volumes/datastore1/nuvstage2"},
        {"the temporary directory's default name taken by another account",
         "/tmp/stagingdirectory",
         {"report.txt"},
         notOurs,
         nullptr,
         nobody},
        {"the work directory's default reached through a link",
         "/vmfs/volumes/datastore1/via",
         {"a.rpm"},
         notOurs,
         kStaging},
        {"marked", "/vmfs/volumes/datastore1/nuvstage", {".nuvstaging", "a.rpm", "a_conf/x.xml"}, nullptr},
        {"empty, so adopted", "/vmfs/volumes/datastore1/fresh", {}, nullptr},
        {"an earlier stage's input file", "/vmfs/volumes/datastore1/s1", {"stageinputfile.txt", "a.rpm"}, nullptr},
        {"an earlier stage's combined report", "/vmfs/volumes/datastore1/s2", {"XUP_Combined_Report_1.xml"}, nullptr},
        {"the older naming's combined report", "/vmfs/volumes/datastore1/s3", {"ZQXUP_Combined_Report.xml"}, nullptr},
        {"a virtual machine", "/vmfs/volumes/datastore1/vm1", {"vm1-flat.vmdk", "vm1.vmx"}, notOurs},
        {"the host's package database", "/var/lib/rpm", {"Packages", "Index.db"}, notOurs},
        {"hidden files only", "/home/admin", {".ssh/authorized_keys"}, notOurs},
        {"a marker that is a link", "/vmfs/volumes/datastore1/vm2", {"vm2.vmx", "@.nuvstaging"}, notOurs},
        {"the work directory", "/opt/nuv/tmp", {"worklog.txt", "ondemand.lock"}, "is a system directory"},
    };
    // A regular file for the "@" entries to lead to, so the link is refused for being a link and
    // not for being broken.
    nuvtest::writeFile(nuvtest::path("/data/marker"), "a marker elsewhere");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string dir = nuvtest::path(row.directory);
        // Several rows use the same /tmp path, and create_symlink fails where something already
        // exists. If the path is a link from an earlier row, remove_all takes the link and not
        // what it leads to.
        if (row.linkTo != nullptr || row.owner != ::geteuid()) {
            fs::remove_all(dir);
        }
        if (row.linkTo != nullptr) {
            // The target is made afresh as well. The row that links to kStaging would otherwise
            // find what the first row left there.
            fs::remove_all(nuvtest::path(row.linkTo));
            nuvtest::makeDirs(nuvtest::path(row.linkTo));
            fs::create_symlink(nuvtest::path(row.linkTo), dir);
        }
        nuvtest::makeDirs(dir);
        // Must come before the row's files are written: a leftover marker would make the directory
        // count as the program's, while the rows that want one list it among their files. Nothing
        // happens if it is absent.
        fs::remove(fs::path(dir) / ".nuvstaging"); // an earlier row's clearing left it
        // Just the directory changes hands; the files written below still belong to the account
        // running the test. The refusal therefore rests on the owner of the directory.
        if (row.owner != ::geteuid() && ::chown(dir.c_str(), row.owner, row.owner) != 0) {
            std::cout << "skipped: a directory of another account cannot be made here\n";
            continue;
        }
        for (const std::string& file : row.files) {
            // "@.nuvstaging" becomes a link called .nuvstaging, because substr(1) drops the "@".
            if (file[0] == '@') {
                fs::create_symlink(nuvtest::path("/data/marker"), dir + "/" + file.substr(1));
            } else {
                nuvtest::writeFile(dir + "/" + file, "x");
            }
        }
        setPages("Idle", row.directory);
        m_syslog.clear();
        std::string printed;
        EXPECT_EQ(clear(false, false, printed), row.refusal == nullptr ? 0 : 1);
        // The console tells only that it failed. The reason is looked for in the log further down.
        EXPECT_EQ(printed, row.refusal == nullptr ? kCleared : kFailed);
        if (row.refusal == nullptr) {
            EXPECT_TRUE(cleared(dir));
            continue;
        }
        for (const std::string& file : row.files) {
            // symlink_status is asked so that an "@" entry counts as present by the link itself,
            // whatever it leads to.
            EXPECT_TRUE(fs::exists(fs::symlink_status(dir + "/" + (file[0] == '@' ? file.substr(1) : file)))) << file;
        }
        // The log names the directory as the setting spells it, without the root that the test
        // adds on disk.
        EXPECT_TRUE(logged(std::string("Staging directory ") + row.directory + " is not cleared")) << logText();
        EXPECT_TRUE(logged(row.refusal)) << logText();
        EXPECT_EQ(fs::is_symlink(dir), row.linkTo != nullptr) << "a link stays a link";
    }
}

TEST_F(ClearStaging, ASystemDirectoryIsNeverEmptied)
{
    nuvtest::writeFile(nuvtest::path("/etc/passwd"), "root:x:0:0::/root:/bin/sh\n");
    fs::create_symlink(nuvtest::path("/etc"), nuvtest::path("/opt/nuv/tmp/etc-link"));
    // The root itself, a directory directly below it, and a link in the work directory that leads
    // to that directory: the last must be judged by where it ends and not by where it lies.
    for (const char* directory : {"/", "/etc", "/opt/nuv/tmp/etc-link"}) {
        SCOPED_TRACE(directory);
        setPages("Idle", directory);
        m_syslog.clear();
        std::string printed;
        EXPECT_EQ(clear(false, false, printed), 1);
        EXPECT_EQ(printed, kFailed);
        EXPECT_TRUE(logged("is not cleared")) << logText();
        EXPECT_EQ(nuvtest::readFile(nuvtest::path("/etc/passwd")), "root:x:0:0::/root:/bin/sh\n");
        // For "/" the passwd check alone would miss a partial removal, so a second directory of
        // the root is looked for too.
        EXPECT_TRUE(nuvtest::exists(nuvtest::path("/opt/nuv/vital")));
    }
}

TEST(SelfUpdateStateKey, OnlyTheInternalStateKeysFollowTheSelfUpdateFlag)
{
    // Walks the keys by number, so it covers every key between the two named ones, and a key
    // inserted between them is tested without a change here.
    for (int key = SK_POLLINGINTERVALINMINUTES; key <= SK_UPDATESUBOPERATIONALLOWED; ++key) {
        // The state keys are one unbroken run plus SK_VERIFY. A new key placed inside the run is
        // expected to be a state key.
        const bool state = (key >= SK_OPERATIONREQUESTOR && key <= SK_BASELINEVERSION) || key == SK_VERIFY;
        EXPECT_EQ(isSelfUpdateStateKey(key, QStringLiteral("x"), true, false), state) << key;
        // With the third argument false and the fourth true, no key of the range is a state key,
        // those of the run included.
        EXPECT_FALSE(isSelfUpdateStateKey(key, QStringLiteral("x"), false, true)) << key;
    }
    // Key 0 with an empty name is outside the range tested above and is not a state key even with
    // the flag set.
    EXPECT_FALSE(isSelfUpdateStateKey(0, QString(), true, false));
}

// "CLEARSTAGING" as an administrator runs it: the staging directory emptied, and left
// alone while staged packages wait for their deploy.
TEST(ClearStagingCommand, RunsEndToEnd)
{
    nuvtest::E2eHost host;
    nuvtest::OmbrixSim& sim = host.sim();
    // The resources and the account have to be in place before host.run starts the program, which
    // talks to this simulator.
    sim.seed("/redfish/v1/Managers", R"({"Members":[]})");
    sim.seed("/redfish/v1/Managers/1", R"({"Id":"1"})");
    const std::string id = CNuvAppIdentity::appId();
    sim.control(R"({"cmd":"app-account-add","hostAppId":")" + id + R"(","hostAppName":")" + CNuvAppIdentity::appName() +
                R"(","token":")" + nuvtest::AppTokenFile::kSeedToken + R"("})");
    // The same id and token are registered with the simulator above and written to the local
    // record here, so the program's own record matches an account the controller knows.
    nuvtest::AppTokenFile::writeRecord({{id, nuvtest::AppTokenFile::kSeedToken}}, CNuvAppIdentity::secret());

    // Where a first run on this host publishes its staging directory.
    const std::string directory = nuvtest::path("/tmp/stagingdirectory");
    nuvtest::writeFile(directory + "/x64/xup_bin_x64", "x");
    nuvtest::E2eHost::Run run = host.run({"-clearstaging"});
    EXPECT_EQ(run.exitCode, 0) << run.console;
    // The run had no staging directory configured by the test, so it publishes one itself, here as
    // the full path below the test root.
    EXPECT_EQ(nuvtest::parseJson(sim.resource(kStatusPage))["body"]["StagingDirectory"].asString(), directory);
    // Compares the tail of the console. kCleared has 26 characters without its terminating zero,
    // so the last 26 are taken. The min keeps the subtraction from wrapping when less was printed:
    // the whole text is then compared, and the check fails instead of substr throwing.
    EXPECT_EQ(run.console.substr(run.console.size() - std::min(run.console.size(), sizeof(kCleared) - 1)), kCleared)
        << run.console;
    EXPECT_EQ(nuvtest::entriesOf(directory), std::vector<std::string>{".nuvstaging"})
        << "emptied, and still the program's";

    // The first run emptied the directory, so it needs a file again for the refusal to be visible.
    nuvtest::writeFile(directory + "/x64/xup_bin_x64", "x");
    // The state is changed at the controller alone, as no facade exists in this test, and the next
    // run has to pick it up from there. The option is also given in capitals this time, and both
    // spellings work.
    sim.patch(kSettingsPage, R"({"RequestStatus":"Staged"})");
    run = host.run({"-CLEARSTAGING"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.console.find("Current deploy status is Staged. Staging directory cannot be cleared in this state\n"),
              std::string::npos)
        << run.console;
    EXPECT_TRUE(nuvtest::exists(directory + "/x64/xup_bin_x64"));
}

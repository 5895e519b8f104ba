// "DEPLOYFINISH" as the factory builds it: the initialisation after an installation of
// the program, the wait for an update manager that outlived its starter, and the end of
// a self-update.
#include "cinstallfinishcommandexecutor.h"
#include "commandid.h"
#include "finishtest.h"
#include "jsontext.h"
#include "xupstandin.h"

#include <QProcess>

#include <filesystem>
#include <thread>

using namespace finishtest;

namespace {

// Runs the finish command against seeded status, settings and inventory pages and checks its
// answer, the pages it leaves, the console and the log. The first argument of pages() is what
// status() reads back, the second what setting() reads back. The command initialises first and
// answers 1 without its recovery file, so a test that wants the later steps has to leave that file
// before every run. After that the request state decides the path: an installation is waited for
// and its results are processed, a self-update ends in the inventory, and a queued update goes to
// the queue executor.
class DeployFinish : public FinishTest
{
protected:
    // An empty file is enough, since only its presence is needed. A complete initialisation
    // removes it, so loops that run the command repeatedly have to leave it again in each round.
    void leaveRecoveryFile() { nuvtest::writeFile(nuvtest::path(kRecoveryFile), ""); }
    // The process id goes into the page as a bare JSON number, and 0 stands for no id. The flag is
    // true by default so that a test can see the command set it back to "false".
    void installing(long pid, bool selfUpdate = true)
    {
        pages(R"({"ZQXUPPID":)" + std::to_string(pid) + R"(,"IsSelfUpdate":)" + (selfUpdate ? "true" : "false") + "}",
              R"({"RequestStatus":"Installing"})");
        leaveRecoveryFile();
    }
    // An own package entry and another one on the controller's inventory page.
    void inventory(const std::string& ownInstalled)
    {
        // The argument is spliced in as a whole JSON member with its trailing comma. An empty
        // string therefore leaves "InstalledVersion" out altogether, which is how a component that
        // was never installed is seeded.
        seed(controllertest::kInventoryPage,
             R"({"ComponentInventory":[{"ComponentFileName":"NUV_6.7.0_pkg.zip",)" + ownInstalled +
                 R"("VersionInBaseline":"6.7.0","DeploymentResult":"Pending"},)"
                 R"({"ComponentFileName":"fw.bin","InstalledVersion":"1.0","VersionInBaseline":"1.1",)"
                 R"("DeploymentResult":"Pending"}]})");
    }
    // Reads the page again on each call, so it shows what the command left there. Index 0 is the
    // program's own package and index 1 is fw.bin.
    Json::Value entry(int index) { return page(controllertest::kInventoryPage)["ComponentInventory"][index]; }
};

} // namespace

TEST_F(DeployFinish, OnlyAnInstallationOrASelfUpdateIsFinished)
{
    // A staged or scheduled request without a self-update in progress answers 1, the other states
    // answer 0. The "Activated" row shows that "InProgress" alone starts nothing: its status has
    // to come out as it went in.
    const struct
    {
        const char* state;
        const char* selfUpdateStatus;
        int answer;
    } rows[] = {
        {"Idle", "None", 0},   {"Activated", "InProgress", 0}, {"InstallFailed", "None", 0},
        {"Staged", "None", 1}, {"Scheduled", "Pending", 1},
    };
    for (const auto& row : rows) {
        pages(std::string(R"({"SelfUpdateStatus":")") + row.selfUpdateStatus + "\"}",
              std::string(R"({"RequestStatus":")") + row.state + "\"}");
        leaveRecoveryFile();
        // The log grows from run to run. Without clearing it, a line from an earlier row would
        // satisfy the checks of a later one.
        m_syslog.clear();
        const Run r = run(CMD_DEPLOYFINISH);
        EXPECT_EQ(r.answer, row.answer) << row.state;
        EXPECT_EQ(setting("RequestStatus"), row.state) << row.state;
        EXPECT_EQ(status("SelfUpdateStatus"), row.selfUpdateStatus) << row.state;
        EXPECT_TRUE(logged("update mode is detected as : 84")) << row.state << logText();
        EXPECT_FALSE(nuvtest::exists(nuvtest::path(kRecoveryFile))) << row.state;
    }
}

// The backup and the user configuration are optional, while the recovery file is not: alone it
// gives 0, and with none of the three files the answer is 1.
TEST_F(DeployFinish, TheInitialisationNeedsEveryImportAndTheRecoveryFile)
{
    // An imported file goes; a file the import rejects stays, and so does the recovery file.
    const char good[] = "[<POLLINGINTERVALINMINUTES>]\n30\n";
    // Differs from the accepted content only in the interval, 1 instead of 30, so it is the value
    // that gets the import rejected and not the format.
    const char bad[] = "[<POLLINGINTERVALINMINUTES>]\n1\n";
    const struct
    {
        const char* what;
        bool backup, user, recovery;
        const char* content;
        int answer;
    } rows[] = {
        {"nothing left", false, false, false, good, 1},
        {"the recovery file alone", false, false, true, good, 0},
        {"a settings backup", true, false, true, good, 0},
        {"a user configuration", false, true, true, good, 0},
        {"a rejected settings backup", true, false, true, bad, 1},
        {"a rejected user configuration", false, true, true, bad, 1},
    };
    for (const auto& row : rows) {
        for (const auto& [file, present] :
             {std::pair{kBackupFile, row.backup}, {kUserFile, row.user}, {kRecoveryFile, row.recovery}}) {
            // Each file is removed before it is seeded, because a rejected row leaves its files
            // behind and they would count as present in the next one.
            std::filesystem::remove(nuvtest::path(file));
            if (present) {
                // The recovery file gets the good content even in the rejected rows, so that their
                // answer of 1 can come only from the backup or the user configuration.
                nuvtest::writeFile(nuvtest::path(file), file == kRecoveryFile ? good : row.content);
            }
        }
        m_syslog.clear();
        const Run r = run(CMD_DEPLOYFINISH);
        EXPECT_EQ(r.answer, row.answer) << row.what;
        EXPECT_TRUE(logged("Performing the initialization related to installation")) << row.what;
        EXPECT_TRUE(logged("Performing provider registration")) << row.what;
        EXPECT_EQ(logged("Importing backup config"), row.backup) << row.what;
        EXPECT_EQ(logged("Importing user config"), row.user) << row.what;
        // A file is left over only if it was seeded and the command failed. For the rejected
        // backup that is true && 1 != 0, so it stays; for the accepted one it is true && 0 != 0,
        // so it is gone.
        EXPECT_EQ(nuvtest::exists(nuvtest::path(kBackupFile)), row.backup && row.answer != 0) << row.what;
        EXPECT_EQ(nuvtest::exists(nuvtest::path(kUserFile)), row.user && row.answer != 0) << row.what;
        EXPECT_EQ(nuvtest::exists(nuvtest::path(kRecoveryFile)), row.recovery && row.answer != 0) << row.what;
        // The rest of the command runs only after a complete initialisation.
        EXPECT_EQ(logged("update mode is detected as"), row.answer == 0) << row.what;
    }
}

TEST_F(DeployFinish, AnUpdateManagerThatIsGoneOrNeverNamedIsNotWaitedFor)
{
    QProcess ended;
    ended.start(QStringLiteral("true"), QStringList());
    ASSERT_TRUE(ended.waitForStarted(30000));
    // The id has to be read while the process is known to the QProcess object, which returns 0
    // once the process has finished.
    const long endedPid = ended.processId();
    ASSERT_TRUE(ended.waitForFinished(30000));
    // With an id of 0 the second row would silently repeat the first one.
    ASSERT_GT(endedPid, 0);
    const struct
    {
        const char* what;
        long pid;
        int answer;
        const char* state;
        const char* printed;
    } rows[] = {
        {"no process id", 0, 1, "Installing", "Invalid XUP pid found\n"},
        {"a process that ended", endedPid, 34, "InstalledPendingReboot", ""},
    };
    // Only the second row gets as far as these results, which turn the state into
    // "InstalledPendingReboot". Without a process id the command answers 1 and the state stays
    // "Installing".
    nuvtest::writeFile(nuvtest::path(kInstallDetails), installDetails(1));
    for (const auto& row : rows) {
        installing(row.pid);
        m_syslog.clear();
        const Run r = run(CMD_DEPLOYFINISH);
        EXPECT_EQ(r.answer, row.answer) << row.what << logText();
        EXPECT_EQ(setting("RequestStatus"), row.state) << row.what;
        EXPECT_EQ(r.console.find("Deployment in progress"), std::string::npos) << row.what;
        // The empty text of the second row is found at position 0 of any console output, so this
        // line checks something only for the row without a process id.
        EXPECT_NE(r.console.find(row.printed), std::string::npos) << row.what << r.console;
        EXPECT_EQ(status("IsSelfUpdate"), "false") << row.what;
        // The id is reset in both rows, whether or not it named a process, so a later finish does
        // not meet a stale one.
        EXPECT_EQ(facade().getInt(QStringLiteral("ZQNUV"), QStringLiteral("ZQXUPPID")), 0) << row.what;
    }
}

TEST_F(DeployFinish, ARunningUpdateManagerIsWaitedForWithDotsThenItsResultsCount)
{
    nuvtest::ScopedEnv scale("NUV_TIME_SCALE", "100");
    // The update manager ends once the finish has waited for it a few times, however
    // slowly the machine runs.
    const long pid = detachedDeployment("await waited\n", false);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(nuvtest::xup::isRunning(pid));
    // An earlier installation's staging directory carries its lock.
    nuvtest::makeDirs(nuvtest::path(kOldStaging));
    installing(pid);
    // run() does not return until the update manager ends, so the gate has to be opened from a
    // second thread. It is opened even if the three log lines do not appear within the minute,
    // which keeps a failing test from waiting for a gate that stays shut.
    std::thread release([this] {
        nuvtest::waitUntil([this] { return nuvtest::occurrences(logText(), "Waiting for XUP to exit") >= 3; }, 60000);
        nuvtest::xup::openGate("waited");
    });
    const Run r = run(CMD_DEPLOYFINISH);
    // Joined before the checks because the thread works on the fixture, and because destroying a
    // thread that is still joinable ends the whole test program.
    release.join();
    EXPECT_EQ(r.answer, 34) << logText();
    // The search also accepts more dots than these, since the number of waits before the process
    // is gone is not fixed.
    EXPECT_NE(r.console.find("Deployment in progress......"), std::string::npos) << r.console;
    EXPECT_NE(r.console.find(".\n"), std::string::npos) << "the dots end their line: " << r.console;
    EXPECT_TRUE(logged("Waiting for XUP to exit") && logged("XUP process finished"));
    EXPECT_EQ(setting("RequestStatus"), "InstalledPendingReboot");
    // Exactly one call is expected: the immutable attribute is taken off recursively, and from the
    // old staging directory only.
    EXPECT_EQ(nuvtest::sim::calls("chattr"),
              std::vector<std::vector<std::string>>({{"-R", "-i", nuvtest::path(kOldStaging)}}));
    EXPECT_TRUE(logged("zqnuv staging directory lock successfully removed"));
    EXPECT_EQ(facade().getInt(QStringLiteral("ZQNUV"), QStringLiteral("ZQXUPPID")), 0);
}

TEST_F(DeployFinish, AnUpdateManagerStillRunningAtTheLimitFailsTheInstallation)
{
    // The executor with a limit of half a minute of program time instead of six hours.
    struct ShortWait : CInstallFinishCommandExecutor
    {
        ShortWait(CNUVMetadataInterface* md, CRVXAdapter* ad, CRVXInterface* ni)
            : CInstallFinishCommandExecutor(false, false, md, ad, ni, {}, {}, {}, {}, {}, QStringLiteral("1"), false,
                                            false, false)
        {
            // Has to be set before execute() starts to wait. The subclass exists only to reach
            // this member.
            m_waitLimitMs = 30000;
        }
    };
    // The process must outlast execute(), because the last checks expect it to be still running.
    const long pid = detachedDeployment("sleep 0\n", true);
    ASSERT_GT(pid, 0);
    installing(pid, false);
    nuvtest::ScopedEnv scale("NUV_TIME_SCALE", "20");
    // Built directly and not through run(), which would use an executor with the normal limit.
    ShortWait executor(&facade(), controllerSide().adapter(), &controllerSide());
    int answer = -1;
    const std::string console = nuvtest::captureStdout([&] { answer = executor.execute(); });
    EXPECT_EQ(answer, 48) << logText();
    EXPECT_NE(console.find("Deployment in progress..."), std::string::npos) << console;
    // The wording is fixed: it names six hours although this executor gives up after 30000 ms.
    EXPECT_NE(console.find("XUP process is still running after 6 hour; timeout happened\n"), std::string::npos);
    EXPECT_NE(console.find("Deployment Failed\n"), std::string::npos);
    EXPECT_EQ(setting("RequestStatus"), "InstallFailed") << logText();
    EXPECT_EQ(setting("MessageID"), "ZQXUPDeploymentFailed");
    EXPECT_FALSE(logged("XUP process finished")) << "no results processed";
    EXPECT_TRUE(nuvtest::xup::isRunning(pid)) << "the update manager is left alone";
    // The id is cleared after a timeout too, although the process is still there, so another
    // finish would not wait for it again.
    EXPECT_EQ(facade().getInt(QStringLiteral("ZQNUV"), QStringLiteral("ZQXUPPID")), 0);
}

TEST_F(DeployFinish, ASelfUpdateEndsInTheOwnInventoryEntry)
{
    const struct
    {
        // The return code of the package installation, where "1" means success. "0" and text that
        // is no number both count as failure, the reverse of the usual exit code convention.
        const char* code;
        const char* installed; // the own entry's "InstalledVersion" member, or none
        int answer;
        const char* result;
        // On success the old "InstalledVersion" moves to "PreviousInstalledVersion", so 6.6.0
        // becomes 6.7.0 with 6.6.0 as the previous one, or "NotInstalled" if there was none. On
        // failure both are empty, even though 6.6.0 was seeded.
        const char* version;
        const char* previous;
    } rows[] = {
        {"1", R"("InstalledVersion":"6.6.0",)", 0, "Success", "6.7.0", "6.6.0"},
        {"1", "", 0, "Success", "6.7.0", "NotInstalled"},
        {"0", R"("InstalledVersion":"6.6.0",)", 1, "Failed", "", ""},
        {"x", R"("InstalledVersion":"6.6.0",)", 1, "Failed", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.code) + " " + row.installed);
        inventory(row.installed);
        pages(R"({"Mode":"autodeploy","IsSelfUpdate":true,"SelfUpdateStatus":"InProgress",)"
              R"("NUVCompName":"NUV_6.7.0_pkg.zip"})",
              R"({"RequestStatus":"Staged"})");
        leaveRecoveryFile();
        // Both files are staged so that the checks can tell removing the own package from emptying
        // the directory: fw.bin still belongs to the staged request.
        nuvtest::writeFile(staged("NUV_6.7.0_pkg.zip"), "package");
        nuvtest::writeFile(staged("fw.bin"), "firmware");
        m_syslog.clear();
        const Run r = run(CMD_DEPLOYFINISH, returnCode(row.code));
        EXPECT_EQ(r.answer, row.answer) << logText();
        EXPECT_EQ(entry(0)["DeploymentResult"].asString(), row.result);
        EXPECT_EQ(entry(0)["InstalledVersion"].asString(), row.version);
        EXPECT_EQ(entry(0)["PreviousInstalledVersion"].asString(), row.previous);
        EXPECT_EQ(entry(1)["DeploymentResult"].asString(), "Pending") << "another component";
        EXPECT_EQ(entry(1)["InstalledVersion"].asString(), "1.0");
        // The self-update counts as completed in the failed rows as well. The failure shows only
        // in the answer, the inventory entry and the log.
        EXPECT_EQ(status("SelfUpdateStatus"), "Completed");
        EXPECT_EQ(status("IsSelfUpdate"), "false");
        EXPECT_EQ(logged("NUV installation failed"), row.answer != 0);
        EXPECT_TRUE(logged("Mode is not ondemand; so exiting"));
        EXPECT_FALSE(nuvtest::exists(staged("NUV_6.7.0_pkg.zip")));
        EXPECT_TRUE(nuvtest::exists(staged("fw.bin")));
        EXPECT_EQ(setting("RequestStatus"), "Staged");
    }
}

TEST_F(DeployFinish, TheOwnPackageNameMustBeAPlainFileOfTheStagingDirectory)
{
    // The file that "../keep.zip" leads to from a directory directly below /opt/nuv/tmp. It must
    // survive the removal of the own package.
    const std::string outside = nuvtest::path("/opt/nuv/tmp/keep.zip");
    for (const char* name : {"", "../keep.zip"}) {
        SCOPED_TRACE(name);
        inventory(R"("InstalledVersion":"6.6.0",)");
        pages(std::string(R"({"Mode":"autodeploy","SelfUpdateStatus":"InProgress","NUVCompName":")") + name + "\"}",
              R"({"RequestStatus":"Scheduled"})");
        leaveRecoveryFile();
        nuvtest::writeFile(outside, "kept");
        EXPECT_EQ(run(CMD_DEPLOYFINISH).answer, 0);
        // An empty name takes no component for the program's own.
        EXPECT_EQ(entry(0)["DeploymentResult"].asString(), "Pending");
        // Neither name equals a "ComponentFileName" on the inventory page, so neither entry
        // receives a result.
        EXPECT_EQ(entry(1)["DeploymentResult"].asString(), "Pending");
        EXPECT_TRUE(nuvtest::exists(outside));
        // Joined to the directory's path, an empty name would stand for the directory itself.
        EXPECT_TRUE(nuvtest::exists(nuvtest::path(kStaging))) << "the staging directory itself stays";
    }
}

TEST_F(DeployFinish, AnOnDemandSelfUpdateResumesTheDeployment)
{
    inventory("");
    // "ondemand" is what makes the command carry on with the deployment. With "autodeploy", as in
    // the tests above, it stops after closing the self-update.
    pages(R"({"Mode":"ondemand","SelfUpdateStatus":"InProgress","NUVCompName":"NUV_6.7.0_pkg.zip"})",
          R"({"RequestStatus":"Staged"})");
    leaveRecoveryFile();
    const Run r = run(CMD_DEPLOYFINISH);
    // The deploy companion's own answer: it deploys the staged request, whose staging
    // directory holds no update manager here.
    EXPECT_EQ(r.answer, 79);
    EXPECT_NE(r.console.find("Deployment failed due to missing XUP files/components in the staging directory"),
              std::string::npos)
        << r.console;
    EXPECT_FALSE(logged("Mode is not ondemand; so exiting"));
}

TEST_F(DeployFinish, AQueuedUpdateInProgressGoesToTheQueueExecutorWithTheReturnCode)
{
    pages(R"({"OperationRequestor":"OS Administrator","Mode":"autodeploy"})",
          R"({"RequestStatus":"Installing","EnableOmbrixQueuedUpdates":true})");
    // Queued updates are enabled on the settings page, and this queue entry is in progress.
    // Together with the requestor they give mode 88, where the other tests see 84.
    setQueue(R"([{"State":"InProgress"}])");
    leaveRecoveryFile();
    const Run r = run(CMD_DEPLOYFINISH, returnCode("96"));
    EXPECT_TRUE(logged("update mode is detected as : 88")) << logText();
    EXPECT_TRUE(logged("ombrixqueuedupdate object creation successful"));
    EXPECT_FALSE(logged("Check for XUP PID")) << "no wait of its own";
    // The state is "Installing" and no process id is seeded, so the ordinary path would have
    // logged this line. Its absence shows that the queue executor took over.
    EXPECT_FALSE(logged("Invalid XUP pid found"));
}

// Running the update manager: exit codes, signals, hangs, time-outs, the environment and
// standard input, through the stand-in.
#include "xupadaptertest.h"

#include <filesystem>

using xupadaptertest::q;
using xupadaptertest::XupAdapterTest;

// One exit code feeds two independent mappings. Negative codes pair with their unsigned byte form,
// so -1 and 255 agree, as do -3 and 253. The number alone is ambiguous: 2, 4 and 252 all give 1,
// but the text separates "CommandFailed" from "Unknown".
TEST_F(XupAdapterTest, ExitCodesMapToRunResultsAndNodeStatus)
{
    const struct
    {
        int exitCode;
        int result;
        const char* status;
    } rows[] = {
        {0, 2, "Success"},        {1, 3, "SuccessRebootRequired"}, {2, 1, "Unknown"},
        {3, 4, "UptoDate"},       {252, 1, "CommandFailed"},       {253, 7, "FailedToRunComponent"},
        {254, 6, "BadParameter"}, {255, 5, "GeneralFailure"},      {-1, 5, "GeneralFailure"},
        {-2, 6, "BadParameter"},  {-3, 7, "FailedToRunComponent"}, {-4, 1, "CommandFailed"},
        {4, 1, "Unknown"},
    };
    auto xup = adapter();
    for (const auto& row : rows) {
        EXPECT_EQ(xup->validateCommandResponse(row.exitCode), row.result) << row.exitCode;
        EXPECT_EQ(xup->convertToRVXNodeStatus(row.exitCode), QLatin1String(row.status)) << row.exitCode;
    }
}

// Each row runs a real child process and compares the mapped result, not the raw code. A signal
// outranks the exit code: 3 alone gives 4, but 3 with SIGHUP gives 1.
TEST_F(XupAdapterTest, DeploymentRunsThroughTheStandIn)
{
    const struct
    {
        const char* exit;
        const char* signal;
        int result;
    } rows[] = {
        {"0", nullptr, 2},   {"1", nullptr, 3},   {"2", nullptr, 1},  {"3", nullptr, 4},
        {"253", nullptr, 7}, {"255", nullptr, 5}, {"3", "SIGHUP", 1}, // killed, not "up to date"
    };
    for (const auto& row : rows) {
        nuvtest::xup::setState("deploy", "exit", row.exit);
        // Written in rows without a signal too, so that the order of the rows does not matter.
        nuvtest::xup::setState("deploy", "signal", row.signal != nullptr ? row.signal : "");
        auto xup = adapter();
        ASSERT_EQ(checkVersion(*xup, "8.2.0"), 0);
        EXPECT_EQ(xup->install(), row.result) << row.exit << (row.signal ? row.signal : "");
        const auto call = lastCall();
        EXPECT_EQ(call.get("operation"), "deploy");
        EXPECT_EQ(call.get("stdin"), "open") << "key and line feed read, the pipe still open";
        EXPECT_EQ(call.get("cwd"), staging + "/x64");
        EXPECT_FALSE(call.has("XUP_ROOT") || call.has("ZQXUP_ROOT")) << "a deployment sets no root variable";
        // The logged number is the mapped one: exit code 0 appears as 2.
        EXPECT_TRUE(logged("XUP completed return code : " + std::to_string(row.result)));
    }
}

// Runs the same stage under both namings. The variable carries the directory given to the
// operation, and the other naming's variable must be absent, not merely empty.
TEST_F(XupAdapterTest, TheRootVariableOfTheNaming)
{
    for (const bool debranded : {true, false}) {
        auto xup = adapter(debranded);
        ASSERT_EQ(checkVersion(*xup, "8.2.0"), 0);
        EXPECT_EQ(runOperation(*xup, QStringLiteral("Stage"), 600000, q(source)), XupRunResult::Success);
        const auto call = lastCall();
        EXPECT_EQ(call.get("program"), debranded ? "xup_bin_x64" : "zqxup_bin_x64");
        EXPECT_EQ(call.get(debranded ? "XUP_ROOT" : "ZQXUP_ROOT"), source);
        EXPECT_FALSE(call.has(debranded ? "ZQXUP_ROOT" : "XUP_ROOT"));
    }
}

TEST_F(XupAdapterTest, AHangEndsWithItsTimeOutAndLeavesNothingRunning)
{
    nuvtest::xup::setState("", "hang", "");
    // A stage runs within the caller's budget.
    auto xup = adapter();
    EXPECT_EQ(runOperation(*xup, QStringLiteral("Stage"), 50000), XupRunResult::Failed);
    EXPECT_TRUE(logged("Timeout occurred = 50000"));
    EXPECT_TRUE(logged("Stopped File Watcher"));
    const auto pids = nuvtest::xup::recordedPids();
    // Ending the direct child is not enough, since the grandchild would live on; both process
    // numbers are recorded and checked.
    EXPECT_EQ(pids.size(), 2u) << "the hang and the grandchild it left";
    for (const long pid : pids) {
        // Polls because a killed process can remain visible for a moment.
        EXPECT_TRUE(nuvtest::waitUntil([pid] { return !nuvtest::xup::isRunning(pid); })) << pid;
    }
}

TEST_F(XupAdapterTest, AnOfflineDeploymentEndsAfterAnHour)
{
    // An hour in 3.6 seconds, but then the 30-second start has 30 ms: on a busy machine a
    // start may miss it, so a run that did not start is tried again. Nothing here reaches
    // the controller.
    nuvtest::ScopedEnv fast("NUV_TIME_SCALE", "1000");
    nuvtest::xup::setState("", "hang", "");
    // A missed start and a real time-out both answer Failed, so the log decides whether to try
    // again.
    for (int attempt = 0; attempt < 10 && !logged("Timeout occurred"); ++attempt) {
        EXPECT_EQ(adapter(true, true)->install(), XupRunResult::Failed);
    }
    // The log shows the nominal limit in milliseconds, not the shortened waiting time.
    EXPECT_TRUE(logged("Timeout occurred = 3600000"));
}

TEST_F(XupAdapterTest, StandardInputClosedByTheChildOrNoProgram)
{
    nuvtest::xup::setState("", "close-stdin", "");
    auto xup = adapter();
    // Writing to a pipe without a reader raises SIGPIPE, which by default ends the writing
    // process, here the test itself.
    EXPECT_EQ(xup->install(), XupRunResult::Success) << "the write into a closed pipe does not end the program";
    EXPECT_EQ(lastCall().get("stdin"), "closed-at-start");

    std::filesystem::remove_all(staging + "/x64");
    // Without this, the watcher message of the first run could satisfy the check meant for the
    // failed start.
    m_syslog.clear();
    EXPECT_EQ(adapter()->install(), XupRunResult::Failed);
    EXPECT_TRUE(logged("Stopped File Watcher"));
}

TEST_F(XupAdapterTest, StaticPathsAndChecks)
{
    QString temp;
    EXPECT_TRUE(adapter()->getXupTempDirectory(temp));
    EXPECT_EQ(temp, q(nuvtest::path("/tmp/ZQXUP/")));
    EXPECT_EQ(CZQXUPAdapter::getInstallDetailsFilePath(true),
              q(nuvtest::path("/var/log/xup/localhost/XUP_InstallDetails.xml")));
    EXPECT_EQ(CZQXUPAdapter::getInstallDetailsFilePath(false),
              q(nuvtest::path("/var/zq/log/localhost/ZQXUP_InstallDetails.xml")));
    EXPECT_FALSE(CZQXUPAdapter::removeInstallDetailsFile(true)) << "absent";
    nuvtest::writeFile(nuvtest::path("/var/zq/log/localhost/ZQXUP_InstallDetails.xml"), "<r/>");
    // The answer is false for an absent file and for a removed one alike, so the existence check
    // below is what proves the removal.
    EXPECT_FALSE(CZQXUPAdapter::removeInstallDetailsFile(false));
    EXPECT_FALSE(nuvtest::exists(nuvtest::path("/var/zq/log/localhost/ZQXUP_InstallDetails.xml")));
    const struct
    {
        // Parts compare as numbers: as text, "10" would sort before "8.2". A third part does not
        // lift 8.1.5 above 8.1.
        const char* version;
        bool above;
    } rows[] = {{"8.1", false}, {"8.1.5", false}, {"8.2", true}, {"9.0", true}, {"7.9", false}, {"10", true}};
    for (const auto& row : rows) {
        EXPECT_EQ(CZQXUPAdapter::isXupVersionAbove81(QLatin1String(row.version)), row.above) << row.version;
    }
    EXPECT_FALSE(adapter()->isZQXUPRunning());
}

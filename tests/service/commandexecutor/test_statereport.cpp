// The executors' state reporting end to end: the real facade, namespace interface and
// local store against the simulated controller. What a report leaves in the program's
// Settings page (on the controller and locally) and, while the appliance is the
// requestor, in the appliance's "InstallState".
#include "cerrorcommandexecutor.h"
#include "executortest.h"
#include "facadetest.h"

#include "crvxadapter.h"
#include "jsontext.h"
#include "namespacename.h"
#include "serversupport.h"

using controllertest::kBaselinePage;
using controllertest::kDateTime;
using controllertest::kSettingsPage;
using controllertest::kStatusPage;
using executortest::ProbeExecutor;
using namespace facadetest;

namespace {

// The requestor decides whether a report also goes to the appliance's page. With the first of
// these it is mirrored there, with the second it stays in the program's own settings.
const char kTrovane[] = R"({"OperationRequestor":"ZQTrovane"})";
const char kAdministrator[] = R"({"OperationRequestor":"OS Administrator"})";

class StateReport : public FacadeTest
{
protected:
    void SetUp() override
    {
        // The base fixture comes first, then the data files, then the start. The first argument of
        // start carries the requestor or the mode, the second the settings page, and a third,
        // where given, the appliance's page. Tests that need other contents call start again.
        FacadeTest::SetUp();
        installDataFiles();
        start(kAdministrator, R"({"RequestStatus":"Pending","UpdateSubOperationAllowed":"Stage"})");
    }
    void TearDown() override
    {
        // One of the tests provokes a real controller error, and the id it leaves behind would
        // lead the lists of the tests that follow.
        ombrixErrorMsgId.clear();
        FacadeTest::TearDown();
    }

    // Reads the page anew at each call and returns a copy, so a value kept from before a report
    // does not change with it.
    Json::Value settings() { return page(kSettingsPage); }
    Json::Value installState() { return page(kBaselinePage)["InstallState"]; }

    // The failed dependencies of the last inventory, as the inventory leaves them.
    static void writeInventory(const std::string& components)
    {
        // The components are spliced in as they are and must be the text of a JSON array. The flag
        // is fixed to true, so what varies between cases is the list, the state and the caller's
        // own flag.
        writeDocument(kInventory, R"({"ComponentInventory":[],"HasFailedDependencies":true,
            "FailedDependencyComponents":)" +
                                      components + "}");
    }

    // As a member it is built before SetUp and destroyed after TearDown, so the setting covers the
    // start of the controller too.
    nuvtest::ScopedServerSupport m_supported{true};
};

} // namespace

TEST_F(StateReport, TheStateItsMessageAndTheGroupsReachBothCopiesOfTheSettings)
{
    struct Row
    {
        const char* state;
        int code;
        bool service;
        const char* subOperation;
        const char* via;
    };
    // The mode of the run is recorded for "Staging", "Installing" and "Activated", as automatic
    // for a service run and on demand otherwise. That match is exact: "staging" leaves the field
    // empty. Closing the sub-operation is not: "installfailed" in lower case still gives "Ignore",
    // as do the other failures and "Activated".
    const Row rows[] = {
        {"Staging", SC_Success, true, "Stage", "StagedInAutoMode"},
        {"Staging", SC_Success, false, "Stage", "StagedInOnDemandMode"},
        {"Installing", SC_Success, true, "Stage", "DeployedInAutoMode"},
        {"Activated", SC_Success, false, "Ignore", "DeployedInOnDemandMode"},
        {"staging", SC_Success, false, "Stage", ""},
        {"Staged", SC_Success, false, "Stage", ""},
        {"StageFailed", SC_InvalidBaselineUri, false, "Ignore", ""},
        {"installfailed", SC_ZQXUPDeploymentFailed, true, "Ignore", ""},
        {"ScheduleFailed", SC_InvalidScheduleTime, false, "Ignore", ""},
        {"ActivateFailed", SC_ActivationFailed, false, "Ignore", ""},
    };
    for (const Row& row : rows) {
        // Each row starts afresh, with an empty mode field and one old message in the list, so
        // that a field left alone can be told from one that was written.
        start(kAdministrator, R"({"RequestStatus":"Pending","UpdateSubOperationAllowed":"Stage",
                                  "InstallOrStageOccurredViaMode":"","AdditionalMessageIDs":[{"MessageID":"kept"}]})");
        ProbeExecutor executor(row.service, false, &facade());
        EXPECT_EQ(executor.setStateAndMessage(q(row.state), row.code), 0) << row.state << logText();
        // The settings hold the bare name, such as "Success". The prefix "NUV.6.6.0." appears in
        // the entries of the additional list, not here.
        const std::string name = s(messageIdName(row.code));
        // The first copy is the controller's page, the second the local document. The status is
        // stored in the caller's spelling, so "staging" stays in lower case in both.
        for (const Json::Value& copy : {settings(), document(kSettings)}) {
            EXPECT_EQ(copy["RequestStatus"], row.state) << row.state;
            EXPECT_EQ(copy["MessageID"], name) << row.state;
            EXPECT_EQ(copy["UpdateSubOperationAllowed"], row.subOperation) << row.state;
            EXPECT_EQ(copy["InstallOrStageOccurredViaMode"], row.via) << row.state;
        }
        // No additional codes: the list is not written, and the controller's was cleared.
        EXPECT_FALSE(settings().isMember("AdditionalMessageIDs")) << row.state;
        // The local copy counts as synced once the controller has taken the same values; both must
        // hold after a normal report.
        EXPECT_EQ(local(kSettings, "isWriteSynced"), true) << row.state;
        EXPECT_TRUE(logged("State successfully set to " + std::string(row.state))) << row.state;
        EXPECT_TRUE(logged("Operation requestor is not TQ; skipping update to TQ namespace")) << row.state;
    }
}

TEST_F(StateReport, AdditionalCodesAlwaysGiveTenEntriesLedByTheControllersLastError)
{
    ProbeExecutor executor(false, false, &facade());
    // Two codes but one argument list: lists are matched to codes by position, so the second code
    // has no arguments and its entry shows no brackets.
    QList<StatusCode> codes{SC_RebootError, SC_ScheduleMissed};
    QList<QStringList> arguments{{q("a.zip"), q("b.zip")}};
    EXPECT_EQ(executor.setStateAndMessage(q("StageFailed"), SC_StagingTimeOutOccurred, codes, false, {q("ignored")},
                                          arguments, QString()),
              0);
    // The number given to padded is how many entries the text already holds; here two, which
    // leaves eight empty ones to reach ten.
    EXPECT_EQ(listText(settings()["AdditionalMessageIDs"]),
              padded("NUV.6.6.0.RebootError[a.zip,b.zip]|NUV.6.6.0.ScheduleMissed", 2));
    EXPECT_EQ(listText(local(kSettings, "AdditionalMessageIDs")), listText(settings()["AdditionalMessageIDs"]));
    EXPECT_TRUE(logged("RetCode for messageArgs for additional message id is StagingTimeOutOccurred"));

    // An unrelated controller request that failed with an error reply leads every later
    // list; the update manager's id comes next, and what does not fit is left out.
    fault(std::string(R"({"uri":")") + kDateTime + R"(","method":"GET","status":400,"messageId":"SYS999"})");
    // The request has nothing to do with state reporting. Its error reply sets the global id as a
    // side effect, which is how an earlier failure gets into a later report.
    HSharedPtr reply;
    QString etag;
    EXPECT_NE(adapter().getJson(q(kDateTime), reply, etag), 0);
    // Ends the test at once if no id was recorded, since the comparison with the first entry would
    // then be made against an empty string.
    ASSERT_FALSE(ombrixErrorMsgId.isEmpty());
    QList<StatusCode> twelve;
    // Twelve codes behind two leading ids: the error takes index 0, the update manager's id index
    // 1, and eight codes fill 2 to 9. Four codes are left out.
    for (int i = 0; i < 12; ++i) {
        twelve.append(SC_RebootError);
    }
    // The report may append to the caller's lists, so it needs a named variable and not a
    // temporary.
    QList<QStringList> none;
    EXPECT_EQ(executor.setStateAndMessage(q("Installing"), SC_Success, twelve, false, {}, none, q("XUP.1.0.Failed")),
              0);
    const Json::Value list = settings()["AdditionalMessageIDs"];
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list[0]["MessageID"], s(ombrixErrorMsgId));
    EXPECT_EQ(list[1]["MessageID"], "XUP.1.0.Failed");
    EXPECT_EQ(list[9]["MessageID"], "NUV.6.6.0.RebootError");

    // With no codes and no update manager's id nothing is written, the error id alone
    // is no reason to.
    EXPECT_EQ(executor.setStateAndMessage(q("Staged"), SC_Success), 0);
    // The error id is still set at this point, so the missing list shows that the id leads a list
    // but does not cause one.
    EXPECT_FALSE(settings().isMember("AdditionalMessageIDs"));
}

TEST_F(StateReport, FailedDependenciesOfTheLastInventoryJoinTheMessages)
{
    struct Row
    {
        const char* state;
        bool activatedWithout;
        const char* components;
        const char* expected; // empty: no list written
    };
    // The failed components are added once an install has ended: activated, failed, or waiting for
    // a restart. "Staged" comes before that and adds nothing, and neither does an activation that
    // the caller says was made without them. Components without a file name are passed over; if
    // none has a name, the code is still reported, but without arguments.
    const Row rows[] = {
        {"Activated", false, R"([{"ComponentFileName":"a.zip"},{"Other":1},{"ComponentFileName":"b.zip"}])",
         "NUV.6.6.0.RebootError|NUV.6.6.0.FailedDependencyComponent[a.zip,b.zip]"},
        {"Activated", true, R"([{"ComponentFileName":"a.zip"}])", ""},
        {"InstallFailed", false, R"([{"Other":1}])", "NUV.6.6.0.FailedDependencyComponent"},
        {"InstalledPendingReboot", false, R"([{"ComponentFileName":"c.zip"}])",
         "NUV.6.6.0.FailedDependencyComponent[c.zip]"},
        {"Staged", false, R"([{"ComponentFileName":"a.zip"}])", ""},
    };
    for (const Row& row : rows) {
        start(kAdministrator, "{}");
        writeInventory(row.components);
        ProbeExecutor executor(false, false, &facade());
        QList<StatusCode> codes;
        QList<QStringList> arguments;
        // The first row has a code of its own without arguments.
        if (std::string(row.components).find("b.zip") != std::string::npos) {
            codes.append(SC_RebootError);
        }
        EXPECT_EQ(executor.setStateAndMessage(q(row.state), SC_Success, codes, row.activatedWithout, {}, arguments,
                                              QString()),
                  0)
            << row.state;
        // Where nothing is to be added, the caller's list must stay untouched as well as the page.
        // The checks below would not hold for such a row.
        if (*row.expected == '\0') {
            EXPECT_FALSE(settings().isMember("AdditionalMessageIDs")) << row.state;
            EXPECT_FALSE(codes.contains(SC_FailedDependencyComponent)) << row.state;
            continue;
        }
        // File names inside the brackets are parted by commas, so a bar can only stand between two
        // entries.
        const int entries = std::string(row.expected).find('|') == std::string::npos ? 1 : 2;
        EXPECT_EQ(listText(settings()["AdditionalMessageIDs"]), padded(row.expected, entries)) << row.state;
        // The caller sees what was appended; the names stay beside their code even when
        // the codes before it had no arguments.
        EXPECT_EQ(codes.last(), SC_FailedDependencyComponent) << row.state;
        // In the first row the caller passes one code and no argument list. Before the names are
        // appended, an empty list has to be filled in for that code, giving two of each. Without
        // it the file names would sit at index 0 and be shown with RebootError.
        EXPECT_EQ(arguments.size(), codes.size()) << row.state;
        // The appended code goes into the additional list and does not replace the message of the
        // state itself.
        EXPECT_EQ(settings()["MessageID"], "Success") << row.state;
    }
}

TEST_F(StateReport, AMissedScheduleOfAnAutomaticDeployWaitsForTheUpdateManager)
{
    struct Row
    {
        const char* mode;
        const char* subOperation;
        bool waits;
    };
    // The wait is reported when the allowed sub-operation stops short of what the mode is meant to
    // do. "Stage" is too little for a deploy, and "StageDeploy" is too little for a deploy with
    // restart but enough for one without. "Ignore" never leads to a wait here, nor does a mode
    // that just stages. Both values are compared without regard to case.
    const Row rows[] = {
        {"autodeploy", "Stage", true},
        {"autodeploy", "StageDeploy", false},
        {"AutoDeployReboot", "stagedeploy", true},
        {"autodeployreboot", "Stage", true},
        {"autostage", "Stage", false},
        {"autodeployreboot", "Ignore", false},
    };
    for (const Row& row : rows) {
        start(std::string(R"({"Mode":")") + row.mode + "\"}",
              std::string(R"({"UpdateSubOperationAllowed":")") + row.subOperation + "\"}");
        ProbeExecutor executor(true, false, &facade());
        QList<StatusCode> codes;
        QList<QStringList> arguments;
        EXPECT_EQ(
            executor.setStateAndMessage(q("ScheduleFailed"), SC_ScheduleMissed, codes, false, {}, arguments, QString()),
            0)
            << row.mode << " " << row.subOperation;
        EXPECT_EQ(settings()["RequestStatus"], "ScheduleFailed");
        EXPECT_EQ(settings()["MessageID"], "ScheduleMissed");
        // The report itself closes the sub-operation, and "Ignore" does not lead to a wait. The
        // decision therefore has to rest on the value from before this write, or no row would
        // wait.
        EXPECT_EQ(settings()["UpdateSubOperationAllowed"], "Ignore");
        if (row.waits) {
            // The added code is handed back through the caller's list, so the caller can tell a
            // wait from an ordinary missed schedule; the return value is 0 in both cases.
            EXPECT_EQ(codes, QList<StatusCode>{SC_WaitingForUpdateManagerInstruction}) << row.mode;
            EXPECT_EQ(listText(settings()["AdditionalMessageIDs"]),
                      padded("NUV.6.6.0.WaitingForUpdateManagerInstruction", 1))
                << row.mode;
            EXPECT_TRUE(logged("Schedule is missed due to WaitingForUpdateManagerInstruction"));
        } else {
            EXPECT_TRUE(codes.isEmpty()) << row.mode << " " << row.subOperation;
            EXPECT_FALSE(settings().isMember("AdditionalMessageIDs")) << row.mode;
        }
    }
}

TEST_F(StateReport, ACodeWithoutAMessageLeavesTheRequestAndTellsNobody)
{
    start(kTrovane,
          R"({"RequestStatus":"Installing","MessageID":"Success","AdditionalMessageIDs":[{"MessageID":"x"}]})",
          R"({"InstallState":{"State":"Installing","MessageID":"Success","AdditionalMessageIDs":[]}})");
    ProbeExecutor executor(false, false, &facade());
    // The answer is the code itself, neither 0 nor the 1 of a failed write. The two checks after
    // it show that status and message keep their old values together, not one without the other.
    EXPECT_EQ(executor.setStateAndMessage(q("InstallFailed"), SC_StateNotAllowed), SC_StateNotAllowed);
    EXPECT_EQ(settings()["RequestStatus"], "Installing");
    EXPECT_EQ(settings()["MessageID"], "Success");
    // Cleared on the controller, and the final state still closed the sub-operations.
    EXPECT_FALSE(settings().isMember("AdditionalMessageIDs"));
    // The report is therefore not without effect: the list and the sub-operation change although
    // the status does not. A caller must not take this answer to mean that the page is as it was.
    EXPECT_EQ(settings()["UpdateSubOperationAllowed"], "Ignore");
    EXPECT_EQ(installState()["State"], "Installing");
    // An update of the appliance's page could be sent by either method, so both are counted.
    EXPECT_EQ(count(newRequests(), "PUT", kBaselinePage) + count(newRequests(), "PATCH", kBaselinePage), 0);
}

TEST_F(StateReport, AFailedControllerWriteLeavesTheControllersCopyInCharge)
{
    // The pattern ends in a wildcard and the count is high, so a repeated PATCH to the settings
    // fails as well. Reads are not affected, which the refresh after the report depends on.
    fault(R"({"uri":"/redfish/v1/systems/1/zqnuv/settings*","method":"PATCH","status":500,"count":100})");
    ProbeExecutor executor(false, false, &facade());
    // The report answers 0 because the local write succeeded; the controller's refusal does not
    // show in the result.
    EXPECT_EQ(executor.setStateAndMessage(q("Staging"), SC_Success), 0);
    EXPECT_EQ(settings()["RequestStatus"], "Pending");
    // The refresh that follows the report takes the controller's copy instead of
    // publishing the local one over it later.
    EXPECT_EQ(local(kSettings, "RequestStatus"), "Pending");
    EXPECT_EQ(local(kSettings, "isWriteSynced"), true);
}

TEST_F(StateReport, AnUnwritableLocalStateIsAFailure)
{
    // A local document that does not parse makes the local write fail while the controller stays
    // reachable. It is the reverse of the case above, and here the caller does learn of it.
    writeDocument(kSettings, "{ not json");
    ProbeExecutor executor(false, false, &facade());
    QList<StatusCode> codes{SC_RebootError};
    QList<QStringList> arguments;
    EXPECT_EQ(
        executor.setStateAndMessage(q("StageFailed"), SC_InvalidBaselineUri, codes, false, {}, arguments, QString()),
        1);
    EXPECT_TRUE(logged("Failed to set state & message"));
    EXPECT_FALSE(logged("State successfully set"));
    // Checked on the controller: once the state could not be stored, the additional codes must not
    // be published without it.
    EXPECT_FALSE(settings().isMember("AdditionalMessageIDs"));
    // Not the code being written: 34 would read as a state that is in place.
    for (const char* state : {"Staging", "Staged", "Activated"}) {
        // Two of these states are written by successful runs and one by a run under way; the
        // answer must be 1 for each, since it depends on the write and not on the state.
        EXPECT_EQ(executor.setStateAndMessage(q(state), SC_Success), 1) << state;
    }

    EXPECT_EQ(executor.setAdditionalMessages({SC_RebootError}), 1);
    EXPECT_TRUE(logged("Failed to set additional message"));
}

TEST_F(StateReport, TheRequestIsMirroredIntoTheApplianceOnlyWhileItIsTheRequestor)
{
    // The address beside "InstallState" is there to show that a report changes the state alone and
    // keeps its neighbours.
    const char appliance[] = R"({"BaselineUri":"https://h/b.iso","InstallState":{"State":"Staging","MessageID":"old",
                                 "AdditionalMessageIDs":[],"InstallOrStageOccurredViaMode":""}})";
    start(kTrovane, R"({"RequestStatus":"Staging"})", appliance);
    ProbeExecutor executor(true, false, &facade());
    QList<StatusCode> codes{SC_CopyingRequiredFiles};
    QList<QStringList> arguments;
    // The state, its message and the list must all arrive. The old message "old" and the empty
    // list make a part that was left out visible.
    EXPECT_EQ(executor.setStateAndMessage(q("Staged"), SC_Success, codes, false, {}, arguments, QString()), 0)
        << logText();
    Json::Value state = installState();
    EXPECT_EQ(state["State"], "Staged");
    EXPECT_EQ(state["MessageID"], "Success");
    EXPECT_EQ(listText(state["AdditionalMessageIDs"]), padded("NUV.6.6.0.CopyingRequiredFiles", 1));
    EXPECT_EQ(page(kBaselinePage)["BaselineUri"], "https://h/b.iso");

    // The same pages under the other requestor. The appliance must still read "Staging" at the
    // end, while the program's settings move on to "Staged": the two copies may differ in this
    // case.
    start(kAdministrator, R"({"RequestStatus":"Staging"})", appliance);
    ProbeExecutor onDemand(false, false, &facade());
    EXPECT_EQ(onDemand.setStateAndMessage(q("Staged"), SC_Success, codes, false, {}, arguments, QString()), 0);
    EXPECT_TRUE(logged("Operation requestor is not TQ; skipping update to TQ namespace"));
    EXPECT_EQ(installState()["State"], "Staging");
    EXPECT_EQ(settings()["RequestStatus"], "Staged");
}

TEST_F(StateReport, ARequestTheApplianceChangedMeanwhileAnswers17)
{
    const struct
    {
        bool quiet;
        const char* printed;
    } rows[] = {{false, "Operation request was changed unexpectedly while processing previous request\n"}, {true, ""}};
    for (const auto& row : rows) {
        start(kTrovane, R"({"RequestStatus":"Staging","UpdateSubOperationAllowed":"Stage"})",
              R"({"InstallState":{"State":"Staging"}})");
        // The start records "Staging" on the appliance, and this changes it to "Staged" behind the
        // program's back. The next report finds a state that it did not leave there and must not
        // overwrite it with "Installing".
        patchPage(kBaselinePage, R"({"InstallState":{"State":"Staged"}})");
        ProbeExecutor executor(false, row.quiet, &facade());
        int rc = 0;
        const std::string printed =
            nuvtest::captureStdout([&] { rc = executor.setStateAndMessage(q("Installing"), SC_Success); });
        // The return value is the sole sign a caller gets in a quiet run, where nothing is
        // printed; the log entry is written in both rows.
        EXPECT_EQ(rc, SC_StateChangedInServerSettings) << logText();
        EXPECT_EQ(printed, row.printed);
        EXPECT_TRUE(logged("[ERROR]") && logged("Operation request was changed unexpectedly"));
        // The appliance's change wins: the program's request failed.
        EXPECT_EQ(settings()["RequestStatus"], "InstallFailed");
        EXPECT_EQ(local(kSettings, "RequestStatus"), "InstallFailed");
    }
}

TEST_F(StateReport, AdditionalMessagesAloneReplaceTheListAndLeaveTheRequest)
{
    start(kTrovane, R"({"RequestStatus":"Staging","MessageID":"Success"})",
          R"({"InstallState":{"State":"Staging","MessageID":"Success","AdditionalMessageIDs":[]}})");
    ProbeExecutor executor(false, false, &facade());
    EXPECT_EQ(executor.setAdditionalMessages({}), 1);
    // Not a single request was sent, so an empty list cannot be used to clear the messages that
    // are there.
    EXPECT_EQ(newRequests().size(), 0u);

    EXPECT_EQ(executor.setAdditionalMessages({SC_VirtualMediaMountRetry, SC_VirtualMediaBusy}), 0) << logText();
    const std::string expected = padded("NUV.6.6.0.VirtualMediaMountRetry|NUV.6.6.0.VirtualMediaBusy", 2);
    // Both pages get the same ten entries. Status and message have to keep their values, since
    // this call carries no state of its own.
    EXPECT_EQ(listText(settings()["AdditionalMessageIDs"]), expected);
    EXPECT_EQ(listText(installState()["AdditionalMessageIDs"]), expected);
    EXPECT_EQ(settings()["RequestStatus"], "Staging");
    EXPECT_EQ(settings()["MessageID"], "Success");
}

TEST_F(StateReport, AProgressStepIsTheSingleAdditionalMessage)
{
    struct Row
    {
        int code;
        const char* arguments;
        bool split;
        const char* expected;
    };
    // With split set, "a.zip,b.zip" becomes two arguments; without it, it stays one argument that
    // contains a comma. Empty text gives no arguments, not one empty argument.
    const Row rows[] = {
        {SC_CopyingRequiredFiles, "a.zip,b.zip", true, "NUV.6.6.0.CopyingRequiredFiles[a.zip,b.zip]"},
        {SC_StageComponent, "a.zip,b.zip", false, "NUV.6.6.0.StageComponent[a.zip,b.zip]"},
        {SC_RebootingSystem, "", true, "NUV.6.6.0.RebootingSystem"},
    };
    for (const Row& row : rows) {
        // The settings start with two messages, so the check for one entry and nine spare ones
        // also shows that the old ones were replaced and not added to.
        start(
            kTrovane,
            R"({"RequestStatus":"Staging","MessageID":"Success","AdditionalMessageIDs":[{"MessageID":"x"},{"MessageID":"y"}]})",
            R"({"InstallState":{"State":"Staging","MessageID":"Success","AdditionalMessageIDs":[]}})");
        ProbeExecutor executor(false, false, &facade());
        executor.setGranularStatus(row.code, q(row.arguments), row.split);
        const Json::Value list = settings()["AdditionalMessageIDs"];
        EXPECT_EQ(listText(list), padded(row.expected, 1)) << row.expected;
        if (row.code == SC_StageComponent) {
            // Joined with commas, one argument and two look the same in the text, so the unsplit
            // case has to be told apart by its count.
            EXPECT_EQ(list[0]["MessageArgs"].size(), 1u);
        }
        EXPECT_EQ(listText(installState()["AdditionalMessageIDs"]), padded(row.expected, 1)) << row.expected;
        // Cuts the arguments off at the bracket. For the row without one, find gives npos and
        // substr keeps the whole text.
        EXPECT_TRUE(logged("Granular status update  is : " +
                           std::string(row.expected).substr(0, std::string(row.expected).find('['))));
        EXPECT_EQ(logged("Granular status Args are : a.zip,b.zip"), *row.arguments != '\0') << row.expected;
        EXPECT_FALSE(logged("Unable to set granular message"));
    }

    // The call hands nothing back to check, so a step that could not be published shows in the log
    // alone.
    fault(R"({"uri":"/redfish/v1/systems/1/zqnuv/settings*","method":"PATCH","status":400,"count":100})");
    ProbeExecutor executor(false, false, &facade());
    executor.setGranularStatus(SC_LaunchXUPStaging, QString(), true);
    EXPECT_TRUE(logged("Unable to set granular message"));
}

TEST_F(StateReport, TheErrorExecutorFailsTheRequestOnlyForTheRequestorsThatWaitOnIt)
{
    struct Row
    {
        const char* requestor;
        const char* state;
        int code;
        int result;
        const char* becomes;
        const char* printed;
    };
    // A refused request gives the code as the result, prints its text and moves the state to the
    // matching failure, for "installing" in lower case too. The last row is the exception: the
    // administrator's request goes on when the queued update is just disabled, so the result is 0,
    // the state stays "Staging" and nothing is printed.
    const Row rows[] = {
        {"ZQTrovane", "Staging", SC_LegacyAndOmbrixQueuedUpdatesRequested, SC_LegacyAndOmbrixQueuedUpdatesRequested,
         "StageFailed", "Both legacy mode of update and Ombrix task update are requested at the same time\n"},
        {"Ombrix Brisant Pack", "installing", SC_OmbrixQueuedUpdateDisabled, SC_OmbrixQueuedUpdateDisabled,
         "InstallFailed",
         "There are components in the Ombrix task queue but enable Ombrix queue update flag is disabled\n"},
        {"OS Administrator", "Activating", SC_LegacyAndOmbrixQueuedUpdatesRequested,
         SC_LegacyAndOmbrixQueuedUpdatesRequested, "ActivateFailed",
         "Both legacy mode of update and Ombrix task update are requested at the same time\n"},
        {"OS Administrator", "Staging", SC_OmbrixQueuedUpdateDisabled, 0, "Staging", ""},
    };
    for (const Row& row : rows) {
        // Each row needs its own requestor and state in place before the executor is built,
        // because execute takes both from there and is given just the code.
        start(std::string(R"({"OperationRequestor":")") + row.requestor + "\"}",
              std::string(R"({"RequestStatus":")") + row.state + R"(","MessageID":"Success"})");
        CErrorCommandExecutor executor(false, false, &facade(), &controllerSide(), row.code);
        int rc = -1;
        const std::string printed = nuvtest::captureStdout([&] { rc = executor.execute(); });
        EXPECT_EQ(rc, row.result) << row.requestor << logText();
        EXPECT_EQ(printed, row.printed) << row.requestor;
        EXPECT_EQ(settings()["RequestStatus"], row.becomes) << row.requestor;
        // The message is written in all four rows, even where the request is not failed. In the
        // last one the page keeps "Staging" but no longer says "Success".
        EXPECT_EQ(local(kSettings, "MessageID"), s(messageIdName(row.code))) << row.requestor;
        EXPECT_EQ(settings()["MessageID"], s(messageIdName(row.code))) << row.requestor;
    }
}

// The reboot and power-off executor through the real facade against the simulated
// controller, with the esxcli stand-in (which only counts what it is asked to do).
#include "rebootexecutortest.h"

#include "jsontext.h"
#include "namespacename.h"
#include "stagingtest.h"

#include "cglobal.h"

#include <algorithm>
#include <cctype>

#include <sys/stat.h>

using controllertest::kSettingsPage;
using rebootexecutortest::kStaging;
using rebootexecutortest::q;
using rebootexecutortest::s;

namespace {

// Has no line end, so the text that follows the question in the captured console is joined
// directly to it.
const char kPrompt[] = "Ready to activate need to reboot the server proceed with reboot?[yes/no]:";
const char kRebooting[] = "System is going to be rebooted in 10 seconds\n";
const char kManual[] = "Manual reboot is required as Operation requestor requested a manual reboot\n";

class Reboot : public rebootexecutortest::RebootTest
{
protected:
    std::string state() { return get(NamespaceName::Settings, "RequestStatus"); }
    std::string messageId() { return get(NamespaceName::Settings, "MessageID"); }
    // The successive "MessageID" values the controller's settings page was given, after
    // the one it held.
    std::vector<std::string> messageIdsWritten(const std::string& before)
    {
        // Seeded with the value held before, so that writing it again adds nothing. With "Success"
        // before, the writes Success, RebootError, RebootError give {Success, RebootError}.
        std::vector<std::string> ids = {before};
        for (const Json::Value& request : newRequests()) {
            const std::string method = request["method"].asString();
            // Reads and requests to other pages are passed over; only a PUT or PATCH of the
            // settings page can change the value.
            if (request["path"].asString() != kSettingsPage || (method != "PUT" && method != "PATCH")) {
                continue;
            }
            const Json::Value body = nuvtest::parseJson(request["body"].asString());
            // Compared with the last entry only, so a value that returns after a different one is
            // listed again.
            if (body.isMember("MessageID") && body["MessageID"].asString() != ids.back()) {
                ids.push_back(body["MessageID"].asString());
            }
        }
        return ids;
    }
    std::string progress() { return facadetest::listText(local(facadetest::kSettings, "AdditionalMessageIDs")); }
    // Builds the identifier with the product's own function, so tests can name a progress message
    // by its number alone.
    static std::string fullMessageId(int code)
    {
        QString id;
        CGlobal::buildMessageId(code, id);
        return s(id);
    }
    // Long entries are cut into trimmed pieces: blanks are ignored on both sides.
    bool loggedIgnoringBlanks(std::string text) const
    {
        std::string log = logText();
        for (std::string* t : {&text, &log}) {
            // Takes unsigned char because std::isspace is undefined for negative char values. Both
            // strings are local copies, so the caller's text and the log stay as they are.
            t->erase(std::remove_if(t->begin(), t->end(), [](unsigned char c) { return std::isspace(c); }), t->end());
        }
        return log.find(text) != std::string::npos;
    }
};

} // namespace

// An admitted run answers 34, counts one reboot and announces it; a refused one answers 1 and
// leaves the state alone. Outside the queue the state, the recorded boot time and the mode decide.
// In the queue the administrator's flag decides instead: "the queue admits the administrator"
// passes although it is Staged, has a boot 7 s after the record and runs in AutoDeploy with
// Deploy.
TEST_F(Reboot, TheAdmissionByRequestorStateBootTimeAndMode)
{
    const char* none = nullptr;
    struct Row
    {
        const char* name;
        const char* requestor;
        bool taskQueue;
        // Handed to setFlag(). It matters only for the administrator in the queue: with 0 that run
        // is refused, while the same 0 outside the queue or for another requestor changes nothing.
        int allowFlag;
        bool miniIso;
        const char* state;
        int recordedBefore; // seconds before the host's boot; 0: "None" as recorded
        const char* mode;
        // Weighed together with the mode. AutoDeploy refuses with Deploy and with
        // StageDeployReboot, each with its own message, but admits with Ignore in either case of
        // letters; OnDemand admits with Deploy.
        const char* subOperation;
        bool admitted;
        const char* printed;   // the refusal's line
        const char* messageId; // written by a refusal
    };
    const char* notNow = "Current deploy status is Staged. Activation cannot be performed.\n";
    // Given when the host seems to have booted since the record was made. A boot 2 s after the
    // record is still tolerated and one 7 s after is not; a record of "None" is treated like a
    // boot that has happened.
    const char* detected = "Reboot detected. Use -verify command to move the state to activated\n";
    const Row rows[] = {
        {"waiting for its reboot", "OS Administrator", false, 1, false, "InstalledPendingReboot", -600, "ondemand",
         "Ignore", true, none, none},
        {"state in lower case", "ZQTrovane", false, 1, false, "installedpendingreboot", -600, "ondemand", "Ignore",
         true, none, none},
        {"staged", "OS Administrator", false, 1, false, "Staged", -600, "ondemand", "Ignore", false, notNow, none},
        {"staged with MINISOQUENTAR", "OS Administrator", false, 1, true, "Staged", -600, "ondemand", "Ignore", true,
         none, none},
        {"boot 2 s after the record", "OS Administrator", false, 1, false, "InstalledPendingReboot", 2, "ondemand",
         "Ignore", true, none, none},
        {"boot 7 s after the record", "OS Administrator", false, 1, false, "InstalledPendingReboot", 7, "ondemand",
         "Ignore", false, detected, none},
        {"no boot recorded", "OS Administrator", false, 1, false, "InstalledPendingReboot", 0, "ondemand", "Ignore",
         false, detected, none},
        {"autodeploy waits for the controller's reboot", "OS Administrator", false, 1, false, "InstalledPendingReboot",
         -600, "AutoDeploy", "Deploy", false, "", "WaitingForUpdateManagerInstruction"},
        {"autodeploy cannot reboot", "OS Administrator", false, 1, false, "InstalledPendingReboot", -600, "AutoDeploy",
         "StageDeployReboot", false, "", "HigherNUVModeIsNeeded"},
        {"autodeployreboot", "OS Administrator", false, 1, false, "InstalledPendingReboot", -600, "AutoDeployReboot",
         "Reboot", true, none, none},
        {"autodeploy ignoring", "OS Administrator", false, 1, false, "InstalledPendingReboot", -600, "autodeploy",
         "IGNORE", true, none, none},
        {"ondemand deploy", "OS Administrator", false, 1, false, "InstalledPendingReboot", -600, "OnDemand", "Deploy",
         true, none, none},
        {"the queue refuses the administrator", "os administrator", true, 0, false, "InstalledPendingReboot", -600,
         "ondemand", "Ignore", false, "", none},
        {"the queue admits the administrator", "OS ADMINISTRATOR", true, 1, false, "Staged", 7, "AutoDeploy", "Deploy",
         true, none, none},
        {"MINISOQUENTAR skips the queue's answer", "OS Administrator", true, 0, true, "Staged", -600, "ondemand",
         "Ignore", true, none, none},
        {"the queue's answer is only the administrator's", "ZQTrovane", true, 0, false, "Staged", -600, "ondemand",
         "Ignore", false, notNow, none},
        {"outside the queue the answer is not asked", "OS Administrator", false, 0, false, "InstalledPendingReboot",
         -600, "ondemand", "Ignore", true, none, none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        set(NamespaceName::ZQNUV, "OperationRequestor", row.requestor);
        set(NamespaceName::Settings, "RequestStatus", row.state);
        set(NamespaceName::Settings, "MessageID", "Success");
        set(NamespaceName::ZQNUV, "Mode", row.mode);
        set(NamespaceName::Settings, "UpdateSubOperationAllowed", row.subOperation);
        if (row.recordedBefore == 0) {
            set(NamespaceName::ZQNUV, "LastBootUptime", "None");
        } else {
            recordBoot(row.recordedBefore);
        }
        // A global that outlives the executor, so each row sets it, also to false; otherwise a row
        // with MINISOQUENTAR would let the following ones through.
        gMiniIsoQuentar = row.miniIso;
        const int before = count("reboots");

        CRebootCommandExecutor reboot(false, false, &facade(), false, row.taskQueue);
        reboot.setFlag(row.allowFlag);
        const Run result = run(reboot);
        EXPECT_EQ(result.answer, row.admitted ? 34 : 1);
        EXPECT_EQ(count("reboots"), before + (row.admitted ? 1 : 0));
        if (row.admitted) {
            EXPECT_EQ(result.console, kRebooting);
            // In the queue the state must still be the row's own after a started reboot; outside
            // it the executor moves it to Activating.
            EXPECT_EQ(state(), row.taskQueue ? row.state : "Activating") << "the queue writes its own outcome";
        } else {
            EXPECT_EQ(result.console, row.printed);
            EXPECT_EQ(state(), row.state);
            // The row began with "Success", so finding it again shows that the refusal wrote no
            // message.
            EXPECT_EQ(messageId(), row.messageId != nullptr ? row.messageId : "Success");
        }
        // Checked for refused rows as well: the local value and the controller's page must agree
        // either way.
        EXPECT_EQ(page(kSettingsPage)["RequestStatus"].asString(), state()) << "written through to the controller";
    }
}

// Always, IfNeeded, Yes and No all let the reboot go on, while Never, an empty action and "always"
// in lower case leave it to the user. The action is thus compared with its exact letters, unlike
// the deploy state. The messages carry quotes, a command substitution, a redirection and a leading
// option, and each must arrive as one argument.
TEST_F(Reboot, TheRebootOptionsActionDecidesAndTheMessageIsOneArgument)
{
    struct Row
    {
        const char* action;
        const char* message;
        bool reboots;
    };
    const Row rows[] = {
        {"Always", "Rebooting this server", true},
        {"IfNeeded", "it's $(touch pwned); `id` \"q\" > out; a  b", true},
        {"Yes", "", true},
        {"No", "-r", true},
        {"Never", "x", false},
        {"always", "x", false},
        {"", "x", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.action);
        set(NamespaceName::Settings, "RequestStatus", "InstalledPendingReboot");
        // The state is set anew just above because a started reboot leaves it at Activating, which
        // would spoil the next row.
        setRebootOptions(row.action, row.message);
        const int before = count("reboots");
        CRebootCommandExecutor reboot(false, false, &facade(), false, false);
        const Run result = run(reboot);
        EXPECT_EQ(result.answer, row.reboots ? 34 : 1);
        // (A page the controller refuses to hand over also shows the controller's guidance first.)
        const std::string last = row.reboots ? kRebooting : kManual;
        // Only the end of the console is compared. The std::min keeps the start position from
        // wrapping below zero when the console is shorter than the expected line; it is then
        // compared whole and the mismatch is reported instead of an exception thrown.
        EXPECT_EQ(result.console.substr(result.console.size() - std::min(result.console.size(), last.size())), last)
            << result.console;
        EXPECT_EQ(count("reboots"), before + (row.reboots ? 1 : 0));
        if (row.reboots) {
            // Compared element by element, so the double blank in "a  b" and the message "-r",
            // which looks like an option, have to come through unchanged, and an empty message
            // still has its place.
            EXPECT_EQ(lastShutdown(),
                      std::vector<std::string>({"system", "shutdown", "reboot", "-d", "10", "-r", row.message}));
        }
    }
    // A shell that expanded the $(touch pwned) of the second row would leave this file in its
    // working directory.
    EXPECT_FALSE(nuvtest::exists(nuvtest::path(kStaging) + "/pwned"));
    EXPECT_FALSE(nuvtest::exists(nuvtest::root() + "/pwned"));
    // The logged form shows the quoting: the message stands in single quotes, and its own quote is
    // written as '\'' so that "it's" becomes 'it'\''s. The comparison ignores blanks because a
    // long entry is split.
    EXPECT_TRUE(loggedIgnoringBlanks(
        "Rebooting the system using command (esxcli system shutdown reboot -d 10 -r 'it'\\''s $(touch "
        "pwned); `id` \"q\" > out; a  b' >& '" +
        staged("nuvsystemreboot.log") + "')"))
        << logText();
    struct stat info = {};
    ASSERT_EQ(::stat(staged("nuvsystemreboot.log").c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits,
    // so the log must be readable and writable by its owner and nothing more.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// The question needs the confirmation flag and a run without the service flag. Only the first
// input line counts and it has to contain "yes" in any case of letters: "oh yes, please" starts
// the reboot, while "no" followed by "yes" on the next line does not. A bare "y", an empty line
// and the end of input all abort.
TEST_F(Reboot, TheQuestionIsAskedOnlyInAnAttendedRunThatWantsIt)
{
    struct Row
    {
        const char* name;
        bool serviceFlag;
        bool confirmation;
        const char* input;
        bool reboots;
    };
    const Row rows[] = {
        {"yes", false, true, "yes\n", true},
        {"in capitals", false, true, "YES\n", true},
        {"among other words", false, true, "oh yes, please\nno\n", true},
        {"y", false, true, "y\n", false},
        {"no", false, true, "no\nyes\n", false},
        {"an empty line", false, true, "\n", false},
        {"the end of input", false, true, "", false},
        {"force", false, false, "", true},
        {"automatic", true, true, "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        set(NamespaceName::Settings, "RequestStatus", "InstalledPendingReboot");
        const int before = count("reboots");
        CRebootCommandExecutor reboot(row.serviceFlag, false, &facade(), row.confirmation, false);
        const Run result = run(reboot, row.input);
        EXPECT_EQ(result.answer, row.reboots ? 34 : 1);
        EXPECT_EQ(count("reboots"), before + (row.reboots ? 1 : 0));
        const std::string asked = row.confirmation && !row.serviceFlag ? kPrompt : "";
        // A service run prints nothing at all, not even the line about the reboot. Otherwise the
        // row "no" expects the prompt followed by "Activate aborted", and "force", which is not
        // asked, expects the reboot line alone.
        EXPECT_EQ(result.console, row.serviceFlag ? "" : asked + (row.reboots ? kRebooting : "Activate aborted\n"));
        // An aborted run must leave the state as it was, so that activation can be tried again.
        EXPECT_EQ(state(), row.reboots ? "Activating" : "InstalledPendingReboot");
    }
}

// Sets no state of its own and so relies on the base fixture's settings being ones that admit a
// reboot.
TEST_F(Reboot, ARebootStartedIsReportedAndNoticed)
{
    CRebootCommandExecutor reboot(false, false, &facade(), false, false);
    ASSERT_EQ(run(reboot).answer, 34);
    EXPECT_EQ(state(), "Activating");
    // The message identifier stays untouched by a start; the news goes into the additional message
    // list instead, as entry 123.
    EXPECT_EQ(messageId(), "Success");
    EXPECT_EQ(progress(), fullMessageId(123));
    EXPECT_EQ(page(kSettingsPage)["RequestStatus"].asString(), "Activating");
    EXPECT_EQ(s_notices, std::vector<std::string>({"NUV is requesting system reboot"}));
}

// The answer tells which command failed, 56 for the reboot and 129 for the power-off. Outside the
// queue the failure is written as ActivateFailed with its own message. In the queue the state is
// left alone, and the message changes only if the host was not in maintenance mode.
TEST_F(Reboot, AFailedCommandReportsWhetherTheHostWasInMaintenanceMode)
{
    struct Row
    {
        bool powerOff;
        bool taskQueue;
        const char* maintenance;
        int answer;
        const char* printed;
        const char* state;
        const char* messageId;
    };
    const Row rows[] = {
        {false, false, "Disabled", 56, "Reboot Failed\n", "ActivateFailed", "RebootError"},
        {false, true, "Disabled", 56, "Reboot Failed\n", "InstalledPendingReboot", "SystemNotInMaintenanceMode"},
        {false, true, "Enabled", 56, "Reboot Failed\n", "InstalledPendingReboot", "Success"},
        {true, false, "Enabled", 129, "Shutdown Failed\n", "ActivateFailed", "ShutDownError"},
        {true, true, "Disabled", 129, "Shutdown Failed\n", "InstalledPendingReboot", "SystemNotInMaintenanceMode"},
    };
    nuvtest::sim::setState("esxcli", "exit.system_shutdown_reboot", "1");
    nuvtest::sim::setState("esxcli", "exit.system_shutdown_poweroff", "1");
    nuvtest::sim::setState("esxcli", "stderr.system_shutdown_reboot", "Error: the host is busy\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.powerOff ? "power-off" : "reboot") + (row.taskQueue ? " in the queue" : "") +
                     ", maintenance mode " + row.maintenance);
        set(NamespaceName::Settings, "RequestStatus", "InstalledPendingReboot");
        set(NamespaceName::Settings, "MessageID", "Success");
        nuvtest::sim::setState("esxcli", "maintenance_mode", row.maintenance);
        m_syslog.clear();
        // The result is dropped on purpose: the call uses up the requests made by the settings
        // above, so messageIdsWritten() later sees only those of this run.
        newRequests();
        CRebootCommandExecutor reboot(false, false, &facade(), false, row.taskQueue);
        const Run result = run(reboot, "", row.powerOff);
        EXPECT_EQ(result.answer, row.answer);
        EXPECT_EQ(result.console, row.printed);
        EXPECT_EQ(state(), row.state);
        EXPECT_EQ(messageId(), row.messageId);
        // No row gets a command through, so the totals stay at zero for the whole table and need
        // no value from before.
        EXPECT_EQ(count("reboots") + count("poweroffs"), 0);
        EXPECT_TRUE(logged(std::string(row.powerOff ? "Shutting down" : "Rebooting") + " the system using command"));
        EXPECT_TRUE(logged(std::string(") is : ") + row.maintenance)) << logText();
        // The maintenance-mode report reaches the controller before the failure is written.
        std::vector<std::string> expected = {"Success"};
        // Builds the order for the row. A reboot outside the queue with maintenance mode Disabled
        // gives Success, SystemNotInMaintenanceMode, RebootError; the power-off with it Enabled
        // gives Success, ShutDownError; the queue with it Enabled gives Success alone.
        if (std::string(row.maintenance) == "Disabled") {
            expected.push_back("SystemNotInMaintenanceMode");
        }
        if (!row.taskQueue) {
            expected.push_back(row.messageId);
        }
        EXPECT_EQ(messageIdsWritten("Success"), expected);
        if (!row.powerOff) {
            EXPECT_TRUE(logged("Console log content for the command is : [Error: the host is busy")) << logText();
        }
    }
}

// Staged and the action Never would each stop a reboot, and the confirmation flag would ask first;
// the power-off must pass all three. No input is supplied, so a question would end in an abort.
TEST_F(Reboot, APowerOffNeitherAsksNorChecksAndGivesItsOwnReason)
{
    set(NamespaceName::Settings, "RequestStatus", "Staged");
    setRebootOptions("Never", "Rebooting this server");
    CRebootCommandExecutor powerOff(false, false, &facade(), true, false);
    const Run result = run(powerOff, "", true);
    EXPECT_EQ(result.answer, 34);
    EXPECT_EQ(result.console, "System is going to be Shutdown in 10 seconds\n");
    EXPECT_EQ(count("poweroffs"), 1);
    EXPECT_EQ(count("reboots"), 0);
    // The reason is a fixed word and not the message from the reboot options, which is set to
    // another text above.
    EXPECT_EQ(lastShutdown(),
              std::vector<std::string>({"system", "shutdown", "poweroff", "-d", "10", "-r", "ShutdownMessage"}));
    EXPECT_EQ(state(), "Activating");
    // The power-off has its own progress number, 130, where the reboot uses 123.
    EXPECT_EQ(progress(), fullMessageId(130));
    EXPECT_EQ(s_notices, std::vector<std::string>({"NUV is requesting system shutdown"}));
}

// State, mode, sub-operation and boot record are all set so that an ordinary run would be refused.
// The override is good for one run and must be prepared again for the next, even on the same
// executor.
TEST_F(Reboot, AResetServerTaskOverridesTheAdmissionForOneRun)
{
    set(NamespaceName::Settings, "RequestStatus", "Staged");
    set(NamespaceName::ZQNUV, "Mode", "autodeploy");
    set(NamespaceName::Settings, "UpdateSubOperationAllowed", "Deploy");
    set(NamespaceName::ZQNUV, "LastBootUptime", "None");
    CRebootCommandExecutor reboot(true, true, &facade(), false, true);
    // The values it overrides are logged at once, before any run, so the log shows what was in
    // force.
    reboot.prepareForResetServer(1);
    EXPECT_TRUE(logged("Overriding the present NUV settings to perform reboot action due to reset server task"));
    EXPECT_TRUE(logged("The present NUV mode value is (autodeploy)"));
    EXPECT_TRUE(logged("The present suboperation allowed value is (Deploy)"));
    EXPECT_EQ(run(reboot).answer, 34);
    EXPECT_EQ(count("reboots"), 1);
    EXPECT_EQ(state(), "Staged") << "the queue writes its own outcome";

    // The next reboot of the same chain is judged again.
    set(NamespaceName::ZQNUV, "OperationRequestor", "ZQTrovane");
    // Another requestor than the administrator, so the queue's flag does not decide and the Staged
    // state refuses the run once the override is used up.
    EXPECT_EQ(run(reboot).answer, 1);
    EXPECT_EQ(count("reboots"), 1);

    reboot.prepareForResetServer(1);
    // Prepared once more, the same executor also admits a power-off, and the notice then speaks of
    // a host power off task.
    EXPECT_EQ(run(reboot, "", true).answer, 34);
    // Two notices for three runs: the refused one in between must not send any.
    EXPECT_EQ(s_notices,
              std::vector<std::string>({"NUV is requesting system reboot in order to perform reset server task",
                                        "NUV is requesting system shutdown in order to perform host power "
                                        "off task"}));

    // So is the administrator's activation in the queue.
    set(NamespaceName::ZQNUV, "OperationRequestor", "OS Administrator");
    // The low byte of 0x100 is 0, which means refusal, although the whole number is not zero.
    reboot.setFlag(0x100);
    EXPECT_EQ(run(reboot).answer, 1) << "only the low byte counts";
    // The refusal is spent by the run before: without another setFlag() call the same executor now
    // lets the administrator through.
    EXPECT_EQ(run(reboot).answer, 34);
}

// The state is written before the command is started, so a write that fails must end the run with
// answer 1, an empty console and no reboot or power-off counted.
TEST_F(Reboot, AStateThatCannotBeWrittenStopsTheCommand)
{
    // Has to stay in scope until the loop is done, since both runs need the directory to refuse
    // writes.
    stagingtest::FrozenDirectory frozen(nuvtest::path("/opt/nuv/vital"));
    // Setting the immutable attribute needs a privilege and a file system that supports it;
    // without them the write would succeed and the test would say nothing, so it is skipped.
    if (!frozen.frozen()) {
        GTEST_SKIP() << "the immutable attribute cannot be set here";
    }
    for (bool powerOff : {false, true}) {
        SCOPED_TRACE(powerOff ? "power-off" : "reboot");
        CRebootCommandExecutor reboot(false, false, &facade(), false, false);
        const Run result = run(reboot, "", powerOff);
        EXPECT_EQ(result.answer, 1) << "the state writer's failure, never the answer of a started command";
        EXPECT_EQ(result.console, "");
        EXPECT_EQ(count("reboots") + count("poweroffs"), 0);
        EXPECT_TRUE(logged("nothing is started")) << logText();
    }
}

// The set executor in process, on the real facade over the simulated controller: the
// state rules of every key, the mode rules, what a run answers and which companion it
// runs, what the imports change, and failed writes. The console texts of "nuv -set" are
// the end-to-end cases' (test_set.cpp).
#include "cglobal.h"
#include "cstagingownership.h"
#include "frozendirectory.h"
#include "jsontext.h"
#include "namespacename.h"
#include "nuvtest.h"
#include "setkey.h"
#include "settest.h"

#include <QDir>
#include <gtest/gtest.h>

#include <iostream>

#include <unistd.h>

using settest::Keys;
using settest::Outcome;
using settest::q;
using settest::s;
using settest::SetTest;

namespace {

// An https address that the address check accepts, in contrast to the ftp one that other rows use
// to get it refused. The expected texts of TheBaselineAndTheQueuedUpdatesInEitherOrder spell this
// address out instead of building it from the constant, so a change here has to be repeated there.
const char kUri[] = "https://depot.example/baselines/b1.iso";

// Puts braces around members that are already JSON. Nothing is quoted or escaped here, so the
// caller brings the quotes: "RequestStatus":"Idle" becomes {"RequestStatus":"Idle"}.
std::string pageJson(const std::string& members)
{
    return "{" + members + "}";
}

// Adds one thing to the shared fixture: a way to give the local program document a value that
// start() is not used for, such as an empty mode. The tests use it between start() and the making
// of the executor.
class SetExecutor : public SetTest
{
protected:
    // A member of the local program document, as no validated page could bring it.
    static void setLocalProgram(const char* member, const std::string& value)
    {
        // Reads the document, changes one member and writes it back whole, so the other members
        // that start() left are kept. The controller's page is not touched, and from here on the
        // two differ in this member.
        Json::Value document = facadetest::FacadeTest::document(facadetest::kNUVData);
        document[member] = value;
        writeDocument(facadetest::kNUVData, nuvtest::compactJson(document));
    }
};

} // namespace

// Asks isParameterChangeAllowed() directly, with no run around it, so a row shows the answer and
// the text of the check alone. A refusal may be silent: an empty text beside allowed = false is an
// expected result, not a gap in the table.
TEST_F(SetExecutor, EachKeyIsCheckedAgainstTheRequestStateAndTheRequestor)
{
    struct Row
    {
        int index;
        const char* value;
        // Goes to the settings page as "RequestStatus". Some rows spell it in lower case:
        // "activating" and "staging" are refused like their capitalised forms, and the text
        // repeats the spelling that was given.
        const char* state;
        // Goes to the program page as "OperationRequestor". It decides separately from the state:
        // in Idle, the baseline is open to "Ombrix Brisant Pack" but not to "ZQTrovane", while the
        // queued-updates flag is closed to both, and silently so to the first.
        const char* requestor;
        bool queued; // the controller's task queue holds an entry
        bool allowed;
        const char* printed;
    };
    // Rows are best read in pairs that differ in one column. With an entry in the queue an address
    // is refused but "None" is accepted, so a baseline can still be cleared. ForceOptions is
    // refused in Staging but accepted in Installing. The last two rows pass bare numbers as the
    // index, 0 and 30, and expect a silent refusal for both.
    const Row rows[] = {
        {SK_STAGINGDIRECTORY, "/opt/nuv/tmp/s2", "Staging", "OS Administrator", false, false,
         "Failed to set StagingDirectory: Current deploy status is Staging. Staging directory cannot be changed in "
         "this state.\n"},
        {SK_STAGINGDIRECTORY, "/opt/nuv/tmp/s2", "activating", "OS Administrator", false, false,
         "Failed to set StagingDirectory: Current deploy status is activating. Staging directory cannot be changed "
         "in this state.\n"},
        {SK_STAGINGDIRECTORY, "/opt/nuv/tmp/s2", "Pending", "OS Administrator", false, true, ""},
        {SK_STAGINGDIRECTORY, "/opt/nuv/tmp/s2", "Staged", "OS Administrator", false, true, ""},
        {SK_FORCE, "REWRITE", "Staging", "OS Administrator", false, false,
         "Failed to set ForceOptions: ForceOptions cannot be set in the Staging state\n"},
        {SK_FORCE, "REWRITE", "Installing", "OS Administrator", false, true, ""},
        {SK_OPTIONALCOMPONENTS, "SNMP", "staging", "OS Administrator", false, false,
         "Failed to set OptionalComponents: OptionalComponents cannot be set in the staging state\n"},
        {SK_BASELINEURI, kUri, "Idle", "OS Administrator", true, false,
         "Set baselineuri can be set only when Ombrix task queue is empty\n"},
        {SK_BASELINEURI, "None", "Idle", "OS Administrator", true, true, ""},
        {SK_BASELINEURI, kUri, "Staging", "OS Administrator", false, false,
         "Failed to set Baseline URI: Baseline URI cannot be set in the Staging state\n"},
        {SK_BASELINEURI, kUri, "Idle", "Ombrix Brisant Pack", false, true, ""},
        {SK_BASELINEURI, kUri, "Idle", "ZQTrovane", false, false,
         "Failed to set Baseline URI: Server is under Trovane control, Baseline URI cannot be changed. Contact your "
         "Trovane administrator to change baseline\n"},
        {SK_STAGERETRYCOUNT, "3", "Staging", "OS Administrator", false, false, ""},
        {SK_REQUESTSTATUS, "Staged", "Idle", "OS Administrator", false, false, ""},
        {SK_INSTALLSTAGEOCCURREDMODE, "None", "Installing", "OS Administrator", false, false, ""},
        {SK_INSTALLSTAGEOCCURREDMODE, "None", "Staged", "OS Administrator", false, true, ""},
        {SK_ENABLEOMBRIXQUEUEDUPDATES, "true", "Pending", "OS Administrator", false, false,
         "Setting enable Ombrix queued update flag is not allowed in state Pending\n"},
        {SK_ENABLEOMBRIXQUEUEDUPDATES, "true", "Idle", "OS Administrator", false, true, ""},
        {SK_ENABLEOMBRIXQUEUEDUPDATES, "true", "Idle", "ZQTrovane", false, false,
         "Setting enable Ombrix queued update flag is not allowed when system is under ZQTrovane control. Contact "
         "your Trovane administrator to change the flag\n"},
        {SK_ENABLEOMBRIXQUEUEDUPDATES, "true", "Idle", "Ombrix Brisant Pack", false, false, ""},
        {SK_POLLINGINTERVALINMINUTES, "30", "Staging", "ZQTrovane", false, true, ""},
        {SK_OMBRIXPASSWORD, "x", "Staging", "OS Administrator", false, true, ""},
        {SK_OMBRIXCERTIFICATE, "/c.pem", "Idle", "OS Administrator", false, false, ""},
        {0, "x", "Idle", "OS Administrator", false, false, ""},
        {30, "x", "Idle", "OS Administrator", false, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.index) + " in " + row.state + " for " + row.requestor);
        // The empty queue is set explicitly too. Otherwise the entry of an earlier row could stay
        // and refuse the baseline in rows that mean to test only the state or the requestor.
        setQueue(row.queued ? R"([{"Command":"ApplyUpdate","Filename":"b.fwpkg","State":"Pending"}])" : "[]");
        // Requestor and state live on different pages: the first argument is the program page, the
        // second the settings page. Swapping them would leave the check without the values the row
        // is about.
        start(pageJson(std::string(R"("OperationRequestor":")") + row.requestor + "\""),
              pageJson(std::string(R"("RequestStatus":")") + row.state + "\""));
        (void)facade().checkQueuedUpdateMode();
        // An empty list is enough because the key and its value are handed to the check itself.
        // The executor is made after the pages and the queue are in place.
        const auto set = executor(HIntentList());
        bool allowed = false;
        // The captured text is the return value, so the answer has to leave the lambda through the
        // reference to allowed. It is compared in a statement of its own, after the capture has
        // surely run.
        EXPECT_EQ(nuvtest::captureStdout([&] { allowed = set->isParameterChangeAllowed(row.index, q(row.value)); }),
                  row.printed);
        EXPECT_EQ(allowed, row.allowed);
    }
}

// Asks isModeChangeAllowed() for one transition at a time, without writing anything. What counts
// is the combination of current mode, next mode and state, so the same state can allow one
// transition and refuse another.
TEST_F(SetExecutor, AModeMovesOnlyInTheStatesItsTransitionAllows)
{
    struct Row
    {
        const char* current;
        const char* next;
        const char* state;
        // Goes to the program page as "IsSelfUpdate". The two rows from autodeploy to autostage in
        // Installing differ only here: refused with false, allowed with true.
        bool selfUpdate;
        bool allowed;
    };
    // Staging shows the idea: autostage may become AutoDeploy there, or be set again in another
    // spelling, but may not become ondemand. InstalledPendingReboot lets autodeploy go to ondemand
    // and holds autodeployreboot back. With no current mode, the change is accepted in Idle and
    // refused in Staged.
    const Row rows[] = {
        {"ondemand", "autostage", "Idle", false, true},
        {"ondemand", "autostage", "Pending", false, true},
        {"ondemand", "autostage", "Staged", false, true},
        {"ondemand", "autostage", "Staging", false, false},
        {"autostage", "AUTOSTAGE", "Staging", false, true},
        {"autostage", "AutoDeploy", "Staging", false, true},
        {"autostage", "ondemand", "Staging", false, false},
        {"autostage", "ondemand", "Staged", false, true},
        {"autodeploy", "ondemand", "Idle", false, true},
        {"autodeploy", "ondemand", "InstalledPendingReboot", false, true},
        {"autodeployreboot", "ondemand", "InstalledPendingReboot", false, false},
        {"autodeployreboot", "autostage", "ActivateFailed", false, true},
        {"autodeploy", "autostage", "Installing", false, false},
        {"autodeploy", "autostage", "Installing", true, true},
        {"autodeploy", "autostage", "Staged", false, false},
        {"", "autostage", "Staged", false, false},
        {"", "autostage", "Idle", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.current) + " to " + row.next + " in " + row.state);
        // For the row without a mode the page gets "autostage" for the moment, since a page with
        // an empty mode would not be a valid one to start from. The local document is emptied
        // right after it.
        start(std::string(R"({"Mode":")") + (*row.current ? row.current : "autostage") + R"(","IsSelfUpdate":)" +
                  (row.selfUpdate ? "true" : "false") + "}",
              std::string(R"({"RequestStatus":")") + row.state + R"("})");
        if (*row.current == 0) {
            setLocalProgram("Mode", "");
        }
        const auto set = executor(HIntentList());
        bool allowed = false;
        const std::string printed =
            nuvtest::captureStdout([&] { allowed = set->isModeChangeAllowed(QString::fromLatin1(row.next)); });
        EXPECT_EQ(allowed, row.allowed);
        // simplified() matters for the row with an empty current mode: the pattern gives "from  to
        // autostage" with two spaces, and the expected text has one. For the other rows it changes
        // nothing. Both modes and the state appear in the spelling the row gives.
        const QString refusal = QStringLiteral("Mode cannot be set from %1 to %2 in the %3 state")
                                    .arg(QLatin1String(row.current), QLatin1String(row.next), QLatin1String(row.state));
        EXPECT_EQ(printed, row.allowed ? std::string() : s(refusal.simplified()) + "\n");
    }
}

// A refusal never stops the run and is told; the run answers the last refusal unless a
// write after it answers (its writes and the backup stand), "SET" and an import alike.
TEST_F(SetExecutor, ARunAnswersItsLastRefusalUnlessAWriteFollows)
{
    struct Row
    {
        const char* name;
        Keys keys;
        bool import;
        const char* state;
        // 15 stands for a key that its rules refuse and 16 for a value that is not acceptable,
        // here the ftp address. 0 means that a write came after the last refusal and gave the
        // answer, so a run can answer 0 although it printed a refusal.
        int result;
        bool backup;
        int interval; // the program page's polling interval afterwards
        const char* printed;
    };
    // The three rows with the ftp address show the order at work. Address then refusal answers 15,
    // because the later refusal replaces the 16. Refusal then address answers 16. Address, refusal
    // and then an accepted SaveLogs answers 0, and the backup is written. The text about the
    // address is printed in all three.
    const Row rows[] = {
        {"a refused key beside an accepted one",
         {{SK_FORCE, "REWRITE"}, {SK_POLLINGINTERVALINMINUTES, "30"}},
         false,
         "Staging",
         0,
         true,
         30,
         "Failed to set ForceOptions: ForceOptions cannot be set in the Staging state\n"
         "Set PollingIntervalInMinutes : 30\n\n"},
        {"the same from an import",
         {{SK_FORCE, "REWRITE"}, {SK_POLLINGINTERVALINMINUTES, "30"}},
         true,
         "Staging",
         0,
         true,
         30,
         "Failed to set ForceOptions: ForceOptions cannot be set in the Staging state\n"
         "Set PollingIntervalInMinutes : 30\n\n"},
        {"the only key refused",
         {{SK_FORCE, "REWRITE"}},
         false,
         "Staging",
         15,
         false,
         60,
         "Failed to set ForceOptions: ForceOptions cannot be set in the Staging state\n"},
        {"an invalid address, then a refusal, then an accepted key",
         {{SK_BASELINEURI, "ftp://depot.example/b.iso"}, {SK_REQUESTSTATUS, "Idle"}, {SK_SAVELOGS, "false"}},
         false,
         "Idle",
         0,
         true,
         60,
         "Argument value provided is invalid 10\n"
         "Set SaveLogs: False\n\n"},
        {"an invalid address, then a refusal",
         {{SK_BASELINEURI, "ftp://depot.example/b.iso"}, {SK_REQUESTSTATUS, "Idle"}},
         false,
         "Idle",
         15,
         false,
         60,
         "Argument value provided is invalid 10\n"},
        {"a refusal, then an invalid address",
         {{SK_REQUESTSTATUS, "Idle"}, {SK_BASELINEURI, "ftp://depot.example/b.iso"}},
         false,
         "Idle",
         16,
         false,
         60,
         "Argument value provided is invalid 10\n"},
        {"the controller credentials",
         {{SK_OMBRIXUSERNAME, "admin"}, {SK_OMBRIXPASSWORD, "s3cret"}},
         false,
         "Staging",
         0,
         true,
         60,
         ""},
        {"the controller certificate", {{SK_OMBRIXCERTIFICATE, "/root/c.pem"}}, false, "Idle", 15, false, 60, ""},
        {"an internal key alone", {{SK_REQUESTSTATUS, "Staged"}}, false, "Idle", 15, false, 60, ""},
        {"an internal key alone, from an import", {{SK_REQUESTSTATUS, "Staged"}}, true, "Idle", 15, false, 60, ""},
        {"an internal key after the self-update",
         {{SK_ISSELFUPDATE, "TRUE"}, {SK_ZQXUPPID, "4711"}},
         false,
         "Idle",
         0,
         true,
         60,
         ""},
        {"the self-update key cleared", {{SK_ISSELFUPDATE, "false"}}, false, "Idle", 15, false, 60, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The interval starts at 60 so that a run that sets 30 can be told from one that leaves it
        // alone. "IsSelfUpdate" is written as false for each row, because a self-update that still
        // held would open the internal keys that later rows expect to be refused.
        start(R"({"PollingIntervalInMinutes":60,"ZQXUPPID":0,"IsSelfUpdate":false})",
              std::string(R"({"RequestStatus":")") + row.state + R"("})");
        const Outcome outcome = run(row.keys, row.import);
        EXPECT_EQ(outcome.result, row.result);
        EXPECT_EQ(outcome.printed, row.printed);
        EXPECT_EQ(outcome.backup, row.backup);
        EXPECT_EQ(program("PollingIntervalInMinutes").asInt(), row.interval);
    }
    // Nothing was written for a refusal alone.
    start("{}", R"({"RequestStatus":"Staging"})");
    // Two refusals of different kinds, one silent and one with a text, so that neither way of
    // refusing a key leads to a write.
    EXPECT_EQ(run({{SK_OMBRIXCERTIFICATE, "/root/c.pem"}, {SK_FORCE, "ALL"}}).result, 15);
    const Json::Value requests = newRequests();
    // Both pages are checked for both writing methods. Looking for PUT alone would miss a page
    // changed by PATCH.
    for (const char* path : {"/redfish/v1/systems/1/zqnuv/", "/redfish/v1/systems/1/zqnuv/settings/"}) {
        EXPECT_EQ(count(requests, "PUT", path) + count(requests, "PATCH", path), 0) << path;
    }
}

// Uses one executor for three runs and swaps its parameters with setParameters(), because the last
// part is about what one run leaves behind for the next. A fresh executor in between would test
// something else.
TEST_F(SetExecutor, PartsOfAParameterThatAreMissingSkipItAndTheSelfUpdateHoldsForLaterRuns)
{
    start("{}", "{}");
    HIntentList list = parameters({{SK_POLLINGINTERVALINMINUTES, "30"}, {SK_STAGERETRYCOUNT, "4"}});
    // One entry loses its index and the other its value, so each half is missing once. Both keys
    // are otherwise ordinary ones, and a skipped entry must neither print a text nor count as a
    // refusal.
    list.first()->removeMember(QStringLiteral("parameter_index"));
    list.last()->removeMember(QStringLiteral("parameter_value"));
    const auto set = executor(list);
    Outcome outcome = run(*set);
    // 0 and not 15 or 16: an incomplete entry is passed over, it is not a key that was refused.
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.printed, "");
    EXPECT_TRUE(outcome.backup) << "a run without a change still rewrites the backup";

    // The flag comes before the key's own check, also when that check refuses it.
    set->setParameters(parameters({{SK_ISSELFUPDATE, "TRUE"}, {SK_NUVCOMPNAME, "nuv-6.6.1"}}));
    EXPECT_EQ(run(*set).result, 0);
    set->setParameters(parameters({{SK_REQUESTSTATUS, "Staged"}}));
    // The same key with the same value answers 15 when it is a run's only key and no self-update
    // is on, as ARunAnswersItsLastRefusalUnlessAWriteFollows shows. The 0 here can therefore only
    // come from the flag set one run before.
    EXPECT_EQ(run(*set).result, 0) << "the self-update of an earlier run still holds";
    EXPECT_EQ(settings("RequestStatus").asString(), "Staged");
    EXPECT_EQ(program("NUVCompName").asString(), "nuv-6.6.1");
    EXPECT_TRUE(program("IsSelfUpdate").asBool());
}

// Which service companion a mode change runs, what it says, and on a 7.0.0 host only the
// service state recorded.
TEST_F(SetExecutor, AModeChangeRunsTheCompanionItNeeds)
{
    struct Row
    {
        const char* current;
        // "ServiceState" before the run. It is what separates the two rows from autostage to
        // AutoDeploy: with "Running" there is nothing to do, with "Disabled" the service is
        // registered.
        const char* serviceState;
        const char* next;
        bool esxi700;
        int registers;
        int deregisters;
        const char* recorded; // "ServiceState" afterwards
        const char* stored;   // "Mode" afterwards
        const char* printed;
    };
    // A mode that is set again keeps its stored spelling: "AUTODEPLOY" leaves "autodeploy" on the
    // page. If the service is disabled, setting the same mode registers it without a text, and
    // "disabled" in lower case counts as well. A program with no mode so far gets no companion,
    // even with the service disabled. A change of mode on 7.0.0 runs none either and only moves
    // the recorded state between "Disabled" and "Running".
    const Row rows[] = {
        {"ondemand", "Disabled", "autostage", false, 1, 0, "Disabled", "autostage",
         "Set Mode: autostage\nService will be registered and started\n"},
        {"autostage", "Running", "ondemand", false, 0, 1, "Running", "ondemand",
         "Set Mode: ondemand\nService will be stopped and unregistered\n"},
        {"autostage", "Running", "AutoDeploy", false, 0, 0, "Running", "AutoDeploy", "Set Mode: AutoDeploy\n\n"},
        {"autostage", "Disabled", "AutoDeploy", false, 1, 0, "Disabled", "AutoDeploy",
         "Set Mode: AutoDeploy\nService will be registered and started\n"},
        {"", "Disabled", "autostage", false, 0, 0, "Disabled", "autostage", "Set Mode: autostage\n\n"},
        {"autodeploy", "Running", "AUTODEPLOY", false, 0, 0, "Running", "autodeploy",
         "Mode already set to AUTODEPLOY\n"},
        {"autodeploy", "Disabled", "autodeploy", false, 1, 0, "Disabled", "autodeploy", ""},
        {"autodeploy", "disabled", "autodeploy", true, 1, 0, "Running", "autodeploy", ""},
        {"ondemand", "Disabled", "autostage", true, 0, 0, "Running", "autostage", "Set Mode: autostage\n\n"},
        {"autostage", "Running", "ondemand", true, 0, 0, "Disabled", "ondemand", "Set Mode: ondemand\n\n"},
    };
    // Both flags are global to the process, so the values found here are put back at the end for
    // the tests that follow. The checks in between are EXPECT, which carry on after a failure; an
    // ASSERT would leave the function and skip the restore.
    const bool esxi700 = gEsxi700;
    const bool serviceMode = gServiceMode;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.current) + " to " + row.next + (row.esxi700 ? " on 7.0.0" : ""));
        // Set before start() for each row, since the row before may have left the other kind of
        // host behind.
        gEsxi700 = row.esxi700;
        gServiceMode = false;
        start(std::string(R"({"Mode":")") + (*row.current ? row.current : "autostage") + R"(","ServiceState":")" +
                  row.serviceState + R"("})",
              "{}");
        if (*row.current == 0) {
            setLocalProgram("Mode", "");
        }
        const Outcome outcome = run({{SK_MODE, row.next}});
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.printed, row.printed);
        EXPECT_EQ(outcome.registers, row.registers);
        EXPECT_EQ(outcome.deregisters, row.deregisters);
        // Expected for the rows that change nothing as well: setting the mode it already has still
        // ends in a backup.
        EXPECT_TRUE(outcome.backup);
        EXPECT_EQ(program("ServiceState").asString(), row.recorded);
        EXPECT_EQ(program("Mode").asString(), row.stored);
    }
    // The companion's failure is the run's, and no backup follows it.
    gEsxi700 = false;
    start(R"({"Mode":"ondemand"})", "{}");
    // The last argument is the exit code the companion is to give, 1 in this case, and the run
    // hands the same number on as its own result.
    const Outcome failed = run({{SK_MODE, "autodeploy"}}, false, 1);
    EXPECT_EQ(failed.result, 1);
    EXPECT_EQ(failed.registers, 1);
    EXPECT_FALSE(failed.backup);
    // The page is written before the companion is run, so the new mode stays although the
    // registration failed. Nothing rolls it back.
    EXPECT_EQ(program("Mode").asString(), "autodeploy");
    // Puts the host flags back as they were found, after the last run that depends on them.
    gEsxi700 = esxi700;
    gServiceMode = serviceMode;
}

// Keys from a file: the queued-updates flag clears no baseline, and a self-update's backup
// that records an on-demand deployment turns "ondemand" into "autostage".
TEST_F(SetExecutor, AnImportKeepsItsOwnRules)
{
    // "InstallOrStageOccurredViaMode" is what the second run below looks at. Its value has to name
    // an on-demand deployment, or "ondemand" from the import would be taken as it stands.
    start(R"({"Mode":"autodeploy","ServiceState":"Running"})",
          std::string(R"({"EnableOmbrixQueuedUpdates":false,"UriBaseline":")") + kUri +
              R"(","InstallOrStageOccurredViaMode":"DeployedInOnDemandOmbrixQueuedMode"})");
    // Typed by an administrator, the same key also prints "Set Baseline URI: None" and clears the
    // address. The single line expected here and the address still on the page show that the
    // import does neither.
    Outcome outcome = run({{SK_ENABLEOMBRIXQUEUEDUPDATES, "true"}}, true);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.printed, "Successfully set Enable Ombrix queued update to : true\n");
    EXPECT_EQ(settings("UriBaseline").asString(), kUri);

    // Goes on from the pages the first run left, without a new start(), so the recorded on-demand
    // deployment and the mode autodeploy are still there. IsSelfUpdate comes before the mode
    // because the replacement applies to a self-update.
    outcome = run({{SK_ISSELFUPDATE, "true"}, {SK_MODE, "ondemand"}}, true);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.printed, "Set Mode: autostage\n\n");
    EXPECT_TRUE(logged("Mode value in backup config is ondemand")) << logText();
    EXPECT_EQ(program("Mode").asString(), "autostage");
    // Going from autodeploy to autostage keeps a running service. Had "ondemand" been taken
    // literally, the service would have been unregistered, as the last run of this test shows.
    EXPECT_EQ(outcome.deregisters, 0);

    // The same keys typed by an administrator change the mode as asked.
    start(R"({"Mode":"autodeploy","ServiceState":"Running","IsSelfUpdate":false})",
          R"({"InstallOrStageOccurredViaMode":"DeployedInOnDemandMode"})");
    outcome = run({{SK_ISSELFUPDATE, "true"}, {SK_MODE, "ondemand"}});
    EXPECT_EQ(program("Mode").asString(), "ondemand");
    // One deregistration confirms that the mode really became ondemand and was not replaced on the
    // way: only leaving the service modes while the service is running calls for it.
    EXPECT_EQ(outcome.deregisters, 1);
}

// Switching the controller's queued updates on clears the baseline in the same run and asks
// for no request, whichever key comes first: a baseline given after the flag switches the
// flag off again and is a new request.
TEST_F(SetExecutor, TheBaselineAndTheQueuedUpdatesInEitherOrder)
{
    struct Row
    {
        const char* name;
        Keys keys;
        const char* printed;
        const char* status; // "RequestStatus" afterwards
        std::string baseline;
        bool queued;
        bool directDeploy; // false: the requestor step ran
    };
    const std::string uri = kUri;
    // The texts follow the keys one by one, the pages show only the end. In the first row the
    // address is announced and then cleared again, so the baseline ends as "None", the status
    // stays Idle and DirectDeploy stays true. In the second row the flag clears a baseline first,
    // then the address arrives: the flag ends as false, the status as Pending and DirectDeploy as
    // false.
    const Row rows[] = {
        {"the baseline first",
         {{SK_BASELINEURI, kUri}, {SK_ENABLEOMBRIXQUEUEDUPDATES, "true"}},
         "Set Baseline URI: https://depot.example/baselines/b1.iso\nIssue stage/deploy/deployreboot command for the "
         "new "
         "baseline setting to take effect\nSuccessfully set Enable Ombrix queued update to : true\nSet Baseline URI: "
         "None\n\n",
         "Idle",
         "None",
         true,
         true},
        {"the queued updates first",
         {{SK_ENABLEOMBRIXQUEUEDUPDATES, "true"}, {SK_BASELINEURI, kUri}},
         "Successfully set Enable Ombrix queued update to : true\nSet Baseline URI: None\nSet Baseline URI: "
         "https://depot.example/baselines/b1.iso\nIssue stage/deploy/deployreboot command for the new baseline "
         "setting to take effect\n\n",
         "Pending",
         uri,
         false,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Start values are the opposite of what a new request leaves: Idle against Pending, true
        // against false for DirectDeploy. A step that did not run, or ran when it should not,
        // therefore shows on the page.
        start(R"({"Mode":"ondemand","OperationRequestor":"OS Administrator"})",
              R"({"RequestStatus":"Idle","EnableOmbrixQueuedUpdates":false,"DirectDeploy":true,"UriBaseline":"None"})");
        const Outcome outcome = run(row.keys);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.printed, row.printed);
        EXPECT_EQ(settings("RequestStatus").asString(), row.status);
        EXPECT_EQ(settings("UriBaseline").asString(), row.baseline);
        EXPECT_EQ(settings("EnableOmbrixQueuedUpdates").asBool(), row.queued);
        EXPECT_EQ(settings("DirectDeploy").asBool(), row.directDeploy);
        // The local store has to agree with the controller's page on the status; checking only one
        // of them would miss a write that reached just the other.
        EXPECT_EQ(local(facadetest::kSettings, "RequestStatus").asString(), row.status);
    }
}

// A controller that does not speak Redfish has no queued updates to switch on; the
// baseline is set all the same.
TEST_F(SetExecutor, OnALegacyControllerTheQueuedFlagIsRefusedAndTheBaselineSet)
{
    start("{}", R"({"EnableOmbrixQueuedUpdates":false})");
    // Done after start(), so that the pages are already in place when the facade is built again
    // for a controller without Redfish.
    rebuildFacade(false, false);
    const Outcome outcome = run({{SK_ENABLEOMBRIXQUEUEDUPDATES, "true"}, {SK_BASELINEURI, kUri}});
    // (The simulator does not speak the legacy interface: the writes fail after the texts.)
    const std::string told = std::string("Set enable Ombrix queued flag is valid only on systems Kyr10 and above"
                                         "Set Baseline URI: ") +
                             kUri +
                             "\nThe Mode is already set to Auto. Service will pick up the new baseline setting "
                             "automatically\n";
    // Only the beginning is compared, because the failed writes add texts of their own behind it.
    // For the same reason the result is not checked. The refusal of the flag ends without a line
    // break, so the baseline text follows it directly. A printed text shorter than the expected
    // one fails the comparison.
    EXPECT_EQ(outcome.printed.substr(0, told.size()), told);
}

// A write that fails ends the run: no later write, no companion, no backup; a baseline
// that asked for a new request still hands the request to the administrator.
TEST_F(SetExecutor, AFailedWriteEndsTheRun)
{
    struct Row
    {
        const char* name;
        const char* page; // the page whose write the controller refuses
        // Makes the difference between a setback and a failure. While the local store can still
        // take the values, a refusal by the controller leaves the run at 0 and the companion and
        // the backup follow. Only when both places fail does the run answer 1.
        bool localFails;  // the local store cannot write either
        int result;
        const char* printed;
    };
    // The second row also shows the order of the writes: the settings come first, and when they
    // fail the program page is not written, so the interval remains 60. In the third row the
    // settings get through and the program page is what stops the run.
    const Row rows[] = {
        {"the controller refuses the settings", controllertest::kSettingsPage, false, 0, ""},
        {"the settings cannot be written", controllertest::kSettingsPage, true, 1,
         "Failed to write into NUV settings namespace\n"},
        {"the program page cannot be written", controllertest::kStatusPage, true, 1,
         "Failed to write into NUV namespace\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start(R"({"OperationRequestor":"Ombrix Brisant Pack","Mode":"ondemand","PollingIntervalInMinutes":60})",
              R"({"RequestStatus":"Idle"})");
        // The fault names one page and one method, so the other page can still be written. That is
        // what lets the rows tell the two writes apart.
        fault(std::string(R"({"uri":")") + row.page + R"(","method":"PUT","status":500,"count":20})");
        (void)std::remove(backupPath().c_str());
        // Held by pointer because only some rows freeze the directory, and the freeze has to last
        // beyond this block until the run is over.
        std::unique_ptr<nuvtest::FrozenDirectory> frozen;
        if (row.localFails) {
            frozen = std::make_unique<nuvtest::FrozenDirectory>(nuvtest::path("/opt/nuv/vital"));
            // Freezing depends on the rights of the account and on the file system. Where it does
            // not work the row cannot be set up and is left out. The fault is cleared before going
            // on, so that it does not reach the next row.
            if (!frozen->frozen()) {
                std::cout << "skipped: the immutable attribute cannot be set here\n";
                sim().clearFaults();
                continue;
            }
        }
        const Outcome outcome =
            run({{SK_BASELINEURI, kUri}, {SK_POLLINGINTERVALINMINUTES, "30"}, {SK_MODE, "autostage"}});
        // Released before the results are read and before the next row, whose start() has to set
        // up the local documents again.
        frozen.reset();
        sim().clearFaults();
        EXPECT_EQ(outcome.result, row.result);
        const std::string told = std::string("Set Baseline URI: ") + kUri +
                                 "\nIssue stage/deploy/deployreboot command for the new baseline setting to take "
                                 "effect\n\nSet PollingIntervalInMinutes : 30\nSet Mode: autostage\nService will be "
                                 "registered and started\n";
        // The texts of the three keys are the same in every row, since they are printed while the
        // keys are handled and before the first write. A failure adds only its own line at the
        // end, so "Service will be registered and started" is printed even when no registration
        // follows.
        EXPECT_EQ(outcome.printed, told + row.printed);
        EXPECT_EQ(outcome.backup, row.result == 0);
        EXPECT_EQ(outcome.registers, row.result == 0 ? 1 : 0);
        EXPECT_EQ(program("OperationRequestor").asString(), "OS Administrator") << "the requestor step ran";
        // 30 is expected in the first row alone. Row two names the settings page too but has
        // localFails set, and row three names the other page, so both give 60. The std::string
        // makes this a comparison of the text and not of two pointers.
        EXPECT_EQ(program("PollingIntervalInMinutes").asInt(),
                  row.page == std::string(controllertest::kSettingsPage) && !row.localFails ? 30 : 60);
        if (!row.localFails) {
            EXPECT_EQ(local(facadetest::kSettings, "UriBaseline").asString(), kUri) << "kept for the next pass";
        }
    }
}

// Whose old directory goes with the move: a marked one, or one an earlier stage left, is
// the program's; an empty one it never marked (a volume's mount point named while the
// volume was away) is not, nor is a directory another account made under the temporary
// directory's default name. An imported move into somebody else's directory carries over
// what was staged but nothing that would make that directory the program's to empty later.
TEST_F(SetExecutor, TheMoveDeletesOnlyTheProgramsOwnAndMakesNoOtherDirectoryItsOwn)
{
    // Files are looked up through nuvtest::path(), while the pages and the key carry the plain
    // path the program works with. The two forms must not be mixed up when a row is added.
    const std::string next = nuvtest::path("/vmfs/volumes/datastore1/s2");
    struct Row
    {
        const char* name;
        std::vector<std::string> old; // files of the old directory
        const char* state;
        bool import;
        bool targetForeign; // the target holds somebody else's file
        bool oldDeleted;
        bool targetMarked;
        // The rows that leave the last two members out get this directory and the account running
        // the test as owner. Only the mount point and the temporary directory rows name their own.
        const char* oldDirectory = "/vmfs/volumes/datastore1/s1";
        uid_t oldOwner = ::geteuid();
    } rows[] = {
        {"marked", {".nuvstaging", "a.rpm"}, "Idle", false, false, true, true},
        {"an earlier stage's combined report",
         {"XUP_Combined_Report_1.xml", "a.rpm"},
         "Idle",
         false,
         false,
         true,
         true},
        {"an earlier stage's input file", {"stageinputfile.txt"}, "Idle", false, false, true, true},
        {"empty, never marked", {}, "Idle", false, false, false, true, "/mnt/usb1"},
        {"the temporary directory's default name taken by another account",
         {"report.txt"},
         "Idle",
         false,
         false,
         false,
         true,
         "/tmp/stagingdirectory",
         65534},
        {"somebody else's", {"vm1.vmx"}, "Idle", false, false, false, true},
        {"staged, into somebody else's by an import",
         {".nuvstaging", "XUP_Combined_Report_1.xml", "a.rpm"},
         "Staged",
         true,
         true,
         true,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string old = nuvtest::path(row.oldDirectory);
        // Both directories are emptied before each row. A marker, a report or a file of the row
        // before would otherwise decide whose directory this is.
        for (const std::string& directory : {old, next}) {
            (void)QDir(q(directory)).removeRecursively();
        }
        // A target whose parent is missing is refused, so the datastore directory must exist for
        // rows whose old directory lies elsewhere too. Making the old directory of the first rows
        // creates it, and the clean-up above removes only s1 and s2 inside it.
        nuvtest::makeDirs(old);
        // Handing a directory to another account needs privileges the test may not have. If it
        // fails the row is left out, because an old directory owned by the test's own account
        // would not be the case it describes.
        if (row.oldOwner != ::geteuid() && ::chown(old.c_str(), row.oldOwner, row.oldOwner) != 0) {
            std::cout << "skipped: a directory of another account cannot be made here\n";
            continue;
        }
        for (const std::string& file : row.old) {
            nuvtest::writeFile(old + "/" + file, "x");
        }
        // In the other rows the target does not exist at this point, so the run has to make it,
        // and a directory it makes gets the marker.
        if (row.targetForeign) {
            nuvtest::writeFile(next + "/someone-elses.txt", "x");
        }
        start(std::string(R"({"StagingDirectory":")") + row.oldDirectory + "\"}",
              std::string(R"({"RequestStatus":")") + row.state + "\"}");
        const Outcome outcome = run({{SK_STAGINGDIRECTORY, "/vmfs/volumes/datastore1/s2"}}, row.import);
        // The move itself succeeds in every row. Whose directory the old one is decides only about
        // deleting it, never about leaving it.
        EXPECT_EQ(program("StagingDirectory").asString(), "/vmfs/volumes/datastore1/s2") << outcome.printed;
        EXPECT_EQ(nuvtest::exists(old), !row.oldDeleted);
        // The text and the file system have to agree: the failure is told exactly when the old
        // directory is still there.
        EXPECT_EQ(outcome.printed.find("Failed to remove previous staging directory") == std::string::npos,
                  row.oldDeleted)
            << outcome.printed;
        EXPECT_EQ(nuvtest::exists(next + "/.nuvstaging"), row.targetMarked);
        // Asks the ownership rule itself and not just for the marker file. In the second row a
        // combined report alone was enough to have a directory deleted, so a refusal in the import
        // row also shows that the report was not carried into the other party's directory.
        EXPECT_EQ(CStagingOwnership::refusal(q(next), CStagingOwnership::Use::Delete).isEmpty(), row.targetMarked);
        if (std::string(row.state) == "Staged") {
            EXPECT_TRUE(nuvtest::exists(next + "/a.rpm")) << "what was staged moves along";
            EXPECT_TRUE(nuvtest::exists(next + "/someone-elses.txt"));
        }
    }
}

// Moving the staging directory: where it may go, what is carried over, and which old
// directory is deleted once the program page is written.
TEST_F(SetExecutor, TheStagingDirectoryMovesOnlyWhereItMayAndTakesTheStagedFilesAlong)
{
    const std::string standard = "/opt/nuv/tmp/stagingdirectory";
    // What the target holds before the run: Missing makes nothing, HiddenOnly puts in ".hidden",
    // and Visible puts in a file with an ordinary name. Only the last one counts as not empty.
    enum Target { Missing, HiddenOnly, Visible };
    struct Row
    {
        const char* name;
        std::string old; // the current staging directory
        bool oldMissing;
        std::string next; // the value of the key
        Target target;
        const char* state;
        bool import;
        const char* printed; // "%N" stands for the new, "%O" for the old directory
        bool moved;          // "StagingDirectory" is the new one afterwards
        bool oldKept;
        bool copied; // the staged file is in the new directory
    };
    // The full text of a move to the directory already in use: no blank line and nothing about a
    // previous directory, because none is left behind.
    const char* set = "Set StagingDirectory: %N\n";
    const char* notAllowed = "Failed to set StagingDirectory: Target directory is not allowed\n\n";
    // The row with the other spelling is accepted, with result 0 and a backup, but the page keeps
    // the old spelling and the directory stays. The first and the last row hold the same file and
    // differ in the old path: the standard directory is deleted, the adopted one is kept. A failed
    // removal is told but does not undo the move.
    const Row rows[] = {
        {"idle", standard, false, "/opt/nuv/tmp/s2", Missing, "Idle", false,
         "Set StagingDirectory: %N\n\nPrevious staging directory %O deleted\n", true, false, false},
        {"staged", standard, false, "/opt/nuv/tmp/s2", Missing, "Staged", false,
         "Staged components moved to %N\nSet StagingDirectory: %N\n\nPrevious staging directory %O deleted\n", true,
         false, true},
        {"staged, the old directory missing", standard, true, "/opt/nuv/tmp/s2", Missing, "Staged", false,
         "Failed to set StagingDirectory: Copy operation Failed\n\n", false, false, false},
        {"the same directory spelt otherwise", standard, false, "/opt/nuv/tmp/./stagingdirectory/", Missing, "Idle",
         false, set, false, true, false},
        {"a target with hidden files only", standard, false, "/opt/nuv/tmp/s2", HiddenOnly, "Pending", false,
         "Set StagingDirectory: %N\n\nPrevious staging directory %O deleted\n", true, false, false},
        {"a target with a file", standard, false, "/opt/nuv/tmp/s2", Visible, "Idle", false,
         "Failed to set StagingDirectory: Target directory is not empty\n\n", false, true, false},
        {"a target with a file, from an import", standard, false, "/opt/nuv/tmp/s2", Visible, "Idle", true,
         "Set StagingDirectory: %N\n\nPrevious staging directory %O deleted\n", true, false, false},
        {"a missing parent", standard, false, "/opt/nuv/tmp/no/s2", Missing, "Idle", false,
         "Failed to set StagingDirectory: Target directory could not be created\n\n", false, true, false},
        {"a network path", standard, false, "\\\\host\\share", Missing, "Idle", false,
         "Failed to set StagingDirectory: Target directory cannot be a UNC path\n\n", false, true, false},
        {"the root", standard, false, "/", Missing, "Idle", false, notAllowed, false, true, false},
        {"a system tree", standard, false, "/etc/x", Missing, "Idle", false, notAllowed, false, true, false},
        {"a relative path", standard, false, "staging", Missing, "Idle", false, notAllowed, false, true, false},
        {"inside the old one", standard, false, standard + "/sub", Missing, "Idle", false, notAllowed, false, true,
         false},
        {"around the old one", standard, false, "/opt/nuv/tmp", Missing, "Idle", false, notAllowed, false, true, false},
        {"an old one the program did not make", "/opt/nuv/tmp/adopted", false, "/opt/nuv/tmp/s2", Missing, "Idle",
         false, "Set StagingDirectory: %N\n\nFailed to remove previous staging directory %O\n", true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start(R"({"StagingDirectory":")" + row.old + R"("})", std::string(R"({"RequestStatus":")") + row.state + "\"}");
        const std::string old = nuvtest::path(row.old);
        // Fixed to s2, also for rows whose key names another place. In those the checks on this
        // directory only confirm that nothing turned up there.
        const std::string next = nuvtest::path("/opt/nuv/tmp/s2");
        // The directory "no" is removed as well, since the row about a missing parent depends on
        // its absence.
        for (const std::string& directory : {old, next, nuvtest::path("/opt/nuv/tmp/no")}) {
            (void)QDir(q(directory)).removeRecursively();
        }
        // The loop above has just removed the old directory, and writing this file brings it back.
        // Leaving the file out is therefore all it takes to make the old directory missing.
        if (!row.oldMissing) {
            nuvtest::writeFile(old + "/staged.bin", "component");
        }
        if (row.target != Missing) {
            nuvtest::writeFile(next + (row.target == HiddenOnly ? "/.hidden" : "/someone-elses.txt"), "x");
        }
        const Outcome outcome = run({{SK_STAGINGDIRECTORY, row.next}}, row.import);
        std::string printed = row.printed;
        for (const auto& part :
             {std::make_pair(std::string("%N"), row.next), std::make_pair(std::string("%O"), row.old)}) {
            // Searches from the start after each replacement until no placeholder is left. This
            // ends because no path in the table contains "%N" or "%O". The staged row needs it: %N
            // occurs twice there, and both places become /opt/nuv/tmp/s2.
            for (size_t at = printed.find(part.first); at != std::string::npos; at = printed.find(part.first)) {
                printed.replace(at, 2, part.second);
            }
        }
        EXPECT_EQ(outcome.printed, printed);
        // A directory not taken is a refused key, and this one is the run's only key.
        const bool refused = printed.rfind("Failed to set StagingDirectory", 0) == 0;
        // Tells a refusal from a failed removal by the beginning of the text. "Failed to remove
        // previous staging directory" comes later in the output, after a move that went well, so
        // that row still expects 0 and a backup.
        EXPECT_EQ(outcome.result, refused ? 16 : 0);
        EXPECT_EQ(outcome.backup, !refused);
        EXPECT_EQ(program("StagingDirectory").asString(), row.moved ? row.next : row.old);
        EXPECT_EQ(nuvtest::exists(old), row.oldKept && !row.oldMissing);
        // Only the move in the Staged state carries files over. In Idle the file goes away
        // together with the old directory.
        EXPECT_EQ(nuvtest::exists(next + "/staged.bin"), row.copied);
        if (row.moved && row.target != Visible) {
            // A directory of hidden files (a home directory) is taken, and stays the administrator's.
            EXPECT_EQ(nuvtest::exists(next + "/" + CStagingOwnership::kMarker), row.target == Missing)
                << "marked as ours only when made";
        }
    }
    // A program page that cannot be written keeps the old directory and what it holds.
    start(R"({"StagingDirectory":")" + standard + R"("})", R"({"RequestStatus":"Idle"})");
    nuvtest::writeFile(nuvtest::path(standard) + "/staged.bin", "component");
    // A refusal by the controller alone would not be enough: the local store would take the page
    // and the run would go on. Freezing the local directory as well makes the write fail in both
    // places.
    fault(std::string(R"({"uri":")") + controllertest::kStatusPage + R"(","method":"PUT","status":500,"count":20})");
    nuvtest::FrozenDirectory frozen(nuvtest::path("/opt/nuv/vital"));
    if (frozen.frozen()) {
        // Uses s3 because the last row of the table has moved to s2 and left it there. The target
        // here is one that no earlier row has touched.
        const Outcome outcome = run({{SK_STAGINGDIRECTORY, "/opt/nuv/tmp/s3"}});
        EXPECT_EQ(outcome.result, 1);
        // The old directory is deleted only after the page naming the new one is written. The
        // other order would leave the page pointing at a directory whose staged files are gone.
        EXPECT_TRUE(nuvtest::exists(nuvtest::path(standard) + "/staged.bin"));
    }
    // Outside the condition, so the fault is also taken back where the directory could not be
    // frozen and the run was left out.
    sim().clearFaults();
}

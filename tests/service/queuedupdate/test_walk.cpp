// Whole walks over a seeded task queue: what the walk patched into the items (in order,
// from the simulator's request log), the message id it left, its answer and its reboots.
#include "queuedupdatetest.h"

#include "jsontext.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <ostream>
#include <regex>

using queuedupdatetest::QueuedUpdateTest;

namespace {

// Message ids a row can expect in the settings after the walk. Rows where the staging directory is
// refused, and the empty queue, expect the plain text "None" instead.
const char kCompleted[] = "OmbrixQueuedUpdateCompleted";
const char kRebootRequired[] = "OmbrixQueuedUpdateRebootRequired";

// Item bodies as the walk sends them (members in name order).
const char kTaken[] = R"({"ResultLog":"!NUV!","State":"InProgress"})";
// Differs from kResetDone only by its Result member. A ResetServer item receives both in turn:
// first the bare Complete, then this body twice.
const char kWaitDone[] = R"({"Result":{"MessageId":"Success"},"ResultLog":"!NUV!","State":"Complete"})";
const char kNotApplicable[] =
    R"({"Result":{"MessageId":"UpdateNotApplicable"},"ResultLog":"!NUV!","State":"Exception"})";
// Expected for a ResetServer or HostPoweroff item found InProgress when the host has not booted
// since the recorded boot.
const char kUpdateFailed[] = R"({"Result":{"MessageId":"UpdateFailed"},"ResultLog":"!NUV!","State":"Exception"})";

// Declared ahead because the types depend on each other: WalkRow holds a Setup that takes a
// WalkTest, while WalkTest is parameterised over WalkRow.
class WalkTest;
// A plain function pointer, so the table can hold captureless lambdas as well as named functions,
// and the test body can compare a row's setup with earlierStaging. A lambda with captures would
// not convert to it.
typedef void (*Setup)(WalkTest&);

// What a walk left behind.
struct Outcome
{
    // What execute() must return. Most values come from the walk itself, but the 34 of
    // OwnResetServerItemReboots is the answer its setup gave the reboot recorder, so that row
    // shows the recorder's answer being passed on.
    int answer;
    const char* messageId; // "MessageID" of the settings; nullptr: not checked
    int reboots;
    // Reads of the controller's clock, the refresh's at the walk's end included; -1: not counted.
    int clockReads;
};

struct WalkRow
{
    const char* name;
    // Kept unexpanded in the table; the test body calls expand() just before seeding, so the times
    // count from the run of that test and not from the program's start.
    std::string entries; // "@N@" stands for the host's time N seconds from now
    Setup setup;
    // Handed to executor(). It does not hold back a ResetServer item: OwnResetServerItemReboots
    // passes false and still expects one reboot.
    bool rebootAllowed;
    Outcome outcome;
    // Compared whole and in order, so a repeated, missing or additional patch fails the row.
    // Retries count too: a PATCH answered with 500 three times appears three times.
    std::vector<std::string> patches; // "<entry> <body>"
    const char* line;                 // logged by the walk; nullptr: none checked
    // The default lets a row leave the member out. True means old.zip must still be there after
    // the walk and no .nuvstaging may have appeared beside it.
    bool foreignStaging = false;      // the staging directory is somebody else's and stays as it is
};

// Found by googletest through the namespace of WalkRow, so it has to stay in the same one. Without
// it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const WalkRow& row, std::ostream* out)
{
    *out << row.name;
}

// Builds a pending item for this agent. The members go in after a comma, so they must not be
// empty: own(R"("Command":"ResetBmc")") gives
// {"State":"Pending","UpdatableBy":["RuntimeAgent"],"Command":"ResetBmc"}.
std::string own(const std::string& members)
{
    return R"({"State":"Pending","UpdatableBy":["RuntimeAgent"],)" + members + "}";
}

// Joins finished JSON objects without parsing them. The first entry brings the opening bracket,
// later ones a comma: two entries a and b become [a,b], and no entries give "[]", the text the
// test body recognises as the empty queue.
std::string list(std::initializer_list<std::string> entries)
{
    std::string text;
    for (const std::string& entry : entries) {
        text += (text.empty() ? "[" : ",") + entry;
    }
    return text.empty() ? "[]" : text + "]";
}

// Writes an expectation in the form itemPatches() reports. Entries count from 1 in queue order, so
// patch(2, kTaken) means the second item of the list.
std::string patch(int entry, const char* body)
{
    return std::to_string(entry) + " " + body;
}

// The using declarations make these fixture members public, since the setups are free functions
// and lambdas that reach the fixture only through a WalkTest reference.
class WalkTest : public QueuedUpdateTest, public ::testing::WithParamInterface<WalkRow>
{
public:
    using QueuedUpdateTest::bootRecord;
    using QueuedUpdateTest::control;
    using QueuedUpdateTest::fault;
    using QueuedUpdateTest::moveEntry;
    using QueuedUpdateTest::seed;
    using QueuedUpdateTest::setPages;
    using QueuedUpdateTest::setUptimeSeconds;
    using QueuedUpdateTest::stagingDirectory;
    queuedupdatetest::RebootRecorder& recorder() { return *m_reboot; }

    // Swaps each "@N@" for a host time, negative N lying in the past: "@-3600@" becomes the time
    // one hour ago. The match points into the text, so its position and number are read before
    // replace() changes the string, and the search then starts afresh on the new text.
    static std::string expand(std::string text)
    {
        const std::regex token("@(-?[0-9]+)@");
        std::smatch match;
        while (std::regex_search(text, match, token)) {
            text.replace(match.position(0), match.length(0), isoFromNow(std::stoll(match[1].str())));
        }
        return text;
    }
};

void stagingAt(WalkTest& t, const char* path)
{
    Json::Value page;
    page["StagingDirectory"] = path;
    t.setPages(page);
}

// The host booted this long ago, after (or before) the boot the program recorded.
void bootedSince(WalkTest& t, long long uptimeSeconds, qint64 recordSecondsFromNow)
{
    // With uptime 600 and record -7200 the host booted ten minutes ago and the record is two hours
    // old, so there was a boot in between. With 7200 and -60 the record is newer than the boot, so
    // there was none.
    Json::Value page;
    page["LastBootUptime"] = t.bootRecord(recordSecondsFromNow);
    t.setPages(page);
    t.setUptimeSeconds(uptimeSeconds);
}

void component(WalkTest& t, int failedReads)
{
    // Seeds the record that kOwnApply names as its Component. The URI must agree in the record,
    // the fault and the item, or the reads would miss the fault.
    t.seed("/redfish/v1/c/1", R"({"Filename":"nic.zip","UpdatableBy":["RuntimeAgent"]})");
    // Counts single requests, not the walk's attempts: 6 failures cost two attempts of three
    // requests each and the third gets the record, while 15 use up five attempts and the item ends
    // with kBadParameter.
    t.fault(R"({"uri":"/redfish/v1/c/1","status":404,"count":)" + std::to_string(failedReads) + "}");
}

void rebootOptions(WalkTest& t, const char* action)
{
    Json::Value settings;
    settings["RebootOptions"]["Action"] = action;
    // The first argument is an empty value because only the settings matter here. The action is
    // passed on exactly as spelled; the rows with "Always" and "always" expect different results.
    t.setPages(Json::Value(), settings);
}

// Entries of the queues.
const std::string kOwnWait = own(R"("Command":"Wait","WaitTimeSeconds":"0","Filename":"wait")");
// Belongs to the controller, so no row expects the walk to patch it. Rows that need it finished
// have completedBy() move it during the walk.
const std::string kBmcFirmware = R"({"State":"Pending","UpdatableBy":["Bmc"],"Filename":"bmc.fw"})";
// These strings are built at start-up in the order they stand in the file, so they must stay above
// kRows, which copies them.
const std::string kOwnApply = own(R"("Command":"ApplyUpdate","Filename":"nic.zip","Component":"/redfish/v1/c/1")");
const std::string kBmcDone = R"({"State":"Complete","UpdatableBy":["Bmc"]})";
std::string inProgress(const std::string& members)
{
    // Counterpart of own() for an item an earlier walk left unfinished; here too the members must
    // not be empty.
    return R"({"State":"InProgress","UpdatableBy":["RuntimeAgent"],)" + members + "}";
}
// Three completed items, the second asking for a reset, of a controller whose clock runs
// two hours ahead of the host's.
const std::string kCompletedAhead = list(
    {R"({"State":"Complete","UpdatableBy":["Bmc"],"Modified":"@6600@"})",
     R"({"State":"Complete","UpdatableBy":["Bmc"],"Modified":"@6600@","Result":{"MessageId":"SystemResetRequired"}})",
     R"({"State":"Complete","UpdatableBy":["Uefi"],"Modified":"@6300@"})"});

void completedBy(WalkTest& t, const char* result, int reads)
{
    // Changes entry 1 to Complete once it has been read the given number of times, so the walk
    // first sees it pending. The result is pasted in as it stands; the rows use it both with a
    // prefix, as in "Zqx.1.0.SystemResetRequired", and bare, and expect a reboot to be required
    // for both.
    t.moveEntry(std::string(R"("entry":1,"state":"Complete","result":{"MessageId":")") + result +
                R"("},"afterReads":)" + std::to_string(reads));
}
// The staging directory is a link to somebody else's directory, or to the program's own.
void linkedStaging(bool ours)
{
    const std::string target = nuvtest::path("/vmfs/volumes/datastore1/elsewhere");
    nuvtest::writeFile(target + "/old.zip", ours ? "an earlier walk's download" : "somebody else's file");
    if (ours) {
        // This marker file is the only difference in kind between the two cases: with it the walk
        // may empty the target, without it the walk must refuse.
        nuvtest::writeFile(target + "/.nuvstaging", "");
    }
    // Needs the staging path not to exist yet, or symlink() fails. A failed ASSERT leaves only
    // this helper; the test body still goes on to run the walk.
    ASSERT_EQ(::symlink(target.c_str(), nuvtest::path(WalkTest::stagingDirectory()).c_str()), 0);
}
// A named function rather than a lambda because the test body compares row.setup with it to decide
// whether to check the marker.
void earlierStaging(WalkTest&)
{
    nuvtest::writeFile(nuvtest::path(WalkTest::stagingDirectory() + "/old.zip"), "an earlier walk's download");
    nuvtest::writeFile(nuvtest::path(WalkTest::stagingDirectory() + "/.nuvstaging"), "");
}
// Same file name as in earlierStaging but no marker, which is what makes the directory count as
// somebody else's.
void foreignStaging(WalkTest&)
{
    nuvtest::writeFile(nuvtest::path(WalkTest::stagingDirectory() + "/old.zip"), "somebody else's file");
}
void heldBackPowerOff(WalkTest& t)
{
    // Together with the page below this makes the walk pass over a HostPoweroff item: the row
    // expects no patch for entry 1 and normal handling of the Wait item after it.
    Json::Value settings;
    settings["RequestStatus"] = "InstalledPendingReboot";
    t.setPages(nuvtest::parseJson(
                   R"({"OperationRequestor":"ZQTrovane","Mode":"autodeployreboot","IsMaintenanceModeSet":false})"),
               settings);
}
void clockAhead(WalkTest& t, long long uptimeSeconds)
{
    // Moves the controller two hours ahead, so an item modified at "@6600@" was really changed 600
    // seconds ago by the host's time. An uptime of 60 puts the boot after that change and the
    // reset counts as done; 10800 puts it three hours back, so the reboot is still due. Comparing
    // the times without the offset would place the change in the future and miss the boot in the
    // first case.
    t.control(R"({"cmd":"clock","offsetSeconds":7200})");
    bootedSince(t, uptimeSeconds, -7200);
}

const char kExpired[] = R"({"ResultLog":"!NUV!","State":"Expired"})";
const char kResetDone[] = R"({"ResultLog":"!NUV!","State":"Complete"})";
// Unlike kUpdateFailed the state is Complete: the item was already completed before the power-off
// was tried, and only the message tells of the failure.
const char kPowerOffFailed[] = R"({"Result":{"MessageId":"UpdateFailed"},"ResultLog":"!NUV!","State":"Complete"})";
const char kRepositoryUnavailable[] =
    R"({"Result":{"MessageId":"UpdateRepositoryUnavailable"},"ResultLog":"!NUV!","State":"Exception"})";
const char kBadParameter[] = R"({"Result":{"MessageId":"UpdateBadParameter"},"ResultLog":"!NUV!","State":"Exception"})";
// Carries no ResultLog, unlike kUpdateFailed. Expected for an ApplyUpdate item found in progress
// whose log holds the mark in another case and after blanks; the one logged as "taken elsewhere"
// gets an empty body instead.
const char kClosed[] = R"({"Result":{"MessageId":"UpdateFailed"},"State":"Exception"})";

// A trailing kOwnWait often serves as a probe: patches for it show that the walk went on, their
// absence that it stopped earlier. In the timeout rows minutes are multiplied by 60000, so 40000
// gives 2400000000, above the signed 32-bit limit of 2147483647, while 30 gives 1800000.
const WalkRow kRows[] = {
    {"EmptyQueue", "[]", nullptr, true, {0, "None", 0, 0}, {}, nullptr},
    {"OwnItemNotYetDue",
     list({own(R"("StartAfter":"@3600@")")}),
     nullptr,
     true,
     {0, kCompleted, 0, 2},
     {},
     "updatable by agent but component schedule is not reached"},
    {"OwnItemExpired",
     list({own(R"("Filename":"old.zip","Expire":"@-3600@")")}),
     nullptr,
     false,
     {0, kCompleted, 0, 2},
     {patch(1, kExpired)},
     "Component schedule expired for component old.zip, skip polling"},
    {"AnotherAgentsExpiredItemIsPassedOver",
     list({R"({"State":"Pending","UpdatableBy":["Bmc"],"Expire":"@-60@"})",
           own(R"("Command":"wait","WaitTimeSeconds":"0","StartAfter":"@-60@")")}),
     nullptr,
     false,
     {0, kCompleted, 0, 2},
     {patch(2, kTaken), patch(2, kWaitDone)},
     nullptr},
    {"FirmwareItemTheControllerCompletesAsksForAReboot",
     list({kBmcFirmware}),
     [](WalkTest& t) { completedBy(t, "Zqx.1.0.SystemResetRequired", 3); },
     false,
     {0, kRebootRequired, 0, -1},
     {},
     "Component [bmc.fw] deployment completed"},
    {"FirmwareItemRebootsWhenAllowed",
     list({kBmcFirmware}),
     [](WalkTest& t) { completedBy(t, "SystemResetRequired", 3); },
     true,
     {0, kRebootRequired, 1, -1},
     {},
     "The reboot action return code [1]"},
    {"UefiOnlyItemEndsTheWalkWithAReboot",
     list({R"({"State":"Pending","UpdatableBy":["Uefi"],"Filename":"uefi.bin"})", kBmcFirmware}),
     nullptr,
     true,
     {0, kRebootRequired, 1, -1},
     {},
     "There is a Component exists in the Ombrix Repository which will be deployed by UEFI after a reboot."},
    {"OwnResetBmcIsNotApplicable",
     list({own(R"("Command":"ResetBmc")"), kOwnWait}),
     nullptr,
     true,
     {96, kCompleted, 0, -1},
     {patch(1, kTaken), patch(1, kNotApplicable)},
     "Command is ResetBmc : command execution is not implemented"},
    {"OwnWaitPausesItsSeconds",
     list({own(R"("Command":"Wait","WaitTimeSeconds":"30")")}),
     nullptr,
     false,
     {0, kCompleted, 0, -1},
     {patch(1, kTaken), patch(1, kWaitDone)},
     "Processing wait request, waiting for 30 number of seconds"},
    {"OwnResetServerItemReboots",
     list({own(R"("Command":"ResetServer")"), kOwnWait}),
     [](WalkTest& t) { t.recorder().rebootAnswer = 34; },
     false,
     {34, kCompleted, 1, -1},
     {patch(1, kTaken), patch(1, kResetDone), patch(1, kWaitDone), patch(1, kWaitDone)},
     "Processing Reset server request and overriding present NUV settings"},
    {"OwnPowerOffThatFailsIsUpdateFailed",
     list({own(R"("Command":"HostPoweroff")")}),
     nullptr,
     true,
     {129, kCompleted, 0, -1},
     {patch(1, kTaken), patch(1, kResetDone), patch(1, kPowerOffFailed), patch(1, kPowerOffFailed)},
     "Processing HostPoweroff server request and overriding present NUV settings"},
    {"PowerOffHeldBackOutsideMaintenanceMode",
     list({own(R"("Command":"HostPoweroff")"), kOwnWait}),
     heldBackPowerOff,
     true,
     {0, nullptr, 0, -1},
     {patch(2, kTaken), patch(2, kWaitDone)},
     "setting executeHostPowerOffTask to false"},
    {"OwnItemsFoundInProgressAfterTheHostBooted",
     list({inProgress(R"("Command":"ApplyUpdate","ResultLog":"  !nuv!")"),
           inProgress(R"("Command":"ApplyUpdate","ResultLog":"taken elsewhere")"),
           inProgress(R"("Command":"ResetServer")"), inProgress(R"("Command":"HostPoweroff")"),
           inProgress(R"("Command":"Wait","WaitTimeSeconds":"3600")"), inProgress(R"("Command":"HardPowerCycle")")}),
     [](WalkTest& t) { bootedSince(t, 600, -7200); },
     true,
     {96, kCompleted, 0, -1},
     {patch(1, kClosed), "2 {}", patch(3, kWaitDone), patch(4, kWaitDone), patch(5, kWaitDone),
      patch(6, kNotApplicable)},
     nullptr},
    {"OwnResetAndPowerOffInProgressWithoutABoot",
     list({inProgress(R"("Command":"ResetServer")"), inProgress(R"("Command":"HostPoweroff")")}),
     [](WalkTest& t) { bootedSince(t, 7200, -60); },
     true,
     {0, kCompleted, 0, -1},
     {patch(1, kUpdateFailed), patch(2, kUpdateFailed)},
     nullptr},
    {"ExceptionAtTheFrontEndsTheWalk",
     list({R"({"State":"Exception","UpdatableBy":["Bmc"]})", kOwnWait}),
     nullptr,
     true,
     {0, kCompleted, 0, 1},
     {},
     "Component state is Exception : further processing of the Ombrix queue"},
    {"ItemDeletedBetweenListAndRead",
     list({kBmcFirmware}),
     [](WalkTest& t) { t.moveEntry(R"("entry":1,"delete":true)"); },
     true,
     {1, kCompleted, 0, -1},
     {},
     "GET command for /redfish/v1/UpdateService/UpdateTaskQueue/1 failed with return code 404"},
    {"ComponentRecordUnavailableTwice",
     list({kOwnApply}),
     [](WalkTest& t) { component(t, 6); },
     true,
     {96, kCompleted, 0, -1},
     // The record comes on the third read; the repository has no file for it.
     {patch(1, kTaken), patch(1, kRepositoryUnavailable)},
     "Component URI [/redfish/v1/c/1] is unavailable, retry count 2"},
    {"ComponentRecordUnavailableFiveTimes",
     list({kOwnApply}),
     [](WalkTest& t) { component(t, 15); },
     true,
     {96, kCompleted, 0, -1},
     {patch(1, kTaken), patch(1, kBadParameter)},
     "component entry is NULL"},
    {"AnExecutionTimeoutBeyondThirtyTwoBits",
     list({own(R"("Command":"Wait","WaitTimeSeconds":"0","ExecutionTimeoutMinutes":40000)")}),
     nullptr,
     false,
     {0, kCompleted, 0, -1},
     {patch(1, kTaken), patch(1, kWaitDone)},
     "Component Execution Timeout is 2400000000 milliseconds."},
    {"AnExecutionTimeoutOfThirtyMinutes",
     list({own(R"("Command":"Wait","WaitTimeSeconds":"0","ExecutionTimeoutMinutes":30)")}),
     nullptr,
     false,
     {0, kCompleted, 0, -1},
     {patch(1, kTaken), patch(1, kWaitDone)},
     "Component Execution Timeout is 1800000 milliseconds."},
    {"FailedInProgressPatchEndsTheWalk",
     list({kOwnWait}),
     [](WalkTest& t) {
         // Three failures exhaust the attempts for the first patch, so the same body is expected
         // three times and no completing patch follows. The answer is still 0.
         t.fault(R"({"uri":"/redfish/v1/UpdateService/UpdateTaskQueue/1","method":"PATCH","status":500,"count":3})");
     },
     true,
     {0, kCompleted, 0, -1},
     {patch(1, kTaken), patch(1, kTaken), patch(1, kTaken)},
     "Updating task queue item failed with return code 18"},
    {"AdministratorAlwaysReboots",
     list({kBmcDone}),
     [](WalkTest& t) { rebootOptions(t, "Always"); },
     true,
     {0, kRebootRequired, 1, 2},
     {},
     nullptr},
    {"AdministratorAlwaysInSmallLettersDoesNot",
     list({kBmcDone}),
     [](WalkTest& t) { rebootOptions(t, "always"); },
     true,
     {0, kCompleted, 0, 2},
     {},
     nullptr},
    {"CompletedResetSeenDoneAfterTheBoot",
     kCompletedAhead,
     [](WalkTest& t) { clockAhead(t, 60); },
     true,
     {0, kCompleted, 0, 2},
     {},
     "Requested reboot is already performed"},
    {"CompletedResetWithoutABootReboots",
     kCompletedAhead,
     [](WalkTest& t) { clockAhead(t, 10800); },
     true,
     {0, kRebootRequired, 1, 2},
     {},
     "The reboot action return code [1]"},
    {"StagingDirectoryRoot",
     list({kOwnWait}),
     [](WalkTest& t) { stagingAt(t, "/"); },
     true,
     {1, "None", 0, -1},
     {},
     "Staging directory / is not cleared: / is a system directory"},
    {"StagingDirectoryEtc",
     list({kOwnWait}),
     [](WalkTest& t) { stagingAt(t, "/etc"); },
     true,
     {1, "None", 0, -1},
     {},
     "Staging directory /etc is not cleared: /etc lies inside /etc"},
    {"StagingDirectoryWithDotDot",
     list({kOwnWait}),
     [](WalkTest& t) { stagingAt(t, "/vmfs/volumes/datastore1/../nuvstage"); },
     true,
     {1, "None", 0, -1},
     {},
     "cannot be used"},
    {"ALinkedStagingDirectoryIsJudgedWhereItLeads",
     list({kOwnWait}),
     [](WalkTest&) { linkedStaging(false); },
     false,
     {1, "None", 0, -1},
     {},
     "is not cleared: not this program's",
     true},
    {"ALinkToTheProgramsOwnIsEmptiedWhereItLeads",
     list({kOwnWait}),
     [](WalkTest&) { linkedStaging(true); },
     false,
     {0, kCompleted, 0, -1},
     {patch(1, kTaken), patch(1, kWaitDone)},
     "Cleared Staging directory"},
    {"ExistingStagingDirectoryIsEmptiedFirst",
     list({kOwnWait}),
     earlierStaging,
     false,
     {0, kCompleted, 0, -1},
     {patch(1, kTaken), patch(1, kWaitDone)},
     "Cleared Staging directory"},
    {"SomebodyElsesStagingDirectoryIsLeftAlone",
     list({kOwnWait}),
     foreignStaging,
     false,
     {1, "None", 0, -1},
     {},
     "is not cleared: not this program's",
     true},
    {"TheWorkDirectoryIsNoStagingDirectory",
     list({kOwnWait}),
     [](WalkTest& t) { stagingAt(t, "/opt/nuv/tmp"); },
     true,
     {1, "None", 0, -1},
     {},
     "is a system directory"},
};

} // namespace

TEST_P(WalkTest, PatchesMessageAnswerAndReboots)
{
    const WalkRow& row = GetParam();
    // The queue comes before the setup because some setups move or delete entry 1, which must
    // exist by then.
    setTaskQueue(expand(row.entries));
    if (row.setup != nullptr) {
        row.setup(*this);
    }
    // Discards what seeding and setup sent, so that the next call returns the walk's own requests.
    newRequests();
    const std::unique_ptr<COmbrixQueuedUpdateExecutor> walk = executor(row.rebootAllowed);
    EXPECT_EQ(walk->execute(), row.outcome.answer) << logText();
    const Json::Value requests = newRequests();
    EXPECT_EQ(itemPatches(requests), row.patches);
    // Patches alone would not show a write to another resource, so for the empty queue every
    // request is checked to be a GET.
    if (row.entries == "[]") {
        for (const Json::Value& request : requests) {
            EXPECT_EQ(request["method"].asString(), "GET") << "an empty queue writes nothing: " << request["path"];
        }
    }
    if (row.outcome.messageId != nullptr) {
        EXPECT_EQ(settingsMember("MessageID"), row.outcome.messageId);
    }
    EXPECT_EQ(m_reboot->reboots, row.outcome.reboots) << logText();
    if (row.line != nullptr) {
        EXPECT_TRUE(logged(row.line)) << logText();
    }
    // Holds for every row: where no setup wrote old.zip it is absent anyway, and where one did it
    // must be gone unless the directory is foreign. The check follows a link, so it also covers
    // the linked directories.
    EXPECT_EQ(nuvtest::exists(nuvtest::path(stagingDirectory() + "/old.zip")), row.foreignStaging);
    if (row.setup == earlierStaging || row.foreignStaging) {
        // Emptied by the walk, the directory stays the program's; refused, it is as it was.
        EXPECT_EQ(nuvtest::exists(nuvtest::path(stagingDirectory() + "/.nuvstaging")), !row.foreignStaging);
    }
    // Zero is a real expectation, as for the empty queue, so only negative values skip the check.
    if (row.outcome.clockReads >= 0) {
        EXPECT_EQ(count(requests, "GET", controllertest::kDateTime), row.outcome.clockReads);
    }
}

// Row names become part of the test names, so they must be unique and made of letters, digits and
// underscores; googletest rejects others when it registers the tests.
INSTANTIATE_TEST_SUITE_P(Queues, WalkTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<WalkRow>& info) { return std::string(info.param.name); });

// The cumulative flags are logged after every item the walk goes on from, but a completed one.
TEST_F(QueuedUpdateTest, TheCumulativeFlagsAreNotLoggedAfterACompletedItem)
{
    // Two completed items ahead of one Wait item: only the last may log the flags, hence one
    // occurrence of each line below. Logging after completed items as well would give three.
    setTaskQueue(list({kBmcDone, kBmcDone, kOwnWait}));
    newRequests();
    EXPECT_EQ(executor(false)->execute(), 0) << logText();
    EXPECT_EQ(nuvtest::occurrences(logText(), "Cumulative Reboot  : FALSE"), 1u) << logText();
    EXPECT_EQ(nuvtest::occurrences(logText(), "Cumulative Failure : FALSE"), 1u) << logText();
}

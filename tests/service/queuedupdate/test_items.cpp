// The walk's admission, an item's window against the controller's clock, the wait for
// another agent's item, and the reboot questions, over the facade against the simulator.
#include "queuedupdatetest.h"

#include "cboottime.h"
#include "cglobal.h"
#include "chintentjson.h"
#include "installcommands.h"
#include "jsontext.h"
#include "nuvtest.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <filesystem>

using queuedupdatetest::QueuedUpdateTest;

namespace {

const char kEntry[] = "/redfish/v1/UpdateService/UpdateTaskQueue/1";

// The minimal image's switch as start-up sets it, for the scope.
class ScopedMiniIso
{
public:
    // The old value is saved in the initialiser, before the body overwrites the global; the other
    // order would save the new value and restore nothing.
    explicit ScopedMiniIso(bool on) : m_old(gMiniIsoQuentar) { gMiniIsoQuentar = on; }
    ~ScopedMiniIso() { gMiniIsoQuentar = m_old; }

private:
    bool m_old;
};

// An empty argument leaves the member out, so "no bound" is tested as a missing member and not as
// an empty text.
HSharedPtr window(const char* startAfter, const char* expire)
{
    HSharedPtr item(new CHIntent());
    if (*startAfter != '\0') {
        item->setString(QStringLiteral("StartAfter"), QString::fromUtf8(startAfter));
    }
    if (*expire != '\0') {
        item->setString(QStringLiteral("Expire"), QString::fromUtf8(expire));
    }
    return item;
}

// Whether a boot record names the host's boot of that many seconds ago (the record counts
// whole seconds, and a slow case ages it).
bool recordsBootAgo(const std::string& record, qint64 seconds)
{
    const QDateTime boot = CBootTime::readRecord(QString::fromStdString(record));
    // An unreadable record becomes -1, which is outside the range for the 600 seconds asked below;
    // there, ages from 599 to 630 pass.
    const qint64 ago = boot.isValid() ? boot.secsTo(QDateTime::currentDateTimeUtc()) : -1;
    return ago >= seconds - 1 && ago <= seconds + 30;
}

// Counts writes to any path, so zero means that the controller was not written to at all.
int patchCount(const Json::Value& requests)
{
    int n = 0;
    for (const Json::Value& entry : requests) {
        n += entry["method"].asString() == "PATCH" ? 1 : 0;
    }
    return n;
}

} // namespace

TEST_F(QueuedUpdateTest, AdmissionByOperationModeRequestorAndRequestState)
{
    // The log cuts entries into pieces of 100 characters.
    const char* kOffline = "Deploy Command, Mode is recognised as Offline, but the Environment is Online.";
    // 15 refuses the walk and 0 lets it through. Offline is refused only when neither the image's
    // switch nor the executor's offline flag is set, and the lower-case "offline" is not taken for
    // that mode. Requestor and state, by contrast, match in either case: "os administrator" passes
    // even with Pending, while ZQTrovane needs one of the states scheduled, installing or
    // InstalledPendingReboot.
    const struct
    {
        bool miniIso;
        bool offline;
        const char* operationMode;
        const char* requestor;
        const char* state;
        int answer;
        // Null for an admitted walk, which skips the checks of the refusal line and of the writes.
        const char* refusal;
    } rows[] = {
        {false, false, "Offline", "OS Administrator", "Idle", 15, kOffline},
        {true, false, "Offline", "OS Administrator", "Idle", 0, nullptr},
        {false, true, "Offline", "OS Administrator", "Idle", 0, nullptr},
        {false, false, "offline", "OS Administrator", "Idle", 0, nullptr},
        {false, false, "Online", "os administrator", "Pending", 0, nullptr},
        {false, false, "Online", "ZQTrovane", "scheduled", 0, nullptr},
        {false, false, "Online", "ZQTrovane", "INSTALLING", 0, nullptr},
        {false, false, "Online", "ZQTrovane", "InstalledPendingReboot", 0, nullptr},
        {false, false, "Online", "ZQTrovane", "Pending", 15,
         "Operation Requestor is ZQTrovane and Request state is Pending, not starting deployment"},
    };
    // With nothing in the queue an admitted walk has no item to fail on, so its 0 speaks for the
    // admission alone.
    setTaskQueue("[]");
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.operationMode) + " / " + row.requestor + " / " + row.state);
        Json::Value status;
        status["OperationRequestor"] = row.requestor;
        Json::Value settings;
        settings["OperationMode"] = row.operationMode;
        settings["RequestStatus"] = row.state;
        setPages(status, settings);
        // Lives for one row, so the switch set for the second row is back to its old value before
        // the third.
        const ScopedMiniIso miniIso(row.miniIso);
        m_syslog.clear();
        // Drops the requests made so far; the count below then covers this walk only.
        newRequests();
        EXPECT_EQ(executor(false, row.offline)->execute(), row.answer) << logText();
        EXPECT_EQ(logged("MINISOQUENTAR flag is enabled"), row.miniIso);
        if (row.refusal != nullptr) {
            EXPECT_TRUE(logged(row.refusal)) << logText();
            EXPECT_EQ(patchCount(newRequests()), 0) << "a refused walk writes nothing";
        }
    }
}

TEST_F(QueuedUpdateTest, ARunningUpdateManagerRefusesTheWalkWithItsMessage)
{
    // A process named as one of the update manager's services.
    const std::string program = nuvtest::path("/opt/xup/xup_service_x64");
    nuvtest::makeDirs(nuvtest::path("/opt/xup"));
    // Only the process name matters to the check, so a copy of sleep is enough, and its 60 seconds
    // bound its life.
    std::filesystem::copy_file("/bin/sleep", program);
    QProcess updateManager;
    updateManager.start(QString::fromStdString(program), {QStringLiteral("60")});
    ASSERT_TRUE(updateManager.waitForStarted());
    // waitForStarted tells that the process exists, not that the check by name finds it yet.
    // Without this poll the walk could start too early and be admitted.
    ASSERT_TRUE(nuvtest::waitUntil([] { return CGlobal::isUpdateManagerServiceRunning(); }));
    // An item the program could take itself, so the absence of item writes below shows that the
    // refusal came before the queue was worked on.
    setTaskQueue(R"([{"State":"Pending","UpdatableBy":["RuntimeAgent"],"Command":"Wait"}])");

    EXPECT_EQ(executor(false)->execute(), 50);
    EXPECT_TRUE(logged("An instance of XUP is already running. Deployment not allowed"));
    // The refusal is reported on the settings page, even though the queue's item stays untouched.
    const Json::Value messages = page(controllertest::kSettingsPage)["AdditionalMessageIDs"];
    ASSERT_TRUE(messages.isArray());
    EXPECT_NE(nuvtest::compactJson(messages).find("XupRunningInstanceFound"), std::string::npos) << messages;
    EXPECT_TRUE(itemPatches(newRequests()).empty());
    updateManager.kill();
    // Waits for the end so that no process of that name is left to refuse the walks of later
    // tests.
    updateManager.waitForFinished();
}

TEST_F(QueuedUpdateTest, TheWindowAgainstTheControllersClockReadOnce)
{
    // 94 means open, 95 not open yet and 93 expired. A passed expiry wins over a start still to
    // come: at 10:00, a start of 10:01 with an expiry of 09:59 gives 93. With zones, 11:00+01:00
    // is 10:00 UTC and equals the clock, so the window is open; 12:00+01:00 is 11:00 UTC and gives
    // 95.
    const struct
    {
        const char* startAfter;
        const char* expire;
        int window;
    } rows[] = {
        {"", "", 94},
        {"2026-03-01T10:01:00Z", "", 95},
        {"2026-03-01T09:59:00Z", "", 94},
        {"", "2026-03-01T09:59:00Z", 93},
        {"", "2026-03-01T10:01:00Z", 94},
        {"2026-03-01T10:01:00Z", "2026-03-01T09:59:00Z", 93},
        // Equal times neither open nor end the window; zones are taken into account.
        {"2026-03-01T10:00:00Z", "", 94},
        {"", "2026-03-01T10:00:00Z", 94},
        {"2026-03-01T11:00:00+01:00", "2026-03-01T10:00:00.000+00:00", 94},
        {"2026-03-01T12:00:00+01:00", "", 95},
        // A bound that cannot be read is never taken as passed.
        {"soon", "", 95},
        {"2026-03-01T09:00:00Z", "never", 95},
    };
    // Fixes the controller's clock, so the rows do not depend on the time of the machine that runs
    // the test.
    seed(controllertest::kDateTime, R"({"DateTime":"2026-03-01T10:00:00Z"})");
    // The same executor answers all the rows, which is what makes the single GET below meaningful:
    // the first reading is kept and used again.
    const std::unique_ptr<queuedupdatetest::InspectedExecutor> walk = executor(false);
    newRequests();
    for (const auto& row : rows) {
        EXPECT_EQ(walk->checkScheduleWindow(window(row.startAfter, row.expire)), row.window)
            << row.startAfter << " / " << row.expire;
    }
    EXPECT_EQ(count(newRequests(), "GET", controllertest::kDateTime), 1);

    // A clock that cannot be read lets no item with a window in.
    seed(controllertest::kDateTime, R"({"DateTime":"sometime"})");
    // A new executor is needed here, since the first one would go on using the time it has already
    // read.
    const std::unique_ptr<queuedupdatetest::InspectedExecutor> blind = executor(false);
    EXPECT_EQ(blind->checkScheduleWindow(window("2026-03-01T09:00:00Z", "")), 95);
    // Without bounds there is nothing to compare, so even an unreadable clock does not hold the
    // item back.
    EXPECT_EQ(blind->checkScheduleWindow(window("", "")), 94);
    EXPECT_TRUE(logged("The controller's current time [sometime] cannot be read")) << logText();
}

namespace {

// One wait for an item that another agent works on: what the queue shows, how fast program time
// runs, and what the return code, the two cumulative flags and the log must be afterwards.
struct WaitRow
{
    // Also the name of the generated test, so it may hold only letters and digits. The test body
    // compares it to choose extra faults and checks; a renamed row would lose them without any
    // failure.
    const char* name;
    const char* entry; // entry 1 of the queue; nullptr: none
    // Counted in reads of the entry and not in time: the state changes after "afterReads" of them.
    const char* move;  // a move of entry 1, or nullptr
    // The larger the scale, the less real time a limit takes; rows that have to outlast a limit
    // use 1000 or 3000.
    const char* scale; // NUV_TIME_SCALE of the wait
    bool failureBefore;
    // 0 says that the item ended, even if it ended in a failure; 1 says that the wait gave up. The
    // failure itself is carried by the flag.
    int answer;
    bool failureAfter;
    bool rebootAfter;
    const char* line;
    // -1 leaves the number of progress lines unchecked.
    int progressLines;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in WaitRow's namespace.
// Without it a failure would print the bytes of the struct.
void PrintTo(const WaitRow& row, std::ostream* out)
{
    *out << row.name;
}

class WaitTest : public QueuedUpdateTest, public ::testing::WithParamInterface<WaitRow>
{
};

// The failure flag follows the result word and not the state: Exception with UpdateFailed sets it,
// Expired with Success does not. A required reset sets the reboot flag only while no failure is
// set, as the FailureAlreadySet row shows. Forty reads at one line per twenty polls give the two
// progress lines.
const WaitRow kWaitRows[] = {
    {"EndedAtTheFirstRead",
     R"({"State":"Complete","Filename":"bmc.fw","Result":{"MessageId":"Zqx.1.0.SystemResetRequired"}})", nullptr, "100",
     false, 0, false, true, "Component [bmc.fw] deployment completed", 0},
    {"ExceptionWithUpdateFailed", R"({"State":"Exception","Result":{"MessageId":"Zqx.1.0.UpdateFailed"}})", nullptr,
     "100", false, 0, true, false, "Non type D Component state is Exception.", 0},
    {"ExpiredWithSuccess", R"({"State":"Expired","Result":{"MessageId":"Success"}})", nullptr, "100", false, 0, false,
     false, "Non type D Component state is Expired.", 0},
    {"FailureAlreadySet", R"({"State":"Complete","Result":{"MessageId":"SystemResetRequired"}})", nullptr, "100", true,
     0, true, false, "deployment completed", 0},
    {"GoneThroughout", nullptr, nullptr, "1000", false, 1, false, false,
     "GET command for /redfish/v1/UpdateService/UpdateTaskQueue/1 failed with return code 404", 0},
    // After the 404, more than its five minutes pass before the item ends.
    {"GoneThenInProgress", R"({"State":"InProgress","Filename":"bmc.fw"})",
     R"("entry":1,"state":"Complete","afterReads":15)", "1000", false, 0, false, false, "deployment completed", 0},
    {"ProgressEveryTwentyPolls", R"({"State":"InProgress","Filename":"bmc.fw"})",
     R"("entry":1,"state":"Complete","afterReads":40)", "300", false, 0, false, false,
     "Waited for the Ombrix task queue for 20 minutes", 2},
    {"TheHoursEnd", R"({"State":"InProgress","Filename":"slow.fw"})", nullptr, "3000", false, 1, false, false,
     "Component slow.fw not completed within one hour timeout period", -1},
};

} // namespace

TEST_P(WaitTest, EndsByTheItemItsLimitsOrItsAbsence)
{
    const WaitRow& row = GetParam();
    // An empty queue makes the controller answer the entry's address with 404 by itself; only the
    // row below needs an injected fault.
    setTaskQueue(row.entry != nullptr ? std::string("[") + row.entry + "]" : std::string("[]"));
    // Three reads fail although the entry exists, then it shows up again as InProgress.
    if (std::string(row.name) == "GoneThenInProgress") {
        fault(R"({"uri":"/redfish/v1/UpdateService/UpdateTaskQueue/1","method":"GET","status":404,"count":3})");
    }
    if (row.move != nullptr) {
        moveEntry(row.move);
    }
    const std::unique_ptr<queuedupdatetest::InspectedExecutor> walk = executor(false);
    // Stands for an item that failed earlier in the same walk.
    walk->m_cumulativeFailureFlag = row.failureBefore;
    // Set before the start is read, so that both clock readings run at the same scale and the
    // elapsed time can be compared with the program's own limits.
    const nuvtest::ScopedEnv scale("NUV_TIME_SCALE", row.scale);
    const int64_t start = CClock::monotonicMs();
    newRequests();
    EXPECT_EQ(walk->waitForTaskQueueItem(QString::fromUtf8(kEntry)), row.answer);
    const int64_t elapsed = CClock::monotonicMs() - start;
    EXPECT_EQ(walk->m_cumulativeFailureFlag, row.failureAfter);
    EXPECT_EQ(walk->m_cumulativeRebootFlag, row.rebootAfter);
    EXPECT_TRUE(logged(row.line)) << logText();
    // The state line belongs to an item that ended while no earlier failure was set; giving up and
    // a failure set before both leave it out.
    EXPECT_EQ(logged("Non type D Component state"), !row.failureBefore && row.answer == 0);
    if (row.progressLines >= 0) {
        EXPECT_EQ(loggedCount("Waited for the Ombrix task queue for "), row.progressLines);
    }
    const std::string name = row.name;
    if (name == "EndedAtTheFirstRead") {
        EXPECT_EQ(count(newRequests(), "GET", kEntry), 1) << "no pause, no second read";
    } else if (name == "GoneThroughout") {
        EXPECT_GT(elapsed, COmbrixQueuedUpdateExecutor::kGoneLimitMs);
        // An absent item has to end the wait by its own shorter limit, well before the full one.
        EXPECT_LT(elapsed, COmbrixQueuedUpdateExecutor::kWaitLimitMs);
    } else if (name == "GoneThenInProgress") {
        EXPECT_GT(elapsed, COmbrixQueuedUpdateExecutor::kGoneLimitMs) << "the item's return undid the shortening";
    } else if (name == "TheHoursEnd") {
        EXPECT_GT(elapsed, COmbrixQueuedUpdateExecutor::kWaitLimitMs);
    }
}

INSTANTIATE_TEST_SUITE_P(Items, WaitTest, ::testing::ValuesIn(kWaitRows),
                         [](const ::testing::TestParamInfo<WaitRow>& info) { return std::string(info.param.name); });

TEST_F(QueuedUpdateTest, ARebootCountsAsDoneOnlyBeyondTheToleranceAndAfterTheCompletion)
{
    // Puts the boot one hour back; the offsets in the rows are counted from there.
    setUptimeSeconds(3600);
    // A marker that differs from the real completion offsets in the rows, -600 and 60.
    const qint64 kNoTime = 1;
    // A reboot is done when the record is older than the present boot by more than the tolerance
    // and the completion, if there is one, lies before that boot too. So a record 8 s before the
    // boot counts, while one an hour before it does not if the item was completed 60 s after the
    // boot.
    const struct
    {
        const char* what;
        const char* text;          // the record as it stands, or nullptr for one of
        qint64 recordFromBoot;     // seconds from the host's boot
        qint64 completionFromBoot; // kNoTime: no completion time
        bool done;
    } rows[] = {
        {"nothing recorded", "None", 0, kNoTime, false},
        {"an empty record", "", 0, kNoTime, false},
        {"an unreadable record", "yesterday", 0, kNoTime, false},
        // Within the tolerance; a slow case only moves the boot later.
        {"recorded 2 s after the boot", nullptr, 2, kNoTime, false},
        {"recorded 8 s before the boot", nullptr, -8, kNoTime, true},
        {"recorded after the boot", nullptr, 1800, kNoTime, false},
        {"completed well before the boot", nullptr, -3600, -600, true},
        {"completed after the boot", nullptr, -3600, 60, false},
    };
    for (const auto& row : rows) {
        // The stand-in's uptime is fixed, so the boot moves on with the clock: everything
        // is taken from the boot of this moment.
        Json::Value status;
        // bootRecord counts from now and the boot is 3600 s back, so a record 8 s before the boot
        // is asked for as -3608.
        status["LastBootUptime"] = row.text != nullptr ? row.text : bootRecord(row.recordFromBoot - 3600);
        setPages(status);
        const QDateTime boot = QDateTime::currentDateTimeUtc().addSecs(-3600);
        // An invalid time stands for "no completion known"; the record then decides alone.
        const QDateTime completion =
            row.completionFromBoot == kNoTime ? QDateTime() : boot.addSecs(row.completionFromBoot);
        EXPECT_EQ(executor(true)->isRebootAlreadyDone(completion), row.done) << row.what;
    }
    // The host's uptime cannot be read: no reboot is seen.
    nuvtest::sim::setState("esxcli", "exit.system_stats_uptime_get", "1");
    EXPECT_FALSE(executor(true)->isRebootAlreadyDone(QDateTime()));
}

TEST_F(QueuedUpdateTest, AResetRecordsTheBootAndAsksWhoRequestedIt)
{
    // A reset item overrides the ban on reboots, as the second row shows; a reset that merely
    // follows from an update does not. With ZQTrovane as requestor the request state decides as
    // well: installedpendingreboot goes ahead, Staged is turned down and leaves its own message.
    const struct
    {
        const char* what;
        bool task;
        bool allowed;
        const char* requestor;
        const char* state;
        int answer;
        int reboots;
        const char* messageId;
        const char* line;
    } rows[] = {
        {"reboots not allowed", false, false, "OS Administrator", "Staged", 1, 0, "OmbrixQueuedUpdateRebootRequired",
         "Set the nuv service mode to autodeployreboot"},
        {"a reset item of the administrator", true, false, "OS Administrator", "Staged", 34, 1,
         "OmbrixQueuedUpdateRebootRequired", "Processing reset server request"},
        {"the appliance, pending reboot", false, true, "ZQTrovane", "installedpendingreboot", 34, 1, "None",
         "and state is installedpendingreboot continue processing"},
        {"the appliance, still staged", false, true, "ZQTrovane", "Staged", 1, 0, "RebootCouldNotBeHonored",
         "could not honor the reset server request"},
    };
    setUptimeSeconds(600);
    // The double answers with this code, so a 34 from resetServer shows that the reboot's own
    // result is passed on.
    m_reboot->rebootAnswer = 34;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Json::Value status;
        status["OperationRequestor"] = row.requestor;
        status["LastBootUptime"] = "None";
        Json::Value settings;
        settings["RequestStatus"] = row.state;
        settings["MessageID"] = "None";
        setPages(status, settings);
        m_syslog.clear();
        // The double is shared by the rows, so its counters start again for each of them.
        m_reboot->reboots = 0;
        m_reboot->prepared.clear();
        const std::unique_ptr<queuedupdatetest::InspectedExecutor> walk = executor(row.allowed);
        EXPECT_EQ(walk->resetServer(row.task), row.answer);
        EXPECT_EQ(m_reboot->reboots, row.reboots);
        // The preparation belongs to a reset that is itself an item of the queue; other resets
        // must not ask for it.
        EXPECT_EQ(m_reboot->prepared, row.task ? std::vector<int>{1} : std::vector<int>{});
        EXPECT_EQ(settingsMember("MessageID"), row.messageId);
        EXPECT_TRUE(logged(row.line)) << logText();
        EXPECT_TRUE(recordsBootAgo(statusMember("LastBootUptime"), 600)) << "recorded before anything else";
        // Only the last row has both a Staged request and permission to reboot, so only there is
        // the state given time to change.
        EXPECT_EQ(logged("NUV will Wait for 30 seconds"), std::string(row.state) == "Staged" && row.allowed);
    }

    // A power-off records the boot the same way.
    setPages(nuvtest::parseJson(R"({"LastBootUptime":"None"})"));
    // The power-off goes ahead although this executor was built without permission to reboot.
    EXPECT_EQ(executor(false)->runHostPowerOff(), 129);
    EXPECT_EQ(m_reboot->powerOffs, 1);
    EXPECT_TRUE(recordsBootAgo(statusMember("LastBootUptime"), 600)) << statusMember("LastBootUptime");

    // Without the host's uptime nothing is rebooted, and the record is empty.
    nuvtest::sim::setState("esxcli", "exit.system_stats_uptime_get", "1");
    m_reboot->reboots = 0;
    // The same reset item rebooted the host in the second row; the missing uptime alone stops it
    // here.
    EXPECT_EQ(executor(true)->resetServer(true), 1);
    EXPECT_EQ(m_reboot->reboots, 0);
    EXPECT_EQ(statusMember("LastBootUptime"), "");
}

TEST_F(QueuedUpdateTest, TheOwnPackagesItemAfterItsUpdateIsWrittenFromTheReturnCode)
{
    // The installation of the program's own package answers "1" for success; without a
    // code the build that runs now tells.
    const struct
    {
        const char* returnCode;
        const char* offered;
        const char* state;
        const char* result;
    } rows[] = {
        {"1", "2027.01.00", "Complete", "Success"},
        {" 1 ", "", "Complete", "Success"},
        {"96", "2026.03.00", "Exception", "UpdateFailed"},
        {"0", "2026.03.00", "Exception", "UpdateFailed"},
        {"x", "2026.03.00", "Exception", "UpdateFailed"},
        {"", "2026.03.00", "Complete", "Success"},
        {"", "2026.02.99", "Complete", "Success"},
        {"", "2026.03.01", "Exception", "UpdateFailed"},
        {"", "", "Exception", "UpdateFailed"},
    };
    // Two runs lie in one log and the banner starts the newer one. Neither the older text nor the
    // control byte at the end may reach the result.
    nuvtest::writeFile(nuvtest::path("/var/brk/Component.log"),
                       "old run\n" + std::string(InstallCommands::kInstallationLogBanner) + "installed nuv\r\n\x01");
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("[") + row.returnCode + "] offered " + row.offered);
        // Both self-update members are set again for each row, so the false and 0 found below were
        // written by this row.
        setPages(nuvtest::parseJson(R"({"IsSelfUpdate":true,"ZQXUPPID":4711})"),
                 nuvtest::parseJson(R"({"RebootAllowed":true})"));
        // Built without permission to reboot while the settings grant it, so the flag checked at
        // the end can only have come from the page.
        const std::unique_ptr<queuedupdatetest::InspectedExecutor> walk =
            executor(false, false, QString::fromUtf8(row.returnCode));
        HSharedPtr item(new CHIntent());
        item->setString(QStringLiteral("Filename"), QStringLiteral("Nuvarro-Tools_2026.zip"));
        HSharedPtr component(new CHIntent());
        // An empty offer leaves the version out of the component altogether.
        if (*row.offered != '\0') {
            component->setString(QStringLiteral("version"), QString::fromUtf8(row.offered));
        }
        item->setObject(QStringLiteral("component"), component, false);
        // Removes the previous row's log, so the file read below is this row's own.
        std::filesystem::remove_all(nuvtest::path("/opt/nuv/tmp/localhost"));
        // 0 even in the rows that end as Exception: it tells that the item was dealt with, not
        // that the update succeeded.
        EXPECT_EQ(walk->updateTaskQueueItem(item), 0);
        // Parsed before it is compared, so the order of the members does not matter here.
        const Json::Value payload = nuvtest::parseJson(CHIntentJson::toJson(walk->m_taskPayload).toStdString());
        EXPECT_EQ(payload["State"].asString(), row.state);
        EXPECT_EQ(payload["Result"]["MessageId"].asString(), row.result);
        EXPECT_EQ(payload["ResultLog"].asString(),
                  std::string(InstallCommands::kInstallationLogBanner) + "installed nuv\r\n")
            << "the newest installation's section";
        EXPECT_EQ(nuvtest::readFile(nuvtest::path("/opt/nuv/tmp/localhost/Nuvarro-Tools_2026.log")),
                  payload["ResultLog"].asString());
        EXPECT_EQ(page(controllertest::kStatusPage)["IsSelfUpdate"].asBool(), false);
        EXPECT_EQ(page(controllertest::kStatusPage)["ZQXUPPID"].asInt(), 0);
        EXPECT_TRUE(walk->m_rebootAllowedFlag) << "taken from the settings again";
    }
}

TEST_F(QueuedUpdateTest, TheActivationRebootIsDueForAFirstUefiItemOrBeforeTheRecordedReboot)
{
    const char* kDone = R"({"State":"Complete","UpdatableBy":["Bmc"]})";
    const char* kUefi = R"({"State":"Pending","UpdatableBy":["Uefi"]})";
    const char* kOwn = R"({"State":"Pending","UpdatableBy":["RuntimeAgent"]})";
    const qint64 kText = 99999; // the record is the text given
    // 1 means that the reboot is due. An unfinished own item before the UEFI item holds it back, a
    // completed one does not, and an item that also names the program's agent does not count as a
    // UEFI item. For finished queues the tolerance lies between the rows of 3 s and 6 s before the
    // boot. An empty or None record answers as if the reboot had been seen, the opposite of
    // isRebootAlreadyDone.
    const struct
    {
        const char* what;
        std::string queue;
        qint64 recordFromBoot;
        // If this is not null it is the record itself, and recordFromBoot is not used.
        const char* text;
        int answer;
        const char* line;
    } rows[] = {
        // Everything done, the request not finished: the recorded reboot decides.
        {"done, nothing recorded", std::string("[") + kDone + "]", kText, "None", 0, "Reboot detected. Use -verify"},
        {"done, an empty record", std::string("[") + kDone + "]", kText, "", 0, "Reboot detected"},
        {"done, recorded after the boot", std::string("[") + kDone + "]", 60, nullptr, 1,
         "Mode of update is detected as 87."},
        {"done, recorded 3 s before the boot", std::string("[") + kDone + "]", -3, nullptr, 1, "detected as 87."},
        {"done, recorded 6 s before the boot", std::string("[") + kDone + "]", -6, nullptr, 0, "Reboot detected"},
        {"a first UEFI item", std::string("[") + kUefi + "]", kText, "None", 1, "Mode of update is detected as 86."},
        {"a UEFI item after a completed one", std::string("[") + kDone + "," + kUefi + "]", kText, "None", 1,
         "detected as 86."},
        {"a UEFI item after a pending one", std::string("[") + kOwn + "," + kUefi + "]", kText, "None", 0,
         "Current deploy status is Staged. Activation cannot be performed."},
        {"the UEFI among other agents", R"([{"State":"Pending","UpdatableBy":["Uefi","RuntimeAgent"]}])", kText, "None",
         0, "Activation cannot be performed."},
        {"an empty queue", "[]", kText, "None", 0, "Activation cannot be performed."},
    };
    setUptimeSeconds(3600);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Json::Value status;
        // Counted from now as above: 6 s before a boot that is 3600 s back becomes -3606.
        status["LastBootUptime"] = row.text != nullptr ? row.text : bootRecord(row.recordFromBoot - 3600);
        setPages(status);
        setTaskQueue(row.queue);
        m_syslog.clear();
        EXPECT_EQ(executor(false)->checkActivation(), row.answer) << logText();
        EXPECT_TRUE(logged(row.line)) << logText();
    }
    // A boot time that cannot be read never counts as the reboot.
    setTaskQueue(std::string("[") + kDone + "]");
    nuvtest::sim::setState("esxcli", "exit.system_stats_uptime_get", "1");
    // The status page still holds None, which gave 0 for a finished queue in the first row;
    // without the uptime the answer turns to 1.
    EXPECT_EQ(executor(false)->checkActivation(), 1);
}

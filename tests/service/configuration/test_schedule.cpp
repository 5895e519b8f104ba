// The scheduled stage and deploy where it runs: the real facade, namespace interface and
// local store against the simulated controller, whose clock stands at kNow. Statuses,
// request states and message ids are read back from the controller's Settings page. The
// stage and deploy companions answer the code a case chooses, except in the rows run with
// the factory's own.
#include "facadetest.h"

#include "baseline.h"
#include "cschedulecommandexecutor.h"
#include "czqtoolsapplication.h"
#include "jsontext.h"
#include "namespacename.h"
#include "nuvtest.h"
#include "serversupport.h"
#include "simhost.h"

#include <QDateTime>

#include <filesystem>
#include <functional>
#include <string>

using controllertest::kDateTime;
using controllertest::kSettingsPage;
using controllertest::kStatusPage;
using namespace facadetest;

namespace {

const char kNow[] = "2026-01-31T12:00:00+00:00";
const char kOurs[] = "https://repo.example/a.iso";
const char kOther[] = "https://repo.example/b.iso";
const char kFileCopyError[] = "NUV.6.6.0.FileCopyError";
const char kMissed[] = "NUV.6.6.0.ScheduleMissed";

// A companion that answers the case's code and counts its runs.
class Companion : public CCommandExecutor
{
public:
    Companion() : CCommandExecutor(true, true, nullptr) {}
    int execute() override
    {
        ++runs;
        if (effect) {
            effect();
        }
        return code;
    }
    int code = 34;
    int runs = 0;
    std::function<void()> effect; // what the run leaves in the namespaces
};

// What the Settings page shows of a schedule status.
std::string displayWord(int status)
{
    switch (status) {
    case 2:
    case 4:
    case 5:
    case 6:
        return "Waiting";
    case 3:
        return "Missed";
    case 7:
        return "In Progress";
    case 8:
        return "Completed";
    default:
        return "Idle";
    }
}

// The scheduled time this many seconds from kNow.
std::string after(int seconds)
{
    return s(QDateTime::fromString(QLatin1String(kNow), Qt::ISODate).addSecs(seconds).toString(Qt::ISODate));
}

struct Case
{
    const char* name;
    int status;               // the schedule status at the run
    std::string dateTime;     // "Schedule"."DateTime"
    const char* options = ""; // "Schedule"."ScheduleOptions"
    const char* requestStatus = "Scheduled";
    int stageCode = 34;
    int deployCode = 34;
    const char* mode = "autodeploy";
    const char* requestor = "OS Administrator";
    bool selfUpdate = false;
    const char* selfUpdateStatus = "";
    const char* uriBaseline = kOurs; // ours; the appliance's is kOurs
    const char* applianceState = "Pending";
    // Expected: schedule status word, request state, message id, additional ids, runs.
    int statusAfter = 0;
    const char* requestAfter = nullptr; // null: unchanged
    const char* messageId = "";
    std::string additional = std::string();
    int stages = 0;
    int deploys = 0;
    const char* stageLeaves = nullptr; // the request state the stage writes
};

class Schedule : public FacadeTest
{
protected:
    void SetUp() override
    {
        FacadeTest::SetUp();
        installDataFiles();
        seed(kDateTime, std::string(R"({"DateTime":")") + kNow + R"("})");
    }

    // The program's pages and the appliance's as the case has them, the status set.
    void arrange(const Case& c)
    {
        Json::Value status;
        status["Mode"] = c.mode;
        status["OperationRequestor"] = c.requestor;
        status["IsSelfUpdate"] = c.selfUpdate;
        status["SelfUpdateStatus"] = c.selfUpdateStatus;
        Json::Value settings;
        settings["RequestStatus"] = c.requestStatus;
        settings["MessageID"] = "";
        settings["AdditionalMessageIDs"] = Json::Value(Json::arrayValue);
        settings["UriBaseline"] = c.uriBaseline;
        settings["Schedule"]["DateTime"] = c.dateTime;
        settings["Schedule"]["ScheduleOptions"] = c.options;
        settings["Schedule"]["ScheduleStatus"] = "";
        Json::Value appliance;
        appliance["BaselineUri"] = kOurs;
        appliance["InstallState"]["State"] = c.applianceState;
        start(nuvtest::compactJson(status), nuvtest::compactJson(settings), nuvtest::compactJson(appliance));
        facade().setScheduleStatus(c.status);
        m_syslog.clear();
    }

    void expect(const Case& c)
    {
        const Json::Value settings = page(kSettingsPage);
        EXPECT_EQ(facade().getScheduleStatus(), c.statusAfter) << logText();
        EXPECT_EQ(settings["Schedule"]["ScheduleStatus"].asString(), displayWord(c.statusAfter));
        EXPECT_EQ(settings["RequestStatus"].asString(), c.requestAfter != nullptr ? c.requestAfter : c.requestStatus);
        EXPECT_EQ(settings["MessageID"].asString(), c.messageId);
        EXPECT_EQ(listText(settings["AdditionalMessageIDs"]), c.additional);
        EXPECT_EQ(m_stage->runs, c.stages);
        EXPECT_EQ(m_deploy->runs, c.deploys);
    }

    int run(const Case& c)
    {
        m_stage.reset(new Companion);
        m_stage->code = c.stageCode;
        if (c.stageLeaves != nullptr) {
            m_stage->effect = [this, &c] {
                (void)facade().setString(NamespaceName::Settings, QStringLiteral("RequestStatus"), q(c.stageLeaves));
            };
        }
        m_deploy.reset(new Companion);
        m_deploy->code = c.deployCode;
        CScheduleCommandExecutor executor(true, true, &facade(), m_stage, m_deploy, false);
        int result = -1;
        EXPECT_EQ(nuvtest::captureStdout([&] { result = executor.execute(); }), "");
        return result;
    }

    QSharedPointer<Companion> m_stage;
    QSharedPointer<Companion> m_deploy;
    nuvtest::ScopedServerSupport m_supported{true};
};

} // namespace

TEST_F(Schedule, EachRunMovesTheScheduleOnByOneStep)
{
    const std::string missedInFull = padded(kMissed, 1);
    const std::string missedNotice = padded(kMissed, 1);
    const std::string none;
    const Case cases[] = {
        // The window: a deploy starts from 59 s before the time to 15:59 after it.
        {"4, 60 s ahead", 4, after(60), "", "Scheduled", 34, 34, "autodeploy", "OS Administrator", false, "", kOurs,
         "Pending", 4, nullptr, "", none, 0, 0},
        {"4, 59 s ahead", 4, after(59), "", "Scheduled", 34, 34, "autodeploy", "OS Administrator", false, "", kOurs,
         "Pending", 8, nullptr, "", none, 0, 1},
        {"4, 15:59 past", 4, after(-959), "", "Scheduled", 34, 34, "autodeploy", "OS Administrator", false, "", kOurs,
         "Pending", 8, nullptr, "", none, 0, 1},
        {"4, 16:00 past", 4, after(-960), "", "Scheduled", 34, 34, "autodeploy", "OS Administrator", false, "", kOurs,
         "Pending", 3, "ScheduleFailed", "ScheduleMissed", missedInFull, 0, 0},
        // Pending with a stage now.
        {"2, stage only, stage 45", 2, after(3600), "StageImmediately", "Pending", 45, 34, "autodeploy",
         "OS Administrator", false, "", kOurs, "Pending", 3, "ScheduleFailed", "FileCopyError",
         padded(kFileCopyError, 1), 1, 0},
        {"2, retry option, stage 45", 2, after(3600), "StageImmediatelyAndRetryAtDeployTime", "Pending", 45, 34,
         "AutoDeploy", "OS Administrator", false, "", kOurs, "Pending", 5, nullptr, "", none, 1, 0},
        {"2, stage 15", 2, after(3600), "StageImmediately", "Pending", 15, 34, "autodeploy", "OS Administrator", false,
         "", kOurs, "Pending", 2, nullptr, "", none, 1, 0},
        {"2, stage 34, time reached", 2, after(-60), "stageimmediately", "Pending", 34, 34, "autodeployreboot",
         "OS Administrator", false, "", kOurs, "Pending", 8, nullptr, "", none, 1, 1},
        {"2, stage 34, time reached, self-update", 2, after(-60), "StageImmediately", "Pending", 34, 34, "autodeploy",
         "OS Administrator", true, "", kOurs, "Pending", 7, nullptr, "", none, 1, 1},
        {"2, stage 34, time ahead", 2, after(3600), "StageImmediatelyAndRetryAtDeployTime", "Pending", 34, 34,
         "autodeploy", "OS Administrator", false, "", kOurs, "Pending", 6, nullptr, "", none, 1, 0},
        {"2, stage 34, request activated",
         2,
         after(3600),
         "StageImmediately",
         "Pending",
         34,
         34,
         "autodeploy",
         "OS Administrator",
         false,
         "",
         kOurs,
         "Pending",
         8,
         "Activated",
         "",
         none,
         1,
         0,
         "Activated"},
        {"2, no date", 2, "tomorrow", "StageImmediately", "Pending", 34, 34, "autodeploy", "OS Administrator", false,
         "", kOurs, "Pending", 3, "ScheduleFailed", "InvalidScheduleTime",
         padded("NUV.6.6.0.InvalidScheduleTime[tomorrow]", 1), 0, 0},
        {"2, other options, ahead", 2, after(3600), "", "Pending", 34, 34, "autodeploy", "OS Administrator", false, "",
         kOurs, "Pending", 4, nullptr, "", none, 0, 0},
        // Waiting for stage and deploy: a busy deploy waits again, in 4 also after 5.
        {"4 at arrival, deploy 50", 4, after(0), "", "Scheduled", 34, 50, "autodeploy", "OS Administrator", false, "",
         kOurs, "Pending", 4, nullptr, "", none, 0, 1},
        {"5 at arrival, deploy 50", 5, after(0), "", "Pending", 34, 50, "autodeploy", "OS Administrator", false, "",
         kOurs, "Pending", 4, nullptr, "", none, 0, 1},
        {"4 at arrival, not allowed", 4, after(0), "", "Installing", 34, 34, "autodeploy", "OS Administrator", false,
         "", kOurs, "Pending", 3, nullptr, "", missedNotice, 0, 0},
        // Waiting for deploy: the appliance may change its baseline, nobody else.
        {"6 at arrival, appliance, other baseline", 6, after(-120), "", "Staged", 34, 34, "autodeploy", "ZQTrovane",
         false, "", kOther, "Staged", 8, nullptr, "", none, 0, 1},
        {"6 at arrival, administrator, other baseline", 6, after(-120), "", "Staged", 34, 34, "autodeploy",
         "OS Administrator", false, "", kOther, "Staged", 3, "ScheduleFailed", "ScheduleMissed", missedInFull, 0, 0},
        {"6 at arrival, staged in lower case", 6, after(0), "", "staged", 34, 34, "autodeploy", "OS Administrator",
         false, "", kOurs, "Pending", 8, nullptr, "", none, 0, 1},
        {"6 at arrival, deploy 15", 6, after(0), "", "Staged", 15, 15, "autodeploy", "OS Administrator", false, "",
         kOurs, "Pending", 6, nullptr, "", none, 0, 1},
        {"6, no date", 6, "2026-13-45T99:00:00", "", "Staged", 34, 34, "autodeploy", "OS Administrator", false, "",
         kOurs, "Pending", 3, "ScheduleFailed", "InvalidScheduleTime",
         padded("NUV.6.6.0.InvalidScheduleTime[2026-13-45T99:00:00]", 1), 0, 0},
        {"6 ahead, appliance state staged in lower case", 6, after(3600), "", "Staged", 34, 34, "autodeploy",
         "OS Administrator", false, "", kOurs, "staged", 3, nullptr, "", missedNotice, 0, 0},
        {"6 ahead, appliance state Staged", 6, after(3600), "", "Staged", 34, 34, "autodeploy", "OS Administrator",
         false, "", kOurs, "Staged", 6, nullptr, "", none, 0, 0},
        // A mode without scheduled deploys.
        {"autostage, 20 minutes past", 6, after(-1200), "", "Staged", 34, 34, "autostage", "OS Administrator", false,
         "", kOurs, "Pending", 3, "ScheduleFailed", "ScheduleMissed", missedInFull, 0, 0},
        {"autostage, ahead", 6, after(1200), "", "Staged", 34, 34, "autostage", "OS Administrator", false, "", kOurs,
         "Pending", 6, nullptr, "", padded("NUV.6.6.0.UnsupportedModeForSchedule", 1), 0, 0},
        // The deploy in progress goes on once the program has replaced itself.
        {"7, self-update completed and staged", 7, after(-3000), "", "Staged", 34, 34, "autodeploy", "OS Administrator",
         true, "Completed", kOurs, "Pending", 8, nullptr, "", none, 0, 1},
        {"7, self-update staged only", 7, after(-3000), "", "Staged", 34, 34, "autodeploy", "OS Administrator", true,
         "Staged", kOurs, "Pending", 7, nullptr, "", none, 0, 0},
        {"8", 8, after(0), "", "Activated", 34, 34, "autodeploy", "OS Administrator", false, "", kOurs, "Pending", 8,
         nullptr, "", none, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        arrange(c);
        (void)run(c);
        expect(c);
    }
}

TEST_F(Schedule, TheLogSaysWhereTheTimeLiesAgainstTheWindow)
{
    const struct
    {
        int seconds;
        const char* line;
    } rows[] = {
        {60, "Waiting .... 1 minutes left for schedule time."},
        {59, "Schedule time arrived with 0 minutes difference in scheduled time."},
        {-959, "Schedule time arrived with -15 minutes difference in scheduled time."},
        {-960, "Scheduled time passed by 16 minutes."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        Case c{"window", 4, after(row.seconds)};
        arrange(c);
        (void)run(c);
        EXPECT_TRUE(logged(row.line)) << logText();
        EXPECT_TRUE(logged("Schedule current State = WaitingForStageAndDeploy.")) << logText();
    }
}

// A clock that is no date leaves every time test false: nothing starts by time.
TEST_F(Schedule, AControllerClockThatIsNoDateStartsNothing)
{
    seed(kDateTime, R"({"DateTime":"not a time"})");
    const Case c{"no clock", 4, after(0)};
    arrange(c);
    EXPECT_EQ(run(c), 1);
    EXPECT_TRUE(logged("Ombrix DateTime [not a time] is not valid at this moment.")) << logText();
    EXPECT_EQ(facade().getScheduleStatus(), 4);
    EXPECT_EQ(m_deploy->runs, 0);
}

// The reading of the times is the program's one ISO 8601 reader's; what is added here is
// the bound of the minutes.
TEST(ScheduleMinutes, AreBoundedAndUnknownWithoutATime)
{
    const struct
    {
        const char* now;
        const char* scheduled;
        bool known;
        int minutes;
    } rows[] = {
        {kNow, "2026-01-31T12:00:59+00:00", true, 0},
        {kNow, "9999-12-31T23:59:59Z", true, 2147483647},
        {"9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z", true, -2147483647 - 1},
        {kNow, "tomorrow", false, 0},
        {"", kNow, false, 0},
    };
    for (const auto& row : rows) {
        int minutes = 0;
        EXPECT_EQ(
            CScheduleCommandExecutor::minutesBetween(QLatin1String(row.now), QLatin1String(row.scheduled), minutes),
            row.known)
            << row.scheduled;
        if (row.known) {
            EXPECT_EQ(minutes, row.minutes) << row.scheduled;
        }
    }
}

// The application's runner builds the schedule through the factory, which first sets
// the deploy to verify what it installs.
TEST_F(Schedule, TheApplicationsRunnerBuildsAndRunsItUnattended)
{
    Case c{"runner", 6, after(1200)};
    c.mode = "autostage";
    patchPage(kStatusPage, R"({"Verify":"noAutoVerify"})");
    arrange(c);
    const std::string printed = nuvtest::captureStdout([&] {
        CZQTOOLSApplication::runScheduleCommand(&facade(), controllerSide().adapter(), &controllerSide(), false);
    });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(page(kStatusPage)["Verify"].asString(), "autoVerify");
    EXPECT_TRUE(logged("successfully set verify field to autoverify\n")) << logText();
    EXPECT_EQ(listText(page(kSettingsPage)["AdditionalMessageIDs"]), padded("NUV.6.6.0.UnsupportedModeForSchedule", 1));
}

// The factory's own companions: a stage that now runs refuses the image's update manager
// (this test program's data directory holds no trust files), and the stage-only schedule
// fails with its answer; a deploy whose time has come runs and finds nothing staged, and
// the schedule is done with it.
TEST_F(Schedule, TheFactorysStageAndDeployRunAtTheirStep)
{
    namespace fs = std::filesystem;
    const std::string staging = nuvtest::path("/opt/nuv/tmp/stagingdirectory");
    nuvtest::sim::ScopedCaseProcesses processes; // the admissions see this case's processes only
    const struct
    {
        const char* name;
        Case c;
        const char* requestAfter;
        const char* messageId;
        int statusAfter;
        const char* logLine;
        bool cleared; // the stage empties the staging directory
    } rows[] = {
        {"staging",
         {"staging", 2, after(3600), "StageImmediately", "Pending"},
         "ScheduleFailed",
         "XUPSecurityVerficationFailed",
         3,
         "Successfully cleared staging directory after XUP signature verify failure",
         true},
        {"deploying",
         {"deploying", 6, after(0), "", "Staged"},
         "InstallFailed",
         "InstallFailedDueToMissingFiles",
         8,
         "Performing schedule deploy.",
         false},
    };
    nuvtest::Baseline::Options options;
    options.iso = false;
    const nuvtest::Baseline baseline("b1", options);
    nuvtest::makeDirs(nuvtest::path("/mnt/boot"));
    fs::copy(baseline.dir() + "/tree", nuvtest::path("/mnt/boot"), fs::copy_options::recursive);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(staging);
        nuvtest::makeDirs(staging);
        nuvtest::writeFile(staging + "/left-over.rpm", "old");
        arrange(row.c);
        const std::pair<QString, const char*> members[] = {
            {NamespaceName::ZQNUV, "StagingDirectory"},
            {NamespaceName::Settings, "OperationMode"},
            {NamespaceName::Settings, "UpdateSubOperationAllowed"},
            {NamespaceName::Settings, "UriBaseline"},
        };
        const std::string values[] = {"/opt/nuv/tmp/stagingdirectory", "Offline", "StageAndDeploy", baseline.address()};
        // The deploy keeps the appliance's baseline, which the stage never reads offline.
        for (size_t i = 0; i < (row.cleared ? 4u : 3u); ++i) {
            ASSERT_EQ(facade().setString(members[i].first, QLatin1String(members[i].second), q(values[i])), 0);
        }
        const std::string printed = nuvtest::captureStdout([&] {
            CZQTOOLSApplication::runScheduleCommand(&facade(), controllerSide().adapter(), &controllerSide(), true);
        });
        EXPECT_EQ(printed, "");
        const Json::Value settings = page(kSettingsPage);
        EXPECT_EQ(settings["RequestStatus"].asString(), row.requestAfter) << logText();
        EXPECT_EQ(settings["MessageID"].asString(), row.messageId) << logText();
        EXPECT_EQ(facade().getScheduleStatus(), row.statusAfter) << logText();
        EXPECT_TRUE(logged(row.logLine)) << logText();
        EXPECT_EQ(fs::exists(staging + "/left-over.rpm"), !row.cleared);
    }
}

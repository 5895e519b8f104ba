// The schedule state machine, the request reset, the on-demand refresh and the cleared
// inventory, against the simulated controller.
#include "controllertest.h"

#include "cglobal.h"
#include "chintentjson.h"
#include "jsontext.h"
#include "namespacename.h"
#include "statuscode.h"

#include <QDateTime>

using controllertest::InterfaceTest;
using controllertest::kBaselinePage;
using controllertest::kDateTime;
using controllertest::kInventoryPage;
using controllertest::kQueue;
using controllertest::kSettingsPage;
using controllertest::kStatusPage;
using controllertest::q;
using controllertest::s;

namespace {

// SetUp seeds this as the controller's clock and the schedule test computes its offsets from it,
// so the outcome does not depend on the time of the machine that runs the tests.
const char kNow[] = "2026-12-27T03:00:00Z";
const int kKeep = -1; // the row expects no change

// The text comes from the program's own CGlobal::buildMessageId, so the rows below carry the ids
// the program builds for these codes and follow along if their wording changes.
std::string messageId(int code)
{
    QString id;
    CGlobal::buildMessageId(code, id);
    return s(id);
}

class ScheduleState : public InterfaceTest
{
protected:
    // The base set-up runs first and the clock page is seeded on top of it, so every test of this
    // fixture starts with the controller's time at kNow. A test that needs another time has to
    // seed kDateTime again.
    void SetUp() override
    {
        InterfaceTest::SetUp();
        seed(kDateTime, std::string(R"({"Id":"DateTime","DateTime":")") + kNow + R"("})");
    }
    // Text that does not parse yields an empty object instead of a null dereference. A typing
    // error in a test's JSON therefore shows up as failed expectations, not as a crash.
    static CHIntent object(const std::string& json)
    {
        const HSharedPtr parsed = CHIntentJson::parseJson(q(json));
        return parsed.isNull() ? CHIntent() : *parsed;
    }
    // The found flag is dropped, so a caller compares the returned text alone and cannot tell an
    // absent member from one that holds that same text.
    static QString fieldOf(const HSharedPtr& schedule, const char* name)
    {
        bool found = false;
        return schedule->getString(q(name), found);
    }
};

} // namespace

// Each row goes through updateScheduleState on a fresh interface, and the result is looked up in
// three places that must agree: the interface's own number, the schedule object passed in, and the
// Schedule member of the Settings page.
TEST_F(ScheduleState, TheApplianceStateDecidesTheScheduleStatus)
{
    // Message objects as the appliance lists them.
    const std::string missed = R"({"MessageID":")" + messageId(SC_ScheduleMissed) + R"("})";
    const std::string retry = R"({"MessageID":")" + messageId(SC_RetryStageAtScheduleTime) + R"("})";
    struct Row
    {
        const char* state;
        const char* via;
        std::string ids;
        const char* options;
        int offsetSeconds; // of the schedule from the controller's time
        bool selfUpdate;
        int code;
    };
    // Neighbouring rows mark the borders. Staged with StageImmediatelyAndRetryAtDeployTime gives 6
    // when the schedule is 30 seconds past and 7 when it is 90 seconds past, so the change lies
    // between the two. Scheduled with both message ids gives 3, with the retry id alone 5 and with
    // neither 6, so a missed schedule outranks a retry. Some states and modes are in small letters
    // on purpose, since case must not matter.
    const Row rows[] = {
        {"pending", "", "", "StageAlongWithDeploy", 3600, false, 4},
        {"Pending", "", "", "StageImmediately", 3600, false, 2},
        {"Staged", "StagedInAutoMode", "", "StageImmediatelyAndRetryAtDeployTime", -30, false, 6},
        {"Staged", "StagedInAutoMode", "", "StageImmediatelyAndRetryAtDeployTime", -90, false, 7},
        {"Staging", "stagedinautomode", "", "StageAlongWithDeploy", 3600, false, 7},
        {"Staged", "StagedInAutoMode", "", "StageImmediately", -90, false, 6},
        {"Staged", "", "", "StageAlongWithDeploy", 3600, false, 4},
        {"Staged", "", "", "StageImmediately", -90, false, 6},
        {"StageFailed", "DeployedInAutoMode", "", "StageAlongWithDeploy", 0, false, kKeep},
        {"StageFailed", "StagedInAutoMode", "", "StageAlongWithDeploy", 0, false, 8},
        {"StageFailed", "StagedInAutoMode", "", "StageImmediately", 0, false, 3},
        {"Scheduled", "", missed + "," + retry, "", 0, false, 3},
        {"Scheduled", "", retry, "", 0, false, 5},
        {"Scheduled", "", "", "", 0, false, 6},
        {"Installing", "DeployedInAutoMode", "", "", 0, false, 7},
        {"Installing", "", "", "", 0, true, 7},
        {"Installing", "", "", "", 0, false, kKeep},
        {"Activated", "", "", "StageImmediately", 0, false, 6},
        {"InstallFailed", "DeployedInAutoMode", "", "", 0, false, 8},
        {"Activating", "", "", "", 0, true, 8},
        {"ActivateFailed", "", missed, "", 0, false, 3},
        {"InstalledPendingReboot", "", retry, "", 0, false, 5},
        {"InstallFailed", "", "", "StageAlongWithDeploy", 0, false, 4},
        {"ScheduleFailed", "", "", "", 0, false, 3},
        {"Idle", "", "", "", 0, false, 1},
        {"Uninitialized", "", "", "", 0, false, 1},
        {"", "", "", "", 0, false, 1},
    };
    const QDateTime now = QDateTime::fromString(q(kNow), Qt::ISODate);
    for (const Row& row : rows) {
        // The self-update flag is patched before the rebuild, so the new interface cannot hold a
        // copy of the status page from the row before. The rebuild also drops the schedule status
        // that row left behind.
        patchPage(kStatusPage, std::string(R"({"IsSelfUpdate":)") + (row.selfUpdate ? "true" : "false") + "}");
        rebuild();
        // A known starting status makes "no change" testable: a kKeep row must still read 5 after
        // the update, while the other rows must read their own code.
        const int before = 5;
        rvx().setScheduleStatus(before);
        // The offset is added to the controller's time: with -90 the schedule becomes 02:58:30 on
        // the same day, with 3600 it becomes 04:00:00.
        const std::string when = s(now.addSecs(row.offsetSeconds).toString(Qt::ISODate));
        // The state is handed over twice, here inside InstallState and below as the first
        // argument. The schedule time, the options, the mode and the message ids reach the update
        // through this object alone.
        const CHIntent appliance = object(std::string(R"({"InstallSchedule":{"DateTime":")") + when +
                                          R"(","ScheduleOptions":")" + row.options + R"("},"InstallState":{"State":")" +
                                          row.state + R"(","InstallOrStageOccurredViaMode":")" + row.via +
                                          R"(","AdditionalMessageIDs":[)" + row.ids + "]}}");
        const HSharedPtr schedule(new CHIntent());
        QString etag;
        rvx().updateScheduleState(q(row.state), appliance, schedule, etag);

        const std::string name = std::string(row.state) + "/" + row.via + "/" + row.options + "/" + row.ids;
        const int expected = row.code == kKeep ? before : row.code;
        EXPECT_EQ(rvx().getScheduleStatus(), expected) << name;
        // The expected word is taken from the interface after its number has been checked, so the
        // table needs no texts. In a kKeep row it is the word for 5, which the schedule object
        // must carry although the status did not change.
        const std::string word = s(rvx().getScheduleStatusDisplayText());
        EXPECT_EQ(s(fieldOf(schedule, "ScheduleStatus")), word) << name;
        EXPECT_EQ(s(fieldOf(schedule, "DateTime")), when) << name;
        EXPECT_EQ(s(fieldOf(schedule, "ScheduleOptions")), row.options) << name;
        if (row.code != kKeep) {
            EXPECT_EQ(page(kSettingsPage)["Schedule"]["ScheduleStatus"], word) << name;
        }
    }
}

TEST_F(ScheduleState, WithoutAScheduleTheStatusIsIdleWithoutAWrite)
{
    // Status 6 is set first so that the fall to 1 can be seen, and the requests of that write are
    // then discarded so that the counts below cover the update alone.
    rvx().setScheduleStatus(6);
    newRequests();
    const HSharedPtr schedule(new CHIntent());
    QString etag;
    rvx().updateScheduleState(q("Pending"), object(R"({"InstallState":{"State":"Pending"},"InstallSchedule":{}})"),
                              schedule, etag);
    EXPECT_EQ(rvx().getScheduleStatus(), 1);
    EXPECT_TRUE(logged("Schedule State reset to  Idle"));
    const Json::Value requests = newRequests();
    EXPECT_EQ(count(requests, "PATCH", kSettingsPage), 0);
    // Without a schedule there is no time to compare, so the controller's clock is not even read.
    EXPECT_EQ(count(requests, "GET", kDateTime), 0);
    EXPECT_EQ(s(fieldOf(schedule, "DateTime")), "");
    EXPECT_EQ(s(fieldOf(schedule, "ScheduleOptions")), "");
    EXPECT_EQ(s(fieldOf(schedule, "ScheduleType")), "");
    EXPECT_EQ(s(fieldOf(schedule, "ScheduledDelayedDateTime")), "");
    EXPECT_EQ(s(fieldOf(schedule, "ScheduleStatus")), "Idle");
    bool found = false;
    EXPECT_EQ(schedule->getInt(q("Recurrence"), found), 1);

    // "Idle" is written even when the status already is 1.
    rvx().updateScheduleState(q("Idle"), object(R"({"InstallSchedule":{"DateTime":"x"}})"), schedule, etag);
    EXPECT_GE(count(newRequests(), "PATCH", kSettingsPage), 1);
    EXPECT_TRUE(logged("Schedule status set = Idle. retCode=0"));
}

TEST_F(ScheduleState, AStatusWithoutAScheduleObjectIsKeptButNotWritten)
{
    patchPage(kSettingsPage, R"({"Schedule":null})");
    rebuild();
    QString etag;
    // The result 1 reports the write that could not be made, but the number is stored all the
    // same. A caller must not take a result other than 0 as proof that the status is unchanged.
    EXPECT_EQ(rvx().setScheduleStatus(3, etag), 1);
    EXPECT_EQ(rvx().getScheduleStatus(), 3);
    EXPECT_TRUE(logged("Schedule is null in NUV settings unable to set status = Missed."));
    // Setting the same status again fails in the same way: the stored 3 does not turn the repeated
    // call into a success.
    EXPECT_EQ(rvx().setScheduleStatus(3, etag), 1);
}

TEST_F(ScheduleState, TheRequestResetAnswersAnyFailedWrite)
{
    // Each member the reset touches starts with a value other than its reset value, so a member
    // that was skipped would show.
    const std::string busy = R"({"RequestStatus":"Staged","MessageID":"m","AdditionalMessageIDs":[{"MessageID":"a"}],
                                 "UriBaseline":"https://h/b.iso","UriBaselineVersion":"1.0"})";
    patchPage(kSettingsPage, busy);
    rebuild();
    QString etag;
    EXPECT_EQ(rvx().resetRequestStatus(etag), 0);
    Json::Value now = page(kSettingsPage);
    EXPECT_EQ(now["RequestStatus"], "Idle");
    EXPECT_EQ(now["MessageID"], "");
    EXPECT_EQ(now["AdditionalMessageIDs"].size(), 0u);
    EXPECT_EQ(now["UriBaseline"], "None");
    EXPECT_EQ(now["UriBaselineVersion"], "");

    // Only the first write fails: the others still land, and the caller learns of it.
    patchPage(kSettingsPage, busy);
    rebuild();
    // The three failures are used up by the first write and its repeats. RequestStatus stays
    // "Staged" while MessageID and UriBaseline are reset, which shows that the members are written
    // separately and that one failed write does not stop the next.
    fault(R"({"uri":"/redfish/v1/systems/1/zqnuv/settings*","method":"PATCH","status":400,"count":3})");
    EXPECT_NE(rvx().resetRequestStatus(etag), 0);
    now = page(kSettingsPage);
    EXPECT_EQ(now["RequestStatus"], "Staged");
    EXPECT_EQ(now["MessageID"], "");
    EXPECT_EQ(now["UriBaseline"], "None");
}

TEST_F(ScheduleState, RefreshReadsWhatItIsAskedFor)
{
    setQueue("[]");
    seed(kBaselinePage, R"({"InstallState":{"State":"Idle"}})");
    newRequests();
    QString etag;
    // The four flags ask, in order, for the program's status page, its settings, the task queue
    // and the requestor stamp. Here the queue alone is wanted, so a single GET may go out.
    EXPECT_EQ(rvx().refresh(false, false, true, false, etag), 0);
    Json::Value requests = newRequests();
    // The one GET is the task queue's (under its own spelling of the address).
    int gets = 0;
    for (const Json::Value& entry : requests) {
        if (entry["method"] == "GET") {
            ++gets;
            EXPECT_EQ(q(entry["path"].asString()).compare(q(kQueue), Qt::CaseInsensitive), 0) << entry["path"];
        }
    }
    EXPECT_EQ(gets, 1);

    EXPECT_EQ(rvx().refresh(true, true, false, false, etag), 0);
    requests = newRequests();
    EXPECT_EQ(count(requests, "GET", kStatusPage), 1);
    EXPECT_EQ(count(requests, "GET", kSettingsPage), 1);
    EXPECT_EQ(count(requests, "GET", kBaselinePage), 1);
    // Read again only when asked again.
    EXPECT_EQ(rvx().refresh(true, false, false, false, etag), 0);
    EXPECT_EQ(count(newRequests(), "GET", kStatusPage), 1);

    // A page that cannot be read ends the refresh with its result.
    fault(R"({"uri":"/redfish/v1/systems/1/zqnuv","method":"GET","status":400,"count":10})");
    EXPECT_NE(rvx().refresh(true, true, true, false, etag), 0);
    requests = newRequests();
    EXPECT_EQ(count(requests, "GET", kSettingsPage), 0);
}

TEST_F(ScheduleState, RefreshWithTheRequestorStampsTheProgramPage)
{
    // A Pending request on the appliance page makes ZQTrovane the requestor; the last flag of the
    // refresh below asks for that stamp.
    seed(kBaselinePage, R"({"InstallState":{"State":"Pending"}})");
    QString etag;
    EXPECT_EQ(rvx().refresh(false, true, false, true, etag), 0);
    const Json::Value status = page(kStatusPage);
    EXPECT_EQ(status["OperationRequestor"], "ZQTrovane");
    // This stamp must equal the controller's seeded clock, whereas LastOperationTime is only
    // checked for having a value.
    EXPECT_EQ(status["LastUpdatedOmbrixTimeStamp"], kNow);
    EXPECT_FALSE(status["LastOperationTime"].asString().empty());
    EXPECT_TRUE(logged("Successfully set the Operation Requestor to ZQTrovane"));
}

TEST_F(ScheduleState, TheClearedInventoryIsTheDefaultOne)
{
    seed(kInventoryPage, R"({"ComponentInventory":[{"Name":"x"}]})");
    EXPECT_EQ(rvx().clearSystemInventory(), 0);
    const Json::Value inventory = page(kInventoryPage);
    // Both an absent list and an empty one count as cleared; what must not survive is the seeded
    // entry "x".
    EXPECT_FALSE(inventory.isMember("ComponentInventory") && inventory["ComponentInventory"].size() > 0);
}

// Schedule status words, the controller's time with its retries, and the program's time
// stamps, against the simulated controller.
#include "controllertest.h"

#include "cclock.h"
#include "jsontext.h"
#include "namespacename.h"

#include <QDateTime>

using controllertest::InterfaceTest;
using controllertest::kDateTime;
using controllertest::kStatusPage;
using controllertest::q;
using controllertest::s;

namespace {

using ScheduleAndTime = InterfaceTest;

} // namespace

// A code has two texts, the word for the status and a coarser one for display: 2, 4, 5 and 6 all
// show as "Waiting".
TEST_F(ScheduleAndTime, StatusCodesHaveTheirWords)
{
    struct Row
    {
        int code;
        const char* word;
        const char* display;
        bool waiting;
    };
    // The rows go one step beyond the known codes at either end: -1 and 9 fall back to "Idle".
    // Code 7 counts as waiting although it is displayed as "In Progress".
    const Row rows[] = {
        {-1, "Idle", "Idle", false},
        {0, "Idle", "Idle", false},
        {1, "Idle", "Idle", false},
        {2, "Pending", "Waiting", true},
        {3, "CouldNotHonor", "Missed", false},
        {4, "WaitingForStageAndDeploy", "Waiting", true},
        {5, "WaitingForRetryStageAndDeploy", "Waiting", true},
        {6, "WaitingForDeploy", "Waiting", true},
        {7, "ScheduleDeployInProgress", "In Progress", true},
        {8, "Completed", "Completed", false},
        {9, "Idle", "Idle", false},
    };
    EXPECT_EQ(rvx().getScheduleStatus(), 1) << "Idle at start";
    for (const Row& row : rows) {
        // Only the display text and the waiting flag depend on the stored code;
        // scheduleStatusToString() is static and takes the code directly.
        rvx().setScheduleStatus(row.code);
        EXPECT_EQ(CRVXInterface::scheduleStatusToString(row.code), q(row.word)) << row.code;
        EXPECT_EQ(rvx().getScheduleStatusDisplayText(), q(row.display)) << row.code;
        EXPECT_EQ(rvx().isScheduleWaiting(), row.waiting) << row.code;
    }
}

TEST_F(ScheduleAndTime, ScheduleOptionsAndTimeComeFromTheCachedSettings)
{
    // Before a read there is a default for the options but none for the time, which stays empty.
    EXPECT_EQ(rvx().getScheduleOptions(), q("StageImmediatelyAndRetryAtDeployTime")) << "nothing read yet";
    EXPECT_TRUE(rvx().getScheduledDateTime().isEmpty());
    patchPage(controllertest::kSettingsPage,
              R"({"Schedule":{"ScheduleOptions":"StageAtDeployTime","DateTime":"2026-12-28T02:00:00Z"}})");
    QString etag;
    // These getters look at the cached page, so the patched schedule becomes visible only after
    // this refresh.
    ASSERT_EQ(rvx().refreshNamespace(NamespaceName::Settings, etag, false), 0);
    EXPECT_EQ(rvx().getScheduleOptions(), q("StageAtDeployTime"));
    EXPECT_EQ(rvx().getScheduledDateTime(), q("2026-12-28T02:00:00Z"));
}

// An answer without a time counts as a failed try, even with status 200. There are three tries and
// a wait between them, so at most two waits.
TEST_F(ScheduleAndTime, ControllerTimeIsTriedThreeTimesTenSecondsApart)
{
    struct Row
    {
        int emptyAnswers;
        int retryLines;
        bool answered;
    };
    // One empty answer needs one retry and two need two. With three the tries are used up, and no
    // retry line follows the last, so the number stays at 2.
    const Row rows[] = {{1, 1, true}, {2, 2, true}, {3, 2, false}};
    for (const Row& row : rows) {
        // The retry lines are counted below, so those of earlier rows must not be in the log.
        m_syslog.clear();
        seed(kDateTime, R"({"Id":"DateTime","DateTime":"2026-12-27T03:04:05+00:00"})");
        fault(std::string(R"({"uri":"/redfish/v1/Managers/1/DateTime","method":"GET","status":200,)") +
              R"("body":{"DateTime":""},"count":)" + std::to_string(row.emptyAnswers) + "}");
        newRequests();
        QString etag;
        // Measures the program's own clock, which runs faster than real time in the tests, so
        // waits of ten seconds can be checked without sitting through them.
        CStopwatch watch;
        watch.start();
        const QString now = rvx().getCurrentControllerTime(etag);
        const int64_t waited = watch.elapsedMs();

        EXPECT_EQ(now.isEmpty(), !row.answered) << row.emptyAnswers;
        // One and two empty answers take 2 and 3 GETs, the last one being the good one. Three
        // empty answers also take 3, as there is no fourth try.
        EXPECT_EQ(count(newRequests(), "GET", kDateTime), row.answered ? row.emptyAnswers + 1 : 3) << row.emptyAnswers;
        EXPECT_EQ(loggedCount("will retry after 10 seconds again."), row.retryLines) << row.emptyAnswers;
        // A lower bound only: two retries must have taken at least 20000 ms.
        EXPECT_GE(waited, row.retryLines * 10000) << "program time, sped up";
        if (row.answered) {
            EXPECT_TRUE(logged("Successfully retrieved the Ombrix DateTime, Current Ombrix DateTime = "
                               "2026-12-27T03:04:05+00:00."));
        } else {
            // The entry is long: the log cuts it into pieces.
            EXPECT_TRUE(logged("Try # 3 was unsuccessful to get the current Ombrix DateTime"));
            EXPECT_TRUE(logged("after 3 attempts."));
        }
        sim().clearFaults();
    }
}

TEST_F(ScheduleAndTime, TimeStampsGoIntoTheStatusPage)
{
    seed(kDateTime, R"({"Id":"DateTime","DateTime":"2026-12-27T03:04:05+00:00"})");
    QString etag;
    rvx().updateLastControllerTimeStamp(etag);
    // The controller's text is stored as received, with its "+00:00", while the program's own
    // stamps below are formatted from UTC here.
    EXPECT_EQ(page(kStatusPage)["LastUpdatedOmbrixTimeStamp"].asString(), "2026-12-27T03:04:05+00:00");
    EXPECT_TRUE(logged("Set Ombrix Last Operation Time is set to 2026-12-27T03:04:05+00:00"));

    // Two stamps within one second: the second value is unchanged and not sent.
    QString first;
    int sent = 0;
    // A change of second between the two stamps would rightly cause two PATCHes, so such a round
    // is repeated, up to five times in all.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Makes the first stamp differ from the stored value in each round. Its own PATCH is sent
        // before newRequests() below and is therefore not counted.
        ASSERT_EQ(rvx().setString(NamespaceName::ZQNUV, q("LastOperationTime"), q("None"), etag), 0);
        newRequests();
        first = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        ASSERT_EQ(rvx().updateLastOperationTime(etag), 0);
        ASSERT_EQ(rvx().updateLastOperationTime(etag), 0);
        const QString after = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        sent = count(newRequests(), "PATCH", kStatusPage);
        // The time is taken before and after both calls; when the two agree, both stamps must
        // carry that same second.
        if (first == after) {
            break; // both calls fell into the same second
        }
    }
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(page(kStatusPage)["LastOperationTime"].asString(), s(first));
    EXPECT_TRUE(logged("Last Operation Time is set to " + s(first)));
}

// An object without a MessageID and one with an empty text are both passed over, with no exception
// and no empty entry in the result.
TEST_F(ScheduleAndTime, MessageIdsAreCollectedWhenNotEmpty)
{
    HIntentList list;
    // The null pointer stands for an object that lacks the member. The list type is spelled out
    // because texts and nullptr together give the compiler no common type to deduce.
    for (const char* id : std::initializer_list<const char*>{"", "nuv.6.6.0.StageComponent", nullptr}) {
        HSharedPtr object(new CHIntent());
        if (id != nullptr) {
            object->setString(q("MessageID"), q(id));
        }
        list << object;
    }
    EXPECT_EQ(CRVXInterface::collectMessageIds(list), QStringList{q("nuv.6.6.0.StageComponent")});
}

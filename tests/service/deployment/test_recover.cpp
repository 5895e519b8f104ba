// The recovery of a request interrupted in "Staging" or "Installing", as the factory
// builds it with its deploy-finish companion.
#include "commandid.h"
#include "finishtest.h"
#include "jsontext.h"
#include "xupstandin.h"

#include <QProcess>

#include <filesystem>

using namespace finishtest;

namespace {

// The recovery is judged by what it leaves behind: the documents of the fixture, the requests the
// controller received and the log. ejections() uses up the requests it reads, so a second call
// does not count them again.
class Recover : public FinishTest
{
protected:
    // The ejections of the virtual media sent since the last call.
    int ejections()
    {
        int n = 0;
        for (const Json::Value& request : newRequests()) {
            const Json::Value body = nuvtest::parseJson(request["body"].asString());
            // An ejection is a PATCH whose body carries "Image" with the value null. isMember()
            // has to come first, because reading an absent member of a constant value also gives
            // null and other PATCH requests would be counted.
            n += request["method"].asString() == "PATCH" && body.isMember("Image") && body["Image"].isNull() ? 1 : 0;
        }
        return n;
    }
    std::string additional()
    {
        return facadetest::listText(facadetest::FacadeTest::local(facadetest::kSettings, "AdditionalMessageIDs"));
    }
};

} // namespace

// Each row stores a request state, runs the recovery and compares what was written. The answer
// tells the path taken: 57 for an interrupted staging, 58 for an interrupted installation, 28
// where the recovery leaves the request as it is.
TEST_F(Recover, TheDecisionTable)
{
    control(R"({"cmd":"virtual-media-add","id":"CD1","mediaTypes":["CD","DVD"]})");
    const struct
    {
        const char* what;
        const char* state;
        bool selfUpdate;
        int schedule;        // the schedule's state, 0 none
        const char* options; // the local schedule's options, none when null
        bool report;         // the update manager's install-details report is there
        int answer;
        const char* written; // the request state afterwards
        const char* message; // "MessageID" afterwards
        const char* extra;   // an additional message id written, or ""
        // Only the two rows that end as "Scheduled" expect an ejection. A staging that fails for
        // good, or whose schedule was missed, sends none.
        int ejected;
    } rows[] = {
        {"idle", "Idle", false, 0, nullptr, false, 28, "Idle", "None", "", 0},
        {"staged", "Staged", true, 0, nullptr, true, 28, "Staged", "None", "", 0},
        {"staging, any case", "staging", false, 0, nullptr, false, 57, "StageFailed", "RecoveryStageFailed", "", 0},
        {"staging, missed schedule", "Staging", false, 3, nullptr, false, 57, "StageFailed", "RecoveryStageFailed", "",
         0},
        {"staging, schedule in progress", "Staging", false, 7, nullptr, false, 57, "StageFailed", "RecoveryStageFailed",
         "", 0},
        {"staging, retry at the schedule", "Staging", false, 2, "StageImmediatelyAndRetryAtDeployTime", false, 57,
         "Scheduled", "RecoveryStageFailed", "RetryStageAtScheduleTime", 1},
        {"staging, waiting without a schedule object", "Staging", false, 5, nullptr, false, 57, "Scheduled",
         "RecoveryStageFailed", "RetryStageAtScheduleTime", 1},
        {"staging, other options", "Staging", false, 4, "StageAtScheduleTime", false, 57, "ScheduleFailed",
         "RecoveryStageFailed", "ScheduleMissed", 0},
        {"installing", "Installing", false, 0, nullptr, true, 58, "InstallFailed", "RecoveryDeployFailed", "", 0},
        {"self-update without a report", "Installing", true, 0, nullptr, false, 58, "InstallFailed",
         "RecoveryDeployFailed", "", 0},
        // The deploy finish finds no update manager to wait for: its failure is its own.
        {"self-update with the report", "Installing", true, 0, nullptr, true, 28, "Installing", "None", "", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The rows share one test root, so the report of an earlier row has to go first:
        // "installing" writes one and the next row needs it absent. Removing a file that is not
        // there is no error.
        std::filesystem::remove(nuvtest::path(kInstallDetails));
        if (row.report) {
            nuvtest::writeFile(nuvtest::path(kInstallDetails), installDetails(1));
        }
        // The fragment starts with its own comma and closes the inner object, so it fits behind
        // "MessageID". With the options "StageAtScheduleTime" it becomes
        // ,"Schedule":{"ScheduleOptions":"StageAtScheduleTime"}, and without options it stays
        // empty.
        const std::string schedule = row.options == nullptr
                                         ? std::string()
                                         : std::string(R"(,"Schedule":{"ScheduleOptions":")") + row.options + "\"}";
        pages(std::string(R"({"IsSelfUpdate":)") + (row.selfUpdate ? "true" : "false") + "}",
              std::string(R"({"RequestStatus":")") + row.state + R"(","MessageID":"None")" + schedule + "}");
        // Leaving the schedule out of the text above does not prove that the stored page has none,
        // so the member is taken out of the stored document. These rows stand for a request
        // without a local schedule.
        if (row.options == nullptr) {
            Json::Value settings = facadetest::FacadeTest::document(facadetest::kSettings);
            settings.removeMember("Schedule");
            writeDocument(facadetest::kSettings, nuvtest::compactJson(settings));
        }
        store().setScheduleState(row.schedule);
        // The requests made while the row was prepared are dropped here, and the collected log
        // with them. Otherwise ejections() and the log checks could be met by something that
        // happened before this run.
        newRequests();
        m_syslog.clear();
        const Run r = run(CMD_RECOVER, HIntentList(), true);
        EXPECT_EQ(r.answer, row.answer) << logText();
        EXPECT_EQ(r.console, "") << "the recovery prints nothing";
        EXPECT_EQ(setting("RequestStatus"), row.written);
        EXPECT_EQ(setting("MessageID"), row.message);
        if (*row.extra != '\0') {
            EXPECT_NE(additional().find(std::string("NUV.6.6.0.") + row.extra), std::string::npos) << additional();
        }
        EXPECT_EQ(ejections(), row.ejected);
        // The flag alone is not enough: the "staged" row has it set too, but nothing was being
        // installed. For an interrupted self-update the report decides: without it the flag is
        // cleared and the request fails, with it the deploy finish takes over.
        const bool selfUpdate = row.selfUpdate && std::string(row.state) == "Installing";
        if (selfUpdate && !row.report) {
            EXPECT_EQ(status("IsSelfUpdate"), "false");
        }
        if (selfUpdate && row.report) {
            EXPECT_TRUE(logged("running deploy finish as part of recovery"));
            EXPECT_TRUE(logged("Invalid XUP pid found")) << "the companion ran";
            EXPECT_FALSE(logged("Performing the initialization related to installation")) << "no initialisation";
        }
    }
}

// The same request fails in the table when no report exists. Here a live process named
// xup_service_x64 is found, so the state and the self-update flag must both stay untouched.
TEST_F(Recover, ARunningServiceOrUpdateManagerKeepsTheRequest)
{
    nuvtest::makeDirs(nuvtest::root() + "/bin");
    pages(R"({"IsSelfUpdate":true})", R"({"RequestStatus":"Installing"})");
    nuvtest::xup::linkAs(nuvtest::root() + "/bin/xup_service_x64");
    QProcess service;
    service.start(q(nuvtest::root() + "/bin/xup_service_x64"), QStringList());
    ASSERT_TRUE(service.waitForStarted(30000));
    const Run r = run(CMD_RECOVER, HIntentList(), true);
    // The answer is already held in r, so the process can be stopped before the checks. Waiting
    // for its end keeps the QProcess from being destroyed while its child still runs.
    service.terminate();
    service.waitForFinished(30000);
    EXPECT_EQ(r.answer, 28) << logText();
    EXPECT_TRUE(logged("XUP is running; no recovery needed"));
    EXPECT_EQ(setting("RequestStatus"), "Installing");
    EXPECT_EQ(status("IsSelfUpdate"), "true");
}

TEST_F(Recover, ARunThatIsNotAutomaticRecoversWhenNoServiceRuns)
{
    pages(R"({"IsSelfUpdate":false})", R"({"RequestStatus":"Installing"})");
    const Run r = run(CMD_RECOVER, HIntentList(), false);
    EXPECT_EQ(r.answer, 58) << logText();
    EXPECT_EQ(r.console, "");
    EXPECT_EQ(setting("RequestStatus"), "InstallFailed");
}

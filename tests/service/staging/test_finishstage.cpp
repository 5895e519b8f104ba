// The end states of a stage through the real facade against the simulated controller:
// what finishStage leaves in the program's Settings page and prints.
#include "stagingtest.h"

#include "namespacename.h"
#include "serversupport.h"

using controllertest::kBaselinePage;
using controllertest::kSettingsPage;
using facadetest::listText;
using facadetest::padded;
using stagingtest::OpenStage;
using stagingtest::q;

namespace {

// Drives finishStage with hand-made stage results and checks its effects together: the returned
// code, the state handed back, the Settings page and standard output. The finish helper makes the
// call, captures what it prints and keeps the changed state, so that a test compares one Outcome.
// The first test walks a table in which the schedule and failed dependencies decide what becomes
// of an end state. The second makes the write fail in two ways and expects a code other than the
// end's own message id. In both, start sets the pages before an OpenStage is built on the facade.
const char kAdministrator[] = R"({"OperationRequestor":"OS Administrator"})";
const char kRetry[] = "StageImmediatelyAndRetryAtDeployTime";
const char kAtSchedule[] = "StageAndDeployAtScheduleTime";
const char kAddress[] = "https://<********>@depot/b.iso";
const std::string kId = "NUV.6.6.0.";

// One end state as the stage run hands it to finishStage.
struct End
{
    // Upper and lower case do not matter: one row passes "stagefailed" and still ends "Scheduled"
    // at schedule status 5.
    const char* state;
    int messageId;
    bool activated;
    // Rows with 112 expect no detail of their own in AdditionalMessageIDs, while 37, 44 and 54
    // each add a named id with detailArguments in brackets.
    int detailId;
    QStringList detailArguments;
    // Empty for none; otherwise it is written as it stands, without the kId prefix that the other
    // ids carry.
    const char* updateManagerId;
    const char* message;
};

struct Outcome
{
    int result;
    QString state; // as finishStage left it
    std::string printed;
};

Outcome finish(OpenStage& stage, const End& end)
{
    Outcome outcome{0, QLatin1String(end.state), std::string()};
    outcome.printed = nuvtest::captureStdout([&] {
        outcome.result = stage.finishStage(outcome.state, QLatin1String(end.message), end.messageId, end.activated,
                                           end.detailId, end.detailArguments, QLatin1String(end.updateManagerId));
    });
    return outcome;
}

class FinishStage : public stagingtest::StagingTest
{
protected:
    void SetUp() override
    {
        StagingTest::SetUp();
        installDataFiles();
    }
    // A member rather than a local of SetUp, so that the setting holds from before SetUp until the
    // fixture is destroyed after the test.
    nuvtest::ScopedServerSupport m_supported{true};
};

} // namespace

// A failure becomes "Scheduled" at status 4, 5 or 6 but stays "StageFailed" at 0 and 7. "Staged"
// becomes "Scheduled" at 2, while "Activated" is kept even at 4. The retry id is added where a
// failure waits under the retry option, so the row with status 5 and the other option carries its
// detail alone.
TEST_F(FinishStage, TheScheduleAndTheFailedDependenciesShapeTheEndState)
{
    const QStringList address = {QString::fromLatin1(kAddress)};
    const char* const xupId = "XUP.9.1.InventoryFailed";
    const End staged{"Staged", 34, false, 112, {}, "", "Staged 3 components to [/s]"};
    const End badAddress{"StageFailed", 36, false, 37, address, "", "Invalid baselineuri provided. Staging failed"};
    const End inventory{"StageFailed", 102, false, 112, {}, xupId, "XUP Inventory could not be completed"};
    const End mount{"StageFailed", 40, false, 112, {}, "", "ISO Mounting failed; Staging Failed"};
    const End notBundle{"stagefailed", 43, false, 44, address, "", "Mounted ISO is not an WPK image\nStaging Failed"};
    const End upToDate{"Activated", 34, true, 112, {}, "", "Moving the firmware Install state to activated"};
    const End noDirectory{"StageFailed", 53, false, 54, {QStringLiteral("/s")}, "", "Staging directory failed"};
    const std::string retry = kId + "RetryStageAtScheduleTime";
    const std::string addressDetail = kId + "InvalidBaselineUriDetail[" + kAddress + "]";
    const std::string bundleDetail = kId + "BaselineUriIsNotAnWPKDetail[" + kAddress + "]";
    const std::string dependencies = kId + "FailedDependencyComponent[a.rpm,b.vqexe]";
    // The order is part of the check: dependencies first, then the detail. The number given to
    // padded counts ids, not arguments, so the two package names in one pair of brackets are one
    // id and the total is 2.
    const std::string both = padded(dependencies + "|" + kId + "StagingDirectoryCreationFailedDetail[/s]", 2);
    struct Row
    {
        const char* name;
        int schedule; // the schedule status code, 0: none
        const char* options;
        std::vector<std::string> failedDependencies;
        // Refers to one of the End locals above, which must outlive the table.
        const End& end;
        const char* written; // the state written
        std::string additional;
    } rows[] = {
        {"staged", 0, kRetry, {}, staged, "Staged", ""},
        {"a detail with its arguments", 0, kRetry, {}, badAddress, "StageFailed", padded(addressDetail, 1)},
        {"the update manager's own id", 0, kRetry, {}, inventory, "StageFailed", padded(xupId, 1)},
        {"waiting, a failure to retry", 4, kRetry, {}, mount, "Scheduled", padded(retry, 1)},
        {"waiting, the retry first", 6, kRetry, {}, badAddress, "Scheduled", padded(retry + "|" + addressDetail, 2)},
        {"waiting, staged", 2, kRetry, {}, staged, "Scheduled", ""},
        {"waiting for the schedule's stage", 5, kAtSchedule, {}, notBundle, "Scheduled", padded(bundleDetail, 1)},
        {"waiting, nothing applies", 4, kRetry, {}, upToDate, "Activated", ""},
        {"a schedule in progress", 7, kRetry, {}, mount, "StageFailed", ""},
        {"dependencies, then the detail", 0, kRetry, {"a.rpm", "b.vqexe"}, noDirectory, "StageFailed", both},
        {"failed dependencies, staged", 0, kRetry, {"a.rpm"}, staged, "Staged", ""},
        {"failed dependencies while waiting", 4, kRetry, {"a.rpm"}, mount, "Scheduled", padded(retry, 1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts again from "Staging", so that the state written for the row before
        // cannot satisfy this row's checks.
        start(kAdministrator,
              std::string(R"({"RequestStatus":"Staging","Schedule":{"ScheduleOptions":")") + row.options + "\"}}");
        if (row.schedule != 0) {
            facade().setScheduleStatus(row.schedule);
        }
        OpenStage stage(&facade(), false);
        if (!row.failedDependencies.empty()) {
            // These show up only beside a final "StageFailed": a.rpm leaves no trace in the
            // "Staged" row, and in the waiting row the retry id stands alone.
            stage.setFailedDependencies(row.failedDependencies);
        }
        const Outcome outcome = finish(stage, row.end);
        // The end's message id is returned and written even where the state is replaced: the mount
        // failure at status 4 returns 40 although the page says "Scheduled".
        EXPECT_EQ(outcome.result, row.end.messageId) << logText();
        EXPECT_EQ(outcome.state, QLatin1String(row.written));
        const Json::Value settings = page(kSettingsPage);
        EXPECT_EQ(settings["RequestStatus"].asString(), row.written);
        EXPECT_EQ(settings["MessageID"].asString(), messageIdName(row.end.messageId).toStdString());
        EXPECT_EQ(listText(settings["AdditionalMessageIDs"]), row.additional);
        // simplified() folds the line break inside a message into a blank, so the two-line text of
        // notBundle is expected as one printed line.
        EXPECT_EQ(outcome.printed, QString::fromLatin1(row.end.message).simplified().toStdString() + "\n");
    }
}

TEST_F(FinishStage, AFailedWriteIsAnsweredAndNothingIsPrinted)
{
    const End busy{"StageFailed", 41, false, 112, {}, "", "ISO Mounting failed; Staging Failed"};
    start(kAdministrator, R"({"RequestStatus":"Staging"})");
    {
        // The block ends the freeze before the second start below sets its pages.
        stagingtest::FrozenDirectory frozen(nuvtest::path("/opt/nuv/vital"));
        if (frozen.frozen()) {
            OpenStage stage(&facade(), false);
            const Outcome outcome = finish(stage, busy);
            EXPECT_EQ(outcome.result, 1) << "the local store's refusal is a failure";
            EXPECT_EQ(outcome.printed, "");
        } else {
            std::cout << "skipped the local store: the immutable attribute cannot be set here\n";
        }
    }

    // The appliance changed its request meanwhile: 17, and only the base's own notice.
    start(R"({"OperationRequestor":"ZQTrovane"})", R"({"RequestStatus":"Staging"})",
          R"({"InstallState":{"State":"Staging"}})");
    // Patched after start, so that the controller's page already says "Staged" while the stage
    // began from "Staging".
    patchPage(kBaselinePage, R"({"InstallState":{"State":"Staged"}})");
    OpenStage stage(&facade(), false);
    const Outcome outcome = finish(stage, End{"Staged", 34, false, 112, {}, "", "Staged 1 components to [/s]"});
    EXPECT_EQ(outcome.result, SC_StateChangedInServerSettings);
    EXPECT_EQ(outcome.printed, "Operation request was changed unexpectedly while processing previous request\n");
}

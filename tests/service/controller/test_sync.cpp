// The exchange with the management appliance against the simulated controller: its
// request taken into the program's Settings page, the program's state mirrored into its
// "InstallState" (and a state it changed meanwhile settled with 17), the ten-entry
// message list, the requestor and the task-settings copy.
#include "controllertest.h"

#include "chintentjson.h"
#include "cjsondocumentfile.h"
#include "jsontext.h"
#include "namespacename.h"
#include "nuvtest.h"

using controllertest::InterfaceTest;
using controllertest::kApplianceTaskSettingsPage;
using controllertest::kBaselinePage;
using controllertest::kSettingsPage;
using controllertest::kStatusPage;
using controllertest::kTaskSettingsPage;
using controllertest::q;
using controllertest::s;

namespace {

// Most tests here prepare the pages with start(), act through rvx() and then compare the pages as
// the simulated controller holds them. Reading them back there, not from the interface's cache,
// proves that a change was really written.
class ApplianceSync : public InterfaceTest
{
protected:
    // The appliance page seeded, the program's pages patched, and a fresh interface
    // that has read the appliance page.
    void start(const std::string& appliance, const std::string& settings = "{}", const std::string& status = "{}")
    {
        // The appliance page is seeded whole, but the program's two pages are only patched, so
        // members a test does not name keep their former values. In a loop of rows, whatever one
        // row leaves in the settings is still there for the next unless that row patches it again.
        seed(kBaselinePage, appliance);
        patchPage(kSettingsPage, settings);
        patchPage(kStatusPage, status);
        rebuild();
        QString etag;
        // A failed ASSERT leaves only this helper, and the calling test goes on. If this line
        // fails, the failures after it are consequences and can be ignored.
        ASSERT_EQ(rvx().refreshNamespace(NamespaceName::ZqServerSettings, etag, false), 0);
        // The requests of the set-up are discarded here, so a test that counts requests sees only
        // its own.
        newRequests();
    }
    Json::Value settings() { return page(kSettingsPage); }
    Json::Value installState() { return page(kBaselinePage)["InstallState"]; }
};

// The mirror to the appliance runs only while the status page names this requestor. A test that
// expects InstallState to change has to pass it to start(), otherwise the sync returns 0 and
// writes nothing.
const char kTrovaneStatus[] = R"({"OperationRequestor":"ZQTrovane"})";

// An empty indentation makes the writer put everything on one line without spaces, so a whole
// array can be compared with a literal such as ["a.zip","b.zip"]. The default setting would add
// line breaks and tabs.
std::string compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

} // namespace

TEST_F(ApplianceSync, APendingRequestIsTakenInQueuedMode)
{
    // The appliance's names differ from the program's. ForceInstall arrives as IgnoreWarnings, and
    // the install type FirmwareAndOSDrivers arrives as SoftwareOnly inside InstallationOptions,
    // which the expectations below follow member by member.
    start(R"({"EnableOmbrixQueuedUpdates":true,"InstallType":"FirmwareAndOSDrivers","ForceInstall":true,
              "BaselineUri":"https://h/b.iso","AdditionalMessageIDs":[{"MessageID":"top"}],
              "InstallState":{"State":"Pending","MessageID":"nuv.6.6.0.Queued","UpdateSubOperationAllowed":"Stage"}})",
          R"({"RequestStatus":"Idle","UriBaseline":"https://old/x.iso","UriBaselineVersion":"1.0"})");
    QString etag;
    EXPECT_EQ(rvx().syncTQToZQTools(etag, true), 0) << logText();
    const Json::Value now = settings();
    EXPECT_EQ(now["RequestStatus"], "Pending");
    EXPECT_EQ(now["IgnoreWarnings"], true);
    // The appliance page does name a baseline, but a queued request does not use it. The old
    // address becomes "None" and its version is emptied, so nothing of the former baseline stays
    // beside the new request.
    EXPECT_EQ(now["UriBaseline"], "None");
    EXPECT_EQ(now["UriBaselineVersion"], "");
    EXPECT_EQ(now["MessageID"], "nuv.6.6.0.Queued");
    EXPECT_EQ(now["EnableOmbrixQueuedUpdates"], true);
    // Here the list stands at the top of the appliance page. In the next test, outside queued
    // mode, it stands inside InstallState.
    ASSERT_EQ(now["AdditionalMessageIDs"].size(), 1u);
    EXPECT_EQ(now["AdditionalMessageIDs"][0]["MessageID"], "top");
    EXPECT_EQ(now["InstallationOptions"]["SoftwareOnly"], true);
    EXPECT_EQ(now["OperationMode"], "Online");
    EXPECT_EQ(now["UpdateSubOperationAllowed"], "Stage");
    // The page has no InstallSchedule, so the schedule part falls back to its defaults: status
    // Idle and a recurrence of 1.
    EXPECT_EQ(now["Schedule"]["ScheduleStatus"], "Idle");
    EXPECT_EQ(now["Schedule"]["Recurrence"], 1);
    EXPECT_TRUE(logged("Successfully set the requestStatus in NUV settings to Pending"));
}

TEST_F(ApplianceSync, OutsideQueuedModeTheBaselineIsTakenAndTheMessageCleared)
{
    const struct
    {
        const char* baseline;
        const char* expected;
    } rows[] = {
        {R"("null")", "None"}, {R"("")", "None"}, {nullptr, "None"}, {R"("https://h/b.iso")", "https://h/b.iso"}};
    for (const auto& row : rows) {
        const std::string baseline = row.baseline ? std::string(R"("BaselineUri":)") + row.baseline + "," : "";
        start(R"({"EnableOmbrixQueuedUpdates":true,"InstallType":"FirmwareOnly",)" + baseline +
                  R"("InstallState":{"State":"Pending","MessageID":"m","AdditionalMessageIDs":[{"MessageID":"a"}]}})",
              R"({"RequestStatus":"Idle","MessageID":"old","InstallOrStageOccurredViaMode":"StagedInAutoMode"})");
        QString etag;
        EXPECT_EQ(rvx().syncTQToZQTools(etag, false), 0);
        const Json::Value now = settings();
        EXPECT_EQ(now["RequestStatus"], "Pending") << row.expected;
        EXPECT_EQ(now["UriBaseline"], row.expected);
        // Neither the old id in the settings nor the "m" of the appliance's request survives;
        // outside queued mode a request starts with an empty message. The additional ids are taken
        // over nevertheless.
        EXPECT_EQ(now["MessageID"], "");
        // The mode left by an earlier automatic staging is emptied, so it cannot be mistaken for
        // the mode of the new request.
        EXPECT_EQ(now["InstallOrStageOccurredViaMode"], "");
        ASSERT_EQ(now["AdditionalMessageIDs"].size(), 1u);
        EXPECT_EQ(now["AdditionalMessageIDs"][0]["MessageID"], "a");
    }
}

TEST_F(ApplianceSync, ARequestIsNotTakenWhenItIsNotTheProgramsToTake)
{
    const struct
    {
        const char* name;
        const char* appliance;
        const char* requestStatus;
        bool queued;
        const char* message;
    } rows[] = {
        {"equal states", R"({"EnableOmbrixQueuedUpdates":true,"InstallState":{"State":"Staging"}})", "Staging", true,
         "Not syncing the values from TQ, as the State in NUV Settings and TQ namespace are same."},
        {"equal apart from case", R"({"EnableOmbrixQueuedUpdates":true,"InstallState":{"State":"staging"}})", "Staging",
         true, "Not syncing the values from TQ, as the State in NUV Settings and TQ namespace are same."},
        {"offline request online",
         R"({"EnableOmbrixQueuedUpdates":true,"InstallType":"FirmwareOnlyOffline","InstallState":{"State":"Pending"}})",
         "Idle", true, "Not syncing the values from TQ, as Environment is Online but the request is Offline"},
        {"queued updates off", R"({"EnableOmbrixQueuedUpdates":false,"InstallState":{"State":"Pending"}})", "Idle",
         true, "enable ombrix queued update value is false"},
        {"no switch on the page", R"({"InstallType":"FirmwareOnly","InstallState":{"State":"Pending"}})", "Idle", true,
         ""},
        {"not pending outside queued mode", R"({"EnableOmbrixQueuedUpdates":true,"InstallState":{"State":"Staged"}})",
         "Idle", false, "Could not sync the values as OS Settings State is: Staged"},
        {"idle in queued mode", R"({"EnableOmbrixQueuedUpdates":true,"InstallState":{"State":"Idle"}})", "Staged", true,
         "Could not sync the values as OS Settings State is: Idle"},
        {"uninitialized", R"({"EnableOmbrixQueuedUpdates":true,"InstallState":{"State":"Uninitialized"}})", "Idle",
         true, ""},
    };
    for (const auto& row : rows) {
        // The log is emptied for each row; several rows expect the same sentence, and one left
        // over from the row before would hide a failure.
        m_syslog.clear();
        start(row.appliance, std::string(R"({"RequestStatus":")") + row.requestStatus + R"("})");
        QString etag;
        // A refusal is a normal outcome and returns 0. Only the unchanged RequestStatus and the
        // log tell it from a request that was taken.
        EXPECT_EQ(rvx().syncTQToZQTools(etag, row.queued), 0) << row.name;
        const Json::Value now = settings();
        EXPECT_EQ(now["RequestStatus"], row.requestStatus) << row.name;
        EXPECT_FALSE(now.isMember("IgnoreWarnings") && now["IgnoreWarnings"] == true) << row.name;
        // The schedule part runs in every case.
        EXPECT_EQ(now["Schedule"]["ScheduleStatus"], "Idle") << row.name;
        EXPECT_TRUE(logged(row.message)) << row.name << "\n" << logText();
    }
}

TEST_F(ApplianceSync, AnOfflineRequestIsTakenInTheOfflineEnvironment)
{
    start(R"({"EnableOmbrixQueuedUpdates":true,"InstallType":"FirmwareOnlyOffline","WaitTimeInSeconds":45,
              "InstallState":{"State":"Pending"}})",
          R"({"RequestStatus":"Idle"})");
    // This is a second interface over the same controller, built for the offline environment;
    // rvx() is an online one. What start() read belongs to rvx(), so this one must read the
    // appliance page itself before it can sync.
    CRVXInterface quentar(&adapter(), true, false);
    QString etag;
    ASSERT_EQ(quentar.refreshNamespace(NamespaceName::ZqServerSettings, etag, false), 0);
    EXPECT_EQ(quentar.syncTQToZQTools(etag, true), 0);
    EXPECT_EQ(settings()["OperationMode"], "Offline");
    EXPECT_EQ(settings()["WaitTimeInSeconds"], 45);
    EXPECT_TRUE(logged("Ombrix Interface : Set the Operation mode to Offline"));
}

TEST_F(ApplianceSync, NothingIsTakenFromAnUnreadOrStatelessAppliancePage)
{
    // The page is seeded directly because start() would also read it. It exists on the controller
    // with a Pending request, yet the result is 1: the sync works from what the interface has read
    // and does not fetch the page on its own.
    seed(kBaselinePage, R"({"InstallState":{"State":"Pending"}})");
    rebuild();
    QString etag;
    EXPECT_EQ(rvx().syncTQToZQTools(etag, true), 1) << "the page was never read";
    start(R"({"EnableOmbrixQueuedUpdates":true})", R"({"RequestStatus":"Idle"})");
    // Now the page has been read but has no InstallState. The result is the same 1, so only the
    // log tells the two cases apart, and nothing is written to the settings.
    EXPECT_EQ(rvx().syncTQToZQTools(etag, true), 1);
    EXPECT_TRUE(logged("Could not get Install state from TQ namespace"));
    EXPECT_EQ(count(newRequests(), "PATCH", kSettingsPage), 0);
}

TEST_F(ApplianceSync, TheProgramsStateIsMirroredOnlyForTheAppliance)
{
    start(R"({"InstallState":{"State":"Staging","MessageID":"old"}})", R"({"RequestStatus":"Staged","MessageID":"m"})");
    QString etag;
    // The status page does not name ZQTrovane here, so the appliance's state is left alone
    // although the two states differ. Skipping counts as success.
    EXPECT_EQ(rvx().syncZQToolsToTQ(etag, false, false), 0);
    EXPECT_TRUE(logged("Operation requestor is not TQ; skipping update to TQ namespace"));
    EXPECT_EQ(installState()["State"], "Staging");

    start(R"({"InstallState":{"State":"Staging","MessageID":"old","AdditionalMessageIDs":[],
              "InstallOrStageOccurredViaMode":""}})",
          R"({"RequestStatus":"Staged","MessageID":"m","AdditionalMessageIDs":[{"MessageID":"x"}],
              "InstallOrStageOccurredViaMode":"StagedInAutoMode"})",
          kTrovaneStatus);
    EXPECT_EQ(rvx().syncZQToolsToTQ(etag, false, false), 0) << logText();
    // The mismatch in this message is not between the program and the appliance, whose states do
    // differ here. It concerns the appliance's state as read earlier against the one it has now;
    // both are Staging, so the mirror may go ahead.
    EXPECT_TRUE(logged("No state mismatch in TQ"));
    EXPECT_EQ(installState()["State"], "Staged");
    EXPECT_EQ(installState()["MessageID"], "m");
    EXPECT_EQ(installState()["AdditionalMessageIDs"][0]["MessageID"], "x");
    EXPECT_EQ(installState()["InstallOrStageOccurredViaMode"], "StagedInAutoMode");

    // Only the message id when asked for it.
    start(R"({"InstallState":{"State":"Staging","MessageID":"old"}})",
          R"({"RequestStatus":"Installing","MessageID":"n"})", kTrovaneStatus);
    EXPECT_EQ(rvx().syncZQToolsToTQ(etag, true, false), 0);
    EXPECT_EQ(installState()["MessageID"], "n");
    EXPECT_EQ(installState()["State"], "Staging");

    // A request the appliance has just made is never overwritten.
    start(R"({"InstallState":{"State":"Staged"}})", R"({"RequestStatus":"Idle","MessageID":"m"})", kTrovaneStatus);
    // The patch comes after start() has read the page, so the interface still remembers Staged
    // while the controller already holds Pending. To answer 17, the sync has to look at the page
    // again before writing.
    patchPage(kBaselinePage, R"({"InstallState":{"State":"Pending"}})");
    EXPECT_EQ(rvx().syncZQToolsToTQ(etag, false, false), 17);
    EXPECT_TRUE(logged("State in TQ name space is pending/uninitialized; skipping update to TQ"));
    EXPECT_EQ(installState()["State"], "Pending");
}

TEST_F(ApplianceSync, AStateTheApplianceChangedMeanwhileIsSettledWith17)
{
    const struct
    {
        const char* requestStatus;
        // This is the state both sides must end with. A request in progress becomes the failure of
        // its own phase, such as Installing to InstallFailed, while Idle has nothing to fail and
        // stays as it is.
        const char* becomes;
    } rows[] = {
        {"Installing", "InstallFailed"}, {"Staged", "StageFailed"}, {"Activating", "ActivateFailed"}, {"Idle", "Idle"}};
    for (const auto& row : rows) {
        start(R"({"InstallState":{"State":"Staging"}})",
              std::string(R"({"RequestStatus":")") + row.requestStatus +
                  R"(","MessageID":"m","UpdateSubOperationAllowed":"Stage"})",
              kTrovaneStatus);
        // The interface has read Staging, and the appliance now says Staged. The second row shows
        // that only this change matters: its own RequestStatus equals the appliance's new state,
        // and it still ends as StageFailed.
        patchPage(kBaselinePage, R"({"InstallState":{"State":"Staged"}})");
        QString etag;
        EXPECT_EQ(rvx().syncZQToolsToTQ(etag, false, false), 17) << row.requestStatus;
        EXPECT_TRUE(logged("State mismatch in TQ detected"));
        EXPECT_EQ(settings()["RequestStatus"], row.becomes) << row.requestStatus;
        // With the failure the permitted sub-operation is turned to Ignore. In the Idle row, where
        // nothing failed, the seeded "Stage" remains.
        EXPECT_EQ(settings()["UpdateSubOperationAllowed"], std::string(row.becomes) == "Idle" ? "Stage" : "Ignore");
        EXPECT_EQ(installState()["State"], row.becomes) << row.requestStatus;
    }
}

TEST_F(ApplianceSync, AnActivatedRequestWithFailedDependenciesIsReportedFailed)
{
    nuvtest::makeDirs(nuvtest::path("/opt/nuv/vital"));
    bool ok = false;
    // The failed dependencies come from the stored CSystemInventory document, not from the
    // request. The middle component has no ComponentFileName, so the message arguments below name
    // two files for three entries.
    CJsonDocumentFile::writeJsonFile(CHIntentJson::parseJson(q(R"({"ComponentInventory":[],"HasFailedDependencies":true,
        "FailedDependencyComponents":[{"ComponentFileName":"a.zip"},{"Other":1},{"ComponentFileName":"b.zip"}]})")),
                                     q("CSystemInventory"), ok);
    ASSERT_TRUE(ok);
    start(R"({"InstallState":{"State":"Activating","AdditionalMessageIDs":[]}})",
          R"({"RequestStatus":"Activated","MessageID":"done","AdditionalMessageIDs":[{"MessageID":"x"}]})",
          kTrovaneStatus);
    QString etag;
    EXPECT_EQ(rvx().syncZQToolsToTQ(etag, false, false), 0);
    const Json::Value state = installState();
    // The program's own status is Activated; the failed dependencies turn it into InstallFailed on
    // its way to the appliance, and the id "done" is replaced as well.
    EXPECT_EQ(state["State"], "InstallFailed");
    EXPECT_EQ(state["MessageID"], "FailedDependencyComponent");
    // The entry about the dependencies is added behind the one the settings already hold, so "x"
    // is not lost and the new entry has index 1.
    ASSERT_EQ(state["AdditionalMessageIDs"].size(), 2u);
    EXPECT_EQ(state["AdditionalMessageIDs"][1]["MessageID"], "FailedDependencyComponent");
    EXPECT_EQ(compact(state["AdditionalMessageIDs"][1]["MessageArgs"]), R"(["a.zip","b.zip"])");
}

TEST_F(ApplianceSync, AWholeWriteKeepsTheAppliancesRequestAndIsNotSentWithoutIt)
{
    start(R"({"BaselineUri":"https://h/b.iso","InstallType":"FirmwareOnly","InstallState":{"State":"Staging"}})",
          R"({"RequestStatus":"Staged","MessageID":"m"})", kTrovaneStatus);
    COperatingSystemSettingsNS fresh;
    // The object to be written starts as a copy of the page the interface has read, which is how
    // BaselineUri and InstallType come to be in it.
    fresh.assign(rvx().getCachedNamespace(NamespaceName::ZqServerSettings));
    QString etag;
    // The state to be sent comes from the interface's copy of the settings, so this page has to be
    // read before the sync; the same holds for the second half, after the patch to Installing.
    ASSERT_EQ(rvx().refreshNamespace(NamespaceName::Settings, etag, false), 0);
    EXPECT_EQ(rvx().syncInstallStateToTQ(fresh, false, true), 0);
    Json::Value now = page(kBaselinePage);
    EXPECT_EQ(now["BaselineUri"], "https://h/b.iso");
    EXPECT_EQ(now["InstallState"]["State"], "Staged");

    fault(R"({"uri":"/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings*","method":"GET",
              "status":400,"count":10})");
    patchPage(kSettingsPage, R"({"RequestStatus":"Installing"})");
    ASSERT_EQ(rvx().refreshNamespace(NamespaceName::Settings, etag, true), 0);
    newRequests();
    // A whole write replaces the page, so sending it while the appliance's current request cannot
    // be read could wipe that request. The sync must fail before any PUT, and the page keeps
    // Staged although the program has moved on to Installing.
    EXPECT_NE(rvx().syncInstallStateToTQ(fresh, false, true), 0);
    EXPECT_EQ(count(newRequests(), "PUT", kBaselinePage), 0);
    now = page(kBaselinePage);
    EXPECT_EQ(now["BaselineUri"], "https://h/b.iso");
    EXPECT_EQ(now["InstallState"]["State"], "Staged");
}

TEST_F(ApplianceSync, AMessageIdBecomesTheFirstOfTenAndIsMirrored)
{
    const struct
    {
        const char* arguments;
        bool split;
        const char* args;
    } rows[] = {{"a,,c", true, R"(["a","","c"])"}, {"a,,c", false, R"(["a,,c"])"}, {"", true, nullptr}};
    for (const auto& row : rows) {
        start(R"({"InstallState":{"State":"Staging","MessageID":"old"}})",
              R"({"RequestStatus":"Staging","MessageID":"m","AdditionalMessageIDs":[{"MessageID":"stale"}]})",
              kTrovaneStatus);
        EXPECT_EQ(rvx().addMessageId(q("nuv.6.6.0.Progress"), q(row.arguments), row.split), 0) << logText();
        const Json::Value list = settings()["AdditionalMessageIDs"];
        // The list is replaced, not extended: the new id comes first, nine entries with an empty
        // id fill it up to ten, and the seeded "stale" entry is gone.
        ASSERT_EQ(list.size(), 10u) << row.arguments;
        EXPECT_EQ(list[0]["MessageID"], "nuv.6.6.0.Progress");
        if (row.args == nullptr) {
            EXPECT_FALSE(list[0].isMember("MessageArgs"));
        } else {
            EXPECT_EQ(compact(list[0]["MessageArgs"]), row.args);
        }
        for (Json::ArrayIndex i = 1; i < list.size(); ++i) {
            EXPECT_EQ(compact(list[i]), R"({"MessageID":""})") << i;
        }
        // The appliance's main id becomes the "m" of the settings, not the Progress id just added,
        // which goes into the list of additional ids.
        EXPECT_EQ(installState()["MessageID"], "m");
        EXPECT_TRUE(logged("Additional Messsage id is = nuv.6.6.0.Progress"));
    }
}

TEST_F(ApplianceSync, TheRequestorFollowsTheAppliancesRequest)
{
    const struct
    {
        const char* appliance;
        const char* requestor;
        const char* becomes;
        bool reset;
    } rows[] = {
        {R"({"InstallState":{"State":"Pending"}})", "OS Administrator", "ZQTrovane", false},
        {R"({"EnableOmbrixQueuedUpdates":true,"InstallState":{"State":"Staged"}})", "OS Administrator", "ZQTrovane",
         false},
        {R"({"EnableOmbrixQueuedUpdates":false,"InstallState":{"State":"Staged"}})", "OS Administrator",
         "OS Administrator", false},
        {R"({"InstallState":{"State":"Uninitialized"}})", "ZQTrovane", "OS Administrator", true},
        {R"({"InstallState":{"State":"Uninitialized"}})", "OS Administrator", "OS Administrator", false},
        {R"({"EnableOmbrixQueuedUpdates":true})", "ZQTrovane", "ZQTrovane", false},
    };
    for (const auto& row : rows) {
        start(row.appliance, R"({"RequestStatus":"Staged","UriBaseline":"https://h/b.iso"})",
              std::string(R"({"OperationRequestor":")") + row.requestor + R"("})");
        QString etag;
        EXPECT_EQ(rvx().updateOperationRequestor(etag), 0) << row.appliance;
        EXPECT_EQ(page(kStatusPage)["OperationRequestor"], row.becomes) << row.appliance << " " << row.requestor;
        EXPECT_EQ(settings()["RequestStatus"], row.reset ? "Idle" : "Staged") << row.appliance;
        EXPECT_EQ(settings()["UriBaseline"], row.reset ? "None" : "https://h/b.iso") << row.appliance;
    }

    // An appliance page that cannot be read hands the request back.
    start(R"({"InstallState":{"State":"Pending"}})", "{}", kTrovaneStatus);
    // The fault has to follow start(), whose own read of this page must succeed. The rebuild after
    // it yields an interface that has never seen the page.
    fault(R"({"uri":"/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings*","method":"GET",
              "status":400,"count":10})");
    rebuild();
    QString etag;
    EXPECT_FALSE(rvx().isTQSettingsAvailable());
    EXPECT_EQ(rvx().updateOperationRequestor(etag), 0);
    EXPECT_EQ(page(kStatusPage)["OperationRequestor"], "OS Administrator");
}

TEST_F(ApplianceSync, TaskSettingsAreCopiedToTheApplianceOnlyForAnIndexInTheList)
{
    seed(kTaskSettingsPage, R"({"TaskSettings":[{"Id":"a"},{"Id":"b"}]})");
    seed(kApplianceTaskSettingsPage, R"({"TaskSettings":[]})");
    // The list has two entries, so the valid indexes are 0 and 1. The values -1 and 2 lie just
    // outside at either end and must count as nothing to do, not as an error.
    for (const int index : {-1, 2}) {
        rebuild();
        newRequests();
        m_syslog.clear();
        EXPECT_EQ(rvx().syncTaskSettingsToTQ(index), 0) << index;
        EXPECT_TRUE(logged("Nothing to sync")) << index;
        EXPECT_EQ(count(newRequests(), "PATCH", kApplianceTaskSettingsPage), 0) << index;
    }
    rebuild();
    EXPECT_EQ(rvx().syncTaskSettingsToTQ(1), 0);
    // The index only decides whether to copy. With index 1 the appliance, which began with an
    // empty list, receives both entries and not just the second.
    EXPECT_EQ(page(kApplianceTaskSettingsPage)["TaskSettings"].size(), 2u);

    // A list for the task queue goes nowhere.
    setQueue("[]");
    newRequests();
    QString etag;
    EXPECT_EQ(rvx().setHIntentList(NamespaceName::UpdateTaskQueue, q("Members"), HIntentList(), etag), 0);
    // The call reports success although nothing is stored: no request other than a GET may go out
    // for the queue.
    for (const Json::Value& entry : newRequests()) {
        EXPECT_EQ(entry["method"], "GET");
    }
}

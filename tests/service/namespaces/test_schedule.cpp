/*
 * Exercises the part of the local store that turns the appliance's page into the program's own
 * request, schedule and installation options. A case writes the appliance page as JSON, sets the
 * fake controller's clock where time matters, calls the store and then compares the result with an
 * expected row. Results are read through the store's getters or straight from the settings file,
 * which shows that a change was really written. The schedule state is a number kept by the store,
 * and its word is also written to the settings page when there is one. Most cases are tables, and
 * their rows share one store, so each loop resets whatever an earlier row could leave behind.
 */
#include "chintentjson.h"
#include "cjsoninterface.h"
#include "cnuvinstallationoptions.h"
#include "cnuvschedule.h"
#include "nstest.h"

#include <QRegExp>

using nstest::kNUVData;
using nstest::kSettings;
using nstest::kTQData;
using nstest::q;
using nstest::s;

namespace {

// Gives each case a fresh store on a controller whose clock the case sets, plus helpers that write
// the appliance page and read back what reached the disk.
class ScheduleState : public nstest::NamespaceTest
{
protected:
    void SetUp() override
    {
        // The base sets up the logger and the case's own root, so it runs before the store is
        // created.
        NamespaceTest::SetUp();
        m_store.reset(new CJsonInterface(0, m_adapter));
    }

    // The appliance page as the controller side stores it locally.
    void writeAppliance(const QString& json)
    {
        // Writing the file is not enough: a store that has not set up the appliance page ignores
        // it when it resolves the requestor, so ensureInitialised has to follow the write.
        nuvtest::writeFile(documentFile("CTQData"), s(json));
        m_store->ensureInitialised(kTQData);
    }
    // Builds a whole page from short texts. The ids are separated by commas, so "A,B" becomes two
    // objects in AdditionalMessageIDs and "" an empty list. An empty time gives an empty
    // InstallSchedule, and the options are then dropped too.
    static QString appliancePage(const char* state, const char* mode, const char* ids, const char* when,
                                 const char* options)
    {
        QStringList messages;
        // Splitting an empty text still yields one empty part, which the check below keeps out of
        // the list.
        for (const QString& id : q(ids).split(QLatin1Char(','))) {
            if (!id.isEmpty()) {
                messages.append(q(R"({"MessageID":"%1"})").arg(id));
            }
        }
        const QString schedule =
            *when == '\0' ? q("{}") : q(R"({"DateTime":"%1","ScheduleOptions":"%2"})").arg(q(when), q(options));
        // The four values go in through a single arg() call, which replaces the markers in one
        // pass, so a percent sign inside a value is not taken for another marker.
        return q(R"({"BaselineUri":"https://host/b.iso","InstallType":"FirmwareOnly",)"
                 R"("InstallState":{"State":"%1","InstallOrStageOccurredViaMode":"%2","AdditionalMessageIDs":[%3]},)"
                 R"("InstallSchedule":%4,"isWriteSynced":true})")
            .arg(q(state), q(mode), messages.join(QLatin1Char(',')), schedule);
    }
    // Reads the file anew at each call instead of asking the store. The settings file has to exist
    // and be readable, because the document is used without a null check.
    HSharedPtr settingsChild(const char* name) const
    {
        bool found = false;
        return onDisk("CNUVSettingsData")->getObject(q(name), found);
    }
    // A null object gives an empty text, so a missing child shows up as a failed comparison and
    // not as a crash.
    static QString text(const HSharedPtr& object, const char* name)
    {
        bool found = false;
        return object.isNull() ? QString() : object->getString(q(name), found);
    }
    static bool flag(const CHIntent& object, const char* name)
    {
        bool found = false;
        return object.getBool(q(name), found);
    }

    // Declared before the store, which is given a reference to it: members are destroyed in
    // reverse order, so the adapter outlives the store.
    nstest::FakeAdapter m_adapter;
    std::unique_ptr<CJsonInterface> m_store;
};

} // namespace

TEST_F(ScheduleState, CodesAndTheirWords)
{
    // With no page set up yet the state is already 1, the idle code.
    EXPECT_EQ(m_store->getScheduleState(), 1);
    EXPECT_EQ(s(m_store->scheduleStateText()), "Idle");
    EXPECT_FALSE(m_store->isSchedulePending());

    m_store->ensureInitialised(kSettings);
    // A time is stored first so that the check after the loop can show that changing the status
    // leaves the rest of the schedule alone.
    HSharedPtr schedule = m_store->getChildObject(kSettings, q("Schedule"));
    schedule->setString(q("DateTime"), q("2026-03-01T08:15:00Z"));
    m_store->setChildObject(kSettings, q("Schedule"), schedule);

    struct Row
    {
        int code;
        const char* word;
        const char* name;
        bool pending;
    };
    // Several codes share a word: 2, 4, 5 and 6 all read "Waiting", while their status names
    // differ. Codes 2 and 4 to 7 count as pending. A code outside the known range, such as 42 or
    // -1, is kept as it is but reads "Idle".
    const Row rows[] = {{0, "Idle", "Idle", false},
                        {1, "Idle", "Idle", false},
                        {2, "Waiting", "Pending", true},
                        {3, "Missed", "CouldNotHonor", false},
                        {4, "Waiting", "WaitingForStageAndDeploy", true},
                        {5, "Waiting", "WaitingForRetryStageAndDeploy", true},
                        {6, "Waiting", "WaitingForDeploy", true},
                        {7, "In Progress", "ScheduleDeployInProgress", true},
                        {8, "Completed", "Completed", false},
                        {9, "Idle", "Idle", false},
                        {42, "Idle", "Idle", false},
                        {-1, "Idle", "Idle", false}};
    for (const Row& row : rows) {
        // Neighbouring rows log the same line, for example codes 4, 5 and 6, so an old entry would
        // hide a missing one.
        clearLog();
        m_store->setScheduleState(row.code);
        EXPECT_EQ(m_store->getScheduleState(), row.code);
        EXPECT_EQ(m_store->isSchedulePending(), row.pending) << row.code;
        EXPECT_EQ(s(m_store->scheduleStateText()), row.word) << row.code;
        EXPECT_EQ(s(CJsonInterface::scheduleStatusName(row.code)), row.name) << row.code;
        EXPECT_EQ(s(text(settingsChild("Schedule"), "ScheduleStatus")), row.word) << row.code;
        EXPECT_TRUE(logged(std::string("Schedule status set = ") + row.word + ". retCode=0")) << row.code;
    }
    EXPECT_EQ(s(text(settingsChild("Schedule"), "DateTime")), "2026-03-01T08:15:00Z");

    // Without a settings page only the code is kept.
    m_store->resetDocument(kSettings);
    // Code 6 still maps to "Waiting", but there is no schedule to hold the word, so the attempt
    // ends in a log entry.
    m_store->setScheduleState(6);
    EXPECT_EQ(m_store->getScheduleState(), 6);
    EXPECT_TRUE(logged("Schedule is null in NUV settings unable to set status = Waiting."));
}

TEST_F(ScheduleState, ScheduleReads)
{
    // Before the settings page exists the options fall back to a default, while the time is simply
    // empty.
    EXPECT_EQ(s(m_store->getScheduleOptions()), "StageImmediatelyAndRetryAtDeployTime");
    EXPECT_EQ(s(m_store->getScheduledDateTime()), "");
    m_store->ensureInitialised(kSettings);
    // The default schedule has empty options, and empty is what it says.
    EXPECT_EQ(s(m_store->getScheduleOptions()), "");
    HSharedPtr schedule = m_store->getChildObject(kSettings, q("Schedule"));
    // The offset has to come back unchanged: the time is handled as text here and is not converted
    // to UTC.
    schedule->setString(q("DateTime"), q("2026-03-01T08:15:00+01:00"));
    schedule->setString(q("ScheduleOptions"), q("StageAlongWithDeploy"));
    m_store->setChildObject(kSettings, q("Schedule"), schedule);
    EXPECT_EQ(s(m_store->getScheduleOptions()), "StageAlongWithDeploy");
    EXPECT_EQ(s(m_store->getScheduledDateTime()), "2026-03-01T08:15:00+01:00");
    EXPECT_TRUE(logged("Schedule time read from DB = 2026-03-01T08:15:00+01:00."));
    // The file is replaced behind the store's back by a page without a Schedule. The getter
    // notices and returns the fallback again, so the fallback belongs to a missing schedule and
    // not to empty options.
    nuvtest::writeFile(documentFile("CNUVSettingsData"), R"({"RequestStatus":"Idle"})");
    EXPECT_EQ(s(m_store->getScheduleOptions()), "StageImmediatelyAndRetryAtDeployTime");
}

TEST_F(ScheduleState, LastOperationTimeIsUtcToTheSecond)
{
    m_store->setLastOperationTime();
    const QString stored = m_store->getString(kNUVData, q("LastOperationTime"));
    // exactMatch compares the whole text, so fractions of a second or a numeric offset in place of
    // the Z would fail.
    EXPECT_TRUE(QRegExp(q("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z")).exactMatch(stored)) << s(stored);
    EXPECT_TRUE(logged("Last Operation Time is set to " + s(stored)));
}

TEST_F(ScheduleState, RequestResetAndMessageIds)
{
    m_store->ensureInitialised(kSettings);
    // The last argument is the etag stored with the page; the reset further down must keep it.
    m_store->setString(kSettings, q("RequestStatus"), q("Staged"), q("e1"));
    m_store->setString(kSettings, q("MessageID"), q("NUV.6.6.0.Success"));
    m_store->setString(kSettings, q("UriBaseline"), q("https://host/b.iso"));
    m_store->setString(kSettings, q("UriBaselineVersion"), q("2026.03"));
    m_store->setBool(kSettings, q("isWriteSynced"), false);

    // The empty part between the two commas becomes an entry of its own, giving three, and
    // collectMessageIds leaves it out again, giving a and b. The second argument adds no entry.
    m_store->setAdditionalMessageIds(q("a,,b"), q("ignored"), QLatin1Char(','));
    HIntentList ids = m_store->getObjectList(kSettings, q("AdditionalMessageIDs"));
    ASSERT_EQ(ids.size(), 3);
    EXPECT_EQ(CJsonInterface::collectMessageIds(ids), (QStringList{q("a"), q("b")}));
    EXPECT_EQ(s(text(ids.at(1), "MessageID")), "");
    // A null separator means no splitting, so the comma stays inside a single id. The new list
    // also replaces the three earlier entries.
    m_store->setAdditionalMessageIds(q("only,one"), QString(), QChar(0));
    EXPECT_EQ(m_store->getObjectList(kSettings, q("AdditionalMessageIDs")).size(), 1);

    // Puts the request fields back to their idle values, where the baseline address becomes "None"
    // and not an empty text. The etag and the synced flag describe the exchange with the
    // controller and survive.
    EXPECT_EQ(m_store->resetRequestState(), 0);
    EXPECT_EQ(s(m_store->getString(kSettings, q("RequestStatus"))), "Idle");
    EXPECT_EQ(s(m_store->getString(kSettings, q("MessageID"))), "");
    EXPECT_EQ(s(m_store->getString(kSettings, q("UriBaseline"))), "None");
    EXPECT_EQ(s(m_store->getString(kSettings, q("UriBaselineVersion"))), "");
    EXPECT_TRUE(m_store->getObjectList(kSettings, q("AdditionalMessageIDs")).isEmpty());
    EXPECT_EQ(s(m_store->getString(kSettings, q("etag"))), "e1");
    EXPECT_FALSE(m_store->getBool(kSettings, q("isWriteSynced")));

    // After the list was emptied once, ids still get in.
    m_store->setAdditionalMessageIds(q("x;y"), QString(), QLatin1Char(';'));
    EXPECT_EQ(m_store->getObjectList(kSettings, q("AdditionalMessageIDs")).size(), 2);
}

TEST_F(ScheduleState, OperationRequestorFollowsTheAppliance)
{
    // A process that never set up the appliance page does not trust an appliance requestor.
    m_store->setString(kNUVData, q("OperationRequestor"), q("ZQTrovane"));
    // The content is not JSON, so a result of 0 and an unchanged file show that the page was left
    // alone.
    nuvtest::writeFile(documentFile("CTQData"), "not read");
    EXPECT_EQ(m_store->resolveOperationRequestor(QString(), false), 0);
    EXPECT_EQ(s(m_store->getString(kNUVData, q("OperationRequestor"))), "OS Administrator");
    EXPECT_EQ(nuvtest::readFile(documentFile("CTQData")), "not read");

    struct Row
    {
        const char* current;
        const char* state; // "" for no InstallState
        const char* after;
    };
    // A pending request hands the role to "ZQTrovane", and a staged one takes it back to "OS
    // Administrator". "Uninitialized" changes nothing, a requestor other than these two is kept,
    // and so is the current one when the page has no InstallState.
    const Row rows[] = {{"OS Administrator", "pending", "ZQTrovane"},
                        {"OS Administrator", "Uninitialized", "OS Administrator"},
                        {"ZQTrovane", "Uninitialized", "ZQTrovane"},
                        {"ZQTrovane", "Staged", "OS Administrator"},
                        {"Ombrix Brisant Pack", "Staged", "Ombrix Brisant Pack"},
                        {"zqtrovane", "", "zqtrovane"}};
    for (const Row& row : rows) {
        clearLog();
        m_store->setString(kNUVData, q("OperationRequestor"), q(row.current));
        writeAppliance(*row.state == '\0' ? q(R"({"BaselineUri":""})")
                                          : q(R"({"InstallState":{"State":"%1"}})").arg(q(row.state)));
        EXPECT_EQ(m_store->resolveOperationRequestor(QString(), false), 0) << row.current << " " << row.state;
        EXPECT_EQ(s(m_store->getString(kNUVData, q("OperationRequestor"))), row.after)
            << row.current << " " << row.state;
    }
    // The log is cleared at the start of each row, so this entry comes from the last one, whose
    // page has no InstallState.
    EXPECT_TRUE(logged("Unable to read from zqserversettings"));

    // The controller's etag and synced state go with it.
    m_store->setString(kNUVData, q("OperationRequestor"), q("OS Administrator"));
    EXPECT_EQ(m_store->resolveOperationRequestor(q("e1"), false), 0);
    EXPECT_EQ(s(m_store->getString(kNUVData, q("etag"))), "e1");
    EXPECT_FALSE(m_store->getBool(kNUVData, q("isWriteSynced")));

    // The store has set up the page by now, so a file it cannot parse is reported as a failure
    // with 1.
    nuvtest::writeFile(documentFile("CTQData"), "");
    EXPECT_EQ(m_store->resolveOperationRequestor(QString(), true), 1);
}

TEST_F(ScheduleState, InstallOptionsFromTheAppliancePage)
{
    struct Row
    {
        const char* page;
        const char* set; // options expected true, in the order Rewrite Downgrade FirmwareOnly SoftwareOnly
    };
    // ForceInstall turns on Rewrite and Downgrade even where the page says Downgrade false, as in
    // the second row, which gives 1110. The type is compared without regard to case. With
    // "SoftwareOnly" or no type at all the result is 0000, whatever the other flags say.
    const Row rows[] = {
        {R"({"ForceInstall":true,"InstallType":"FirmwareAndOSDrivers"})", "1111"},
        {R"({"ForceInstall":true,"InstallType":"firmwareonlyoffline","Downgrade":false})", "1110"},
        {R"({"ForceInstall":true,"InstallType":"SoftwareOnly"})", "0000"},
        {R"({"ForceInstall":false,"Downgrade":true,"InstallType":"FirmwareOnly"})", "0110"},
        {R"({"Rewrite":true,"InstallType":"FirmwareAndOSDrivers"})", "1000"},
        {R"({"ForceInstall":true,"Downgrade":true,"Rewrite":true})", "0000"},
    };
    for (const Row& row : rows) {
        writeAppliance(q(row.page));
        CNUVInstallationOptions options;
        // Set beforehand so that a 0 in the last place proves the call clears the option and does
        // not merely leave it unset.
        options.setBool(q("SoftwareOnly"), true);
        EXPECT_EQ(m_store->applyTQInstallOptions(options), 0);
        std::string got;
        // The order of the names fixes the meaning of each digit in the expected text.
        for (const char* name : {"Rewrite", "Downgrade", "FirmwareOnly", "SoftwareOnly"}) {
            got += flag(options, name) ? '1' : '0';
        }
        EXPECT_EQ(got, row.set) << row.page;
    }
}

TEST_F(ScheduleState, ApplianceScheduleGivesTheState)
{
    // One appliance page, the controller's time and the code that the mapping should arrive at.
    // The ids are a comma-separated list, as appliancePage takes them.
    struct Row
    {
        const char* state;
        const char* mode;
        const char* ids;
        const char* options;
        const char* when;       // "" for a schedule without a time
        const char* controller; // the controller's clock
        int code;               // 2 stands for "unchanged": every row starts there
    };
    const char* retry = "StageImmediatelyAndRetryAtDeployTime";
    // In the automatic mode a staged request with the retry options depends on the clock: 7 once
    // at least one whole minute has passed since the scheduled time, else 6. For example
    // 10:00+02:00 is 08:00Z, and a clock of 08:30Z is 30 minutes later, so 7. A clock of
    // 13:29+05:30 is 07:59Z, one minute early, so 6. From 08:00:30Z to 08:01:00Z is half a minute,
    // which truncates to 0, so 6. With StageAlongWithDeploy the answer is 7 without a clock, with
    // StageImmediately 6.
    const Row rows[] = {
        {"Pending", "", "", "StageAlongWithDeploy", "2026-03-01T08:00:00Z", "", 4},
        {"pending", "", "", "StageImmediately", "2026-03-01T08:00:00Z", "", 2},
        {"Staging", "", "", "StageAlongWithDeploy", "2026-03-01T08:00:00Z", "", 4},
        {"Staged", "", "", retry, "2026-03-01T08:00:00Z", "", 6},
        {"Staged", "StagedInAutoMode", "", "StageAlongWithDeploy", "2026-03-01T08:00:00Z", "", 7},
        {"Staged", "StagedInAutoMode", "", "StageImmediately", "2026-03-01T08:00:00Z", "", 6},
        // The scheduled time has passed when both are taken as instants.
        {"Staged", "stagedinautomode", "", retry, "2026-03-01T10:00:00+02:00", "2026-03-01T08:30:00Z", 7},
        {"Staging", "StagedInAutoMode", "", retry, "2026-03-01T08:00:00-05:00", "2026-03-01T12:00:00+00:00", 6},
        {"Staged", "StagedInAutoMode", "", retry, "2026-03-01T08:00:00Z", "2026-03-01T13:29:00+05:30", 6},
        {"Staged", "StagedInAutoMode", "", retry, "2026-03-01T08:00:00Z", "2026-03-01T13:31:00+0530", 7},
        {"Staged", "StagedInAutoMode", "", retry, "2026-03-01T23:30:00-01:00", "2026-03-02T00:31:00.250Z", 7},
        // Whole minutes, truncated toward zero.
        {"Staged", "StagedInAutoMode", "", retry, "2026-03-01T08:00:30Z", "2026-03-01T08:01:00Z", 6},
        {"Staged", "StagedInAutoMode", "", retry, "2026-03-01T08:00:00Z", "2026-03-01T08:01:00Z", 7},
        // An unreadable time counts as no difference.
        {"Staged", "StagedInAutoMode", "", retry, "2026-03-01T08:00:00Z", "", 6},
        {"Staged", "StagedInAutoMode", "", retry, "soon", "2026-03-01T08:01:00Z", 6},
        {"StageFailed", "StagedInAutoMode", "", "StageImmediately", "2026-03-01T08:00:00Z", "", 3},
        {"StageFailed", "StagedInAutoMode", "", retry, "2026-03-01T08:00:00Z", "", 8},
        {"StageFailed", "", "", "StageImmediately", "2026-03-01T08:00:00Z", "", 2},
        {"Scheduled", "", "ScheduleMissed,RetryStageAtScheduleTime", "", "2026-03-01T08:00:00Z", "", 3},
        {"Scheduled", "", "RetryStageAtScheduleTime", "", "2026-03-01T08:00:00Z", "", 5},
        {"Scheduled", "", "Other", "", "2026-03-01T08:00:00Z", "", 6},
        {"Installing", "DeployedInAutoMode", "", "", "2026-03-01T08:00:00Z", "", 7},
        {"Installing", "", "", "", "2026-03-01T08:00:00Z", "", 2},
        {"Activated", "DeployedInAutoMode", "ScheduleMissed", "", "2026-03-01T08:00:00Z", "", 8},
        {"InstallFailed", "", "schedulemissed", "", "2026-03-01T08:00:00Z", "", 3},
        {"Activating", "", "RetryStageAtScheduleTime", "", "2026-03-01T08:00:00Z", "", 5},
        {"InstalledPendingReboot", "", "", "StageAlongWithDeploy", "2026-03-01T08:00:00Z", "", 4},
        {"ActivateFailed", "", "", "", "2026-03-01T08:00:00Z", "", 6},
        {"ScheduleFailed", "", "", "", "2026-03-01T08:00:00Z", "", 3},
        {"Idle", "", "", "", "2026-03-01T08:00:00Z", "", 1},
        {"Pending", "", "", "StageAlongWithDeploy", "", "", 1},
    };
    // With a settings page in place setScheduleState can store its word as well as the code.
    m_store->ensureInitialised(kSettings);
    for (const Row& row : rows) {
        const std::string label = std::string(row.state) + " " + row.mode + " " + row.ids + " " + row.options + " " +
                                  row.when + " / " + row.controller;
        writeAppliance(appliancePage(row.state, row.mode, row.ids, row.when, row.options));
        // Some states leave the code alone. Without this reset such a row would show the code of
        // the row before it.
        m_store->setScheduleState(2);
        // The mapping asks the adapter for the time while it runs, so the clock has to be set
        // before the call.
        m_adapter.now = q(row.controller);
        CNUVSchedule schedule;
        m_store->mapApplianceSchedule(q(row.state), schedule);
        EXPECT_EQ(m_store->getScheduleState(), row.code) << label;
        // The helper takes a shared pointer, so it gets a clone; wrapping the local object itself
        // would have it deleted twice.
        EXPECT_EQ(s(text(HSharedPtr(schedule.clone()), "ScheduleStatus")), s(m_store->scheduleStateText())) << label;
        EXPECT_EQ(s(text(HSharedPtr(schedule.clone()), "DateTime")), row.when) << label;
    }
    // Comes from the last row: a page whose schedule has no time puts the state back to idle, even
    // though the request is pending.
    EXPECT_TRUE(logged("Schedule State reset to  Idle"));

    // A self-update counts as a deployment in the automatic mode.
    m_store->setBool(kNUVData, q("IsSelfUpdate"), true);
    writeAppliance(appliancePage("Installing", "", "", "2026-03-01T08:00:00Z", ""));
    CNUVSchedule schedule;
    m_store->mapApplianceSchedule(q("Installing"), schedule);
    EXPECT_EQ(m_store->getScheduleState(), 7);
    bool found = false;
    EXPECT_EQ(schedule.getLongLong(q("Recurrence"), found), 1);
    EXPECT_TRUE(schedule.hasMember(q("ScheduledDelayedDateTime")));
}

TEST_F(ScheduleState, TakingTheAppliancesRequest)
{
    m_store->ensureInitialised(kSettings);
    // An old value is planted so that the empty one expected below shows that taking a request
    // clears it.
    m_store->setString(kSettings, q("InstallOrStageOccurredViaMode"), q("StagedInAutoMode"));
    writeAppliance(
        q(R"({"BaselineUri":"https://host/b.iso","InstallType":"FirmwareOnlyOffline",)"
          R"("EnableOmbrixQueuedUpdates":false,"ForceInstall":true,)"
          R"("InstallState":{"State":"Pending","MessageID":"M1","AdditionalMessageIDs":[{"MessageID":"A"}]},)"
          R"("InstallSchedule":{"DateTime":"2026-03-01T08:00:00Z","ScheduleOptions":"StageAlongWithDeploy"}})"));
    // The first argument is the etag to store, the second selects the queued mode.
    ASSERT_EQ(m_store->takeApplianceRequest(q("s1"), false), 0);
    // This is a snapshot of the file, so it is read again after each later call.
    HSharedPtr settings = onDisk("CNUVSettingsData");
    bool found = false;
    EXPECT_EQ(s(text(settings, "RequestStatus")), "Pending");
    EXPECT_TRUE(flag(*settings, "IgnoreWarnings"));
    EXPECT_EQ(s(text(settings, "UriBaseline")), "https://host/b.iso");
    // The page carries "M1", yet a pending request taken outside the queued mode starts with an
    // empty message id.
    EXPECT_EQ(s(text(settings, "MessageID")), "");
    EXPECT_EQ(s(text(settings, "InstallOrStageOccurredViaMode")), "");
    // Derived from the install type: "FirmwareOnlyOffline" gives Offline, and
    // "FirmwareAndOSDrivers" further down gives Online.
    EXPECT_EQ(s(text(settings, "OperationMode")), "Offline");
    EXPECT_TRUE(flag(*settings, "EnableOmbrixQueuedUpdates")) << "copied only in the queued mode";
    EXPECT_EQ(settings->getObjectList(q("AdditionalMessageIDs"), found).size(), 1);
    EXPECT_TRUE(flag(*settingsChild("InstallationOptions"), "FirmwareOnly"));
    EXPECT_EQ(s(text(settingsChild("Schedule"), "ScheduleStatus")), "Waiting");
    EXPECT_EQ(s(text(settingsChild("Schedule"), "ScheduleOptions")), "StageAlongWithDeploy");
    EXPECT_EQ(s(text(settings, "etag")), "s1");
    EXPECT_TRUE(logged("Ombrix Interface : Set the Operation mode to Offline"));

    // In the queued mode a running request is taken as well, with the appliance's ids.
    writeAppliance(q(R"({"BaselineUri":"https://host/b.iso","InstallType":"FirmwareAndOSDrivers",)"
                     R"("EnableOmbrixQueuedUpdates":false,)"
                     R"("InstallState":{"State":"Installing","MessageID":"M2","AdditionalMessageIDs":[]}})"));
    ASSERT_EQ(m_store->takeApplianceRequest(QString(), true), 0);
    settings = onDisk("CNUVSettingsData");
    EXPECT_EQ(s(text(settings, "RequestStatus")), "Installing");
    // The page names a baseline, but for a request in the Installing state the stored address is
    // "None".
    EXPECT_EQ(s(text(settings, "UriBaseline")), "None");
    EXPECT_EQ(s(text(settings, "MessageID")), "M2");
    EXPECT_EQ(s(text(settings, "OperationMode")), "Online");
    EXPECT_FALSE(flag(*settings, "EnableOmbrixQueuedUpdates"));
    EXPECT_TRUE(settings->getObjectList(q("AdditionalMessageIDs"), found).isEmpty());
    // The new page has no InstallSchedule, so the "Waiting" of the first request must not linger.
    EXPECT_EQ(s(text(settingsChild("Schedule"), "ScheduleStatus")), "Idle");
    // An empty etag argument keeps the stored one.
    EXPECT_EQ(s(text(settings, "etag")), "s1");

    // Refreshing records every state but takes only a pending or staging request.
    writeAppliance(q(R"({"BaselineUri":"https://host/b.iso","EnableOmbrixQueuedUpdates":true,)"
                     R"("InstallState":{"State":"Activated"}})"));
    ASSERT_EQ(m_store->refreshApplianceRequest(QString()), 0);
    settings = onDisk("CNUVSettingsData");
    EXPECT_EQ(s(text(settings, "RequestStatus")), "Activated");
    // Left over from the previous request: for "Activated" the refresh updates the status and the
    // queued-updates flag but leaves the message id.
    EXPECT_EQ(s(text(settings, "MessageID")), "M2");
    EXPECT_TRUE(flag(*settings, "EnableOmbrixQueuedUpdates"));
    // The state is written in lower case and is stored exactly so.
    writeAppliance(q(R"({"InstallState":{"State":"staged","AdditionalMessageIDs":[{"MessageID":"A"}]}})"));
    ASSERT_EQ(m_store->refreshApplianceRequest(QString()), 0);
    settings = onDisk("CNUVSettingsData");
    EXPECT_EQ(s(text(settings, "RequestStatus")), "staged");
    EXPECT_EQ(s(text(settings, "UriBaseline")), "None");
    EXPECT_EQ(s(text(settings, "MessageID")), "");
    // The page lists the id "A", but a staged request is not taken by the refresh, so the list
    // ends up empty.
    EXPECT_TRUE(settings->getObjectList(q("AdditionalMessageIDs"), found).isEmpty());

    // An empty file is not a readable document, so both entry points have to report 1 instead of
    // carrying on with defaults.
    nuvtest::writeFile(documentFile("CNUVSettingsData"), "");
    EXPECT_EQ(m_store->refreshApplianceRequest(QString()), 1);
    EXPECT_TRUE(logged("Unable to initialized zqserversettings/firmwaredriversettings namespace"));
    EXPECT_EQ(m_store->takeApplianceRequest(QString(), false), 1);
}

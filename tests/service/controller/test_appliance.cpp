// The management appliance's settings: what the program understands of them, the
// install options they give, the state checks, the clearing of additional message ids
// and the copy of the appliance's task settings, against the simulated controller.
#include "controllertest.h"

#include "chintentjson.h"
#include "jsontext.h"
#include "namespacename.h"

using controllertest::InterfaceTest;
using controllertest::kApplianceTaskSettingsPage;
using controllertest::kBaselinePage;
using controllertest::kSettingsPage;
using controllertest::kStatusPage;
using controllertest::kTaskSettingsPage;
using controllertest::q;
using controllertest::s;

namespace {

class ApplianceSettings : public InterfaceTest
{
protected:
    // A fresh interface that has read these appliance settings.
    void readAppliance(const std::string& json)
    {
        seed(kBaselinePage, json);
        rebuild();
        QString etag;
        ASSERT_EQ(rvx().refreshNamespace(NamespaceName::ZqServerSettings, etag, false), 0);
    }
};

CHIntent object(const std::string& json)
{
    const HSharedPtr parsed = CHIntentJson::parseJson(q(json));
    return parsed.isNull() ? CHIntent() : *parsed;
}

bool option(const HSharedPtr& options, const char* name)
{
    bool found = false;
    return options->getBool(q(name), found);
}

} // namespace

TEST_F(ApplianceSettings, ValidationRejectsWhatTheProgramDoesNotUnderstand)
{
    struct Row
    {
        const char* page;
        bool rejected;
        const char* message;
    };
    const Row rows[] = {
        {R"({"BaselineUri":"https://h/b.iso","InstallType":"firmwareonly","InstallState":{"State":"Staged","MessageID":"x"}})",
         false, ""},
        {R"({"@odata.id":"/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings","@odata.etag":"W/\"1\"",
            "WaitTimeInSeconds":30,"AdditionalMessageIDs":[],"ForceInstall":true,"Downgrade":false,"Rewrite":true,
            "InstallType":"FirmwareAndOSDrivers","EnableOmbrixQueuedUpdates":true,"InstallSchedule":{},
            "InstallState":{"State":"activationfailed","AdditionalMessageIDs":[],"InstalledStateTimestamp":"t",
            "UpdateSubOperationAllowed":"Ignore","InstallOrStageOccurredViaMode":"None"}})",
         false, ""},
        {R"({"BaselineUri":"None","Extra":1})", true, "NUV cannot understand member Extra on zqserversettings\n"},
        {R"({"InstallState":{"State":"ActivateFailed"}})", true,
         "NUV cannot understand member State in InstallState on zqserversettings\n"},
        {R"({"InstallState":{"State":"Staged","Progress":5}})", true,
         "NUV cannot understand member Progress in InstallState on zqserversettings\n"},
        {R"({"InstallState":"Staged"})", true, "NUV cannot understand member InstallState on zqserversettings\n"},
        {R"({"InstallType":"SoftwareOnly"})", true, "NUV cannot understand member InstallType on zqserversettings\n"},
        {R"({"ForceInstall":"true"})", true, "NUV cannot understand member ForceInstall on zqserversettings\n"},
        {R"({"Downgrade":1})", true, "NUV cannot understand member Downgrade on zqserversettings\n"},
    };
    for (const Row& row : rows) {
        m_syslog.clear();
        readAppliance(row.page);
        EXPECT_EQ(rvx().validateTQSettings(), row.rejected) << row.page << "\n" << logText();
        if (row.rejected) {
            EXPECT_TRUE(logged(row.message)) << row.page << "\n" << logText();
        }
    }
}

TEST_F(ApplianceSettings, InstallOptionsFollowTheInstallType)
{
    struct Row
    {
        const char* page;
        bool downgrade, rewrite, firmwareOnly, softwareOnly;
    };
    const Row rows[] = {
        {R"({"InstallType":"FirmwareAndOSDrivers","ForceInstall":true})", true, true, true, true},
        {R"({"InstallType":"firmwareonlyoffline","ForceInstall":true})", true, true, true, false},
        {R"({"InstallType":"Other","ForceInstall":true})", false, false, false, false},
        {R"({"InstallType":"FirmwareOnly","ForceInstall":false})", false, false, true, false},
        {R"({"InstallType":"FirmwareAndOSDrivers"})", false, false, false, false},
        {R"({"InstallType":"FirmwareOnly","ForceInstall":true,"Downgrade":false,"Rewrite":true})", false, true, true,
         false},
        {R"({"InstallType":"FirmwareAndOSDrivers","ForceInstall":true,"Downgrade":true,"Rewrite":false})", true, false,
         false, false},
    };
    for (const Row& row : rows) {
        readAppliance(row.page);
        HSharedPtr options(new CHIntent());
        options->setBool(q("SoftwareOnly"), true);
        EXPECT_EQ(rvx().applyTQInstallOptions(object(row.page), options), 0);
        EXPECT_EQ(option(options, "Downgrade"), row.downgrade) << row.page;
        EXPECT_EQ(option(options, "Rewrite"), row.rewrite) << row.page;
        EXPECT_EQ(option(options, "FirmwareOnly"), row.firmwareOnly) << row.page;
        EXPECT_EQ(option(options, "SoftwareOnly"), row.softwareOnly) << row.page;
    }
}

TEST_F(ApplianceSettings, StateChecksCompareTheFreshAndTheCachedState)
{
    struct Row
    {
        const char* fresh;
        const char* cached;
        bool permits;
        int mismatch;
    };
    const Row rows[] = {
        {R"({"InstallState":{"State":"Pending"}})", R"({"InstallState":{"State":"Staged"}})", false, 1},
        {R"({"InstallState":{"State":"Pending"}})", R"({"InstallState":{"State":"pending"}})", true, 0},
        {R"({"InstallState":{"State":"uninitialized"}})", R"({"InstallState":{"State":"Staged"}})", false, 1},
        {R"({"InstallState":{"State":"Staged"}})", R"({"InstallState":{"State":"Staged"}})", true, 0},
        {R"({"InstallState":{"State":"Pending"}})", R"({})", false, -1},
        {R"({"InstallState":{"State":"Staged"}})", R"({"InstallState":{}})", true, 1},
        {R"({"InstallState":{}})", R"({"InstallState":{"State":"Staged"}})", false, -1},
        {R"({})", R"({"InstallState":{"State":"Staged"}})", false, -1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(rvx().tqStatePermitsWrite(object(row.fresh), object(row.cached)), row.permits)
            << row.fresh << " " << row.cached;
        const int mismatch = rvx().detectStateMismatch(object(row.fresh), object(row.cached));
        EXPECT_EQ(mismatch == 0 || mismatch == -1 ? mismatch : 1, row.mismatch) << row.fresh << " " << row.cached;
    }

    // While a queued update is active nothing is compared.
    setQueue(R"([{"State":"InProgress"}])");
    ASSERT_EQ(rvx().checkQueuedUpdateMode(), 88);
    EXPECT_EQ(rvx().detectStateMismatch(object("{}"), object("{}")), 0);
}

TEST_F(ApplianceSettings, AdditionalMessageIdsAreClearedInBothPlaces)
{
    patchPage(kSettingsPage, R"({"AdditionalMessageIDs":[{"MessageID":"nuv.6.6.0.StageComponent"}]})");
    seed(kBaselinePage,
         R"({"BaselineUri":"None","InstallState":{"State":"Staged","AdditionalMessageIDs":[{"MessageID":"a"}]}})");

    // The program requested the update: only its own page.
    EXPECT_EQ(rvx().clearAdditionalMessageIds(true), 0);
    EXPECT_FALSE(page(kSettingsPage).isMember("AdditionalMessageIDs"));
    EXPECT_TRUE(page(kBaselinePage)["InstallState"].isMember("AdditionalMessageIDs"));

    // The appliance requested it: its page too, everything else kept.
    patchPage(kStatusPage, R"({"OperationRequestor":"ZQTrovane"})");
    rebuild();
    QString etag;
    ASSERT_EQ(rvx().refreshNamespace(NamespaceName::ZQNUV, etag, false), 0);
    newRequests();
    EXPECT_EQ(rvx().clearAdditionalMessageIds(true), 0);
    EXPECT_EQ(bodies("PUT", kBaselinePage).size(), 1u);
    const Json::Value appliance = page(kBaselinePage);
    EXPECT_FALSE(appliance["InstallState"].isMember("AdditionalMessageIDs"));
    EXPECT_EQ(appliance["InstallState"]["State"].asString(), "Staged");
    EXPECT_EQ(appliance["BaselineUri"].asString(), "None");

    // An appliance page that cannot be read is not written.
    fault(
        R"({"uri":"/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings","method":"GET","status":500,"count":10})");
    newRequests();
    EXPECT_EQ(rvx().clearAdditionalMessageIds(true), 0);
    EXPECT_EQ(count(newRequests(), "PUT", kBaselinePage), 0);
}

TEST_F(ApplianceSettings, ASettingsPageThatCannotBeReadIsNotWrittenBack)
{
    QString etag;
    ASSERT_EQ(rvx().refreshNamespace(NamespaceName::Settings, etag, false), 0);
    // Another writer moves the page on; then its read fails.
    patchPage(kSettingsPage, R"({"UriBaseline":"https://h/other.iso",
                                 "AdditionalMessageIDs":[{"MessageID":"nuv.6.6.0.StageComponent"}]})");
    fault(R"({"uri":"/redfish/v1/systems/1/zqnuv/settings","method":"GET","status":500,"count":10})");
    newRequests();
    EXPECT_NE(rvx().clearAdditionalMessageIds(false), 0);
    EXPECT_TRUE(logged("Unable to read the NUV Settings page"));
    EXPECT_EQ(count(newRequests(), "PUT", kSettingsPage), 0);
    EXPECT_EQ(page(kSettingsPage)["UriBaseline"], "https://h/other.iso");
}

TEST_F(ApplianceSettings, TaskSettingsAreCopiedFromTheAppliance)
{
    seed(kTaskSettingsPage, R"({"TaskSettings":[]})");
    seed(kApplianceTaskSettingsPage, R"({"TaskSettings":[]})");
    QString etag;
    newRequests();
    EXPECT_EQ(rvx().syncTaskSettingsFromTQ(), 0) << "nothing valid cached yet";
    EXPECT_TRUE(logged("Invalid data found in zqserversetting/tasksettings"));
    EXPECT_EQ(count(newRequests(), "PUT", kTaskSettingsPage), 0);

    const char* tasks = R"({"TaskSettings":[{"Properties":{"BaselineSettings":{"Type":"bios","ProgramName":"a/b",
        "Order":1},"TaskResults":{"TaskState":"Idle"}}}]})";
    CTQTaskSettingsNS appliance(object(tasks));
    ASSERT_EQ(rvx().setTQTaskSettingsNamespace(appliance, etag), 0);
    EXPECT_EQ(bodies("PATCH", kApplianceTaskSettingsPage).size(), 1u);
    EXPECT_EQ(rvx().syncTaskSettingsFromTQ(), 0);
    const Json::Value own = page(kTaskSettingsPage);
    ASSERT_EQ(own["TaskSettings"].size(), 1u);
    EXPECT_EQ(own["TaskSettings"][0]["Properties"]["BaselineSettings"]["ProgramName"].asString(), "a/b");
}

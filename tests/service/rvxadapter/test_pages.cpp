// The program's pages and the appliance's pages through the adapter against the simulated
// controller: the URI of each page, whole-page writes with their validation, one-member
// patches, the validated reads with their retry and results, straight reads, the task
// queue and the session delete.
#include "adaptertest.h"

#include "chintent.h"
#include "chintentjson.h"
#include "cjsondocumentfile.h"
#include "cnuvdata.h"
#include "cnuvsettingsdata.h"
#include "combrixtaskqueuens.h"
#include "coperatingsystemsettingsns.h"
#include "ctasksettingsns.h"
#include "ctqtasksettingsns.h"
#include "czqtoolsns.h"
#include "czqtoolssettingsns.h"
#include "czqtoolssysteminventoryns.h"
#include "jsontext.h"
#include "nuvtest.h"

#include <QFile>

using adaptertest::AdapterTest;
using adaptertest::OpenAdapter;
using adaptertest::q;

namespace {

// The simulator holds the pages under these URIs without a trailing slash. The adapter asks for
// them with one, so the expected request lines append it.
const char kStatus[] = "/redfish/v1/systems/1/zqnuv";
const char kSettings[] = "/redfish/v1/systems/1/zqnuv/settings";
const char kTaskSettings[] = "/redfish/v1/systems/1/zqnuv/tasksettings";
const char kInventory[] = "/redfish/v1/systems/1/zqnuv/systeminventory";
const char kBaseline[] = "/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings";
const char kTqTaskSettings[] = "/redfish/v1/systems/1/zqserversettings/tasksettings";
const char kTaskQueue[] = "/redfish/v1/updateService/updatetaskqueue";

// The two messages part after "name space", one going on with a comma and the other ending in a
// full stop. Neither contains the other, so a search for one does not find the other.
const char kRetrying[] = "Failed to get data from nuv name space, retrying.";
const char kStatusFailed[] = "Failed to get data from nuv name space.";

Json::Value json(const std::string& text)
{
    return nuvtest::parseJson(text);
}

// Goes through the text form, so that objects and stored pages are compared as parsed values and
// neither member order nor spacing matters.
Json::Value json(const CHIntent& object)
{
    return nuvtest::parseJson(CHIntentJson::toJson(object).toStdString());
}

HSharedPtr parsed(const std::string& text)
{
    return CHIntentJson::parseJson(q(text));
}

// Puts an adapter in front of the simulated controller. Pages are placed and inspected directly in
// the simulator, while the adapter does the reads and writes under test.
class Pages : public AdapterTest
{
protected:
    void SetUp() override
    {
        AdapterTest::SetUp();
        startVnic();
        addAppAccount();
        adapter = std::make_unique<OpenAdapter>();
        // Drops the requests made so far, so that the first look at the request list sees just
        // what the test itself caused.
        newRequests();
    }
    void TearDown() override
    {
        adapter.reset();
        AdapterTest::TearDown();
    }
    // A page made from default data must be valid as it stands: the tests write it unchanged, and
    // spoil one member to get an invalid page.
    static CZQToolsNS statusPage() { return CZQToolsNS(CNUVData()); }
    static CZQToolsSettingsNS settingsPage() { return CZQToolsSettingsNS(CNUVSettingsData()); }
    // Asks the simulator and not the adapter, so the check does not rest on the adapter's own
    // reading. The page sits in the "body" member of the answer.
    Json::Value body(const std::string& uri) { return json(sim().resource(uri))["body"]; }
    void seed(const std::string& uri, const CHIntent& page)
    {
        sim().seed(uri, CHIntentJson::toJson(page).toStdString());
    }
    // The requests since the last call, without logins: "METHOD URI" each, as sent.
    std::vector<std::string> sent()
    {
        std::vector<std::string> out;
        for (const Json::Value& entry : newRequests()) {
            // Logins are left out because a test cannot know when the adapter needs a new session.
            if (entry["path"].asString() != "/redfish/v1/SessionService/Sessions") {
                out.push_back(entry["method"].asString() + " " + entry["uri"].asString());
            }
        }
        return out;
    }
    // The bodies of the requests of that method since the last call.
    std::vector<Json::Value> bodies(const std::string& method)
    {
        std::vector<Json::Value> out;
        // This takes the requests from the same list as sent(): whichever is called first uses
        // them up, and the other finds nothing. A test that wants both methods and bodies has to
        // fetch them once and keep them.
        for (const Json::Value& entry : newRequests()) {
            if (entry["method"].asString() == method) {
                out.push_back(json(entry["body"].asString()));
            }
        }
        return out;
    }

    std::unique_ptr<OpenAdapter> adapter;
    // Shared by the calls of a test and overwritten by the adapter, so a call starts with the ETag
    // an earlier one left.
    QString etag;
};

} // namespace

// Looks each name up twice, in the Redfish table and in the legacy one.
TEST_F(Pages, EachNamespaceHasItsUriInBothTables)
{
    // "settings" gives ".../zqnuv/settings/" in one table and "/rest/v1/systems/1/zqnuv/settings"
    // in the other, without the closing slash. The update task queue is the exception, with one
    // URI for both. A name that is not in the table is appended to the program's own page, and its
    // second part is dropped.
    const struct
    {
        const char* name;
        const char* sub;
        const char* redfish;
        const char* legacy;
    } rows[] = {
        {"", "", "/redfish/v1/systems/1/zqnuv/", "/rest/v1/systems/1/zqnuv"},
        {"settings", "", "/redfish/v1/systems/1/zqnuv/settings/", "/rest/v1/systems/1/zqnuv/settings"},
        {"systeminventory", "", "/redfish/v1/systems/1/zqnuv/systeminventory/",
         "/rest/v1/systems/1/zqnuv/systeminventory"},
        {"tasksettings", "", "/redfish/v1/systems/1/zqnuv/tasksettings/", "/rest/v1/systems/1/zqnuv/tasksettings"},
        {"deployresults", "", "/redfish/v1/systems/1/zqnuv/deployresults/", "/rest/v1/systems/1/zqnuv/deployresults"},
        {"zqserversettings", "firmwaredriverbaselinesettings",
         "/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings/",
         "/rest/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings"},
        {"zqserversettings", "TQTaskSettings", "/redfish/v1/systems/1/zqserversettings/tasksettings/",
         "/rest/v1/systems/1/zqserversettings/tasksettings"},
        {"zqserversettings", "", "/redfish/v1/systems/1/zqserversettings/", "/rest/v1/systems/1/zqserversettings"},
        {"updatetaskqueue", "", "/redfish/v1/updateService/updatetaskqueue/",
         "/redfish/v1/updateService/updatetaskqueue/"},
        // Names are compared exactly: the upper-case constants are not pages.
        {"ZqServerSettings", "tqtasksettings", "/redfish/v1/systems/1/zqnuv/ZqServerSettings/",
         "/rest/v1/systems/1/zqnuv/ZqServerSettings"},
    };
    // The argument false makes an adapter that uses the legacy table.
    OpenAdapter legacy(false);
    for (const auto& row : rows) {
        EXPECT_EQ(adapter->namespaceUri(q(row.name), q(row.sub), true), q(row.redfish)) << row.name << row.sub;
        EXPECT_EQ(legacy.namespaceUri(q(row.name), q(row.sub), true), q(row.legacy)) << row.name << row.sub;
    }
    // The task queue is read only: a write would go below the program's own pages.
    EXPECT_EQ(adapter->namespaceUri(QStringLiteral("updatetaskqueue"), QString(), false),
              QStringLiteral("/redfish/v1/systems/1/zqnuv/updatetaskqueue/"));
}

TEST_F(Pages, WholePagesAreWrittenOnlyWhenValid)
{
    CZQToolsNS status = statusPage();
    // The write is asserted, since each check below reads what it left behind.
    ASSERT_EQ(adapter->putNuvData(status, etag), 0);
    // A write is followed by a read of the same page, and that read supplies the new ETag. The
    // order matters here, so the whole request list is compared.
    EXPECT_EQ((std::vector<std::string>{std::string("PUT ") + kStatus + "/", std::string("GET ") + kStatus + "/"}),
              sent());
    EXPECT_EQ(body(kStatus), json(status));
    EXPECT_FALSE(etag.isEmpty()) << "the read-back's ETag";

    const CZQToolsSettingsNS settings = settingsPage();
    ASSERT_EQ(adapter->publishSettings(settings, etag), 0);
    EXPECT_EQ(body(kSettings), json(settings));
    CZQToolsSystemInventoryNS inventory;
    // A page with nothing but an Id is still accepted for the inventory and, below, for the task
    // settings.
    inventory.setString(QStringLiteral("Id"), QStringLiteral("systeminventory"));
    ASSERT_EQ(adapter->publishSystemInventory(inventory, etag), 0);
    EXPECT_EQ(body(kInventory)["Id"].asString(), "systeminventory");
    CTaskSettingsNS tasks;
    tasks.setString(QStringLiteral("Id"), QStringLiteral("tasksettings"));
    ASSERT_EQ(adapter->putTaskSettings(tasks, etag), 0);
    // The appliance's page as read, with the members that are the controller's own.
    sim().seed(kTqTaskSettings, R"({"@odata.type":"#ZqxTaskSettings.v1_0_0.ZqxTaskSettings","Id":"tasksettings",
                                    "TaskSettings":[]})");
    CTQTaskSettingsNS appliance;
    // Read first, so that the object carries "@odata.type" and "Id" like a page a caller would
    // change and send back.
    ASSERT_EQ(adapter->getTqTaskSettings(appliance, etag), 0);
    appliance.setString(QStringLiteral("Mode"), QStringLiteral("x"));
    newRequests();
    ASSERT_EQ(adapter->patchTqTaskSettings(appliance, etag), 0);
    EXPECT_EQ(body(kTqTaskSettings)["Mode"].asString(), "x");
    // The patch leaves "Id" out, so finding it afterwards shows that the stored page was merged
    // and not replaced.
    EXPECT_EQ(body(kTqTaskSettings)["Id"].asString(), "tasksettings") << "a patch, not a put";
    // The unchanged "TaskSettings" list is sent along with the new "Mode". What is removed is
    // "@odata.type" and "Id".
    EXPECT_EQ(bodies("PATCH"), std::vector<Json::Value>{json(R"({"TaskSettings":[],"Mode":"x"})")})
        << "the page without its identity and annotations";

    // Invalid pages are not sent.
    CZQToolsNS badStatus = statusPage();
    // An interval of 1 fails the validation, while the 30 used further down passes.
    badStatus.setInt(QStringLiteral("PollingIntervalInMinutes"), 1);
    CZQToolsSettingsNS badSettings = settingsPage();
    badSettings.setString(QStringLiteral("RequestStatus"), QStringLiteral("Sleeping"));
    EXPECT_EQ(adapter->putNuvData(badStatus, etag), 1);
    EXPECT_TRUE(logged("Failed to put into zqnuv name space"));
    EXPECT_EQ(adapter->putSettings(badSettings, etag), 1);
    EXPECT_TRUE(logged("Failed to put into nuv settings name space"));
    // The request list was emptied by the look at the PATCH bodies above, so an empty list here
    // proves that both pages were refused before anything was sent.
    EXPECT_EQ(sent(), std::vector<std::string>());

    // A refused write answers the controller's code.
    fault(std::string(R"({"uri":")") + kTaskSettings + R"(","method":"PUT","status":412})");
    // The page is valid this time and the refusal is the controller's. HTTP 412 comes back as 17,
    // not as the 1 of a page that failed validation.
    EXPECT_EQ(adapter->putTaskSettings(tasks, etag), 17);
    EXPECT_TRUE(logged("Failed to put into nuv tasksettings name space"));
}

// Publishing overrides what the caller put into the page: the version in both cases, the staging
// directory until a local status document exists.
TEST_F(Pages, PublishingTheStatusPageSetsItsVersionAndFirstStagingDirectory)
{
    CZQToolsNS page = statusPage();
    page.setString(QStringLiteral("StagingDirectory"), q(nuvtest::path("/var/staging")));
    page.setString(QStringLiteral("ServiceVersion"), QStringLiteral("1.0.0.0"));
    ASSERT_EQ(adapter->publishNuvData(page, etag), 0);
    // Without the document the caller's /var/staging is replaced by the default directory.
    EXPECT_EQ(body(kStatus)["StagingDirectory"].asString(), nuvtest::path("/tmp/stagingdirectory"))
        << "no local status document yet";
    EXPECT_EQ(body(kStatus)["ServiceVersion"].asString(), "6.6.0.0");

    bool ok = false;
    // This local document is what makes the difference for the second publish.
    CJsonDocumentFile::writeJsonFile(HSharedPtr(new CNUVData()), QStringLiteral("CNUVData"), ok);
    ASSERT_TRUE(ok);
    // Both members are set again, so the second publish starts from the same values whatever the
    // first one left in the page.
    page.setString(QStringLiteral("StagingDirectory"), q(nuvtest::path("/var/staging")));
    page.setString(QStringLiteral("ServiceVersion"), QStringLiteral("1.0.0.0"));
    ASSERT_EQ(adapter->publishNuvData(page, etag), 0);
    EXPECT_EQ(body(kStatus)["StagingDirectory"].asString(), nuvtest::path("/var/staging"));
    EXPECT_EQ(body(kStatus)["ServiceVersion"].asString(), "6.6.0.0");
}

TEST_F(Pages, InitialTaskSettingsComeFromTheDataFile)
{
    CTaskSettingsNS page;
    // The data file is not there yet. The call fails before it sends anything, so the controller's
    // page is not overwritten with an empty one.
    EXPECT_EQ(adapter->publishInitialTaskSettings(page), 1);
    EXPECT_TRUE(logged("Failed to read initial values from " + nuvtest::path("/opt/nuv/data/NUVTasksettings.json")));
    EXPECT_EQ(sent(), std::vector<std::string>());

    // QFile::copy does not create directories, so the target's directory has to exist first.
    nuvtest::makeDirs(nuvtest::path("/opt/nuv/data"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(NUV_SOURCE_DIR "/data/NUVTasksettings.json"),
                            q(nuvtest::path("/opt/nuv/data/NUVTasksettings.json"))));
    ASSERT_EQ(adapter->publishInitialTaskSettings(page), 0);
    // The stored page must equal the file as a whole, which also shows that nothing is added on
    // the way.
    EXPECT_EQ(body(kTaskSettings), json(nuvtest::readFile(NUV_SOURCE_DIR "/data/NUVTasksettings.json")));
    EXPECT_EQ(json(page), body(kTaskSettings)) << "the page holds what was read";
}

TEST_F(Pages, AOneMemberPatchSendsOnlyThatMember)
{
    // One object with a member of each kind. The patch must pick the named member and leave the
    // other six at home.
    CHIntent source;
    source.setBool(QStringLiteral("IsSelfUpdate"), true);
    source.setInt(QStringLiteral("PollingIntervalInMinutes"), 30);
    source.setDouble(QStringLiteral("Ratio"), 0.5);
    source.setString(QStringLiteral("Mode"), QStringLiteral("autostage"));
    // 2 to the power of 40 is 1099511627776, which does not fit into 32 bits, so a conversion to
    // int on the way would show.
    source.setLongLong(QStringLiteral("Big"), 1LL << 40);
    source.setObject(QStringLiteral("RebootOptions"), parsed(R"({"Action":"IfNeeded","DelaySeconds":60})"), true);
    HIntentList list{parsed(R"({"Name":"a"})"), parsed(R"({"Name":"b"})")};
    source.setObjectList(QStringLiteral("Items"), list, true);
    // The pages start with an "Id" alone. It must still be there after all the patches.
    for (const char* uri : {kStatus, kSettings, kTaskSettings, kBaseline}) {
        sim().seed(uri, R"({"Id":"page"})");
    }
    newRequests();

    const struct
    {
        const char* member;
        // Selects the type under which the member is read: 0 bool, 1 int, 2 double, 3 string, 4
        // long long, 5 object, 6 list of objects. The caller has to name the kind that fits the
        // member.
        int kind;
        const char* body;
    } rows[] = {
        {"IsSelfUpdate", 0, R"({"IsSelfUpdate":true})"},
        {"PollingIntervalInMinutes", 1, R"({"PollingIntervalInMinutes":30})"},
        {"Ratio", 2, R"({"Ratio":0.5})"},
        {"Mode", 3, R"({"Mode":"autostage"})"},
        {"Big", 4, R"({"Big":1099511627776})"},
        {"RebootOptions", 5, R"({"RebootOptions":{"Action":"IfNeeded","DelaySeconds":60}})"},
        {"Items", 6, R"({"Items":[{"Name":"a"},{"Name":"b"}]})"},
    };
    using Patch = int (CRVXAdapter::*)(const CHIntent&, const QString&, int, QString&);
    // The four patch methods have the same signature, so one loop can run every member against
    // every page through a member pointer.
    const struct
    {
        Patch patch;
        const char* uri;
    } pages[] = {{&CRVXAdapter::patchNuvData, kStatus},
                 {&CRVXAdapter::patchSettings, kSettings},
                 {&CRVXAdapter::patchTaskSettings, kTaskSettings},
                 {&CRVXAdapter::patchBaselineSettings, kBaseline}};
    for (const auto& page : pages) {
        for (const auto& row : rows) {
            // The unique_ptr has no ->* operator, so it is dereferenced first. The outer
            // parentheses are needed because a call binds tighter than .* does.
            EXPECT_EQ(((*adapter).*page.patch)(source, q(row.member), row.kind, etag), 0) << page.uri << row.member;
            // One body for each call, with exactly the named member. The comparison also empties
            // the request list for the next row.
            EXPECT_EQ(bodies("PATCH"), std::vector<Json::Value>{json(row.body)}) << page.uri << row.member;
        }
        // After seven patches the page holds its old "Id" as well as the list sent last, so each
        // patch was merged into what was there.
        EXPECT_EQ(body(page.uri)["Id"].asString(), "page") << page.uri;
        EXPECT_EQ(body(page.uri)["Items"][1]["Name"].asString(), "b") << page.uri;
        // Nothing to send: a member the source lacks, or a kind with no type.
        EXPECT_EQ(((*adapter).*page.patch)(source, QStringLiteral("Missing"), 1, etag), 1);
        // "Mode" exists in the source, but 7 stands for no type. Like the missing member, this
        // gives 1 and sends nothing.
        EXPECT_EQ(((*adapter).*page.patch)(source, QStringLiteral("Mode"), 7, etag), 1);
        EXPECT_EQ(sent(), std::vector<std::string>());
    }
}

// A status read that ends without content is repeated once. Other failures are final, and the
// target changes on success alone.
TEST_F(Pages, TheStatusPageIsReadAgainOnceWhenItHasNoContent)
{
    CZQToolsNS stored = statusPage();
    stored.setInt(QStringLiteral("PollingIntervalInMinutes"), 30);
    seed(kStatus, stored);
    const std::string uri = kStatus;
    const struct
    {
        const char* name;
        // Up to two faults, in force from the start. One with "count":1 is used up by the first
        // request, so that the second fault or the stored page answers the next.
        const char* faults[2];
        const char* page; // the page the controller holds, when not the valid one
        // No content gives 20, status 404 gives 72, and 400, 500 and an invalid page give 1. When
        // there is a second read, its result is the one returned.
        int rc;
        // For "no content, then gone" the first read takes one request. The repeated read meets
        // 404 and tries three times, which makes 1 + 3 = 4.
        int reads; // GET requests
        int retrying;
        // True when the repeated read fails as well. A first read that fails for another reason
        // does not log this message.
        bool failed;
    } rows[] = {
        {"valid", {nullptr, nullptr}, nullptr, 0, 1, 0, false},
        {"no content, then valid", {R"("status":204,"count":1)", nullptr}, nullptr, 0, 2, 1, false},
        {"no content twice", {R"("status":204)", nullptr}, nullptr, 20, 2, 1, true},
        {"no content, then gone", {R"("status":204,"count":1)", R"("status":404)"}, nullptr, 72, 4, 1, true},
        {"no content, then refused", {R"("status":204,"count":1)", R"("status":400)"}, nullptr, 1, 4, 1, true},
        {"no content, then invalid",
         {R"("status":204,"count":1)", nullptr},
         R"({"PollingIntervalInMinutes":1})",
         1,
         2,
         1,
         true},
        // Three attempts of one read each.
        {"gone", {R"("status":404)", nullptr}, nullptr, 72, 3, 0, false},
        {"server error", {R"("status":500)", nullptr}, nullptr, 1, 3, 0, false},
        {"invalid", {nullptr, nullptr}, R"({"PollingIntervalInMinutes":1})", 1, 1, 0, false},
    };
    for (const auto& row : rows) {
        sim().clearFaults();
        // Seeded again for each row, because a row with a page of its own replaces the valid one.
        seed(kStatus, stored);
        if (row.page != nullptr) {
            sim().seed(kStatus, row.page);
        }
        for (const char* f : row.faults) {
            if (f != nullptr) {
                fault(R"({"uri":")" + uri + R"(","method":"GET",)" + f + "}");
            }
        }
        newRequests();
        m_syslog.clear();
        CZQToolsNS target;
        // The marker tells whether the target was touched. A successful read replaces the whole
        // content and the marker is gone; a failed one must leave it, with nothing of the new page
        // mixed in.
        target.setString(QStringLiteral("Marker"), QStringLiteral("kept"));
        EXPECT_EQ(adapter->getNuvData(target, etag), row.rc) << row.name;
        EXPECT_EQ(count(newRequests(), "GET", uri), row.reads) << row.name;
        EXPECT_EQ(loggedCount(kRetrying), row.retrying) << row.name;
        EXPECT_EQ(logged(kStatusFailed), row.failed) << row.name;
        bool found = false;
        if (row.rc == 0) {
            EXPECT_EQ(target.getInt(QStringLiteral("PollingIntervalInMinutes"), found), 30) << row.name;
            EXPECT_FALSE(target.hasMember(QStringLiteral("Marker"))) << row.name;
        } else {
            EXPECT_EQ(target.getString(QStringLiteral("Marker"), found), QStringLiteral("kept")) << row.name;
            EXPECT_FALSE(target.hasMember(QStringLiteral("PollingIntervalInMinutes"))) << row.name;
        }
    }
    // Readable is present, valid or not.
    sim().clearFaults();
    // The last row left an invalid page behind, one that getNuvData() refuses. The presence check
    // still answers true.
    EXPECT_TRUE(adapter->isNuvPagePresent(etag));
    sim().markAbsent(kStatus);
    EXPECT_FALSE(adapter->isNuvPagePresent(etag));
}

// The two pages share one table, but not their validation: an invalid settings page is refused,
// while the task settings are still read.
TEST_F(Pages, TheSettingsAndTaskSettingsPagesAreReadOnce)
{
    const CZQToolsSettingsNS stored = settingsPage();
    const struct
    {
        const char* name;
        const char* fault;
        bool invalid;
        // These reads answer 1 for a missing page, where the status page answers 72. No content is
        // 20 for both.
        int rc;
    } rows[] = {
        {"valid", nullptr, false, 0},
        {"no content", R"("status":204)", false, 20},
        {"gone", R"("status":404)", false, 1},
        {"invalid", nullptr, true, 1},
    };
    for (const auto& row : rows) {
        sim().clearFaults();
        seed(kSettings, stored);
        sim().seed(kTaskSettings, R"({"Id":"tasksettings","TaskSettings":[]})");
        if (row.invalid) {
            // Just the settings page is spoilt. The task settings page keeps its good content in
            // this row.
            sim().seed(kSettings, R"({"RequestStatus":"Sleeping"})");
        }
        if (row.fault != nullptr) {
            // The wildcard covers both pages, since both lie below zqnuv/. Without a count the
            // fault stays in force for both reads.
            fault(std::string(R"({"uri":"/redfish/v1/systems/1/zqnuv/*","method":"GET",)") + row.fault + "}");
        }
        m_syslog.clear();
        CZQToolsSettingsNS settings;
        CTaskSettingsNS tasks;
        EXPECT_EQ(adapter->getSettings(settings, etag), row.rc) << row.name;
        EXPECT_EQ(logged("Failed to get data from nuv settings name space"), row.rc != 0) << row.name;
        // The valid page has "RebootOptions" and the new object does not, so the member shows
        // whether the target was filled.
        EXPECT_EQ(settings.hasMember(QStringLiteral("RebootOptions")), row.rc == 0) << row.name;
        // The task settings accept every page.
        EXPECT_EQ(adapter->getTaskSettings(tasks, etag), row.invalid ? 0 : row.rc) << row.name;
        EXPECT_EQ(logged("Failed to get data from nuv tasksettings name space"), row.rc != 0 && !row.invalid)
            << row.name;
    }
}

TEST_F(Pages, StraightReadsFillTheTargetUnvalidated)
{
    // A request state nobody defined and a string in place of a list: values that a validated read
    // could refuse come through as they are.
    sim().seed(kBaseline, R"({"Id":"firmwaredriverbaselinesettings","RequestState":"Whatever"})");
    sim().seed(kTqTaskSettings, R"({"Id":"tasksettings","TaskSettings":"not a list"})");
    sim().seed(kInventory, R"({"Id":"systeminventory"})");
    COperatingSystemSettingsNS baseline;
    CTQTaskSettingsNS tq;
    CZQToolsSystemInventoryNS inventory;
    bool found = false;
    ASSERT_EQ(adapter->getBaselineSettings(baseline, etag), 0);
    EXPECT_EQ(baseline.getString(QStringLiteral("RequestState"), found), QStringLiteral("Whatever"));
    EXPECT_FALSE(etag.isEmpty());
    ASSERT_EQ(adapter->getTqTaskSettings(tq, etag), 0);
    EXPECT_EQ(tq.getString(QStringLiteral("TaskSettings"), found), QStringLiteral("not a list"));
    ASSERT_EQ(adapter->getSystemInventory(inventory, etag), 0);
    EXPECT_TRUE(logged("Reading from SystemInventory RVX"));
    // One request for each read, in the order of the calls, with no repetition.
    EXPECT_EQ(sent(), (std::vector<std::string>{std::string("GET ") + kBaseline + "/",
                                                std::string("GET ") + kTqTaskSettings + "/",
                                                std::string("GET ") + kInventory + "/"}));

    // A failed read leaves the target and answers the code.
    sim().markAbsent(kBaseline);
    // The page had been read before it vanished. The target must keep that earlier content, so a
    // caller has to look at the result to know that it is out of date.
    EXPECT_EQ(adapter->getBaselineSettings(baseline, etag), 20);
    EXPECT_EQ(baseline.getString(QStringLiteral("RequestState"), found), QStringLiteral("Whatever"));
    CHIntent results;
    // The deploy results were not seeded in this test. That gives 72, the code the status page has
    // for 404.
    EXPECT_EQ(adapter->getDeployResults(results, etag), 72);
}

TEST_F(Pages, TheTaskQueueIsReadOnRedfishControllersOnly)
{
    // The collection is seeded with an empty "Members" and the entry is added as a resource of its
    // own. The single member expected below must therefore come from the child.
    sim().seed(kTaskQueue, R"({"Id":"updatetaskqueue","Members":[]})");
    sim().seed(std::string(kTaskQueue) + "/1", R"({"Id":"1","State":"Pending"})");
    COmbrixTaskQueueNS queue;
    ASSERT_EQ(adapter->getUpdateTaskQueue(queue, etag), 0);
    bool found = false;
    EXPECT_EQ(queue.getString(QStringLiteral("Id"), found), QStringLiteral("updatetaskqueue"));
    EXPECT_EQ(queue.listSize(QStringLiteral("Members")), 1);

    fault(std::string(R"({"uri":")") + kTaskQueue + R"(","status":404})");
    EXPECT_EQ(adapter->getUpdateTaskQueue(queue, etag), 72);
    EXPECT_TRUE(logged("Failed to get data from ombrix task queue name space"));
    // The failed read leaves the queue from the successful one in place.
    EXPECT_EQ(queue.getString(QStringLiteral("Id"), found), QStringLiteral("updatetaskqueue"));

    OpenAdapter legacy(false);
    COmbrixTaskQueueNS untouched;
    newRequests();
    // On a legacy controller the read is skipped and still answers 0. The result alone does not
    // tell a caller that the queue was read; an object without members does.
    EXPECT_EQ(legacy.getUpdateTaskQueue(untouched, etag), 0);
    EXPECT_TRUE(logged("Skip reading Ombrix Task Queue as system is not a Kyr10 system"));
    EXPECT_TRUE(untouched.memberNames().isEmpty());
    EXPECT_EQ(sent(), std::vector<std::string>());
}

// The generic calls take a URI instead of a page. The same resource goes through a read, a patch
// and a whole write, which shows how the last two differ.
TEST_F(Pages, AnyResourceIsReadPatchedAndPut)
{
    const std::string item = std::string(kTaskQueue) + "/7";
    sim().seed(item, R"({"Id":"7","State":"Pending","Result":""})");
    HSharedPtr object;
    ASSERT_EQ(adapter->getJson(q(item), object, etag), 0);
    ASSERT_FALSE(object.isNull());
    bool read = false;
    EXPECT_EQ(object->getString(QStringLiteral("State"), read), QStringLiteral("Pending"));
    // A patch carries only what changes: a controller refuses one that names "Id".
    ASSERT_EQ(adapter->patchJson(parsed(R"({"State":"Complete"})"), q(item), etag), 0);
    EXPECT_EQ(body(item)["State"].asString(), "Complete");
    // The patch did not name "Result", so the member stays.
    EXPECT_EQ(body(item)["Result"].asString(), "");
    const HSharedPtr whole = parsed(R"({"Id":"7","State":"Failed"})");
    ASSERT_EQ(adapter->putJson(whole, q(item), etag), 0);
    // The whole write did not name "Result" either, and here the member is gone: a put replaces
    // the page.
    EXPECT_EQ(body(item), json(R"({"Id":"7","State":"Failed"})"));
    EXPECT_EQ(bodies("PUT"), std::vector<Json::Value>{json(R"({"Id":"7","State":"Failed"})")});

    // Bytes before the first "{" are skipped; a body without one is no object.
    fault(R"({"uri":")" + item + R"(","method":"GET","status":200,"body":"xx {\"Id\":\"8\"}","count":1})");
    // The text before the brace is dropped and {"Id":"8"} is parsed. The fault's count of 1 is
    // used up by this read.
    ASSERT_EQ(adapter->getJson(q(item), object, etag), 0);
    bool found = false;
    EXPECT_EQ(object->getString(QStringLiteral("Id"), found), QStringLiteral("8"));
    fault(R"({"uri":")" + item + R"(","method":"GET","status":200,"body":"[1] {oops","count":1})");
    // The search skips "[1] " and finds a brace, but what follows it is not JSON, so the read
    // fails with 1.
    EXPECT_EQ(adapter->getJson(q(item), object, etag), 1);

    newRequests();
    // A null object is refused with 1 before a request is built, for the put and the patch alike.
    EXPECT_EQ(adapter->putJson(HSharedPtr(), q(item), etag), 1);
    EXPECT_EQ(adapter->patchJson(HSharedPtr(), q(item), etag), 1);
    EXPECT_EQ(sent(), std::vector<std::string>());
}

TEST_F(Pages, WithoutASessionLocationNoSessionIsDeleted)
{
    m_syslog.clear();
    // The adapter has sent no request so far and so holds no session. The call fails locally,
    // without a request and without the success message.
    EXPECT_EQ(adapter->deleteSession(etag), 1);
    EXPECT_EQ(sent(), std::vector<std::string>());
    EXPECT_FALSE(logged("Session deleted"));
}

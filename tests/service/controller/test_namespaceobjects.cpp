// The cached namespace pages against the simulated controller: read once, typed reads
// that throw for missing or mistyped members, one-member writes and whole writes.
#include "controllertest.h"

#include "czqtoolssysteminventoryns.h"
#include "jsontext.h"
#include "namespacename.h"

#include <functional>
#include <stdexcept>

using controllertest::InterfaceTest;
using controllertest::kApplianceTaskSettingsPage;
using controllertest::kBaselinePage;
using controllertest::kQueue;
using controllertest::kSettingsPage;
using controllertest::kStatusPage;
using controllertest::kTaskSettingsPage;
using controllertest::q;
using controllertest::s;

namespace {

using NamespaceObjects = InterfaceTest;

// The text of what the call threw; empty when it threw nothing.
std::string thrown(const std::function<void()>& call)
{
    // Only std::runtime_error becomes text; an exception of another type leaves this helper and
    // ends the test. A call that returns normally gives the same empty string as a row that
    // expects no message.
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return std::string();
}

} // namespace

// The controller's page is changed behind the interface's back twice, so each value that comes
// back tells which copy answered: 60 from the first read, 30 after the forced one, 45 after the
// flag was cleared.
TEST_F(NamespaceObjects, EachPageIsReadOnceUntilForcedOrForgotten)
{
    QString etag;
    // The result is dropped on purpose: newRequests() hands over what arrived since its last call,
    // so this keeps the requests of the fixture's setup out of the counts below.
    newRequests();
    EXPECT_EQ(rvx().getString(NamespaceName::ZQNUV, q("Mode"), etag), q("autodeploy"));
    EXPECT_EQ(rvx().getInt(NamespaceName::ZQNUV, q("PollingIntervalInMinutes"), etag), 60);
    EXPECT_TRUE(rvx().hasMember(NamespaceName::ZQNUV, q("OperationRequestor"), etag));
    EXPECT_FALSE(etag.isEmpty()) << "the page's ETag";
    // Three typed reads of one page cost one GET, because the first getter fills the cache and the
    // other two are served from it.
    EXPECT_EQ(count(newRequests(), "GET", kStatusPage), 1);

    patchPage(kStatusPage, R"({"PollingIntervalInMinutes":30})");
    EXPECT_EQ(rvx().getInt(NamespaceName::ZQNUV, q("PollingIntervalInMinutes"), etag), 60) << "from the cache";
    // The last argument forces a read even though the page is already marked as read; 0 means
    // success.
    EXPECT_EQ(rvx().refreshNamespace(NamespaceName::ZQNUV, etag, true), 0);
    EXPECT_EQ(rvx().getInt(NamespaceName::ZQNUV, q("PollingIntervalInMinutes"), etag), 30);
    patchPage(kStatusPage, R"({"PollingIntervalInMinutes":45})");
    // Clearing the flag sends nothing by itself. It makes the next getter fetch the page again.
    rvx().clearReadFlag(NamespaceName::ZQNUV);
    EXPECT_EQ(rvx().getInt(NamespaceName::ZQNUV, q("PollingIntervalInMinutes"), etag), 45);
    // One GET for the forced refresh and one for the getter after clearReadFlag(). The read that
    // still answered 60 added none.
    EXPECT_EQ(count(newRequests(), "GET", kStatusPage), 2);

    CHIntent copy;
    EXPECT_EQ(rvx().getZQToolsNamespace(copy, etag, false), 0);
    bool found = false;
    EXPECT_EQ(copy.getInt(q("PollingIntervalInMinutes"), found), 45);
    // A namespace that was not read in this test answers with an object without members instead of
    // throwing.
    EXPECT_TRUE(rvx().getCachedNamespace(q("DeployResults")).memberNames().isEmpty());
}

// Each typed getter demands exactly its own JSON type. No conversion is made, not even between an
// integer and a double, so a page with the wrong number form raises an error instead of a rounded
// value.
TEST_F(NamespaceObjects, ScalarGettersThrowForMissingAndMistypedMembers)
{
    seed(kQueue, R"({"Name":"Update Task Queue"})"); // a queue page that is no collection
    // One text where a boolean belongs and one fraction where an integer belongs. 2.5 must not be
    // cut to 2.
    patchPage(kSettingsPage, R"({"EnableOmbrixQueuedUpdates":"yes","StageRetryCount":2.5})");
    patchPage(kStatusPage, R"({"ServiceVersion":null})");
    QString etag;
    CRVXInterface& i = rvx();
    // This local name hides the fixture's count() for the rest of the test, so requests cannot be
    // counted here without qualifying that call.
    const QString count = QLatin1String(CRVXInterface::kTaskQueueCountMember);
    struct Row
    {
        const char* what;
        // The calls are stored here and run only in the loop below, so building the table throws
        // nothing. They capture the locals above by reference and must run while those still
        // exist.
        std::function<void()> call;
        std::string message;
    };
    // A member that is absent gets the same "Type mismatch" text as one of the wrong type. Only an
    // empty member name gives "is missing", with two blanks where the name would stand. The last
    // row is the counter-check: a correct read has to leave thrown() empty.
    const Row rows[] = {
        {"queue without its count", [&] { i.getInt(NamespaceName::UpdateTaskQueue, count, etag); },
         "Type mismatch when reading field Members@odata.count from Ombrix"},
        {"empty member name", [&] { i.getInt(NamespaceName::UpdateTaskQueue, QString(), etag); },
         "Field  is missing while reading from Ombrix"},
        {"missing text", [&] { i.getString(NamespaceName::Settings, q("NoSuchMember"), etag); },
         "Type mismatch when reading field NoSuchMember from Ombrix"},
        {"text for a boolean", [&] { i.getBool(NamespaceName::Settings, q("EnableOmbrixQueuedUpdates"), etag); },
         "Type mismatch when reading field EnableOmbrixQueuedUpdates from Ombrix"},
        {"double for an integer", [&] { i.getInt(NamespaceName::Settings, q("StageRetryCount"), etag); },
         "Type mismatch when reading field StageRetryCount from Ombrix"},
        {"integer for a double", [&] { i.getNumber(NamespaceName::Settings, q("StageRetryDelay"), etag); },
         "Type mismatch when reading field StageRetryDelay from Ombrix"},
        {"null for a text", [&] { i.getString(NamespaceName::ZQNUV, q("ServiceVersion"), etag); },
         "Type mismatch when reading field ServiceVersion from Ombrix"},
        {"a good boolean", [&] { i.getBool(NamespaceName::Settings, q("RebootAllowed"), etag); }, ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(thrown(row.call), row.message) << row.what;
    }
    // Containers never throw.
    EXPECT_TRUE(i.getHIntent(NamespaceName::Settings, q("StageRetryCount"), etag).isNull());
    EXPECT_TRUE(i.getHIntentList(NamespaceName::Settings, q("NoSuchMember"), etag).isEmpty());
    // RequestStatus exists but holds a text, so this covers the wrong type, while the line before
    // covers the absent member.
    EXPECT_TRUE(i.getStringList(NamespaceName::Settings, q("RequestStatus"), etag).isEmpty());
    // The counter-check for the empty answers above: an object that is there does come back.
    EXPECT_FALSE(i.getHIntent(NamespaceName::Settings, q("RebootOptions"), etag).isNull());
}

// A page that cannot be read is treated differently from a page that lacks a member: the getter
// returns its default value and does not throw.
TEST_F(NamespaceObjects, AnUnreadablePageAnswersEmptyValuesAndIsTriedAgain)
{
    // Three failing answers are what one getter uses up with its own retries, so the getter after
    // it meets a working page.
    fault(R"({"uri":"/redfish/v1/systems/1/zqnuv/settings","method":"GET","status":500,"count":3})");
    QString etag;
    newRequests();
    EXPECT_EQ(rvx().getInt(NamespaceName::Settings, q("StageRetryCount"), etag), 0);
    // A failed read does not mark the page as read. If it did, this getter would answer from an
    // empty cache and never see "Idle".
    EXPECT_EQ(rvx().getString(NamespaceName::Settings, q("RequestStatus"), etag), q("Idle")) << "read again";
    // Three GETs that failed within the first getter plus the one that succeeded for the second.
    EXPECT_EQ(count(newRequests(), "GET", kSettingsPage), 4);
    CZQToolsSystemInventoryNS untouched;
    // The marker shows that a failed read leaves the caller's object as it was, neither cleared
    // nor overwritten.
    untouched.setString(q("Marker"), q("kept"));
    EXPECT_EQ(rvx().getSystemInventoryNamespace(untouched, etag, false), 1) << "no inventory page yet";
    bool found = false;
    EXPECT_EQ(untouched.getString(q("Marker"), found), q("kept"));
}

// When the controller has lost a page the program owns, a forced refresh writes the cached copy
// back instead of failing.
TEST_F(NamespaceObjects, AMissingOwnPageIsPublishedFromTheCache)
{
    QString etag;
    // The cache has to be filled while the page still exists, since the later PUT takes its
    // content from there. Without it the rest of the test means nothing, hence the ASSERT.
    ASSERT_EQ(rvx().refreshNamespace(NamespaceName::Settings, etag, false), 0);
    sim().markAbsent(kSettingsPage);
    newRequests();
    EXPECT_EQ(rvx().refreshNamespace(NamespaceName::Settings, etag, true), 0);
    const std::vector<Json::Value> put = bodies("PUT", kSettingsPage);
    // An ASSERT, because put[0] below must not be touched when no PUT was sent.
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0]["RequestStatus"].asString(), "Idle");
    EXPECT_EQ(page(kSettingsPage)["RequestStatus"].asString(), "Idle");
    EXPECT_EQ(rvx().refreshNamespace(NamespaceName::Settings, etag, false), 0);
    // Publishing leaves the page marked as read, so the unforced refresh above is satisfied by the
    // cache.
    EXPECT_EQ(count(newRequests(), "GET", kSettingsPage), 0) << "the flag is set";
}

// A setter first compares the new value with the page it holds. An equal value returns 0 without a
// request; a different one goes out as a PATCH that carries that member alone.
TEST_F(NamespaceObjects, MemberWritesSendOnlyChangedMembers)
{
    QString etag;
    newRequests();
    // Both values are the ones the page starts with, as the first test in this file reads them.
    EXPECT_EQ(rvx().setString(NamespaceName::ZQNUV, q("Mode"), q("autodeploy"), etag), 0);
    EXPECT_EQ(rvx().setInt(NamespaceName::ZQNUV, q("PollingIntervalInMinutes"), 60, etag), 0);
    EXPECT_EQ(count(newRequests(), "PATCH", kStatusPage), 0) << "unchanged values";

    EXPECT_EQ(rvx().setInt(NamespaceName::ZQNUV, q("PollingIntervalInMinutes"), 30, etag), 0);
    // The whole body is compared, so an extra member in the PATCH fails here as well.
    EXPECT_EQ(bodies("PATCH", kStatusPage),
              std::vector<Json::Value>{nuvtest::parseJson(R"({"PollingIntervalInMinutes":30})")});
    EXPECT_EQ(page(kStatusPage)["PollingIntervalInMinutes"].asInt(), 30);

    // A member the page lacks is sent even with the getter's default value.
    EXPECT_EQ(rvx().setBool(NamespaceName::Settings, q("NewFlag"), false, etag), 0);
    EXPECT_EQ(rvx().setString(NamespaceName::Settings, q("NewText"), QString(), etag), 0);
    const std::vector<Json::Value> sent = bodies("PATCH", kSettingsPage);
    // Both writes must have gone out before sent[0] and sent[1] are looked at. A setter that
    // compared only values would take false and the empty text for unchanged and send neither.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], nuvtest::parseJson(R"({"NewFlag":false})"));
    // A null QString is sent as an empty JSON text, not as JSON null.
    EXPECT_EQ(sent[1], nuvtest::parseJson(R"({"NewText":""})"));
    EXPECT_TRUE(page(kSettingsPage).isMember("NewFlag"));

    setQueue("[]");
    newRequests();
    // The call reports success although nothing is sent, so a caller cannot tell from the 0 that
    // the task queue was left alone.
    EXPECT_EQ(rvx().setString(NamespaceName::UpdateTaskQueue, q("Name"), q("x"), etag), 0);
    // Reads are allowed and their number does not matter; the loop also passes when there was no
    // request at all.
    for (const Json::Value& entry : newRequests()) {
        EXPECT_EQ(entry["method"].asString(), "GET") << "nothing written for the task queue";
    }
}

// Cache and controller must stay in step when a PATCH is refused, because the setter decides by
// the cached value whether anything needs sending.
TEST_F(NamespaceObjects, AFailedWriteIsSentAgain)
{
    QString etag;
    EXPECT_EQ(rvx().getInt(NamespaceName::ZQNUV, q("PollingIntervalInMinutes"), etag), 60);
    // Ten refusals cover whatever attempts the setter makes in one call; clearFaults() below drops
    // those not used.
    fault(R"({"uri":"/redfish/v1/systems/1/zqnuv","method":"PATCH","status":400,"count":10})");
    EXPECT_NE(rvx().setInt(NamespaceName::ZQNUV, q("PollingIntervalInMinutes"), 20, etag), 0);
    // Had the cache taken over 20 here, the repeated setInt(20) below would look unchanged, return
    // 0 and send nothing, and the controller would keep 60.
    EXPECT_EQ(rvx().getInt(NamespaceName::ZQNUV, q("PollingIntervalInMinutes"), etag), 60)
        << "the cache keeps what the controller holds";
    sim().clearFaults();
    EXPECT_EQ(rvx().setInt(NamespaceName::ZQNUV, q("PollingIntervalInMinutes"), 20, etag), 0);
    EXPECT_EQ(page(kStatusPage)["PollingIntervalInMinutes"].asInt(), 20);
}

TEST_F(NamespaceObjects, TaskSettingsMembersGoToTheProgramsPageOnly)
{
    // Only this page has an Owner, and the second one shares just the TaskSettings member, so a
    // write that reached the wrong page or cache shows up as an Owner where there was none.
    seed(kTaskSettingsPage, R"({"TaskSettings":[],"Owner":"nuv"})");
    seed(kApplianceTaskSettingsPage, R"({"TaskSettings":[]})");
    QString etag;
    newRequests();
    EXPECT_EQ(rvx().setString(NamespaceName::TaskSettings, q("Owner"), q("appliance"), etag), 0);
    EXPECT_EQ(bodies("PATCH", kTaskSettingsPage),
              std::vector<Json::Value>{nuvtest::parseJson(R"({"Owner":"appliance"})")});
    EXPECT_FALSE(rvx().getCachedNamespace(NamespaceName::TQTaskSettings).hasMember(q("Owner")));
    bool found = false;
    // The successful write is visible in the cache at once, without another refresh.
    EXPECT_EQ(rvx().getCachedNamespace(NamespaceName::TaskSettings).getString(q("Owner"), found), q("appliance"));
}

// Whole writes differ from member writes in that the page is sent as one PUT, so the object passed
// in has to hold everything that should remain.
TEST_F(NamespaceObjects, WholeWritesReplaceTheCacheAndPutThePage)
{
    QString etag;
    CZQToolsNS status;
    // Starting from the page as read keeps the members this test does not care about in the object
    // that is written back.
    ASSERT_EQ(rvx().getZQToolsNamespace(status, etag, false), 0);
    status.setString(q("Mode"), q("autostage"));
    newRequests();
    EXPECT_EQ(rvx().setZQToolsNamespace(CZQToolsNS(status), etag), 0);
    EXPECT_EQ(bodies("PUT", kStatusPage).size(), 1u);
    EXPECT_EQ(page(kStatusPage)["Mode"].asString(), "autostage");
    EXPECT_EQ(rvx().getString(NamespaceName::ZQNUV, q("Mode"), etag), q("autostage"));

    // This page does not exist yet, so the write has to create it from an object with a single
    // member.
    CZQToolsSystemInventoryNS inventory;
    inventory.setBool(q("HasFailedDependencies"), false);
    EXPECT_EQ(rvx().setSystemInventoryNamespace(inventory, etag), 0);
    // A member that is absent also reads as false here. That it was really stored is shown by the
    // typed read and its found flag below.
    EXPECT_FALSE(page(controllertest::kInventoryPage)["HasFailedDependencies"].asBool());
    CZQToolsSystemInventoryNS read;
    EXPECT_EQ(rvx().getSystemInventoryNamespace(read, etag, false), 0) << "read from the page now there";
    bool found = true;
    EXPECT_FALSE(read.getBool(q("HasFailedDependencies"), found));
    EXPECT_TRUE(found);
    EXPECT_TRUE(logged("Reading from the System Inventory RVX"));
}

TEST_F(NamespaceObjects, OperationModeAndProviderTypeComeFromTheirPages)
{
    // Two candidates for the provider type are planted with different values, and the one under
    // "@odata.type" has to win over "Type".
    patchPage(kStatusPage, R"({"@odata.type":"#ZqNuv.v1_0_0.ZqNuv","Type":"legacy"})");
    patchPage(kSettingsPage, R"({"OperationMode":"Offline"})");
    QString mode;
    QString type;
    QString etag;
    EXPECT_EQ(rvx().getOperationMode(mode), 0);
    EXPECT_EQ(mode, q("Offline"));
    EXPECT_EQ(rvx().getProviderType(type, etag), 0);
    EXPECT_EQ(type, q("#ZqNuv.v1_0_0.ZqNuv"));
}

TEST_F(NamespaceObjects, ApplianceSettingsAreReadOnceAndNotUnderTheMiniImage)
{
    // The ZqServerSettings namespace is read from this page, so GETs of it are what the counts
    // below look for.
    seed(kBaselinePage, R"({"BaselineUri":"None","InstallState":{"State":"Uninitialized"}})");
    QString etag;
    newRequests();
    EXPECT_EQ(rvx().refreshNamespace(NamespaceName::ZqServerSettings, etag, false), 0);
    EXPECT_EQ(rvx().refreshNamespace(NamespaceName::ZqServerSettings, etag, false), 0);
    // The second refresh is unforced and finds the page already read.
    EXPECT_EQ(count(newRequests(), "GET", kBaselinePage), 1);

    // From here on a new interface runs in mini image mode. It starts with an empty cache, so a
    // skipped read cannot be hidden by what the earlier one had fetched.
    rebuild(true);
    // Skipping is reported as success, so callers need no special case for the mini image.
    EXPECT_EQ(rvx().refreshNamespace(NamespaceName::ZqServerSettings, etag, false), 0);
    EXPECT_EQ(rvx().refreshNamespace(NamespaceName::TQTaskSettings, etag, false), 0);
    EXPECT_EQ(count(newRequests(), "GET", kBaselinePage), 0);
    EXPECT_TRUE(logged(" In miniiso, TQ sync stopped"));
    // The refresh returned 0 without filling anything, so a reader of these settings has to cope
    // with an object that has no members.
    EXPECT_TRUE(rvx().getCachedNamespace(NamespaceName::ZqServerSettings).memberNames().isEmpty());
}

// Initialisation and synchronisation end to end: the program's pages published from the
// default-value files or the local documents, the controller's copies taken into the
// local store, and the exchange with the management appliance.
#include "facadetest.h"

#include "jsontext.h"
#include "namespacename.h"
#include "nuvtest.h"

using controllertest::kBaselinePage;
using controllertest::kInventoryPage;
using controllertest::kSettingsPage;
using controllertest::kStatusPage;
using namespace facadetest;

TEST_F(FacadeTest, TheFirstRunPublishesTheDefaultFilesAndKeepsTheControllersCopies)
{
    installDataFiles();
    // With both pages absent the controller has nothing to offer, so the values checked below can
    // only come from the installed default files.
    sim().markAbsent(kStatusPage);
    sim().markAbsent(kSettingsPage);
    EXPECT_EQ(facade().initNamespaces(true), 0) << logText();
    EXPECT_TRUE(logged("zqnuvschemafile: " + nuvtest::path("/opt/nuv/bin") + "/../data/NUV_Kyr10.json"));
    EXPECT_TRUE(
        logged("zqnuvsettingsschemafiles: " + nuvtest::path("/opt/nuv/bin") + "/../data/NUVSettings_Kyr10.json"));
    const Json::Value status = page(kStatusPage);
    EXPECT_EQ(status["Mode"], "autostage");
    EXPECT_EQ(status["@odata.type"], "#NUV.v6_6_0.NUV");
    EXPECT_EQ(page(kSettingsPage)["RequestStatus"], "Idle");
    // The controller's copies, with their etags, are the local documents now.
    EXPECT_EQ(local(kNUVData, "Mode"), "autostage");
    const std::string etag = nuvtest::parseJson(sim().resource(kStatusPage))["etag"].asString();
    EXPECT_FALSE(local(kNUVData, "etag").asString().empty());
    // The stored etag need only be a part of the controller's text, whatever surrounds it there.
    // The check before this one matters: an empty string is found in every text and would pass
    // here unnoticed.
    EXPECT_NE(etag.find(local(kNUVData, "etag").asString()), std::string::npos) << etag;
    EXPECT_EQ(page(kSettingsPage)["@odata.type"], "#NUVSettings.v6_6_0.NUVSettings");
    EXPECT_TRUE(documentExists(kInventory));
    QString read;
    EXPECT_EQ(s(facade().getZQNUVProviderType(read)), "#NUV.v6_6_0.NUV");
}

TEST_F(FacadeTest, WithoutDefaultFilesNothingIsRegisteredButTheControllersPagesAreKept)
{
    // Requests made during setup are dropped, so the zero counts below speak of initNamespaces
    // alone.
    newRequests();
    // The missing defaults make the result 1, yet the controller's pages are still copied
    // afterwards. A caller must not read the 1 as a sign that the local documents were left alone.
    EXPECT_EQ(facade().initNamespaces(true), 1);
    EXPECT_TRUE(
        logged("Failed to read initial values from " + nuvtest::path("/opt/nuv/bin") + "/../data/NUV_Kyr10.json"));
    const Json::Value requests = newRequests();
    EXPECT_EQ(count(requests, "POST", "/redfish/v1/Providers"), 0);
    EXPECT_EQ(count(requests, "PUT", kStatusPage), 0);
    // The seeded pages ("Mode" autodeploy) became the local documents.
    EXPECT_EQ(local(kNUVData, "Mode"), "autodeploy");
    EXPECT_EQ(local(kSettings, "RequestStatus"), "Idle");
}

TEST_F(FacadeTest, TheLegacyInterfaceReadsItsOwnSettingsDefaults)
{
    installDataFiles();
    // The second argument turns redfish off, and that alone changes the settings file from
    // NUVSettings_Kyr10.json to NUVSettings.json. The result of the call is not checked, as only
    // the choice of file matters here.
    rebuildFacade(false, false);
    (void)facade().initNamespaces(true);
    EXPECT_TRUE(logged("zqnuvsettingsschemafiles: " + nuvtest::path("/opt/nuv/bin") + "/../data/NUVSettings.json"))
        << logText();
}

TEST_F(FacadeTest, DefaultFilesMustHoldAJsonObject)
{
    const struct
    {
        const char* content;
        // Being valid JSON is not enough: "[1,2]" parses but is an array, so it gives 1 just like
        // broken or empty text.
        int rc;
    } rows[] = {{R"({"Mode":"autostage"})", 0}, {"[1,2]", 1}, {"{ broken", 1}, {"", 1}};
    const std::string file = nuvtest::path("/opt/nuv/data/defaults.json");
    nuvtest::makeDirs(nuvtest::path("/opt/nuv/data"));
    for (const auto& row : rows) {
        nuvtest::writeFile(file, row.content);
        CZQToolsNS object;
        EXPECT_EQ(CNUVMetadataInterface::readDefaults(q(file), object), row.rc) << row.content;
        // The class name must survive a refused file as well as a good one, so this is checked for
        // every row.
        EXPECT_EQ(s(object.className()), "CZQToolsNS");
    }
    CZQToolsNS object;
    EXPECT_EQ(CNUVMetadataInterface::readDefaults(q(file + ".missing"), object), 1);
    // The shipped files are read straight from the source tree, so a mistake in one of them shows
    // here without a controller being involved.
    for (const char* name : {"NUV_Kyr10.json", "NUVSettings_Kyr10.json", "NUVSettings.json"}) {
        CHIntent shipped;
        EXPECT_EQ(CNUVMetadataInterface::readDefaults(q(std::string(NUV_SOURCE_DIR "/data/") + name), shipped), 0)
            << name;
    }
}

TEST_F(FacadeTest, LaterRunsPublishTheLocalDocumentsWithoutTheirBookkeeping)
{
    installDataFiles();
    ASSERT_EQ(facade().syncFromRVXToDB(true, false), 0);
    // Three sources now differ in "Mode": the default file says autostage, the controller's page
    // autodeploy and the local document autodeployreboot. The value in the PUT below therefore
    // proves that the local document was published.
    ASSERT_EQ(store().setString(kNUVData, q("Mode"), q("autodeployreboot")), 0);
    newRequests();
    EXPECT_EQ(facade().initNamespaces(true), 0) << logText();
    const std::vector<Json::Value> puts = bodies("PUT", kStatusPage);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["Mode"], "autodeployreboot");
    // The etag and the sync mark belong to the local copy and must not travel to the controller
    // with the rest of the document.
    EXPECT_FALSE(puts[0].isMember("etag"));
    EXPECT_FALSE(puts[0].isMember("isWriteSynced"));
    // The page keeps the type that tells the controller reachable to the next command.
    EXPECT_EQ(puts[0]["@odata.type"], "#NUV.v6_6_0.NUV");
    EXPECT_EQ(page(kSettingsPage)["@odata.type"], "#NUVSettings.v6_6_0.NUVSettings");
    QString etag;
    EXPECT_EQ(s(facade().getZQNUVProviderType(etag, true)), "#NUV.v6_6_0.NUV");
}

TEST_F(FacadeTest, AnInvalidControllerPageMarksItsDocumentUnsynced)
{
    ASSERT_EQ(facade().syncFromRVXToDB(true, false), 0);
    // Both pages change before one sync, so that it shows two outcomes. The interval 1 is refused
    // and the local 60 stays, marked unsynced, while the new UriBaseline is still taken from the
    // settings page.
    patchPage(kStatusPage, R"({"PollingIntervalInMinutes":1})");
    patchPage(kSettingsPage, R"({"UriBaseline":"https://h/new.iso"})");
    // A process that has not read the page yet: the refused read leaves its copy empty.
    rebuildFacade();
    facade().syncFromRVXToDB(true, false);
    EXPECT_TRUE(logged("In SyncFromRVXToDB(): Unable to read ZQTOOLS NS, sync operation failed"));
    EXPECT_EQ(local(kNUVData, "isWriteSynced"), false);
    EXPECT_EQ(local(kNUVData, "PollingIntervalInMinutes"), 60);
    // The settings and the inventory are still taken.
    EXPECT_EQ(local(kSettings, "UriBaseline"), "https://h/new.iso");
    EXPECT_TRUE(documentExists(kInventory));
}

TEST_F(FacadeTest, AnUnreadAppliancePageIsUnsyncedUntilTheNextReadThatHasOne)
{
    // The high count keeps the fault in force if the read is repeated, so a retry cannot turn the
    // failure into a success.
    const char* const unreadFault =
        R"({"uri":"/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings*","method":"GET",
            "status":400,"count":100})";
    const struct
    {
        const char* name;
        bool hadCopy; // the document held a controller copy before the failed read
    } rows[] = {{"first read", false}, {"later read", true}};
    for (const auto& row : rows) {
        // Each row starts without a local document, otherwise the "first read" row would depend on
        // what ran before it.
        store().resetDocument(kTQData);
        sim().clearFaults();
        if (row.hadCopy) {
            seed(kBaselinePage, R"({"BaselineUri":"https://h/old.iso","InstallState":{"State":"Idle"}})");
            facade().syncFromRVXToDB(false, true);
            ASSERT_EQ(local(kTQData, "BaselineUri"), "https://h/old.iso") << row.name;
        }
        m_syslog.clear();
        fault(unreadFault);
        facade().syncFromRVXToDB(false, true);
        EXPECT_TRUE(logged("In SyncFromRVXToDB(): Unable to read TQ NS, sync operation failed")) << row.name;
        // A failed read marks the document unsynced whether or not it held a copy before.
        EXPECT_EQ(local(kTQData, "isWriteSynced"), false) << row.name;

        sim().clearFaults();
        seed(kBaselinePage, R"({"BaselineUri":"https://h/b.iso","InstallState":{"State":"Idle"}})");
        // The good read must win although the document is marked unsynced: in the "later read" row
        // h/b.iso replaces h/old.iso, and the mark is raised again. The facade's own getter has to
        // give the new value too, not just the file.
        facade().syncFromRVXToDB(false, true);
        EXPECT_TRUE(logged("In SyncFromRVXToDB(): Sync of TQ NS is successful")) << row.name;
        EXPECT_EQ(local(kTQData, "BaselineUri"), "https://h/b.iso") << row.name;
        EXPECT_EQ(local(kTQData, "isWriteSynced"), true) << row.name;
        EXPECT_EQ(s(facade().getString(NamespaceName::ZqServerSettings, q("BaselineUri"))), "https://h/b.iso");
    }

    // A refresh the store refuses is a failure, not a success.
    ASSERT_EQ(store().setBool(kTQData, q("isWriteSynced"), false), 0);
    m_syslog.clear();
    facade().syncFromRVXToDB(false, true);
    EXPECT_TRUE(logged("In SyncFromRVXToDB(): Unable to write TQ NS, DB operation failed"));
    EXPECT_FALSE(logged("In SyncFromRVXToDB(): Sync of TQ NS is successful"));
}

TEST_F(FacadeTest, DefaultsBornOfARefusedReadNeverOutrankTheControllersCopy)
{
    installDataFiles();
    // A string where a number belongs makes the page unreadable. No local document exists yet, so
    // one is made from defaults, with the interval 5, and marked unsynced.
    patchPage(kStatusPage, R"({"PollingIntervalInMinutes":"seven"})");
    facade().syncFromRVXToDB(true, false);
    EXPECT_TRUE(logged("In SyncFromRVXToDB(): Unable to read ZQTOOLS NS, sync operation failed"));
    ASSERT_EQ(local(kNUVData, "isWriteSynced"), false);
    ASSERT_EQ(local(kNUVData, "PollingIntervalInMinutes"), 5);

    // The next good read takes the controller's values instead of publishing the defaults.
    patchPage(kStatusPage, R"({"PollingIntervalInMinutes":7})");
    newRequests();
    // An unsynced document is otherwise published over the page, which here would put the default
    // 5 over the controller's 7. The copy born of defaults must be the exception: no PUT goes out,
    // and both sides end with 7.
    facade().syncFromRVXToDB(true, false);
    EXPECT_EQ(count(newRequests(), "PUT", kStatusPage), 0);
    EXPECT_EQ(page(kStatusPage)["PollingIntervalInMinutes"], 7);
    EXPECT_EQ(local(kNUVData, "PollingIntervalInMinutes"), 7);
    EXPECT_EQ(local(kNUVData, "isWriteSynced"), true);
    // A missing member also reads as false here, so the mark may be either cleared or removed.
    EXPECT_FALSE(local(kNUVData, "isDefaultCopy").asBool());

    // From now on an invalid page is answered with the local copy, as before.
    patchPage(kStatusPage, R"({"PollingIntervalInMinutes":1})");
    rebuildFacade();
    facade().syncFromRVXToDB(true, false);
    ASSERT_EQ(local(kNUVData, "isWriteSynced"), false);
    patchPage(kStatusPage, R"({"PollingIntervalInMinutes":9})");
    newRequests();
    facade().syncFromRVXToDB(true, false);
    EXPECT_EQ(count(newRequests(), "PUT", kStatusPage), 1);
    EXPECT_EQ(page(kStatusPage)["PollingIntervalInMinutes"], 7);
}

TEST_F(FacadeTest, AnInventoryTheControllerDoesNotGiveKeepsTheLocalOne)
{
    writeDocument(kInventory, R"({"ComponentInventory":[{"Name":"kept"}]})");
    fault(R"({"uri":"/redfish/v1/systems/1/zqnuv/systeminventory*","method":"GET","status":400,"count":100})");
    // Both arguments are false, yet the inventory is read: neither of them switches it off. Its
    // failure alone makes the result nonzero, and the local file keeps its entry.
    EXPECT_NE(facade().syncFromRVXToDB(false, false), 0);
    EXPECT_EQ(local(kInventory, "ComponentInventory")[0]["Name"], "kept");

    sim().clearFaults();
    seed(kInventoryPage, R"({"ComponentInventory":[{"Name":"controller"}]})");
    EXPECT_EQ(facade().syncFromRVXToDB(false, false), 0);
    EXPECT_EQ(local(kInventory, "ComponentInventory")[0]["Name"], "controller");
}

TEST_F(FacadeTest, ARefreshAloneWritesNoLocalDocument)
{
    setQueue("[]");
    EXPECT_EQ(facade().syncFromRVX(false, false, true, false), 0);
    EXPECT_TRUE(logged("Inside syncFromRVX"));
    // The first text is also the beginning of the second, so only the two checks together tell a
    // plain refresh from one that goes on to the local store.
    EXPECT_FALSE(logged("Inside syncFromRVXToDB"));
    for (const QString& name : {kNUVData, kSettings, kInventory, kTQData}) {
        EXPECT_FALSE(documentExists(name)) << s(name);
    }
}

TEST_F(FacadeTest, AProviderTypeReadThatFindsNoPageRepublishesOnce)
{
    installDataFiles();
    ASSERT_EQ(facade().syncFromRVXToDB(true, false), 0);
    // The type is put into the local document because the page is republished from there, and the
    // answer expected below has to come back with it.
    ASSERT_EQ(store().setString(kNUVData, q("@odata.type"), q("#NUV.v6_6_0.NUV")), 0);
    // The new objects remember no provider type from the sync above, so the getter has to ask the
    // controller and meets the fault.
    rebuildFacade();
    // Only GET is answered with 404, so the PUT that republishes the page still gets through. The
    // limited count lets a later read find the page again.
    fault(R"({"uri":"/redfish/v1/systems/1/zqnuv","method":"GET","status":404,"count":3})");
    newRequests();
    QString etag;
    EXPECT_EQ(s(facade().getZQNUVProviderType(etag)), "#NUV.v6_6_0.NUV");
    EXPECT_TRUE(logged("RetCode: 72"));
    EXPECT_EQ(count(newRequests(), "PUT", kStatusPage), 1);
}

TEST_F(FacadeTest, ResetNamespaceForgetsTheDocumentAndTheRead)
{
    ASSERT_EQ(facade().syncFromRVXToDB(true, false), 0);
    ASSERT_TRUE(documentExists(kSettings));
    facade().resetNamespace(NamespaceName::Settings);
    EXPECT_FALSE(documentExists(kSettings));
    newRequests();
    QString etag;
    (void)controllerSide().refreshNamespace(NamespaceName::Settings, etag, false);
    // The reset must drop what the controller side remembers as well as the file. One GET shows
    // that this refresh went to the controller and was not answered from an earlier read.
    EXPECT_EQ(count(newRequests(), "GET", kSettingsPage), 1);
}

TEST_F(FacadeTest, TheAppliancesRequestIsTakenAndItsChangeMidwaySettledWith17)
{
    seed(kBaselinePage, R"({"EnableOmbrixQueuedUpdates":true,"InstallType":"FirmwareOnly","BaselineUri":"None",
                            "InstallState":{"State":"Pending","MessageID":"m"}})");
    // The order matters from here on: syncFromRVX reads the appliance's request and names the
    // requestor on the status page, and syncTQToZQTools then leaves the request in the local
    // documents as Pending.
    ASSERT_EQ(facade().syncFromRVX(true, true, false, true), 0) << logText();
    EXPECT_EQ(page(kStatusPage)["OperationRequestor"], "ZQTrovane");
    EXPECT_EQ(facade().syncTQToZQTools(true), 0);
    EXPECT_EQ(local(kSettings, "RequestStatus"), "Pending");
    EXPECT_EQ(local(kNUVData, "OperationRequestor"), "ZQTrovane");

    // The program stages; meanwhile the appliance changes its request.
    EXPECT_EQ(facade().setString(NamespaceName::Settings, q("RequestStatus"), q("Staging")), 0);
    EXPECT_EQ(facade().syncZQToolsToTQ(false, false), 0);
    EXPECT_EQ(page(kBaselinePage)["InstallState"]["State"], "Staging");
    // The page is changed behind the facade's back. The sync before wrote Staging there, so the
    // next one finds Idle where it expects its own state, and gives 17 instead of writing over the
    // change.
    patchPage(kBaselinePage, R"({"InstallState":{"State":"Idle"}})");
    EXPECT_EQ(facade().syncZQToolsToTQ(false, false), 17);
    EXPECT_TRUE(logged("State mismatch in TQ detected"));
    EXPECT_TRUE(logged("Unable to sync ZQ Tools to TQ in Velmora mode in RVX"));
    // The mismatch ends the operation, and StageFailed must be recorded in the settings page, the
    // local settings and the local copy of the appliance's page alike. If one were missed, a later
    // sync would start from states that disagree.
    EXPECT_EQ(page(kSettingsPage)["RequestStatus"], "StageFailed");
    EXPECT_EQ(local(kSettings, "RequestStatus"), "StageFailed");
    EXPECT_EQ(local(kTQData, "InstallState")["State"], "StageFailed");
}

// Provider registration against the simulated controller: the provider, the pages in
// order, the registries and the schemas with the program's own data files; each failure
// point with its rollback; the recovery file and its replay; the provider search and
// deregistration.
#include "adaptertest.h"

#include "chintent.h"
#include "chintentjson.h"
#include "cnuvdata.h"
#include "cnuvsettingsdata.h"
#include "czqtoolsns.h"
#include "czqtoolssettingsns.h"
#include "czqtoolssysteminventoryns.h"
#include "jsontext.h"
#include "nuvtest.h"

#include <QDir>

#include <unistd.h>

using adaptertest::AdapterTest;
using adaptertest::OpenAdapter;
using adaptertest::q;

namespace {

// The resource paths here have no trailing slash, as the simulator's listing, seeding and fault
// patterns take them. The adapter's requests do carry one, so expected URIs append it.
const char kProviders[] = "/redfish/v1/Providers";
const char kStatus[] = "/redfish/v1/systems/1/zqnuv";
const char kSettings[] = "/redfish/v1/systems/1/zqnuv/settings";
const char kRegistryEn[] = "/redfish/v1/registrystore/registries/en/nuvreg.v6_6_0.nuvreg";
const char kRegistryJp[] = "/redfish/v1/registrystore/registries/jp/nuvreg.v6_6_0.nuvreg";
const char kSchemaStore[] = "/redfish/v1/schemastore";

// The uploads of a whole registration, in order.
const std::vector<std::string> kUploads = {
    std::string(kRegistryEn) + "/",
    std::string(kRegistryJp) + "/",
    "/redfish/v1/schemastore/jp/NUV.v6_6_0.json/",
    "/redfish/v1/schemastore/en/NUV.v6_6_0.json/",
    "/redfish/v1/schemastore/jp/NUVSettings.v6_6_0.json/",
    "/redfish/v1/schemastore/en/NUVSettings.v6_6_0.json/",
    "/redfish/v1/schemastore/jp/NUVTaskSettings.v6_6_0.json/",
    "/redfish/v1/schemastore/en/NUVTaskSettings.v6_6_0.json/",
    "/redfish/v1/schemastore/jp/NUVSystemInventory.v6_6_0.json/",
    "/redfish/v1/schemastore/en/NUVSystemInventory.v6_6_0.json/",
};

// Computed on each call, so nuvtest::path() runs inside a test and not during static
// initialisation.
std::string recoveryFile()
{
    return nuvtest::path("/opt/nuv/data/NUVRegisterSequence.json");
}

// SetUp() installs only the data files. The controller and the adapter come later, from start() or
// from the test itself, so a test can choose an undetectable controller or the host channel
// instead of the virtual NIC.
class Registration : public AdapterTest
{
protected:
    void SetUp() override
    {
        AdapterTest::SetUp();
        installDataFiles();
    }
    // The adapter is created after the controller and the account are there. The final
    // newRequests() drops whatever was logged up to then, so the first sent() of a test shows only
    // what the test caused.
    void start()
    {
        startVnic();
        addAppAccount();
        adapter = std::make_unique<OpenAdapter>();
        newRequests();
    }
    void TearDown() override
    {
        // The adapter is destroyed first, so its destructor still runs while the base fixture's
        // environment exists.
        adapter.reset();
        AdapterTest::TearDown();
    }
    // The program's data files beside the program, as an installation has them.
    static void installDataFiles()
    {
        const std::string data = nuvtest::path("/opt/nuv/data");
        nuvtest::makeDirs(data);
        // The adapter reports its recovery file as ../data/NUVRegisterSequence.json, a path that
        // resolves only from a directory beside data.
        nuvtest::makeDirs(nuvtest::path("/opt/nuv/bin"));
        const QDir source(q(nuvtest::sourceDir() + "/data"));
        // Only plain files directly in the source directory are copied. Calling this again puts
        // back a file that a test has changed or unlinked, which the failure table depends on.
        for (const QString& name : source.entryList(QDir::Files)) {
            nuvtest::writeFile(data + "/" + name.toStdString(), nuvtest::readFile(source.filePath(name).toStdString()));
        }
    }
    // The three pages are built anew for each call, so no page state carries over from an earlier
    // registration. What does carry over is the adapter's registered state, which makes an
    // unforced repeat return 0 without registering again.
    int registerProvider(bool force = false)
    {
        CZQToolsNS status{CNUVData()};
        CZQToolsSettingsNS settings{CNUVSettingsData()};
        CZQToolsSystemInventoryNS inventory;
        return adapter->registerProvider(status, settings, inventory, force);
    }
    // "METHOD URI" of each request since the last call, without logins and read-backs.
    std::vector<std::string> sent()
    {
        std::vector<std::string> out;
        for (const Json::Value& entry : newRequests()) {
            const std::string method = entry["method"].asString();
            // The filter compares "path" while the result uses "uri", which keeps the trailing
            // slash the expectations contain. Each session request is dropped whatever its method,
            // and so is each GET. Reading drains the log, so a bare sent() serves to discard
            // earlier requests.
            if (entry["path"].asString() != "/redfish/v1/SessionService/Sessions" && method != "GET") {
                out.push_back(method + " " + entry["uri"].asString());
            }
        }
        return out;
    }
    static std::vector<std::string> puts(const std::vector<std::string>& uris)
    {
        std::vector<std::string> out;
        for (const std::string& uri : uris) {
            out.push_back("PUT " + uri);
        }
        return out;
    }
    // The resource and everything below it, when there is one.
    void removeResource(const std::string& uri)
    {
        // The listing is by prefix and can return children or similarly named siblings, so the
        // exact comparison decides. A resource that is not there gets no delete command.
        const Json::Value listed = control(R"({"cmd":"list","prefix":")" + uri + R"("})");
        for (const Json::Value& present : listed["uris"]) {
            if (present.asString() == uri) {
                control(R"({"cmd":"delete","uri":")" + uri + R"("})");
            }
        }
    }
    // The members of the Providers collection (none before its first request).
    Json::Value providers()
    {
        // The prefix ends in a slash, so the collection itself is not listed and size() counts
        // what is below it.
        return nuvtest::parseJson(sim().control(R"({"cmd":"list","prefix":"/redfish/v1/Providers/"})"))["uris"];
    }
    // JsonCpp turns a missing RegisterSequence into 0, and the failure table uses 0 for "no file",
    // so a file without the key cannot match an expected step.
    static int recoveryValue()
    {
        return nuvtest::parseJson(nuvtest::readFile(recoveryFile()))["RegisterSequence"].asInt();
    }

    std::unique_ptr<OpenAdapter> adapter;
    // Passed to postProvider() and deregisterProvider(); the tests do not check what it holds
    // afterwards.
    QString etag;
};

// The left list is taken by value and extended, so a named list such as registries in the replay
// test stays unchanged and can be used in several rows.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST_F(Registration, ProviderPagesRegistriesAndSchemasInOrder)
{
    start();
    ASSERT_EQ(registerProvider(), 0);
    // The whole list is compared, so a retry, an extra write or a changed order fails the test.
    // The provider is posted before its pages, and the uploads come last.
    EXPECT_EQ(sent(), (std::vector<std::string>{"POST /redfish/v1/Providers/", "PUT /redfish/v1/systems/1/zqnuv/",
                                                "PUT /redfish/v1/systems/1/zqnuv/settings/",
                                                "PUT /redfish/v1/systems/1/zqnuv/systeminventory/",
                                                "PUT /redfish/v1/systems/1/zqnuv/tasksettings/"} +
                       puts(kUploads)));
    EXPECT_TRUE(adapter->isProviderRegistered());
    EXPECT_TRUE(logged("OMBRIX registration successful"));
    EXPECT_TRUE(logged("Namespace path=/redfish/v1/systems/1/zqnuv/"));

    // What landed: the provider with its resources, and the uploads as JSON.
    ASSERT_EQ(providers().size(), 1u);
    // The member URI is taken from the listing, so the test does not depend on the identifier the
    // controller gave the new provider.
    const Json::Value provider = nuvtest::parseJson(sim().resource(providers()[0].asString()))["body"];
    EXPECT_EQ(provider["Resources"][0]["href"].asString(), "/redfish/v1/systems/1/zqnuv/");
    EXPECT_EQ(nuvtest::parseJson(sim().resource(kRegistryJp))["body"]["Language"].asString(), "jp");
    EXPECT_EQ(
        nuvtest::parseJson(sim().resource(std::string(kSchemaStore) + "/en/NUVSettings.v6_6_0.json"))["body"]["title"]
            .asString(),
        "#NUVSettings.v6_6_0.NUVSettings");
    EXPECT_EQ(nuvtest::parseJson(sim().resource(kStatus))["body"]["ServiceVersion"].asString(), "6.6.0.0");
    EXPECT_EQ(nuvtest::parseJson(sim().resource(std::string(kStatus) + "/tasksettings"))["body"]["Id"].asString(),
              "tasksettings");

    // The uploads are gzip bodies with the program's provider header.
    sim().clearRequestLog();
    ASSERT_EQ(adapter->registerRegistries(), 0);
    // The raw log is used here because sent() would drop the headers. Entry 0 must already be the
    // English registry, so no login or other request may come ahead of it.
    const Json::Value uploads = newRequests();
    ASSERT_GE(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]["headers"]["Content-Encoding"].asString(), "gzip");
    EXPECT_EQ(uploads[0]["headers"]["X-DXLV-RVX-PROVIDER-ID"].asString(), "NUV-PROVIDER");
    // The body was sent as gzip but parses directly as JSON, so the simulator's log holds it
    // unpacked.
    EXPECT_EQ(nuvtest::parseJson(uploads[0]["body"].asString())["Language"].asString(), "en");

    // Registered: only a forced call registers again.
    EXPECT_EQ(registerProvider(), 0);
    EXPECT_EQ(sent(), std::vector<std::string>());
    EXPECT_EQ(registerProvider(true), 0);
    // One POST, four page PUTs and ten uploads make 15 requests, so a forced call repeats
    // everything and not just the uploads.
    EXPECT_EQ(sent().size(), 5 + kUploads.size());
    EXPECT_FALSE(nuvtest::exists(recoveryFile()));
}

// What remains after a failure depends on the rollback. If the DELETE works, the provider is gone
// and no recovery file is left. If it is refused, the provider stays and a recovery file records
// the step reached. The same call then tries the recovery: with registries also refused the file
// stays with its value, otherwise the uploads succeed and the file is removed again, though the
// result is still 18.
TEST_F(Registration, EachFailurePointEndsAsItShould)
{
    start();
    const std::string pages = "/redfish/v1/systems/1/zqnuv";
    const struct
    {
        const char* name;
        // Each entry is a simulator fault in JSON; a trailing * in its URI covers everything below
        // that path. Faults on the DELETE make the rollback fail, and faults on the registry store
        // keep the recovery from finishing at once.
        std::vector<std::string> faults;
        // Unlinks NUVTasksettings.json before the run, so this failure comes from a missing local
        // file and not from a refused request.
        bool noTaskSettingsFile;
        int rc;
        // Failures of the inventory page, the registries or the schemas are only logged: the
        // result is 0 and the provider counts as registered. Failures of the provider POST, the
        // status page, the settings page or the initial task settings end the registration.
        bool registered;
        int providersLeft;
        int recovery; // the value the file keeps, 0: no file afterwards
        const char* message;
    } rows[] = {
        {"provider post refused",
         {R"({"uri":"/redfish/v1/Providers","method":"POST","status":400})"},
         false,
         21,
         false,
         0,
         0,
         "Failed to register NUV as external provider"},
        {"status page refused, rolled back",
         {R"({"uri":")" + pages + R"(","method":"PUT","status":412})"},
         false,
         17,
         false,
         0,
         0,
         "NUV provider deregistered successfully"},
        {"settings page refused, provider stays, registries fail",
         {R"({"uri":")" + pages + R"(/settings","method":"PUT","status":400})",
          R"({"uri":"/redfish/v1/Providers/*","method":"DELETE","status":500})",
          R"({"uri":"/redfish/v1/registrystore/*","method":"PUT","status":500})"},
         false,
         18,
         false,
         1,
         4,
         "NUV Message Catalog registration failed"},
        {"settings page refused, provider stays, recovered at once",
         {R"({"uri":")" + pages + R"(/settings","method":"PUT","status":400})",
          R"({"uri":"/redfish/v1/Providers/*","method":"DELETE","status":500})"},
         false,
         18,
         false,
         1,
         0,
         "NUV Message Catalog or schema registration is success during recovery attempt"},
        {"no initial task settings, provider stays",
         {R"({"uri":"/redfish/v1/Providers/*","method":"DELETE","status":500})",
          R"({"uri":"/redfish/v1/registrystore/*","method":"PUT","status":500})"},
         true,
         18,
         false,
         1,
         2,
         "Failed to PUT values to /redfish/v1/registrystore/registries/en/nuvreg.v6_6_0.nuvreg/ registries"},
        {"inventory refused",
         {R"({"uri":")" + pages + R"(/systeminventory","method":"PUT","status":400})"},
         false,
         0,
         true,
         1,
         0,
         "Unable to PUT default value in zqnuv/systeminventory namespace"},
        {"registries refused",
         {R"({"uri":"/redfish/v1/registrystore/*","method":"PUT","status":500})"},
         false,
         0,
         true,
         1,
         0,
         "Failed to PUT values to /redfish/v1/registrystore/registries/en/nuvreg.v6_6_0.nuvreg/ registries"},
        {"schemas refused",
         {R"({"uri":"/redfish/v1/schemastore/*","method":"PUT","status":500})"},
         false,
         0,
         true,
         1,
         0,
         "Failed to PUT values to /redfish/v1/schemastore/en/NUV.v6_6_0.json/ schemas"},
    };
    for (const auto& row : rows) {
        sim().clearFaults();
        // All rows share one simulator, so a provider or page left by the row before would spoil
        // the providersLeft count.
        for (const std::string& uri : {std::string(kProviders), pages}) {
            removeResource(uri);
        }
        ::unlink(recoveryFile().c_str());
        // Restores the task settings file that an earlier row may have unlinked; it has to come
        // before the unlink for the current row.
        installDataFiles();
        if (row.noTaskSettingsFile) {
            ::unlink(nuvtest::path("/opt/nuv/data/NUVTasksettings.json").c_str());
        }
        for (const std::string& f : row.faults) {
            fault(f);
        }
        // Without this, a message logged by an earlier row could satisfy the check of a later one.
        m_syslog.clear();
        // A new adapter starts unregistered. One kept from a row that ended registered would skip
        // the registration and send nothing.
        adapter = std::make_unique<OpenAdapter>();
        EXPECT_EQ(registerProvider(), row.rc) << row.name;
        EXPECT_EQ(adapter->isProviderRegistered(), row.registered) << row.name;
        EXPECT_EQ(static_cast<int>(providers().size()), row.providersLeft) << row.name;
        EXPECT_EQ(nuvtest::exists(recoveryFile()), row.recovery != 0) << row.name;
        // The creation message is checked only where the file survives. In the row that recovers
        // at once, the file is already gone by now.
        if (row.recovery != 0) {
            EXPECT_EQ(recoveryValue(), row.recovery) << row.name;
            EXPECT_TRUE(logged("Recovery file " + recoveryFile() + " is created")) << row.name;
        }
        EXPECT_TRUE(logged(row.message)) << row.name << "\n" << logText();
    }
}

TEST_F(Registration, AControllerOfUnknownGenerationIsNotRegistered)
{
    startUndetectable();
    adapter = std::make_unique<OpenAdapter>();
    // The replay test shows that a 5 in this file leads to uploads and removal of the file. Its
    // survival here therefore shows that the controller type is checked before any recovery.
    nuvtest::writeFile(recoveryFile(), R"({"RegisterSequence":5})");
    EXPECT_EQ(registerProvider(), 1);
    EXPECT_TRUE(logged("ombrix type could not be detected. Provider registration skipped."));
    EXPECT_FALSE(adapter->isProviderRegistered());
    EXPECT_TRUE(nuvtest::exists(recoveryFile())) << "no recovery step either";
}

TEST_F(Registration, AnUnreadableProviderDescriptionIsNotPosted)
{
    start();
    // An empty file, text that is not JSON and a valid but empty object are all turned down, so
    // being parseable is not enough.
    for (const char* content : {"", "not json", "{}"}) {
        nuvtest::writeFile(nuvtest::path("/opt/nuv/data/NUVProvider_Kyr10.json"), content);
        EXPECT_EQ(adapter->postProvider(etag), 1) << content;
        // The result is 1 and nothing is sent, unlike the 21 of the failure table, where the
        // controller refuses a POST that was really made.
        EXPECT_EQ(registerProvider(), 1) << content;
        EXPECT_EQ(sent(), std::vector<std::string>()) << content;
        EXPECT_EQ(providers().size(), 0u);
    }
    EXPECT_TRUE(logged("Failed to register NUV as external provider"));
}

TEST_F(Registration, TheRecoveryFileIsReplayedByTheNextRegistration)
{
    start();
    // The adapter must be registered before the rows run. Each unforced call below then skips the
    // provider and its pages, and the only writes left are those of the replay.
    ASSERT_EQ(registerProvider(), 0);
    sent();
    const std::vector<std::string> registries = puts({kUploads[0], kUploads[1]});
    // Two iterators in the braces select the vector's range constructor, so this is everything
    // from index 2 on, the eight schema uploads. The braces one line up hold two strings and make
    // a plain list.
    const std::vector<std::string> schemas = puts({kUploads.begin() + 2, kUploads.end()});
    const struct
    {
        const char* name;
        const char* content;
        std::string fault;
        // The stored step selects the uploads: 5, 4 and 2 start with the registries and go on to
        // the schemas, 1 sends the schemas only. A file that cannot be parsed leads to no upload.
        std::vector<std::string> uploads;
        // A refused registry upload keeps the file and the schemas are not tried. A refused schema
        // upload ends the uploads too, but the file is removed.
        bool kept;
        const char* message;
    } rows[] = {
        {"status page step", R"({"RegisterSequence":5})", "", registries + schemas, false,
         "NUV Message Catalog or schema registration is success during recovery attempt"},
        {"task settings step", R"({"RegisterSequence":2})", "", registries + schemas, false, ""},
        {"schemas only", R"({"RegisterSequence":1})", "", schemas, false, ""},
        {"unreadable", "RegisterSequence=5", "", {}, true, "Failed to read from file ../data/NUVRegisterSequence.json"},
        {"registries refused", R"({"RegisterSequence":4})",
         R"({"uri":")" + std::string(kRegistryJp) + R"(","method":"PUT","status":500})", registries, true,
         "NUV Message Catalog registration failed"},
        {"schemas refused", R"({"RegisterSequence":4})",
         R"({"uri":"/redfish/v1/schemastore/jp/NUV.v6_6_0.json","method":"PUT","status":500})",
         registries + puts({kUploads[2]}), false,
         "Failed to PUT values to /redfish/v1/schemastore/en/NUV.v6_6_0.json/"},
    };
    for (const auto& row : rows) {
        sim().clearFaults();
        if (!row.fault.empty()) {
            fault(row.fault);
        }
        nuvtest::writeFile(recoveryFile(), row.content);
        m_syslog.clear();
        // The result is 0 even where the replay fails, because the provider itself is already
        // registered; the failure shows only in the log and in the recovery file.
        EXPECT_EQ(registerProvider(), 0) << row.name;
        EXPECT_EQ(sent(), row.uploads) << row.name;
        EXPECT_EQ(nuvtest::exists(recoveryFile()), row.kept) << row.name;
        EXPECT_TRUE(logged("NUV recovery file " + recoveryFile())) << row.name;
        EXPECT_TRUE(logged(row.message)) << row.name;
    }
}

TEST_F(Registration, TheProviderSearchAndDeregistration)
{
    start();
    // The resources text is pasted in unquoted, so callers have to pass a complete JSON array.
    const auto seedProvider = [this](const std::string& id, const std::string& resources) {
        sim().seed(std::string(kProviders) + "/" + id, R"({"Id":")" + id + R"(","Resources":)" + resources + "}");
    };
    sim().seed(kProviders, R"({"Name":"Providers","Members":[]})");
    // The appliance's provider, one with an untyped page link, then the program's.
    seedProvider("1", R"([{"href":"/x/"},{"href":"/redfish/v1/systems/1/ZQServerSettings/"}])");
    // This link has the right path but no Type, so the search must pass over it.
    seedProvider("2", R"([{"href":"/redfish/v1/systems/1/zqnuv/"}])");
    // The first link has a Type but points to the settings page, so it must not match. The second
    // differs from the program's path only in case and does match.
    seedProvider("3", R"([{"href":"/redfish/v1/systems/1/zqnuv/settings/","Type":"x"},)"
                      R"({"href":"/redfish/v1/systems/1/ZQNUV/","Type":"#NUV.v6_6_0.NUV"}])");
    seedProvider("4", R"([{"href":"/redfish/v1/systems/1/zqnuv/","Type":"later"}])");
    QString uri, link, type, appliance;
    ASSERT_EQ(adapter->findOwnProvider(uri, link, type, appliance), 0);
    // Provider 4 would match as well, so this also checks that the first match wins. The link
    // comes back in the controller's spelling, not in the program's.
    EXPECT_EQ(uri, QStringLiteral("/redfish/v1/Providers/3"));
    EXPECT_EQ(link, QStringLiteral("/redfish/v1/systems/1/ZQNUV/"));
    EXPECT_EQ(type, QStringLiteral("#NUV.v6_6_0.NUV"));
    // The appliance's link is accepted without a Type, unlike the program's own.
    EXPECT_EQ(appliance, QStringLiteral("/redfish/v1/systems/1/ZQServerSettings/"));
    // Drops the requests of the first search, so that the count below covers the second one alone.
    newRequests();
    ASSERT_EQ(adapter->findOwnProvider(uri, link, type, appliance), 0);
    EXPECT_EQ(count(newRequests(), "GET", std::string(kProviders) + "/4"), 0) << "the search ends when both are found";

    EXPECT_EQ(adapter->deregisterProvider(etag), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"DELETE /redfish/v1/Providers/3"});
    // Four providers were seeded and one is deleted. Provider 4 also carries a typed link, but a
    // single call removes only the provider the search returned.
    EXPECT_EQ(providers().size(), 3u);

    // Only untyped links left: nothing to delete.
    control(R"({"cmd":"delete","uri":"/redfish/v1/Providers/4"})");
    EXPECT_EQ(adapter->deregisterProvider(etag), 0);
    EXPECT_EQ(sent(), std::vector<std::string>());
    ASSERT_EQ(adapter->findOwnProvider(uri, link, type, appliance), 0);
    // The variable still held /redfish/v1/Providers/3 from the search before, so an empty value
    // shows that a search without a match clears it.
    EXPECT_TRUE(uri.isEmpty());

    // A member that cannot be read ends the search before the program's provider, and
    // the deregistration answers that failure rather than success.
    seedProvider("5", R"([{"href":"/redfish/v1/systems/1/zqnuv/","Type":"#NUV.v6_6_0.NUV"}])");
    // Providers 1 and 2 come before 5, so the walk fails at 2 and never gets to the one that would
    // match.
    fault(R"({"uri":"/redfish/v1/Providers/2","method":"GET","status":500})");
    EXPECT_EQ(adapter->findOwnProvider(uri, link, type, appliance), 18);
    EXPECT_EQ(adapter->deregisterProvider(etag), 18);
    EXPECT_EQ(sent(), std::vector<std::string>());
    // The fault on provider 2 has to go, so that the 72 can come only from the collection's own
    // 404.
    sim().clearFaults();
    fault(R"({"uri":"/redfish/v1/Providers","method":"GET","status":404})");
    EXPECT_EQ(adapter->deregisterProvider(etag), 72);
}

TEST_F(Registration, TheLegacyProvidersCollectionIsWalkedByItsLinks)
{
    start();
    // Constructed with false, this adapter reads /rest/v1 instead of /redfish/v1 and takes the
    // members from links.Member, by href. It is separate from the fixture's adapter.
    OpenAdapter legacy(false);
    sim().seed("/rest/v1/Providers", R"({"links":{"Member":[{"href":"/rest/v1/Providers/7"}]}})");
    // The link has no trailing slash here, while those in the Redfish test do; both forms are
    // recognised as the status page.
    sim().seed("/rest/v1/Providers/7", R"({"Resources":[{"href":"/rest/v1/systems/1/zqnuv","Type":"NUV.6.6.0"}]})");
    QString uri, link, type, appliance;
    ASSERT_EQ(legacy.findOwnProvider(uri, link, type, appliance), 0);
    EXPECT_EQ(uri, QStringLiteral("/rest/v1/Providers/7"));
    EXPECT_EQ(type, QStringLiteral("NUV.6.6.0"));
    // A collection without links counts as empty and not as an error: the result is 0 and the URI
    // from the first search is cleared.
    sim().seed("/rest/v1/Providers", R"({"Name":"no links"})");
    ASSERT_EQ(legacy.findOwnProvider(uri, link, type, appliance), 0);
    EXPECT_TRUE(uri.isEmpty());
}

TEST_F(Registration, SchemasGoToTheJapaneseStoreFirstAndStopAtTheFirstFailure)
{
    start();
    // This is the third schema upload. Both NUV files go through first, the refused PUT is logged
    // as the third request, and the five schemas after it are not sent.
    fault(R"({"uri":"/redfish/v1/schemastore/jp/NUVSettings.v6_6_0.json","method":"PUT","status":400})");
    EXPECT_EQ(adapter->registerSchemas(), 1) << "a refused gzip PUT gives no status code";
    EXPECT_EQ(sent(), puts({kUploads[2], kUploads[3], kUploads[4]})) << "no retries for an upload";
    EXPECT_TRUE(logged("Failed to register schema for /redfish/v1/schemastore/jp/NUVSettings.v6_6_0.json/"));

    ::unlink(nuvtest::path("/opt/nuv/data/NUVRegistryJP_Redfish_zipped.json_gz").c_str());
    // The English registry is uploaded before the Japanese file is found missing, so one PUT is
    // already out when the call fails.
    EXPECT_EQ(adapter->registerRegistries(), 1);
    EXPECT_EQ(sent(), puts({kUploads[0]}));

    // Without the request lock nothing is uploaded.
    ::close(adapter->m_lockfd);
    // With -1 the lock attempt fails cleanly; the old number could be reused by a later open and
    // then refer to some other file.
    adapter->m_lockfd = -1;
    EXPECT_EQ(adapter->registerSchemas(), 1);
    EXPECT_TRUE(logged("Unable to lock ombrixrest.lock"));
    EXPECT_EQ(sent(), std::vector<std::string>());
}

TEST_F(Registration, OverTheHostChannelTheUploadsLandAsWell)
{
    // start() is not used here, as it would bring up the virtual NIC. Where the channel cannot be
    // set up, the test is skipped and not failed.
    if (!startChannel(5, 3)) {
        GTEST_SKIP() << "no channel devices on this machine";
    }
    adapter = std::make_unique<OpenAdapter>();
    ASSERT_EQ(registerProvider(), 0);
    EXPECT_TRUE(adapter->isProviderRegistered());
    // This is the ninth of the ten uploads. Schemas stop at the first failure, so its presence
    // shows that the earlier schema uploads were accepted over the channel as well.
    EXPECT_EQ(nuvtest::parseJson(
                  sim().resource(std::string(kSchemaStore) + "/jp/NUVSystemInventory.v6_6_0.json"))["body"]["title"]
                  .asString(),
              "#NUVSystemInventory.v6_6_0.NUVSystemInventory");
    EXPECT_EQ(nuvtest::parseJson(sim().resource(kSettings))["body"]["RequestStatus"].asString(), "Idle");
}

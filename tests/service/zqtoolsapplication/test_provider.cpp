// The provider version check and the provider migration, run in the application driver
// against the simulated controller; the version rules and the backup choice in process.
#include "apptest.h"

#include "czqtoolsapplication.h"
#include "jsontext.h"
#include "loggedtest.h"
#include "nuvversion.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

using apptest::AppTest;

namespace {

// Serves both as the exact address of the collection and, in sent(), as a prefix, so a DELETE of
// "/redfish/v1/Providers/1" counts under it too.
const char kProviders[] = "/redfish/v1/Providers";
const char kOldType[] = "#NUV.v2_4_0.NUV";

// Builds the type string from the short version by turning its dots into underscores: a short
// version of "6.6.0" gives "#NUV.v6_6_0.NUV".
std::string thisVersionType()
{
    std::string word = NUV_VERSION_SHORT;
    for (char& c : word) {
        c = c == '.' ? '_' : c;
    }
    return "#NUV.v" + word + ".NUV";
}

// The ETag as the local store keeps it: without the weak mark and the quotes.
std::string bareEtag(std::string etag)
{
    // The weak mark has to go first: while it leads, the text starts with W and the quote test
    // below cannot match. W/"ab" becomes "ab" in quotes, then the bare ab.
    if (etag.rfind("W/", 0) == 0) {
        etag.erase(0, 2);
    }
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') {
        etag = etag.substr(1, etag.size() - 2);
    }
    return etag;
}

std::string upper(std::string text)
{
    for (char& c : text) {
        // The cast to unsigned char matters because toupper is undefined for negative values,
        // which a plain char can hold.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string jsonText(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    // An empty indentation makes the writer put the whole document on one line.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// Fixture for the runs of the driver's "syncprovider" operation. A test calls publish() to put
// controller and local documents in agreement, disturbs one thing (an ETag, a fault, a backup
// file), runs the operation, and then judges it by the requests sent, the driver's log and the
// documents left behind.
class ProviderVersion : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        // The rest of the shipped data files (provider description, registries, schemas).
        for (const auto& entry : std::filesystem::directory_iterator(nuvtest::sourceDir() + "/data")) {
            const std::string target = nuvtest::path("/opt/nuv/data/" + entry.path().filename().string());
            // Files already in place are kept; without this test copy_file would throw on an
            // existing target.
            if (!nuvtest::exists(target)) {
                std::filesystem::copy_file(entry.path(), target);
            }
        }
        sim().seed(kProviders, R"({"Name":"Providers","Members":[]})");
    }

    // The controller carries the program's pages of a provider of that type, and the
    // local documents are those pages with the controller's ETag (nothing to bring in step).
    void publish(const std::string& type, const Json::Value& members = Json::Value(Json::objectValue))
    {
        // The status page last: a write below it gives it a new ETag.
        sim().seed(std::string(kProviders) + "/1",
                   R"({"Id":"1","Resources":[{"href":"/redfish/v1/systems/1/zqnuv/","Type":")" + type + R"("}]})");
        Json::Value settings = nuvtest::parseJson(nuvtest::readFile(settingsDefaultsFile()));
        settings["OperationMode"] = m_operationMode;
        sim().seed(apptest::kSettingsPage, jsonText(settings));
        // The same settings go to the controller and to the local store, so the operation mode
        // reads alike on both sides.
        writeDocument("CNUVSettingsData", settings);
        Json::Value page = nuvtest::parseJson(nuvtest::readFile(programDefaultsFile()));
        // The type is written under both keys, so a reader of either one finds the same provider
        // version.
        page["@odata.type"] = type;
        page["Type"] = type;
        // The caller's members are applied after the defaults and the type, so they win over both.
        for (const std::string& name : members.getMemberNames()) {
            page[name] = members[name];
        }
        // Seeding returns the ETag the controller gave the page. The page is serialised before the
        // two assignments below, so "etag" and "isWriteSynced" end up in the local document only.
        const std::string etag = sim().seed(apptest::kStatusPage, jsonText(page));
        page["etag"] = bareEtag(etag);
        page["isWriteSynced"] = true;
        writeDocument("CNUVData", page);
    }

    // How many of the requests have that method and a path that starts with the prefix.
    static int sent(const Json::Value& requests, const std::string& method, const std::string& prefix)
    {
        int n = 0;
        for (const Json::Value& request : requests) {
            if (request["method"].asString() == method && request["path"].asString().rfind(prefix, 0) == 0) {
                ++n;
            }
        }
        return n;
    }

    // Read by publish(), so a test must set it before that call for the mode to reach the
    // settings.
    std::string m_operationMode = "Online";
};

} // namespace

TEST(ProviderVersionRules, VersionsBelow250AndTypesOfThisVersion)
{
    // The parts compare as numbers, not as text: 2.30.0 and 10.1 are not below 2.5.0, although a
    // text comparison would put them there. Empty or non-numeric versions count as below, and a
    // suffix such as "-12" does no harm.
    const struct
    {
        const char* version;
        bool below;
    } versions[] = {
        {"2.4.9", true},  {"1.9", true},     {"", true},          {"abc", true},   {"2.4", true},
        {"2.5.0", false}, {"2.30.0", false}, {"3.0.0-12", false}, {"10.1", false}, {"2.x.1", true},
    };
    for (const auto& row : versions) {
        EXPECT_EQ(CZQTOOLSApplication::isProviderVersionBelow250(QString::fromLatin1(row.version)), row.below)
            << row.version;
    }
    // Two spellings name this version: the full type with underscores, and "NUV." followed by the
    // dotted short version. An empty type is not this version.
    const struct
    {
        std::string type;
        bool thisVersion;
    } types[] = {
        {thisVersionType(), true},
        {"NUV." NUV_VERSION_SHORT, true},
        {"#NUV.v6_5_0.NUV", false},
        {"", false},
    };
    for (const auto& row : types) {
        EXPECT_EQ(CZQTOOLSApplication::isProviderOfThisVersion(QString::fromStdString(row.type)), row.thisVersion)
            << row.type;
    }
}

// The backup choice is a static method called in process, so its messages are read from the
// fixture's own captured log and not from a driver's.
class MigrationBackup : public nuvtest::LoggedTest
{
};

TEST_F(MigrationBackup, SelfUpdateBackupFirstThenByTheOldVersion)
{
    const std::string selfUpdate = nuvtest::path("/opt/nuv/tmp/backup_cfg_selfupdate.dat");
    const std::string oldBackup = nuvtest::path("/opt/nuv/tmp/backup_cfg.dat");
    const std::string settingsBackup = nuvtest::path("/opt/nuv/vital/backup_cfg.dat");
    // The order of choice: a self-update backup wins whatever the version; next comes the old
    // backup, but only for a version below 2.5.0; otherwise the settings backup's path is
    // returned, though this test never creates that file. In the first row 2.4.0 logs nothing,
    // because the version no longer matters once the self-update backup is found.
    const struct
    {
        bool selfUpdatePresent;
        bool oldPresent;
        const char* version;
        std::string expected;
        bool belowLogged;
    } rows[] = {
        {true, true, "2.4.0", selfUpdate, false},        {false, true, "2.4.0", oldBackup, true},
        {false, false, "2.4.0", settingsBackup, true},   {false, true, "2.30.0", settingsBackup, false},
        {false, true, "6.5.0.0", settingsBackup, false},
    };
    for (const auto& row : rows) {
        // The rows share one root, so files left by the previous row must go first; removing a
        // file that is not there is no error.
        std::filesystem::remove(selfUpdate);
        std::filesystem::remove(oldBackup);
        if (row.selfUpdatePresent) {
            nuvtest::writeFile(selfUpdate, "[<PollingIntervalInMinutes>]\n30\n");
        }
        if (row.oldPresent) {
            nuvtest::writeFile(oldBackup, "[<PollingIntervalInMinutes>]\n40\n");
        }
        // Rows two and three log the message that rows four and five must not show, so the log
        // starts empty for each row.
        m_syslog.clear();
        EXPECT_EQ(CZQTOOLSApplication::providerMigrationBackup(QString::fromLatin1(row.version)).toStdString(),
                  row.expected)
            << row.version << " " << row.selfUpdatePresent << row.oldPresent;
        EXPECT_EQ(logged("Provider version is lower than 250"), row.belowLogged) << row.version;
    }
}

TEST_F(ProviderVersion, AProviderOfThisVersionIsKeptAndRepublishedOnlyWhenOfflineWithoutQuentar)
{
    // The mode is matched without regard to case, as the "offline" row shows, and a set QUENTAR
    // suppresses the republishing that offline mode otherwise brings.
    const struct
    {
        const char* mode;
        const char* quentar;
        bool republished;
    } rows[] = {
        {"Online", nullptr, false},
        {"offline", nullptr, true},
        {"Offline", "1", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + (row.quentar != nullptr ? " QUENTAR" : ""));
        nuvtest::ScopedEnv quentar("QUENTAR", row.quentar);
        m_operationMode = row.mode;
        publish(thisVersionType());
        // Takes the requests made so far off the list, so the checks below see only what the
        // operation sent.
        newRequests();
        EXPECT_EQ(runOperation("syncprovider").result, 1);
        const Json::Value requests = newRequests();
        EXPECT_EQ(sent(requests, "DELETE", kProviders), 0);
        EXPECT_EQ(sent(requests, "PUT", apptest::kStatusPage) > 0, row.republished);
    }
    // The driver's log adds up over the rows, hence three lines for three runs. substr(6, 5) skips
    // the six characters of "#NUV.v" and takes the version word, such as 6_6_0.
    EXPECT_EQ(driverLogCount("The provider type from RVX is " + thisVersionType() + " and the zqnuvversion is " +
                             thisVersionType().substr(6, 5)),
              3);
}

TEST_F(ProviderVersion, DifferingEtagsBringTheLocalDocumentsInStep)
{
    // ETags are compared without regard to case, so the upper-case copy in the first row counts as
    // equal and nothing is fetched. An empty local ETag counts as different.
    const struct
    {
        const char* localEtag; // null: the controller's, in upper case
        const char* mode;
        bool synced;
    } rows[] = {
        {nullptr, "Online", false},
        {"W/\"other\"", "Online", true},
        {"", "Online", true},
        {"W/\"other\"", "Offline", false}, // the local documents lead offline
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.localEtag != nullptr ? row.localEtag : "(same)") + " " + row.mode);
        m_operationMode = row.mode;
        publish(thisVersionType());
        Json::Value local = document("CNUVData");
        local["etag"] = row.localEtag != nullptr ? std::string(row.localEtag) : upper(local["etag"].asString());
        // Works as a marker: 17 survives if the local document is left alone and disappears if the
        // controller's page replaces it. The result is 1 in both cases, so only this value tells
        // them apart.
        local["PollingIntervalInMinutes"] = 17; // a change the controller does not have
        writeDocument("CNUVData", local);
        EXPECT_EQ(runOperation("syncprovider").result, 1);
        EXPECT_EQ(document("CNUVData")["PollingIntervalInMinutes"].asInt() != 17, row.synced);
    }
}

TEST_F(ProviderVersion, AnUnreadableProviderTypeOnlyGuides)
{
    publish(kOldType);
    // Only reads of the status page fail, which is where the provider's type comes from.
    fault(R"({"uri":"/redfish/v1/systems/1/zqnuv","method":"GET","status":500})");
    newRequests();
    const apptest::DriverRun first = runOperation("syncprovider");
    EXPECT_EQ(first.result, 1) << first.out;
    EXPECT_EQ(driverLogCount("Could not read provider type from OMBRIX"), 1);
    const std::string guidance = "NUV application uses virtual NIC (VNIC) to communicate with Ombrix.";
    // Must be checked before the second run, since the log count carries on across runs; the 1
    // expected later then belongs to the run with the flag.
    EXPECT_EQ(driverLogCount(guidance), 0) << "only with the guidance flag";
    const apptest::DriverRun second = runOperation("syncprovider", "guidance");
    EXPECT_EQ(second.result, 1) << second.exitCode << second.out;
    EXPECT_EQ(driverLogCount(guidance), 1);
    EXPECT_EQ(sent(newRequests(), "DELETE", kProviders), 0) << "nothing is migrated";
}

TEST_F(ProviderVersion, AnOlderProviderIsReplacedAndItsSettingsTakenFromTheBackup)
{
    Json::Value old;
    old["ServiceVersion"] = "2.4.0";
    old["PollingIntervalInMinutes"] = 33;
    publish(kOldType, old);
    // With an old version below 2.5.0 and no self-update backup, this is the file the migration
    // picks. The old page holds 33 and the backup 40, so 33 at the end would mean that the old
    // document had survived.
    nuvtest::writeFile(nuvtest::path("/opt/nuv/tmp/backup_cfg.dat"), "[<PollingIntervalInMinutes>]\n40\n");
    newRequests();
    const apptest::DriverRun run = runOperation("syncprovider");
    EXPECT_EQ(run.exitCode, 0);
    const Json::Value requests = newRequests();
    EXPECT_EQ(count(requests, "DELETE", std::string(kProviders) + "/1"), 1);
    EXPECT_EQ(count(requests, "POST", kProviders), 1) << "registered anew";
    EXPECT_EQ(driverLogCount("Self Update flag on RVX is 0"), 1);
    EXPECT_EQ(driverLogCount("Successfully removed NUV external Provider"), 1);
    EXPECT_EQ(driverLogCount("Provider version is lower than 250"), 1);
    // The old version's documents went; the pages now carry this version.
    EXPECT_EQ(document("CNUVData")["ServiceVersion"].asString(), NUV_VERSION);
    EXPECT_NE(document("CNUVData")["PollingIntervalInMinutes"].asInt(), 33);
}

TEST_F(ProviderVersion, AFailedDeregistrationLeavesEverythingAsItWas)
{
    publish(kOldType);
    // Kept as raw text, so the comparison after the run notices any rewrite that changes the file,
    // not just changed settings.
    const std::string before = nuvtest::readFile(nuvtest::path("/opt/nuv/vital/CNUVData.json"));
    // Only DELETE fails, so the type can still be read and the migration gets as far as the
    // deregistration. That failure gives result 18 and ends the run before any import.
    fault(R"({"uri":"/redfish/v1/Providers/*","method":"DELETE","status":500})");
    const apptest::DriverRun run = runOperation("syncprovider");
    EXPECT_EQ(run.result, 18);
    EXPECT_EQ(driverLogCount("Failed to remove the NUV external Provider"), 1);
    EXPECT_EQ(nuvtest::readFile(nuvtest::path("/opt/nuv/vital/CNUVData.json")), before);
    EXPECT_EQ(driverLogCount("Importing settings from backup"), 0);
}

TEST_F(ProviderVersion, AfterASelfUpdateTheSelfUpdateFlagIsCleared)
{
    Json::Value old;
    // The flag sits on the old page and is read before that provider is deleted; afterwards it
    // must be false both in the local document and on the controller's page.
    old["IsSelfUpdate"] = true;
    publish(kOldType, old);
    const std::string backup = nuvtest::path("/opt/nuv/tmp/backup_cfg_selfupdate.dat");
    nuvtest::writeFile(backup, "[<PollingIntervalInMinutes>]\n30\n");
    newRequests();
    runOperation("syncprovider");
    EXPECT_EQ(driverLogCount("Self Update flag on RVX is 1"), 1);
    const Json::Value requests = newRequests();
    EXPECT_EQ(count(requests, "DELETE", std::string(kProviders) + "/1"), 1);
    EXPECT_FALSE(document("CNUVData")["IsSelfUpdate"].asBool());
    Json::Value page = nuvtest::parseJson(sim().resource(apptest::kStatusPage))["body"];
    // The body may come back as JSON text inside a string or as an object; the text form is parsed
    // once more so that the member lookup works for both.
    if (page.isString()) {
        page = nuvtest::parseJson(page.asString());
    }
    EXPECT_FALSE(page["IsSelfUpdate"].asBool());
    EXPECT_FALSE(driverLog().find("Provider version is lower than 250") != std::string::npos)
        << "the self-update's backup is taken, whatever the old version";
}

// The application object's own operations, each run in the application driver against
// the simulated controller and the host-tool stand-ins.
#include "apptest.h"

#include "chintent.h"
#include "cnuvombrixdetails.h"
#include "jsontext.h"
#include "nuvversion.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

using apptest::AppTest;

namespace {

// A credential record whose "isread" says whether the service has loaded it.
void writeCredentialRecord(bool isRead)
{
    CNUVOmbrixDetails record;
    record.setString(QStringLiteral("username"), QStringLiteral("admin"));
    record.setBool(QStringLiteral("isread"), isRead);
    // The assertion returns from this helper alone; the calling case is marked failed but goes on.
    ASSERT_TRUE(CNUVOmbrixDetails::writeRecord(record));
}

bool storedIsRead()
{
    const HSharedPtr record = CNUVOmbrixDetails::readRecord();
    bool found = false;
    return !record.isNull() && record->getBool(QStringLiteral("isread"), found);
}

std::string mtimeOf(const std::string& file)
{
    struct stat info = {};
    if (::stat(file.c_str(), &info) != 0) {
        return "missing";
    }
    // The nanoseconds are not padded, so the text serves for comparing equality, not for ordering.
    // The answer "missing" makes a file that appears or vanishes count as a change.
    return std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
}

} // namespace

// Each row stores a state and a credential record marked as read, asks the driver for a new state
// and reads both back. The stored text tells whether a write took place: from "Running" to
// "running" it keeps its capital. The record is judged apart from that, as "Stopped" over
// "Stopped" still clears the flag.
TEST_F(AppTest, ServiceStateIsWrittenOnlyWhenItChangesAndOnlyStoppedHandsTheCredentialsBack)
{
    struct Row
    {
        const char* stored;
        const char* state;
        const char* expected; // "ServiceState" afterwards
        bool isReadAfter;
    } rows[] = {
        {"Running", "running", "Running", true}, // equal without regard to case: no write
        {"Running", "Disabled", "Disabled", true},
        {"Running", "stopped", "stopped", true}, // only the exact text clears "isread"
        {"Running", "Stopped", "Stopped", false},
        {"Stopped", "Stopped", "Stopped", false}, // nothing to write, the record still handed back
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.stored) + " -> " + row.state);
        setStatus(Json::Value(Json::objectValue));
        Json::Value status;
        status["ServiceState"] = row.stored;
        setStatus(status);
        writeCredentialRecord(true);
        const apptest::DriverRun result = runOperation("setservicestate", row.state);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.result, 0);
        EXPECT_EQ(document("CNUVData")["ServiceState"].asString(), row.expected);
        EXPECT_EQ(storedIsRead(), row.isReadAfter);
    }
}

// A status of in progress gives 1 by itself, and "Failed" gives 0 though the other members would
// allow 1. With "None" it takes IsSelfUpdate, an installing request and a live process together;
// one row meets all three and the others each miss one.
TEST_F(AppTest, SelfUpdateInProgressByStatusOrByALiveUpdateManager)
{
    // The test's own process stands for the update manager, since it is sure to live while the
    // driver looks for it.
    const int alive = static_cast<int>(::getpid());
    struct Row
    {
        const char* name;
        const char* selfUpdateStatus;
        bool isSelfUpdate;
        const char* requestStatus;
        int updateManagerPid;
        int expected;
    } rows[] = {
        {"status in progress, any case", "inprogress", false, "Idle", 0, 1},
        {"status failed", "Failed", true, "Installing", alive, 0},
        {"no self-update", "None", false, "Installing", alive, 0},
        {"installing without an update manager", "None", true, "Installing", 0, 0},
        {"installing with a live update manager", "None", true, "installing", alive, 1},
        {"installing with a dead update manager", "None", true, "Installing", 999999999, 0},
        {"not installing", "None", true, "Staged", alive, 0},
    };
    // Each row sets the same four members, so nothing carries over from the row before. The pid
    // 999999999 lies above the largest that Linux allows, so no process can have it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json::Value status;
        status["SelfUpdateStatus"] = row.selfUpdateStatus;
        status["IsSelfUpdate"] = row.isSelfUpdate;
        status["ZQXUPPID"] = row.updateManagerPid;
        setStatus(status);
        Json::Value settings;
        settings["RequestStatus"] = row.requestStatus;
        setSettings(settings);
        EXPECT_EQ(runOperation("selfupdate").result, row.expected);
    }
}

TEST_F(AppTest, SelfUpdateOfATaskQueueRequestIsTheLiveUpdateManager)
{
    // In the table of the case above a request that is not installing gives 0; with this entry
    // queued and an administrator as requestor, a live pid gives 1 although the request is idle.
    control(R"({"cmd":"task-queue","entries":[{"Name":"fw","Command":"Install","State":"Pending"}]})");
    Json::Value status;
    status["SelfUpdateStatus"] = "None";
    status["IsSelfUpdate"] = true;
    status["OperationRequestor"] = "os administrator";
    status["ZQXUPPID"] = static_cast<int>(::getpid());
    setStatus(status);
    Json::Value settings;
    settings["RequestStatus"] = "Idle"; // the queue decides, not the request state
    setSettings(settings);
    EXPECT_EQ(runOperation("selfupdate").result, 1);
    status["ZQXUPPID"] = 0;
    setStatus(status);
    EXPECT_EQ(runOperation("selfupdate").result, 0);
}

// An answer of 1 takes three things: on-demand mode, a self-update marked in the local status and
// a controller page whose type names this version. The first row meets them with a mixed-case
// mode, and each later row breaks one.
TEST_F(AppTest, FirstStartAfterSelfUpdateWhenTheControllerCarriesThisVersion)
{
    // The type name carries the version with underscores: 1.2.3 would become 1_2_3.
    const std::string versionWord = [] {
        std::string word = NUV_VERSION_SHORT;
        for (char& c : word) {
            c = c == '.' ? '_' : c;
        }
        return word;
    }();
    // Asked before the case writes a status document, so the mode cannot be read: the answer is 0
    // and the fallback is logged once.
    EXPECT_EQ(runOperation("firststart").result, 0);
    EXPECT_EQ(driverLogCount("Mode value could not be retrieved. Setting the value to autostage."), 1);

    struct Row
    {
        const char* mode;
        bool isSelfUpdate;
        std::string providerType;
        int expected;
    } rows[] = {
        {"OnDemand", true, "#ZqNuv." + versionWord + ".ZqNuv", 1},
        {"ondemand", true, "#ZqNuv.6_5_0.ZqNuv", 0},
        {"autostage", true, "#ZqNuv." + versionWord + ".ZqNuv", 0},
        {"ondemand", false, "#ZqNuv." + versionWord + ".ZqNuv", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + " " + row.providerType);
        Json::Value status;
        status["Mode"] = row.mode;
        status["IsSelfUpdate"] = row.isSelfUpdate;
        setStatus(status);
        // The page is the local document just written plus the provider type, so the two sides
        // differ in that member alone.
        Json::Value page = document("CNUVData");
        page["@odata.type"] = row.providerType;
        Json::StreamWriterBuilder builder;
        sim().seed(apptest::kStatusPage, Json::writeString(builder, page));
        EXPECT_EQ(runOperation("firststart").result, row.expected);
    }
}

TEST_F(AppTest, SystemDetailsAreOneFramedEntryOrNothing)
{
    // Each row is 100 characters wide, so the logger's cut gives it a line of its own.
    const auto row = [](const std::string& text) { return text + std::string(99 - text.size(), ' ') + "|"; };
    // The host tool's one line is taken apart into a name row and a version row. The build number
    // must not follow the version, since row() expects nothing but padding up to the closing bar.
    nuvtest::sim::setState("rizere", "version", "RIzere ESXi 8.0.2 build-22380479");
    ASSERT_EQ(runOperation("details").exitCode, 0);
    const std::string log = driverLog();
    EXPECT_NE(log.find("OS and Ombrix details:"), std::string::npos) << log;
    EXPECT_NE(log.find(row("|          OS Name: RIzere ESXi")), std::string::npos) << log;
    EXPECT_NE(log.find(row("|          OS Version: 8.0.2")), std::string::npos) << log;
    EXPECT_NE(log.find(std::string(100, '-')), std::string::npos);
    // Over the virtual NIC the controller gives no firmware version: no controller rows.
    EXPECT_EQ(log.find("OMBRIX Type"), std::string::npos);

    // Neither the controller nor the host answers: not even the heading.
    nuvtest::sim::setState("rizere", "exit", "1");
    ASSERT_EQ(runOperation("details").exitCode, 0);
    // The log grows over both runs, so a count still at 1 means that the second run added no
    // heading.
    EXPECT_EQ(driverLogCount("OS and Ombrix details:"), 1);
}

// A generation-5 controller over the host channel, which tells its firmware version.
class ChannelAppTest : public AppTest
{
protected:
    // AppTest::SetUp calls this override, so the installed driver, the default documents and the
    // seeded pages stay the same and only the controller changes. A false answer skips the case.
    bool startController() override { return startChannel(5, 3); }
};

TEST_F(ChannelAppTest, SystemDetailsNameTheControllerAndItsFirmware)
{
    ASSERT_EQ(runOperation("details").exitCode, 0);
    // Pads to 99 characters and closes with a bar: a text of 31 gets 68 spaces. The text may not
    // exceed 99, or the unsigned difference would wrap and the string constructor throw.
    const auto row = [](const std::string& text) { return text + std::string(99 - text.size(), ' ') + "|"; };
    const std::string log = driverLog();
    EXPECT_NE(log.find(row("|          OMBRIX Type: Ombrix5")), std::string::npos) << log;
    EXPECT_NE(log.find(row("|          Firmware Version: 2.72")), std::string::npos) << log;
    EXPECT_NE(log.find(row("|          OS Name: RIzere ESXi")), std::string::npos) << log;
}

TEST_F(AppTest, MissingLocalDocumentsComeFromTheShippedDefaultsAndExistingOnesStay)
{
    Json::Value distinct = nuvtest::parseJson(nuvtest::readFile(programDefaultsFile()));
    // Differs from the 60 that SetUp wrote to the file and to the controller's page, so finding 77
    // later shows that the values came from the file as it is now.
    distinct["PollingIntervalInMinutes"] = 77;
    distinct["StagingDirectory"] = "/somewhere/else";
    Json::StreamWriterBuilder builder;
    nuvtest::writeFile(programDefaultsFile(), Json::writeString(builder, distinct));
    std::filesystem::remove(settingsDefaultsFile());

    ASSERT_EQ(runOperation("initdocuments").exitCode, 0);
    const Json::Value status = document("CNUVData");
    EXPECT_EQ(status["PollingIntervalInMinutes"].asInt(), 77);
    // The staging directory is the exception: the path from the defaults file gives way to one in
    // the program's work directory.
    EXPECT_EQ(status["StagingDirectory"].asString(), nuvtest::path("/opt/nuv/tmp/stagingdirectory"));
    EXPECT_EQ(driverLogCount("The NUV DB has been initialized with default Schema values"), 1);
    // Without its defaults file the settings document is not made here.
    EXPECT_EQ(driverLogCount("Could not get the HIntent content from schema file"), 1);
    EXPECT_TRUE(document("CNUVSettingsData").isNull());
    EXPECT_EQ(driverLogCount("initializing System Inventory Db"), 1);
    EXPECT_FALSE(document("CSystemInventory").isNull());

    // All three there: nothing is written and nothing logged.
    setSettings(Json::Value(Json::objectValue));
    const std::string before = mtimeOf(nuvtest::path("/opt/nuv/vital/CNUVData.json")) +
                               mtimeOf(nuvtest::path("/opt/nuv/vital/CNUVSettingsData.json")) +
                               mtimeOf(nuvtest::path("/opt/nuv/vital/CSystemInventory.json"));
    const std::string logBefore = driverLog();
    ASSERT_EQ(runOperation("initdocuments").exitCode, 0);
    EXPECT_EQ(mtimeOf(nuvtest::path("/opt/nuv/vital/CNUVData.json")) +
                  mtimeOf(nuvtest::path("/opt/nuv/vital/CNUVSettingsData.json")) +
                  mtimeOf(nuvtest::path("/opt/nuv/vital/CSystemInventory.json")),
              before);
    // Cutting at the old length leaves what the second run logged, which holds as long as log text
    // is appended at the end.
    const std::string added = driverLog().substr(logBefore.size());
    EXPECT_EQ(added.find("initialized"), std::string::npos) << added;
    EXPECT_EQ(added.find("initializing"), std::string::npos) << added;
}

TEST_F(AppTest, RecoveryRunsTheDeployFinishExecutorUnattended)
{
    const apptest::DriverRun result = runOperation("recover");
    // The exit status says that the driver carried out the operation; the operation's own answer
    // is the result, which is 1 here.
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(driverLogCount("In CZQTOOLSApplication::recoverInitialisation()"), 1);
    EXPECT_EQ(driverLogCount("Performing recovery of initialisation"), 1);
    // The executor's answer is the answer: without the recovery file the initialisation
    // is not complete.
    EXPECT_EQ(result.result, 1);
    EXPECT_EQ(driverLogCount("Performing the initialization related to installation"), 1);
    EXPECT_EQ(driverLogCount("update mode is detected as"), 0);
}

// The import answers 1 without a backup, after a failed import and when the backup is dropped, so
// the answer cannot tell these apart. The log count and the file's presence do.
TEST_F(AppTest, InstallersBackupGoesOnlyWhenImportedOrNotNeeded)
{
    const std::string backup = nuvtest::path("/opt/nuv/config/backup_cfg_installing.dat");
    // None there: nothing happens.
    EXPECT_EQ(runOperation("importinstalling").result, 1);
    EXPECT_FALSE(nuvtest::exists(backup));

    // The controller has no page of the program: the import runs, and when it fails the
    // settings stay in the backup for the next try.
    const std::string page = nuvtest::readFile(programDefaultsFile());
    sim().markAbsent(apptest::kStatusPage);
    nuvtest::writeFile(backup, "[<POLLINGINTERVALINMINUTES>]\n30\n", 0600);
    EXPECT_EQ(runOperation("importinstalling").result, 1);
    EXPECT_EQ(driverLogCount("Unable to import settings from backup"), 1);
    EXPECT_TRUE(nuvtest::exists(backup));

    // The controller carries the program's page again: the backup is not needed.
    sim().seed(apptest::kStatusPage, page);
    EXPECT_EQ(runOperation("importinstalling").result, 1);
    // The one entry is from the failed try above, because the log holds all the runs of the case.
    EXPECT_EQ(driverLogCount("Unable to import settings from backup"), 1) << "no second import";
    EXPECT_FALSE(nuvtest::exists(backup));
}

// The answer is 1 both without a file and after a failed import, so the file itself is checked: it
// must keep its name, neither removed nor given the ".imported" ending, for its settings to remain
// available.
TEST_F(AppTest, SelfUpdateBackupThatDidNotImportIsKept)
{
    const std::string backup = nuvtest::path("/opt/nuv/tmp/backup_cfg_selfupdate.dat");
    EXPECT_EQ(runOperation("importselfupdate").result, 1);
    nuvtest::writeFile(backup, "[<MODE>]\nautostage\n", 0600);
    EXPECT_EQ(runOperation("importselfupdate").result, 1);
    EXPECT_TRUE(nuvtest::exists(backup));
    EXPECT_FALSE(nuvtest::exists(backup + ".imported"));
}

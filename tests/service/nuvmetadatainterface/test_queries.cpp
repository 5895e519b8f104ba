// What the facade answers about the schedule, the queued-update mode, the controller and
// the staging directory, against the simulated controller and a local store in the root.
#include "facadetest.h"

#include "chintentjson.h"
#include "crvxadapter.h"
#include "cstagingpathrule.h"
#include "namespacename.h"

#include <QDir>

#include <algorithm>
#include <cctype>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using controllertest::kDateTime;
using controllertest::kInventoryPage;
using controllertest::kQueue;
using controllertest::kSettingsPage;
using controllertest::kStatusPage;
using facadetest::FacadeTest;
using facadetest::kNUVData;
using facadetest::kSettings;
using facadetest::q;
using facadetest::s;

namespace {

std::string withoutBlanks(std::string text)
{
    // The parameter is unsigned because std::isspace is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
               text.end());
    return text;
}

} // namespace

namespace facadetest {

// The log cuts long entries (paths below the case's root make them long) into trimmed
// pieces: compare without blanks.
class StagingFacadeTest : public FacadeTest
{
protected:
    bool loggedLong(const std::string& text) const
    {
        // Blanks are removed from both sides, so a match says nothing about spacing: a text with
        // two blanks in a row also matches an entry with one.
        return withoutBlanks(logText()).find(withoutBlanks(text)) != std::string::npos;
    }
    void storeStagingDirectory(const std::string& path)
    {
        Json::Value status(Json::objectValue);
        status["StagingDirectory"] = path;
        // The JSON writer does the escaping, so a path with quotes or backslashes still gives a
        // valid file. The whole document is replaced: StagingDirectory is its only member
        // afterwards.
        writeDocument(CJsonInterface::NUVDataDocument, Json::FastWriter().write(status));
    }
};

} // namespace facadetest

using facadetest::StagingFacadeTest;

TEST_F(FacadeTest, TheScheduleCodeIsTheLocalStoresNotTheControllerSides)
{
    EXPECT_EQ(facade().getScheduleStatus(), 1) << "before anything is set";
    // The two sides get different codes, 7 and 3, so the answer shows which of them the facade
    // asks.
    controllerSide().setScheduleStatus(7);
    store().setScheduleState(3);
    EXPECT_EQ(facade().getScheduleStatus(), 3);
    EXPECT_EQ(s(facade().getScheduleStatusDisplayText()), "Missed");
    EXPECT_FALSE(facade().isScheduleWaiting());
    store().setScheduleState(6);
    EXPECT_EQ(s(facade().getScheduleStatusDisplayText()), "Waiting");
    EXPECT_TRUE(facade().isScheduleWaiting());

    // The words need no store; codes outside the table are "Idle".
    for (const auto& row : {std::make_pair(3, "CouldNotHonor"), std::make_pair(7, "ScheduleDeployInProgress"),
                            std::make_pair(0, "Idle"), std::make_pair(9, "Idle"), std::make_pair(-1, "Idle")}) {
        EXPECT_EQ(s(CNUVMetadataInterface::scheduleStatusToString(row.first)), row.second) << row.first;
    }
}

TEST_F(FacadeTest, ScheduleOptionsAndTimeComeFromTheLocalSettings)
{
    EXPECT_EQ(s(facade().getScheduleOptions()), "StageImmediatelyAndRetryAtDeployTime") << "no document";
    EXPECT_EQ(s(facade().getScheduledDateTime()), "");
    EXPECT_TRUE(logged("Unable to read scheduled date-time from DB"));

    writeDocument(CJsonInterface::NUVSettingsDataDocument, R"({"RequestStatus":"Idle"})");
    EXPECT_EQ(s(facade().getScheduleOptions()), "StageImmediatelyAndRetryAtDeployTime") << "no Schedule";
    writeDocument(CJsonInterface::NUVSettingsDataDocument, R"({"Schedule":{"ScheduleStatus":"Idle"}})");
    // The default option stands in only while the whole Schedule is missing. Once a Schedule
    // exists, its missing ScheduleOptions gives an empty string and not the default.
    EXPECT_EQ(s(facade().getScheduleOptions()), "") << "a Schedule without options";

    // The calls without a document have logged the very message that must be absent below, so the
    // log is emptied first.
    m_syslog.clear();
    writeDocument(CJsonInterface::NUVSettingsDataDocument,
                  R"({"Schedule":{"ScheduleOptions":"StageAtDeployTime","DateTime":"2027-01-02T03:04:05Z"}})");
    EXPECT_EQ(s(facade().getScheduleOptions()), "StageAtDeployTime");
    EXPECT_EQ(s(facade().getScheduledDateTime()), "2027-01-02T03:04:05Z");
    EXPECT_FALSE(logged("Unable to read scheduled date-time from DB"));
}

TEST_F(FacadeTest, ControllerTimeAndOperationModeAreTheControllers)
{
    seed(kDateTime, R"({"Id":"DateTime","DateTime":"2026-12-27T03:04:05+00:00"})");
    EXPECT_EQ(s(facade().getCurrentControllerTime()), "2026-12-27T03:04:05+00:00");
    EXPECT_FALSE(logged("Unable to query current Ombrix time from DB"));
    // This fault is a successful answer with an empty DateTime. An empty time has to be reported
    // in the log like a failed query, although the request itself went well.
    fault(R"({"uri":"/redfish/v1/Managers/1/DateTime","method":"GET","status":200,"body":{"DateTime":""},"count":3})");
    EXPECT_EQ(s(facade().getCurrentControllerTime()), "");
    EXPECT_TRUE(logged("Unable to query current Ombrix time from DB"));

    // The page is patched without a sync, so the local settings know nothing of "Offline" and the
    // answer must come from the controller.
    patchPage(kSettingsPage, R"({"OperationMode":"Offline"})");
    EXPECT_EQ(s(facade().getOperationMode()), "Offline");
    EXPECT_TRUE(logged("operation mode: Offline"));
}

TEST_F(FacadeTest, QueuedUpdateStateIsTheControllerSidesLastCheck)
{
    // The getters only repeat what the last checkQueuedUpdateMode found. Before the first check
    // that is 85, with no active mode and no entries, whatever the controller holds.
    EXPECT_EQ(facade().getQueuedUpdateState(), 85) << "before any check";
    EXPECT_FALSE(facade().isQueuedUpdateActive());
    EXPECT_FALSE(facade().hasTaskQueueEntries());

    patchPage(kSettingsPage, R"({"EnableOmbrixQueuedUpdates":true,"MessageID":"StageComponent"})");
    setQueue(R"([{"State":"Pending","UpdatableBy":["RuntimeAgent"]}])");
    EXPECT_EQ(facade().checkQueuedUpdateMode(), 86);
    EXPECT_EQ(facade().getQueuedUpdateState(), 86);
    EXPECT_TRUE(facade().isQueuedUpdateActive());
    EXPECT_TRUE(facade().hasTaskQueueEntries());
    EXPECT_FALSE(logged("Unable to check update mode from RVX"));

    fault(std::string(R"({"uri":")") + kQueue + R"(","method":"GET","status":500,"count":10})");
    // A failed check replaces the remembered 86 with 1, so an earlier active state does not
    // outlive the failure. Code that asks isQueuedUpdateActive afterwards gets false.
    EXPECT_EQ(facade().checkQueuedUpdateMode(), 1);
    EXPECT_EQ(facade().getQueuedUpdateState(), 1);
    EXPECT_FALSE(facade().isQueuedUpdateActive());
    EXPECT_TRUE(logged("Unable to check update mode from RVX"));
}

TEST_F(FacadeTest, MessageIdsAreCollectedFromObjectsThatHaveOne)
{
    HIntentList list;
    for (const char* json : {R"({"MessageID":"StageComponent"})", R"({"MessageID":""})", R"({"Other":"x"})",
                             R"({"MessageID":"Deployed"})"}) {
        const HSharedPtr object = CHIntentJson::parseJson(q(json));
        ASSERT_FALSE(object.isNull()) << json;
        list << object;
    }
    // A null pointer in the list must be passed over, not followed. Of the five entries two are
    // left, in list order: the empty id, the object without one and the null drop out.
    list << HSharedPtr();
    EXPECT_EQ(CNUVMetadataInterface::collectMessageIds(list), QStringList({q("StageComponent"), q("Deployed")}));
    EXPECT_TRUE(CNUVMetadataInterface::collectMessageIds(HIntentList()).isEmpty());
}

TEST_F(FacadeTest, ClearingTheInventoryForgetsTheLocalOneEvenWhenTheControllerFails)
{
    for (bool controllerFails : {false, true}) {
        m_syslog.clear();
        // The page and the local file are filled again for each pass, because the first pass
        // clears both.
        seed(kInventoryPage, R"({"Name":"System Inventory","Devices":[{"Name":"NIC"}]})");
        writeDocument(CJsonInterface::SystemInventoryDocument, R"({"Devices":[{"Name":"NIC"}]})");
        if (controllerFails) {
            fault(std::string(R"({"uri":")") + kInventoryPage + R"(*","method":"PUT","status":500,"count":10})");
        }
        // The result is 1 whether or not the controller took the change, so it cannot tell the two
        // apart; the log entry does. The local file is gone in both cases.
        EXPECT_EQ(facade().clearSystemInventory(), 1) << controllerFails;
        EXPECT_FALSE(documentExists(CJsonInterface::SystemInventoryDocument)) << controllerFails;
        EXPECT_EQ(logged("Unable to clear System Inventory in RVX"), controllerFails);
        // After a failed PUT the page still has its Devices, so the expected value is the same
        // flag that set the fault.
        EXPECT_EQ(page(kInventoryPage).isMember("Devices"), controllerFails) << "the controller's copy";
        sim().clearFaults();
    }
}

TEST_F(StagingFacadeTest, TheStagingDirectoryPassesOnlyAbsoluteCleanAndAllowed)
{
    nuvtest::makeDirs(nuvtest::path("/vmfs/volumes/datastore1/stage"));
    const std::string existing = nuvtest::path("/vmfs/volumes/datastore1/stage");
    // A stored path may be written with or without the case's root, and both forms hand out the
    // path below the root. A well-formed path that does not exist fails too but is still handed
    // out, unlike a refused one. The words "not an absolute path" cover more than relative paths:
    // a trailing slash, a "." or ".." step and empty text get them as well, so the stored text
    // must already be in its clean form.
    const struct
    {
        std::string stored;
        bool passes;
        std::string handedOut; // empty: left untouched
        const char* logLine;
    } rows[] = {
        {existing, true, existing, nullptr},
        {"/vmfs/volumes/datastore1/stage", true, existing, nullptr},
        {nuvtest::path("/vmfs/volumes/datastore1/new"), false, nuvtest::path("/vmfs/volumes/datastore1/new"),
         "does not exist"},
        {existing + "/", false, "", "is not an absolute path"},
        {"stage", false, "", "is not an absolute path"},
        {"", false, "", "is not an absolute path"},
        {"/vmfs/volumes/datastore1/./stage", false, "", "is not an absolute path"},
        {"/vmfs/volumes/datastore1/x/../stage", false, "", "is not an absolute path"},
        {"/etc/stage", false, "", "is not allowed: /etc/stage lies inside /etc"},
        {nuvtest::path("/opt/nuv/vital"), false, "", "is not allowed: /opt/nuv/vital lies inside /opt/nuv/vital"},
        {"/tmp", false, "", "is not allowed: /tmp is a system directory"},
    };
    for (const auto& row : rows) {
        m_syslog.clear();
        storeStagingDirectory(row.stored);
        // The marker shows whether the call wrote to its argument. For a refused path it must
        // still be there, so a caller has to look at the result before using the path.
        QString path = q("untouched");
        EXPECT_EQ(facade().checkStagingDirectory(path), row.passes) << row.stored;
        EXPECT_EQ(s(path), row.handedOut.empty() ? "untouched" : row.handedOut) << row.stored;
        EXPECT_TRUE(loggedLong("Staging dir path is " + row.stored + " and absolute path of staging dir is "))
            << row.stored;
        if (row.logLine != nullptr) {
            EXPECT_TRUE(loggedLong(row.logLine)) << row.stored;
        }
    }

    m_syslog.clear();
    // A document without the member is a different case from one with an empty path: it gets its
    // own log entry, and the argument again stays as it was.
    writeDocument(CJsonInterface::NUVDataDocument, R"({"Mode":"autostage"})");
    QString path = q("untouched");
    EXPECT_FALSE(facade().checkStagingDirectory(path));
    EXPECT_EQ(s(path), "untouched");
    EXPECT_TRUE(logged("Staging dir path from zqnuv namespace could not be fetched"));
}

namespace {

// The local documents as the controller holds them, and a staging directory of a test.
class EnsureStaging : public StagingFacadeTest
{
protected:
    void SetUp() override
    {
        StagingFacadeTest::SetUp();
        installDataFiles();
        // The sync comes first because the tests compare the local documents with the pages, which
        // have to agree before anything is changed.
        ASSERT_EQ(facade().syncFromRVXToDB(true, false), 0) << logText();
        nuvtest::makeDirs(nuvtest::path("/vmfs/volumes/datastore1/stage"));
        // A plain file stands where a parent directory would be needed, so creating a directory
        // below it fails whatever rights the test runs with.
        nuvtest::writeFile(nuvtest::path("/vmfs/volumes/file"), "not a directory");
        // The link's own path looks allowed and only its target does not, so a check of the text
        // alone would let it pass.
        ASSERT_EQ(::symlink("/etc", nuvtest::path("/vmfs/volumes/toetc").c_str()), 0);
    }
    // The member in the local document and on the controller's page, which must agree.
    Json::Value both(const QString& document, const char* uri, const char* member)
    {
        const Json::Value value = local(document, member);
        EXPECT_EQ(value, page(uri)[member]) << member;
        return value;
    }
};

} // namespace

TEST_F(EnsureStaging, TheOutcomeIsRecordedAndOnlyItsOwnFailureMessageCleared)
{
    const std::string existing = nuvtest::path("/vmfs/volumes/datastore1/stage");
    const std::string missing = nuvtest::path("/vmfs/volumes/datastore1/new/stage");
    const std::string uncreatable = nuvtest::path("/vmfs/volumes/file/stage");
    const char* const failed = "StagingDirectoryValidationFailed";
    // A refused or uncreatable path puts the failure message in place of any other. A valid path
    // clears only that message, compared without regard to case, so
    // "stagingdirectoryvalidationfailed" becomes empty while "StageComponent" stays. A missing
    // directory counts as valid once it has been made. The gap in "path  is not valid" is where a
    // path would stand, but a refused one is not handed out.
    const struct
    {
        std::string stored;
        const char* messageBefore;
        bool valid;
        const char* messageAfter;
        std::vector<std::string> lines;
    } rows[] = {
        {"stage",
         "StageComponent",
         false,
         failed,
         {"Staging dir path stage is not an absolute path", "Staging dir path  is not valid"}},
        {existing + "/",
         "StageComponent",
         false,
         failed,
         {"Staging dir path " + existing + "/ is not an absolute path", "Staging dir path  is not valid"}},
        {missing, failed, true, "", {"Staging dir path " + missing + " does not exist"}},
        {existing, "stagingdirectoryvalidationfailed", true, "", {}},
        {existing, "StageComponent", true, "StageComponent", {}},
        {"/vmfs/volumes/datastore1/stage", failed, true, "", {}},
        {uncreatable, "StageComponent", false, failed, {"Creation of staging dir " + uncreatable + " failed"}},
        {"/etc/nuvstage",
         "StageComponent",
         false,
         failed,
         {"Staging dir path /etc/nuvstage is not allowed: /etc/nuvstage lies inside /etc",
          "Staging dir path  is not valid"}},
        {nuvtest::path("/vmfs/volumes/toetc/nuvstage"),
         "StageComponent",
         false,
         failed,
         {"leads to /etc/nuvstage, which lies inside /etc", "Staging dir path  is not valid"}},
    };
    for (const auto& row : rows) {
        m_syslog.clear();
        ASSERT_EQ(facade().setString(NamespaceName::Settings, q("MessageID"), q(row.messageBefore)), 0);
        // The flag starts as the opposite of the expected outcome, so a call that recorded nothing
        // would fail the check below.
        ASSERT_EQ(facade().setBool(NamespaceName::ZQNUV, q("IsStagingPathValid"), !row.valid), 0);
        // Only the local document gets the path, so ensureStagingDirectory has to work from there
        // and not from the controller's page.
        ASSERT_EQ(store().setString(kNUVData, q("StagingDirectory"), q(row.stored)), 0);

        facade().ensureStagingDirectory();
        EXPECT_EQ(both(kNUVData, kStatusPage, "IsStagingPathValid"), row.valid) << row.stored;
        EXPECT_EQ(both(kSettings, kSettingsPage, "MessageID"), row.messageAfter) << row.stored;
        for (const std::string& line : row.lines) {
            EXPECT_TRUE(loggedLong(line)) << row.stored << ": " << line;
        }
        if (row.valid) {
            // A stored path without the case's root must be mapped first, otherwise the check
            // would look at the machine's own /vmfs.
            EXPECT_TRUE(QDir(CStagingPathRule::hostPath(q(row.stored))).exists()) << row.stored;
        }
    }
    // The refusal of /etc/nuvstage has to come before any directory is made, so nothing may exist
    // at that place below the root.
    EXPECT_FALSE(nuvtest::exists(nuvtest::path("/etc/nuvstage")));
}

TEST_F(EnsureStaging, HostileNamesAreMadeAsTheyStandAndRunNothing)
{
    const std::string base = nuvtest::path("/vmfs/volumes/datastore1/");
    // Most of these names would create a file "pwned" if a shell ever read them. With "a;touch
    // pwned" it would make the directory "a" and then run touch; "-rf" would be taken for options
    // by a command. Made directly, each is just one odd directory name.
    for (const char* name : {"$(touch pwned)", "`touch pwned`", "a;touch pwned", "it's \"quoted\"", "line\ntouch pwned",
                             "-rf", "a b|touch pwned&"}) {
        const std::string path = base + name;
        ASSERT_EQ(store().setString(kNUVData, q("StagingDirectory"), q(path)), 0);
        facade().ensureStagingDirectory();
        struct stat info
        {
        };
        // The whole name is looked up byte for byte, line break and quotes included, so a
        // shortened or altered directory would not be found.
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << name;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << name;
        EXPECT_EQ(local(kNUVData, "IsStagingPathValid"), true) << name;
    }
    // A command run by accident would leave its file in the directory it ran in, so the likely
    // ones are searched: the case's root, the parent of the new directories and the test's current
    // directory.
    for (const std::string& dir : {nuvtest::root(), base, QDir::currentPath().toStdString()}) {
        EXPECT_FALSE(nuvtest::exists(dir + "/pwned")) << dir;
    }
}

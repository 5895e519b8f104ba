// "nuv -set" end to end over the virtual NIC: what the administrator reads, the exit
// status, the pages on the controller and the settings backup's bytes.
#include "golden.h"
#include "healthlogtexts.h"
#include "jsontext.h"
#include "nuvtest.h"
#include "statushost.h"

#include <QByteArray>

#include <gtest/gtest.h>

using reportingtest::kSettingsPage;
using reportingtest::kStatusPage;
using reportingtest::StatusHost;

namespace {

std::string goldenPath(const std::string& name)
{
    return "tests/service/configuration/golden/" + name;
}

// Goes through nuvtest::path, as the staging directories do, so the tests check and delete the
// same file the run under test writes.
std::string backupPath()
{
    return nuvtest::path("/opt/nuv/vital/backup_cfg.dat");
}

// Parses the controller's resource anew at each call and returns a copy of its "body" member. A
// value fetched before a run therefore never shows what the run changed; fetch again afterwards.
Json::Value body(const StatusHost& host, const char* page)
{
    return nuvtest::parseJson(host.sim().resource(page))["body"];
}

bool holds(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The pages' writes (whole pages, not the start-up's time stamps) that reached the controller since its request log was
// cleared.
int pageWrites(const StatusHost& host)
{
    int writes = 0;
    for (const Json::Value& entry : nuvtest::parseJson(host.sim().requestLog())) {
        // Both conditions are needed: a GET of the same page is no write, and a PUT outside
        // "/zqnuv" is not one of the pages meant here. The count starts at the last
        // clearRequestLog, so a caller clears the log just before the run it measures.
        if (entry["method"].asString() == "PUT" && holds(entry["path"].asString(), "/zqnuv")) {
            ++writes;
        }
    }
    return writes;
}

// The health log's texts, decoded.
std::string healthLog(const StatusHost& host)
{
    std::string texts;
    const Json::Value health = nuvtest::parseJson(host.sim().control(R"({"cmd":"healthlog"})"));
    for (const Json::Value& record : health["records"]) {
        // Decoding record by record puts a line break after each one, so a word cut as "ab" and
        // "cd" reads "ab\ncd" here and a search for "abcd" misses it. The texts appended at the
        // return cover that case. A text may thus appear twice, which suits searching but not
        // counting.
        texts += QByteArray::fromBase64(QByteArray::fromStdString(record["base64"].asString())).toStdString() + "\n";
    }
    return texts + nuvtest::healthLogTexts(health); // also a text cut between two records
}

} // namespace

TEST(SetCommand, EveryUserKeyInOneRunIsStoredToldAndBackedUp)
{
    StatusHost host;
    // The first argument seeds the Settings page, the second the program's status page.
    // RequestStatus starts at Idle, so the Pending expected below is the run's own doing.
    host.seedPages(R"({"RequestStatus":"Idle"})", R"({"Mode":"autostage","ServiceState":"Running"})");
    const auto run = host.host().run(
        {"-set", "pollingintervalinminutes=30", "mode=autostage", "stagingdirectory=/opt/nuv/tmp/s2",
         "force=rewrite,downgrade", "ignorewarnings=true", "optionalcomponents=snmp,wbem", "action=always",
         "rebootmessage=Maintenance", "rebootdelay=120", "baselineuri=https://depot.example/b1.iso", "savelogs=true",
         "stageretrycount=3", "tpmbypassflag=true", "installstageoccurredmode=None", "rebootallowed=yes",
         "enableombrixqueuedupdates=false"});
    EXPECT_EQ(run.exitCode, 0) << run.console << run.log;
    EXPECT_TRUE(nuvtest::matchesGolden(goldenPath("set-every-key.txt"), run.console));
    const Json::Value program = body(host, kStatusPage);
    const Json::Value settings = body(host, kSettingsPage);
    // asInt throws on a JSON string, so these reads also hold that "30" from the command line was
    // stored as a number and not as text.
    EXPECT_EQ(program["PollingIntervalInMinutes"].asInt(), 30);
    EXPECT_EQ(program["StagingDirectory"].asString(), "/opt/nuv/tmp/s2");
    EXPECT_EQ(settings["UriBaseline"].asString(), "https://depot.example/b1.iso");
    // No key names RequestStatus. It moves from Idle to Pending because a baseline address was
    // given, as the "idle, on demand" row of the last test shows with that key alone.
    EXPECT_EQ(settings["RequestStatus"].asString(), "Pending");
    // A missing member also reads as "", so this holds for an emptied version and for an absent
    // one.
    EXPECT_EQ(settings["UriBaselineVersion"].asString(), "");
    EXPECT_EQ(settings["RebootOptions"]["DelaySeconds"].asInt(), 120);
    // One force key carries a comma-separated list: "rewrite,downgrade" turns on these two options
    // and leaves FirmwareOnly off.
    EXPECT_TRUE(settings["InstallationOptions"]["Rewrite"].asBool());
    EXPECT_TRUE(settings["InstallationOptions"]["Downgrade"].asBool());
    EXPECT_FALSE(settings["InstallationOptions"]["FirmwareOnly"].asBool());
    // Given as "yes", while the other flags were given as "true": both spellings end as a JSON
    // true.
    EXPECT_TRUE(settings["RebootAllowed"].asBool());
    EXPECT_TRUE(settings["IgnoreWarnings"].asBool());
    EXPECT_TRUE(settings["TpmByPassFlag"].asBool());
    EXPECT_EQ(settings["StageRetryCount"].asInt(), 3);
    // The directory was not there before; the run makes it and leaves the marker file that later
    // lets the program delete it as its own.
    EXPECT_TRUE(nuvtest::exists(nuvtest::path("/opt/nuv/tmp/s2/.nuvstaging")));
    EXPECT_TRUE(nuvtest::matchesGolden(goldenPath("set-every-key-backup.dat"), nuvtest::readFile(backupPath())));
}

// Where "-set stagingdirectory" moves from and to, as an administrator meets it: the work
// directory is refused, somebody else's old directory is kept with its files, so is an
// empty one the program never marked, and the program's own old one goes.
TEST(SetCommand, TheStagingDirectoryMovesIntoAndDeletesOnlyTheProgramsOwn)
{
    // One host serves all rows, so directories outlive their row. The first and last rows both use
    // s1 as the old directory: the refusal must leave it, the later move must delete it.
    StatusHost host;
    const struct Row
    {
        const char* name;
        const char* old;
        // What decides over deletion is whether ".nuvstaging" is among these files. An empty list
        // stands for an empty directory without the marker, which is kept too.
        std::vector<std::string> oldFiles;
        const char* next;
        bool moved; // a refused directory is told, and the run fails
        const char* told;
        bool oldKept;
    } rows[] = {
        {"into the work directory",
         "/vmfs/volumes/datastore1/s1",
         {".nuvstaging"},
         "/opt/nuv/tmp",
         false,
         "Failed to set StagingDirectory: Target directory is not allowed",
         true},
        {"away from somebody else's",
         "/vmfs/volumes/datastore1/vm1",
         {"vm1.vmx", "vm1-flat.vmdk"},
         "/vmfs/volumes/datastore1/s2",
         true,
         "Failed to remove previous staging directory /vmfs/volumes/datastore1/vm1",
         true},
        {"away from an empty mount point it never marked",
         "/mnt/usb1",
         {},
         "/vmfs/volumes/datastore1/s4",
         true,
         "Failed to remove previous staging directory /mnt/usb1",
         true},
        {"away from the program's own",
         "/vmfs/volumes/datastore1/s1",
         {".nuvstaging", "a.rpm"},
         "/vmfs/volumes/datastore1/s3",
         true,
         "Previous staging directory /vmfs/volumes/datastore1/s1 deleted",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Made apart from the files, so that the row without files still has an old directory.
        nuvtest::makeDirs(nuvtest::path(row.old));
        for (const std::string& file : row.oldFiles) {
            nuvtest::writeFile(nuvtest::path(row.old) + "/" + file, "x");
        }
        // Sets the page back to this row's old directory; otherwise a row would start from where
        // the previous one moved to.
        host.seedPages(R"({"RequestStatus":"Idle"})", std::string(R"({"StagingDirectory":")") + row.old + "\"}");
        const auto run = host.host().run({"-set", std::string("stagingdirectory=") + row.next});
        // Only a refused target fails the run. An old directory that could not be removed is told
        // on the console, yet the move stands and the exit status is 0.
        EXPECT_EQ(run.exitCode, row.moved ? 0 : 1) << run.console;
        EXPECT_TRUE(holds(run.console, row.told)) << run.console;
        EXPECT_EQ(nuvtest::exists(nuvtest::path(row.old)), row.oldKept);
        // Checked file by file as well, since a directory that was kept but emptied would pass the
        // check above.
        for (const std::string& file : row.oldFiles) {
            EXPECT_EQ(nuvtest::exists(nuvtest::path(row.old) + "/" + file), row.oldKept) << file;
        }
        // After a refusal the page must still name the old directory, not the one asked for.
        EXPECT_EQ(body(host, kStatusPage)["StagingDirectory"].asString(), row.moved ? row.next : row.old);
        if (row.moved) {
            EXPECT_TRUE(nuvtest::exists(nuvtest::path(row.next) + "/.nuvstaging")) << "made, so the program's";
        }
    }
    EXPECT_TRUE(nuvtest::exists(nuvtest::path("/opt/nuv/tmp"))) << "the work directory is left as it is";
}

// A refusal is told; the keys beside it still go through, and their write answers for
// the run. A refusal alone is the answer.
TEST(SetCommand, ARefusedKeyIsToldAndWhatWasAcceptedStands)
{
    StatusHost host;
    struct Row
    {
        const char* name;
        std::vector<std::string> keys;
        const char* golden;
        // The second row expects 60, the value before any change, although the first row stored
        // 30: seedPages puts the page back between them.
        int interval;
        bool backup;
        int exitCode;
    };
    const Row rows[] = {
        {"a refused force beside an interval",
         {"force=rewrite", "pollingintervalinminutes=30"},
         "set-refused-force.txt",
         30,
         true,
         0},
        {"the only key refused", {"force=all"}, "set-refused-only.txt", 60, false, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The run meets a request in state Staging. In the first test, seeded Idle,
        // force=rewrite,downgrade is accepted.
        host.seedPages(R"({"RequestStatus":"Staging"})");
        (void)std::remove(backupPath().c_str());
        // Cleared after the seeding and right before the run, so that pageWrites counts this run's
        // writes only.
        host.sim().clearRequestLog();
        std::vector<std::string> arguments{"-set"};
        arguments.insert(arguments.end(), row.keys.begin(), row.keys.end());
        const auto run = host.host().run(arguments);
        // With a refused force beside an accepted interval the exit status is 0, because the write
        // succeeded; with force=all alone nothing is left to write and it is 1.
        EXPECT_EQ(run.exitCode, row.exitCode) << run.console;
        EXPECT_TRUE(nuvtest::matchesGolden(goldenPath(row.golden), run.console));
        EXPECT_EQ(body(host, kStatusPage)["PollingIntervalInMinutes"].asInt(), row.interval);
        EXPECT_EQ(nuvtest::exists(backupPath()), row.backup);
        if (!row.backup) {
            EXPECT_EQ(pageWrites(host), 0) << "nothing written";
        }
    }
}

// The baseline address is stored whole (the controller fetches the image with it) and
// shown only masked; the rules around it by state, queue and queued updates, in either
// order of the two keys (the requestor's rule is the executor cases': a one-shot run takes
// the requestor from the appliance's page).
TEST(SetCommand, TheBaselineAddressIsStoredWholeAndShownMasked)
{
    // Kept apart from the address so that the same text can be built into it and searched for in
    // each output.
    const std::string secret = "Pa55-w0rd";
    const std::string uri = "https://admin:" + secret + "@depot.example/b1.iso";
    struct Row
    {
        const char* name;
        const char* settings;
        const char* program;
        const char* queue; // the controller's update task queue
        std::vector<std::string> keys;
        int exitCode;
        const char* golden;
        // The word "uri" is a marker for the full address; other values, such as "None", are
        // compared as they stand.
        const char* stored; // "UriBaseline" afterwards: "uri" the one given
        bool queued;        // "EnableOmbrixQueuedUpdates" afterwards
        const char* status; // "RequestStatus" afterwards
    };
    // The last two rows give the same two keys in opposite order, and the later key wins. Flag
    // then address stores the address, turns the flag off and ends Pending; address then flag
    // leaves "None", the flag on and the request Idle.
    const Row rows[] = {
        {"idle, on demand",
         R"({"RequestStatus":"Idle"})",
         R"({"Mode":"ondemand"})",
         "[]",
         {"baselineuri=" + uri},
         0,
         "set-uri-idle.txt",
         "uri",
         false,
         "Pending"},
        {"pending",
         R"({"RequestStatus":"Pending","UriBaselineVersion":"2026.01"})",
         "{}",
         "[]",
         {"baselineuri=" + uri},
         0,
         "set-uri-pending.txt",
         "uri",
         false,
         "Pending"},
        {"queue entries",
         R"({"RequestStatus":"Idle","UriBaseline":"None"})",
         "{}",
         R"([{"Command":"ApplyUpdate","Filename":"b.fwpkg","State":"Pending"}])",
         {"baselineuri=" + uri},
         1,
         "set-uri-queue.txt",
         "None",
         false,
         "Idle"},
        {"after the queued flag",
         R"({"RequestStatus":"Idle","EnableOmbrixQueuedUpdates":false})",
         R"({"Mode":"ondemand"})",
         "[]",
         {"enableombrixqueuedupdates=true", "baselineuri=" + uri},
         0,
         "set-uri-after-queued.txt",
         "uri",
         false,
         "Pending"},
        {"before the queued flag",
         R"({"RequestStatus":"Idle","EnableOmbrixQueuedUpdates":false,"UriBaselineVersion":"2026.01"})",
         R"({"Mode":"ondemand"})",
         "[]",
         {"baselineuri=" + uri, "enableombrixqueuedupdates=true"},
         0,
         "set-uri-before-queued.txt",
         "None",
         true,
         "Idle"},
    };
    StatusHost host;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json::Value settings = nuvtest::parseJson(row.settings);
        // Rows that do not name the flag get false, so the page carries the member in each row and
        // the check after the run starts from a known value.
        settings["EnableOmbrixQueuedUpdates"] = settings.get("EnableOmbrixQueuedUpdates", false);
        host.seedPages(nuvtest::compactJson(settings), row.program);
        // Sent for each row, also when empty: the entry of the "queue entries" row is what gets an
        // address refused, and the rows after it need an empty queue.
        host.sim().control(std::string(R"({"cmd":"task-queue","entries":)") + row.queue + "}");
        std::vector<std::string> arguments{"-set"};
        arguments.insert(arguments.end(), row.keys.begin(), row.keys.end());
        const auto run = host.host().run(arguments);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.console;
        EXPECT_TRUE(nuvtest::matchesGolden(goldenPath(row.golden), run.console));
        settings = body(host, kSettingsPage);
        // The marker is wrapped in a std::string because comparing two char pointers would compare
        // addresses, not text.
        EXPECT_EQ(settings["UriBaseline"].asString(), row.stored == std::string("uri") ? uri : row.stored);
        EXPECT_EQ(settings["EnableOmbrixQueuedUpdates"].asBool(), row.queued);
        EXPECT_EQ(settings["RequestStatus"].asString(), row.status);
        std::string systemLog;
        for (const std::string& entry : run.systemLog) {
            systemLog += entry + "\n";
        }
        // The places an administrator or a log reader could see, and the backup file. The Settings
        // page is left out on purpose, since it has to hold the address with its password.
        for (const std::string& where :
             {run.console, run.log, systemLog, healthLog(host), nuvtest::readFile(backupPath())}) {
            EXPECT_FALSE(holds(where, secret)) << "the password shows in:\n" << where;
        }
    }
}

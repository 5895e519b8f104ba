// The configuration export in process, on the real facade over the simulated controller:
// the file's entries by the pages, the state block and the inventory export, the
// summary, and files that cannot be written.
#include "cexportconfigcommandexecutor.h"
#include "cglobal.h"
#include "facadetest.h"
#include "frozendirectory.h"
#include "jsontext.h"
#include "nuvtest.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using facadetest::q;
using facadetest::s;

namespace {

const char kSettingsBlock[] = "[<FORCE>]\nREWRITE,DOWNGRADE\n"
                              "[<ACTION>]\nAlways\n"
                              "[<REBOOTMESSAGE>]\nBye\n"
                              "[<REBOOTDELAY>]\n120\n"
                              "[<STAGINGDIRECTORY>]\n/opt/nuv/tmp/stagingdirectory\n"
                              "[<SAVELOGS>]\ntrue\n"
                              "[<TPMBYPASSFLAG>]\nfalse\n"
                              "[<POLLINGINTERVALINMINUTES>]\n30\n"
                              "[<IGNOREWARNINGS>]\nfalse\n"
                              "[<OPTIONALCOMPONENTS>]\nNone\n"
                              "[<MODE>]\nautostage\n"
                              "[<STAGERETRYCOUNT>]\n2\n"
                              "[<ENABLEOMBRIXQUEUEDUPDATES>]\nfalse\n"
                              "[<REBOOTALLOWED>]\ntrue\n";

const char kProgram[] = R"({"Mode":"autostage","PollingIntervalInMinutes":30,
  "StagingDirectory":"/opt/nuv/tmp/stagingdirectory","ServiceVersion":"6.6.0.0","IsSelfUpdate":false,
  "NUVCompName":"nuv-6.6.0","SelfUpdateStatus":"","OperationRequestor":"OS Administrator","ZQXUPPID":0,
  "Verify":"autoVerify"})";
const char kSettings[] = R"({"RequestStatus":"Idle","SaveLogs":true,"TpmByPassFlag":false,"IgnoreWarnings":false,
  "StageRetryCount":2,"EnableOmbrixQueuedUpdates":false,"RebootAllowed":true,"DirectDeploy":false,
  "UriBaseline":"https://admin:Pa55@depot.example/b1.iso","UriBaselineVersion":"2026.01",
  "InstallOrStageOccurredViaMode":"None","UpdateSubOperationAllowed":"Ignore",
  "InstallationOptions":{"Downgrade":true,"Rewrite":true,"FirmwareOnly":false,"SoftwareOnly":false},
  "OptionalComponents":{"WRM":false,"SNMP":false,"WBEM":false},
  "RebootOptions":{"Action":"Always","RebootMessage":"Bye","DelaySeconds":120}})";

class ExportExecutor : public facadetest::FacadeTest
{
protected:
    struct Outcome
    {
        int result = -1;
        std::string printed;
        std::string file;       // the file's bytes; empty when it is missing
        bool inventory = false; // the inventory export is in the staging directory
    };

    static std::string filePath() { return nuvtest::path("/opt/nuv/tmp/export.dat"); }
    static std::string inventoryPath()
    {
        return nuvtest::path("/opt/nuv/tmp/stagingdirectory/ExportedSystemInventoryData.json");
    }

    CExportConfigCommandExecutor* make(const std::string& path, bool backup, bool stateBlock, bool quiet = false)
    {
        HSharedPtr file(new CHIntent());
        file->setString(QStringLiteral("parameter_name"), QStringLiteral("FILENAME"));
        file->setString(QStringLiteral("parameter_value"), q(path));
        m_executor.reset(
            new CExportConfigCommandExecutor(false, quiet, backup, &facade(), HIntentList{file}, stateBlock));
        return m_executor.get();
    }

    Outcome run(const std::string& path, bool backup = false, bool stateBlock = false)
    {
        (void)std::remove(path.c_str());
        (void)std::remove(inventoryPath().c_str());
        CExportConfigCommandExecutor* executor = make(path, backup, stateBlock);
        Outcome outcome;
        outcome.printed = nuvtest::captureStdout([&] { outcome.result = executor->execute(); });
        outcome.file = nuvtest::exists(path) ? nuvtest::readFile(path) : std::string();
        outcome.inventory = nuvtest::exists(inventoryPath());
        return outcome;
    }

    std::unique_ptr<CExportConfigCommandExecutor> m_executor;
};

} // namespace

// The settings block in table order, what its entries hold, and which are left out.
TEST_F(ExportExecutor, TheFileHoldsTheSettingsBlockByThePages)
{
    struct Row
    {
        const char* name;
        const char* program; // merged into the pages
        std::string settings;
        std::string file;
        bool leftOut = false; // the console names the REBOOTMESSAGE entry as left out
    };
    const std::string block = kSettingsBlock;
    // The block with these parts replaced (an empty replacement leaves the part out).
    const auto edited = [&block](std::initializer_list<std::pair<std::string, std::string>> edits) {
        std::string text = block;
        for (const auto& edit : edits) {
            text.replace(text.find(edit.first), edit.first.size(), edit.second);
        }
        return text;
    };
    const auto reboot = [](const char* message) {
        return std::string(R"({"RebootOptions":{"Action":"Always","RebootMessage":")") + message +
               R"(","DelaySeconds":120}})";
    };
    const Row rows[] = {
        {"fourteen entries", "{}", "{}", block},
        {"an old service has no staging entry", R"({"ServiceVersion":"2.3.5.12"})", "{}",
         edited({{"[<STAGINGDIRECTORY>]\n/opt/nuv/tmp/stagingdirectory\n", ""}})},
        {"no force option set", "{}",
         R"({"InstallationOptions":{"Downgrade":false,"Rewrite":false,"FirmwareOnly":false,"SoftwareOnly":false}})",
         edited({{"REWRITE,DOWNGRADE", "None"}})},
        {"every component", "{}", R"({"OptionalComponents":{"SNMP":true,"WBEM":true,"WRM":true}})",
         edited({{"[<OPTIONALCOMPONENTS>]\nNone", "[<OPTIONALCOMPONENTS>]\nWRM,SNMP,WBEM"}})},
        // A line break would make the reader take a second value and refuse the file.
        {"a message with a line break", "{}", reboot("Save\\r\\nyour work"), edited({{"Bye", "Save  your work"}})},
        {"a message the reader would take for a comment", "{}", reboot("# later"),
         edited({{"[<REBOOTMESSAGE>]\nBye\n", ""}}), true},
        {"a message the reader would take for a key", "{}", reboot(" [<MODE>] "),
         edited({{"[<REBOOTMESSAGE>]\nBye\n", ""}}), true},
    };
    const std::string leftOut = "The REBOOTMESSAGE entry is left out of the configuration file: its value reads as "
                                "a comment or a key line\nExported to " +
                                filePath() + " successfully\n";
    const nuvtest::ScopedUmask mask(027);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start(kProgram, kSettings);
        start(row.program, row.settings);
        const Outcome outcome = run(filePath());
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.file, row.file);
        EXPECT_FALSE(outcome.inventory);
        struct stat info = {};
        EXPECT_TRUE(::stat(filePath().c_str(), &info) == 0 && (info.st_mode & 0777) == 0640)
            << "a text file as the umask gives it: it holds no secret";
        EXPECT_EQ(outcome.printed.find(leftOut) != std::string::npos, row.leftOut) << outcome.printed;
    }
    EXPECT_TRUE(logged("The REBOOTMESSAGE entry is left out of the configuration file")) << logText();
    EXPECT_TRUE(logged("[ERROR]") && logged("REBOOTMESSAGE")) << logText();
}

// The state block comes first for a self-update's backups and for a user export during a
// self-update; the settings backup written then has neither it nor the inventory file.
TEST_F(ExportExecutor, TheStateBlockAndTheInventoryGoWithASelfUpdate)
{
    const std::string stateBlock = "[<ISSELFUPDATE>]\ntrue\n"
                                   "[<NUVCOMPNAME>]\nnuv-6.6.0\n"
                                   "[<SELFUPDATESTATUS>]\n\n"
                                   "[<OPERATIONREQUESTOR>]\nOS Administrator\n"
                                   "[<ZQXUPPID>]\n0\n"
                                   "[<REQUESTSTATUS>]\nIdle\n"
                                   "[<BASELINEVERSION>]\n2026.01\n"
                                   "[<BASELINEURI>]\nhttps://<********>depot.example/b1.iso\n"
                                   "[<INSTALLSTAGEOCCURREDMODE>]\nNone\n"
                                   "[<VERIFY>]\nautoVerify\n";
    const std::string subOperation = "[<UPDATESUBOPERATIONALLOWED>]\nIgnore\n";
    const std::string directDeploy = "[<DirectDeploy>]\nfalse\n";
    struct Row
    {
        const char* name;
        const char* version;
        bool selfUpdate;
        bool backup;
        bool stateBlockFlag;
        bool withState;
        bool withSubOperation;
    };
    const Row rows[] = {
        {"a user export during a self-update", "6.6.0.0", true, false, false, true, true},
        {"the settings backup then", "6.6.0.0", true, true, false, false, false},
        {"the self-update's backup", "2.6.0.0", false, true, true, true, true},
        {"an older service", "2.5.0.0", true, false, false, true, false},
        {"a user export otherwise", "6.6.0.0", false, false, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start(kProgram, kSettings);
        start(std::string(R"({"IsSelfUpdate":)") + (row.selfUpdate ? "true" : "false") + R"(,"ServiceVersion":")" +
                  row.version + "\"}",
              "{}");
        nuvtest::makeDirs(nuvtest::path("/opt/nuv/tmp/stagingdirectory"));
        const Outcome outcome = run(filePath(), row.backup, row.stateBlockFlag);
        EXPECT_EQ(outcome.result, 0);
        std::string expected = row.withState ? stateBlock : std::string();
        if (row.withState) {
            if (!row.selfUpdate) {
                expected.replace(expected.find("true"), 4, "false");
            }
            expected += (row.withSubOperation ? subOperation : std::string()) + directDeploy;
        }
        EXPECT_EQ(outcome.file, expected + kSettingsBlock);
        EXPECT_EQ(outcome.inventory, row.withState);
        if (outcome.inventory) {
            const Json::Value inventory = nuvtest::parseJson(nuvtest::readFile(inventoryPath()));
            EXPECT_TRUE(inventory.isObject());
            EXPECT_FALSE(inventory.isMember("@odata.type"));
            EXPECT_FALSE(inventory.isMember("Type"));
        }
        EXPECT_EQ(outcome.file.find("Pa55"), std::string::npos) << "the password never goes into the file";
    }
}

// What the export tells, where it writes without a name, and what it answers when it
// cannot write the file or the inventory.
TEST_F(ExportExecutor, TheSummaryTheDefaultNameAndTheFailures)
{
    start(kProgram, kSettings);
    Outcome outcome = run(filePath());
    const auto row = [](const std::string& label, const std::string& value) {
        return QStringLiteral("%1:  %2\n")
            .arg(q(label).leftJustified(50, QLatin1Char('.')), q(value).leftJustified(50, QLatin1Char(' ')))
            .toStdString();
    };
    const std::string summary =
        "Exporting configuration setting to " + filePath() + "\n" + row("ForceOptions", "REWRITE,DOWNGRADE") +
        row("RebootAction", "Always") + row("RebootMessage", "Bye") + row("RebootDelay", "120") +
        row("StagingDirectory", "/opt/nuv/tmp/stagingdirectory") + row("SaveLogs", "true") +
        row("TpmByPassFlag", "false") + row("PollingIntervalInMinutes", "30") + row("IgnoreWarnings", "false") +
        row("OptionalComponents", "None") + row("Mode", "autostage") + row("StageRetryCount", "2") +
        row("EnableOmbrixQueuedUpdates", "false") + row("RebootAllowed", "true") + "\nExported to " + filePath() +
        " successfully\n";
    EXPECT_EQ(outcome.printed, summary);

    // No name: the program's directory, stamped with the local date and time.
    HIntentList unnamed{HSharedPtr(new CHIntent())};
    unnamed.first()->setString(QStringLiteral("parameter_name"), QStringLiteral("FILENAME"));
    unnamed.first()->setString(QStringLiteral("parameter_value"), QString());
    gProgramDirectory = QDir(q(nuvtest::path("/opt/nuv/bin")));
    CExportConfigCommandExecutor plain(false, false, false, &facade(), unnamed, false);
    int result = -1;
    const std::string printed = nuvtest::captureStdout([&] { result = plain.execute(); });
    EXPECT_EQ(result, 0);
    const QRegularExpression pattern(
        QStringLiteral("Exported to (%1/NuvarroToolsConfiguration_\\d\\d-\\d\\d-\\d{4}_\\d\\d-\\d\\d-\\d\\d\\.dat) "
                       "successfully\n$")
            .arg(QRegularExpression::escape(q(nuvtest::path("/opt/nuv/bin")))));
    const QRegularExpressionMatch match = pattern.match(q(printed));
    ASSERT_TRUE(match.hasMatch()) << printed;
    EXPECT_EQ(nuvtest::readFile(s(match.captured(1))), kSettingsBlock);
    gProgramDirectory = QDir();

    // A file that cannot be written: 1 and no summary; the inventory export is still due.
    start(R"({"IsSelfUpdate":true})", "{}");
    nuvtest::makeDirs(nuvtest::path("/opt/nuv/tmp/stagingdirectory"));
    m_syslog.clear();
    outcome = run(nuvtest::path("/opt/nuv/tmp/no-such-directory/export.dat"));
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.printed, "Failed to export: Unable to create " +
                                   nuvtest::path("/opt/nuv/tmp/no-such-directory/export.dat") + " file\n");
    EXPECT_TRUE(outcome.inventory);
    EXPECT_TRUE(logged("Successfully exported system inventory content")) << logText();

    // A missing staging directory fails only the inventory export.
    (void)QDir(q(nuvtest::path("/opt/nuv/tmp/stagingdirectory"))).removeRecursively();
    m_syslog.clear();
    outcome = run(filePath());
    EXPECT_EQ(outcome.result, 0);
    EXPECT_FALSE(outcome.inventory);
    EXPECT_TRUE(logged("Staging Directory /opt/nuv/tmp/stagingdirectory does not exists; system inventory export "
                       "failed") &&
                logged("Failed to export system inventory content"))
        << logText();
}

// The file an administrator names is written where it is: through a link, keeping its
// mode, a new one with the mode the umask gives. The program's own backup is replaced, a
// link in its place included, and never followed; it is readable by root only whatever
// the umask.
TEST_F(ExportExecutor, ANamedFileIsWrittenWhereItIsABackupReplaced)
{
    const std::string named = filePath();
    const std::string elsewhere = nuvtest::path("/home/admin/nuv.cfg");
    struct Row
    {
        const char* name;
        bool backup;
        const char* target;  // what the path is: "file", "link", "dangling" or "none"
        mode_t mode;         // of the file there before, or of the link's target
        mode_t expectedMode; // of the file written
        bool throughLink;    // the content went to the link's target, the link stays
    };
    const Row rows[] = {
        {"an existing file keeps its mode", false, "file", 0644, 0644, false},
        {"a link: its target is written", false, "link", 0640, 0640, true},
        {"a link to nothing yet: the target is made", false, "dangling", 0, 0640, true},
        {"a new file", false, "none", 0, 0640, false},
        {"a new backup", true, "none", 0, 0600, false},
        {"the backup replaces a link in its place", true, "link", 0644, 0600, false},
        {"the backup replaces a file, readable by root only", true, "file", 0644, 0600, false},
    };
    start(kProgram, kSettings);
    const nuvtest::ScopedUmask mask(027);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const std::string& path : {named, elsewhere}) {
            (void)std::remove(path.c_str());
        }
        nuvtest::makeDirs(nuvtest::path("/home/admin"));
        const std::string kind = row.target;
        if (kind == "file") {
            nuvtest::writeFile(named, "old\n", row.mode);
        } else if (kind == "link" || kind == "dangling") {
            if (kind == "link") {
                nuvtest::writeFile(elsewhere, "old\n", row.mode);
            }
            ASSERT_EQ(::symlink(elsewhere.c_str(), named.c_str()), 0);
        }
        struct stat before = {};
        const bool existed = ::stat(named.c_str(), &before) == 0;
        int result = -1;
        CExportConfigCommandExecutor* executor = make(named, row.backup, false, true);
        (void)nuvtest::captureStdout([&] { result = executor->execute(); });
        EXPECT_EQ(result, 0);
        struct stat link = {};
        ASSERT_EQ(::lstat(named.c_str(), &link), 0);
        EXPECT_EQ(S_ISLNK(link.st_mode), row.throughLink);
        const std::string written = row.throughLink ? elsewhere : named;
        EXPECT_EQ(nuvtest::readFile(written), kSettingsBlock);
        struct stat after = {};
        ASSERT_EQ(::stat(written.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, row.expectedMode);
        if (kind == "link") {
            EXPECT_EQ(nuvtest::readFile(elsewhere), row.throughLink ? kSettingsBlock : "old\n");
        }
        if (!row.backup && existed) {
            EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, truncated";
        }
    }
}

// A backup writer killed at any moment leaves the old backup or the new one, whole.
TEST_F(ExportExecutor, AKilledBackupWriterLeavesTheOldOrTheNewFile)
{
    start(kProgram, kSettings);
    const std::string path = nuvtest::path("/opt/nuv/vital/backup_cfg.dat");
    const std::string old = "[<MODE>]\nondemand\n";
    CExportConfigCommandExecutor* writer = make(path, true, false, true);
    int oldSeen = 0;
    int newSeen = 0;
    for (int round = 0; round < 24; ++round) {
        nuvtest::writeFile(path, old, 0600);
        const pid_t child = ::fork();
        if (child == 0) {
            for (;;) {
                (void)writer->execute();
            }
        }
        if (round < 23) {
            ::usleep(static_cast<useconds_t>(round * 2000));
        } else { // the last one once a write went through
            EXPECT_TRUE(nuvtest::waitUntil([&] { return nuvtest::readFile(path) != old; }, 60000));
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const std::string left = nuvtest::readFile(path);
        EXPECT_TRUE(left == old || left == kSettingsBlock) << "round " << round << ":\n" << left;
        (left == old ? oldSeen : newSeen) += 1;
    }
    EXPECT_GT(newSeen, 0) << "the writer never got through";
    (void)oldSeen;
}

// The configuration import in process, on the real facade over the simulated controller:
// the reader with its key and value rules, the state check, what reaches the set companion
// and the restore of the system inventory. The companion here records what it is handed
// and answers a chosen code; the whole road through the set executor runs end to end in
// test_importcommand.cpp.
#include "cimportconfigcommandexecutor.h"
#include "czqtoolssysteminventoryns.h"
#include "facadetest.h"
#include "importtest.h"
#include "longline.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>

using facadetest::FacadeTest;
using facadetest::q;
using importtest::entries;
using importtest::RecordingSet;

namespace {

// Builds one list item with the two string fields an import parameter carries here. The fixture
// passes the file's path to the executor this way, and the reader test uses it to plant an entry
// that must disappear.
HSharedPtr parameter(const QString& name, const QString& value)
{
    HSharedPtr item(new CHIntent);
    item->setString(QStringLiteral("parameter_name"), name);
    item->setString(QStringLiteral("parameter_value"), value);
    return item;
}

// Shared steps for the import tests: a case writes m_file, importer() builds an executor with a
// fresh recording companion, run() executes it with the console captured, and set() shows what the
// companion received. The reader tests call parseConfigFile directly and skip the state check, the
// companion and the inventory restore.
class ImportExecutor : public FacadeTest
{
protected:
    void SetUp() override
    {
        FacadeTest::SetUp();
        m_file = nuvtest::path("/import/cfg.dat");
        m_staging = nuvtest::path("/staging");
        nuvtest::makeDirs(m_staging);
        // The first document holds program members such as IsSelfUpdate, the second holds settings
        // such as RequestStatus. "Idle" lets the import run, so a test that is not about the state
        // need not set one.
        start("{}", R"({"RequestStatus":"Idle"})");
    }

    // The import of the file; quiet as a backup import builds it.
    std::shared_ptr<CImportConfigCommandExecutor> importer(bool quiet, bool importEverything = false,
                                                           bool offline = false, int answer = 0)
    {
        // A new companion for each executor makes the run count and the handed list start afresh.
        // The executor shares this same object, so set() looks at the companion of the latest
        // importer() call, not at that of an earlier executor.
        m_set.reset(new RecordingSet(answer));
        HIntentList parameters{parameter(QStringLiteral("FILENAME"), q(m_file))};
        return std::make_shared<CImportConfigCommandExecutor>(
            false, quiet, &facade(), parameters, CCommandExecutorSharedPtr(m_set), importEverything, offline);
    }
    // Returns the exit code through the lambda's capture because captureStdout hands back the
    // console text. The code starts at -1, which no test here expects, so it cannot pass for a
    // real answer.
    int run(CImportConfigCommandExecutor& executor, std::string& printed)
    {
        int result = -1;
        printed = nuvtest::captureStdout([&] { result = executor.execute(); });
        return result;
    }
    // The cast is unchecked: m_set must hold a RecordingSet, as it does wherever this fixture
    // fills it. Before importer() or an explicit reset the pointer is null and this must not be
    // called.
    RecordingSet& set() { return *static_cast<RecordingSet*>(m_set.data()); }

    std::string m_file;
    std::string m_staging;
    QSharedPointer<CCommandExecutor> m_set;
};

} // namespace

// Every entry is checked while reading; one bad entry rejects the file. A typed file and a
// backup take the same keys, the internal ones included.
TEST_F(ImportExecutor, TheReaderTakesEntriesInFileOrderAndRejectsABadFileWhole)
{
    // The UTF-8 byte-order mark. It must be dropped before the first line is examined, or that
    // line would not start with the key marker.
    const std::string bom = "\xEF\xBB\xBF";
    // Exactly 65536 bytes, the longest line the reader accepts. The rows use it as it is for the
    // accepted side of the limit and add one more 'x' for the refused side, with and without a
    // final line break.
    const std::string longest(64 * 1024, 'x');
    // "handed" is the resulting list as entries() renders it, NAME=value joined by '|', in file
    // order with repeated keys kept. "logs" is a text the system log must contain, and rows
    // without one ask for no particular message.
    struct Row
    {
        const char* name;
        std::string text;
        bool read;
        std::string handed;
        const char* logs = "";
    } rows[] = {
        {"comments, blanks and CRLF", "# a comment\r\n\r\n// another\r\n[<MODE>]\r\nautostage\r\n\r\n# end\r\n", true,
         "MODE=autostage"},
        {"a # inside a value", "[<REBOOTMESSAGE>]\n  Rebooting # now  \n", true, "REBOOTMESSAGE=Rebooting # now"},
        {"keys in any case, blanks inside the markers", "[<  mode >]\nOnDemand\n[<PollingIntervalInMinutes>]\n30\n",
         true, "MODE=OnDemand|POLLINGINTERVALINMINUTES=30"},
        {"internal keys", "[<DirectDeploy>]\ntrue\n[<REQUESTSTATUS>]\nStaged\n[<MODE>]\nautodeploy\n", true,
         "DIRECTDEPLOY=true|REQUESTSTATUS=Staged|MODE=autodeploy"},
        {"two keys in a row", "[<MODE>]\n[<POLLINGINTERVALINMINUTES>]\n30\n", true, "POLLINGINTERVALINMINUTES=30"},
        {"a key left without a value at the end", "[<MODE>]\nautostage\n[<SAVELOGS>]\n", true, "MODE=autostage"},
        {"a key repeated", "[<MODE>]\nautostage\n[<MODE>]\nondemand\n", true, "MODE=autostage|MODE=ondemand"},
        {"a value line that starts like a comment", "[<REBOOTMESSAGE>]\n# hello\n[<MODE>]\nautostage\n", true,
         "MODE=autostage"},
        {"values as their check rewrites them", "[<REBOOTALLOWED>]\nYES\n[<FORCE>]\ndowngrade,ALL\n", true,
         "REBOOTALLOWED=True|FORCE=ALL"},
        {"a masked baseline address", "[<BASELINEURI>]\nhttps://<********>host/b.iso\n[<MODE>]\nautostage\n", true,
         "MODE=autostage", "Parameter BASELINEURI holds a masked address and is not imported"},
        {"a plain baseline address", "[<BASELINEURI>]\nhttps://host/b.iso\n", true, "BASELINEURI=https://host/b.iso"},
        {"a byte-order mark", bom + "[<MODE>]\nautostage\n", true, "MODE=autostage"},
        {"an empty file", "", true, ""},
        {"only comments", "# nothing\n// at all\n", true, ""},
        {"a line of 64 KiB", "[<NUVCOMPNAME>]\r\n" + longest + "\r\n", true, "NUVCOMPNAME=" + longest},
        {"a last line of 64 KiB without its line break", "[<NUVCOMPNAME>]\n" + longest, true, "NUVCOMPNAME=" + longest},
        {"a value before the first key", "autostage\n[<MODE>]\nautostage\n", false, "",
         "Parameter followed by multiple values"},
        {"a second value", "[<MODE>]\nautostage\nondemand\n", false, "", "Parameter followed by multiple values"},
        {"a key and its value on one line", "[<MODE>] autostage\n", false, "", "Parameter followed by multiple values"},
        {"an unknown key", "[<MODE>]\nautostage\n[<COLOUR>]\nblue\n", false, "",
         "Parameter name on line 3 is invalid: it is no key of the key table"},
        {"an empty key", "[<   >]\nautostage\n", false, "", "Parameter name is an empty string; config file incorrect"},
        {"a value out of range", "[<MODE>]\nautostage\n[<POLLINGINTERVALINMINUTES>]\n1\n", false, "",
         "Parameter value for parameter POLLINGINTERVALINMINUTES is invalid: it fails the key's value check"},
        {"a line one byte over 64 KiB", "[<MODE>]\nautostage\n[<NUVCOMPNAME>]\n" + longest + "x\n", false, "",
         "File read operation failed: line 4 is longer than 65536 bytes"},
        {"a last line one byte over 64 KiB", "[<NUVCOMPNAME>]\n" + longest + "x", false, "",
         "File read operation failed: line 2 is longer than 65536 bytes"},
    };
    for (const Row& row : rows) {
        nuvtest::writeFile(m_file, row.text);
        // Both ways of building the executor must give the same list and the same log message, so
        // quiet may not change which keys or values are accepted.
        for (const bool quiet : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (quiet ? " (backup)" : " (typed)"));
            // Without this, a message logged by an earlier row could satisfy this row's check.
            m_syslog.clear();
            const auto executor = importer(quiet);
            // The list starts with a leftover entry, so the test also shows that parsing replaces
            // the caller's list instead of appending to it. For the empty file the expected list
            // is "", which fails if STALE survives.
            HIntentList list{parameter(QStringLiteral("STALE"), QString())};
            bool read = false;
            nuvtest::captureStdout([&] { read = executor->parseConfigFile(q(m_file), list); });
            EXPECT_EQ(read, row.read);
            EXPECT_EQ(entries(list), read ? row.handed : "");
            EXPECT_TRUE(logged(row.logs)) << logText();
        }
    }
}

// A file is outside input: no value it holds reaches a log, whatever key it sits under,
// nor a secret written as a key, and a line without end is refused without reading it whole.
TEST_F(ImportExecutor, NoValueOfTheFileIsLoggedAndAnEndlessLineIsRefused)
{
    const std::string secret = "S3cret-Pa55word";
    std::vector<std::pair<std::string, std::string>> rows; // the file, what is logged instead
    for (const char* key :
         {"POLLINGINTERVALINMINUTES", "MODE", "REBOOTALLOWED", "BASELINEURI", "FORCE", "INSTALLSTAGEOCCURREDMODE"}) {
        // The refusal has to name the key, so that the user can find the entry, but not the value.
        // The secret fits none of these keys' checks, so each of these files is rejected.
        rows.emplace_back(std::string("[<") + key + ">]\n" + secret + "\n",
                          std::string("Parameter value for parameter ") + key + " is invalid");
    }
    rows.emplace_back("[<MODE>]\nondemand\n[<" + secret + ">]\nondemand\n",
                      "Parameter name on line 3 is invalid: it is no key of the key table");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        nuvtest::writeFile(m_file, row.first);
        m_syslog.clear();
        HIntentList list;
        // The import is not quiet here, so value checks print their refusals and the console text
        // is searched for the secret as well as the log.
        const std::string printed =
            nuvtest::captureStdout([&] { EXPECT_FALSE(importer(false)->parseConfigFile(q(m_file), list)); });
        EXPECT_TRUE(logged(row.second)) << logText();
        for (const std::string& shown : {logText(), printed}) {
            // A key is logged upper-cased.
            EXPECT_EQ(q(shown).indexOf(q(secret), 0, Qt::CaseInsensitive), -1) << shown;
        }
    }

    // 100 MiB in one line: refused at the first 64 KiB, nothing of it in the log.
    configtest::writeLongValueLine(m_file, "REBOOTMESSAGE", 100, 'p');
    m_syslog.clear();
    HIntentList list;
    // On Linux ru_maxrss is the process's peak resident size in KiB. A peak never falls, so the
    // difference taken below counts just the growth beyond what the process had already reached.
    const auto peakKiB = [] {
        struct rusage usage = {};
        ::getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    };
    const long before = peakKiB();
    EXPECT_FALSE(importer(true)->parseConfigFile(q(m_file), list));
    // The bound is 32 * 1024 KiB, or 32 MiB. Holding the 100 MiB line in memory could push the
    // peak far past it, while stopping at the 64 KiB limit stays well below.
    EXPECT_LT(peakKiB() - before, 32L * 1024) << "the line was not read whole";
    EXPECT_TRUE(logged("File read operation failed")) << logText();
    // Eight filler letters are enough to find a fragment of the value, so a shortened copy in the
    // log fails too. The size limit below is smaller than the 64 KiB the reader accepts for one
    // line.
    EXPECT_EQ(logText().find("pppppppp"), std::string::npos);
    EXPECT_LT(logText().size(), 4096u);
}

// Each object carries the key's index; the value check prints its refusal unless the
// import is quiet, and always logs it.
TEST_F(ImportExecutor, KeysCarryTheirIndexAndValueChecksPrintUnlessQuiet)
{
    // The first key is in lower case to show that its index is found after upper-casing. The
    // indexes are checked in file order, 7 for the first entry and 18 for the second.
    nuvtest::writeFile(m_file, "[<action>]\nifneeded\n[<ZQXUPPID>]\n12\n");
    HIntentList list;
    ASSERT_TRUE(importer(true)->parseConfigFile(q(m_file), list));
    ASSERT_EQ(list.size(), 2);
    bool found = false;
    EXPECT_EQ(list.at(0)->getInt(QStringLiteral("parameter_index"), found), 7);
    EXPECT_EQ(list.at(1)->getInt(QStringLiteral("parameter_index"), found), 18);

    const std::string refusal = "Invalid options: Value given is out of range (2-1440)";
    // 1 lies just below the lower bound of the range 2-1440.
    nuvtest::writeFile(m_file, "[<POLLINGINTERVALINMINUTES>]\n1\n");
    for (const bool quiet : {false, true}) {
        m_syslog.clear();
        const auto executor = importer(quiet);
        // The return value is dropped on purpose: the reader test already covers the rejection,
        // and this loop compares what is printed with what is logged.
        const std::string printed = nuvtest::captureStdout([&] { (void)executor->parseConfigFile(q(m_file), list); });
        EXPECT_EQ(printed, quiet ? "" : refusal + "\n");
        EXPECT_TRUE(logged(refusal));
    }

    const auto executor = importer(false);
    int index = 0;
    // The lookup is called directly because the reader upper-cases a key before it gets this far.
    // That is why "MODE" written as "mode" works in a file while the bare lookup refuses it.
    EXPECT_TRUE(executor->lookupKey(QStringLiteral("DIRECTDEPLOY"), index));
    EXPECT_EQ(index, 27);
    EXPECT_FALSE(executor->lookupKey(QStringLiteral("mode"), index)) << "keys arrive upper-cased";
    QString value = QStringLiteral("yes");
    // -1 is the index of no key and must be refused, not used to reach into the table.
    EXPECT_FALSE(executor->validateImportedValue(-1, value));
    // The check rewrites its argument in place: "yes" goes in and "True" comes out. The companion
    // is therefore handed the normalised spelling and not the text of the file.
    EXPECT_TRUE(executor->validateImportedValue(23, value));
    EXPECT_EQ(value, QStringLiteral("True"));
    value = QStringLiteral("anything");
    EXPECT_TRUE(executor->validateImportedValue(19, value)) << "internal keys have no check";
}

// The import is allowed at rest and after a request ended, in a self-update while staged,
// scheduled or installing, and otherwise only in the "Offline" operation mode outside
// the offline environments.
TEST_F(ImportExecutor, TheRequestStateDecidesWhetherTheImportRuns)
{
    // Neighbouring rows change one condition at a time. "Staging" is refused in "Online", allowed
    // in "offline" and refused again when the offline flag is set; "Installing" and "Scheduled"
    // change with selfUpdate. The lower-case spellings show that states and modes are compared
    // without regard to case.
    struct Row
    {
        const char* state;
        bool selfUpdate;
        const char* mode;
        bool offline;
        bool allowed;
    } rows[] = {
        {"Idle", false, "Online", false, true},          {"installedpendingreboot", false, "Online", false, true},
        {"ActivateFailed", true, "Online", false, true}, {"Staging", false, "Online", false, false},
        {"Staging", false, "offline", false, true},      {"Staging", false, "Offline", true, false},
        {"Installing", true, "Online", false, true},     {"Installing", false, "Online", false, false},
        {"staged", true, "Online", false, true},         {"Scheduled", true, "Online", false, true},
        {"Scheduled", false, "Online", false, false},    {"Activating", true, "Online", false, false},
    };
    // One valid file serves all rows, so a result of 1 can come from the state check and not from
    // the reader.
    nuvtest::writeFile(m_file, "[<MODE>]\nautostage\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.state) + " " + row.mode + (row.selfUpdate ? " self-update" : "") +
                     (row.offline ? " QUENTAR" : ""));
        start(std::string(R"({"IsSelfUpdate":)") + (row.selfUpdate ? "true" : "false") + "}",
              std::string(R"({"RequestStatus":")") + row.state + R"(","OperationMode":")" + row.mode + R"("})");
        // Import-everything is on so that an inventory restore would be due. Otherwise its absence
        // after a refusal would prove nothing.
        const auto executor = importer(false, true, row.offline);
        std::string printed;
        const int result = run(*executor, printed);
        EXPECT_EQ(result, row.allowed ? 0 : 1);
        EXPECT_EQ(set().m_runs, row.allowed ? 1 : 0);
        if (!row.allowed) {
            // The whole console text is compared, so the refusal must come before the "Importing
            // configuration settings" line is printed.
            EXPECT_EQ(printed,
                      "Current deploy status is " + std::string(row.state) + ". ImportConfig command is not allowed\n");
            EXPECT_FALSE(logged("Importing system inventory content")) << "a refused import restores nothing";
        }
    }
}

// The companion gets the whole list and its answer is the import's; a missing or
// rejected file applies nothing and answers 1; backups print nothing.
TEST_F(ImportExecutor, TheCompanionAppliesTheKeysAndItsAnswerIsTheResult)
{
    // Printed before the file is looked at: the rows with a missing or a rejected file expect it
    // too.
    const std::string imported = "Importing configuration settings\n";
    const std::string success =
        "Configuration settings imported successfully and will take effect during stage/deploy operation\n";
    // "answer" is what the companion returns and "result" what the import returns. With 15 both
    // agree, whereas a missing or rejected file gives 1 although the companion would have answered
    // 0, because it is not run. An empty file is no error: the companion runs once with an empty
    // list.
    struct Row
    {
        const char* name;
        const char* text; // null: no file
        int answer;
        int result;
        int runs;
        std::string printed;
        std::string handed;
    } rows[] = {
        {"a good file", "[<MODE>]\nautostage\n[<POLLINGINTERVALINMINUTES>]\n45\n", 0, 0, 1, imported + success,
         "MODE=autostage|POLLINGINTERVALINMINUTES=45"},
        {"a refused key", "[<MODE>]\nautostage\n", 15, 15, 1, imported + "Failed to import configuration settings\n",
         "MODE=autostage"},
        {"an empty file", "", 0, 0, 1, imported + success, ""},
        {"no file", nullptr, 0, 1, 0, imported + "Config file " + "{file} does not exist in WPK\n", ""},
        {"a rejected file", "[<MODE>]\nautostage\n[<MODE>]\nsometimes\n", 0, 1, 0,
         imported + "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot\n" +
             "Error while reading config file {file}\n",
         ""},
    };
    for (const Row& row : rows) {
        // Removing the file first keeps the previous row's content from standing in for the "no
        // file" row.
        std::filesystem::remove(m_file);
        if (row.text != nullptr) {
            nuvtest::writeFile(m_file, row.text);
        }
        for (const bool quiet : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (quiet ? " (backup)" : ""));
            const auto executor = importer(quiet, false, false, row.answer);
            std::string printed;
            EXPECT_EQ(run(*executor, printed), row.result);
            EXPECT_EQ(set().m_runs, row.runs);
            EXPECT_EQ(entries(set().m_handed), row.handed);
            // Quiet changes the console text alone; the result, the run count and the handed list
            // are compared with the same row values.
            std::string expected = quiet ? "" : row.printed;
            // The rows hold "{file}" as a placeholder for the path, and 6 is its length. The loop
            // ends because the inserted path does not contain the placeholder itself.
            for (size_t at = expected.find("{file}"); at != std::string::npos; at = expected.find("{file}")) {
                expected.replace(at, 6, m_file);
            }
            EXPECT_EQ(printed, expected);
        }
    }
}

// Import-everything, or a self-update, restores the system inventory that the export
// left in the staging directory, locally and on the controller; without it, or with no
// usable file, the import's result stands.
TEST_F(ImportExecutor, TheSystemInventoryIsRestoredWhenDue)
{
    const std::string exported = m_staging + "/ExportedSystemInventoryData.json";
    // ComponentCount is 3 although the array has one component, so a 3 on the controller must have
    // been copied from this file and not counted. "Type" is there to show that the restore leaves
    // it out.
    const std::string inventory = R"({"@odata.id":"/x","@odata.type":"#y","Type":"z","ComponentCount":3,)"
                                  R"("ComponentInventory":[{"ComponentFileName":"a.rpm"}],"NodeStatus":"Ready"})";
    // "everything" and "selfUpdate" are the two reasons for a restore, and either is enough.
    // "configFile" is separate because the restore also happens when the configuration file is
    // missing and the import ends with 1.
    struct Row
    {
        const char* name;
        bool everything;
        bool selfUpdate;
        const char* file; // null: none there
        bool configFile;
        bool restored;
        const char* logs;
    } rows[] = {
        {"import everything", true, false, inventory.c_str(), true, true,
         "Successfully imported system inventory name space content"},
        {"a self-update", false, true, inventory.c_str(), true, true,
         "Successfully imported system inventory name space content"},
        {"a missing configuration file", true, false, inventory.c_str(), false, true,
         "Successfully imported system inventory name space content"},
        {"neither", false, false, inventory.c_str(), true, false, ""},
        {"no exported file", true, false, nullptr, true, false, "does not exists"},
        {"no JSON", true, false, "[1,2]", true, false, "Failed to create JSON out of"},
        {"an empty file", true, false, "", true, false, "Failed to create JSON out of"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The page names the directory as the host sees it; the file lies below the root.
        start(std::string(R"({"StagingDirectory":"/staging","IsSelfUpdate":)") + (row.selfUpdate ? "true" : "false") +
                  "}",
              R"({"RequestStatus":"Idle"})");
        // The page starts without a ComponentCount, which reads as 0. That tells an untouched page
        // from a restored one, which shows 3.
        seed(controllertest::kInventoryPage, R"({"ComponentInventory":[]})");
        std::filesystem::remove(exported);
        if (row.file != nullptr) {
            nuvtest::writeFile(exported, row.file);
        }
        std::filesystem::remove(m_file);
        if (row.configFile) {
            nuvtest::writeFile(m_file, "[<MODE>]\nautostage\n");
        }
        // The self-update reason is not passed here; the executor finds it in the program document
        // given to start() above.
        const auto executor = importer(true, row.everything, false, 0);
        std::string printed;
        const int result = run(*executor, printed);
        EXPECT_EQ(result, row.configFile ? 0 : 1) << "the restore leaves the result alone";
        const Json::Value onController = page(controllertest::kInventoryPage);
        EXPECT_EQ(onController["ComponentCount"].asInt(), row.restored ? 3 : 0) << onController;
        if (row.restored) {
            EXPECT_EQ(onController["NodeStatus"].asString(), "Ready");
            // NodeStatus is carried over but "Type" is not, so the exported document is filtered
            // on its way to the controller.
            EXPECT_FALSE(onController.isMember("Type"));
            EXPECT_EQ(local(facadetest::kInventory, "ComponentInventory")[0]["ComponentFileName"].asString(), "a.rpm");
        } else if (row.everything) {
            // A failure is expected here just for import-everything rows whose file is absent or
            // is no JSON object; "[1,2]" parses but is an array. The "neither" row has no restore
            // due and so needs no failure message.
            EXPECT_TRUE(logged("Failed to import system inventory name space content")) << logText();
        }
        EXPECT_TRUE(logged(row.logs)) << logText();
    }
}

// The first parameter names the file; an empty list is a missing file, a directory an
// unreadable one.
TEST_F(ImportExecutor, WithoutAFileNameTheFileIsMissing)
{
    // importer() always passes a FILENAME, so this executor is built by hand with an empty
    // parameter list. The companion has to be set first, since set() reads it below.
    m_set.reset(new RecordingSet(0));
    CImportConfigCommandExecutor executor(false, false, &facade(), HIntentList(), m_set, false, false);
    std::string printed;
    EXPECT_EQ(run(executor, printed), 1);
    EXPECT_EQ(printed, "Importing configuration settings\nConfig file does not exist in WPK\n");
    EXPECT_EQ(set().m_runs, 0);

    // A name that is no readable file.
    m_file = m_staging;
    // m_file now names the staging directory that SetUp created, and importer() picks the path up
    // when called. The path exists, so the import gets past the missing-file answer and fails on
    // reading, with the same result 1 but another message.
    const auto directory = importer(false);
    EXPECT_EQ(run(*directory, printed), 1);
    EXPECT_EQ(printed, "Importing configuration settings\nError while reading config file " + m_staging + "\n");
    EXPECT_TRUE(logged("File read operation failed"));
    // importer() replaced the companion, so this count belongs to the directory run alone.
    EXPECT_EQ(set().m_runs, 0);
}

// "IMPORTCONFIG" and "IMPORTCONFIGFROMWPK" run by the installed program against the
// simulated controller, the way an administrator and the installer run them.
#include "childprocess.h"
#include "configtest.h"
#include "golden.h"
#include "healthlogtexts.h"
#include "jsontext.h"
#include "longline.h"
#include "nuvtest.h"
#include "statushost.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>

namespace {

const char kSettingsPage[] = "/redfish/v1/systems/1/zqnuv/settings";
const char kStatusPage[] = "/redfish/v1/systems/1/zqnuv";

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The program installed with its application account, its pages as shipped.
class Host : public reportingtest::StatusHost
{
public:
    // A command under the sanitizers on a loaded machine can take minutes.
    nuvtest::E2eHost::Run run(const std::vector<std::string>& arguments,
                              const std::vector<std::pair<std::string, std::string>>& environment = {}) const
    {
        nuvtest::E2eHost::RunOptions options;
        options.environment = environment;
        options.timeLimitMs = 180000;
        return host().run(arguments, options);
    }
};

// A bundle image of the files (path in the image -> content), made with xorriso, as the
// simulator's image of that name; answers the address that names it.
std::string makeImage(const Host& host, const std::string& name, const std::map<std::string, std::string>& files)
{
    const std::string source = nuvtest::path("/images/" + name + ".d");
    for (const auto& file : files) {
        nuvtest::writeFile(source + "/" + file.first, file.second);
    }
    nuvtest::makeDirs(source);
    nuvtest::ChildProcess xorriso;
    xorriso.arguments = {
        "/usr/bin/xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-o", host.sim().stateDir() + "/" + name, source};
    xorriso.environment = nuvtest::currentEnvironment();
    const nuvtest::ChildResult made = nuvtest::runChild(xorriso);
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return "http://127.0.0.1:8080/baselines/" + name;
}

const char kDvd[] = "/redfish/v1/Managers/1/VirtualMedia/CD1";

// Ejections of the DVD device in the simulator's request log so far.
int ejections(const Host& host)
{
    int n = 0;
    for (const Json::Value& entry : nuvtest::parseJson(host.sim().requestLog())) {
        const Json::Value body = nuvtest::parseJson(entry["body"].asString());
        n += entry["method"].asString() == "PATCH" && entry["path"].asString() == kDvd && body.isMember("Image") &&
                     body["Image"].isNull()
                 ? 1
                 : 0;
    }
    return n;
}

bool dvdInserted(const Host& host)
{
    Json::Value page = nuvtest::parseJson(host.sim().resource(kDvd))["body"];
    if (page.isString()) {
        page = nuvtest::parseJson(page.asString());
    }
    return page["Inserted"].asBool();
}

Json::Value pageOf(const Host& host, const char* uri)
{
    Json::Value page = nuvtest::parseJson(host.sim().resource(uri))["body"];
    return page.isString() ? nuvtest::parseJson(page.asString()) : page;
}

// The settings an import can change, as the controller holds them.
std::string settingsText(const Host& host)
{
    const Json::Value status = pageOf(host, kStatusPage);
    const Json::Value settings = pageOf(host, kSettingsPage);
    return "Mode=" + status["Mode"].asString() +
           " PollingIntervalInMinutes=" + std::to_string(status["PollingIntervalInMinutes"].asInt()) +
           " SaveLogs=" + (settings["SaveLogs"].asBool() ? "true" : "false") +
           " RebootAllowed=" + (settings["RebootAllowed"].asBool() ? "true" : "false") +
           " DirectDeploy=" + (settings["DirectDeploy"].asBool() ? "true" : "false") +
           " DelaySeconds=" + std::to_string(settings["RebootOptions"]["DelaySeconds"].asInt()) +
           " RequestStatus=" + settings["RequestStatus"].asString();
}

bool canMount()
{
    return ::access("/dev/fuse", R_OK | W_OK) == 0;
}

class ImportCommand : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_host.reset(new Host);
        m_host->seedPages();
        m_file = nuvtest::path("/import/settings.dat");
    }
    // The pages (and the program's settings document) as shipped, with these members.
    void setState(const std::string& state, bool selfUpdate = false, const std::string& mode = "Online",
                  const std::string& baseline = "None")
    {
        Json::Value settings;
        settings["RequestStatus"] = state;
        settings["OperationMode"] = mode;
        settings["UriBaseline"] = baseline;
        m_host->seedSettings(nuvtest::compactJson(settings));
        Json::Value status;
        status["IsSelfUpdate"] = selfUpdate;
        m_host->seedProgram(nuvtest::compactJson(status));
    }

    std::unique_ptr<Host> m_host;
    std::string m_file;
};

} // namespace

// A refused state, a missing file and a rejected file end with 1 and apply nothing; the
// value check's refusal is on the console.
TEST_F(ImportCommand, RefusalsAndRejectedFilesEndWithOne)
{
    nuvtest::writeFile(m_file, "[<MODE>]\nondemand\n[<POLLINGINTERVALINMINUTES>]\n1\n");
    struct Row
    {
        const char* name;
        const char* state;
        std::vector<std::string> arguments;
        int exitCode;
        std::string console;
    } rows[] = {
        {"staging",
         "Staging",
         {"-importconfig", m_file},
         1,
         "Current deploy status is Staging. ImportConfig command is not allowed\n"},
        {"a value out of range",
         "Idle",
         {"-importconfig", m_file},
         1,
         "Importing configuration settings\nInvalid options: Value given is out of range (2-1440)\nError while reading "
         "config file " +
             m_file + "\n"},
        {"no file",
         "Idle",
         {"-importconfig", m_file + ".none"},
         1,
         "Command or parameter(s) is invalid or out-of-range. Use nuv /help to get available commands and syntax.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setState(row.state);
        const nuvtest::E2eHost::Run run = m_host->run(row.arguments);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.log;
        EXPECT_TRUE(endsWith(run.console, row.console)) << run.console;
    }
    EXPECT_EQ(pageOf(*m_host, kStatusPage)["Mode"].asString(), "autostage") << "nothing applied";
}

// A file is outside input: a password under the wrong key, or a value the set refuses
// (a staging directory with a control byte, which a secret's place may hold too), is
// refused without the value reaching the console, the log files, the system log or the
// controller's health log, and a line of 100 MiB is a read failure that neither floods
// the log nor is read whole.
TEST_F(ImportCommand, NoValueOfARejectedFileIsLoggedAnywhere)
{
    setState("Idle");
    const std::string secret = "Adm1n-S3cret!";
    const struct
    {
        std::string file;
        std::string logged; // the refusal, by key
        int exitCode;
    } rows[] = {
        {"[<MODE>]\nondemand\n[<REBOOTALLOWED>]\n" + secret + "\n",
         "Parameter value for parameter REBOOTALLOWED is invalid", 1},
        {"[<STAGINGDIRECTORY>]\nstaging/" + secret + "\x01\n",
         "STAGINGDIRECTORY is refused, the value is not an absolute path", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.logged);
        nuvtest::writeFile(m_file, row.file);
        m_host->sim().control(R"({"cmd":"healthlog-clear"})");
        const nuvtest::E2eHost::Run run = m_host->run({"-importconfig", m_file});
        EXPECT_EQ(run.exitCode, row.exitCode) << run.console;
        EXPECT_NE(run.log.find(row.logged), std::string::npos) << run.log;
        std::string everywhere = run.console + run.log;
        for (const std::string& entry : run.systemLog) {
            everywhere += entry + "\n";
        }
        const Json::Value health = nuvtest::parseJson(m_host->sim().control(R"({"cmd":"healthlog"})"));
        for (const Json::Value& record : health["records"]) {
            everywhere += QByteArray::fromBase64(QByteArray::fromStdString(record["base64"].asString())).toStdString();
        }
        everywhere += nuvtest::healthLogTexts(health); // also a value cut between two records
        for (const auto& entry : std::filesystem::directory_iterator(nuvtest::path("/opt/nuv/tmp"))) {
            if (entry.path().extension() == ".log") {
                everywhere += nuvtest::readFile(entry.path().string());
            }
        }
        EXPECT_EQ(everywhere.find(secret), std::string::npos) << "the value shows";
        EXPECT_EQ(pageOf(*m_host, kStatusPage)["Mode"].asString(), "autostage") << "nothing applied";
        EXPECT_EQ(pageOf(*m_host, kStatusPage)["StagingDirectory"].asString(), "/opt/nuv/tmp/stagingdirectory");
    }

    nuvtest::E2eHost::Run run;
    configtest::writeLongValueLine(m_file, "REBOOTMESSAGE", 100, 'm');
    run = m_host->run({"-importconfig", m_file});
    EXPECT_EQ(run.exitCode, 1) << run.console;
    EXPECT_TRUE(endsWith(run.console, "Error while reading config file " + m_file + "\n")) << run.console;
    EXPECT_NE(run.log.find("File read operation failed"), std::string::npos) << run.log;
    EXPECT_LT(run.log.size(), 64u * 1024u) << "the log took the line";
    EXPECT_EQ(run.log.find("mmmmmmmmmm"), std::string::npos);
}

// The bundle import runs only in an installing self-update: refused, it prints nothing
// (the factory builds it quiet) and asks nothing of the virtual media.
TEST_F(ImportCommand, TheBundleImportOutsideASelfUpdateTouchesNoVirtualMedia)
{
    m_host->sim().control(R"({"cmd":"virtual-media-add","id":"CD1","mediaTypes":["CD","DVD"]})");
    for (const bool selfUpdate : {false, true}) {
        setState(selfUpdate ? "Staged" : "Installing", selfUpdate);
        const nuvtest::E2eHost::Run run = m_host->run({"-importconfigfromwpk"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.console, "");
        EXPECT_NE(run.log.find("ImportConfig command is not allowed"), std::string::npos) << run.log;
        const std::string requests = m_host->sim().requestLog();
        EXPECT_EQ(requests.find("VirtualMedia/"), std::string::npos) << requests;
    }
}

// In an installing self-update the bundle image is inserted, searched and ejected again;
// a missing configuration file or one the reader rejects leaves the exit status at 0, a
// busy virtual media ends the command with 1 and nothing to eject.
TEST_F(ImportCommand, TheBundleImportTakesTheImageAndGivesItBack)
{
    if (!canMount()) {
        GTEST_SKIP() << "no /dev/fuse: the host cannot mount the image";
    }
    const std::string conf = "packages/zqnuv-1.0.1-7.linux.x86_64_conf/nuv_cfg.dat";
    m_host->sim().control(R"({"cmd":"virtual-media-add","id":"CD1","mediaTypes":["CD","DVD"]})");
    m_host->sim().control(R"({"cmd":"virtual-media-present","mountPoint":"mnt/cd"})");
    struct Row
    {
        const char* name;
        std::map<std::string, std::string> files;
        const char* limit;       // connections the virtual media allows
        const char* ejectStatus; // the eject's answer, null: it works
        int exitCode;
        std::string console;
        const char* logs;
        int ejects;
    } rows[] = {
        {"no configuration directory",
         {{"packages/a.rpm", "a"}},
         "null",
         nullptr,
         0,
         "",
         "Config file  does not exist in WPK",
         1},
        {"a value out of range",
         {{conf, "[<MODE>]\nondemand\n[<POLLINGINTERVALINMINUTES>]\n1\n"}},
         "null",
         nullptr,
         0,
         "Invalid options: Value given is out of range (2-1440)\n",
         "Error while reading config file",
         1},
        {"the eject fails", {{"packages/a.rpm", "a"}}, "null", "500", 0, "", "Dismounting ISO failed", 1},
        {"the virtual media busy",
         {{conf, "[<MODE>]\nondemand\n"}},
         "0",
         nullptr,
         1,
         "",
         "Unable to mount WPK because Ombrix virtual media is busy",
         0},
    };
    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string image = makeImage(*m_host, "bundle" + std::to_string(++number) + ".iso", row.files);
        setState("installing", true, "Online", image);
        m_host->sim().control(std::string(R"({"cmd":"virtual-media-limit","connections":)") + row.limit + "}");
        if (row.ejectStatus != nullptr) {
            m_host->sim().control(std::string(R"({"cmd":"fault","uri":")") + kDvd +
                                  R"(","method":"PATCH","skip":1,"status":)" + row.ejectStatus + "}");
        }
        const int before = ejections(*m_host);
        const nuvtest::E2eHost::Run run = m_host->run({"-importconfigfromwpk"});
        EXPECT_EQ(run.exitCode, row.exitCode) << run.log;
        EXPECT_EQ(run.console, row.console);
        EXPECT_NE(run.log.find(row.logs), std::string::npos) << run.log;
        const int ejected = ejections(*m_host) - before;
        EXPECT_TRUE(row.ejects == 0 ? ejected == 0 : ejected >= 1) << ejected << " ejections (with retries)";
        EXPECT_EQ(dvdInserted(*m_host), row.ejectStatus != nullptr) << "a failed eject leaves the image inserted";
        m_host->sim().control(R"({"cmd":"clear-faults"})");
        if (row.ejectStatus != nullptr) {
            m_host->sim().patch(kDvd, R"({"Image":null,"Inserted":false})");
        }
    }
}

// What the export wrote, the import reads back: the same settings on the controller.
TEST_F(ImportCommand, AnExportedFileReadsBackIntoTheSameSettings)
{
    setState("Idle");
    const auto set = [&](const std::vector<std::string>& keys) {
        std::vector<std::string> arguments{"-set"};
        arguments.insert(arguments.end(), keys.begin(), keys.end());
        const nuvtest::E2eHost::Run run = m_host->run(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.console << run.log;
    };
    // On demand: the file's mode then needs no registered service on this host.
    set({"pollingintervalinminutes=45", "rebootdelay=120", "savelogs=true", "rebootallowed=true", "mode=ondemand"});
    const nuvtest::E2eHost::Run exported = m_host->run({"-exportconfig", m_file});
    ASSERT_EQ(exported.exitCode, 0) << exported.console << exported.log;
    const std::string before = settingsText(*m_host);
    set({"pollingintervalinminutes=60", "rebootdelay=600", "savelogs=false", "rebootallowed=false"});
    ASSERT_NE(settingsText(*m_host), before);
    const nuvtest::E2eHost::Run run = m_host->run({"-importconfig", m_file});
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_TRUE(nuvtest::matchesGolden(configtest::golden("importconfig-exported.txt"), run.console));
    EXPECT_EQ(settingsText(*m_host), before);
}

// A hand-written file: comments, blank lines, CRLF and a byte-order mark change nothing,
// keys count in any case, values go over as their check writes them. Its internal keys
// are taken too and meet the set command's rules: DIRECTDEPLOY applies, the request state
// only while a self-update runs (ISSELFUPDATE=true before it).
TEST_F(ImportCommand, AHandWrittenFileAppliesItsKeysByTheSetRules)
{
    setState("Idle");
    nuvtest::writeFile(m_file, "\xEF\xBB\xBF# settings of the rack\r\n\r\n[<  savelogs >]\r\ntrue\r\n// next\r\n"
                               "[<DirectDeploy>]\r\ntrue\r\n[<REQUESTSTATUS>]\r\nStaged\r\n[<rebootallowed>]\r\nYES\r\n"
                               "[<REBOOTDELAY>]\r\n[<POLLINGINTERVALINMINUTES>]\r\n50\r\n");
    nuvtest::E2eHost::Run run = m_host->run({"-importconfig", m_file});
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_TRUE(nuvtest::matchesGolden(configtest::golden("importconfig-handwritten.txt"), run.console));
    std::string text = settingsText(*m_host);
    for (const char* part : {"SaveLogs=true", "PollingIntervalInMinutes=50", "RebootAllowed=true", "DirectDeploy=true",
                             "RequestStatus=Idle"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    }

    nuvtest::writeFile(m_file, "[<ISSELFUPDATE>]\ntrue\n[<NUVCOMPNAME>]\nnuv-6.6.1\n[<REQUESTSTATUS>]\nStaged\n");
    run = m_host->run({"-importconfig", m_file});
    EXPECT_EQ(run.exitCode, 0) << run.console << run.log;
    text = settingsText(*m_host);
    EXPECT_NE(text.find("RequestStatus=Staged"), std::string::npos) << text;
    const Json::Value status = pageOf(*m_host, kStatusPage);
    EXPECT_TRUE(status["IsSelfUpdate"].asBool());
    EXPECT_EQ(status["NUVCompName"].asString(), "nuv-6.6.1");
}

// "Staging" allows the import in the "Offline" operation mode, outside the offline
// environments only.
TEST_F(ImportCommand, TheOfflineModeAllowsTheImportWhileStaging)
{
    nuvtest::writeFile(m_file, "[<POLLINGINTERVALINMINUTES>]\n30\n");
    setState("Staging", false, "Offline");
    const nuvtest::E2eHost::Run run = m_host->run({"-importconfig", m_file});
    EXPECT_EQ(run.exitCode, 0) << run.console << run.log;
    EXPECT_EQ(pageOf(*m_host, kStatusPage)["PollingIntervalInMinutes"].asInt(), 30);
}

// An installing self-update allows the import; the offline environment withdraws the
// "Offline" mode's exception.
TEST_F(ImportCommand, TheSelfUpdateAllowsTheImportWhileInstalling)
{
    nuvtest::writeFile(m_file, "[<POLLINGINTERVALINMINUTES>]\n30\n");
    struct Row
    {
        const char* state;
        bool selfUpdate;
        const char* mode;
        bool quentar;
        int exitCode;
    } rows[] = {
        {"Installing", true, "Online", false, 0},
        // The run before registered the provider anew, which only the offline environment
        // does not look for: the run in it comes last.
        {"Staging", false, "Offline", true, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.state) + " " + row.mode + (row.quentar ? " QUENTAR" : ""));
        setState(row.state, row.selfUpdate, row.mode);
        std::vector<std::pair<std::string, std::string>> environment;
        if (row.quentar) {
            environment.emplace_back("QUENTAR", "1");
        }
        const nuvtest::E2eHost::Run run = m_host->run({"-importconfig", m_file}, environment);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.console << run.log;
        EXPECT_EQ(run.console.find("ImportConfig command is not allowed") != std::string::npos, row.exitCode == 1)
            << run.console;
    }
}

// The bundle's configuration file reaches the controller's pages; the image goes back.
TEST_F(ImportCommand, TheBundlesSettingsReachTheController)
{
    if (!canMount()) {
        GTEST_SKIP() << "no /dev/fuse: the host cannot mount the image";
    }
    m_host->sim().control(R"({"cmd":"virtual-media-add","id":"CD1","mediaTypes":["CD","DVD"]})");
    m_host->sim().control(R"({"cmd":"virtual-media-present","mountPoint":"mnt/cd"})");
    const std::string image =
        makeImage(*m_host, "bundle.iso",
                  {{"packages/zqnuv-1.0.1-7.linux.x86_64_conf/nuv_cfg.dat",
                    "[<SAVELOGS>]\ntrue\n[<POLLINGINTERVALINMINUTES>]\n55\n[<REQUESTSTATUS>]\nIdle\n"}});
    setState("Installing", true, "Online", image);
    const nuvtest::E2eHost::Run run = m_host->run({"-importconfigfromwpk"});
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_EQ(run.console, "");
    const std::string text = settingsText(*m_host);
    for (const char* part : {"SaveLogs=true", "PollingIntervalInMinutes=55", "RequestStatus=Installing"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    }
    EXPECT_FALSE(dvdInserted(*m_host));
}

// A self-update's export leaves the system inventory in the staging directory and its
// import brings it back: writer and reader take the directory as the program reaches it.
TEST_F(ImportCommand, ASelfUpdatesExportAndImportCarryTheSystemInventory)
{
    setState("Idle", true);
    // On demand: the file's mode then needs no registered service on this host.
    m_host->seedProgram(R"({"IsSelfUpdate":true,"Mode":"ondemand"})");
    const std::string exportedInventory =
        nuvtest::path("/opt/nuv/tmp/stagingdirectory/ExportedSystemInventoryData.json");
    nuvtest::makeDirs(nuvtest::path("/opt/nuv/tmp/stagingdirectory"));
    m_host->sim().seed(reportingtest::kInventoryPage,
                       R"({"ComponentCount":2,"NodeStatus":"Ready","ComponentInventory":[)"
                       R"({"ComponentFileName":"a.rpm"},{"ComponentFileName":"b.rpm"}]})");
    const nuvtest::E2eHost::Run exported = m_host->run({"-exportconfig", m_file});
    ASSERT_EQ(exported.exitCode, 0) << exported.console << exported.log;
    ASSERT_TRUE(nuvtest::exists(exportedInventory)) << exported.log;

    m_host->sim().seed(reportingtest::kInventoryPage, R"({"ComponentCount":0,"ComponentInventory":[]})");
    const nuvtest::E2eHost::Run run = m_host->run({"-importconfig", m_file});
    EXPECT_EQ(run.exitCode, 0) << run.console << run.log;
    EXPECT_NE(run.log.find("Successfully imported system inventory name space content"), std::string::npos) << run.log;
    const Json::Value inventory = pageOf(*m_host, reportingtest::kInventoryPage);
    EXPECT_EQ(inventory["ComponentCount"].asInt(), 2) << inventory;
    EXPECT_EQ(inventory["NodeStatus"].asString(), "Ready");
    EXPECT_EQ(inventory["ComponentInventory"][1]["ComponentFileName"].asString(), "b.rpm");
}

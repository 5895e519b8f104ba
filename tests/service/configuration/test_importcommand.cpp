// "IMPORTCONFIG" and "IMPORTCONFIGFROMWPK" run by the installed program against the
// simulated controller, the way an administrator and the installer run them.
#include "childprocess.h"
#include "configtest.h"
#include "golden.h"
#include "jsontext.h"
#include "nuvtest.h"
#include "statushost.h"

#include <gtest/gtest.h>

#include <unistd.h>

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

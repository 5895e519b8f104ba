// "IMPORTCONFIG" and "IMPORTCONFIGFROMWPK" run by the installed program against the
// simulated controller, the way an administrator and the installer run them.
#include "configtest.h"

#include "golden.h"
#include "jsontext.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

using configtest::Host;

namespace {

const char kSettingsDocument[] = "/opt/nuv/vital/CNUVSettingsData.json";
const char kStatusDocument[] = "/opt/nuv/vital/CNUVData.json";
const char kSettingsPage[] = "/redfish/v1/systems/1/zqnuv/settings";
const char kStatusPage[] = "/redfish/v1/systems/1/zqnuv";

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Merges the members into the local document the next run reads.
void patchDocument(const char* document, const Json::Value& members)
{
    const std::string path = nuvtest::path(document);
    Json::Value local = nuvtest::parseJson(nuvtest::readFile(path));
    for (const std::string& name : members.getMemberNames()) {
        local[name] = members[name];
    }
    nuvtest::writeFile(path, nuvtest::compactJson(local), 0600);
}

class ImportCommand : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_host.reset(new Host);
        m_host->giveAppAccount();
        // The first run lays the documents down.
        ASSERT_EQ(m_host->run({"-status"}).exitCode, 0);
        m_file = nuvtest::path("/import/settings.dat");
    }
    void setState(const std::string& state, bool selfUpdate = false, const std::string& mode = "Online")
    {
        Json::Value settings;
        settings["RequestStatus"] = state;
        settings["OperationMode"] = mode;
        patchDocument(kSettingsDocument, settings);
        m_host->sim().patch(kSettingsPage, nuvtest::compactJson(settings));
        Json::Value status;
        status["IsSelfUpdate"] = selfUpdate;
        patchDocument(kStatusDocument, status);
        m_host->sim().patch(kStatusPage, nuvtest::compactJson(status));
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
    Json::Value status = nuvtest::parseJson(nuvtest::readFile(nuvtest::path(kStatusDocument)));
    EXPECT_NE(status["Mode"].asString(), "ondemand") << "nothing applied";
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
